/*
 * Converts archive entry names between libarchive's byte and UTF-8 forms and the program's wide
 * characters. DecodeName picks the reading. With conversion off, each byte becomes one character.
 * A raw form that is not valid UTF-8 is tried as GB18030 through iconv, then kept as raw-byte
 * characters or read as CP437. Any other name is decoded as UTF-8. Utf8Sequence is the single
 * validator behind both IsValidUtf8 and Utf8ToWide, so both accept exactly the same sequences.
 * Bytes it rejects travel as kRawByteBase + byte, and WideToUtf8 writes them back as the same
 * byte.
 */
#include "NameDecoder.h"

#include "common/MyTypes.h"

#include <archive_entry.h>
#include <errno.h>
#include <iconv.h>
#include <string.h>

namespace NPlugin {

namespace {

// Entries for bytes 0x80 to 0xFF, indexed by byte minus 0x80 in DecodeCp437; lower bytes are not
// looked up here.
const wchar_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Length of the UTF-8 sequence at p (0 when it is not a well-formed one: overlong forms,
// surrogates and values above U+10FFFF are refused), and its code point.
size_t Utf8Sequence(const unsigned char *p, size_t avail, UInt32 &cp) {
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t n;
    UInt32 min;
    // The lead byte fixes the length and keeps its payload bits: 0xE4 matches 1110xxxx, giving n =
    // 3 and cp = 4.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is refused rather than read past avail.
    if (avail < n) return 0;
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E4 B8 AD gives (4 << 12) | (0x38 << 6) | 0x2D =
        // 0x4E2D.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // min refuses overlong forms, such as C0 80 decoding to 0. Refusing encoded surrogates means
    // no decoded character can fall in the raw-byte range.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

} // namespace

bool IsValidUtf8(const std::string &s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        UInt32 cp;
        const size_t n = Utf8Sequence(p + i, s.size() - i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::wstring Utf8ToWide(const std::string &s) {
    std::wstring out;
    out.reserve(s.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        UInt32 cp;
        const size_t n = Utf8Sequence(p + i, s.size() - i, cp);
        if (n == 0) {
            // Only bytes of 0x80 and above reach here, because ASCII always passes Utf8Sequence.
            // The result therefore lies in 0xDC80 to 0xDCFF, and decoding resumes at the very next
            // byte.
            out += static_cast<wchar_t>(kRawByteBase | p[i]);
            i++;
        } else {
            out += static_cast<wchar_t>(cp);
            i += n;
        }
    }
    return out;
}

std::string WideToUtf8(const wchar_t *s) {
    std::string out;
    for (; s && *s; s++) {
        UInt32 c = static_cast<UInt32>(*s);
        // Names from the program carry characters above U+FFFF as surrogate pairs.
        if (c >= 0xD800 && c < 0xDC00 && static_cast<UInt32>(s[1]) >= 0xDC00 && static_cast<UInt32>(s[1]) < 0xE000) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<UInt32>(s[1]) - 0xDC00);
            s++;
        }
        // This test comes after pairing, so the low half of a real pair is never taken for a raw
        // byte.
        if (IsRawByteChar(c)) {
            out += static_cast<char>(c & 0xFF);
            continue;
        }
        // Lone surrogates left here (high ones, or low ones below 0xDC80) become U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// If iconv_open fails it returns (iconv_t)-1, and Decode then fails for every name.
CGb18030Decoder::CGb18030Decoder() : _cd(iconv_open("UTF-32LE", "GB18030")) {}

CGb18030Decoder::~CGb18030Decoder() {
    if (_cd != reinterpret_cast<void *>(-1)) iconv_close(static_cast<iconv_t>(_cd));
}

bool CGb18030Decoder::Decode(const std::string &s, std::wstring &out) {
    out.clear();
    if (_cd == reinterpret_cast<void *>(-1)) return false;
    iconv_t cd = static_cast<iconv_t>(_cd);
    // Resetting the conversion state keeps an earlier name's failure or partial state from leaking
    // into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // a fresh start for each name
    // Each GB18030 character takes at least one byte and yields one 4-byte unit, so this size
    // always suffices.
    std::string buf(s.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(s.data());
    size_t inLeft = s.size();
    char *outp = &buf[0];
    size_t outLeft = buf.size();
    const size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    // An invalid or incomplete sequence fails the whole name, so callers fall back to another
    // reading.
    if (r == static_cast<size_t>(-1) || inLeft != 0) return false;
    const size_t produced = buf.size() - outLeft;
    for (size_t i = 0; i + 4 <= produced; i += 4) {
        UInt32 cp;
        memcpy(&cp, buf.data() + i, 4);
        out += static_cast<wchar_t>(cp);
    }
    return true;
}

// Opens and closes a conversion on each call; CGb18030Decoder reuses one across many names.
bool DecodeGb18030(const std::string &s, std::wstring &out) {
    CGb18030Decoder decoder;
    return decoder.Decode(s, out);
}

std::wstring DecodeCp437(const std::string &s) {
    std::wstring out;
    out.reserve(s.size());
    for (unsigned char c : s)
        out += c < 0x80 ? static_cast<wchar_t>(c) : kCp437High[c - 0x80];
    return out;
}

std::wstring BytesAsChars(const std::string &s) {
    std::wstring out;
    out.reserve(s.size());
    for (unsigned char c : s)
        out += static_cast<wchar_t>(c);
    return out;
}

bool IsRawByteChar(UInt32 c) {
    return c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF;
}

bool IsRawByteAt(const std::wstring &s, size_t i) {
    if (!IsRawByteChar(static_cast<UInt32>(s[i]))) return false;
    const UInt32 before = i == 0 ? 0 : static_cast<UInt32>(s[i - 1]);
    // Before the first unit counts as 0, which is not a high surrogate.
    return before < 0xD800 || before > 0xDBFF;
}

bool HasRawBytes(const std::wstring &s) {
    for (size_t i = 0; i < s.size(); i++)
        if (IsRawByteAt(s, i)) return true;
    return false;
}

std::wstring DecodeName(const char *utf8, const char *raw, bool utf16Conversion, bool rawBytes) {
    if (!utf16Conversion) {
        // The byte form is preferred when both exist.
        if (raw) return BytesAsChars(raw);
        return utf8 ? BytesAsChars(utf8) : std::wstring();
    }
    // GBK 中 is D6 D0, and D0 is not a continuation byte, so the name is not UTF-8 and is tried as
    // GB18030.
    if (raw && !IsValidUtf8(raw)) {
        std::wstring w;
        if (DecodeGb18030(raw, w)) return w;
        return rawBytes ? Utf8ToWide(raw) : DecodeCp437(raw);
    }
    // A raw form that is valid UTF-8, or no raw form, leads here, with libarchive's UTF-8 form
    // preferred.
    if (utf8) return Utf8ToWide(utf8);
    return raw ? Utf8ToWide(raw) : std::wstring();
}

std::wstring EntryPath(archive_entry *entry, bool utf16Conversion, bool rawBytes) {
    const char *raw = archive_entry_pathname(entry);
    const char *utf8 = archive_entry_pathname_utf8(entry);
    // The wide form is used only when both narrow forms are null.
    if (!raw && !utf8) {
        const wchar_t *w = archive_entry_pathname_w(entry);
        return w ? std::wstring(w) : std::wstring();
    }
    return DecodeName(utf8, raw, utf16Conversion, rawBytes);
}

std::wstring EntrySymlink(archive_entry *entry, bool utf16Conversion, bool rawBytes) {
    const char *raw = archive_entry_symlink(entry);
    const char *utf8 = archive_entry_symlink_utf8(entry);
    // If both forms are null, DecodeName returns an empty string.
    return DecodeName(utf8, raw, utf16Conversion, rawBytes);
}

std::wstring EntryHardlink(archive_entry *entry, bool utf16Conversion, bool rawBytes) {
    const char *raw = archive_entry_hardlink(entry);
    const char *utf8 = archive_entry_hardlink_utf8(entry);
    return DecodeName(utf8, raw, utf16Conversion, rawBytes);
}

} // namespace NPlugin
