/*
 * Copies the entries an update keeps from an old zip without a zip library. Prepare reads the old
 * central directory once through CRecordReader, checks each record, and notes the AES strength and
 * stored names. It then sorts the entries by local header position, so each one owns the bytes up
 * to the next entry or the directory. Copy writes those spans, in runs of neighbours or with a
 * rewritten header for renamed entries, and records each entry's new offset. WriteCentralRecords
 * reads the directory again and, through AppendRecord, emits the records of copied entries with
 * those offsets; every step after Prepare indexes the vectors Prepare fills.
 */
#include "zip/ZipKeptEntries.h"

#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <string.h>

#include <algorithm>

namespace NPlugin {

namespace {

// Fixed parts of a central record (46 bytes) and a local header (30 bytes); fields are read at
// byte offsets from a record's start, such as 28 name length, 30 extra length and 42 local header
// offset.
const size_t kCentralHeader = 46;
const size_t kReadPiece = 256 << 10;
const size_t kLocalHeader = 30;
// A 32-bit size or offset of all ones means the real value is in the zip64 extra field.
const UInt32 kMax32 = 0xFFFFFFFF;
const UInt16 kZip64Field = 0x0001;
const UInt16 kUnicodePath = 0x7075;
const UInt16 kAesField = 0x9901;
const UInt16 kAesMethod = 99;
const UInt16 kFlagUtf8 = 1 << 11;
// Room an extra field must leave for the offset to move into a zip64 field.
const size_t kZip64Room = 12;

// Little-endian stores, zip's byte order.
void Put16(Byte *p, UInt32 v) {
    p[0] = static_cast<Byte>(v);
    p[1] = static_cast<Byte>(v >> 8);
}
void Put32(Byte *p, UInt32 v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
void Put64(Byte *p, UInt64 v) {
    Put32(p, static_cast<UInt32>(v));
    Put32(p + 4, static_cast<UInt32>(v >> 32));
}
void Append16(std::vector<Byte> &b, UInt32 v) {
    b.push_back(static_cast<Byte>(v));
    b.push_back(static_cast<Byte>(v >> 8));
}
void Append64(std::vector<Byte> &b, UInt64 v) {
    for (int i = 0; i < 8; i++)
        b.push_back(static_cast<Byte>(v >> (8 * i)));
}

// The extra field without the Unicode path field, which a new name would contradict; as it stands
// when it cannot be parsed.
void AppendExtraWithoutUnicodePath(const Byte *x, size_t len, std::vector<Byte> &out) {
    // Fields are gathered apart from out, so a malformed extra goes out whole rather than half
    // filtered.
    std::vector<Byte> kept;
    for (size_t at = 0; at < len;) {
        // Written as subtractions so nothing wraps: with len 10, at 6 and a field length of 8,
        // 10-6-4 = 0 < 8, so the field runs past the end.
        if (len - at < 4 || len - at - 4 < Get16(x + at + 2)) {
            out.insert(out.end(), x, x + len);
            return;
        }
        const size_t fieldLen = 4u + Get16(x + at + 2);
        if (Get16(x + at) != kUnicodePath) kept.insert(kept.end(), x + at, x + at + fieldLen);
        at += fieldLen;
    }
    out.insert(out.end(), kept.begin(), kept.end());
}

// Sets general-purpose bit 11 only when IsUtf8NonAscii holds for the name and clears it otherwise,
// so a renamed entry's flag follows its new name.
void SetNameFlag(Byte *flags, const std::string &name) {
    UInt32 f = Get16(flags);
    f = IsUtf8NonAscii(name) ? (f | kFlagUtf8) : (f & ~static_cast<UInt32>(kFlagUtf8));
    Put16(flags, f);
}

// Whether the central record's extra field has a zip64 field that holds every value its fixed part
// leaves to it. Bytes after the last whole field (a stray byte, a length past the end) are kept as
// they stand, as readers ignore them.
bool SoundExtra(const Byte *r) {
    const size_t nameLen = Get16(r + 28), extraLen = Get16(r + 30);
    // Eight bytes for each of uncompressed size (24), compressed size (20) and header offset (42)
    // that is all ones; with size and offset both all ones, wanted is 16, and a zip64 field of 8
    // bytes fails.
    const size_t wanted =
        (Get32(r + 24) == kMax32 ? 8 : 0) + (Get32(r + 20) == kMax32 ? 8 : 0) + (Get32(r + 42) == kMax32 ? 8 : 0);
    bool found = wanted == 0, seen = false;
    const Byte *x = r + kCentralHeader + nameLen;
    for (size_t at = 0; at < extraLen;) {
        if (extraLen - at < 4 || extraLen - at - 4 < Get16(x + at + 2)) break;
        // Only the first zip64 field counts.
        if (Get16(x + at) == kZip64Field && !seen) {
            seen = true;
            found = found || Get16(x + at + 2) >= wanted;
        }
        at += 4u + Get16(x + at + 2);
    }
    return found;
}

// The key strength (1 to 3 for AES-128 to AES-256) of a WinZip AES entry's central record, 0 for
// any other entry.
int AesStrengthOf(const Byte *r) {
    if (Get16(r + 10) != kAesMethod) return 0;
    const size_t extraLen = Get16(r + 30);
    const Byte *x = r + kCentralHeader + Get16(r + 28);
    // at + 4 <= extraLen keeps extraLen - at - 4 below from wrapping.
    for (size_t at = 0; at + 4 <= extraLen;) {
        const size_t len = Get16(x + at + 2);
        if (extraLen - at - 4 < len) break;
        // The strength is byte 4 of the AES field's data (x + at + 4), so len >= 5 keeps the read
        // inside the field.
        if (Get16(x + at) == kAesField && len >= 5 && x[at + 8] >= 1 && x[at + 8] <= 3) return x[at + 8];
        at += 4 + len;
    }
    return 0;
}

} // namespace

// The old central directory read record by record through one buffer.
class CZipKeptEntries::CRecordReader {
    // _next is the stream position of the first unread directory byte; _buf[_pos, _len) holds
    // bytes read but not yet handed out.
    IInStream *_in;
    UInt64 _next, _end;
    std::vector<Byte> &_buf;
    size_t _pos = 0, _len = 0;

public:
    CRecordReader(IInStream *in, UInt64 start, UInt64 end, std::vector<Byte> &buf)
        : _in(in), _next(start), _end(end), _buf(buf) {
        // The buffer belongs to the owner so each reader reuses one allocation.
        if (_buf.size() < kReadPiece) _buf.resize(kReadPiece);
    }
    // The next record in one piece; null where the directory ends or a record does not fit it.
    HRESULT Next(const Byte *&record, size_t &len) {
        record = nullptr;
        len = 0;
        const Byte *h = nullptr;
        RINOK_PLUGIN(Get(kCentralHeader, h));
        if (!h || memcmp(h, "PK\x01\x02", 4) != 0) return S_OK;
        // A record is at most 46 + 3 * 65535 bytes; Get grows the buffer for it.
        len = kCentralHeader + Get16(h + 28) + Get16(h + 30) + Get16(h + 32);
        // Gives the peeked header back so the record comes out as one piece from its signature;
        // Get does not compact between the two calls, so the bytes are still there.
        _pos -= kCentralHeader;
        RINOK_PLUGIN(Get(len, record));
        return S_OK;
    }
    // True once every directory byte has been handed out, so Prepare can tell that no records
    // follow the listed ones.
    bool AtEnd() const { return _pos == _len && _next == _end; }

private:
    // The returned pointer stays valid only until the next call, which may move the unread bytes
    // to the front of the buffer.
    HRESULT Get(size_t n, const Byte *&p) {
        p = nullptr;
        if (_len - _pos < n) {
            memmove(_buf.data(), _buf.data() + _pos, _len - _pos);
            _len -= _pos;
            _pos = 0;
            if (_buf.size() < n) _buf.resize(n);
            // Reads as much as the buffer holds, never past the directory end.
            const size_t want = static_cast<size_t>(std::min<UInt64>(_end - _next, _buf.size() - _len));
            size_t got = 0;
            RINOK_PLUGIN(ReadStreamAt(_in, _next, _buf.data() + _len, want, got));
            // A short read, or a directory that ends before n bytes, leaves p null and the reader
            // unchanged.
            if (got != want) return S_OK;
            _next += got;
            _len += got;
            if (_len < n) return S_OK;
        }
        p = _buf.data() + _pos;
        _pos += n;
        return S_OK;
    }
};

HRESULT CZipKeptEntries::Prepare(UInt64 firstByte, bool &usable) {
    usable = false;
    const size_t n = _listing.items.size();
    // usable stays false on every early return.
    if (_listing.directoryEnd < _listing.directoryStart) return S_OK;
    CRecordReader reader(_in, _listing.directoryStart, _listing.directoryEnd, _buf);
    for (size_t i = 0; i < n; i++) {
        const Byte *r = nullptr;
        size_t len = 0;
        RINOK_PLUGIN(reader.Next(r, len));
        // The disk number as the listing read it: all ones in the record leave it to the zip64 field.
        if (!r || _listing.items[i].disk != 0 || Get16(r + 30) > 0xFFFF - kZip64Room || !SoundExtra(r)) return S_OK;
        _aesStrength = std::max(_aesStrength, AesStrengthOf(r));
        // The listing has the Unicode path field's name for such entries.
        if (_listing.items[i].flags & CZipListItem::kUnicodeName)
            _rawNames[static_cast<UInt32>(i)].assign(reinterpret_cast<const char *>(r + kCentralHeader), Get16(r + 28));
    }
    // The directory must hold exactly as many records as the listing has items.
    if (!reader.AtEnd()) return S_OK;

    _places.resize(n);
    for (size_t i = 0; i < n; i++) {
        const CZipListItem &item = _listing.items[i];
        // Bounding the offset keeps its conversion to Int64 positive.
        if (item.disk != 0 || item.headerOffset > UINT64_MAX / 4) return S_OK;
        // _shift maps a listing offset to a stream position.
        const Int64 start = static_cast<Int64>(item.headerOffset) + _shift;
        // Each local header's fixed part must fit between firstByte and the directory.
        if (start < 0 || static_cast<UInt64>(start) < firstByte ||
            static_cast<UInt64>(start) + kLocalHeader > _listing.directoryStart)
            return S_OK;
        _places[i] = {static_cast<UInt64>(start), 0, static_cast<UInt32>(i)};
    }
    std::sort(_places.begin(), _places.end(), [](const CPlace &a, const CPlace &b) { return a.start < b.start; });
    _placeOf.resize(n);
    for (size_t p = 0; p < n; p++) {
        // A span runs to the next entry's start, so data descriptors and gaps go with the entry
        // before them; starts 0 and 100 with the directory at 500 give [0,100) and [100,500).
        _places[p].end = p + 1 < n ? _places[p + 1].start : _listing.directoryStart;
        // An empty span means two entries share a start, which this copy does not serve.
        if (_places[p].end <= _places[p].start) return S_OK;
        _placeOf[_places[p].index] = static_cast<UInt32>(p);
    }
    _newOffset.assign(n, 0);
    _copied.assign(n, false);
    usable = true;
    return S_OK;
}

std::string CZipKeptEntries::Name(UInt32 index) const {
    const auto raw = _rawNames.find(index);
    // For entries named by their Unicode path field, the name bytes the record stores.
    if (raw != _rawNames.end()) return raw->second;
    const CZipListItem &item = _listing.items[index];
    return std::string(item.name, item.rawNameLen);
}

// Sums each entry's span; unlike Copy, it keeps duplicates and entries copied already.
UInt64 CZipKeptEntries::Bytes(const std::vector<UInt32> &indices) const {
    UInt64 total = 0;
    for (UInt32 i : indices) {
        const CPlace &p = _places[_placeOf[i]];
        total += p.end - p.start;
    }
    return total;
}

HRESULT CZipKeptEntries::CopyRenamed(const CPlace &place, const std::string &name, CZipDirectWriter &out,
                                     const std::function<HRESULT(UInt64)> &step) {
    // A local header stores the name length in 16 bits.
    if (name.size() > 0xFFFF) return E_INVALIDARG;
    Byte fixed[kLocalHeader];
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamAt(_in, place.start, fixed, sizeof(fixed), got));
    if (got != sizeof(fixed) || memcmp(fixed, "PK\x03\x04", 4) != 0) return E_FAIL;
    const size_t nameLen = Get16(fixed + 26), extraLen = Get16(fixed + 28);
    // The old data, descriptors and any gap start after the old name and extra, and are copied
    // unchanged up to place.end.
    const UInt64 dataStart = place.start + kLocalHeader + nameLen + extraLen;
    if (dataStart > place.end) return E_FAIL;
    std::vector<Byte> extra(extraLen);
    RINOK_PLUGIN(ReadStreamAt(_in, place.start + kLocalHeader + nameLen, extra.data(), extra.size(), got));
    if (got != extra.size()) return E_FAIL;
    std::vector<Byte> header(fixed, fixed + kLocalHeader);
    header.insert(header.end(), name.begin(), name.end());
    AppendExtraWithoutUnicodePath(extra.data(), extra.size(), header);
    // Offset 6 is the local header's general-purpose flag.
    SetNameFlag(header.data() + 6, name);
    Put16(header.data() + 26, static_cast<UInt32>(name.size()));
    // Extra length as written after filtering, never more than the old one.
    Put16(header.data() + 28, static_cast<UInt32>(header.size() - kLocalHeader - name.size()));
    // The new header's length can differ from the old, so the entry's offset is taken before it is
    // written.
    _newOffset[place.index] = out.Offset();
    RINOK_PLUGIN(out.Write(header.data(), header.size()));
    return out.CopyFrom(_in, dataStart, place.end - dataStart, step);
}

HRESULT CZipKeptEntries::Copy(std::vector<UInt32> indices, CZipDirectWriter &out,
                              const std::function<HRESULT(UInt64)> &step) {
    // An entry already out stays where it is.
    indices.erase(std::remove_if(indices.begin(), indices.end(), [this](UInt32 i) { return _copied[i]; }),
                  indices.end());
    // Sorting by place puts neighbours together so they form runs; duplicates become adjacent for
    // unique.
    std::sort(indices.begin(), indices.end(), [this](UInt32 a, UInt32 b) { return _placeOf[a] < _placeOf[b]; });
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    UInt64 done = 0;
    // step sees bytes done over the whole call, not only within one CopyFrom.
    const auto stepFrom = [&step, &done](UInt64 copied) { return step ? step(done + copied) : S_OK; };
    for (size_t k = 0; k < indices.size();) {
        const UInt32 first = _placeOf[indices[k]];
        const auto renamed = _renames.find(indices[k]);
        if (renamed != _renames.end()) {
            const CPlace &place = _places[first];
            _copied[place.index] = true;
            RINOK_PLUGIN(CopyRenamed(place, renamed->second, out, stepFrom));
            done += place.end - place.start;
            k++;
            continue;
        }
        // The run goes on while the next entry kept is the next one in the archive.
        const UInt64 runStart = _places[first].start;
        const UInt64 base = out.Offset();
        UInt32 last = first;
        for (;;) {
            const CPlace &place = _places[last];
            _copied[place.index] = true;
            _newOffset[place.index] = base + (place.start - runStart);
            k++;
            // A gap in places or a renamed entry ends the run; a renamed one needs its own header.
            if (k == indices.size() || _placeOf[indices[k]] != last + 1 || _copied[indices[k]] ||
                _renames.count(indices[k]) != 0)
                break;
            last++;
        }
        // The run ends where its last entry's span ends.
        const UInt64 runSize = _places[last].end - runStart;
        RINOK_PLUGIN(out.CopyFrom(_in, runStart, runSize, stepFrom));
        done += runSize;
    }
    return S_OK;
}

void CZipKeptEntries::AppendRecord(UInt32 index, const Byte *r, std::vector<Byte> &records) const {
    const size_t nameLen = Get16(r + 28), extraLen = Get16(r + 30), commentLen = Get16(r + 32);
    const Byte *name = r + kCentralHeader, *extra = name + nameLen, *comment = extra + extraLen;
    const auto renamed = _renames.find(index);
    const UInt64 offset = _newOffset[index];
    const bool size64 = Get32(r + 24) == kMax32, packSize64 = Get32(r + 20) == kMax32;
    const bool offset64Before = Get32(r + 42) == kMax32;

    // Kept as a position because the inserts below may reallocate records; h is taken only after
    // them.
    const size_t at = records.size();
    records.insert(records.end(), r, r + kCentralHeader);
    if (renamed == _renames.end()) {
        records.insert(records.end(), name, name + nameLen);
    } else {
        records.insert(records.end(), renamed->second.begin(), renamed->second.end());
    }
    const size_t extraAt = records.size();
    // An offset already in the zip64 field is set there; one that outgrew 32 bits moves into it.
    bool haveZip64 = false;
    bool offset64 = offset64Before;
    std::vector<Byte> rest;
    const Byte *fields = extra;
    size_t fieldsLen = extraLen;
    if (renamed != _renames.end()) {
        AppendExtraWithoutUnicodePath(extra, extraLen, rest);
        fields = rest.data();
        fieldsLen = rest.size();
    }
    size_t x = 0;
    // Only whole fields are walked; x stops at the first one that does not parse.
    while (fieldsLen - x >= 4 && fieldsLen - x - 4 >= Get16(fields + x + 2)) {
        const UInt16 id = Get16(fields + x), len = Get16(fields + x + 2);
        const Byte *d = fields + x + 4;
        x += 4u + len;
        // Within zip64 data the offset follows whichever sizes are present: with both sizes there,
        // it starts at byte 16.
        const size_t offsetAt = (size64 ? 8 : 0) + (packSize64 ? 8 : 0);
        if (id == kZip64Field && !haveZip64) {
            haveZip64 = true;
            // Prepare's SoundExtra check makes the first zip64 field long enough when the offset
            // was already all ones, so the offset is overwritten in place.
            if (offset64Before && len >= offsetAt + 8) {
                const size_t field = records.size();
                records.insert(records.end(), d - 4, d + len);
                Put64(records.data() + field + 4 + offsetAt, offset);
                continue;
            }
            // Inserts the offset after the sizes and before any later value, so the field grows by
            // 8.
            if (!offset64Before && offset >= kMax32) {
                Append16(records, kZip64Field);
                Append16(records, len + 8u);
                records.insert(records.end(), d, d + std::min<size_t>(offsetAt, len));
                Append64(records, offset);
                // Values after the sizes, such as a disk number, move behind the new offset.
                if (len > offsetAt) records.insert(records.end(), d + offsetAt, d + len);
                offset64 = true;
                continue;
            }
        }
        records.insert(records.end(), d - 4, d + len);
    }
    // SoundExtra guarantees a zip64 field whenever a size is all ones, so a new field here carries
    // the offset alone.
    if (!haveZip64 && offset >= kMax32) {
        Append16(records, kZip64Field);
        Append16(records, 8);
        Append64(records, offset);
        offset64 = true;
    }
    // What does not parse stays last, as it stood.
    records.insert(records.end(), fields + x, fields + fieldsLen);
    const size_t newExtraLen = records.size() - extraAt;
    records.insert(records.end(), comment, comment + commentLen);
    Byte *h = records.data() + at;
    if (renamed != _renames.end()) {
        // Offset 8 is the central record's general-purpose flag.
        SetNameFlag(h + 8, renamed->second);
        Put16(h + 28, static_cast<UInt32>(renamed->second.size()));
    }
    Put16(h + 30, static_cast<UInt32>(newExtraLen));
    Put32(h + 42, offset64 ? kMax32 : static_cast<UInt32>(offset));
    // Readers that go by the version needed look for zip64 from 4.5 on.
    if (offset64 && !offset64Before && (Get16(h + 6) & 0xFF) < 45) Put16(h + 6, (Get16(h + 6) & 0xFF00) | 45);
}

UInt64 CZipKeptEntries::NumCopied() const {
    // Counts entries copied over all Copy calls.
    return static_cast<UInt64>(std::count(_copied.begin(), _copied.end(), true));
}

HRESULT CZipKeptEntries::WriteCentralRecords(CZipDirectWriter &out) {
    // Record i matches listing item i, because Prepare found exactly one record per item.
    CRecordReader reader(_in, _listing.directoryStart, _listing.directoryEnd, _buf);
    std::vector<Byte> records;
    // A flush comes as soon as 256 KiB are held, and one record with its added zip64 field stays
    // under 256 KiB, so the buffer never outgrows this reservation.
    records.reserve(kReadPiece + 2 * kReadPiece);
    for (UInt32 i = 0; i < _copied.size(); i++) {
        const Byte *r = nullptr;
        size_t len = 0;
        RINOK_PLUGIN(reader.Next(r, len));
        // The directory changed since it was read.
        if (!r) return E_FAIL;
        if (!_copied[i]) continue;
        AppendRecord(i, r, records);
        if (records.size() >= kReadPiece) {
            RINOK_PLUGIN(out.Write(records.data(), records.size()));
            records.clear();
        }
    }
    // Writes what is left, possibly nothing.
    return out.Write(records.data(), records.size());
}

} // namespace NPlugin
