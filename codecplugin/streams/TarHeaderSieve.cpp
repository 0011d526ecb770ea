/*
 * Feed sorts the decoded bytes by their position into three kinds. Bytes before _keepEnd are
 * records to keep, bytes before _next are entry data to skip, and bytes at _next are the next
 * header block, gathered in _block until it is full and then passed to Header. Header sets both
 * marks for what follows the block and sets _stopped when the chain ends. A pax header's records
 * can replace the size of the entry after it through _sizeOverride.
 */
#include "streams/TarHeaderSieve.h"

#include "libarchive/TarRecords.h"

#include <algorithm>
#include <string.h>

namespace NPlugin {

namespace {
const size_t kBlock = 512;
// Records larger than this are not kept; the chain ends there.
const UInt64 kMaxRecords = 1 << 20;
} // namespace

void CTarHeaderSieve::Feed(UInt64 pos, const Byte *data, size_t size) {
    while (size != 0 && !_stopped) {
        size_t n;
        // Record bytes go to the output and, inside a pax header, also into _pax, so the size it
        // gives can be parsed once its last byte has passed.
        if (pos < _keepEnd) {
            n = static_cast<size_t>(std::min<UInt64>(size, _keepEnd - pos));
            if (!_out.Add(pos, data, n)) _stopped = true;
            if (_inPax) _pax.insert(_pax.end(), data, data + n);
            if (pos + n == _keepEnd && _inPax) {
                _inPax = false;
                _haveOverride = TarPaxSize(_pax.data(), _pax.size(), _sizeOverride);
                _pax.clear();
            }
        } else if (pos < _next) {
            n = static_cast<size_t>(std::min<UInt64>(size, _next - pos));
        } else if (pos == _next + _have) {
            n = std::min(size, kBlock - _have);
            memcpy(_block + _have, data, n);
            _have += n;
            if (_have == kBlock) {
                _have = 0;
                Header(_next);
            }
        } else {
            _stopped = true; // the bytes did not come in order
            return;
        }
        pos += n;
        data += n;
        size -= n;
    }
}

void CTarHeaderSieve::Header(UInt64 pos) {
    const char *h = reinterpret_cast<const char *>(_block);
    _next = _keepEnd = pos + kBlock;
    if (std::all_of(_block, _block + kBlock, [](Byte b) { return b == 0; })) {
        // The end: the reader looks at two zero blocks.
        _stopped = !_out.Add(pos, _block, kBlock) || ++_zeroBlocks == 2;
        return;
    }
    UInt64 size = 0;
    const char type = h[156];
    if (_zeroBlocks != 0 || !TarChecksumOk(h) || !ParseTarNumber(h + 124, 12, size) || (type == 'S' && h[482])) {
        _stopped = true;
        return;
    }
    if (!_out.Add(pos, _block, kBlock)) {
        _stopped = true;
        return;
    }
    // A record header keeps its payload and the next header follows right after it; any other
    // header's payload is skipped, with a size from a preceding pax record used in place of its
    // own.
    const bool records = type == 'x' || type == 'g' || type == 'L' || type == 'K';
    if (!records && _haveOverride) {
        size = _sizeOverride;
        _haveOverride = false;
    }
    if (records) {
        if (size > kMaxRecords) {
            _stopped = true;
            return;
        }
        _keepEnd += TarPadded(size);
        _inPax = type == 'x';
    }
    _next = _keepEnd + (records ? 0 : TarPadded(size));
    if (_out.Bytes() > _limit) _stopped = true;
}

} // namespace NPlugin
