/*
 * Reads and writes the header database of a 7z archive. CByteReader decodes variable-length
 * numbers, bit vectors and sized property records, throwing CHeaderError at any overrun or
 * out-of-range value. The Parse functions then fill a CDatabase with pack streams, folders of
 * coders, the substreams each folder splits into, and file items. ParseHeader calls Link last,
 * because Link pairs items that have data with substreams in order and needs all of them already
 * read. The Write functions emit the same records through CByteWriter, leaving out optional
 * sections, so their output parses back through the readers here.
 */
#include "sevenzip/SevenZipDatabase.h"

#include <stdint.h>
#include <string.h>
#include <zlib.h>

namespace NPlugin {

namespace NSevenZip {

const Byte kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// crc carries a running value, so a buffer can be checked in pieces. The loop hands zlib at most 1
// GiB per call: for example, 3 GiB takes three calls of 1 GiB each.
UInt32 Crc32(const void *data, size_t size, UInt32 crc) {
    const Byte *p = static_cast<const Byte *>(data);
    // zlib takes 32-bit lengths.
    while (size != 0) {
        const uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        crc = static_cast<UInt32>(crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

// Counts the output streams over all coders and returns the first one no bind pair consumes. For
// example, two coders with one output each and a pair whose outIndex is 1 give 0. The result is -1
// when every output is bound.
int CFolder::MainOutStream() const {
    UInt32 numOut = 0;
    for (const CCoder &c : coders)
        numOut += c.numOutStreams;
    for (UInt32 i = 0; i < numOut; i++) {
        bool bound = false;
        for (const CBindPair &bp : bindPairs)
            bound = bound || bp.outIndex == i;
        if (!bound) return static_cast<int>(i);
    }
    return -1;
}

// A folder whose main stream has no size entry reports 0 rather than reading past unpackSizes.
UInt64 CFolder::UnpackSize() const {
    const int main = MainOutStream();
    return main < 0 || static_cast<size_t>(main) >= unpackSizes.size() ? 0 : unpackSizes[static_cast<size_t>(main)];
}

bool CFolder::Uses(UInt64 methodId) const {
    for (const CCoder &c : coders)
        if (c.methodId == methodId) return true;
    return false;
}

Byte CByteReader::ReadByte() {
    if (_pos >= _size) throw CHeaderError();
    return _p[_pos++];
}

// Each leading one bit of the first byte adds one little-endian byte, and the bits below the first
// zero bit become the high part. For example, 0x85 0x10 reads one byte (0x10), then takes 0x85 &
// 0x3F = 5 as the high byte, giving 0x510. A first byte of 0xFF reads eight full bytes and uses
// none of its own bits.
UInt64 CByteReader::ReadNumber() {
    const Byte first = ReadByte();
    Byte mask = 0x80;
    UInt64 value = 0;
    for (int i = 0; i < 8; i++) {
        if ((first & mask) == 0) {
            const UInt64 high = first & (mask - 1);
            return value | (high << (8 * i));
        }
        value |= static_cast<UInt64>(ReadByte()) << (8 * i);
        mask = static_cast<Byte>(mask >> 1);
    }
    return value;
}

// For example, with 10 bytes left, a count up to 88 passes and 89 throws. The 0x7FFFFFFF cap keeps
// the count within the signed range of the int indexes used later.
UInt32 CByteReader::ReadNum() {
    const UInt64 v = ReadNumber();
    // Everything counted takes at least a bit of the header: a larger count is a broken header,
    // not a reason to allocate.
    if (v > static_cast<UInt64>(Left()) * 8 + 8 || v > 0x7FFFFFFF) throw CHeaderError();
    return static_cast<UInt32>(v);
}

// Little-endian, as are all fixed-width fields of the format.
UInt32 CByteReader::ReadUInt32() {
    const Byte *p = ReadBytes(4);
    return static_cast<UInt32>(p[0]) | (static_cast<UInt32>(p[1]) << 8) | (static_cast<UInt32>(p[2]) << 16) |
           (static_cast<UInt32>(p[3]) << 24);
}

UInt64 CByteReader::ReadUInt64() {
    const UInt64 lo = ReadUInt32();
    return lo | (static_cast<UInt64>(ReadUInt32()) << 32);
}

const Byte *CByteReader::ReadBytes(size_t n) {
    if (n > Left()) throw CHeaderError();
    const Byte *p = _p + _pos;
    _pos += n;
    return p;
}

// Checks the same bound as ReadBytes but leaves the position where it is, so a caller can look
// ahead before consuming.
const Byte *CByteReader::PeekBytes(size_t n) const {
    if (n > Left()) throw CHeaderError();
    return _p + _pos;
}

// For example, 0xD83D followed by 0xDE00 joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::wstring NameToWide(const std::u16string &name) {
    std::wstring wide;
    wide.reserve(name.size());
    for (size_t i = 0; i < name.size(); i++) {
        UInt32 c = name[i];
        // A pair joins into one character; an unpaired surrogate stays as it is.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<UInt32>(name[i + 1]) - 0xDC00);
            i++;
        }
        wide += static_cast<wchar_t>(c);
    }
    return wide;
}

// Reverses NameToWide. 0x1F600 becomes c = 0xF600, which splits into 0xD800 + 0x3D and 0xDC00 +
// 0x200. Values below 0x10000 pass as one unit, including lone surrogates.
std::u16string NameFromWide(const std::wstring &name) {
    std::u16string units;
    units.reserve(name.size());
    for (wchar_t wc : name) {
        UInt32 c = static_cast<UInt32>(wc);
        if (c >= 0x10000) {
            c -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (c >> 10));
            units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    return units;
}

void CByteReader::Skip(UInt64 n) {
    if (n > Left()) throw CHeaderError();
    _pos += static_cast<size_t>(n);
}

namespace {

// No file or stream is larger than a signed 64-bit offset: a size beyond it is a broken header.
const UInt64 kMaxSize = 0x7FFFFFFFFFFFFFFF;

// Sizes go through this check; ReadNumber alone accepts the full 64-bit range.
UInt64 ReadSize(CByteReader &r) {
    const UInt64 v = r.ReadNumber();
    if (v > kMaxSize) throw CHeaderError();
    return v;
}

// Bits are packed high bit first, and a new byte is read every eight entries. For example, n = 10
// reads two bytes and ignores the low six bits of the second. n = 0 reads nothing.
std::vector<bool> ReadBoolVector(CByteReader &r, size_t n) {
    std::vector<bool> v(n);
    Byte b = 0, mask = 0;
    for (size_t i = 0; i < n; i++) {
        if (mask == 0) {
            b = r.ReadByte();
            mask = 0x80;
        }
        v[i] = (b & mask) != 0;
        mask = static_cast<Byte>(mask >> 1);
    }
    return v;
}

// A vector preceded by an "all defined" byte.
std::vector<bool> ReadBoolVector2(CByteReader &r, size_t n) {
    if (r.ReadByte() != 0) return std::vector<bool>(n, true);
    return ReadBoolVector(r, n);
}

// A CRC is stored only for defined entries. Undefined ones stay 0 in crcs.
void ReadDigests(CByteReader &r, size_t n, std::vector<bool> &defined, std::vector<UInt32> &crcs) {
    defined = ReadBoolVector2(r, n);
    crcs.assign(n, 0);
    for (size_t i = 0; i < n; i++)
        if (defined[i]) crcs[i] = r.ReadUInt32();
}

// Skips any record whose id is not wanted, using its size number. Reaching kEnd first means a
// required record is absent, which is an error.
void WaitFor(CByteReader &r, Byte id) {
    for (;;) {
        const UInt64 type = r.ReadNumber();
        if (type == id) return;
        if (type == kEnd) throw CHeaderError();
        r.Skip(r.ReadNumber());
    }
}

// Field order is the pack position, the stream count, then the kSize list. After that come
// optional records up to kEnd. Only the CRC record is kept; the defined flags are dropped, so an
// undefined CRC reads as 0.
void ReadPackInfo(CByteReader &r, CDatabase &db) {
    db.packPos = ReadSize(r);
    const UInt32 n = r.ReadNum();
    WaitFor(r, kSize);
    db.packSizes.resize(n);
    for (UInt32 i = 0; i < n; i++)
        db.packSizes[i] = ReadSize(r);
    db.packCrcs.assign(n, 0);
    for (;;) {
        const UInt64 type = r.ReadNumber();
        if (type == kEnd) break;
        if (type == kCrc) {
            std::vector<bool> defined;
            ReadDigests(r, n, defined, db.packCrcs);
            continue;
        }
        r.Skip(r.ReadNumber());
    }
}

// In the flags byte, the low four bits give the method id length and 0x10 marks explicit stream
// counts. 0x20 marks a property blob. The id is read big-endian.
void ReadFolder(CByteReader &r, CFolder &f) {
    const UInt32 numCoders = r.ReadNum();
    if (numCoders == 0 || numCoders > 64) throw CHeaderError();
    UInt32 numIn = 0, numOut = 0;
    f.coders.resize(numCoders);
    for (CCoder &c : f.coders) {
        const Byte flags = r.ReadByte();
        // Alternative methods (bit 7) were never written by anyone.
        if (flags & 0xC0) throw CHeaderError();
        const unsigned idSize = flags & 0x0F;
        if (idSize > 8) throw CHeaderError();
        const Byte *id = r.ReadBytes(idSize);
        c.methodId = 0;
        for (unsigned i = 0; i < idSize; i++)
            c.methodId = (c.methodId << 8) | id[i];
        if (flags & 0x10) {
            c.numInStreams = r.ReadNum();
            c.numOutStreams = r.ReadNum();
            if (c.numInStreams > 64 || c.numOutStreams != 1) throw CHeaderError();
        }
        if (flags & 0x20) {
            const UInt32 n = r.ReadNum();
            const Byte *p = r.ReadBytes(n);
            c.props.assign(p, p + n);
        }
        numIn += c.numInStreams;
        numOut += c.numOutStreams;
    }
    if (numOut == 0) throw CHeaderError();
    // Every output except the main one must feed another coder through a bind pair, so there are
    // numOut - 1 pairs.
    f.bindPairs.resize(numOut - 1);
    for (CBindPair &bp : f.bindPairs) {
        bp.inIndex = r.ReadNum();
        bp.outIndex = r.ReadNum();
        if (bp.inIndex >= numIn || bp.outIndex >= numOut) throw CHeaderError();
    }
    // Inputs not fed by a bind pair read packed streams. For example, four inputs and three pairs
    // leave one packed stream.
    if (numIn < f.bindPairs.size() + 1) throw CHeaderError();
    const size_t numPacked = numIn - f.bindPairs.size();
    // A single packed stream is not listed; it is the first unbound input. More than one is listed
    // explicitly, matching what WriteFolder emits.
    if (numPacked == 1) {
        for (UInt32 i = 0; i < numIn; i++) {
            bool bound = false;
            for (const CBindPair &bp : f.bindPairs)
                bound = bound || bp.inIndex == i;
            if (!bound) {
                f.packedStreams.push_back(i);
                break;
            }
        }
        if (f.packedStreams.empty()) throw CHeaderError();
    } else {
        for (size_t i = 0; i < numPacked; i++) {
            const UInt32 in = r.ReadNum();
            if (in >= numIn) throw CHeaderError();
            f.packedStreams.push_back(in);
        }
    }
    // A folder with no unbound output has no stream to extract, and this check rejects it.
    if (f.MainOutStream() < 0) throw CHeaderError();
}

// firstPackStream accumulates across folders. For example, folders using 1 and 2 packed streams
// start at 0 and 1, and the total of 3 must not exceed the pack sizes read before.
void ReadUnpackInfo(CByteReader &r, CDatabase &db) {
    WaitFor(r, kFolder);
    const UInt32 n = r.ReadNum();
    if (r.ReadByte() != 0) throw CHeaderError(); // folders kept elsewhere: never written
    db.folders.resize(n);
    UInt32 pack = 0;
    for (CFolder &f : db.folders) {
        ReadFolder(r, f);
        f.firstPackStream = pack;
        pack += static_cast<UInt32>(f.packedStreams.size());
    }
    if (pack > db.packSizes.size()) throw CHeaderError();
    WaitFor(r, kCodersUnpackSize);
    UInt64 total = 0;
    // Sizes come in one list: for each folder, one per output stream of its coders, in coder
    // order.
    for (CFolder &f : db.folders) {
        UInt32 numOut = 0;
        for (const CCoder &c : f.coders)
            numOut += c.numOutStreams;
        f.unpackSizes.resize(numOut);
        for (UInt64 &s : f.unpackSizes)
            s = ReadSize(r);
        // The items of all folders together must be countable too.
        total += f.UnpackSize();
        if (total > kMaxSize) throw CHeaderError();
    }
    for (;;) {
        const UInt64 type = r.ReadNumber();
        if (type == kEnd) return;
        if (type == kCrc) {
            std::vector<bool> defined;
            std::vector<UInt32> crcs;
            ReadDigests(r, n, defined, crcs);
            for (UInt32 i = 0; i < n; i++) {
                db.folders[i].crcDefined = defined[i];
                db.folders[i].crc = crcs[i];
            }
            continue;
        }
        r.Skip(r.ReadNumber());
    }
}

// Folders keep the numSubstreams that DefaultSubstreams set (1) unless a kNumUnpackStream record
// follows. Within each folder only the first n - 1 sizes are stored, and the last is what remains
// of the unpack size.
void ReadSubStreamsInfo(CByteReader &r, CDatabase &db) {
    UInt64 type = r.ReadNumber();
    if (type == kNumUnpackStream) {
        for (CFolder &f : db.folders)
            f.numSubstreams = r.ReadNum();
        type = r.ReadNumber();
    }
    db.substreamSizes.clear();
    const bool haveSizes = type == kSize;
    for (const CFolder &f : db.folders) {
        if (f.numSubstreams == 0) continue;
        UInt64 sum = 0;
        // For example, an unpack size of 100 with three substreams listed as 30 and 50 yields 30,
        // 50 and 20. The sum < s test catches wraparound before the comparison with the unpack
        // size.
        for (UInt32 i = 1; i < f.numSubstreams && haveSizes; i++) {
            const UInt64 s = r.ReadNumber();
            db.substreamSizes.push_back(s);
            sum += s;
            if (sum < s || sum > f.UnpackSize()) throw CHeaderError();
        }
        // Without a size list, only a folder of exactly one substream can know its size; it takes
        // the whole unpack size.
        if (!haveSizes && f.numSubstreams != 1) throw CHeaderError();
        db.substreamSizes.push_back(f.UnpackSize() - sum);
    }
    if (haveSizes) type = r.ReadNumber();

    // Streams whose CRC is not known from their folder get one here.
    size_t unknown = 0;
    for (const CFolder &f : db.folders)
        if (!(f.numSubstreams == 1 && f.crcDefined)) unknown += f.numSubstreams;
    db.substreamCrcDefined.assign(db.substreamSizes.size(), false);
    db.substreamCrcs.assign(db.substreamSizes.size(), 0);
    std::vector<bool> defined;
    std::vector<UInt32> crcs;
    for (;;) {
        if (type == kEnd) break;
        if (type == kCrc) {
            ReadDigests(r, unknown, defined, crcs);
        } else {
            r.Skip(r.ReadNumber());
        }
        type = r.ReadNumber();
    }
    // k walks all substreams and u walks only the unknown ones. A single-substream folder with a
    // CRC takes the folder's CRC and advances k alone. When no CRC record came, defined is empty
    // and nothing is marked.
    size_t k = 0, u = 0;
    for (const CFolder &f : db.folders) {
        if (f.numSubstreams == 1 && f.crcDefined) {
            db.substreamCrcDefined[k] = true;
            db.substreamCrcs[k] = f.crc;
            k++;
            continue;
        }
        for (UInt32 i = 0; i < f.numSubstreams; i++, k++, u++) {
            if (u < defined.size() && defined[u]) {
                db.substreamCrcDefined[k] = true;
                db.substreamCrcs[k] = crcs[u];
            }
        }
    }
}

// Sets the state used when a folder's substreams go unlisted: one substream per folder covering
// its whole output, checked by the folder CRC. ParseStreamsInfo runs this before
// ReadSubStreamsInfo, which overrides it.
void DefaultSubstreams(CDatabase &db) {
    db.substreamSizes.clear();
    db.substreamCrcDefined.clear();
    db.substreamCrcs.clear();
    for (CFolder &f : db.folders) {
        f.numSubstreams = 1;
        db.substreamSizes.push_back(f.UnpackSize());
        db.substreamCrcDefined.push_back(f.crcDefined);
        db.substreamCrcs.push_back(f.crc);
    }
}

// One name up to its terminating zero, allocated once at its length: a header of many long names
// is held by every item.
std::u16string ReadName(CByteReader &r) {
    // The lookahead runs one UTF-16 unit at a time until a zero unit. A name without a terminator
    // inside the record makes PeekBytes throw.
    size_t units = 0;
    for (;;) {
        const Byte *p = r.PeekBytes(2 * (units + 1));
        if ((p[2 * units] | p[2 * units + 1]) == 0) break;
        units++;
    }
    const Byte *p = r.ReadBytes(2 * (units + 1));
    std::u16string name(units, u'\0');
    for (size_t i = 0; i < units; i++)
        name[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return name;
}

// The byte after the defined flags must be 0; a nonzero value throws. Each defined time follows as
// eight bytes, low half first. Any type other than mtime or ctime is stored as atime.
void ReadTimes(CByteReader &r, std::vector<CItem> &items, Byte type) {
    const std::vector<bool> defined = ReadBoolVector2(r, items.size());
    if (r.ReadByte() != 0) throw CHeaderError();
    for (size_t i = 0; i < items.size(); i++) {
        if (!defined[i]) continue;
        const UInt64 t = r.ReadUInt64();
        FILETIME ft;
        ft.dwLowDateTime = static_cast<UInt32>(t);
        ft.dwHighDateTime = static_cast<UInt32>(t >> 32);
        CItem &item = items[i];
        if (type == kMTime) {
            item.mtime = ft;
            item.mtimeDefined = true;
        } else if (type == kCTime) {
            item.ctime = ft;
            item.ctimeDefined = true;
        } else {
            item.atime = ft;
            item.atimeDefined = true;
        }
    }
}

// Each record is read through a sub-reader limited to its declared size. A record cannot consume
// bytes of the next one, and unknown record types are passed over whole.
void ReadFilesInfo(CByteReader &r, CDatabase &db) {
    const UInt32 numFiles = r.ReadNum();
    db.items.assign(numFiles, CItem());
    std::vector<bool> emptyStream(numFiles, false), emptyFile, anti;
    size_t numEmpty = 0;
    for (;;) {
        const UInt64 type = r.ReadNumber();
        if (type == kEnd) break;
        const UInt64 size = r.ReadNumber();
        if (size > r.Left()) throw CHeaderError();
        CByteReader sub(r.ReadBytes(static_cast<size_t>(size)), static_cast<size_t>(size));
        switch (type) {
        // emptyFile and anti are counted over empty-stream items only, so they are reset here. For
        // example, stream bits 0,1,0,1,1 for five files give three empty items, and the later
        // vectors hold three bits each. A kEmptyFile or kAnti record takes effect only after this
        // one.
        case kEmptyStream:
            emptyStream = ReadBoolVector(sub, numFiles);
            numEmpty = 0;
            for (bool b : emptyStream)
                numEmpty += b ? 1 : 0;
            emptyFile.assign(numEmpty, false);
            anti.assign(numEmpty, false);
            break;
        case kEmptyFile:
            emptyFile = ReadBoolVector(sub, numEmpty);
            break;
        case kAnti:
            anti = ReadBoolVector(sub, numEmpty);
            break;
        case kName:
            // The byte before the names must be 0; a nonzero value throws. The names then run in
            // item order, one per item.
            if (sub.ReadByte() != 0) throw CHeaderError();
            for (CItem &item : db.items)
                item.name = ReadName(sub);
            break;
        case kMTime:
        case kCTime:
        case kATime:
            ReadTimes(sub, db.items, static_cast<Byte>(type));
            break;
        case kWinAttributes: {
            const std::vector<bool> defined = ReadBoolVector2(sub, numFiles);
            if (sub.ReadByte() != 0) throw CHeaderError();
            for (size_t i = 0; i < numFiles; i++) {
                if (!defined[i]) continue;
                db.items[i].attrib = sub.ReadUInt32();
                db.items[i].attribDefined = true;
            }
            break;
        }
        default:
            break; // padding, start positions, comments: nothing the items need
        }
    }
    // e counts empty-stream items seen so far, to index the two vectors. An empty item is a
    // directory unless its empty-file bit is set.
    size_t e = 0;
    for (size_t i = 0; i < numFiles; i++) {
        CItem &item = db.items[i];
        item.hasStream = !emptyStream[i];
        if (!item.hasStream) {
            item.isDir = !(e < emptyFile.size() && emptyFile[e]);
            item.isAnti = e < anti.size() && anti[e];
            e++;
        }
    }
}

// The last partial byte is padded with zero bits, so ten entries write two bytes.
void WriteBoolVector(CByteWriter &w, const std::vector<bool> &v) {
    Byte b = 0, mask = 0x80;
    for (bool bit : v) {
        if (bit) b |= mask;
        mask = static_cast<Byte>(mask >> 1);
        if (mask == 0) {
            w.WriteByte(b);
            b = 0;
            mask = 0x80;
        }
    }
    if (mask != 0x80) w.WriteByte(b);
}

// An all-true vector, including an empty one, collapses to the single byte 1, matching
// ReadBoolVector2.
void WriteBoolVector2(CByteWriter &w, const std::vector<bool> &v) {
    bool all = true;
    for (bool b : v)
        all = all && b;
    w.WriteByte(all ? 1 : 0);
    if (!all) WriteBoolVector(w, v);
}

void WriteDigests(CByteWriter &w, const std::vector<bool> &defined, const std::vector<UInt32> &crcs) {
    WriteBoolVector2(w, defined);
    for (size_t i = 0; i < defined.size(); i++)
        if (defined[i]) w.WriteUInt32(crcs[i]);
}

// The method id is written big-endian in the fewest bytes, with at least one. For example,
// 0x030101 takes three bytes and 0 takes one. Stream counts are written only when a coder differs
// from one in and one out.
void WriteFolder(CByteWriter &w, const CFolder &f) {
    w.WriteNumber(f.coders.size());
    for (const CCoder &c : f.coders) {
        Byte id[8];
        unsigned idSize = 0;
        for (UInt64 v = c.methodId; v != 0; v >>= 8)
            idSize++;
        if (idSize == 0) idSize = 1;
        for (unsigned i = 0; i < idSize; i++)
            id[idSize - 1 - i] = static_cast<Byte>(c.methodId >> (8 * i));
        const bool complex = c.numInStreams != 1 || c.numOutStreams != 1;
        w.WriteByte(static_cast<Byte>(idSize | (complex ? 0x10 : 0) | (c.props.empty() ? 0 : 0x20)));
        w.WriteBytes(id, idSize);
        if (complex) {
            w.WriteNumber(c.numInStreams);
            w.WriteNumber(c.numOutStreams);
        }
        if (!c.props.empty()) {
            w.WriteNumber(c.props.size());
            w.WriteBytes(c.props.data(), c.props.size());
        }
    }
    for (const CBindPair &bp : f.bindPairs) {
        w.WriteNumber(bp.inIndex);
        w.WriteNumber(bp.outIndex);
    }
    // A single packed stream is left for the reader to derive, as ReadFolder expects.
    if (f.packedStreams.size() > 1)
        for (UInt32 s : f.packedStreams)
            w.WriteNumber(s);
}

// No record is written when no item has this time. Otherwise the record holds the defined flags, a
// 0 byte, then each defined time low half first, wrapped with its type and size.
void WriteTimes(CByteWriter &w, const std::vector<CItem> &items, Byte type) {
    std::vector<bool> defined(items.size());
    size_t count = 0;
    for (size_t i = 0; i < items.size(); i++) {
        const CItem &it = items[i];
        defined[i] = type == kMTime ? it.mtimeDefined : type == kCTime ? it.ctimeDefined : it.atimeDefined;
        count += defined[i] ? 1 : 0;
    }
    if (count == 0) return;
    CByteWriter sub;
    WriteBoolVector2(sub, defined);
    sub.WriteByte(0);
    for (size_t i = 0; i < items.size(); i++) {
        if (!defined[i]) continue;
        const CItem &it = items[i];
        const FILETIME &ft = type == kMTime ? it.mtime : type == kCTime ? it.ctime : it.atime;
        sub.WriteUInt32(ft.dwLowDateTime);
        sub.WriteUInt32(ft.dwHighDateTime);
    }
    w.WriteByte(type);
    w.WriteNumber(sub.data.size());
    w.WriteBytes(sub.data.data(), sub.data.size());
}

} // namespace

// Sections are optional but must come in this order before kEnd. Any other id throws.
void ParseStreamsInfo(CByteReader &r, CDatabase &db) {
    UInt64 type = r.ReadNumber();
    if (type == kPackInfo) {
        ReadPackInfo(r, db);
        type = r.ReadNumber();
    }
    if (type == kUnpackInfo) {
        ReadUnpackInfo(r, db);
        type = r.ReadNumber();
    }
    DefaultSubstreams(db);
    if (type == kSubStreamsInfo) {
        ReadSubStreamsInfo(r, db);
        type = r.ReadNumber();
    }
    if (type != kEnd) throw CHeaderError();
}

void ParseHeader(CByteReader &r, CDatabase &db) {
    UInt64 type = r.ReadNumber();
    if (type == kArchiveProperties) {
        for (;;) {
            if (r.ReadNumber() == kEnd) break;
            r.Skip(r.ReadNumber());
        }
        type = r.ReadNumber();
    }
    // The extra streams are parsed into a throwaway database only so their bytes are checked and
    // consumed before the main streams.
    if (type == kAdditionalStreamsInfo) {
        // Only ever used for data kept outside the header by writers long gone.
        CDatabase extra;
        ParseStreamsInfo(r, extra);
        type = r.ReadNumber();
    }
    if (type == kMainStreamsInfo) {
        ParseStreamsInfo(r, db);
        type = r.ReadNumber();
    }
    if (type == kFilesInfo) {
        ReadFilesInfo(r, db);
        type = r.ReadNumber();
    }
    if (type != kEnd) throw CHeaderError();
    db.Link();
}

// Pack streams lie back to back starting kSignatureHeaderSize + packPos from the start of the
// file. For example, packPos 0 and sizes 100 and 50 give offsets of that header size plus 0 and
// plus 100.
void CDatabase::Link() {
    packStreamOffsets.resize(packSizes.size());
    UInt64 pos = kSignatureHeaderSize + packPos;
    for (size_t i = 0; i < packSizes.size(); i++) {
        packStreamOffsets[i] = pos;
        pos += packSizes[i];
        if (pos < packSizes[i] || pos > kMaxSize) throw CHeaderError();
    }
    size_t folder = 0, sub = 0, inFolder = 0;
    UInt64 offset = 0;
    // Items with data take substreams in order. The while loop moves past folders whose substreams
    // are used up, including folders with none. For example, folders of 2 and 1 substreams give
    // the first two such items folder 0, at offsets 0 and the first size, and the third item
    // folder 1 at 0. Running out of substreams throws.
    for (size_t i = 0; i < items.size(); i++) {
        CItem &item = items[i];
        if (!item.hasStream) {
            item.folder = -1;
            item.size = 0;
            continue;
        }
        while (folder < folders.size() && inFolder >= folders[folder].numSubstreams) {
            folder++;
            inFolder = 0;
            offset = 0;
        }
        if (folder >= folders.size() || sub >= substreamSizes.size()) throw CHeaderError();
        CFolder &f = folders[folder];
        if (inFolder == 0) {
            f.firstFile = static_cast<UInt32>(i);
            f.numFiles = 0;
        }
        f.numFiles++;
        item.folder = static_cast<int>(folder);
        item.offsetInFolder = offset;
        item.size = substreamSizes[sub];
        item.crcDefined = substreamCrcDefined[sub];
        item.crc = substreamCrcs[sub];
        offset += item.size;
        sub++;
        inFolder++;
    }
}

// n is the count of extra bytes, the smallest with v below 2^(7(n+1)). The first byte has n
// leading ones, then the high bits v >> 8n. For example, 0x510 gives n = 1 and writes 0x85 0x10,
// which ReadNumber turns back into 0x510. At n = 7, v is below 2^56, so no high bits remain.
// Values of 2^56 or more take 0xFF and eight bytes.
void CByteWriter::WriteNumber(UInt64 v) {
    int n = 0;
    while (n < 8 && v >= (static_cast<UInt64>(1) << (7 * (n + 1))))
        n++;
    if (n == 8) {
        WriteByte(0xFF);
        WriteUInt64(v);
        return;
    }
    const Byte first = static_cast<Byte>((0xFF00 >> n) & 0xFF);
    WriteByte(static_cast<Byte>(first | (n == 7 ? 0 : (v >> (8 * n)))));
    for (int i = 0; i < n; i++)
        WriteByte(static_cast<Byte>(v >> (8 * i)));
}

void CByteWriter::WriteUInt32(UInt32 v) {
    for (int i = 0; i < 4; i++)
        WriteByte(static_cast<Byte>(v >> (8 * i)));
}

void CByteWriter::WriteUInt64(UInt64 v) {
    for (int i = 0; i < 8; i++)
        WriteByte(static_cast<Byte>(v >> (8 * i)));
}

void CByteWriter::WriteBytes(const void *p, size_t n) {
    const Byte *b = static_cast<const Byte *>(p);
    data.insert(data.end(), b, b + n);
}

// Each section is emitted only when it has content. The 0 after the folder count matches
// ReadUnpackInfo's rejection of folders kept elsewhere. Pack CRCs are not written.
void WriteStreamsInfo(CByteWriter &w, const CDatabase &db, bool withSubstreams) {
    if (!db.packSizes.empty()) {
        w.WriteByte(kPackInfo);
        w.WriteNumber(db.packPos);
        w.WriteNumber(db.packSizes.size());
        w.WriteByte(kSize);
        for (UInt64 s : db.packSizes)
            w.WriteNumber(s);
        w.WriteByte(kEnd);
    }
    if (!db.folders.empty()) {
        w.WriteByte(kUnpackInfo);
        w.WriteByte(kFolder);
        w.WriteNumber(db.folders.size());
        w.WriteByte(0);
        for (const CFolder &f : db.folders)
            WriteFolder(w, f);
        w.WriteByte(kCodersUnpackSize);
        for (const CFolder &f : db.folders)
            for (UInt64 s : f.unpackSizes)
                w.WriteNumber(s);
        std::vector<bool> defined;
        std::vector<UInt32> crcs;
        bool any = false;
        for (const CFolder &f : db.folders) {
            defined.push_back(f.crcDefined);
            crcs.push_back(f.crc);
            any = any || f.crcDefined;
        }
        if (any) {
            w.WriteByte(kCrc);
            WriteDigests(w, defined, crcs);
        }
        w.WriteByte(kEnd);
    }
    // Counts are written only if some folder differs from 1, the reader's default. Sizes are
    // gathered in sw first so that kSize appears only when some folder has two or more substreams.
    // CRCs cover exactly the streams ReadSubStreamsInfo counts as unknown.
    if (withSubstreams && !db.folders.empty()) {
        w.WriteByte(kSubStreamsInfo);
        bool counts = false;
        for (const CFolder &f : db.folders)
            counts = counts || f.numSubstreams != 1;
        if (counts) {
            w.WriteByte(kNumUnpackStream);
            for (const CFolder &f : db.folders)
                w.WriteNumber(f.numSubstreams);
        }
        size_t k = 0;
        bool sizes = false;
        CByteWriter sw;
        std::vector<bool> defined;
        std::vector<UInt32> crcs;
        for (const CFolder &f : db.folders) {
            for (UInt32 i = 0; i < f.numSubstreams; i++, k++) {
                if (i + 1 < f.numSubstreams) {
                    sw.WriteNumber(db.substreamSizes[k]);
                    sizes = true;
                }
                if (!(f.numSubstreams == 1 && f.crcDefined)) {
                    defined.push_back(db.substreamCrcDefined[k]);
                    crcs.push_back(db.substreamCrcs[k]);
                }
            }
        }
        if (sizes) {
            w.WriteByte(kSize);
            w.WriteBytes(sw.data.data(), sw.data.size());
        }
        bool anyCrc = false;
        for (bool b : defined)
            anyCrc = anyCrc || b;
        if (anyCrc) {
            w.WriteByte(kCrc);
            WriteDigests(w, defined, crcs);
        }
        w.WriteByte(kEnd);
    }
    w.WriteByte(kEnd);
}

// The limit is checked before each name, so out can pass it by one name. The returned index is the
// first item not yet written, which lets names go out in pieces.
size_t WriteNames(const CDatabase &db, size_t first, std::vector<Byte> &out, size_t limit) {
    size_t i = first;
    for (; i < db.items.size() && out.size() < limit; i++) {
        for (char16_t c : db.items[i].Name()) {
            out.push_back(static_cast<Byte>(c));
            out.push_back(static_cast<Byte>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }
    return i;
}

// kEmptyStream is written only when some item lacks data, since emptyFile gets one entry per such
// item.
void WriteHeader(CByteWriter &w, const CDatabase &db, size_t *namesAt) {
    w.WriteByte(kHeader);
    if (!db.folders.empty() || !db.packSizes.empty()) {
        w.WriteByte(kMainStreamsInfo);
        WriteStreamsInfo(w, db, true);
    }
    if (!db.items.empty()) {
        w.WriteByte(kFilesInfo);
        w.WriteNumber(db.items.size());
        std::vector<bool> emptyStream, emptyFile, anti;
        bool anyEmptyFile = false, anyAnti = false;
        for (const CItem &it : db.items) {
            emptyStream.push_back(!it.hasStream);
            if (it.hasStream) continue;
            emptyFile.push_back(!it.isDir);
            anti.push_back(it.isAnti);
            anyEmptyFile = anyEmptyFile || !it.isDir;
            anyAnti = anyAnti || it.isAnti;
        }
        auto writeVector = [&w](Byte type, const std::vector<bool> &v) {
            CByteWriter sub;
            WriteBoolVector(sub, v);
            w.WriteByte(type);
            w.WriteNumber(sub.data.size());
            w.WriteBytes(sub.data.data(), sub.data.size());
        };
        if (!emptyFile.empty()) writeVector(kEmptyStream, emptyStream);
        if (anyEmptyFile) writeVector(kEmptyFile, emptyFile);
        if (anyAnti) writeVector(kAnti, anti);

        // The 1 counts the 0 byte written before the names. Each name takes two bytes per unit
        // plus a two-byte terminator; for example, names of one and two units give 1 + 4 + 6 = 11.
        UInt64 namesSize = 1;
        for (const CItem &it : db.items)
            namesSize += 2 * (static_cast<UInt64>(it.Name().size()) + 1);
        w.WriteByte(kName);
        w.WriteNumber(namesSize);
        w.WriteByte(0);
        // With namesAt, only the name record's size and 0 byte are written. The offset is handed
        // back, and the already declared name bytes must be placed there later, before the time
        // records that follow.
        if (namesAt) {
            *namesAt = w.data.size();
        } else {
            w.data.reserve(w.data.size() + static_cast<size_t>(namesSize) + 40 * db.items.size() + 64);
            WriteNames(db, 0, w.data, SIZE_MAX);
        }

        WriteTimes(w, db.items, kCTime);
        WriteTimes(w, db.items, kATime);
        WriteTimes(w, db.items, kMTime);

        std::vector<bool> attrDefined;
        bool anyAttr = false;
        for (const CItem &it : db.items) {
            attrDefined.push_back(it.attribDefined);
            anyAttr = anyAttr || it.attribDefined;
        }
        if (anyAttr) {
            CByteWriter sub;
            WriteBoolVector2(sub, attrDefined);
            sub.WriteByte(0);
            for (const CItem &it : db.items)
                if (it.attribDefined) sub.WriteUInt32(it.attrib);
            w.WriteByte(kWinAttributes);
            w.WriteNumber(sub.data.size());
            w.WriteBytes(sub.data.data(), sub.data.size());
        }
        w.WriteByte(kEnd);
    }
    w.WriteByte(kEnd);
}

} // namespace NSevenZip

} // namespace NPlugin
