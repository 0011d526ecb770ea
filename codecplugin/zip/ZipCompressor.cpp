/*
 * Add reads each entry on the calling thread and cuts it into jobs. Deflate input becomes 1 MiB
 * blocks, each carrying the 32 KiB before it as a dictionary; bzip2 or LZMA input becomes one job
 * when it ends within about kWholeLimit bytes. Submit keeps jobs in _inFlight in input order and,
 * once two wait, starts the workers, which take jobs from _queue under _mutex. WriteFront writes
 * the oldest job to the sink or the spool file and folds its sizes and CRC into its entry, so
 * output keeps input order however the workers finish. Larger bzip2 or LZMA entries are compressed
 * inline after a drain.
 */
#include "zip/ZipCompressor.h"

#include "PropVariantUtils.h"
#include "StreamUtils.h"
#include "common/MyCom.h"

#include <algorithm>
#include <bzlib.h>
#include <lzma.h>
#include <string.h>
#include <zlib.h>

namespace NPlugin {

// done and failed are set by a worker under _mutex and read by WriteFront after it waits on
// _jobDone; out and crc are filled before done is set.
struct CZipCompressor::CJob {
    size_t entry = 0;
    CByteBuffer in;
    CByteBuffer dict; // deflate: the 32 KiB of the entry before this block
    size_t inSize = 0;
    // first and last place the job in its entry: a deflate job that is not last ends with a sync
    // flush so that the next block can follow it in the same stream.
    bool first = false;
    bool last = false;
    bool store = false;
    CByteBuffer out;
    UInt32 crc = 0;
    bool done = false;
    bool failed = false;
    HRESULT result = S_OK;
    size_t budget = 0; // bytes counted against the memory bound while the job is in flight
};

namespace {

const size_t kBlock = 1 << 20;
const size_t kWindow = 32 << 10;
const size_t kWholeLimit = 8 << 20;
const size_t kReadChunk = 1 << 18;
const size_t kFirstRead = 64 << 10;

UInt32 Crc(UInt32 crc, const Byte *p, size_t n) {
    return static_cast<UInt32>(crc32(crc, p, static_cast<uInt>(n)));
}

// One deflate block: primed with what came before, ended on a byte boundary unless it is the last.
bool DeflateBlock(CZipCompressor::CJob &j, int level) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    // A small entry gets a window and hash table its size: setting up and clearing the full ones
    // costs more than compressing a few kilobytes.
    int windowBits = 15;
    int memLevel = 8;
    // Example: a 3000-byte entry with no dictionary gets windowBits 12, the first power of two at
    // or above its size (4096), and memLevel 12 - 7 = 5.
    if (j.dict.empty() && j.in.size() < (size_t(1) << 15)) {
        windowBits = 9;
        while ((size_t(1) << windowBits) < j.in.size())
            windowBits++;
        memLevel = std::max(1, std::min(8, windowBits - 7));
    }
    // Negative windowBits makes zlib write raw deflate with no header or trailer, the form a zip
    // entry holds; levels above 9 are cut to 9.
    if (deflateInit2(&z, level < 0 ? Z_DEFAULT_COMPRESSION : std::min(level, 9), Z_DEFLATED, -windowBits, memLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    if (!j.dict.empty()) deflateSetDictionary(&z, j.dict.data(), static_cast<uInt>(j.dict.size()));
    // The buffer is sized so one deflate call takes the whole block. A block that is not last
    // counts as ok only if all its input went in and output room was left, since a full buffer
    // could leave flush output behind.
    j.out.resize(deflateBound(&z, static_cast<uLong>(j.in.size())) + 64);
    z.next_in = j.in.data();
    z.avail_in = static_cast<uInt>(j.in.size());
    z.next_out = j.out.data();
    z.avail_out = static_cast<uInt>(j.out.size());
    const int r = deflate(&z, j.last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = j.last ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0 && z.avail_out != 0);
    j.out.resize(z.total_out);
    deflateEnd(&z);
    return ok;
}

// A BZip2 or LZMA stream fed in pieces; output is appended.
class CStreamEncoder {
    zip_int32_t _method;
    bz_stream _bz;
    lzma_stream _lz = LZMA_STREAM_INIT;
    bool _ready = false;

public:
    explicit CStreamEncoder(zip_int32_t method) : _method(method) { memset(&_bz, 0, sizeof(_bz)); }
    ~CStreamEncoder() {
        if (!_ready) return;
        if (_method == ZIP_CM_BZIP2)
            BZ2_bzCompressEnd(&_bz);
        else
            lzma_end(&_lz);
    }
    CStreamEncoder(const CStreamEncoder &) = delete;
    CStreamEncoder &operator=(const CStreamEncoder &) = delete;

    bool Init(int level, CByteBuffer &out) {
        if (_method == ZIP_CM_BZIP2) {
            // A level below 1 gives bzip2's largest block size, 9.
            _ready = BZ2_bzCompressInit(&_bz, level < 1 ? 9 : std::min(level, 9), 0, 0) == BZ_OK;
            return _ready;
        }
        lzma_options_lzma options;
        // lzma_lzma_preset returns true on failure; a negative level takes preset 5.
        if (lzma_lzma_preset(&options, level < 0 ? 5 : static_cast<uint32_t>(std::min(level, 9)))) return false;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        // The zip form of LZMA: the coder's version, the length of its properties, the properties.
        Byte header[9] = {9, 4, 5, 0};
        if (lzma_properties_encode(&filters[0], header + 4) != LZMA_OK) return false;
        _ready = lzma_raw_encoder(&_lz, filters) == LZMA_OK;
        out.insert(out.end(), header, header + sizeof(header));
        return _ready;
    }

    bool Code(const Byte *in, size_t size, bool finish, CByteBuffer &out) {
        const size_t kStep = 1 << 16;
        if (_method == ZIP_CM_BZIP2) {
            _bz.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
            _bz.avail_in = static_cast<unsigned>(size);
        } else {
            _lz.next_in = in;
            _lz.avail_in = size;
        }
        // Output grows by kStep each turn and is cut back to what was produced. Without finish the
        // loop ends once all input is taken, and the coder may still hold output for a later call.
        for (;;) {
            const size_t used = out.size();
            out.resize(used + kStep);
            bool end;
            size_t produced;
            if (_method == ZIP_CM_BZIP2) {
                _bz.next_out = reinterpret_cast<char *>(out.data() + used);
                _bz.avail_out = kStep;
                const int r = BZ2_bzCompress(&_bz, finish ? BZ_FINISH : BZ_RUN);
                if (r < 0) return false;
                produced = kStep - _bz.avail_out;
                end = finish ? r == BZ_STREAM_END : _bz.avail_in == 0;
            } else {
                _lz.next_out = out.data() + used;
                _lz.avail_out = kStep;
                const lzma_ret r = lzma_code(&_lz, finish ? LZMA_FINISH : LZMA_RUN);
                if (r != LZMA_OK && r != LZMA_STREAM_END) return false;
                produced = kStep - _lz.avail_out;
                end = finish ? r == LZMA_STREAM_END : _lz.avail_in == 0;
            }
            out.resize(used + produced);
            if (end) return true;
        }
    }
};

bool CompressWhole(CZipCompressor::CJob &j, zip_int32_t method, int level) {
    CStreamEncoder encoder(method);
    return encoder.Init(level, j.out) && encoder.Code(j.in.data(), j.in.size(), true, j.out);
}

} // namespace

CZipCompressor::CZipCompressor(zip_int32_t method, int level, UInt32 numThreads)
    : _method(method), _level(level), _numThreads(numThreads == 0 ? 1 : numThreads) {}

CZipCompressor::~CZipCompressor() {
    {
        // _stop is set under the lock so that a waiting worker sees it; a worker returns on _stop
        // even with jobs still queued.
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _workReady.notify_all();
    for (std::thread &t : _threads)
        t.join();
    if (_spool) fclose(_spool);
}

HRESULT CZipCompressor::Start(const std::function<HRESULT(UInt64, UInt64)> &ratio, IZipEntrySink *sink) {
    _ratio = ratio;
    _sink = sink;
    // With a sink nothing is spooled. Without one, _spoolBuf serves as the file's buffer and must
    // outlive it, which holds because the destructor body closes the file before members go.
    if (_sink) return S_OK;
    _spool = tmpfile();
    if (!_spool) return E_FAIL;
    _spoolBuf.resize(1 << 20);
    setvbuf(_spool, _spoolBuf.data(), _IOFBF, _spoolBuf.size());
    return S_OK;
}

bool CZipCompressor::RunJob(CJob &j) {
    j.crc = Crc(0, j.in.data(), j.in.size());
    bool ok = false;
    // Stored jobs, and any method besides deflate, bzip2 and LZMA, pass through: the input buffer
    // becomes the output.
    switch (j.store ? ZIP_CM_STORE : _method) {
    case ZIP_CM_DEFLATE:
        ok = DeflateBlock(j, _level);
        break;
    case ZIP_CM_BZIP2:
    case ZIP_CM_LZMA:
        ok = CompressWhole(j, _method, _level);
        break;
    default:
        j.out.swap(j.in);
        ok = true;
        break;
    }
    // Input and dictionary are freed as soon as the job is coded, so a job waiting to be written
    // holds only its output.
    CByteBuffer().swap(j.in);
    CByteBuffer().swap(j.dict);
    return ok;
}

void CZipCompressor::Worker() {
    for (;;) {
        CJob *j = nullptr;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _workReady.wait(lock, [this] { return _stop || !_queue.empty(); });
            if (_stop) return;
            j = _queue.front();
            _queue.pop_front();
        }
        bool ok = false;
        // Nothing may leave a worker thread: a failure is the job's result.
        try {
            ok = RunJob(*j);
        } catch (...) {
            ok = false;
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            j->done = true;
            j->failed = !ok;
        }
        _jobDone.notify_all();
    }
}

// A first piece through a small scratch buffer, so that a small file takes no more memory than its
// size while it waits; the rest of a block straight into the job's buffer.
HRESULT CZipCompressor::ReadBlock(ISequentialInStream *in, size_t size, CByteBuffer &data) {
    // Example: a request for kBlock first reads up to 64 KiB into _readBuf; if fewer come, the
    // stream has ended and data holds just those, otherwise the remaining 960 KiB are read
    // straight into data.
    size = std::min(size, kBlock);
    const size_t first = std::min(size, kFirstRead);
    _readBuf.resize(kFirstRead);
    size_t got = 0;
    HRESULT res = ReadStreamMax(in, _readBuf.data(), first, got);
    // A short first read means the stream ended; when first equals size the whole request already
    // fit in the scratch buffer.
    if (res != S_OK || got < first || first == size) {
        data.assign(_readBuf.begin(), _readBuf.begin() + static_cast<std::ptrdiff_t>(got));
        return res;
    }
    data.resize(size);
    memcpy(data.data(), _readBuf.data(), got);
    size_t more = 0;
    res = ReadStreamMax(in, data.data() + got, size - got, more);
    data.resize(got + more);
    return res;
}

HRESULT CZipCompressor::Emit(size_t entry, const Byte *data, size_t size, bool first, bool last) {
    if (_sink) return _sink->EntryData(entry, data, size, first, last);
    return SpoolWrite(data, size);
}

HRESULT CZipCompressor::SpoolWrite(const void *data, size_t size) {
    if (size != 0 && fwrite(data, 1, size, _spool) != size) return E_FAIL;
    _spoolPos += size;
    return S_OK;
}

HRESULT CZipCompressor::WriteFront() {
    CJob *j = _inFlight.front().get();
    // Before the workers start, each job runs here on the calling thread when it reaches the
    // front.
    if (!_started && !j->done) {
        j->failed = !RunJob(*j);
        j->done = true;
    }
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _jobDone.wait(lock, [j] { return j->done; });
    }
    // A failed job returns its own result where one is set, otherwise E_OUTOFMEMORY.
    if (j->failed) return j->result != S_OK ? j->result : E_OUTOFMEMORY;
    CSpoolEntry &e = _entries[j->entry];
    // An entry's offset is where its first job's output begins in the spool. Its jobs come out in
    // order, so crc32_combine can append each job's CRC using that job's input length.
    if (j->first) e.offset = _spoolPos;
    e.packSize += j->out.size();
    e.crc = static_cast<UInt32>(crc32_combine(e.crc, j->crc, static_cast<z_off_t>(j->inSize)));
    e.size += j->inSize;
    RINOK_PLUGIN(Emit(j->entry, j->out.data(), j->out.size(), j->first, j->last));
    _inFlightBytes -= j->budget;
    _doneIn += j->inSize;
    _doneOut += j->out.size();
    _inFlight.pop_front();
    return _ratio ? _ratio(_doneIn, _doneOut) : S_OK;
}

HRESULT CZipCompressor::Drain() {
    while (!_inFlight.empty())
        RINOK_PLUGIN(WriteFront());
    return S_OK;
}

HRESULT CZipCompressor::Submit(std::unique_ptr<CJob> job) {
    // Memory stays bounded: the oldest job is written out before more input is read.
    const size_t budget = std::max<size_t>(16 << 20, static_cast<size_t>(_numThreads) * (4 << 20));
    const size_t maxJobs = 16 * static_cast<size_t>(_numThreads) + 16;
    // A job done before it is submitted, as a stored one, already has inSize, since RunJob has
    // emptied its input buffer.
    if (!job->done) job->inSize = job->in.size();
    job->budget = job->inSize;
    while (!_inFlight.empty() && (_inFlightBytes + job->budget > budget || _inFlight.size() >= maxJobs))
        RINOK_PLUGIN(WriteFront());
    CJob *raw = job.get();
    _inFlightBytes += job->budget;
    _inFlight.push_back(std::move(job));
    // Workers start only once two jobs wait, so a single small job is coded by WriteFront on the
    // calling thread with no threads started; at start, all waiting jobs are queued in order.
    if (!_started) {
        const size_t waiting = static_cast<size_t>(
            std::count_if(_inFlight.begin(), _inFlight.end(), [](const std::unique_ptr<CJob> &j) { return !j->done; }));
        if (waiting < 2) return S_OK;
        _started = true;
        for (UInt32 i = 0; i < _numThreads; i++)
            _threads.emplace_back([this] { Worker(); });
        std::lock_guard<std::mutex> lock(_mutex);
        for (const std::unique_ptr<CJob> &pending : _inFlight)
            if (!pending->done) _queue.push_back(pending.get());
        _workReady.notify_all();
        return S_OK;
    }
    if (raw->done) return S_OK; // stored as it is: no worker needed
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push_back(raw);
    }
    _workReady.notify_one();
    return S_OK;
}

