#include "streams/StreamDecoder.h"

#include "streams/XzBlockIndex.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"
#include "coders/Inflater.h"
#include "archive/IArchive.h"

#include <archive.h>
#include <bzlib.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace NPlugin {

namespace {
using namespace NArchive::NExtract;

const size_t kInSize = 1 << 18;
} // namespace

struct CStreamDecoder::CImpl {
    int filterCode;
    z_stream z;
    bz_stream bz;
    lzma_stream xz = LZMA_STREAM_INIT;
    ZSTD_DCtx *zstd = nullptr;
    bool active = false;
    bool preferFast = false;
    std::unique_ptr<CInflater> fast; // decodes the current gzip member when set
    bool zlibInited = false;

    explicit CImpl(int code) : filterCode(code) {
        memset(&z, 0, sizeof(z));
        memset(&bz, 0, sizeof(bz));
    }
    ~CImpl() {
        Stop();
        ZSTD_freeDCtx(zstd);
    }

    HRESULT Start() {
        Stop();
        bool ok = false;
        switch (filterCode) {
        case ARCHIVE_FILTER_GZIP:
            if (preferFast) {
                if (!fast) fast.reset(new (std::nothrow) CInflater(CInflater::EFormat::kGzip, true));
                if (fast) fast->Reset();
                ok = fast != nullptr;
            } else {
                ok = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
                zlibInited = ok;
            }
            break;
        case ARCHIVE_FILTER_BZIP2:
            ok = BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK;
            break;
        case ARCHIVE_FILTER_ZSTD:
            if (!zstd) {
                zstd = ZSTD_createDCtx();
                // Frames written with a long window (zstd --long) are read as their tool reads them.
                if (zstd) ZSTD_DCtx_setParameter(zstd, ZSTD_d_windowLogMax, 31);
            }
            ok = zstd && !ZSTD_isError(ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only));
            break;
        default: {
            // One stream at a time: what follows it is looked at before another one is started.
            // Streams of several blocks (xz -T) decode on several threads; the output is the same,
            // up to the last byte before a damaged spot. The threads' buffers are bounded: past the
            // limit the library decodes on one thread. Each thread holds a whole block in and out
            // (24 MiB decoded from xz -T0), so a lower bound leaves too few threads: a .tar.xz is
            // decoded at open and again for extraction, and at 128 MiB that takes longer than a
            // peer that decodes it once on one thread (on one thread, twice as long).
            lzma_mt mt;
            memset(&mt, 0, sizeof(mt));
            mt.flags = LZMA_TELL_UNSUPPORTED_CHECK;
            mt.threads = std::max(1u, std::min(lzma_cputhreads(), 16u));
            mt.memlimit_threading = std::min<uint64_t>(lzma_physmem() / 4, 256 << 20);
            mt.memlimit_stop = UINT64_MAX;
            ok = lzma_stream_decoder_mt(&xz, &mt) == LZMA_OK;
            break;
        }
        }
        if (!ok) return E_OUTOFMEMORY;
        active = true;
        return S_OK;
    }
    void Stop() {
        if (!active) return;
        active = false;
        switch (filterCode) {
        case ARCHIVE_FILTER_GZIP:
            if (zlibInited) inflateEnd(&z);
            zlibInited = false;
            break;
        case ARCHIVE_FILTER_BZIP2:
            BZ2_bzDecompressEnd(&bz);
            break;
        case ARCHIVE_FILTER_ZSTD:
            break;
        default:
            lzma_end(&xz);
            break;
        }
    }
};

bool CStreamDecoder::Handles(int filterCode) {
    return filterCode == ARCHIVE_FILTER_GZIP || filterCode == ARCHIVE_FILTER_BZIP2 || filterCode == ARCHIVE_FILTER_XZ ||
           filterCode == ARCHIVE_FILTER_ZSTD;
}

