#include "libarchive/ArchiveReader.h"

#include "Utf8Locale.h"
#include "libarchive/TarChecksumMender.h"
#include "archive/IArchive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctype.h>
#include <deque>
#include <dlfcn.h>
#include <errno.h>
#include <mutex>
#include <vector>

namespace NPlugin {

namespace {
// A read after a seek is short, since listing readers seek from one header to the next; reads that
// follow one another grow, so that a whole pass makes few calls of the source and of the output.
const size_t kFirstReadSize = 1 << 16;
const size_t kLongReadSize = 1 << 20;
// libarchive may still look into a block it was handed before the last one (the cpio reader compares
// a link's name with the trailer's name after it read the link's body, up to 1 MiB): a block is kept
// where it stands, unchanged, until this much was handed out after it, or this many blocks.
const UInt64 kKeptBehind = 2 << 20;
const size_t kMaxKeptBlocks = 8;

std::string Lower(const std::string &s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return r;
}

bool Has(const std::string &s, const char *part) {
    return s.find(part) != std::string::npos;
}

// How often the waiting thread looks at the work, how long a cancelled call may take to return
// before it is left behind, and how long a call may run without reading before it counts as stuck:
// long enough for a decoder to skip gigabytes of highly packed data between two reads.
const std::chrono::milliseconds kCheckEvery(100);
const std::chrono::milliseconds kCancelGrace(500);
const std::chrono::seconds kStallLimit(60);

// Thrown on the reading thread when it comes back from a call that was left behind: the work is
// unwound to the thread's entry without touching anything of the caller's.
struct CLeftBehind {};

// Once a call is left behind the module must outlive it: an unload would pull the code it runs out
// from under it. A reference the loader never gives back keeps the module mapped.
void PinModule() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info;
        if (dladdr(reinterpret_cast<void *>(&PinModule), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

} // namespace

struct CReaderVolume {
    CArchiveReader::CSession *session = nullptr;
    CMyComPtr<IInStream> stream;
    UInt64 size = 0;         // counts the leading zeros
    UInt64 leadingZeros = 0; // shown in front of the stream
    UInt64 start = 0;        // where it begins in the whole set
    UInt64 pos = 0;
    size_t readSize = kFirstReadSize;         // of the last read
    UInt64 readEnd = ~static_cast<UInt64>(0); // where the last read ended
};

struct CArchiveReader::CSession {
    std::vector<std::unique_ptr<CReaderVolume>> volumes; // the client data of each, at a fixed place
    struct archive *a = nullptr;
    // The blocks handed to libarchive, the newest last, with how much of each it was given.
    struct CBlock {
        std::vector<Byte> data;
        size_t handed = 0;
    };
    std::deque<CBlock> blocks;
    HRESULT streamResult = S_OK;
    bool hitEnd = false;
    std::atomic<UInt64> maxPos{0};
    std::atomic<UInt64> reads{0}; // progress as the watch sees it
    IPassphraseSource *passphraseSource = nullptr;
    std::unique_ptr<CTarChecksumMender> mender;

    // Held by whoever runs our code around the library: the work between its calls, the callbacks
    // the library makes, the watch while it reports. The work gives it up only inside a call.
    std::mutex ours;
    bool inWork = false;     // the work runs on the reading thread
    bool leftBehind = false; // under ours and m: the work never comes back
    bool abort = false;      // under ours and m: reads and passphrases fail from now on
    HRESULT abortResult = E_ABORT;
    // Under m: inside the source's Read, so the source, not the library, is busy; the watch may still
    // report (a cancel reaches a source that waits), but a read under way is never left behind.
    bool inRead = false;

    // The hand-over of work between the caller and the reading thread.
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> work;
    bool posted = false, done = false, quit = false; // under m
    bool failed = false;                             // the work threw

    static void Work(std::shared_ptr<CSession> s) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(s->m);
                s->cv.wait(lock, [&] { return s->posted || s->quit; });
                if (!s->posted) break;
                s->posted = false;
            }
            s->ours.lock();
            // Given up before it began: the caller is gone.
            bool left = s->leftBehind;
            s->inWork = true;
            try {
                if (!left) s->work();
            } catch (const CLeftBehind &) {
                left = true;
            } catch (...) {
                s->failed = true;
            }
            s->inWork = false;
            s->ours.unlock();
            {
                std::lock_guard<std::mutex> lock(s->m);
                s->done = true;
            }
            s->cv.notify_all();
            if (left) break;
        }
        s->work = nullptr;
        if (s->a) {
            CUtf8LocaleScope scope;
            archive_read_free(s->a);
        }
        s->a = nullptr;
        // The streams go with the session, once the last call that could read them returned.
    }

