#include "streams/StreamHandler.h"

#include "streams/DecodedInStream.h"
#include "streams/TarHeaderSieve.h"
#include "streams/XzBlockIndex.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <algorithm>
#include <string.h>
#include <vector>
#include <zstd.h>

namespace NPlugin {

namespace {
using namespace NArchive::NExtract;

// Open progress is reported at least this often, in input or in decoded bytes.
const UInt64 kProgressStep = 1 << 22;
// What the decoded data of all stream levels of one open keep in memory. A stream kept whole stays
// within it; a larger one keeps restart points (16 MiB of windows at most) and decodes at most
// 12 MiB ahead of its reader instead.
const UInt64 kKeepBudget = 40 << 20;
// Of a stream too large to keep: its first bytes, which are looked at to tell the format of what
// it holds, the tar headers kept at most, and its last bytes.
const UInt64 kHeadExcerpt = 1 << 20;
const size_t kMaxExcerpts = 16 << 20;
const size_t kTailExcerpt = 1 << 20;
// What the header checks look at: a zstd stream may start with skippable frames.
const UInt64 kHeadSize = 1 << 16;

UInt32 GetUi32(const Byte *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<UInt32>(p[3]) << 24);
}

UInt32 ErrorFlagOfResult(Int32 result) {
    switch (result) {
    case NOperationResult::kOK:
        return 0;
    case NOperationResult::kCRCError:
        return kpv_ErrorFlags_CrcError;
    case NOperationResult::kUnexpectedEnd:
        return kpv_ErrorFlags_UnexpectedEnd;
    default:
        return kpv_ErrorFlags_DataError;
    }
}

const PROPID kItemProps[] = {kpidSize, kpidPackSize, kpidMTime};
const VARTYPE kItemTypes[] = {VT_UI8, VT_UI8, VT_FILETIME};
const PROPID kArcProps[] = {kpidPhySize, kpidErrorFlags, kpidWarningFlags};
const VARTYPE kArcTypes[] = {VT_UI8, VT_UI4, VT_UI4};
} // namespace

CStreamHandler::CStreamHandler(const CFormatInfo &format)
    : CWritableHandlerBase(format, MakePropList(kItemProps, kItemTypes), MakePropList(kArcProps, kArcTypes)),
      _format(format) {}

HRESULT CStreamHandler::Open(IInStream *stream, const UInt64 *, IArchiveOpenCallback *openCallback) {
    COM_TRY_BEGIN
    Close();
    if (!stream) return E_INVALIDARG;
    RINOK_PLUGIN(GetStreamSize(stream, _streamSize));
    _phySize = _streamSize;
    // Only our own decoder reads the stream, one layer of the one format: a library that stacks
    // whatever filters it recognises can be kept busy for ever by data that decodes to itself.
    std::vector<Byte> head(static_cast<size_t>(std::min<UInt64>(_streamSize, kHeadSize)));
    size_t got = 0;
    RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    RINOK_PLUGIN(ReadStreamMax(stream, head.data(), head.size(), got));
    RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    // A magic that other data can hold by chance is no stream unless the header goes on right.
    if (!_format.SignatureMatches(head.data(), got) ||
        (_format.isArc && _format.isArc(head.data(), got) == k_IsArc_Res_NO)) {
        _errorFlags = kpv_ErrorFlags_IsNotArc;
        return S_FALSE;
    }
    if (openCallback) RINOK_PLUGIN(openCallback->SetTotal(nullptr, &_streamSize));
    // The time of the compressed file, which the item takes rather than the archive file's.
    if (_format.filterCode == ARCHIVE_FILTER_GZIP && got >= 8) _mtime = GetUi32(head.data() + 4);

    // A stream inside another one shares the memory budget of the outer levels.
    CMyComPtr<IDecodedStreamBudget> outer;
    stream->QueryInterface(IID_IDecodedStreamBudget, reinterpret_cast<void **>(&outer));
    _budget = outer ? outer->KeepBudget() : std::make_shared<CKeepBudget>(kKeepBudget);
    _sourceLock = std::make_shared<std::mutex>();

    // What the stream says it decodes to, where it says so: a gzip member's trailer, a zstd frame's
    // header. Only a hint, as more members or frames may follow.
    UInt64 sizeHint = 0;
    bool hinted = false;
    if (_format.filterCode == ARCHIVE_FILTER_GZIP && _streamSize >= 18) {
        Byte trailer[4];
        size_t n = 0;
        RINOK_PLUGIN(stream->Seek(static_cast<Int64>(_streamSize - 4), STREAM_SEEK_SET, nullptr));
        RINOK_PLUGIN(ReadStreamMax(stream, trailer, sizeof(trailer), n));
        RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
        hinted = n == sizeof(trailer);
        sizeHint = GetUi32(trailer);
    } else if (_format.filterCode == ARCHIVE_FILTER_ZSTD) {
        const unsigned long long n = ZSTD_getFrameContentSize(head.data(), got);
        hinted = n != ZSTD_CONTENTSIZE_UNKNOWN && n != ZSTD_CONTENTSIZE_ERROR;
        sizeHint = n;
    }
    RINOK_PLUGIN(DecodeAtOpen(stream, openCallback, hinted ? &sizeHint : nullptr));
    // Damaged from its first block on, it is a damaged stream of this format rather than an item.
    // An empty stream (a compressed empty file) is an item of no bytes.
    if (_decodedSize == 0 && _dataResult == NOperationResult::kDataError) {
        _kept.reset();
        return S_FALSE;
    }
    _stream = stream;
    _isOpen = true;
    return S_OK;
    COM_TRY_END
}

