#include "streams/DecodedExcerpts.h"

#include <algorithm>

namespace NPlugin {

void CDecodedExcerpts::Add(UInt64 pos, const Byte *data, size_t size) {
    // Parts that the new bytes cover whole go: they are the same bytes.
    while (!_parts.empty() && _parts.back().pos >= pos && _parts.back().pos + _parts.back().size <= pos + size) {
        _store.resize(_parts.back().offset);
        _parts.pop_back();
    }
    if (!_parts.empty()) {
        const CPart &last = _parts.back();
        const UInt64 end = last.pos + last.size;
        if (pos < last.pos) return;
        if (pos < end) {
            const UInt64 skip = std::min<UInt64>(end - pos, size);
            data += skip;
            size -= static_cast<size_t>(skip);
            pos += skip;
        }
    }
    if (size == 0) return;
    if (!_parts.empty() && _parts.back().pos + _parts.back().size == pos)
        _parts.back().size += size;
    else
        _parts.push_back({pos, _store.size(), size});
    _store.insert(_store.end(), data, data + size);
}

const Byte *CDecodedExcerpts::Find(UInt64 pos, size_t &size) const {
    size = 0;
    auto it =
        std::upper_bound(_parts.begin(), _parts.end(), pos, [](UInt64 p, const CPart &part) { return p < part.pos; });
    if (it == _parts.begin()) return nullptr;
    const CPart &part = *(it - 1);
    if (pos >= part.pos + part.size) return nullptr;
    const size_t off = static_cast<size_t>(pos - part.pos);
    size = part.size - off;
    return _store.data() + part.offset + off;
}

void CDecodedExcerpts::Clear() {
    std::vector<CPart>().swap(_parts);
    std::vector<Byte>().swap(_store);
}

} // namespace NPlugin
