#pragma once

// Entry names as the program sees them. Names marked or valid as UTF-8 are decoded as UTF-8 (one
// character per code point, 4-byte characters included); unmarked legacy names are decoded as
// GB18030 when that decodes cleanly, else as CP437 (zip) or as their bytes (Unix formats). With the
// program's UTF-16 conversion off, the bytes pass one character each.
//
// A byte that is not part of valid UTF-8 travels as the character kRawByteBase + byte, as the
// program's own conversion of file names carries it: no text decodes to those lone surrogates, and
// the name goes back to the same bytes on disk or into a format that stores bytes.
#include <string>

#include "common/MyTypes.h"

struct archive_entry;

namespace NPlugin {

const UInt32 kRawByteBase = 0xDC00;
bool IsRawByteChar(UInt32 c);
// Whether s[i] is a raw byte: the same unit right after a high surrogate is the second half of a real
// character (names from the program carry characters above U+FFFF as surrogate pairs).
bool IsRawByteAt(const std::wstring &s, size_t i);
bool HasRawBytes(const std::wstring &s);

bool IsValidUtf8(const std::string &s);
// Invalid bytes become raw-byte characters; WideToUtf8 turns those back into the bytes and joins
// surrogate pairs.
std::wstring Utf8ToWide(const std::string &s);
std::string WideToUtf8(const wchar_t *s);
bool DecodeGb18030(const std::string &s, std::wstring &out);
// The same for many names, with one conversion.
class CGb18030Decoder {
    void *_cd;

public:
    CGb18030Decoder();
    ~CGb18030Decoder();
    CGb18030Decoder(const CGb18030Decoder &) = delete;
    CGb18030Decoder &operator=(const CGb18030Decoder &) = delete;
    bool Decode(const std::string &s, std::wstring &out);
};
std::wstring DecodeCp437(const std::string &s);
std::wstring BytesAsChars(const std::string &s);

// utf8: libarchive's UTF-8 form (may be null); raw: its byte form (may be null). rawBytes: a name
// that is neither UTF-8 nor GB18030 keeps its bytes instead of reading as CP437.
std::wstring DecodeName(const char *utf8, const char *raw, bool utf16Conversion, bool rawBytes = false);

// The three names of an entry; call inside a CUtf8LocaleScope.
std::wstring EntryPath(archive_entry *entry, bool utf16Conversion, bool rawBytes = false);
std::wstring EntrySymlink(archive_entry *entry, bool utf16Conversion, bool rawBytes = false);
std::wstring EntryHardlink(archive_entry *entry, bool utf16Conversion, bool rawBytes = false);

} // namespace NPlugin
