#include "zip/ZipDirectory.h"

#include "NameDecoder.h"
#include "Prefault.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <string.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>

namespace NPlugin {

namespace {

const size_t kEndRecordSize = 22;
const size_t kLocator64Size = 20;
const size_t kEnd64RecordSize = 56;
const size_t kMaxTail = kEndRecordSize + 0xFFFF + kLocator64Size;
const size_t kHeaderSize = 46;
const size_t kReadChunk = 1 << 20;
const size_t kNameBlock = 1 << 20;
const UInt16 kZip64Field = 0x0001;
const UInt16 kExtendedTimestamp = 0x5455;
const UInt16 kOldUnixTime = 0x5855; // access and modification time, then user and group in local headers
const UInt16 kUnicodePath = 0x7075;

bool IsUtf8(const Byte *s, size_t len) {
    for (size_t i = 0; i < len;) {
        const Byte c = s[i++];
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (more == 4 || more > len - i) return false;
        for (; more; more--)
            if ((s[i++] & 0xC0) != 0x80) return false;
    }
    return true;
}

// libzip holds a text marked UTF-8 (general purpose flag bit 11) to more than UTF-8: a control byte
// other than tab, LF and CR makes it refuse the whole directory, where the peers read the name.
const UInt16 kFlagUtf8 = 1 << 11;
bool LibraryRefusesUtf8(const Byte *s, size_t len) {
    for (size_t i = 0; i < len; i++)
        if (s[i] < 0x20 && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return true;
    return !IsUtf8(s, len);
}

bool LibraryRefusesMarkedTexts(const Byte *header, const Byte *name) {
    if (!(Get16(header + 8) & kFlagUtf8)) return false;
    const size_t nameLen = Get16(header + 28);
    return LibraryRefusesUtf8(name, nameLen) ||
           LibraryRefusesUtf8(name + nameLen + Get16(header + 30), Get16(header + 32));
}

// Days since 1970-01-01 of a proleptic Gregorian date; month 1..12.
Int64 DaysFromCivil(Int64 y, unsigned m, unsigned d) {
    y -= m <= 2;
    const Int64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<Int64>(doe) - 719468;
}

// The central directory read in large pieces; a header never spans more than one piece.
class CDirectoryReader {
    IInStream *_in;
    UInt64 _left;
    std::vector<Byte> _buf;
    size_t _pos = 0, _end = 0;

public:
    CDirectoryReader(IInStream *in, UInt64 size) : _in(in), _left(size), _buf(std::min<UInt64>(size, kReadChunk)) {}

    // The next n bytes in one piece, or null at the directory's end.
    HRESULT Get(size_t n, const Byte *&p) {
        p = nullptr;
        if (_end - _pos < n) {
            if (n > _end - _pos + _left) return S_OK;
            memmove(_buf.data(), _buf.data() + _pos, _end - _pos);
            _end -= _pos;
            _pos = 0;
            if (_buf.size() < n) _buf.resize(n);
            const size_t want = static_cast<size_t>(std::min<UInt64>(_left, _buf.size() - _end));
            size_t got = 0;
            RINOK_PLUGIN(ReadStreamMax(_in, _buf.data() + _end, want, got));
            _end += got;
            _left -= want;
            if (got != want || _end < n) return S_OK;
        }
        p = _buf.data() + _pos;
        _pos += n;
        return S_OK;
    }
    bool AtEnd() const { return _pos == _end && _left == 0; }
};

} // namespace

const char *CZipListing::AddName(const char *s, size_t len) {
    if (len + 1 > _blockLeft) {
        const size_t size = std::max(kNameBlock, len + 1);
        _blocks.emplace_back(new char[size]);
        // A directory this far along will most likely fill the block.
        if (items.size() >= 10000) Prefault(_blocks.back().get(), size);
        _blockPos = _blocks.back().get();
        _blockLeft = size;
    }
    char *p = _blockPos;
    memcpy(p, s, len);
    p[len] = 0;
    _blockPos += len + 1;
    _blockLeft -= len + 1;
    return p;
}

void CZipListing::Clear() {
    items.clear();
    items.shrink_to_fit();
    _blocks.clear();
    _blockLeft = 0;
    _blockPos = nullptr;
    directoryStart = directoryEnd = 0;
    comment.clear();
    libraryRefuses = false;
}

HRESULT CZipListing::Read(IInStream *in, UInt64 size, bool &ok) {
    return Read(in, size, false, 0, ok);
}

HRESULT CZipListing::ReadAnyway(IInStream *in, UInt64 size, Int64 shift, bool &ok) {
    return Read(in, size, true, shift, ok);
}

HRESULT CZipListing::Read(IInStream *in, UInt64 size, bool anyway, Int64 shift, bool &ok) {
    Clear();
    ok = false;
    if (size < kEndRecordSize) return S_OK;
    const size_t tailSize = static_cast<size_t>(std::min<UInt64>(size, kMaxTail));
    const UInt64 tailStart = size - tailSize;
    std::vector<Byte> tail(tailSize);
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamAt(in, tailStart, tail.data(), tailSize, got));
    if (got != tailSize) return S_OK;
    size_t endPos = tailSize - kEndRecordSize + 1;
    while (endPos-- > 0)
        if (memcmp(tail.data() + endPos, "PK\x05\x06", 4) == 0) break;
    if (endPos > tailSize) return S_OK;
    const Byte *e = tail.data() + endPos;
    // Only a plain single-volume archive that ends with its end record.
    if (!anyway && (endPos + kEndRecordSize + Get16(e + 20) != tailSize || Get16(e + 4) != 0 || Get16(e + 6) != 0 ||
                    Get16(e + 8) != Get16(e + 10)))
        return S_OK;
    comment.assign(reinterpret_cast<const char *>(e) + kEndRecordSize,
                   std::min<size_t>(Get16(e + 20), tailSize - endPos - kEndRecordSize));
    UInt64 count = Get16(e + 10);
    UInt64 cdSize = Get32(e + 12);
    UInt64 cdOffset = Get32(e + 16);
    UInt64 cdEnd = tailStart + endPos;
    bool haveRecord64 = false;
    Byte rec[kEnd64RecordSize];
    UInt64 recPos = 0;
    bool locator = false;
    RINOK_PLUGIN(FindZip64EndRecord(in, cdEnd, e, rec, recPos, locator));
    if (locator) {
        const Byte *l = e - kLocator64Size;
        const bool sound =
            anyway || (endPos >= kLocator64Size && Get32(l + 4) == 0 && Get32(l + 16) <= 1 &&
                       recPos + kEnd64RecordSize + kLocator64Size == cdEnd && Get64(rec + 4) == 44 &&
                       Get32(rec + 16) == 0 && Get32(rec + 20) == 0 && Get64(rec + 24) == Get64(rec + 32));
        if (!sound) return S_OK;
        count = Get64(rec + 32);
        cdSize = Get64(rec + 40);
        cdOffset = Get64(rec + 48);
        cdEnd = recPos;
        haveRecord64 = true;
    } else if (endPos >= kLocator64Size && memcmp(e - kLocator64Size, "PK\x06\x07", 4) == 0) {
        // The end of the last name, which libzip takes for a locator all the same.
        libraryRefuses = true;
    }
    if (!haveRecord64 && (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)) {
        if (!anyway) return S_OK;
        if (cdSize == 0xFFFFFFFF) {
            if (cdOffset == 0xFFFFFFFF || cdOffset > cdEnd) return S_OK;
            cdSize = cdEnd - cdOffset;
        }
    }
    if (cdSize > cdEnd) return S_OK;
    if (count > cdSize / kHeaderSize && !anyway) return S_OK;
    if (anyway) {
        // libzip and libarchive read entries while the directory lasts, whatever the count says.
        count = cdSize / kHeaderSize;
        Byte sig[4];
        RINOK_PLUGIN(ReadStreamAt(in, cdEnd - cdSize, sig, sizeof(sig), got));
        const Int64 moved = static_cast<Int64>(cdOffset) + shift;
        if ((got != sizeof(sig) || memcmp(sig, "PK\x01\x02", 4) != 0) && cdOffset <= UINT64_MAX / 4 && moved >= 0 &&
            static_cast<UInt64>(moved) <= size - std::min(size, cdSize)) {
            RINOK_PLUGIN(ReadStreamAt(in, static_cast<UInt64>(moved), sig, sizeof(sig), got));
            if (got == sizeof(sig) && memcmp(sig, "PK\x01\x02", 4) == 0) cdEnd = static_cast<UInt64>(moved) + cdSize;
        }
    }