CStreamDecoder::CStreamDecoder(IInStream *source, UInt64 sourceSize, int filterCode,
                               std::shared_ptr<std::mutex> sourceLock, const CRestartPoint *from)
    : _source(source), _sourceLock(std::move(sourceLock)), _sourceSize(sourceSize), _in(kInSize),
      _result(NOperationResult::kOK), _impl(new CImpl(filterCode)) {
    if (!from) return;
    _sourcePos = from->inPos;
    _outPos = from->outPos;
    _memberStart = from->inPos;
    if (from->fastState) {
        _memberStart = from->memberStart;
        _impl->preferFast = true;
        _impl->fast.reset(new (std::nothrow) CInflater(CInflater::EFormat::kGzip, true));
        if (_impl->fast && _impl->fast->Restore(*from->fastState))
            _impl->active = true;
        else
            _startResult = E_OUTOFMEMORY;
    } else if (from->inflateState) {
        if (inflateCopy(&_impl->z, from->inflateState.get()) == Z_OK)
            _impl->active = _impl->zlibInited = true;
        else
            _startResult = E_OUTOFMEMORY;
    }
    if (from->xzStream) _startResult = StartAtXzBlock(*from);
}

// The library is handed a stream of the blocks from this one on: a stream header in front of them,
// and an index and footer of just those blocks in place of the stream's own. It decodes them as it
// decodes any stream, on several threads and checking each block, and what follows the stream's
// footer in the source is read on as after any stream.
HRESULT CStreamDecoder::StartAtXzBlock(const CRestartPoint &from) {
    CInsert head, tail;
    if (!CXzBlockIndex::Frame(*from.xzStream, from.xzBlock, head.bytes, tail.bytes)) return E_FAIL;
    head.at = head.resume = from.inPos;
    tail.at = from.xzStream->indexStart;
    tail.resume = from.xzStream->end;
    _inserts.push_back(std::move(head));
    _inserts.push_back(std::move(tail));
    return S_OK;
}

void CRestartPoints::Add(CRestartPoint point) {
    _points.push_back(std::move(point));
    if (_points.size() <= kMaxPoints) return;
    size_t kept = 0;
    for (size_t i = 1; i < _points.size(); i += 2)
        _points[kept++] = std::move(_points[i]);
    _points.resize(kept);
    _interval *= 2;
}

const CRestartPoint *CRestartPoints::Find(UInt64 outPos) const {
    auto it = std::upper_bound(_points.begin(), _points.end(), outPos,
                               [](UInt64 pos, const CRestartPoint &p) { return pos < p.outPos; });
    return it == _points.begin() ? nullptr : &*(it - 1);
}

void CStreamDecoder::OfferRestart(CRestartPoints &points) {
    if (_ended || !points.Wants(_outPos)) return;
    CRestartPoint point;
    point.outPos = _outPos;
    point.inPos = InProcessed();
    if (!_freshStart) {
        if (_impl->filterCode != ARCHIVE_FILTER_GZIP || !_impl->active) return;
        if (_impl->fast && !_impl->zlibInited) {
            point.fastState = _impl->fast->Snapshot();
            if (!point.fastState) return;
            point.memberStart = _memberStart;
            points.Add(std::move(point));
            return;
        }
        if (!_impl->zlibInited) return;
        std::shared_ptr<z_stream> z(new z_stream(), [](z_stream *p) {
            inflateEnd(p);
            delete p;
        });
        if (inflateCopy(z.get(), &_impl->z) != Z_OK) return;
        point.inflateState = std::move(z);
    }
    points.Add(std::move(point));
}

CStreamDecoder::~CStreamDecoder() {}

void CStreamDecoder::PreferFastInflate() {
    _impl->preferFast = true;
}

void CStreamDecoder::End(Int32 result) {
    _ended = true;
    _result = result;
    _impl->Stop();
}

// Keeps at least `need` unread bytes in the buffer unless the input ends first. The source may be
// shared with other readers, so each read seeks to where this one left off.
HRESULT CStreamDecoder::Fill(size_t need) {
    if (_inLen - _inPos >= need || _inputEnded) return S_OK;
    memmove(_in.data(), _in.data() + _inPos, _inLen - _inPos);
    _inLen -= _inPos;
    _inPos = 0;
    while (_inLen < need && !_inputEnded) {
        if (!_inserts.empty() && _sourcePos == _inserts.front().at) {
            CInsert &insert = _inserts.front();
            const size_t n = std::min(_in.size() - _inLen, insert.bytes.size() - insert.done);
            memcpy(_in.data() + _inLen, insert.bytes.data() + insert.done, n);
            _inLen += n;
            insert.done += n;
            if (insert.done == insert.bytes.size()) {
                _sourcePos = insert.resume;
                _inserts.pop_front();
            }
            continue;
        }
        size_t got = 0;
        const UInt64 stop = _inserts.empty() ? _sourceSize : std::min(_sourceSize, _inserts.front().at);
        const size_t want =
            static_cast<size_t>(std::min<UInt64>(_in.size() - _inLen, stop > _sourcePos ? stop - _sourcePos : 0));
        if (want != 0) {
            std::unique_lock<std::mutex> lock;
            if (_sourceLock) lock = std::unique_lock<std::mutex>(*_sourceLock);
            RINOK_PLUGIN(_source->Seek(static_cast<Int64>(_sourcePos), STREAM_SEEK_SET, nullptr));
            RINOK_PLUGIN(ReadStreamMax(_source, _in.data() + _inLen, want, got));
        }
        if (got == 0) _inputEnded = true;
        _inLen += got;
        _sourcePos += got;
    }
    return S_OK;
}

