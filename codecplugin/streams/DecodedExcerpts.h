#pragma once

// Parts of a large decoded stream kept from the open pass, so that a reader that wants only them
// does not decode the stream again: the header blocks of a tar inside it, and its first and last
// bytes. Listing the tar then reads these and skips the rest.
#include "common/MyTypes.h"

#include <memory>
#include <stddef.h>
#include <vector>

namespace NPlugin {

class CDecodedExcerpts {
    struct CUnmap {
        void operator()(Byte *p) const;
    };
    struct CPart {
        UInt64 pos;
        size_t size;
        Byte *data; // in one chunk
    };
    // Chunks are mapped with their pages in place: a page fault each costs more than the copy.
    static const size_t kChunkSize = 1 << 20;
    std::vector<std::unique_ptr<Byte, CUnmap>> _chunks;
    size_t _chunkUsed = kChunkSize;
    std::vector<CPart> _parts; // in order, with gaps between most of them
    size_t _bytes = 0;

    bool Append(UInt64 pos, const Byte *data, size_t size);

public:
    // Bytes at pos, at or behind the start of the last part; those they overlap are the same bytes.
    // False when no memory was to be had.
    bool Add(UInt64 pos, const Byte *data, size_t size);
    // The kept bytes from pos on, as far as they go without a gap; null when pos is not kept.
    const Byte *Find(UInt64 pos, size_t &size) const;
    size_t Bytes() const { return _bytes; }
    size_t Memory() const { return _chunks.size() * kChunkSize; }
};

} // namespace NPlugin