    Byte *NextBlock(size_t size);
    static la_ssize_t ReadCallback(struct archive *a, void *client, const void **buffer);
    static la_int64_t SeekCallback(struct archive *, void *client, la_int64_t offset, int whence);
    static la_int64_t SkipCallback(struct archive *, void *client, la_int64_t request);
    static const char *PassphraseCallback(struct archive *, void *client);
};

// A block for the next read: the oldest one kept when libarchive is done with it, else a new one. A block
// is never moved nor grown in place while libarchive may hold a pointer into it.
Byte *CArchiveReader::CSession::NextBlock(size_t size) {
    UInt64 after = 0;
    for (size_t i = 1; i < blocks.size(); i++)
        after += blocks[i].handed;
    CBlock block;
    if (!blocks.empty() && (after >= kKeptBehind || blocks.size() >= kMaxKeptBlocks)) {
        block = std::move(blocks.front());
        blocks.pop_front();
    }
    if (block.data.size() < size) {
        std::vector<Byte>().swap(block.data);
        block.data.resize(size);
    }
    block.handed = 0;
    blocks.push_back(std::move(block));
    return blocks.back().data.data();
}

la_ssize_t CArchiveReader::CSession::ReadCallback(struct archive *a, void *client, const void **buffer) {
    CReaderVolume *v = static_cast<CReaderVolume *>(client);
    CSession *s = v->session;
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (s->abort || s->leftBehind) {
            if (s->streamResult == S_OK) s->streamResult = s->abortResult;
            archive_set_error(a, ECANCELED, "Cancelled");
            return ARCHIVE_FATAL;
        }
        s->inRead = true;
    }
    v->readSize = v->pos == v->readEnd ? std::min(v->readSize * 2, kLongReadSize) : kFirstReadSize;
    Byte *const buf = s->NextBlock(v->readSize);
    *buffer = buf;
    UInt32 done = 0;
    HRESULT res = S_OK;
    if (v->pos >= v->size) {
        // at the end
    } else if (v->pos < v->leadingZeros) {
        done = static_cast<UInt32>(std::min<UInt64>(v->leadingZeros - v->pos, v->readSize));
        std::fill(buf, buf + done, 0);
    } else {
        res = v->stream->Seek(static_cast<Int64>(v->pos - v->leadingZeros), STREAM_SEEK_SET, nullptr);
        if (res == S_OK) {
            UInt64 want = v->size - v->pos;
            if (want > v->readSize) want = v->readSize;
            res = v->stream->Read(buf, static_cast<UInt32>(want), &done);
        }
    }
    s->reads++;
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->inRead = false;
        if (s->abort && res == S_OK) res = s->abortResult;
    }
    if (res != S_OK) {
        if (s->streamResult == S_OK) s->streamResult = res;
        archive_set_error(a, EIO, "Read error");
        return ARCHIVE_FATAL;
    }
    // The end of the last volume is the end of the data; an earlier one's passes to the next.
    if (done == 0 && v == s->volumes.back().get()) s->hitEnd = true;
    s->blocks.back().handed = done;
    if (s->mender && v->pos >= v->leadingZeros) s->mender->Pass(buf, v->start + v->pos, done);
    v->pos += done;
    v->readEnd = v->pos;
    const UInt64 reached = v->start + v->pos;
    if (reached > s->maxPos) s->maxPos = reached;
    return static_cast<la_ssize_t>(done);
}