    // Once per archive: mktime() would look at the zone file for every entry.
    tzset();
    // A directory size the archive claims reserves no more than a million entries up front.
    items.reserve(static_cast<size_t>(std::min<UInt64>(count, 1 << 20)));
    Prefault(items.data(), items.capacity() * sizeof(CZipListItem));
    directoryStart = cdEnd - cdSize;
    directoryEnd = cdEnd;
    RINOK_PLUGIN(in->Seek(static_cast<Int64>(cdEnd - cdSize), STREAM_SEEK_SET, nullptr));
    CDirectoryReader reader(in, cdSize);
    for (UInt64 i = 0; i < count; i++) {
        const Byte *h = nullptr;
        RINOK_PLUGIN(reader.Get(kHeaderSize, h));
        if (!h || memcmp(h, "PK\x01\x02", 4) != 0) {
            if (!anyway) return S_OK;
            break;
        }
        const size_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
        CZipListItem item;
        item.opsys = static_cast<Byte>(Get16(h + 4) >> 8);
        item.flags = (Get16(h + 8) & 1) ? CZipListItem::kEncrypted : 0;
        item.dosTime = (static_cast<UInt32>(Get16(h + 14)) << 16) | Get16(h + 12);
        item.unixTime = 0;
        UInt64 packSize = Get32(h + 20);
        item.size = Get32(h + 24);
        item.attributes = Get32(h + 38);
        item.headerOffset = Get32(h + 42);
        item.nameLen = static_cast<UInt16>(nameLen);
        item.rawNameLen = static_cast<UInt16>(nameLen);
        item.method = Get16(h + 10);
        item.crc = Get32(h + 16);
        item.disk = Get16(h + 34);
        const bool needs64 = item.size == 0xFFFFFFFF;
        const Byte *p = nullptr;
        RINOK_PLUGIN(reader.Get(nameLen + extraLen + commentLen, p));
        if (!p) {
            if (!anyway) return S_OK;
            break;
        }
        const Byte *name = p;
        if ((Get16(h + 8) & kFlagUtf8) && IsValidUtf8(std::string(reinterpret_cast<const char *>(p), nameLen)))
            item.flags |= CZipListItem::kUtf8Name;
        if (LibraryRefusesMarkedTexts(h, p)) libraryRefuses = true;
        bool have64 = false;
        // The old Unix field's modification time, where the extended timestamp gives none.
        const Byte *oldUnixTime = nullptr;
        for (const Byte *x = p + nameLen, *xEnd = x + extraLen; x != xEnd;) {
            // What follows the last whole field is ignored, as the peers ignore it (a stray byte, a
            // length that runs past the end).
            if (xEnd - x < 4 || static_cast<size_t>(xEnd - x - 4) < Get16(x + 2)) {
                libraryRefuses = true;
                break;
            }
            const UInt16 id = Get16(x), len = Get16(x + 2);
            const Byte *d = x + 4;
            x = d + len;
            if (id == kZip64Field && !have64) {
                have64 = true;
                // The values stand in this order, each only where its fixed field is all ones; what
                // follows them in the field is padding some writers leave.
                const bool wantSize = item.size == 0xFFFFFFFF, wantPackSize = packSize == 0xFFFFFFFF,
                           wantOffset = item.headerOffset == 0xFFFFFFFF;
                size_t at = 0;
                const auto take = [&](bool wanted, UInt64 &value) {
                    if (!wanted) return;
                    if (len >= at + 8) value = Get64(d + at);
                    at += 8;
                };
                take(wantSize, item.size);
                take(wantPackSize, packSize);
                take(wantOffset, item.headerOffset);
                if (len < at && !anyway) return S_OK;
                if (item.disk == 0xFFFF && len >= at + 4) {
                    item.disk = static_cast<UInt16>(std::min<UInt32>(Get32(d + at), 0xFFFF));
                    at += 4;
                }
                // libzip reads the field only where a value is asked for, and takes any byte more for damage.
                if ((wantSize || wantPackSize || wantOffset) && len > at) libraryRefuses = true;
            } else if (id == kExtendedTimestamp && !(item.flags & CZipListItem::kUnixTime)) {
                if (len >= 5 && (d[0] & 1)) {
                    item.unixTime = Get32(d + 1);
                    item.flags |= CZipListItem::kUnixTime;
                }
            } else if (id == kOldUnixTime && len >= 8 && !oldUnixTime) {
                oldUnixTime = d + 4;
            } else if (id == kUnicodePath && name == p) {
                item.flags |= CZipListItem::kUnicodeField;
                // Its name stands for the raw one only while it matches the raw name it was made for;
                // the first that holds a name does.
                if (len > 5 && d[0] == 1 && Get32(d + 1) == crc32(0, p, static_cast<uInt>(nameLen)) &&
                    IsUtf8(d + 5, len - 5u)) {
                    name = d + 5;
                    item.nameLen = static_cast<UInt16>(len - 5u);
                    item.flags |= CZipListItem::kUnicodeName;
                }
            }
        }
        if (oldUnixTime && !(item.flags & CZipListItem::kUnixTime)) {
            item.unixTime = Get32(oldUnixTime);
            item.flags |= CZipListItem::kUnixTime;
        }
        if (needs64 && !have64 && !anyway) return S_OK;
        item.packSize = packSize;
        item.name = AddName(reinterpret_cast<const char *>(name), item.nameLen);
        items.push_back(item);
    }
    if (!reader.AtEnd() && !anyway) {
        Clear();
        return S_OK;
    }
    ok = true;
    return S_OK;
}

namespace {

// Whether count central headers stand one after the other from start on and end right at end.
HRESULT DirectoryParses(IInStream *in, UInt64 start, UInt64 end, UInt64 count, bool &parses) {
    parses = false;
    if (end < start || count > (end - start) / kHeaderSize) return S_OK;
    RINOK_PLUGIN(in->Seek(static_cast<Int64>(start), STREAM_SEEK_SET, nullptr));
    CDirectoryReader reader(in, end - start);
    for (UInt64 i = 0; i < count; i++) {
        const Byte *h = nullptr, *p = nullptr;
        RINOK_PLUGIN(reader.Get(kHeaderSize, h));
        if (!h || memcmp(h, "PK\x01\x02", 4) != 0) return S_OK;
        RINOK_PLUGIN(reader.Get(static_cast<size_t>(Get16(h + 28)) + Get16(h + 30) + Get16(h + 32), p));
        if (!p) return S_OK;
    }
    parses = reader.AtEnd();
    return S_OK;
}

} // namespace

HRESULT FindZip64EndRecord(IInStream *in, UInt64 endPos, const Byte *e, Byte (&rec)[56], UInt64 &recPos, bool &found) {
    found = false;
    recPos = 0;
    if (endPos < kLocator64Size) return S_OK;
    const UInt64 locatorPos = endPos - kLocator64Size;
    Byte locator[kLocator64Size];
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamAt(in, locatorPos, locator, sizeof(locator), got));
    if (got != sizeof(locator) || memcmp(locator, "PK\x06\x07", 4) != 0) return S_OK;
    // Each field of the end record is all ones or the zip64 record's value (cut to its width, as
    // some writers cut a count).
    const auto agrees = [e](const Byte *r) {
        const auto same16 = [](UInt32 v, UInt64 v64) { return v == 0xFFFF || v == (v64 & 0xFFFF); };
        const auto same32 = [](UInt32 v, UInt64 v64) { return v == 0xFFFFFFFF || v == (v64 & 0xFFFFFFFF); };
        return Get64(r + 4) >= 44 && same16(Get16(e + 4), Get32(r + 16)) && same16(Get16(e + 6), Get32(r + 20)) &&
               same16(Get16(e + 8), Get64(r + 24)) && same16(Get16(e + 10), Get64(r + 32)) &&
               same32(Get32(e + 12), Get64(r + 40)) && same32(Get32(e + 16), Get64(r + 48));
    };
    // Where the locator points; else right before it, where a program glued in front moved it.
    const UInt64 pointed = Get64(locator + 8);
    const UInt64 before = locatorPos >= kEnd64RecordSize ? locatorPos - kEnd64RecordSize : UINT64_MAX;
    const UInt64 places[] = {pointed, before};
    // A record that disagrees stands all the same where the directory it describes is there, ending
    // where the record starts, as a writer in wide use leaves it: unless the end record's own
    // directory ends at the end record, the 20 bytes being its last ones.
    bool endRecordsDirectory = false, endRecordLooked = false;
    for (size_t k = 0; k < 2; k++) {
        const UInt64 pos = places[k];
        if ((k == 1 && pos == pointed) || pos > locatorPos || locatorPos - pos < kEnd64RecordSize) continue;
        RINOK_PLUGIN(ReadStreamAt(in, pos, rec, sizeof(rec), got));
        if (got != sizeof(rec) || memcmp(rec, "PK\x06\x06", 4) != 0 || Get64(rec + 4) < 44) continue;
        if (!agrees(rec)) {
            const UInt64 size = Get64(rec + 40);
            bool parses = false;
            if (size <= pos) RINOK_PLUGIN(DirectoryParses(in, pos - size, pos, Get64(rec + 32), parses));
            if (!parses) continue;
            if (!endRecordLooked) {
                endRecordLooked = true;
                const UInt64 size32 = Get32(e + 12);
                if (Get16(e + 10) != 0xFFFF && size32 != 0xFFFFFFFF && size32 <= endPos)
                    RINOK_PLUGIN(DirectoryParses(in, endPos - size32, endPos, Get16(e + 10), endRecordsDirectory));
            }
            if (endRecordsDirectory) return S_OK;
        }
        found = true;
        recPos = pos;
        return S_OK;
    }
    return S_OK;
}