// At the end of one member or stream another one may follow (for xz after its zero padding, four
// bytes at a time) and is read on. Anything else there is data after the end: the decoded data is
// whole, and the caller reports the rest.
HRESULT CStreamDecoder::AfterStreamEnd() {
    const int code = _impl->filterCode;
    UInt64 end = InProcessed();
    if (code == ARCHIVE_FILTER_XZ) {
        UInt64 zeros = 0;
        for (;;) {
            RINOK_PLUGIN(Fill(1));
            if (_inPos == _inLen || _in[_inPos] != 0) break;
            _inPos++;
            zeros++;
        }
        // xz -t calls padding that is no multiple of four bytes corrupt data, between streams as
        // after the last one.
        if (zeros % 4 != 0) {
            End(NOperationResult::kDataError);
            return S_OK;
        }
        end = InProcessed();
    }
    const size_t magicSize = code == ARCHIVE_FILTER_GZIP ? 2 : code == ARCHIVE_FILTER_XZ ? 6 : 4;
    RINOK_PLUGIN(Fill(magicSize));
    const Byte *p = _in.data() + _inPos;
    bool another = false;
    if (_inLen - _inPos >= magicSize && end == InProcessed()) {
        switch (code) {
        case ARCHIVE_FILTER_GZIP:
            another = p[0] == 0x1F && p[1] == 0x8B;
            break;
        case ARCHIVE_FILTER_BZIP2:
            another = memcmp(p, "BZh", 3) == 0 && p[3] >= '1' && p[3] <= '9';
            break;
        case ARCHIVE_FILTER_ZSTD:
            // A frame, or a skippable frame (magic 0x184D2A5?), which the library passes over.
            another = (p[0] == 0x28 && p[1] == 0xB5 && p[2] == 0x2F && p[3] == 0xFD) ||
                      ((p[0] & 0xF0) == 0x50 && p[1] == 0x2A && p[2] == 0x4D && p[3] == 0x18);
            break;
        default:
            another = memcmp(p,
                             "\xFD"
                             "7zXZ",
                             6) == 0;
            break;
        }
    }
    if (another) {
        _freshStart = true;
        if (code == ARCHIVE_FILTER_GZIP) {
            _memberStart = InProcessed();
            if (_impl->preferFast) {
                // A member that started mid-stream from a copied zlib state is followed by fast ones.
                if (_impl->zlibInited) {
                    inflateEnd(&_impl->z);
                    _impl->zlibInited = false;
                }
                return _impl->Start();
            }
            return inflateReset(&_impl->z) == Z_OK ? S_OK : E_FAIL;
        }
        if (code == ARCHIVE_FILTER_ZSTD) return S_OK;
        return _impl->Start();
    }
    if (end < _sourceSize) {
        _tail = true;
        _dataEnd = end;
    }
    End(NOperationResult::kOK);
    return S_OK;
}

