/*
 * Reads, checks and rewrites tar header blocks and the extension records before them, so that a
 * kept entry can be copied as it stands. ReadTarHeaders gathers an entry's extension records and
 * its own header from the stream. SplitTarHeaders cuts them into CRecords with the entry's header
 * last. OldValue reads the name or link the way readers do, and Replace and ReplacePax write a new
 * one into whatever held the old one. RenameTarHeaders then lays the records out again,
 * recomputing the size field and checksum only of records marked changed, so every other block
 * keeps its exact bytes.
 */
#include "libarchive/TarRecords.h"

#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <algorithm>
#include <string.h>

namespace NPlugin {

namespace {

const size_t kBlock = 512;
// The ustar layout: name 100 bytes at 0, link name 100 bytes at 157, prefix 155 bytes at 345.
const size_t kNameField = 100;
const size_t kLinkOffset = 157;
const size_t kPrefixOffset = 345;
const size_t kPrefixField = 155;
// Extension records carry no more than names and attributes.
const UInt64 kMaxRecordData = 64 << 20;

// Sums all 512 bytes unsigned, with the 8 checksum bytes (148 to 155) counted as spaces, so the
// field's own contents never affect the sum.
unsigned HeaderSum(const char *h) {
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; i++)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    return sum;
}

// Writes exactly digits octal digits, most significant first, with zeros in front; bits beyond
// them are dropped. For example, 6 digits of 420 give "000644".
void PutOctal(char *field, size_t digits, UInt64 value) {
    for (size_t i = digits; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
}

// Summing first is consistent because HeaderSum counts the field as spaces whatever it holds; the
// field becomes six digits, a NUL and a space.
void SetChecksum(char *h) {
    PutOctal(h + 148, 6, HeaderSum(h));
    h[154] = '\0';
    h[155] = ' ';
}

// Records that come before the header of the entry they describe.
bool IsExtension(char type) {
    // Types whose block is followed by data that describes the next header rather than file
    // contents.
    return type == 'x' || type == 'X' || type == 'g' || type == 'L' || type == 'K' || type == 'A' || type == 'V';
}

bool IsGnu(const char *h) {
    return memcmp(h + 257, "ustar  \0", 8) == 0;
}

bool IsUstar(const char *h) {
    return memcmp(h + 257, "ustar\0", 6) == 0;
}

// The bytes up to the first NUL, or the whole field when it has none.
std::string Field(const char *f, size_t len) {
    return std::string(f, strnlen(f, len));
}

// Zero-fills, then copies at most len bytes; a value of exactly len bytes is stored without a NUL.
void SetField(char *f, size_t len, const std::string &s) {
    memset(f, 0, len);
    memcpy(f, s.data(), s.size() < len ? s.size() : len);
}

struct CRecord {
    std::string head;
    std::string data;
    bool changed = false;
    // head is always one 512-byte block, so byte 156 is its type.
    char Type() const { return head[156]; }
};

struct CPaxRecord {
    std::string key;
    std::string value;
};

// Records are "<len> key=value\n", where len counts the whole record, digits included. For "11
// path=ab\n", len is 11, the space is at index 2, and the body is "path=ab". NUL bytes after the
// last record end the parse.
bool ParsePax(const std::string &data, std::vector<CPaxRecord> &records) {
    size_t pos = 0;
    while (pos < data.size()) {
        if (data[pos] == '\0') break; // zeros after the last record
        size_t len = 0, i = pos;
        // The len < data.size() bound stops the digits growing once the length already exceeds the
        // data, so a long run of digits cannot overflow and then fails the range check.
        while (i < data.size() && data[i] >= '0' && data[i] <= '9' && len < data.size())
            len = len * 10 + static_cast<size_t>(data[i++] - '0');
        if (i >= data.size() || data[i] != ' ' || len == 0 || pos + len > data.size() || data[pos + len - 1] != '\n')
            return false;
        const std::string body = data.substr(i + 1, pos + len - 1 - (i + 1));
        const size_t eq = body.find('=');
        if (eq == std::string::npos) return false;
        records.push_back({body.substr(0, eq), body.substr(eq + 1)});
        pos += len;
    }
    return true;
}

// The length prefix counts its own digits, so it is found by iterating. Key "path" and value "ab"
// give a body of 9 bytes. A guess of 10 gives 2 + 9 = 11, and 11 gives 2 + 9 = 11, so the record
// is "11 path=ab\n".
std::string PaxLine(const std::string &key, const std::string &value) {
    const std::string body = " " + key + "=" + value + "\n";
    size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len)
        len = std::to_string(len).size() + body.size();
    return std::to_string(len) + body;
}

std::string BuildPax(const std::vector<CPaxRecord> &records) {
    std::string out;
    for (const CPaxRecord &r : records)
        out += PaxLine(r.key, r.value);
    return out;
}

// A header of an extension record, in the layout of the entry's own header.
std::string ExtensionHeader(const char *main, char type, const std::string &name) {
    std::string h(kBlock, '\0');
    SetField(&h[0], kNameField, name);
    memcpy(&h[100], "0000644", 8);
    memcpy(&h[108], "0000000", 8);
    memcpy(&h[116], "0000000", 8);
    if (type == 'x')
        memcpy(&h[136], main + 136, 12); // the entry's time
    else
        memcpy(&h[136], "00000000000", 12);
    h[156] = type;
    memcpy(&h[257], main + 257, 8); // the magic and version
    return h;
}

// Where a name longer than the name field is split between prefix and name; npos when it cannot be.
size_t UstarSplit(const std::string &name) {
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] != '/') continue;
        if (name.size() - i - 1 > kNameField) return std::string::npos;
        if (i <= kPrefixField && i != 0 && i + 1 < name.size()) return i;
    }
    return std::string::npos;
}