HRESULT MakeLibraryDirectory(IInStream *in, const CZipListing &listing, Int64 shift, std::vector<Byte> &directory,
                             UInt64 &at) {
    directory.clear();
    at = 0;
    const Int64 start = static_cast<Int64>(listing.directoryStart) - shift;
    if (start < 0 || listing.directoryEnd < listing.directoryStart) return S_FALSE;
    at = static_cast<UInt64>(start);
    const auto put = [&directory](UInt64 v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; i++)
            directory.push_back(static_cast<Byte>(v >> (8 * i)));
    };
    RINOK_PLUGIN(in->Seek(static_cast<Int64>(listing.directoryStart), STREAM_SEEK_SET, nullptr));
    CDirectoryReader reader(in, listing.directoryEnd - listing.directoryStart);
    for (size_t i = 0; i < listing.items.size(); i++) {
        const Byte *h = nullptr, *p = nullptr;
        RINOK_PLUGIN(reader.Get(kHeaderSize, h));
        if (!h || memcmp(h, "PK\x01\x02", 4) != 0) return S_FALSE;
        const size_t headerAt = directory.size();
        directory.insert(directory.end(), h, h + kHeaderSize);
        const size_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
        const bool zip64 = Get32(h + 20) == 0xFFFFFFFF || Get32(h + 24) == 0xFFFFFFFF || Get32(h + 42) == 0xFFFFFFFF;
        const size_t zip64Len = (Get32(h + 24) == 0xFFFFFFFF ? 8 : 0) + (Get32(h + 20) == 0xFFFFFFFF ? 8 : 0) +
                                (Get32(h + 42) == 0xFFFFFFFF ? 8 : 0) + (Get16(h + 34) == 0xFFFF ? 4 : 0);
        RINOK_PLUGIN(reader.Get(nameLen + extraLen + commentLen, p));
        if (!p) return S_FALSE;
        // Names are read as raw bytes: without the mark libzip takes the same bytes as they stand.
        if (LibraryRefusesMarkedTexts(h, p)) directory[headerAt + 9] &= static_cast<Byte>(~(kFlagUtf8 >> 8));
        directory.insert(directory.end(), p, p + nameLen);
        const size_t extraAt = directory.size();
        bool have64 = false;
        for (const Byte *x = p + nameLen, *xEnd = x + extraLen; xEnd - x >= 4;) {
            const UInt16 id = Get16(x);
            size_t len = Get16(x + 2);
            if (static_cast<size_t>(xEnd - x - 4) < len) break;
            const Byte *d = x + 4;
            x = d + len;
            if (id == kZip64Field && !have64) {
                have64 = true;
                if (zip64 && len > zip64Len) len = zip64Len;
            }
            put(id, 2);
            put(len, 2);
            directory.insert(directory.end(), d, d + len);
        }
        const size_t newExtraLen = directory.size() - extraAt;
        directory[headerAt + 30] = static_cast<Byte>(newExtraLen);
        directory[headerAt + 31] = static_cast<Byte>(newExtraLen >> 8);
        directory.insert(directory.end(), p + nameLen + extraLen, p + nameLen + extraLen + commentLen);
    }
    const UInt64 count = listing.items.size(), size = directory.size();
    put(0x06064b50, 4);
    put(44, 8);
    put(45, 2);
    put(45, 2);
    put(0, 4);
    put(0, 4);
    put(count, 8);
    put(count, 8);
    put(size, 8);
    put(at, 8);
    put(0x07064b50, 4);
    put(0, 4);
    put(at + size, 8);
    put(1, 4);
    put(0x06054b50, 4);
    put(0, 2);
    put(0, 2);
    put(0xFFFF, 2);
    put(0xFFFF, 2);
    put(0xFFFFFFFF, 4);
    put(0xFFFFFFFF, 4);
    put(0, 2);
    return S_OK;
}

