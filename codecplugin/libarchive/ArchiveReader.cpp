#include "libarchive/ArchiveReader.h"

#include "Utf8Locale.h"
#include "libarchive/TarChecksumMender.h"
#include "archive/IArchive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctype.h>
#include <errno.h>
#include <mutex>
#include <vector>

namespace NPlugin {

namespace {
// A read after a seek is short, since listing readers seek from one header to the next; reads that
// follow one another grow, so that a whole pass makes few calls of the source and of the output.
const size_t kFirstReadSize = 1 << 16;
const size_t kLongReadSize = 1 << 20;

std::string Lower(const std::string &s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return r;
}

bool Has(const std::string &s, const char *part) {
    return s.find(part) != std::string::npos;
}

// How often the waiting caller looks at a long call, how long a cancelled call may take to return
// before it is left behind, and how long a call may run without reading before it counts as stuck:
// long enough for a decoder to skip gigabytes of highly packed data between two reads.
const std::chrono::milliseconds kCheckEvery(100);
const std::chrono::milliseconds kCancelGrace(500);
const std::chrono::seconds kStallLimit(60);

enum EOp { kOpOpen, kOpNextHeader };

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
    std::vector<Byte> buf;
    HRESULT streamResult = S_OK;
    bool hitEnd = false;
    std::atomic<UInt64> maxPos{0};
    std::atomic<UInt64> reads{0}; // progress as the watch sees it
    IPassphraseSource *passphraseSource = nullptr;
    std::unique_ptr<CTarChecksumMender> mender;

    // The hand-over between the caller and the session's thread.
    std::mutex m;
    std::condition_variable cv;
    int op = kOpOpen;
    std::atomic<bool> posted{false}, done{false}, quit{false};
    std::atomic<bool> asking{false}; // the thread waits for a passphrase
    std::atomic<bool> workerSleeps{false}, callerSleeps{false};
    const char *passphrase = nullptr;
    bool abort = false; // under m: reads fail from now on
    HRESULT abortResult = E_ABORT;
    bool inRead = false; // under m: inside the source's Read, so the source, not the library, is busy
    int result = ARCHIVE_OK;
    struct archive_entry *entry = nullptr;

    int Run() { return op == kOpOpen ? archive_read_open1(a) : archive_read_next_header(a, &entry); }

    // Wakes the other side if it went to sleep: it set its flag under m before it looked at what
    // it waits for, so taking m here means it is either waiting already or will see the change.
    void Wake(const std::atomic<bool> &sleeps) {
        if (sleeps) {
            std::lock_guard<std::mutex> lock(m);
        }
        cv.notify_all();
    }

    template <class Ready> void Sleep(std::atomic<bool> &sleeps, Ready ready) {
        std::unique_lock<std::mutex> lock(m);
        sleeps = true;
        cv.wait(lock, ready);
        sleeps = false;
    }

    static void Work(std::shared_ptr<CSession> s) {
        CUtf8LocaleScope scope;
        const auto ready = [&] { return s->posted || s->quit; };
        for (;;) {
            s->Sleep(s->workerSleeps, ready);
            if (!s->posted) break;
            s->posted = false;
            s->result = s->Run();
            s->done = true;
            s->Wake(s->callerSleeps);
        }
        if (s->a) archive_read_free(s->a);
        s->a = nullptr;
    }