// One call of the library.
HRESULT CStreamDecoder::Step(Byte *out, size_t outSize, size_t &produced) {
    produced = 0;
    _freshStart = false;
    RINOK_PLUGIN(Fill(_need));
    const size_t avail = _inLen - _inPos;
    Byte *in = _in.data() + _inPos;
    size_t used = 0;
    bool streamEnd = false;
    switch (_impl->filterCode) {
    case ARCHIVE_FILTER_GZIP: {
        if (_impl->fast && !_impl->zlibInited) {
            switch (_impl->fast->Inflate(in, avail, used, out, outSize, produced, _inputEnded)) {
            case CInflater::EResult::kOk:
                break;
            case CInflater::EResult::kStreamEnd:
                streamEnd = true;
                break;
            case CInflater::EResult::kRestart:
                // zlib takes the member over from its first byte; what was handed out is skipped.
                _sourcePos = _memberStart;
                _inPos = _inLen = 0;
                _inputEnded = false;
                _need = 1;
                return S_OK;
            case CInflater::EResult::kCrcError:
                End(NOperationResult::kCRCError);
                break;
            case CInflater::EResult::kUnexpectedEnd:
                End(NOperationResult::kUnexpectedEnd);
                break;
            case CInflater::EResult::kMemError:
                return E_OUTOFMEMORY;
            default:
                End(NOperationResult::kDataError);
                break;
            }
            break;
        }
        z_stream &z = _impl->z;
        z.next_in = in;
        z.avail_in = static_cast<uInt>(avail);
        z.next_out = out;
        z.avail_out = static_cast<uInt>(std::min<size_t>(outSize, 1u << 30));
        const uInt outBefore = z.avail_out;
        const int r = inflate(&z, Z_NO_FLUSH);
        used = avail - z.avail_in;
        produced = outBefore - z.avail_out;
        if (r == Z_STREAM_END) {
            streamEnd = true;
        } else if (r == Z_MEM_ERROR) {
            return E_OUTOFMEMORY;
        } else if (r == Z_BUF_ERROR || (r == Z_OK && used == 0 && produced == 0)) {
            if (_inputEnded && avail == used) End(NOperationResult::kUnexpectedEnd);
        } else if (r != Z_OK) {
            const char *msg = z.msg ? z.msg : "";
            End(strstr(msg, "check") && !strstr(msg, "header") ? NOperationResult::kCRCError
                                                               : NOperationResult::kDataError);
        }
        break;
    }
    case ARCHIVE_FILTER_BZIP2: {
        bz_stream &bz = _impl->bz;
        bz.next_in = reinterpret_cast<char *>(in);
        bz.avail_in = static_cast<unsigned>(avail);
        bz.next_out = reinterpret_cast<char *>(out);
        bz.avail_out = static_cast<unsigned>(std::min<size_t>(outSize, 1u << 30));
        const unsigned outBefore = bz.avail_out;
        const int r = BZ2_bzDecompress(&bz);
        used = avail - bz.avail_in;
        produced = outBefore - bz.avail_out;
        if (r == BZ_STREAM_END) {
            streamEnd = true;
        } else if (r == BZ_MEM_ERROR) {
            return E_OUTOFMEMORY;
        } else if (r == BZ_OK) {
            if (used == 0 && produced == 0 && _inputEnded && avail == 0) End(NOperationResult::kUnexpectedEnd);
        } else {
            End(NOperationResult::kDataError);
        }
        break;
    }
    case ARCHIVE_FILTER_ZSTD: {
        ZSTD_inBuffer zin = {in, avail, 0};
        ZSTD_outBuffer zout = {out, outSize, 0};
        const size_t r = ZSTD_decompressStream(_impl->zstd, &zout, &zin);
        used = zin.pos;
        produced = zout.pos;
        if (ZSTD_isError(r)) {
            const ZSTD_ErrorCode e = ZSTD_getErrorCode(r);
            if (e == ZSTD_error_memory_allocation) return E_OUTOFMEMORY;
            End(e == ZSTD_error_checksum_wrong ? NOperationResult::kCRCError : NOperationResult::kDataError);
        } else if (r == 0) {
            streamEnd = true;
        } else if (used == 0 && produced == 0 && _inputEnded && avail == 0) {
            End(NOperationResult::kUnexpectedEnd);
        }
        break;
    }
    default: {
        lzma_stream &xz = _impl->xz;
        xz.next_in = in;
        xz.avail_in = avail;
        xz.next_out = out;
        xz.avail_out = outSize;
        const lzma_ret r = lzma_code(&xz, _inputEnded ? LZMA_FINISH : LZMA_RUN);
        used = avail - xz.avail_in;
        produced = outSize - xz.avail_out;
        if (r == LZMA_UNSUPPORTED_CHECK) {
            // Told once, after the stream header; the data decodes on unchecked.
            _unverifiedCheck = true;
            if (used == 0 && produced == 0) {
                _need = 1;
                return S_OK;
            }
        } else if (r == LZMA_STREAM_END) {
            streamEnd = true;
        } else if (r == LZMA_MEM_ERROR) {
            return E_OUTOFMEMORY;
        } else if (r == LZMA_BUF_ERROR) {
            if (_inputEnded) End(NOperationResult::kUnexpectedEnd);
        } else if (r != LZMA_OK) {
            End(NOperationResult::kDataError);
        }
        break;
    }
    }
    _inPos += used;
    if (streamEnd) {
        _need = 1;
        return AfterStreamEnd();
    }
    // A library that neither takes input nor gives output wants more than the buffer holds; when
    // there is no more, the stream is cut. Never the same call again: that would spin for ever.
    if (used == 0 && produced == 0 && !_ended) {
        if (_inputEnded)
            End(NOperationResult::kUnexpectedEnd);
        else if (avail >= _in.size())
            End(NOperationResult::kDataError);
        else
            _need = avail + 1;
    } else {
        _need = 1;
    }
    return S_OK;
}