namespace {

// The extra field of the local header at pos; ok: the header is there, signed and whole.
HRESULT ReadLocalExtra(IInStream *in, UInt64 pos, std::vector<Byte> &extra, bool &ok) {
    ok = false;
    extra.clear();
    // The header with its name and extra field in one read, most of the time.
    const size_t kHeader = 30;
    Byte head[512];
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamAt(in, pos, head, sizeof(head), got));
    if (got < kHeader || memcmp(head, "PK\x03\x04", 4) != 0) return S_OK;
    const size_t nameLen = Get16(head + 26), extraLen = Get16(head + 28);
    const size_t extraStart = kHeader + nameLen;
    if (got >= extraStart + extraLen) {
        extra.assign(head + extraStart, head + extraStart + extraLen);
        ok = true;
        return S_OK;
    }
    std::vector<Byte> longer(head, head + got);
    longer.resize(extraStart + extraLen);
    size_t more = 0;
    RINOK_PLUGIN(ReadStreamAt(in, pos + got, longer.data() + got, longer.size() - got, more));
    if (got + more != longer.size()) return S_OK;
    extra.assign(longer.data() + extraStart, longer.data() + longer.size());
    ok = true;
    return S_OK;
}

// The first field of that id, while the fields before it parse.
bool FindExtraField(const std::vector<Byte> &extra, UInt16 wanted, std::vector<Byte> &field) {
    field.clear();
    for (const Byte *x = extra.data(), *xEnd = x + extra.size(); xEnd - x >= 4;) {
        const UInt16 id = Get16(x), len = Get16(x + 2);
        const Byte *d = x + 4;
        if (static_cast<size_t>(xEnd - d) < len) return false;
        x = d + len;
        if (id != wanted) continue;
        field.assign(d, d + len);
        return true;
    }
    return false;
}

} // namespace