la_int64_t CArchiveReader::CSession::SeekCallback(struct archive *, void *client, la_int64_t offset, int whence) {
    CReaderVolume *v = static_cast<CReaderVolume *>(client);
    Int64 base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<Int64>(v->pos);
    else if (whence == SEEK_END)
        base = static_cast<Int64>(v->size);
    const Int64 target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    v->pos = static_cast<UInt64>(target);
    return target;
}

la_int64_t CArchiveReader::CSession::SkipCallback(struct archive *, void *client, la_int64_t request) {
    CReaderVolume *v = static_cast<CReaderVolume *>(client);
    if (request <= 0) return 0;
    UInt64 left = v->size > v->pos ? v->size - v->pos : 0;
    const UInt64 n = std::min<UInt64>(left, static_cast<UInt64>(request));
    v->pos += n;
    return static_cast<la_int64_t>(n);
}

// Answered on the thread the library asks on (it asks while reading data, too): waiting for
// another thread to take the question could wait for ever.
const char *CArchiveReader::CSession::PassphraseCallback(struct archive *, void *client) {
    CSession *s = static_cast<CSession *>(client);
    std::lock_guard<std::mutex> lock(s->ours);
    if (s->abort || s->leftBehind || !s->passphraseSource) return nullptr;
    return s->passphraseSource->NextPassphrase();
}

CArchiveReader::CArchiveReader(IInStream *stream, UInt64 streamSize)
    : _s(std::make_shared<CSession>()), _check(nullptr), _noWorker(false), _dead(false), _deadResult(S_OK),
      _deadMaxPos(0) {
    AddVolume(stream, streamSize);
}

CArchiveReader::~CArchiveReader() {
    if (_dead) return; // the reading thread frees what it holds once its call returns
    if (_worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(_s->m);
            _s->quit = true;
        }
        _s->cv.notify_all();
        _worker.join();
    } else if (_s->a) {
        CUtf8LocaleScope scope;
        archive_read_free(_s->a);
    }
}

void CArchiveReader::AddVolume(IInStream *stream, UInt64 size) {
    std::unique_ptr<CReaderVolume> v(new CReaderVolume);
    v->session = _s.get();
    v->stream = stream;
    v->size = size;
    if (!_s->volumes.empty()) v->start = _s->volumes.back()->start + _s->volumes.back()->size;
    _s->volumes.push_back(std::move(v));
}

void CArchiveReader::SetPassphraseSource(IPassphraseSource *source) {
    _s->passphraseSource = source;
}

void CArchiveReader::MendTarChecksums() {
    _s->mender.reset(new CTarChecksumMender);
}

void CArchiveReader::SetLeadingZeros(UInt64 count) {
    CReaderVolume &v = *_s->volumes.front();
    v.size += count - v.leadingZeros;
    v.leadingZeros = count;
}

