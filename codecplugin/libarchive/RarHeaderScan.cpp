/*
 * Fills a CRarHeaderScan by reading RAR4 or RAR5 block headers straight from the stream, picking
 * the walker by the marker at offset 0. Each walker steps from header to header using the header's
 * own size plus any data size it declares. It stops at the first header that is short, malformed,
 * of the ending type, or marks encrypted headers. File headers become CRarEntryInfo records
 * appended in order, with names in UTF-8. The volumes count tells the first volume scanned, where
 * entries continued from earlier volumes are kept, from later ones, where they are skipped.
 */
#include "libarchive/RarHeaderScan.h"

#include "NameDecoder.h"
#include "PluginGlobals.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <string.h>

namespace NPlugin {

namespace {

const size_t kRar4Marker = 7;
const size_t kRar5Marker = 8;
// The first version that packs as libarchive decodes (RAR 2.9 and later).
const Byte kRar29 = 29;
const Byte kStored = 0x30;
// Caps the entry list at 4,194,304, so a stream of tiny headers cannot grow the vector without
// bound.
const UInt32 kMaxEntries = 1u << 22;

// A RAR4 name stored with its Unicode form: the OEM name, a zero, then the Unicode name packed
// against the OEM bytes.
std::wstring DecodeRar4Unicode(const Byte *oem, size_t oemSize, const Byte *enc, size_t encSize) {
    std::wstring name;
    if (encSize == 0) return name;
    size_t pos = 0;
    // The first byte is the high byte shared by every character that opcode 1 produces.
    const unsigned high = enc[pos++];
    unsigned flags = 0, flagBits = 0;
    const size_t maxChars = 0x10000;
    while (pos < encSize && name.size() < maxChars) {
        if (flagBits == 0) {
            flags = enc[pos++];
            flagBits = 8;
        }
        // Each flag byte holds four 2-bit opcodes, read from the top. 0 is one low byte, 1 a low
        // byte with the shared high byte, 2 a little-endian 16-bit character, 3 a run taken from
        // the OEM name. Example: with high 0x04, opcode 1 and byte 0x10 give 0x0410.
        switch (flags >> 6) {
        case 0:
            if (pos >= encSize) return name;
            name += static_cast<wchar_t>(enc[pos++]);
            break;
        case 1:
            if (pos >= encSize) return name;
            name += static_cast<wchar_t>(enc[pos++] + (high << 8));
            break;
        case 2:
            if (pos + 1 >= encSize) return name;
            name += static_cast<wchar_t>(enc[pos] | (enc[pos + 1] << 8));
            pos += 2;
            break;
        default: {
            if (pos >= encSize) return name;
            unsigned length = enc[pos++];
            if (length & 0x80) {
                if (pos >= encSize) return name;
                const unsigned correction = enc[pos++];
                // The run length is the low 7 bits plus 2, so 0x81 copies 3 characters. Each OEM
                // byte at the current name position has the correction added mod 256, then the
                // high byte. A run never reaches past the OEM name's end.
                for (length = (length & 0x7F) + 2; length > 0 && name.size() < oemSize; length--)
                    name += static_cast<wchar_t>(((oem[name.size()] + correction) & 0xFF) + (high << 8));
            } else {
                for (length += 2; length > 0 && name.size() < oemSize; length--)
                    name += static_cast<wchar_t>(oem[name.size()]);
            }
            break;
        }
        }
        // Moves the next opcode to the top; after four opcodes flagBits is 0 and a new flag byte
        // is read.
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    return name;
}

std::string Rar4Name(const Byte *p, size_t size, bool unicode) {
    // The name field splits at its first zero: the OEM name before it, and, under the Unicode
    // flag, the packed form after it.
    const Byte *zero = static_cast<const Byte *>(memchr(p, 0, size));
    const size_t oemSize = zero ? static_cast<size_t>(zero - p) : size;
    std::wstring name;
    if (unicode && zero) name = DecodeRar4Unicode(p, oemSize, zero + 1, size - oemSize - 1);
    // Falls back to the OEM bytes when there is no Unicode part or it decoded to nothing.
    if (name.empty()) {
        const std::string raw(reinterpret_cast<const char *>(p), oemSize);
        name = DecodeName(nullptr, raw.c_str(), global_use_utf16_conversion != 0);
    }
    for (wchar_t &c : name)
        if (c == L'\\') c = L'/';
    return WideToUtf8(name.c_str());
}

HRESULT ScanRar4(IInStream *stream, UInt64 size, bool opened, CRarHeaderScan &scan) {
    const UInt32 kSplitBefore = 0x01, kPassword = 0x04, kSolid = 0x10, kDirectory = 0xE0, kLarge = 0x100,
                 kUnicode = 0x200, kLongBlock = 0x8000;
    UInt64 pos = kRar4Marker;
    std::vector<Byte> h;
    // Every block starts with 7 fixed bytes: type at offset 2, flags at 3, header size at 5.
    while (pos + 7 <= size && scan.entries.size() < kMaxEntries) {
        Byte base[7];
        size_t got = 0;
        RINOK_PLUGIN(ReadStreamAt(stream, pos, base, sizeof(base), got));
        if (got < sizeof(base)) break;
        const Byte type = base[2];
        const UInt32 flags = Get16(base + 3);
        const UInt32 headSize = Get16(base + 5);
        // A header size below 7 could not hold those fixed bytes, and 0 would never advance pos.
        if (headSize < 7) break;
        h.resize(headSize);
        RINOK_PLUGIN(ReadStreamAt(stream, pos, h.data(), headSize, got));
        if (got < headSize) break;
        UInt64 next = pos + headSize;
        if (type == 0x73) {
            if (flags & 0x80) {
                scan.headersEncrypted = true;
                break; // what follows cannot be read without the password
            }
            if (flags & 0x08) scan.solid = true;
        } else if (type == 0x74 && headSize >= 32) {
            // The sizes are 32-bit at offsets 7 and 11. Under kLarge their high halves sit at 32
            // and 36 and the name moves to 40. Example: low 0x10 with high 1 gives 0x100000010.
            UInt64 packSize = Get32(h.data() + 7), unpSize = Get32(h.data() + 11);
            size_t nameAt = 32;
            if (flags & kLarge) {
                if (headSize < 40) break;
                packSize |= static_cast<UInt64>(Get32(h.data() + 32)) << 32;
                unpSize |= static_cast<UInt64>(Get32(h.data() + 36)) << 32;
                nameAt = 40;
            }
            const size_t nameSize = Get16(h.data() + 26);
            // The packed data is skipped whether or not an entry is recorded.
            next += packSize;
            // Entries split from an earlier volume are recorded only in the volume scanned first,
            // and only when the name fits inside the header.
            if ((opened || !(flags & kSplitBefore)) && nameAt + nameSize <= headSize) {
                CRarEntryInfo e;
                e.continued = (flags & kSplitBefore) != 0;
                e.path = Rar4Name(h.data() + nameAt, nameSize, (flags & kUnicode) != 0);
                // A directory only when all three bits of 0xE0 are set.
                e.isDir = (flags & kDirectory) == kDirectory;
                e.size = e.isDir ? 0 : unpSize;
                e.hostOs = h[15];
                e.dosTime = Get32(h.data() + 20);
                e.attrib = Get32(h.data() + 28);
                e.encrypted = (flags & kPassword) != 0;
                // Stored data is readable whatever the version. Otherwise a version byte below 29
                // marks the entry: version 20 with method 0x33 is marked, but not with 0x30.
                e.methodUnsupported = h[25] != kStored && h[24] < kRar29;
                e.solid = (flags & kSolid) != 0;
                scan.entries.push_back(e);
            }
        } else if (type == 0x7B) {
            break;
        } else if (flags & kLongBlock) {
            next += Get32(h.data() + 7);
        }
        pos = next;
    }
    return S_OK;
}

HRESULT ScanRar5(IInStream *stream, UInt64 size, bool opened, CRarHeaderScan &scan) {
    const UInt64 kExtra = 0x01, kData = 0x02, kFromPrevious = 0x08;
    UInt64 pos = kRar5Marker;
    std::vector<Byte> h;
    while (pos + 7 <= size && scan.entries.size() < kMaxEntries) {
        Byte base[16];
        size_t got = 0;
        // A 4-byte CRC comes first, then the header size. Near the end, got may be under 16, and
        // ReadRarVint stops there.
        RINOK_PLUGIN(ReadStreamAt(stream, pos, base, sizeof(base), got));
        size_t at = 4;
        UInt64 headSize = 0;
        if (!ReadRarVint(base, got, at, headSize) || headSize == 0 || headSize > (1 << 21)) break;
        // The header size counts from after its own field, so the next header lies at headStart +
        // headSize + dataSize.
        const UInt64 headStart = pos + at;
        h.resize(static_cast<size_t>(headSize));
        RINOK_PLUGIN(ReadStreamAt(stream, headStart, h.data(), h.size(), got));
        if (got < h.size()) break;
        size_t p = 0;
        UInt64 type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!ReadRarVint(h.data(), h.size(), p, type) || !ReadRarVint(h.data(), h.size(), p, flags)) break;
        if ((flags & kExtra) && !ReadRarVint(h.data(), h.size(), p, extraSize)) break;
        if ((flags & kData) && !ReadRarVint(h.data(), h.size(), p, dataSize)) break;
        // The extra area ends the header, so it must fit inside it.
        if (extraSize > h.size()) break;
        if (type == 4) {
            scan.headersEncrypted = true;
            break;
        }
        if (type == 5) break;
        if (type == 2 && (opened || !(flags & kFromPrevious))) {
            UInt64 fileFlags = 0, unpSize = 0, attrib = 0, compression = 0, hostOs = 0, nameSize = 0;
            if (!ReadRarVint(h.data(), h.size(), p, fileFlags) || !ReadRarVint(h.data(), h.size(), p, unpSize) ||
                !ReadRarVint(h.data(), h.size(), p, attrib))
                break;
            UInt32 mtime = 0;
            // Flag 0x02 adds a 4-byte modification time and 0x04 a 4-byte value skipped here. If p
            // passes the end, the next ReadRarVint fails and the scan stops.
            if (fileFlags & 0x02) {
                if (p + 4 <= h.size()) mtime = Get32(h.data() + p);
                p += 4;
            }
            if (fileFlags & 0x04) p += 4;
            if (!ReadRarVint(h.data(), h.size(), p, compression) || !ReadRarVint(h.data(), h.size(), p, hostOs) ||
                !ReadRarVint(h.data(), h.size(), p, nameSize) || nameSize > h.size() - p)
                break;
            const Byte kHostWindows = 2, kHostUnix = 3; // as RAR4 numbers them
            CRarEntryInfo e;
            e.path.assign(reinterpret_cast<const char *>(h.data() + p), static_cast<size_t>(nameSize));
            e.unixTime = mtime;
            // Host 1 becomes kHostUnix; every other value becomes kHostWindows.
            e.hostOs = hostOs == 1 ? kHostUnix : kHostWindows;
            e.attrib = static_cast<UInt32>(attrib);
            e.continued = (flags & kFromPrevious) != 0;
            e.isDir = (fileFlags & 0x01) != 0;
            e.size = unpSize;
            // Packing versions past the first (larger dictionaries) are not decoded by the library.
            e.methodUnsupported = (compression & 0x3F) != 0 && ((compression >> 7) & 7) != 0;
            // The extra area: records of size, type and data; type 1 is the file's encryption, type 5 a
            // redirection (of kind 5 a file copy) with the name it points at.
            const UInt64 kRedirection = 5, kFileCopy = 5;
            size_t x = h.size() - static_cast<size_t>(extraSize);
            while (x < h.size()) {
                UInt64 recordSize = 0, recordType = 0;
                size_t r = x;
                // Each record is a size, then that many bytes beginning with its type. end bounds
                // every read inside it, and a zero size would not advance x.
                if (!ReadRarVint(h.data(), h.size(), r, recordSize) || recordSize == 0 || recordSize > h.size() - r) break;
                const size_t end = r + static_cast<size_t>(recordSize);
                if (!ReadRarVint(h.data(), end, r, recordType)) break;
                if (recordType == 1) e.encrypted = true;
                UInt64 kind = 0, redirFlags = 0, targetSize = 0;
                if (recordType == kRedirection && ReadRarVint(h.data(), end, r, kind) && kind == kFileCopy) {
                    e.isCopy = true; // without a name that reads, a copy of nothing
                    if (ReadRarVint(h.data(), end, r, redirFlags) && ReadRarVint(h.data(), end, r, targetSize) &&
                        targetSize <= end - r)
                        e.copyOf.assign(reinterpret_cast<const char *>(h.data() + r), static_cast<size_t>(targetSize));
                }
                x = end;
            }
            scan.entries.push_back(e);
        }
        pos = headStart + headSize + dataSize;
    }
    return S_OK;
}

} // namespace

// Seven bits per byte, least significant first; a clear top bit ends the number. Example: 0x85
// 0x01 gives 5 + 128 = 133. It fails if the input ends first or after ten bytes without an end.
bool ReadRarVint(const Byte *p, size_t size, size_t &pos, UInt64 &value) {
    value = 0;
    for (unsigned shift = 0; pos < size && shift < 64; shift += 7) {
        const Byte b = p[pos++];
        value |= static_cast<UInt64>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

HRESULT CRarHeaderScan::Scan(IInStream *stream, UInt64 size) {
    Byte sig[kRar5Marker];
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamAt(stream, 0, sig, sizeof(sig), got));
    HRESULT res = S_OK;
    // A stream matching neither marker adds no entries but still counts as a volume.
    if (got >= kRar5Marker && memcmp(sig, "Rar!\x1A\x07\x01\x00", kRar5Marker) == 0)
        res = ScanRar5(stream, size, volumes == 0, *this);
    else if (got >= kRar4Marker && memcmp(sig, "Rar!\x1A\x07\x00", kRar4Marker) == 0)
        res = ScanRar4(stream, size, volumes == 0, *this);
    RINOK_PLUGIN(res);
    // Incremented after scanning, so the first call passes opened = true.
    volumes++;
    // Rewinds the stream so its next reader starts at offset 0.
    return stream->Seek(0, STREAM_SEEK_SET, nullptr);
}

} // namespace NPlugin