HRESULT ReadLocalExtraField(IInStream *in, UInt64 pos, UInt16 wanted, std::vector<Byte> &field, bool &found) {
    found = false;
    field.clear();
    std::vector<Byte> extra;
    bool ok = false;
    RINOK_PLUGIN(ReadLocalExtra(in, pos, extra, ok));
    if (ok) found = FindExtraField(extra, wanted, field);
    return S_OK;
}

namespace {

const size_t kLocalHeaderSize = 30;
const UInt16 kWinZipAes = 0x9901;

// Whether p starts a record that follows an entry's data: the next local header, the directory or
// an end record. An entry that announces a data descriptor yet has none is followed by one of them.
bool StartsRecord(const Byte *p) {
    if (p[0] != 'P' || p[1] != 'K') return false;
    return (p[2] == 3 && p[3] == 4) || (p[2] == 1 && p[3] == 2) || (p[2] == 6 && p[3] == 6) || (p[2] == 5 && p[3] == 6);
}

// The data of the first extra field with this id in a local header of len bytes, as far as the
// extra field parses; null without one.
const Byte *FindLocalField(const Byte *header, size_t len, UInt16 id, size_t &fieldLen) {
    const size_t extraStart = kLocalHeaderSize + Get16(header + 26);
    const size_t extraEnd = std::min(len, extraStart + Get16(header + 28));
    for (size_t at = extraStart; at + 4 <= extraEnd;) {
        const size_t n = Get16(header + at + 2);
        if (extraEnd - at - 4 < n) break;
        if (Get16(header + at) == id) {
            fieldLen = n;
            return header + at + 4;
        }
        at += 4 + n;
    }
    return nullptr;
}

} // namespace