// GNU tar keeps the name of a sparse file in a record of its own, and in the header (or a path record) a
// stand-in, "folder/GNUSparseFile.<n>/name", under which a reader that knows no sparse files extracts the
// file's map and data.
const char kSparseName[] = "GNU.sparse.name";
const char kSparseFolder[] = "GNUSparseFile.";

// What the entry's name or link target was, read the way tar readers do; the name a sparse file's
// record gives only with sparse.
std::string OldValue(const std::vector<CRecord> &ext, const char *main, bool link, bool sparse = true) {
    std::string value;
    bool found = false;
    for (const CRecord &r : ext) {
        if (r.Type() == (link ? 'K' : 'L')) {
            value = Field(r.data.data(), r.data.size());
            found = true;
        }
    }
    const std::string *sparseName = nullptr; // the first such record
    // Sized once and never resized, so the pointer taken into pax[i] below stays valid until
    // return.
    std::vector<std::vector<CPaxRecord>> pax(ext.size());
    for (size_t i = 0; i < ext.size(); i++) {
        const CRecord &r = ext[i];
        if ((r.Type() != 'x' && r.Type() != 'X') || !ParsePax(r.data, pax[i])) continue;
        for (const CPaxRecord &p : pax[i])
            if (p.key == (link ? "linkpath" : "path")) {
                value = p.value;
                found = true;
            } else if (!link && sparse && !sparseName && p.key == kSparseName) {
                sparseName = &p.value;
            }
    }
    if (sparseName) return *sparseName;
    if (found) return value;
    if (link) return Field(main + kLinkOffset, kNameField);
    value = Field(main, kNameField);
    // Only a ustar header's prefix is joined with a slash; a link has no prefix field.
    if (IsUstar(main) && main[kPrefixOffset] != 0) value = Field(main + kPrefixOffset, kPrefixField) + "/" + value;
    return value;
}

// Sets the value of every pax record of key; held tells whether there was one. A pax header that
// does not parse and that a later one overrides is kept as it stands: readers ignore it.
bool ReplacePax(std::vector<CRecord> &ext, const char *key, const std::string &value, bool &held) {
    size_t last = ext.size();
    for (size_t i = 0; i < ext.size(); i++)
        if (ext[i].Type() == 'x' || ext[i].Type() == 'X') last = i;
    for (size_t i = 0; i < ext.size(); i++) {
        CRecord &r = ext[i];
        if (r.Type() != 'x' && r.Type() != 'X') continue;
        std::vector<CPaxRecord> pax;
        if (!ParsePax(r.data, pax)) {
            if (i == last) return false;
            continue;
        }
        bool has = false;
        for (CPaxRecord &p : pax)
            if (p.key == key) {
                p.value = value;
                has = true;
            }
        if (has) {
            r.data = BuildPax(pax);
            r.changed = true;
            held = true;
        }
    }
    return true;
}

