#include "libarchive/TarChecksumMender.h"
#include "libarchive/TarRecords.h"

#include <string.h>

namespace NPlugin {

namespace {

const size_t kBlock = 512;
const size_t kSumField = 148;
const size_t kSumLength = 8;
const UInt64 kMaxPaxScan = 1 << 16;

// Where the digits of the checksum field end, when they are digits up to a NUL or a space; 0 when
// they are not.
size_t DigitsEnd(const Byte *h) {
    const Byte *f = h + kSumField;
    size_t i = 0;
    while (i < kSumLength && f[i] == ' ')
        i++;
    const size_t first = i;
    while (i < kSumLength && f[i] >= '0' && f[i] <= '7')
        i++;
    return i == first || i == kSumLength || (f[i] != 0 && f[i] != ' ') ? 0 : i;
}

// Whether the digits match the header's sum (unsigned, or signed as some old writers summed).
bool SumHolds(const Byte *h, size_t end) {
    UInt64 stored = 0;
    for (size_t i = 0; i < end; i++)
        if (h[kSumField + i] != ' ') stored = (stored << 3) | static_cast<UInt64>(h[kSumField + i] - '0');
    UInt64 sum = 0;
    Int64 signedSum = 0;
    for (size_t k = 0; k < kBlock; k++) {
        const Byte b = k >= kSumField && k < kSumField + kSumLength ? ' ' : h[k];
        sum += b;
        signedSum += static_cast<signed char>(b);
    }
    return stored == sum || static_cast<Int64>(stored) == signedSum;
}

} // namespace

void CTarChecksumMender::Header(Byte *h, UInt64 pos) {
    if (_extensions) {
        _extensions = h[504] != 0;
        _next = pos + kBlock + (_extensions ? 0 : _dataAfter);
        return;
    }
    const size_t end = DigitsEnd(h);
    UInt64 size = 0;
    if (end == 0 || !ParseTarNumber(reinterpret_cast<const char *>(h) + 124, 12, size)) {
        _lost = true; // the zeros of the end, or no header: nothing more to look at
        return;
    }
    // Only a field with other bytes behind the digits' end is changed, into what libarchive takes,
    // and only when the sum holds (it counts the field as spaces).
    bool clean = true;
    for (size_t i = kSumField + end + 1; i < kSumField + kSumLength; i++)
        clean = clean && (h[i] == ' ' || h[i] == 0);
    if (!clean && SumHolds(h, end)) {
        for (size_t i = kSumField + end + 1; i < kSumField + kSumLength; i++)
            if (h[i] != ' ' && h[i] != 0) h[i] = ' ';
    }
    const Byte type = h[156];
    if (_haveOverride && type != 'x' && type != 'g' && type != 'L' && type != 'K') {
        size = _sizeOverride;
        _haveOverride = false;
    }
    if (type == 'x' && size <= kMaxPaxScan) {
        // Its records may stand past this read; then they are looked at no further.
        _pendingPax = true;
        _paxStart = pos + kBlock;
        _paxSize = size;
    }
    if (type == 'S' && h[482]) {
        _extensions = true;
        _dataAfter = TarPadded(size);
        _next = pos + kBlock;
        return;
    }
    _next = pos + kBlock + TarPadded(size);
}

void CTarChecksumMender::Pass(Byte *data, UInt64 pos, size_t size) {
    const UInt64 end = pos + size;
    while (!_lost) {
        if (_pendingPax) {
            if (_paxStart >= pos && _paxStart < end && _paxStart + _paxSize > end) return; // in the next read
            if (_paxStart < pos || _paxStart + _paxSize > end) {
                _pendingPax = false;
            } else {
                UInt64 s = 0;
                if (TarPaxSize(data + (_paxStart - pos), static_cast<size_t>(_paxSize), s)) {
                    _sizeOverride = s;
                    _haveOverride = true;
                }
                _pendingPax = false;
            }
        }
        if (_next < pos) {
            _lost = true; // the reader went past a header without reading it
            return;
        }
        if (_next + kBlock > end) return;
        Header(data + (_next - pos), _next);
    }
}

} // namespace NPlugin
