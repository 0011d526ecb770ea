#pragma once

// One libarchive read session over an IInStream. Each session keeps its own position in the
// stream, so several sessions (listing, extraction, nested streams) may share one source. Every
// libarchive call made through it runs under the C.UTF-8 locale.
#include "archive/IStream.h"
#include "common/MyCom.h"

#include <archive.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace NPlugin {

typedef void (*FormatSetupFunc)(struct archive *a);

// Gives libarchive a password when an entry needs one; null means none (or no more).
class IPassphraseSource {
public:
    virtual const char *NextPassphrase() = 0;

protected:
    ~IPassphraseSource() {}
};

// Consulted by the thread that waits for the reading thread while the library runs long without
// coming back to our code: anything but S_OK (a cancel) ends the run with that result.
class IReaderProgressCheck {
public:
    virtual HRESULT CheckProgress() = 0;

protected:
    ~IReaderProgressCheck() {}
};

// The library runs on a reading thread of the session's own: Run hands it a whole piece of work (a
// listing, an extraction), which calls the library as often as it needs without a hand-over per call,
// while the calling thread watches. A call that stops making progress (a reader looping inside a
// damaged table, without reading) is left behind on that thread: Run gives up after a while, or
// within about a second of a cancel, and the work never comes back into our code. What the call uses
// (the session, its source streams, the module) stays alive until it returns.
class CArchiveReader {
public:
    struct CSession;

private:
    std::shared_ptr<CSession> _s;
    std::thread _worker;
    IReaderProgressCheck *_check;
    bool _noWorker; // no thread could be had: the work runs unwatched on the caller's
    // Set once a call was left behind: the session belongs to its thread from then on.
    bool _dead;
    HRESULT _deadResult;
    std::string _deadMessage;
    UInt64 _deadMaxPos;

    template <class F> int Library(F call);
    void Abandon(HRESULT result, const char *message);

public:
    CArchiveReader(IInStream *stream, UInt64 streamSize);
    ~CArchiveReader();
    CArchiveReader(const CArchiveReader &) = delete;
    CArchiveReader &operator=(const CArchiveReader &) = delete;

    // Before Open: a further volume, read as the continuation of the ones before it.
    void AddVolume(IInStream *stream, UInt64 size);
    // Asked on whichever thread the library asks, never waiting for another one.
    void SetPassphraseSource(IPassphraseSource *source);
    void SetProgressCheck(IReaderProgressCheck *check) { _check = check; }
    // Shows the reader zero bytes in front of the stream, before Open: a zip cut from a file whose
    // offsets count from the start of that file still finds its entries.
    void SetLeadingZeros(UInt64 count);
    // Before Open, for a plain tar: header checksum fields are read as GNU tar reads them.
    void MendTarChecksums();

    // Runs work on the reading thread and waits for it. false when a call of the library was left
    // behind: the rest of the work is lost, and StreamResult says why (S_OK: it stopped making
    // progress). The calls below may be made inside work or on their own.
    bool Run(const std::function<void()> &work);
    // Enables what setup names and opens the session: ARCHIVE_OK when a reader took the data.
    int Open(FormatSetupFunc setup);
    int NextHeader(struct archive_entry **entry);
    // The next block of the entry's data and where it belongs; ARCHIVE_EOF after the last one.
    int ReadDataBlock(const void **buf, size_t *size, la_int64_t *offset);
    int SkipData();
    int FilterCode(int index);
    int FormatCode();
    std::string ErrorString();

    // The first failure of the source stream (E_ABORT from a cancelled volume request, ...).
    HRESULT StreamResult() const;
    UInt64 MaxPosition() const;
    // How much of the source the readers have taken (not only looked at) so far.
    UInt64 ConsumedBytes();
    // Whether a call was left behind because it stopped making progress.
    bool Stalled() const { return _dead && _deadResult == S_OK; }
    bool LeftBehind() const { return _dead; }
    // Where the entry last read begins, with any extension records in front of its header.
    UInt64 HeaderPosition();
    // Whether libarchive asked for data past the end of the source since the last ClearHitEnd.
    bool HitEnd() const;
    void ClearHitEnd();
};

// The operation result for a failed read of an entry's data, from libarchive's message.
Int32 OperationResultFromMessage(const std::string &message, bool encrypted, bool canDecrypt);
// The error-flag bit for a failure that ended a listing.
UInt32 ErrorFlagFromMessage(const std::string &message);

} // namespace NPlugin
