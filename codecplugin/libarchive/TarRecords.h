#pragma once

// Kept entries of a plain tar are copied as they stand: where each one lies in the old archive, and
// the header rewrite for one that is renamed or whose hard-link target is.
#include "archive/IStream.h"
#include "common/MyWindows.h"

#include <string>
#include <vector>

namespace NPlugin {

// An entry from its first extension header (pax records, long name) to the end of its data's padding.
struct CTarSpan {
    UInt64 start = 0;
    UInt64 end = 0;
};

// A plain tar open for reading, whose entries can be copied byte for byte.
struct CTarSource {
    IInStream *stream = nullptr;
    const std::vector<CTarSpan> *spans = nullptr; // by item index
    UInt64 globalEnd = 0;                         // where the global headers at the start end
};

// Reads size bytes at pos.
// A size rounded up to whole 512-byte blocks.
UInt64 TarPadded(UInt64 size);
// A numeric header field: octal with leading spaces or zeros, or base-256 with the high bit of the
// first byte set; false for neither or for a value past 64 bits.
bool ParseTarNumber(const char *field, size_t len, UInt64 &value);

// The first numeric field of a header block that does not parse as a number (octal, or base-256
// either way round), as GNU tar names it: false when all do; field gets its type name (time_t, ...)
// and text its bytes up to the first NUL.
bool FindBadTarNumber(const char *header, std::string &field, std::string &text);

// Whether a header block's checksum field matches its bytes (summed unsigned, or signed as some old
// writers summed them).
bool TarChecksumOk(const char *header);
// The size a pax header's "size" record gives the entry after it.
bool TarPaxSize(const Byte *records, size_t size, UInt64 &value);

HRESULT ReadTarBytes(IInStream *stream, UInt64 pos, size_t size, std::string &out);

// Where the global pax headers at pos end (pos when there are none), not past end.
HRESULT SkipGlobalTarHeaders(IInStream *stream, UInt64 pos, UInt64 end, UInt64 &globalEnd);

// The extension headers of the entry at pos and its own header block, without its data. S_FALSE when
// they are not tar headers that end before end.
HRESULT ReadTarHeaders(IInStream *stream, UInt64 pos, UInt64 end, std::string &headers);

// Whether the pax records among an entry's headers (as ReadTarHeaders gives them) carry a Solaris hole
// map, and how many bytes of data follow the headers: such an entry stores its holes' bytes as well.
bool TarSolarisHoles(const std::string &headers, UInt64 &dataSize);

// Whether every record of the pax header an entry is read with (as ReadTarHeaders gives its headers)
// has a length that adds up. Readers take the last of several pax headers in a row whole, so the
// records of the ones before it count for nothing.
bool TarPaxLengthsHold(const std::string &headers);

// The name and link target of an entry as its headers (as ReadTarHeaders gives them) store them, byte
// for byte: libarchive hands out a pax name converted and normalized (NFD made NFC, a CESU-8 pair made
// one character). false when the headers cannot be read.
bool TarStoredNames(const std::string &headers, std::string &name, std::string &link);

// The headers of an entry with its name and/or hard-link target replaced by the same means that held
// the old one: a pax record, a long-name record or the header's own fields (a new record when the
// name outgrows them). null keeps it. false when the headers cannot be read.
bool RenameTarHeaders(const std::string &headers, const std::string *newName, const std::string *newLink,
                      std::string &out);

} // namespace NPlugin