// The stand-in of a sparse file renamed to name, in the old stand-in's form; the old one when it has
// another form.
std::string SparseStandIn(const std::string &old, const std::string &name) {
    const size_t end = old.rfind('/');
    if (end == std::string::npos || end == 0) return old;
    const size_t slash = old.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = old.substr(start, end - start);
    if (folder.compare(0, sizeof(kSparseFolder) - 1, kSparseFolder) != 0) return old;
    const size_t nameSlash = name.rfind('/');
    if (nameSlash != std::string::npos)
        return name.substr(0, nameSlash + 1) + folder + "/" + name.substr(nameSlash + 1);
    return (start == 0 ? std::string() : std::string("./")) + folder + "/" + name;
}

// Every long-name record and pax record that holds the value gets the new one, and so do the
// header's fields. A record is added only when none held the value and it does not fit in the
// header.
bool Replace(std::vector<CRecord> &ext, char *main, const std::string &value, bool link) {
    const char *key = link ? "linkpath" : "path";
    bool held = false; // by an extension record
    for (CRecord &r : ext) {
        if (r.Type() == (link ? 'K' : 'L')) {
            r.data = value;
            // A long-name record's data ends in a NUL, and the size written later counts it.
            r.data += '\0';
            r.changed = true;
            held = true;
        }
    }
    if (!ReplacePax(ext, key, value, held)) return false;
    // The header's own fields: the whole value when it fits, else its start as other writers do.
    bool fits = value.size() <= kNameField;
    // The link field is simply cut at 100 bytes; a longer link depends on a record holding it.
    if (link) {
        SetField(main + kLinkOffset, kNameField, value);
    } else if (fits) {
        SetField(main, kNameField, value);
        if (IsUstar(main)) memset(main + kPrefixOffset, 0, kPrefixField);
    } else if (IsUstar(main) && UstarSplit(value) != std::string::npos) {
        const size_t at = UstarSplit(value);
        SetField(main + kPrefixOffset, kPrefixField, value.substr(0, at));
        SetField(main, kNameField, value.substr(at + 1));
        fits = true;
    } else {
        SetField(main, kNameField, value);
        if (IsUstar(main)) memset(main + kPrefixOffset, 0, kPrefixField);
    }
    if (held || fits) return true;
    // Too long for the header: a long-name record in a GNU tar, a pax record in any other.
    if (IsGnu(main)) {
        CRecord r;
        r.head = ExtensionHeader(main, link ? 'K' : 'L', "././@LongLink");
        r.data = value;
        r.data += '\0';
        r.changed = true;
        ext.push_back(r);
        return true;
    }
    // The value goes into the last 'x' header already there; a failed parse of that header gives
    // up rather than add a second one.
    for (size_t i = ext.size(); i-- > 0;) {
        CRecord &r = ext[i];
        if (r.Type() != 'x') continue;
        std::vector<CPaxRecord> pax;
        if (!ParsePax(r.data, pax)) return false;
        pax.push_back({key, value});
        r.data = BuildPax(pax);
        r.changed = true;
        return true;
    }
    // The new header's name uses the last path component without trailing slashes; for example,
    // "a/b/c/" gives "PaxHeader/c".
    std::string base = value.substr(0, value.find_last_not_of('/') + 1);
    base = base.substr(base.find_last_of('/') + 1);
    CRecord r;
    r.head = ExtensionHeader(main, 'x', "PaxHeader/" + base);
    r.data = PaxLine(key, value);
    r.changed = true;
    ext.push_back(r);
    return true;
}