HRESULT CZipCompressor::CompressInline(ISequentialInStream *in, CByteBuffer &head, CSpoolEntry &entry,
                                       const std::function<HRESULT(UInt64)> &progress) {
    CStreamEncoder encoder(_method);
    CByteBuffer out;
    if (!encoder.Init(_level, out)) return E_OUTOFMEMORY;
    entry.offset = _spoolPos;
    // The index comes from entry's place in _entries, so entry must be an element of that vector.
    const size_t entryIndex = static_cast<size_t>(&entry - _entries.data());
    // head holds the bytes Add already read; they are coded first.
    CByteBuffer data = std::move(head);
    for (bool first = true;; first = false) {
        entry.crc = Crc(entry.crc, data.data(), data.size());
        entry.size += data.size();
        // An empty read marks the end: the encoder is then finished, and that last Emit carries
        // last.
        const bool end = data.empty();
        if (!encoder.Code(data.data(), data.size(), end, out)) return E_FAIL;
        entry.packSize += out.size();
        RINOK_PLUGIN(Emit(entryIndex, out.data(), out.size(), first, end));
        _doneIn += data.size();
        _doneOut += out.size();
        if (_ratio) RINOK_PLUGIN(_ratio(_doneIn, _doneOut));
        out.clear();
        if (end) break;
        RINOK_PLUGIN(ReadBlock(in, kBlock, data));
        RINOK_PLUGIN(progress(data.size()));
    }
    return S_OK;
}

