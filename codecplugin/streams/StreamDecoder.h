#pragma once

// Decodes a gzip, bzip2, xz or zstd stream with its own library rather than through libarchive,
// whose filters drop the part of a block decoded before a failure and do not check gzip trailers.
// Every byte the decoder produced comes out, also in front of a cut or damage; gzip members are
// checked against their CRC and length as they are read. Concatenated members and streams read as
// one; anything else behind the last of them is data after the end, reported but not decoded.
#include "archive/IStream.h"
#include "common/MyCom.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct z_stream_s;

namespace NPlugin {

struct CInflaterSnapshot;
struct CXzStreamBlocks;

// A place the decoder can start again from without decoding what comes before it: the start of a
// member or stream, or for gzip a copy of the inflate state (its window included).
struct CRestartPoint {
    UInt64 outPos = 0;
    UInt64 inPos = 0;
    // Both null: a member or stream starts at inPos.
    std::shared_ptr<z_stream_s> inflateState;
    std::shared_ptr<const CInflaterSnapshot> fastState;
    UInt64 memberStart = 0; // where the gzip member of a copied state starts
    // Set where an xz block inside this stream starts at inPos; the stream's header is not read.
    std::shared_ptr<const CXzStreamBlocks> xzStream;
    size_t xzBlock = 0;
};

// The restart points of one stream, taken every few MiB of decoded data. As the stream grows they
// are thinned out, so that what they keep (32 to 50 KiB of state each for gzip) stays bounded.
class CRestartPoints {
    std::vector<CRestartPoint> _points;
    UInt64 _interval;

public:
    static const size_t kMaxPoints = 320;
    explicit CRestartPoints(UInt64 interval = 1 << 20) : _interval(interval) {}
    bool Wants(UInt64 outPos) const { return outPos >= (_points.empty() ? 0 : _points.back().outPos) + _interval; }
    void Add(CRestartPoint point);
    // The last point at or before outPos; null when there is none but the start.
    const CRestartPoint *Find(UInt64 outPos) const;
    size_t Size() const { return _points.size(); }
};

class CStreamDecoder {
    struct CImpl;
    CMyComPtr<IInStream> _source;
    std::shared_ptr<std::mutex> _sourceLock; // held over each seek and read of a shared source
    UInt64 _sourceSize;
    UInt64 _sourcePos = 0;
    std::vector<Byte> _in;
    size_t _inPos = 0;
    size_t _inLen = 0;
    bool _inputEnded = false;
    size_t _need = 1; // unread bytes the next call of the library gets at least
    bool _ended = false;
    Int32 _result;
    UInt64 _dataEnd = 0; // where the last whole stream ended, when data follows it
    bool _tail = false;
    UInt64 _outPos = 0;
    bool _freshStart = false; // a new member or stream starts at InProcessed()
    HRESULT _startResult = S_OK;
    bool _unverifiedCheck = false;
    UInt64 _memberStart = 0; // where the gzip member being decoded starts in the source
    std::unique_ptr<CImpl> _impl;
    // Bytes the library gets in place of the source's from `at` on; the source goes on at `resume`.
    struct CInsert {
        UInt64 at = 0;
        UInt64 resume = 0;
        std::vector<Byte> bytes;
        size_t done = 0;
    };
    std::deque<CInsert> _inserts;
    std::vector<std::pair<UInt64, UInt64>> _streamStarts;
    bool _streamStartsLost = false;

    HRESULT StartAtXzBlock(const CRestartPoint &from);
    HRESULT Fill(size_t need);
    HRESULT Step(Byte *out, size_t outSize, size_t &produced);
    HRESULT AfterStreamEnd();
    void End(Int32 result);

public:
    // How many xz stream starts a decoder notes.
    static const size_t kMaxStreamStarts = 4096;
    // Whether streams of this libarchive filter code are decoded here.
    static bool Handles(int filterCode);