bool ParseDecimal(const std::string &s, UInt64 &value) {
    value = 0;
    for (char c : s) {
        // Refuses a digit before value * 10 + 9 could pass 2^64 - 1, so no input can overflow; an
        // empty string is false.
        if (c < '0' || c > '9' || value > (~static_cast<UInt64>(0) - 9) / 10) return false;
        value = value * 10 + static_cast<UInt64>(c - '0');
    }
    return !s.empty();
}

// Whether records fill data exactly, each of the length it gives: its digits, a space and a line.
bool PaxLengthsAddUp(const char *data, size_t size) {
    size_t pos = 0;
    while (pos < size) {
        size_t len = 0, i = pos;
        for (; i < size && data[i] >= '0' && data[i] <= '9'; i++) {
            if (len > size) return false;
            len = len * 10 + static_cast<size_t>(data[i] - '0');
        }
        if (i == pos || i >= size || data[i] != ' ' || len <= i - pos || len > size - pos ||
            data[pos + len - 1] != '\n')
            return false;
        pos += len;
    }
    return true;
}

} // namespace

bool TarChecksumOk(const char *h) {
    UInt64 stored = 0;
    // The field is 8 bytes at 148, parsed like any other number.
    if (!ParseTarNumber(h + 148, 8, stored)) return false;
    if (stored == HeaderSum(h)) return true;
    // Some old writers summed the bytes as signed.
    int sum = 0;
    for (size_t i = 0; i < kBlock; i++)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(h[i]);
    return static_cast<Int64>(stored) == sum;
}

bool TarPaxSize(const Byte *p, size_t n, UInt64 &size) {
    static const char kKey[] = " size=";
    const size_t keyLength = sizeof(kKey) - 1;
    // The leading space keeps keys that only end in "size", such as GNU.sparse.size, from
    // matching. The first match decides, and at most 19 digits keep the value within 64 bits.
    for (size_t i = 0; i + keyLength < n; i++) {
        if (memcmp(p + i, kKey, keyLength) != 0) continue;
        size = 0;
        size_t k = i + keyLength, digits = 0;
        for (; k < n && p[k] >= '0' && p[k] <= '9' && digits < 19; k++, digits++)
            size = size * 10 + static_cast<UInt64>(p[k] - '0');
        return digits != 0 && k < n && p[k] == '\n';
    }
    return false;
}

UInt64 TarPadded(UInt64 size) {
    // For example, 1 and 512 both give 512, and 0 gives 0.
    return (size + kBlock - 1) / kBlock * kBlock;
}

// Octal with leading spaces or zeros, or base-256 with the high bit of the first byte set.
bool ParseTarNumber(const char *field, size_t len, UInt64 &value) {
    value = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(field);
    // Base-256 takes the bytes after a first byte of exactly 0x80, big-endian, and stops before a
    // shift would lose bits.
    if (p[0] & 0x80) {
        if (p[0] != 0x80) return false; // negative or too large
        for (size_t i = 1; i < len; i++) {
            if (value >> 56) return false;
            value = (value << 8) | p[i];
        }
        return true;
    }
    size_t i = 0;
    while (i < len && p[i] == ' ')
        i++;
    for (; i < len && p[i] >= '0' && p[i] <= '7'; i++) {
        if (value >> 60) return false;
        value = (value << 3) | (p[i] - '0');
    }
    // For example, "0000644\0" gives 420. A field of only spaces gives 0 and is accepted.
    return i == len || p[i] == ' ' || p[i] == 0;
}

bool FindBadTarNumber(const char *header, std::string &field, std::string &text) {
    struct CField {
        size_t offset, len;
        const char *name;
    };
    static const CField kFields[] = {{100, 8, "mode_t"},  {108, 8, "uid_t"},   {116, 8, "gid_t"},  {124, 12, "off_t"},
                                     {136, 12, "time_t"}, {329, 8, "major_t"}, {337, 8, "minor_t"}};
    const char type = header[156];
    // Device numbers are checked only for character or block devices with a ustar magic, GNU or
    // POSIX, as both begin with those 5 bytes.
    const bool device = (type == '3' || type == '4') && memcmp(header + 257, "ustar", 5) == 0;
    for (const CField &f : kFields) {
        if (f.offset >= 329 && !device) continue;
        const char *p = header + f.offset;
        UInt64 value = 0;
        // Base-256 with every bit of the first byte set is a negative number, as a time before 1970.
        if (static_cast<unsigned char>(p[0]) == 0xff || ParseTarNumber(p, f.len, value)) continue;
        field = f.name;
        text.assign(p, strnlen(p, f.len));
        return true;
    }
    return false;
}