// The decoding pass of these streams at open: it checks the data (gzip CRCs and lengths included),
// gives the size and finds data after the end. A stream that fits in the budget is kept, so that it
// is read from there later rather than decoded again; of a larger one only restart points are kept,
// and nothing goes to disk.
HRESULT CStreamHandler::DecodeAtOpen(IInStream *stream, IArchiveOpenCallback *openCallback, const UInt64 *sizeHint) {
    // Decoded data is hardly ever smaller than the stream: one larger than the whole budget is not
    // kept from the start, rather than kept until the budget runs out; nor is one that says it
    // decodes to more.
    std::shared_ptr<CDecodedChunks> kept;
    if (_streamSize <= kKeepBudget && (!sizeHint || *sizeHint <= kKeepBudget))
        kept = std::make_shared<CDecodedChunks>(_budget);
    // A stream that says it fits is kept, most likely whole: its excerpts would go unused.
    const bool wantExcerpts = !(kept && sizeHint);
    std::shared_ptr<CRestartPoints> points;
    UInt64 size = 0;
    std::unique_ptr<CStreamDecoder> decoder;
    UInt64 reportedIn = 0, reportedOut = 0;
    std::shared_ptr<CDecodedExcerpts> excerpts;
    // The last two reads' output, in turn: the stream's last bytes are in them at the end.
    std::vector<Byte> scratch[2];
    size_t scratchLen[2] = {0, 0};
    unsigned last = 0;
    // ISA-L decodes gzip; should it fail, zlib decodes the member again, and a later reader that
    // starts from one of ISA-L's points fails the same way and decodes the member from its start.
    // So a damaged or cut gzip too large to keep is decoded a second time by zlib alone, whose
    // points go on to the damage.
    for (bool fast : {true, false}) {
        if (!fast && (_format.filterCode != ARCHIVE_FILTER_GZIP || kept || decoder->Result() == NOperationResult::kOK))
            break;
        decoder.reset(new CStreamDecoder(stream, _streamSize, _format.filterCode, _sourceLock));
        if (fast) decoder->PreferFastInflate();
        // ISA-L decodes a few MiB in a few milliseconds: a point every 4 MiB keeps the cost of a
        // restart that low, and the points' memory (50 KiB each for gzip) small.
        points = std::make_shared<CRestartPoints>(fast ? 4 << 20 : 1 << 20);
        size = 0;
        excerpts = std::make_shared<CDecodedExcerpts>();
        CTarHeaderSieve sieve(*excerpts, kMaxExcerpts);
        scratchLen[0] = scratchLen[1] = 0;
        while (!decoder->Ended()) {
            last ^= 1;
            scratch[last].resize(1 << 20);
            const Byte *out = scratch[last].data();
            size_t got = 0;
            RINOK_PLUGIN(decoder->Read(scratch[last].data(), scratch[last].size(), got));
            if (wantExcerpts) {
                if (size < kHeadExcerpt)
                    excerpts->Add(size, out, static_cast<size_t>(std::min<UInt64>(got, kHeadExcerpt - size)));
                sieve.Feed(size, out, got);
            }
            if (got == 0)
                last ^= 1; // the one before holds the last bytes
            else
                scratchLen[last] = got;
            size += got;
            for (size_t done = 0; kept && done < got;) {
                size_t room = 0;
                Byte *to = kept->Tail(room);
                const size_t n = std::min(room, got - done);
                if (to) memcpy(to, out + done, n);
                if (!to || !kept->Grow(n)) kept.reset(); // too large to keep: decoded again when read
                done += n;
            }
            decoder->OfferRestart(*points);
            // Highly packed data moves the input slowly: the decoded bytes drive the reports too.
            const UInt64 in = decoder->InProcessed();
            if (openCallback && (in - reportedIn >= kProgressStep || size - reportedOut >= kProgressStep)) {
                reportedIn = in;
                reportedOut = size;
                RINOK_PLUGIN(openCallback->SetCompleted(nullptr, &in));
            }
        }
        if (kept && !kept->Finish()) kept.reset();
        reportedIn = reportedOut = 0;
    }
    _dataResult = decoder->Result();
    _errorFlags |= ErrorFlagOfResult(_dataResult);
    if (decoder->UnverifiedCheck()) _warningFlags |= kpv_ErrorFlags_UnsupportedFeature;
    _decodedSize = size;
    _decodedSizeDefined = true;
    // A large xz file of several blocks (xz -T) restarts at its blocks too, as its streams' indexes
    // give them, where those agree with what this pass decoded.
    if (!kept && _format.filterCode == ARCHIVE_FILTER_XZ && decoder->XzStreamStarts()) {
        const bool clean = _dataResult == NOperationResult::kOK;
        CXzBlockIndex index;
        std::shared_ptr<CRestartPoints> blockPoints = std::make_shared<CRestartPoints>();
        if (index.Read(stream, _sourceLock.get(), clean ? decoder->DataEnd() : _streamSize) &&
            index.AddPoints(*decoder->XzStreamStarts(), clean, size, decoder->DataEnd(), *blockPoints))
            points = blockPoints;
    }
    _kept = kept;
    if (!kept) {
        _points = points;
        // The last bytes, which the reader of an archive inside looks at after its end.
        const size_t n1 = scratchLen[last],
                     n0 = std::min(scratchLen[last ^ 1], kTailExcerpt - std::min(n1, kTailExcerpt));
        if (n0 + n1 <= size) {
            excerpts->Add(size - n1 - n0, scratch[last ^ 1].data() + scratchLen[last ^ 1] - n0, n0);
            excerpts->Add(size - n1, scratch[last].data(), n1);
        }
        // They count against the budget of the open, as kept data does.
        if (excerpts->Bytes() != 0 && _budget->Take(excerpts->Memory())) {
            _excerpts = excerpts;
            _excerptBytes = excerpts->Memory();
        }
    }
    if (_dataResult == NOperationResult::kOK) {
        _unpackSize = size;
        _unpackSizeDefined = true;
        _phySize = decoder->DataEnd();
    }
    return S_OK;
}