HRESULT CStreamDecoder::Read(Byte *data, size_t size, size_t &got) {
    got = 0;
    RINOK_PLUGIN(_startResult);
    if (!_ended && !_impl->active) RINOK_PLUGIN(_impl->Start());
    while (got < size && !_ended) {
        size_t produced = 0;
        RINOK_PLUGIN(Step(data + got, size - got, produced));
        got += produced;
        _outPos += produced;
        if (_freshStart && _impl->filterCode == ARCHIVE_FILTER_XZ) {
            if (_streamStarts.size() < kMaxStreamStarts)
                _streamStarts.emplace_back(_outPos, InProcessed());
            else
                _streamStartsLost = true;
        }
        // Stops where a new member starts, so that a restart point can be taken there.
        if (_freshStart && got != 0) break;
    }
    return S_OK;
}

bool CKeepBudget::Take(UInt64 n) {
    UInt64 left = _left.load();
    do {
        if (left < n) return false;
    } while (!_left.compare_exchange_weak(left, left - n));
    return true;
}

void CDecodedChunks::CUnmap::operator()(Byte *p) const {
    munmap(p, kChunkSize);
}

// The decoder fills a few small blocks in turn, and a thread of its own moves each filled block into
// the store. Storing touches memory pages never used before, which on some machines costs half as
// much as decoding gzip; this way both run at once and the decoder keeps writing to blocks
// that stay in its cache. The thread starts with the second block, so that small streams do
// without it, and without a thread the blocks are stored in turn by the decoding one.
class CDecodedChunks::CKeeper {
    static const size_t kBlockSize = 1 << 18;
    static const unsigned kBlocks = 16;
    struct CJob {
        unsigned block;
        size_t size;
    };
    CDecodedChunks &_owner;
    std::unique_ptr<Byte[]> _blocks[kBlocks];
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<CJob> _jobs;
    std::vector<unsigned> _free;
    bool _storing = false;
    bool _stop = false;
    bool _failed = false;
    std::atomic<bool> _dead{false}; // the thread ended on an error of its own
    bool _threadTried = false;
    std::thread _thread;
    unsigned _cur = 0;
    size_t _curSize = 0;

    bool Store(const CJob &job) {
        try {
            return _owner.Keep(_blocks[job.block].get(), job.size);
        } catch (...) {
            return false;
        }
    }

    void Run() {
        try {
            std::unique_lock<std::mutex> lock(_mutex);
            for (;;) {
                _changed.wait(lock, [&] { return _stop || !_jobs.empty(); });
                if (_jobs.empty()) return;
                const CJob job = _jobs.front();
                _jobs.pop_front();
                _storing = true;
                const bool skip = _failed;
                lock.unlock();
                const bool ok = skip || Store(job);
                lock.lock();
                _storing = false;
                if (!ok) _failed = true;
                _free.push_back(job.block);
                _changed.notify_all();
            }
        } catch (...) {
            // Only the locking can throw: the decoder is told that the store is lost.
            _dead = true;
            _changed.notify_all();
        }
    }