bool LocalHeaderLeavesSizesOpen(const Byte *header) {
    return (Get16(header + 6) & 8) != 0;
}

void FindLocalHeaderDisagreements(const Byte *header, size_t len, const CZipCentralFields &central,
                                  const Byte *descriptor, std::vector<const char *> &disagreements) {
    disagreements.clear();
    const UInt32 kOpen = 0xFFFFFFFF;
    const UInt16 kAesMethod = 99;
    if (len < kLocalHeaderSize || memcmp(header, "PK\x03\x04", 4) != 0) {
        disagreements.push_back("There is no local header where the central directory places the entry");
        return;
    }
    const UInt16 method = Get16(header + 8);
    if (method != central.method && !(central.aes && method == kAesMethod))
        disagreements.push_back("The local header's compression method disagrees with the central directory");
    if (LocalHeaderLeavesSizesOpen(header)) {
        // The local CRC and sizes are left open and may hold anything (Info-ZIP keeps the password
        // check value of an encrypted entry in the CRC): the descriptor after the data, signed or
        // not, holds the CRC. WinZip AES of vendor version 2 leaves the CRC out wherever it stands.
        size_t aesLen = 0;
        const Byte *aes = FindLocalField(header, len, kWinZipAes, aesLen);
        const bool crcLeftOut = aes && aesLen >= 2 && Get16(aes) == 2;
        if (descriptor && !crcLeftOut && !StartsRecord(descriptor) && Get32(descriptor) != central.crc &&
            !(memcmp(descriptor, "PK\x07\x08", 4) == 0 && Get32(descriptor + 4) == central.crc))
            disagreements.push_back("The data descriptor's CRC disagrees with the central directory");
        return;
    }
    if (Get32(header + 14) != central.crc)
        disagreements.push_back("The local header's CRC disagrees with the central directory");
    const UInt32 size32 = Get32(header + 22), packSize32 = Get32(header + 18);
    UInt64 size = size32, packSize = packSize32;
    if (size32 == kOpen || packSize32 == kOpen) {
        size_t fieldLen = 0;
        const Byte *field = FindLocalField(header, len, kZip64Field, fieldLen);
        if (field) {
            // The sizes stand in the order of the header, each only where its field is open; what
            // follows them is padding.
            size_t at = 0;
            bool fieldShort = false;
            for (UInt64 *value : {size32 == kOpen ? &size : nullptr, packSize32 == kOpen ? &packSize : nullptr}) {
                if (!value) continue;
                fieldShort = fieldShort || fieldLen < at + 8;
                if (!fieldShort) *value = Get64(field + at);
                at += 8;
            }
            if (fieldShort) {
                disagreements.push_back("The local header's zip64 extra field disagrees with the central directory");
                return;
            }
        }
    }
    if (packSize != central.packSize)
        disagreements.push_back("The local header's packed size disagrees with the central directory");
    if (size != central.size) disagreements.push_back("The local header's size disagrees with the central directory");
}