HRESULT ReadTarBytes(IInStream *stream, UInt64 pos, size_t size, std::string &out) {
    out.resize(size);
    RINOK_PLUGIN(stream->Seek(static_cast<Int64>(pos), STREAM_SEEK_SET, nullptr));
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamMax(stream, size ? &out[0] : nullptr, size, got));
    // A short read is S_FALSE, not an error; out keeps the requested size either way.
    return got == size ? S_OK : S_FALSE;
}

HRESULT SkipGlobalTarHeaders(IInStream *stream, UInt64 pos, UInt64 end, UInt64 &globalEnd) {
    globalEnd = pos;
    std::string h;
    // Stops at the first block that is not a valid 'g' header, whose number will not parse, or
    // whose data would pass end.
    while (globalEnd + kBlock <= end) {
        const HRESULT res = ReadTarBytes(stream, globalEnd, kBlock, h);
        // Running out of stream simply ends the walk with S_OK.
        if (res != S_OK) return res == S_FALSE ? S_OK : res;
        UInt64 size = 0;
        if (h[156] != 'g' || !TarChecksumOk(h.data()) || !ParseTarNumber(&h[124], 12, size)) break;
        if (globalEnd + kBlock + TarPadded(size) > end) break;
        globalEnd += kBlock + TarPadded(size);
    }
    return S_OK;
}

HRESULT ReadTarHeaders(IInStream *stream, UInt64 pos, UInt64 end, std::string &headers) {
    headers.clear();
    std::string h, data;
    for (;;) {
        if (pos + kBlock > end) return S_FALSE;
        RINOK_PLUGIN(ReadTarBytes(stream, pos, kBlock, h));
        if (!TarChecksumOk(h.data())) return S_FALSE;
        headers += h;
        pos += kBlock;
        if (!IsExtension(h[156])) return S_OK;
        UInt64 size = 0;
        // Record data is capped at kMaxRecordData, so a corrupt size cannot make the read allocate
        // without bound.
        if (!ParseTarNumber(&h[124], 12, size) || size > kMaxRecordData || pos + TarPadded(size) > end) return S_FALSE;
        RINOK_PLUGIN(ReadTarBytes(stream, pos, static_cast<size_t>(TarPadded(size)), data));
        headers += data;
        pos += TarPadded(size);
    }
}

bool TarSolarisHoles(const std::string &headers, UInt64 &dataSize) {
    bool holes = false, sized = false;
    for (size_t pos = 0; pos + kBlock <= headers.size();) {
        const char *h = headers.data() + pos;
        UInt64 size = 0;
        // A pax "size" record overrides the header's size field as the data size; holes are
        // reported only once the entry's own header is reached.
        if (!ParseTarNumber(h + 124, 12, size)) return false;
        pos += kBlock;
        if (!IsExtension(h[156])) {
            if (!sized) dataSize = size;
            return holes;
        }
        // Headers that stop before the entry's own header give false.
        if (pos + size > headers.size()) return false;
        std::vector<CPaxRecord> pax;
        if ((h[156] == 'x' || h[156] == 'X') && ParsePax(headers.substr(pos, static_cast<size_t>(size)), pax)) {
            for (const CPaxRecord &p : pax) {
                if (p.key == "SUN.holesdata") holes = true;
                if (p.key == "size") sized = ParseDecimal(p.value, dataSize);
            }
        }
        pos += static_cast<size_t>(TarPadded(size));
    }
    return false;
}

