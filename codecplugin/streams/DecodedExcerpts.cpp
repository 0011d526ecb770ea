/*
 * Keeps chosen byte ranges of a decoded stream in 1 MiB anonymous mappings and finds them again by
 * stream position. Add trims what overlaps the last kept part, then Append copies pieces that each
 * fit the current chunk, growing the last part when a piece follows it both in the stream and in
 * memory. Find binary-searches the parts, which stay sorted by position.
 */
#include "streams/DecodedExcerpts.h"

#include <algorithm>
#include <string.h>
#include <sys/mman.h>

namespace NPlugin {

void CDecodedExcerpts::CUnmap::operator()(Byte *p) const {
    munmap(p, kChunkSize);
}

bool CDecodedExcerpts::Add(UInt64 pos, const Byte *data, size_t size) {
    // Parts that the new bytes cover whole go: they are the same bytes. Their room is not given
    // back; this happens only where the last bytes of the stream meet its last headers.
    while (!_parts.empty() && _parts.back().pos >= pos && _parts.back().pos + _parts.back().size <= pos + size) {
        _bytes -= _parts.back().size;
        _parts.pop_back();
    }
    if (!_parts.empty()) {
        const CPart &last = _parts.back();
        const UInt64 end = last.pos + last.size;
        // New bytes that begin before the last part, without covering it whole, are dropped, and
        // the call still reports success.
        if (pos < last.pos) return true;
        if (pos < end) {
            // Only the bytes past the last part are stored: with a last part at 100 of size 50,
            // bytes at 120 of size 60 skip 30 and keep the 30 from 150 on.
            const UInt64 skip = std::min<UInt64>(end - pos, size);
            data += skip;
            size -= static_cast<size_t>(skip);
            pos += skip;
        }
    }
    while (size != 0) {
        // _chunkUsed starts at kChunkSize, so the first call maps a chunk; a piece never crosses a
        // chunk, so no part spans two.
        if (_chunkUsed == kChunkSize) {
            void *p =
                mmap(nullptr, kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (p == MAP_FAILED) return false;
            try {
                _chunks.emplace_back(static_cast<Byte *>(p));
            } catch (...) {
                munmap(p, kChunkSize);
                return false;
            }
            _chunkUsed = 0;
        }
        const size_t n = std::min(size, kChunkSize - _chunkUsed);
        if (!Append(pos, data, n)) return false;
        pos += n;
        data += n;
        size -= n;
    }
    return true;
}

bool CDecodedExcerpts::Append(UInt64 pos, const Byte *data, size_t size) {
    Byte *to = _chunks.back().get() + _chunkUsed;
    memcpy(to, data, size);
    CPart *last = _parts.empty() ? nullptr : &_parts.back();
    // Adjacency in memory matters too: bytes that go on into a fresh chunk start a new part.
    if (last && last->pos + last->size == pos && last->data + last->size == to) {
        last->size += size;
    } else {
        try {
            _parts.push_back({pos, size, to});
        } catch (...) {
            return false;
        }
    }
    _chunkUsed += size;
    _bytes += size;
    return true;
}

const Byte *CDecodedExcerpts::Find(UInt64 pos, size_t &size) const {
    size = 0;
    // The part before the first one starting after pos is the only candidate: with parts at 0 (10
    // bytes) and 100 (50 bytes), pos 120 gives offset 20 and size 30.
    auto it =
        std::upper_bound(_parts.begin(), _parts.end(), pos, [](UInt64 p, const CPart &part) { return p < part.pos; });
    if (it == _parts.begin()) return nullptr;
    const CPart &part = *(it - 1);
    if (pos >= part.pos + part.size) return nullptr;
    const size_t off = static_cast<size_t>(pos - part.pos);
    size = part.size - off;
    return part.data + off;
}

} // namespace NPlugin