HRESULT CStreamHandler::Close() {
    _stream.Release();
    _kept.reset();
    _points.reset();
    if (_excerpts) _budget->Give(_excerptBytes);
    _excerpts.reset();
    _excerptBytes = 0;
    _budget.reset();
    _sourceLock.reset();
    _phySize = 0;
    _unpackSize = 0;
    _unpackSizeDefined = false;
    _decodedSize = 0;
    _decodedSizeDefined = false;
    _mtime = 0;
    _dataResult = NOperationResult::kOK;
    _errorFlags = 0;
    _warningFlags = 0;
    _isOpen = false;
    return S_OK;
}

HRESULT CStreamHandler::GetNumberOfItems(UInt32 *numItems) {
    *numItems = _isOpen ? 1 : 0;
    return S_OK;
}

HRESULT CStreamHandler::GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) {
    if (index != 0 || !_isOpen) return E_INVALIDARG;
    switch (propID) {
    case kpidSize:
        if (_unpackSizeDefined) PropSetUInt64(value, _unpackSize);
        break;
    case kpidPackSize:
        PropSetUInt64(value, _streamSize);
        break;
    case kpidIsDir:
        PropSetBool(value, false);
        break;
    case kpidMTime:
        if (_mtime != 0) PropSetFileTime(value, UnixTimeToFileTime(_mtime, 0));
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT CStreamHandler::GetArchiveProperty(PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    switch (propID) {
    case kpidMainSubfile:
        if (_isOpen) PropSetUInt32(value, 0);
        break;
    case kpidPhySize:
        // Short of the whole file when data follows the stream: reported as data after the end.
        if (_isOpen) PropSetUInt64(value, _phySize);
        break;
    case kpidErrorFlags:
        if (_errorFlags != 0 || _isOpen) PropSetUInt32(value, _errorFlags);
        break;
    case kpidWarningFlags:
        // An xz check of a type that is not verified: the data is whole but unchecked.
        if (_warningFlags != 0) PropSetUInt32(value, _warningFlags);
        break;
    default:
        break;
    }
    return S_OK;
    COM_TRY_END
}

HRESULT CStreamHandler::Extract(const UInt32 *indices, UInt32 numItems, Int32 testMode,
                                IArchiveExtractCallback *extractCallback) {
    COM_TRY_BEGIN
    CMyComPtr<ISequentialOutStream> out;
    bool go = false;
    RINOK_PLUGIN(BeginOneItemExtract(indices, numItems, testMode, _unpackSizeDefined ? _unpackSize : _streamSize,
                                     extractCallback, out, go));
    if (!go) return S_OK;

    UInt64 completed = 0;
    if (!out) {
        // A test: the open pass checked these very bytes.
        completed = _decodedSize;
        RINOK_PLUGIN(extractCallback->SetCompleted(&completed));
    } else if (_kept) {
        RINOK_PLUGIN(_kept->ForEach([&](const Byte *data, size_t n) -> HRESULT {
            RINOK_PLUGIN(WriteStreamAll(out, data, n));
            completed += n;
            return extractCallback->SetCompleted(&completed);
        }));
    } else {
        // Decoded again, ahead of the writes on a thread of its own; every byte the decoder gives
        // is written before its verdict on the data (in front of damage, that need not be what
        // the open pass got with other buffers).
        CMyComPtr<IInStream> decoded = new CDecodedInStream(_stream, _sourceLock, _streamSize, _format.filterCode,
                                                            UINT64_MAX, nullptr, nullptr, _budget);
        std::vector<Byte> buf(CDecodedInStream::kBlockSize);
        for (;;) {
            UInt32 got = 0;
            RINOK_PLUGIN(decoded->Read(buf.data(), static_cast<UInt32>(buf.size()), &got));
            if (got == 0) break;
            RINOK_PLUGIN(WriteStreamAll(out, buf.data(), got));
            completed += got;
            RINOK_PLUGIN(extractCallback->SetCompleted(&completed));
        }
    }
    const Int32 opRes = _dataResult;
    out.Release();
    return extractCallback->SetOperationResult(opRes);
    COM_TRY_END
}

HRESULT CStreamHandler::GetStream(UInt32 index, ISequentialInStream **stream) {
    COM_TRY_BEGIN
    *stream = nullptr;
    if (index != 0 || !_isOpen) return E_INVALIDARG;
    CMyComPtr<IInStream> decoded = new CDecodedInStream(_stream, _sourceLock, _streamSize, _format.filterCode,
                                                        _decodedSize, _kept, _points, _budget, _excerpts);
    *stream = decoded.Detach();
    return S_OK;
    COM_TRY_END
}

} // namespace NPlugin