bool CArchiveReader::Run(const std::function<void()> &work) {
    if (_dead) return false;
    CSession &s = *_s;
    if (s.inWork) {
        work(); // already on the reading thread
        return true;
    }
    if (!_worker.joinable() && !_noWorker) {
        try {
            _worker = std::thread(CSession::Work, _s);
        } catch (...) {
            _noWorker = true;
        }
    }
    if (!_worker.joinable()) {
        // No thread could be had: the work runs here, unwatched.
        std::lock_guard<std::mutex> lock(s.ours);
        s.inWork = true;
        work();
        s.inWork = false;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.work = work;
        s.done = false;
        s.posted = true;
    }
    s.cv.notify_all();
    typedef std::chrono::steady_clock Clock;
    Clock::time_point moved = Clock::now(), cancelledAt;
    UInt64 reads = s.reads;
    bool cancelled = false;
    HRESULT cancelResult = S_OK;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s.m);
            if (s.cv.wait_for(lock, kCheckEvery, [&] { return s.done; })) break;
        }
        const Clock::time_point now = Clock::now();
        std::unique_lock<std::mutex> ours(s.ours, std::try_to_lock);
        bool reading;
        {
            std::lock_guard<std::mutex> lock(s.m);
            reading = s.inRead;
        }
        if (!ours.owns_lock() || reading || s.reads != reads) {
            // The work runs our own code, or the library reads: it moves.
            reads = s.reads;
            moved = now;
            if (!ours.owns_lock()) continue;
        }
        // The work is inside a call of the library and cannot come back while we hold this.
        if (!cancelled && _check) {
            cancelResult = _check->CheckProgress();
            // Time the caller held the check (a pause) is no time the call stood still.
            moved += Clock::now() - now;
            if (cancelResult != S_OK) {
                cancelled = true;
                cancelledAt = now;
                std::lock_guard<std::mutex> lock(s.m);
                s.abort = true;
                s.abortResult = cancelResult;
            }
        }
        const bool giveUp = cancelled && now - cancelledAt >= kCancelGrace;
        if (!giveUp && now - moved < kStallLimit) continue;
        {
            // Looked at again with the decision: a read that began meanwhile is waited for.
            std::lock_guard<std::mutex> lock(s.m);
            if (s.done) break;
            if (s.inRead) continue;
            s.leftBehind = true;
            s.quit = true;
        }
        ours.unlock();
        if (giveUp)
            Abandon(cancelResult, "Cancelled");
        else
            Abandon(S_OK, "The archive reader stopped making progress");
        return false;
    }
    s.work = nullptr;
    if (cancelled && s.streamResult == S_OK) s.streamResult = cancelResult;
    if (s.failed) {
        s.failed = false;
        if (s.streamResult == S_OK) s.streamResult = E_OUTOFMEMORY;
    }
    return true;
}

// A call of the library from the work: our lock is given up for its length. Back from a call that was
// left behind, the work unwinds at once: the reader object may be gone by then.
template <class F> int CArchiveReader::Library(F call) {
    CSession *s = _s.get();
    if (_dead) return ARCHIVE_FATAL;
    if (!s->inWork) {
        int r = ARCHIVE_FATAL;
        if (!Run([&] { r = Library(call); })) return ARCHIVE_FATAL;
        return r;
    }
    s->ours.unlock();
    int r;
    {
        CUtf8LocaleScope scope;
        r = call(s->a);
    }
    s->ours.lock();
    if (s->leftBehind) throw CLeftBehind();
    return r;
}

// Leaves the call running on its thread, which keeps the session (its streams with it) and frees it
// when the call returns. No callback of ours runs (we held our lock when this was decided) and none
// will do anything from now on.
void CArchiveReader::Abandon(HRESULT result, const char *message) {
    _dead = true;
    _deadResult = result;
    _deadMessage = message;
    _deadMaxPos = _s->maxPos;
    PinModule();
    _s->cv.notify_all();
    _worker.detach();
}

int CArchiveReader::Open(FormatSetupFunc setup) {
    CSession &s = *_s;
    {
        CUtf8LocaleScope scope;
        s.a = archive_read_new();
        if (!s.a) return ARCHIVE_FATAL;
        setup(s.a);
        archive_read_set_read_callback(s.a, CSession::ReadCallback);
        archive_read_set_seek_callback(s.a, CSession::SeekCallback);
        archive_read_set_skip_callback(s.a, CSession::SkipCallback);
        archive_read_set_callback_data(s.a, s.volumes[0].get());
        for (size_t i = 1; i < s.volumes.size(); i++)
            archive_read_append_callback_data(s.a, s.volumes[i].get());
        archive_read_set_passphrase_callback(s.a, &s, CSession::PassphraseCallback);
    }
    return Library([](struct archive *a) { return archive_read_open1(a); });
}

