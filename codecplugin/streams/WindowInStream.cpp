/*
 * Read serves the position from a buffer holding the stream's bytes from _windowStart on. A read
 * outside that buffer either refills it from the current position or, if it asks for a whole
 * window or more, goes straight to the stream. Seek and GetSize only move or report the position
 * within _size.
 */
#include "streams/WindowInStream.h"

#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <algorithm>
#include <string.h>

namespace NPlugin {

CWindowInStream::CWindowInStream(IInStream *in, UInt64 size, size_t windowSize)
    : _in(in), _size(size), _window(windowSize) {}

HRESULT CWindowInStream::Read(void *data, UInt32 size, UInt32 *processedSize) {
    if (processedSize) *processedSize = 0;
    if (size == 0 || _pos >= _size) return S_OK;
    // Reads are clipped at _size, so nothing past it is ever read from the stream.
    size = static_cast<UInt32>(std::min<UInt64>(size, _size - _pos));
    const bool inWindow = _pos >= _windowStart && _pos < _windowStart + _windowFill;
    // A direct read leaves the window as it was, so a later read inside it is still served from
    // memory.
    if (!inWindow && size >= _window.size()) {
        RINOK_PLUGIN(_in->Seek(static_cast<Int64>(_pos), STREAM_SEEK_SET, nullptr));
        UInt32 done = 0;
        const HRESULT res = _in->Read(data, size, &done);
        _pos += done;
        if (processedSize) *processedSize = done;
        return res;
    }
    if (!inWindow) {
        _windowStart = _pos;
        _windowFill = 0;
        size_t got = 0;
        const HRESULT res = ReadStreamAt(_in, _pos, _window.data(),
                                         static_cast<size_t>(std::min<UInt64>(_window.size(), _size - _pos)), got);
        _windowFill = got;
        if (res != S_OK) return res;
        if (got == 0) return S_OK;
    }
    const size_t offset = static_cast<size_t>(_pos - _windowStart);
    // A read that starts in the window but runs past its end returns only what the window holds;
    // the next read starts outside it and refills it from there.
    const UInt32 n = static_cast<UInt32>(std::min<size_t>(size, _windowFill - offset));
    memcpy(data, _window.data() + offset, n);
    _pos += n;
    if (processedSize) *processedSize = n;
    return S_OK;
}

HRESULT CWindowInStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
    return SeekPosition(offset, seekOrigin, _size, _pos, newPosition);
}

HRESULT CWindowInStream::GetSize(UInt64 *size) {
    *size = _size;
    return S_OK;
}

} // namespace NPlugin