HRESULT CZipCompressor::Add(ISequentialInStream *in, const std::function<HRESULT(UInt64)> &reportRead,
                            size_t &entryIndex, UInt64 &read) {
    // The stream is always read to its end here, never on a worker: the caller compares the bytes
    // read with the listed size to tell the user of a file that changed while it was read.
    read = 0;
    const std::function<HRESULT(UInt64)> progress = [&read, &reportRead](UInt64 n) {
        read += n;
        return reportRead(n);
    };
    entryIndex = _entries.size();
    _entries.emplace_back();
    _entries.back().method = _method;
    // Only a failed first read removes the entry and sets entryIndex to all ones, as nothing of it
    // has been emitted then; later read errors return with the entry kept.
    const auto unreadable = [this, &entryIndex](HRESULT res) {
        _entries.pop_back();
        entryIndex = static_cast<size_t>(-1);
        return res;
    };
    if (_method == ZIP_CM_BZIP2 || _method == ZIP_CM_LZMA) {
        CByteBuffer data;
        CByteBuffer chunk;
        bool ended = false;
        // Example: with 256 KiB chunks, an 8 MiB entry still gets one more, empty read and becomes
        // one job, while a larger one leaves the loop holding about 8.25 MiB and goes inline.
        while (!ended && data.size() <= kWholeLimit) {
            const HRESULT readRes = ReadBlock(in, kReadChunk, chunk);
            if (readRes != S_OK) return unreadable(readRes);
            RINOK_PLUGIN(progress(chunk.size()));
            ended = chunk.empty();
            data.insert(data.end(), chunk.begin(), chunk.end());
        }
        if (ended) {
            std::unique_ptr<CJob> job(new CJob);
            job->entry = entryIndex;
            job->in = std::move(data);
            job->first = job->last = true;
            return Submit(std::move(job));
        }
        // The drain writes every earlier job first, so this entry's inline output follows them in
        // the spool.
        RINOK_PLUGIN(Drain());
        return CompressInline(in, data, _entries[entryIndex], progress);
    }
    CByteBuffer cur;
    {
        const HRESULT readRes = ReadBlock(in, kBlock, cur);
        if (readRes != S_OK) return unreadable(readRes);
    }
    RINOK_PLUGIN(progress(cur.size()));
    bool first = true;
    CByteBuffer tail;
    for (;;) {
        CByteBuffer next;
        // A short block means the stream has ended, so this job is last with no further read; a
        // full block reads one ahead to learn that. Example: 2 MiB gives two jobs, the second last
        // after an empty read; an empty entry gives one empty job.
        if (cur.size() == kBlock) {
            RINOK_PLUGIN(ReadBlock(in, kBlock, next));
            RINOK_PLUGIN(progress(next.size()));
        }
        std::unique_ptr<CJob> job(new CJob);
        job->entry = entryIndex;
        job->first = first;
        job->last = next.empty();
        if (_method == ZIP_CM_DEFLATE) {
            job->dict = std::move(tail);
            // The last 32 KiB of this block, or all of it if shorter, becomes the next block's
            // dictionary, the span a deflate match can reach back.
            const size_t keep = std::min(cur.size(), kWindow);
            tail.assign(cur.end() - static_cast<std::ptrdiff_t>(keep), cur.end());
        }
        job->in = std::move(cur);
        const bool last = job->last;
        RINOK_PLUGIN(Submit(std::move(job)));
        if (last) return S_OK;
        cur = std::move(next);
        first = false;
    }
}

HRESULT CZipCompressor::AddStored(const std::string &data, size_t &entryIndex) {
    entryIndex = _entries.size();
    _entries.emplace_back();
    _entries.back().method = ZIP_CM_STORE;
    std::unique_ptr<CJob> job(new CJob);
    job->entry = entryIndex;
    job->in.assign(data.begin(), data.end());
    job->first = job->last = job->store = true;
    job->inSize = data.size();
    // The stored job is finished here, so Submit counts it as done and never queues it.
    RunJob(*job);
    job->done = true;
    return Submit(std::move(job));
}

HRESULT CZipCompressor::Finish() {
    RINOK_PLUGIN(Drain());
    // Buffered spool output reaches the file only with this flush, after every job has been
    // written.
    return !_spool || fflush(_spool) == 0 ? S_OK : E_FAIL;
}

} // namespace NPlugin