int CArchiveReader::NextHeader(struct archive_entry **entry) {
    struct archive_entry *e = nullptr;
    const int r = Library([&e](struct archive *a) { return archive_read_next_header(a, &e); });
    *entry = _dead ? nullptr : e;
    return r;
}

int CArchiveReader::ReadDataBlock(const void **buf, size_t *size, la_int64_t *offset) {
    return Library([=](struct archive *a) { return archive_read_data_block(a, buf, size, offset); });
}

int CArchiveReader::SkipData() {
    return Library([](struct archive *a) { return archive_read_data_skip(a); });
}

HRESULT CArchiveReader::StreamResult() const {
    return _dead ? _deadResult : _s->streamResult;
}

UInt64 CArchiveReader::MaxPosition() const {
    return _dead ? _deadMaxPos : _s->maxPos.load();
}

bool CArchiveReader::HitEnd() const {
    return !_dead && _s->hitEnd;
}

void CArchiveReader::ClearHitEnd() {
    if (!_dead) _s->hitEnd = false;
}

UInt64 CArchiveReader::ConsumedBytes() {
    if (_dead || !_s->a) return 0;
    CUtf8LocaleScope scope;
    const la_int64_t n = archive_filter_bytes(_s->a, -1);
    return n > 0 ? static_cast<UInt64>(n) : 0;
}

UInt64 CArchiveReader::HeaderPosition() {
    if (_dead || !_s->a) return 0;
    CUtf8LocaleScope scope;
    const la_int64_t n = archive_read_header_position(_s->a);
    return n > 0 ? static_cast<UInt64>(n) : 0;
}

int CArchiveReader::FilterCode(int index) {
    if (_dead || !_s->a) return -1;
    CUtf8LocaleScope scope;
    return archive_filter_code(_s->a, index);
}

int CArchiveReader::FormatCode() {
    if (_dead || !_s->a) return -1;
    CUtf8LocaleScope scope;
    return archive_format(_s->a);
}

std::string CArchiveReader::ErrorString() {
    if (_dead) return _deadMessage;
    const char *s = _s->a ? archive_error_string(_s->a) : nullptr;
    return s ? std::string(s) : std::string();
}

Int32 OperationResultFromMessage(const std::string &message, bool encrypted, bool canDecrypt) {
    using namespace NArchive::NExtract::NOperationResult;
    const std::string m = Lower(message);
    if (encrypted && !canDecrypt) return kUnsupportedMethod;
    if (Has(m, "passphrase") || Has(m, "password")) return kWrongPassword;
    if (Has(m, "crc") || Has(m, "checksum")) return kCRCError;
    if (Has(m, "truncat") || Has(m, "premature") || Has(m, "unexpected end") || Has(m, "eof")) return kUnexpectedEnd;
    if (Has(m, "unsupported") || Has(m, "not supported") || Has(m, "unknown compression")) return kUnsupportedMethod;
    // A decryption that produced garbage shows up as a data error of an encrypted entry.
    if (encrypted && canDecrypt && (Has(m, "decrypt") || Has(m, "incorrect"))) return kWrongPassword;
    return kDataError;
}

UInt32 ErrorFlagFromMessage(const std::string &message) {
    const std::string m = Lower(message);
    if (Has(m, "truncat") || Has(m, "premature") || Has(m, "unexpected end") || Has(m, "eof"))
        return kpv_ErrorFlags_UnexpectedEnd;
    if (Has(m, "crc") || Has(m, "checksum")) return kpv_ErrorFlags_CrcError;
    if (Has(m, "unsupported") || Has(m, "not supported")) return kpv_ErrorFlags_UnsupportedFeature;
    return kpv_ErrorFlags_HeadersError;
}

} // namespace NPlugin