    // Hands the filled block over and takes an empty one.
    bool Submit() {
        if (_curSize == 0) return true;
        const CJob job = {_cur, _curSize};
        _curSize = 0;
        if (!_threadTried) {
            _threadTried = true;
            try {
                _thread = std::thread([this] { Run(); });
            } catch (...) {
                // no thread to be had: the blocks are stored in turn
            }
        }
        if (!_thread.joinable()) return Store(job);
        std::unique_lock<std::mutex> lock(_mutex);
        if (_failed || _dead) return false;
        _jobs.push_back(job);
        _changed.notify_all();
        _changed.wait(lock, [&] { return !_free.empty() || _dead; });
        if (_dead) return false;
        _cur = _free.back();
        _free.pop_back();
        if (!_blocks[_cur]) _blocks[_cur].reset(new Byte[kBlockSize]);
        return !_failed;
    }

public:
    explicit CKeeper(CDecodedChunks &owner) : _owner(owner) {
        _blocks[0].reset(new Byte[kBlockSize]);
        for (unsigned i = kBlocks - 1; i > 0; i--)
            _free.push_back(i);
    }
    ~CKeeper() {
        if (!_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _jobs.clear();
            _stop = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    Byte *Tail(size_t &room) {
        room = kBlockSize - _curSize;
        return _blocks[_cur].get() + _curSize;
    }
    bool Grow(size_t n) {
        _curSize += n;
        return _curSize < kBlockSize || Submit();
    }
    // Everything is stored, and the thread has ended.
    bool Finish() {
        if (!_thread.joinable()) {
            const CJob job = {_cur, _curSize};
            _curSize = 0;
            return job.size == 0 || Store(job);
        }
        {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_curSize != 0) {
                _jobs.push_back({_cur, _curSize});
                _curSize = 0;
            }
            _changed.notify_all();
            _changed.wait(lock, [&] { return (_jobs.empty() && !_storing) || _dead; });
            _stop = true;
        }
        _changed.notify_all();
        _thread.join();
        return !_failed && !_dead;
    }
};

CDecodedChunks::CDecodedChunks(std::shared_ptr<CKeepBudget> budget) : _budget(std::move(budget)) {}

CDecodedChunks::~CDecodedChunks() {
    _keeper.reset();
    if (_budget) _budget->Give(_chunks.size() * static_cast<UInt64>(kChunkSize));
}

// Runs on the keeper's thread. Chunks are mapped with their pages in place: one call instead of a
// page fault per page.
bool CDecodedChunks::Keep(const Byte *data, size_t size) {
    while (size != 0) {
        const size_t used = static_cast<size_t>(_size % kChunkSize);
        if (used == 0 && _size / kChunkSize == _chunks.size()) {
            if (_budget && !_budget->Take(kChunkSize)) return false;
            void *p =
                mmap(nullptr, kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (p == MAP_FAILED) {
                if (_budget) _budget->Give(kChunkSize);
                return false;
            }
            try {
                _chunks.emplace_back(static_cast<Byte *>(p));
            } catch (...) {
                munmap(p, kChunkSize);
                if (_budget) _budget->Give(kChunkSize);
                throw;
            }
        }
        const size_t n = std::min(size, kChunkSize - used);
        memcpy(_chunks[static_cast<size_t>(_size / kChunkSize)].get() + used, data, n);
        data += n;
        size -= n;
        _size += n;
    }
    return true;
}

Byte *CDecodedChunks::Tail(size_t &room) {
    if (!_keeper) _keeper.reset(new CKeeper(*this));
    return _keeper->Tail(room);
}

bool CDecodedChunks::Grow(size_t n) {
    return _keeper && _keeper->Grow(n);
}

bool CDecodedChunks::Finish() {
    if (!_keeper) return true;
    const bool ok = _keeper->Finish();
    _keeper.reset();
    return ok;
}

size_t CDecodedChunks::Copy(UInt64 pos, Byte *data, size_t size) const {
    size_t done = 0;
    while (done < size && pos < _size) {
        const size_t chunk = static_cast<size_t>(pos / kChunkSize), off = static_cast<size_t>(pos % kChunkSize);
        const size_t n = static_cast<size_t>(std::min<UInt64>({size - done, kChunkSize - off, _size - pos}));
        memcpy(data + done, _chunks[chunk].get() + off, n);
        done += n;
        pos += n;
    }
    return done;
}

} // namespace NPlugin
