/*
 * Builds a zip's bytes in memory with CBytes (little-endian fields) and sends them through Put,
 * which buffers them and counts every byte in _pos so each local header's offset is known when it
 * is written. Begin must come first: it records the compressor and whether the output can seek.
 * Each entry must be registered by Expect before the compressor calls EntryData for it, in the
 * same order. EntryData writes the local header with the first piece, then finishes the record on
 * the last piece with a data descriptor or by patching the header. End writes the kept records
 * through a callback, then the new entries' central records and the end records.
 */
#include "zip/ZipDirectWriter.h"
#include "zip/ZipDirectory.h"

#include "NameDecoder.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <string.h>
#include <time.h>

#include <algorithm>

namespace NPlugin {

namespace {

// Put sends any piece of a quarter of this (256 KiB) or more straight to the output instead of
// copying it.
const size_t kBufferSize = 1 << 20;
const UInt32 kMax32 = 0xFFFFFFFF;
// An entry declared this large may outgrow 32 bits once compressed: its local header gets zip64.
const UInt64 kZip64Guess = 0xF0000000;
const UInt16 kMadeBy = (3 << 8) | 63; // Unix, 6.3
// General-purpose flag bits: bit 3 puts CRC and sizes in a descriptor after the data, bit 1 marks
// an LZMA stream ended by its end marker, bit 11 marks a UTF-8 name.
const UInt16 kFlagDescriptor = 1 << 3;
const UInt16 kFlagLzmaEnd = 1 << 1;
const UInt16 kFlagUtf8 = 1 << 11;
const UInt16 kExtendedTimestamp = 0x5455;

class CBytes {
public:
    std::vector<Byte> b;
    void U16(UInt32 v) {
        b.push_back(static_cast<Byte>(v));
        b.push_back(static_cast<Byte>(v >> 8));
    }
    void U32(UInt32 v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void U64(UInt64 v) {
        U32(static_cast<UInt32>(v));
        U32(static_cast<UInt32>(v >> 32));
    }
    void Str(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
};

// Version needed to extract, times ten: 6.3 for LZMA, 4.6 for BZip2, 4.5 for zip64, otherwise 2.0.
UInt16 VersionNeeded(const CZipDirectWriter::CEntry &e, bool zip64) {
    if (e.method == ZIP_CM_LZMA) return 63;
    if (e.method == ZIP_CM_BZIP2) return 46;
    return zip64 ? 45 : 20;
}

// The extended timestamp holds signed 32-bit seconds; a time outside that range, such as one after
// 2038, leaves the field out.
bool FitsTimestamp(Int64 t) {
    return t >= INT32_MIN && t <= INT32_MAX;
}

} // namespace

// Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8: a name holding them is
// written unmarked, as its bytes (a reader that trusts the mark would refuse the whole zip).
bool IsUtf8NonAscii(const std::string &s) {
    // A name of ASCII alone reads the same either way, so it returns false and gets no flag.
    bool ascii = true;
    for (char c : s)
        if (static_cast<Byte>(c) >= 0x80) ascii = false;
    return !ascii && IsValidUtf8(s);
}

CZipDirectWriter::CZipDirectWriter(ISequentialOutStream *out) : _out(out) {}

HRESULT CZipDirectWriter::Begin(const CZipCompressor *compressor) {
    _compressor = compressor;
    // When the query or the position read fails, _outSeek stays null: entries then use data
    // descriptors, since their headers cannot be rewritten.
    _out->QueryInterface(IID_IOutStream, reinterpret_cast<void **>(&_outSeek));
    // Offsets count from where this archive starts in the stream (after a stub written before it).
    if (_outSeek && _outSeek->Seek(0, STREAM_SEEK_CUR, &_base) != S_OK) _outSeek.Release();
    _buf.reserve(kBufferSize);
    return S_OK;
}

HRESULT CZipDirectWriter::Flush() {
    if (_buf.empty()) return S_OK;
    const HRESULT res = WriteStreamAll(_out, _buf.data(), _buf.size());
    _buf.clear();
    return res;
}

HRESULT CZipDirectWriter::Put(const void *data, size_t size) {
    // A large piece goes out as it is, without a copy into the buffer.
    if (_buf.size() + size > kBufferSize || size >= kBufferSize / 4) RINOK_PLUGIN(Flush());
    _pos += size;
    if (size >= kBufferSize / 4) return WriteStreamAll(_out, data, size);
    const Byte *p = static_cast<const Byte *>(data);
    _buf.insert(_buf.end(), p, p + size);
    return S_OK;
}

// A range still in the buffer is overwritten in memory; an earlier one needs a flush, a seek back,
// and a seek to the end again, so only a seekable output can take it.
HRESULT CZipDirectWriter::Patch(UInt64 pos, const void *data, size_t size) {
    const UInt64 bufStart = _pos - _buf.size();
    if (pos >= bufStart) {
        memcpy(_buf.data() + (pos - bufStart), data, size);
        return S_OK;
    }
    RINOK_PLUGIN(Flush());
    RINOK_PLUGIN(_outSeek->Seek(static_cast<Int64>(_base + pos), STREAM_SEEK_SET, nullptr));
    RINOK_PLUGIN(WriteStreamAll(_out, data, size));
    return _outSeek->Seek(static_cast<Int64>(_base + _pos), STREAM_SEEK_SET, nullptr);
}

HRESULT CZipDirectWriter::CopyFrom(IInStream *in, UInt64 pos, UInt64 size, const std::function<HRESULT(UInt64)> &step) {
    // The kernel copy writes at _base + _pos, so the buffered bytes must be out first.
    RINOK_PLUGIN(Flush());
    UInt64 copied = 0;
    if (_outSeek) {
        const HRESULT res = KernelCopyRange(StreamFileDescriptor(in), pos, StreamFileDescriptor(_out), _base + _pos,
                                            size, copied, step);
        // S_FALSE is not an error: whatever it copied counts, and the loop reads the rest.
        if (res != S_FALSE) RINOK_PLUGIN(res);
        // The kernel moved neither file position.
        _pos += copied;
        if (copied != 0) RINOK_PLUGIN(_outSeek->Seek(static_cast<Int64>(_base + _pos), STREAM_SEEK_SET, nullptr));
    }
    if (copied == size) return S_OK;
    const UInt64 kStep = 8 << 20;
    std::vector<Byte> buf(static_cast<size_t>(std::min<UInt64>(size - copied, 4 << 20)));
    UInt64 told = copied;
    while (copied < size) {
        size_t got = 0;
        RINOK_PLUGIN(ReadStreamAt(in, pos + copied, buf.data(),
                                  static_cast<size_t>(std::min<UInt64>(size - copied, buf.size())), got));
        // The input ended before size bytes, which would leave the copy short.
        if (got == 0) return E_FAIL;
        RINOK_PLUGIN(WriteStreamAll(_out, buf.data(), got));
        _pos += got;
        copied += got;
        // Example: 20 MiB copied in 4 MiB reads tells step at 8, 16 and 20 MiB.
        if (step && (copied - told >= kStep || copied == size)) {
            RINOK_PLUGIN(step(copied));
            told = copied;
        }
    }
    return S_OK;
}

HRESULT CZipDirectWriter::Expect(CEntry entry) {
    // Names reserved for kept entries are in _names too; a duplicate is refused before being
    // added.
    if (!_names.insert(entry.name).second) return E_INVALIDARG;
    _entries.push_back(std::move(entry));
    return S_OK;
}

HRESULT CZipDirectWriter::WriteLocalHeader(CEntry &e) {
    UInt16 dosTime, dosDate;
    UnixTimeToDosTime(e.mtime, dosTime, dosDate);
    CBytes h;
    h.U32(0x04034b50);
    h.U16(VersionNeeded(e, e.zip64Local));
    h.U16(e.flags);
    h.U16(e.method);
    h.U16(dosTime);
    h.U16(dosDate);
    const bool final = !e.descriptor;
    h.U32(final ? e.crc : 0);
    // With zip64 both 32-bit sizes are all ones and the real ones go in the zip64 field; with a
    // descriptor they are zero until it follows the data.
    h.U32(e.zip64Local ? kMax32 : final ? static_cast<UInt32>(e.packSize) : 0);
    h.U32(e.zip64Local ? kMax32 : final ? static_cast<UInt32>(e.size) : 0);
    h.U16(static_cast<UInt32>(e.name.size()));
    const bool timestamp = FitsTimestamp(e.mtime);
    // 20 is the zip64 field's 4-byte ID and length plus 16 bytes of sizes; 9 is the timestamp's 4
    // plus 5.
    h.U16((e.zip64Local ? 20 : 0) + (timestamp ? 9 : 0));
    h.Str(e.name);
    if (e.zip64Local) {
        h.U16(1);
        h.U16(16);
        h.U64(final ? e.size : 0);
        h.U64(final ? e.packSize : 0);
    }
    if (timestamp) {
        // The exact time in UTC beside the DOS time, which has 2-second steps and no zone.
        h.U16(kExtendedTimestamp);
        // The 5 bytes are a flags byte of 1, meaning modification time only, and the 32-bit time.
        h.U16(5);
        h.b.push_back(1);
        h.U32(static_cast<UInt32>(static_cast<Int32>(e.mtime)));
    }
    return Put(h.b.data(), h.b.size());
}

HRESULT CZipDirectWriter::EntryData(size_t index, const Byte *data, size_t size, bool first, bool last) {
    if (index >= _entries.size()) return E_FAIL;
    CEntry &e = _entries[index];
    const CSpoolEntry &done = _compressor->Entry(index);
    if (first) {
        e.offset = _pos;
        e.method = static_cast<UInt16>(done.method);
        e.flags = IsUtf8NonAscii(e.name) ? kFlagUtf8 : 0;
        if (done.method == ZIP_CM_LZMA) e.flags |= kFlagLzmaEnd;
        if (last) {
            // The whole entry is here: its header carries the final values.
            e.crc = done.crc;
            e.size = done.size;
            e.packSize = done.packSize;
            e.zip64Local = e.size >= kMax32 || e.packSize >= kMax32;
        } else {
            // The header cannot grow once written, so a size not known yet or near 4 GiB reserves
            // the zip64 field at the outset.
            e.zip64Local = !e.sizeKnown || e.sizeHint >= kZip64Guess;
            e.descriptor = !_outSeek;
            if (e.descriptor) e.flags |= kFlagDescriptor;
        }
        RINOK_PLUGIN(WriteLocalHeader(e));
    }
    RINOK_PLUGIN(Put(data, size));
    // An entry in a single piece already has its final values in the header.
    if (!last || first) return S_OK;
    e.crc = done.crc;
    e.size = done.size;
    e.packSize = done.packSize;
    // The data grew past what its header has room for.
    if (!e.zip64Local && (e.size >= kMax32 || e.packSize >= kMax32)) return E_FAIL;
    CBytes v;
    if (e.descriptor) {
        v.U32(0x08074b50);
        v.U32(e.crc);
        if (e.zip64Local) {
            v.U64(e.packSize);
            v.U64(e.size);
        } else {
            v.U32(static_cast<UInt32>(e.packSize));
            v.U32(static_cast<UInt32>(e.size));
        }
        return Put(v.b.data(), v.b.size());
    }
    v.U32(e.crc);
    // 14 is the CRC field's offset: 4-byte signature plus five 2-byte fields; the compressed size
    // follows at 18 and the size at 22.
    RINOK_PLUGIN(Patch(e.offset + 14, v.b.data(), v.b.size()));
    if (!e.zip64Local) {
        CBytes sizes;
        sizes.U32(static_cast<UInt32>(e.packSize));
        sizes.U32(static_cast<UInt32>(e.size));
        return Patch(e.offset + 18, sizes.b.data(), sizes.b.size());
    }
    CBytes sizes;
    sizes.U64(e.size);
    sizes.U64(e.packSize);
    // 30 fixed bytes plus the name and the zip64 field's ID and length reach its size, then
    // packSize, in the order written above.
    return Patch(e.offset + 30 + e.name.size() + 4, sizes.b.data(), sizes.b.size());
}

HRESULT CZipDirectWriter::End() {
    // An archive without entries has nothing to count from a stub: its end record stays plain.
    const UInt64 bias = _numKept + _entries.size() != 0 ? _bias : 0;
    const UInt64 cdStart = _pos + bias;
    // Kept records go through Write and advance _pos, so cdSize below counts them.
    if (_writeKept) RINOK_PLUGIN(_writeKept());
    for (const CEntry &e : _entries) {
        UInt16 dosTime, dosDate;
        UnixTimeToDosTime(e.mtime, dosTime, dosDate);
        CBytes zip64;
        // Only the values that overflow go in the zip64 field, in the order size, packed size,
        // offset, each with its 32-bit field all ones.
        if (e.size >= kMax32) zip64.U64(e.size);
        if (e.packSize >= kMax32) zip64.U64(e.packSize);
        const UInt64 offset = e.offset + _bias;
        if (offset >= kMax32) zip64.U64(offset);
        const bool timestamp = FitsTimestamp(e.mtime);
        CBytes h;
        h.U32(0x02014b50);
        h.U16(kMadeBy);
        h.U16(VersionNeeded(e, !zip64.b.empty() || e.zip64Local));
        h.U16(e.flags);
        h.U16(e.method);
        h.U16(dosTime);
        h.U16(dosDate);
        h.U32(e.crc);
        h.U32(e.packSize >= kMax32 ? kMax32 : static_cast<UInt32>(e.packSize));
        h.U32(e.size >= kMax32 ? kMax32 : static_cast<UInt32>(e.size));
        h.U16(static_cast<UInt32>(e.name.size()));
        h.U16(static_cast<UInt32>((zip64.b.empty() ? 0 : 4 + zip64.b.size()) + (timestamp ? 9 : 0)));
        h.U16(0); // comment
        h.U16(0); // disk
        h.U16(0); // internal attributes
        h.U32(e.externalAttributes);
        h.U32(offset >= kMax32 ? kMax32 : static_cast<UInt32>(offset));
        h.Str(e.name);
        if (!zip64.b.empty()) {
            h.U16(1);
            h.U16(static_cast<UInt32>(zip64.b.size()));
            h.b.insert(h.b.end(), zip64.b.begin(), zip64.b.end());
        }
        if (timestamp) {
            h.U16(kExtendedTimestamp);
            h.U16(5);
            h.b.push_back(1);
            h.U32(static_cast<UInt32>(static_cast<Int32>(e.mtime)));
        }
        RINOK_PLUGIN(Put(h.b.data(), h.b.size()));
    }
    const UInt64 cdSize = _pos + bias - cdStart;
    const UInt64 count = _numKept + _entries.size();
    CBytes end;
    // The zip64 end record and its locator follow the directory; 44 is the record's length after
    // its first 12 bytes, and the locator points at zip64End and counts one disk.
    if (count >= 0xFFFF || cdStart >= kMax32 || cdSize >= kMax32) {
        const UInt64 zip64End = _pos + bias;
        end.U32(0x06064b50);
        end.U64(44);
        end.U16(kMadeBy);
        end.U16(45);
        end.U32(0);
        end.U32(0);
        end.U64(count);
        end.U64(count);
        end.U64(cdSize);
        end.U64(cdStart);
        end.U32(0x07064b50);
        end.U32(0);
        end.U64(zip64End);
        end.U32(1);
    }
    end.U32(0x06054b50);
    end.U16(0);
    end.U16(0);
    // 0xFFFF tells readers to take the count from the zip64 record.
    end.U16(static_cast<UInt32>(count >= 0xFFFF ? 0xFFFF : count));
    end.U16(static_cast<UInt32>(count >= 0xFFFF ? 0xFFFF : count));
    end.U32(cdSize >= kMax32 ? kMax32 : static_cast<UInt32>(cdSize));
    end.U32(cdStart >= kMax32 ? kMax32 : static_cast<UInt32>(cdStart));
    end.U16(static_cast<UInt32>(_comment.size()));
    end.Str(_comment);
    RINOK_PLUGIN(Put(end.b.data(), end.b.size()));
    // The last buffered bytes go out only here.
    return Flush();
}

} // namespace NPlugin