HRESULT FindLocalHeaderDisagreements(IInStream *in, UInt64 pos, const CZipCentralFields &central,
                                     std::vector<const char *> &disagreements) {
    // The header with its name and extra field in one read, most of the time, into a buffer on the
    // stack: this runs for every entry extracted.
    Byte head[512] = {};
    std::vector<Byte> longer;
    Byte *header = head;
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamAt(in, pos, head, sizeof(head), got));
    size_t len = got;
    bool whole = false;
    if (got >= kLocalHeaderSize) {
        len = kLocalHeaderSize + Get16(head + 26) + Get16(head + 28);
        if (got < len) {
            longer.assign(head, head + got);
            longer.resize(len);
            header = longer.data();
            size_t more = 0;
            RINOK_PLUGIN(ReadStreamAt(in, pos + got, header + got, len - got, more));
            whole = more == len - got;
            len = got + more;
        } else {
            whole = true;
        }
    }
    Byte descriptor[8];
    bool haveDescriptor = false;
    if (whole && LocalHeaderLeavesSizesOpen(header) && central.packSize <= UINT64_MAX / 2) {
        RINOK_PLUGIN(ReadStreamAt(in, pos + len + central.packSize, descriptor, sizeof(descriptor), got));
        haveDescriptor = got == sizeof(descriptor);
    }
    FindLocalHeaderDisagreements(header, len, central, haveDescriptor ? descriptor : nullptr, disagreements);
    return S_OK;
}