    // Starts at the beginning, or at a restart point taken from a decoder of the same stream.
    CStreamDecoder(IInStream *source, UInt64 sourceSize, int filterCode,
                   std::shared_ptr<std::mutex> sourceLock = nullptr, const CRestartPoint *from = nullptr);
    ~CStreamDecoder();
    CStreamDecoder(const CStreamDecoder &) = delete;
    CStreamDecoder &operator=(const CStreamDecoder &) = delete;

    // Fills data as far as the stream goes; got < size at the end, after which Result() tells how the
    // stream ended, or where a new member or stream starts. Failures of the source are returned.
    HRESULT Read(Byte *data, size_t size, size_t &got);
    // Adds a restart point at the current place when points wants one there and one can be had.
    void OfferRestart(CRestartPoints &points);
    // gzip members are decoded by ISA-L, with zlib behind it. Call before the first Read.
    void PreferFastInflate();
    UInt64 OutPos() const { return _outPos; }
    // An xz stream's check is of a type the library does not verify: the data is not checked.
    bool UnverifiedCheck() const { return _unverifiedCheck; }
    bool Ended() const { return _ended; }
    // An operation result: kOK, kCRCError, kDataError or kUnexpectedEnd.
    Int32 Result() const { return _result; }
    UInt64 InProcessed() const { return _sourcePos - (_inLen - _inPos); }
    // After a clean end: whether bytes that are no stream of the format follow, and where they start.
    bool HasTail() const { return _tail; }
    UInt64 DataEnd() const { return _tail ? _dataEnd : _sourceSize; }
    // Where each xz stream after the first started, decoded and in the source; null when there were
    // more than kMaxStreamStarts.
    const std::vector<std::pair<UInt64, UInt64>> *XzStreamStarts() const {
        return _streamStartsLost ? nullptr : &_streamStarts;
    }
};

// How many decoded bytes the stream levels of one open may keep in memory together. A level inside
// another takes what the outer ones left, so that nesting does not multiply the memory.
class CKeepBudget {
    std::atomic<UInt64> _left;

public:
    explicit CKeepBudget(UInt64 bytes) : _left(bytes) {}
    bool Take(UInt64 n);
    void Give(UInt64 n) { _left += n; }
};

// The decoded bytes of a whole stream, kept in memory so that the archive inside is listed and
// extracted without decoding the stream again. Only a stream that fits in the budget is kept: a
// larger one is decoded again when it is read.
class CDecodedChunks {
    struct CUnmap {
        void operator()(Byte *p) const;
    };
    class CKeeper;
    std::vector<std::unique_ptr<Byte, CUnmap>> _chunks;
    std::shared_ptr<CKeepBudget> _budget;
    UInt64 _size = 0;
    std::unique_ptr<CKeeper> _keeper; // takes the decoded bytes on their way into the store

    bool Keep(const Byte *data, size_t size);

public:
    static const size_t kChunkSize = 1 << 21;
    explicit CDecodedChunks(std::shared_ptr<CKeepBudget> budget);
    ~CDecodedChunks();
    CDecodedChunks(const CDecodedChunks &) = delete;
    CDecodedChunks &operator=(const CDecodedChunks &) = delete;

    // Valid after Finish, as is everything below that reads.
    UInt64 Size() const { return _size; }
    // Room for at least one byte at the end.
    Byte *Tail(size_t &room);
    // Takes n bytes written at Tail; false when the budget could not take them (noticed some
    // blocks later).
    bool Grow(size_t n);
    // After the last Grow: everything is readable; false as for Grow.
    bool Finish();
    // Up to size bytes from pos; fewer only at the end.
    size_t Copy(UInt64 pos, Byte *data, size_t size) const;
    // Calls f(data, n) over the whole data in order.
    template <typename F> HRESULT ForEach(F f) const {
        UInt64 left = _size;
        for (const auto &c : _chunks) {
            const size_t n = left < kChunkSize ? static_cast<size_t>(left) : kChunkSize;
            if (n == 0) break;
            const HRESULT res = f(c.get(), n);
            if (res != S_OK) return res;
            left -= n;
        }
        return S_OK;
    }
};

} // namespace NPlugin
