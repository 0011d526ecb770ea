#pragma once

// Parts of a large decoded stream kept from the open pass, so that a reader that wants only them
// does not decode the stream again: the header blocks of a tar inside it, and its last bytes. Listing
// the tar then reads these and skips the rest.
#include "common/MyTypes.h"

#include <stddef.h>
#include <vector>

namespace NPlugin {

class CDecodedExcerpts {
    struct CPart {
        UInt64 pos;
        size_t offset; // in _store
        size_t size;
    };
    std::vector<CPart> _parts; // in order, with gaps between them
    std::vector<Byte> _store;

public:
    // Bytes at pos, at or behind the start of the last part; those they overlap are the same bytes.
    void Add(UInt64 pos, const Byte *data, size_t size);
    // The kept bytes from pos on, as far as they go without a gap; null when pos is not kept.
    const Byte *Find(UInt64 pos, size_t &size) const;
    size_t Bytes() const { return _store.size(); }
    void Clear();
};

} // namespace NPlugin