HRESULT ReadLocalHeaderTimes(IInStream *in, UInt64 pos, bool dosAfter2038, CLocalTimes &times) {
    times = CLocalTimes();
    // The header is read once for both fields.
    std::vector<Byte> extra, field;
    bool ok = false;
    RINOK_PLUGIN(ReadLocalExtra(in, pos, extra, ok));
    if (!ok) return S_OK;
    if (!FindExtraField(extra, kExtendedTimestamp, field)) {
        // The old Unix field, read only without the extended timestamp, as unzip reads it.
        if (FindExtraField(extra, kOldUnixTime, field) && field.size() >= 8) {
            times.atime = ZipUnixTime(Get32(field.data()), dosAfter2038);
            times.atimeDefined = true;
        }
        return S_OK;
    }
    // The flags say which times follow, each four bytes, in the order of the bits.
    if (field.empty()) return S_OK;
    const Byte *d = field.data();
    const size_t len = field.size();
    size_t at = 1;
    for (unsigned bit = 0; bit < 3; bit++) {
        if (!(d[0] & (1u << bit))) continue;
        if (at + 4 > len) return S_OK;
        const Int64 t = ZipUnixTime(Get32(d + at), dosAfter2038);
        at += 4;
        if (bit == 1) {
            times.atime = t;
            times.atimeDefined = true;
        } else if (bit == 2) {
            times.ctime = t;
            times.ctimeDefined = true;
        }
    }
    return S_OK;
}

void UnixTimeToDosTime(Int64 unixTime, UInt16 &time, UInt16 &date) {
    const time_t t = static_cast<time_t>(unixTime);
    struct tm tm;
    const bool known = localtime_r(&t, &tm) != nullptr;
    if ((known && tm.tm_year < 1980 - 1900) || (!known && unixTime < 0)) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (!known || tm.tm_year > 2107 - 1900) {
        time = (23 << 11) | (59 << 5) | 29;
        date = ((2107 - 1980) << 9) | (12 << 5) | 31;
        return;
    }
    time = static_cast<UInt16>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
    date = static_cast<UInt16>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

Int64 DosTimeToUnixTime(UInt32 dosTime) {
    // Out-of-range fields carry over as mktime() would carry them.
    const unsigned date = dosTime >> 16;
    Int64 year = 1980 + (date >> 9);
    Int64 month = static_cast<Int64>((date >> 5) & 15) - 1;
    year += month < 0 ? -1 : month / 12;
    month = (month % 12 + 12) % 12;
    const Int64 days = DaysFromCivil(year, static_cast<unsigned>(month + 1), 1) + (date & 31) - 1;
    const Int64 local = days * 86400 + ((dosTime >> 11) & 31) * 3600 + ((dosTime >> 5) & 63) * 60 + (dosTime & 31) * 2;
    // The offset in force at the local time: looked up at a guess, and again where the guess crossed a
    // change of offset. A time in the gap of a change is read with the offset before it, as mktime() does.
    struct tm tm;
    const auto offsetAt = [&tm](Int64 t, long &offset) {
        const time_t tt = static_cast<time_t>(t);
        if (!localtime_r(&tt, &tm)) return false;
        offset = tm.tm_gmtoff;
        return true;
    };
    long first = 0, second = 0, third = 0;
    if (!offsetAt(local, first) || !offsetAt(local - first, second)) return local;
    if (second == first) return local - first;
    if (offsetAt(local - second, third) && third == second) return local - second;
    return local - std::min(first, second);
}

} // namespace NPlugin
