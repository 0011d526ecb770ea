#include "streams/DecodedInStream.h"

#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <algorithm>
#include <string.h>

namespace NPlugin {

CDecodedInStream::CDecodedInStream(IInStream *source, std::shared_ptr<std::mutex> sourceLock, UInt64 sourceSize,
                                   int filterCode, UInt64 size, std::shared_ptr<const CDecodedChunks> kept,
                                   std::shared_ptr<const CRestartPoints> points, std::shared_ptr<CKeepBudget> budget,
                                   std::shared_ptr<const CDecodedExcerpts> excerpts)
    : _source(source), _sourceLock(std::move(sourceLock)), _sourceSize(sourceSize), _filterCode(filterCode),
      _kept(std::move(kept)), _points(std::move(points)), _budget(std::move(budget)), _excerpts(std::move(excerpts)),
      _size(size) {
    if (_kept) _size = _kept->Size();
}

CDecodedInStream::~CDecodedInStream() {
    if (_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    if (_budget) _budget->Give(_takenBlocks * static_cast<UInt64>(kBlockSize));
}

// The decoding thread: fills blocks ahead of the reader until _aheadBlocks wait, and starts again
// where the reader asks. Data that stops decoding (cut short, damaged) ends where it stops, so that
// the archive inside keeps what came before and its own reader reports the early end; failures of
// the source itself are passed on.
void CDecodedInStream::Decode() {
    std::unique_ptr<CStreamDecoder> decoder;
    unsigned generation = 0;
    UInt64 pos = 0;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _changed.wait(lock,
                      [&] { return _stop || _generation != generation || (!_ended && _ready.size() < _aheadBlocks); });
        if (_stop) return;
        if (_generation != generation) {
            generation = _generation;
            const CRestartPoint *from = _startPoint;
            pos = _startPos;
            lock.unlock();
            HRESULT res = S_OK;
            try {
                decoder.reset();
                decoder.reset(new CStreamDecoder(_source, _sourceSize, _filterCode, _sourceLock, from));
                decoder->PreferFastInflate();
            } catch (...) {
                res = E_OUTOFMEMORY;
            }
            lock.lock();
            if (res != S_OK && _generation == generation) {
                _error = res;
                _ended = true;
                _changed.notify_all();
            }
            continue;
        }
        CBuffer buf;
        if (!_spare.empty()) {
            buf = std::move(_spare.back());
            _spare.pop_back();
        }
        lock.unlock();
        size_t got = 0;
        HRESULT res = S_OK;
        try {
            if (!buf) buf.reset(new Byte[kBlockSize]);
            res = decoder->Read(buf.get(), kBlockSize, got);
        } catch (...) {
            res = E_OUTOFMEMORY;
        }
        if (res != S_OK || got == 0) decoder.reset(); // its memory goes now, not at the next restart
        lock.lock();
        if (_generation != generation) {
            if (buf) _spare.push_back(std::move(buf));
            continue;
        }
        if (res != S_OK || got == 0) {
            if (buf) _spare.push_back(std::move(buf));
            _error = res;
            _ended = true;
            _changed.notify_all();
            continue;
        }
        CBlock block;
        block.pos = pos;
        block.size = got;
        block.data = std::move(buf);
        pos += got;
        _decodedTo = pos;
        if (block.End() <= _wanted) {
            // The reader skips these bytes.
            _spare.push_back(std::move(block.data));
            continue;
        }
        _ready.push_back(std::move(block));
        _changed.notify_all();
    }
}

// Under the lock: the thread drops what it has and decodes from the nearest restart point at or
// before pos.
void CDecodedInStream::RestartAt(UInt64 pos) {
    _generation++;
    _startPoint = _points ? _points->Find(pos) : nullptr;
    _startPos = _startPoint ? _startPoint->outPos : 0;
    _decodedTo = _startPos;
    _wanted = pos;
    _ended = false;
    _error = S_OK;
    while (!_ready.empty()) {
        _spare.push_back(std::move(_ready.front().data));
        _ready.pop_front();
    }
    if (!_started) {
        while (_aheadBlocks < kAheadBlocks && _budget && _budget->Take(kBlockSize)) {
            _aheadBlocks++;
            _takenBlocks++;
        }
        _thread = std::thread([this] { Decode(); });
        _started = true;
    }
    _changed.notify_all();
}

HRESULT CDecodedInStream::Read(void *data, UInt32 size, UInt32 *processedSize) {
    COM_TRY_BEGIN
    if (processedSize) *processedSize = 0;
    if (size == 0 || _pos >= _size) return S_OK;
    if (_kept) {
        const size_t n = _kept->Copy(_pos, static_cast<Byte *>(data), size);
        _pos += n;
        if (processedSize) *processedSize = static_cast<UInt32>(n);
        return S_OK;
    }
    if (_excerpts) {
        size_t avail = 0;
        if (const Byte *p = _excerpts->Find(_pos, avail)) {
            const size_t n = static_cast<size_t>(std::min<UInt64>({size, avail, _size - _pos}));
            memcpy(data, p, n);
            _pos += n;
            if (processedSize) *processedSize = static_cast<UInt32>(n);
            return S_OK;
        }
    }
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        bool freed = false;
        while (!_ready.empty() && _ready.front().End() <= _pos) {
            _spare.push_back(std::move(_ready.front().data));
            _ready.pop_front();
            freed = true;
        }
        if (freed) _changed.notify_all();
        if (!_ready.empty() && _ready.front().pos <= _pos) {
            const CBlock &block = _ready.front();
            const size_t off = static_cast<size_t>(_pos - block.pos);
            const size_t n = static_cast<size_t>(std::min<UInt64>({size, block.size - off, _size - _pos}));
            memcpy(data, block.data.get() + off, n);
            _pos += n;
            if (processedSize) *processedSize = static_cast<UInt32>(n);
            return S_OK;
        }
        // Behind what is queued, or far ahead of a restart point the thread has not reached.
        bool restart = !_started || !_ready.empty() || _pos < _decodedTo;
        if (!restart && _points) {
            const CRestartPoint *point = _points->Find(_pos);
            restart = point && point->outPos > _decodedTo + kBlockSize * _aheadBlocks;
            // Only where a whole interval would be passed over: an xz stream on several threads has
            // decoded much of the interval the decoder is in, and of the next, by the time its
            // output gets there.
            const CRestartPoint *before = restart ? _points->Find(point->outPos - 1) : nullptr;
            restart = restart && before && before->outPos > _decodedTo;
        }
        if (restart) {
            RestartAt(_pos);
        } else if (_ended) {
            return _error;
        } else if (_wanted < _pos) {
            _wanted = _pos;
        }
        _changed.wait(lock);
    }
    COM_TRY_END
}

HRESULT CDecodedInStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
    COM_TRY_BEGIN
    return SeekPosition(offset, seekOrigin, _size, _pos, newPosition);
    COM_TRY_END
}

HRESULT CDecodedInStream::GetSize(UInt64 *size) {
    *size = _size;
    return S_OK;
}

} // namespace NPlugin