bool TarPaxLengthsHold(const std::string &headers) {
    const char *last = nullptr; // the records of the last pax header
    size_t lastSize = 0;
    for (size_t pos = 0; pos + kBlock <= headers.size();) {
        const char *h = headers.data() + pos;
        pos += kBlock;
        // The entry's own header ends the walk, and only the last 'x' or 'X' header read is
        // judged.
        if (!IsExtension(h[156])) return !last || PaxLengthsAddUp(last, lastSize);
        UInt64 size = 0;
        if (!ParseTarNumber(h + 124, 12, size) || size > headers.size() - pos) return false;
        if (h[156] == 'x' || h[156] == 'X') {
            last = headers.data() + pos;
            lastSize = static_cast<size_t>(size);
        }
        // The min keeps pos within the string when the last record's padding is cut short.
        pos += static_cast<size_t>(std::min<UInt64>(TarPadded(size), headers.size() - pos));
    }
    return false;
}

namespace {

// An entry's extension records, and its own header last.
bool SplitTarHeaders(const std::string &headers, std::vector<CRecord> &ext) {
    // The string must end exactly after the entry's own header. Data is kept unpadded, and the
    // padding is rebuilt on output.
    size_t pos = 0;
    for (;;) {
        if (pos + kBlock > headers.size()) return false;
        CRecord r;
        r.head = headers.substr(pos, kBlock);
        pos += kBlock;
        if (!IsExtension(r.Type())) {
            if (pos != headers.size()) return false;
            ext.push_back(r);
            return true;
        }
        UInt64 size = 0;
        if (!ParseTarNumber(&r.head[124], 12, size) || pos + TarPadded(size) > headers.size()) return false;
        r.data = headers.substr(pos, static_cast<size_t>(size));
        pos += static_cast<size_t>(TarPadded(size));
        ext.push_back(r);
    }
}

} // namespace

bool TarStoredNames(const std::string &headers, std::string &name, std::string &link) {
    std::vector<CRecord> ext;
    if (!SplitTarHeaders(headers, ext)) return false;
    // A copy, so that popping it from ext leaves main valid.
    const CRecord main = ext.back();
    ext.pop_back();
    name = OldValue(ext, main.head.data(), false);
    link = OldValue(ext, main.head.data(), true);
    return true;
}

bool RenameTarHeaders(const std::string &headers, const std::string *newName, const std::string *newLink,
                      std::string &out) {
    std::vector<CRecord> ext;
    if (!SplitTarHeaders(headers, ext)) return false;
    CRecord main = ext.back();
    ext.pop_back();
    const std::string oldName = OldValue(ext, main.head.data(), false);
    if (newName) {
        std::string name = *newName;
        // A folder keeps the final slash its name had.
        if (!oldName.empty() && oldName.back() == '/' && (name.empty() || name.back() != '/')) name += '/';
        if (name != oldName) {
            bool sparse = false;
            if (!ReplacePax(ext, kSparseName, name, sparse)) return false;
            const std::string standIn = OldValue(ext, main.head.data(), false, false);
            const std::string headerName = sparse ? SparseStandIn(standIn, name) : name;
            if (headerName != standIn && !Replace(ext, &main.head[0], headerName, false)) return false;
            main.changed = true;
        }
    }
    if (newLink && *newLink != OldValue(ext, main.head.data(), true)) {
        if (!Replace(ext, &main.head[0], *newLink, true)) return false;
        main.changed = true;
    }
    ext.push_back(main);
    out.clear();
    for (CRecord &r : ext) {
        if (r.changed) {
            if (IsExtension(r.Type())) {
                // The size counts the data as stored, a long-name record's NUL included. Byte 135
                // keeps a space the writer ended the field with, otherwise it becomes a NUL.
                PutOctal(&r.head[124], 11, r.data.size());
                if (r.head[135] != ' ') r.head[135] = '\0'; // the writer's own end of the field stays
            }
            // Unchanged records keep their checksum bytes as read, whatever form they had.
            SetChecksum(&r.head[0]);
        }
        out += r.head;
        if (!IsExtension(r.Type())) continue;
        out += r.data;
        out.append(static_cast<size_t>(TarPadded(r.data.size()) - r.data.size()), '\0');
    }
    return true;
}

} // namespace NPlugin