    static la_ssize_t ReadCallback(struct archive *a, void *client, const void **buffer);
    static la_int64_t SeekCallback(struct archive *, void *client, la_int64_t offset, int whence);
    static la_int64_t SkipCallback(struct archive *, void *client, la_int64_t request);
    static const char *PassphraseCallback(struct archive *, void *client);
};

la_ssize_t CArchiveReader::CSession::ReadCallback(struct archive *a, void *client, const void **buffer) {
    CReaderVolume *v = static_cast<CReaderVolume *>(client);
    CSession *s = v->session;
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (s->abort) {
            if (s->streamResult == S_OK) s->streamResult = s->abortResult;
            archive_set_error(a, ECANCELED, "Cancelled");
            return ARCHIVE_FATAL;
        }
        s->inRead = true;
    }
    v->readSize = v->pos == v->readEnd ? std::min(v->readSize * 2, kLongReadSize) : kFirstReadSize;
    // libarchive has taken all of the previous block by now, so the buffer may move.
    if (s->buf.size() < v->readSize) s->buf.resize(v->readSize);
    *buffer = s->buf.data();
    UInt32 done = 0;
    HRESULT res = S_OK;
    if (v->pos >= v->size) {
        // at the end
    } else if (v->pos < v->leadingZeros) {
        done = static_cast<UInt32>(std::min<UInt64>(v->leadingZeros - v->pos, v->readSize));
        std::fill(s->buf.begin(), s->buf.begin() + done, 0);
    } else {
        res = v->stream->Seek(static_cast<Int64>(v->pos - v->leadingZeros), STREAM_SEEK_SET, nullptr);
        if (res == S_OK) {
            UInt64 want = v->size - v->pos;
            if (want > v->readSize) want = v->readSize;
            res = v->stream->Read(s->buf.data(), static_cast<UInt32>(want), &done);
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
    if (s->mender && v->pos >= v->leadingZeros) s->mender->Pass(s->buf.data(), v->start + v->pos, done);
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

// Asked on the session's thread; the source answers on the caller's, where its callbacks belong.
const char *CArchiveReader::CSession::PassphraseCallback(struct archive *, void *client) {
    CSession *s = static_cast<CSession *>(client);
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (s->abort) return nullptr;
    }
    s->asking = true;
    s->Wake(s->callerSleeps);
    s->Sleep(s->workerSleeps, [&] { return !s->asking || s->abort; });
    std::lock_guard<std::mutex> lock(s->m);
    return s->abort ? nullptr : s->passphrase;
}

CArchiveReader::CArchiveReader(IInStream *stream, UInt64 streamSize)
    : _s(std::make_shared<CSession>()), _check(nullptr), _dead(false), _deadResult(S_OK), _deadMaxPos(0) {
    AddVolume(stream, streamSize);
}

CArchiveReader::~CArchiveReader() {
    if (_dead) return; // the session's thread frees what it holds once its call returns
    if (_worker.joinable()) {
        _s->quit = true;
        _s->Wake(_s->workerSleeps);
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

// Hands one call to the session's thread and waits, answering its passphrase requests and watching
// that it moves.
int CArchiveReader::Call(int op) {
    if (_dead) return ARCHIVE_FATAL;
    CSession &s = *_s;
    if (!_worker.joinable()) {
        // No thread could be had: the call runs here, unwatched.
        CUtf8LocaleScope scope;
        s.op = op;
        return s.Run();
    }
    s.op = op;
    s.done = false;
    s.posted = true;
    s.Wake(s.workerSleeps);
    typedef std::chrono::steady_clock Clock;
    Clock::time_point moved = Clock::now(), cancelledAt;
    UInt64 reads = s.reads;
    bool cancelled = false;
    HRESULT cancelResult = S_OK;
    const auto ready = [&] { return s.done || s.asking; };
    for (;;) {
        if (!ready()) {
            std::unique_lock<std::mutex> lock(s.m);
            s.callerSleeps = true;
            const bool woke = s.cv.wait_for(lock, kCheckEvery, ready);
            s.callerSleeps = false;
            if (!woke) {
                // The call runs long: it is watched, and the caller may cancel it.
                const Clock::time_point now = Clock::now();
                if (s.reads != reads || s.inRead) {
                    reads = s.reads;
                    moved = now;
                }
                if (!cancelled && _check) {
                    lock.unlock();
                    cancelResult = _check->CheckProgress();
                    lock.lock();
                    // Time the caller held the check (a pause) is no time the call stood still.
                    moved += Clock::now() - now;
                    if (cancelResult != S_OK) {
                        cancelled = true;
                        cancelledAt = now;
                        s.abort = true;
                        s.abortResult = cancelResult;
                    }
                }
                if (ready() || s.inRead) continue;
                const bool giveUp = cancelled && now - cancelledAt >= kCancelGrace;
                if (giveUp || now - moved >= kStallLimit) {
                    lock.unlock();
                    if (giveUp)
                        Abandon(cancelResult, "Cancelled");
                    else
                        Abandon(S_OK, "The archive reader stopped making progress");
                    return ARCHIVE_FATAL;
                }
                continue;
            }
        }
        if (s.done) break;
        // A passphrase, asked for here where the source's callbacks belong.
        const char *p = s.passphraseSource ? s.passphraseSource->NextPassphrase() : nullptr;
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.passphrase = p;
        }
        s.asking = false;
        s.Wake(s.workerSleeps);
        moved = Clock::now();
    }
    if (cancelled) {
        // Whatever the call gave back, the run ends here.
        if (s.streamResult == S_OK) s.streamResult = cancelResult;
        return ARCHIVE_FATAL;
    }
    return s.result;
}

// Leaves the call running on its thread, which keeps the session and frees it if the call ever
// returns. No read is under way (the caller waits for those), and none will start: the source is
// let go here.
void CArchiveReader::Abandon(HRESULT result, const char *message) {
    _dead = true;
    _deadResult = result;
    _deadMessage = message;
    _deadMaxPos = _s->maxPos;
    {
        std::lock_guard<std::mutex> lock(_s->m);
        _s->abort = true;
        _s->quit = true;
        for (auto &v : _s->volumes)
            v->stream.Release();
    }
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
    try {
        _worker = std::thread(CSession::Work, _s);
    } catch (...) {
        // runs unwatched on this thread
    }
    return Call(kOpOpen);
}

int CArchiveReader::NextHeader(struct archive_entry **entry) {
    const int r = Call(kOpNextHeader);
    *entry = _dead ? nullptr : _s->entry;
    return r;
}

// Data is read on the caller's thread: decoders take input as they go (a cancel reaches them through
// the reads), and a hand-over per block would cost more than it guards.
int CArchiveReader::ReadDataBlock(const void **buf, size_t *size, la_int64_t *offset) {
    if (_dead) return ARCHIVE_FATAL;
    CUtf8LocaleScope scope;
    return archive_read_data_block(_s->a, buf, size, offset);
}

int CArchiveReader::SkipData() {
    if (_dead) return ARCHIVE_FATAL;
    CUtf8LocaleScope scope;
    return archive_read_data_skip(_s->a);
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
