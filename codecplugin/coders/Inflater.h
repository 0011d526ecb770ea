#pragma once

// Deflate decoding for every deflate stream the plug-in reads. ISA-L decodes and zlib stands behind
// it: on some damaged data ISA-L stops later than zlib or not at all, and it leaves the last symbols
// of a cut stream undecoded. Where ISA-L reports an error, a gzip check fails or the input ends
// first, the stream is decoded again by zlib from its first byte and what was already handed out is
// skipped, so a caller sees zlib's bytes and zlib's verdict. The newest bytes ISA-L made are held
// back until the stream ends, so that what it decodes past zlib's point of error is not handed out.
// A short raw stream of one fixed-code block is decoded by zlib from the start.
//
// The loop is zlib's: give input and room, see what was used and made, call again with the input
// not used. TARNOVA_INFLATE=zlib in the environment decodes with zlib alone.
#include "common/MyTypes.h"

#include <memory>
#include <stddef.h>
#include <stdint.h>

namespace NPlugin {

// The state of an inflater in the middle of a gzip member, to start another one there.
struct CInflaterSnapshot;

class CInflater {
public:
    enum class EFormat {
        kRaw,  // deflate data alone
        kGzip, // one gzip member: header, deflate data, CRC and size
    };
    enum class EResult {
        kOk,            // call again, with more input once all that was given is used
        kStreamEnd,     // the stream is complete (a gzip member with its trailer)
        kRestart,       // (rewindable only) give this stream again from its first byte, then call again
        kDataError,     // damaged data, a bad gzip header included
        kCrcError,      // a gzip member's stored CRC or size differs from its data
        kUnexpectedEnd, // the input ended (inputEnded) before the stream did
        kMemError,
    };

    // rewindable: the caller can give the stream again from its first byte when asked (kRestart).
    // Otherwise the inflater keeps the input it used, up to a bound, to decode it again itself.
    explicit CInflater(EFormat format, bool rewindable = false);
    ~CInflater();
    CInflater(const CInflater &) = delete;
    CInflater &operator=(const CInflater &) = delete;

    // Readies the object for a new stream (the next gzip member). packSize: the length of a raw
    // stream where the caller knows it; a short one may be decoded by zlib from its start.
    void Reset(UInt64 packSize = UINT64_MAX);
    // inputEnded: nothing follows `in`, so a stream not complete by its end is cut. A verdict other
    // than kOk and kRestart stays until Reset(). A gzip member's used input ends exactly after its
    // trailer; the call that ends a raw stream may count up to a few bytes past its end as used,
    // which InProcessed() leaves out.
    EResult Inflate(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize, size_t &outMade,
                    bool inputEnded);

    UInt64 InProcessed() const;  // input of this stream decoded so far (exact at its end)
    UInt64 OutProcessed() const; // output of this stream handed out so far
    bool ByZlib() const;         // zlib decodes this stream (taken over or asked for)

    // A copy of where ISA-L stands inside a gzip member's data, between two calls: about 50 KiB,
    // most of it the window. Null where none can be had (zlib decodes, or the member's header or
    // trailer is being read).
    std::shared_ptr<const CInflaterSnapshot> Snapshot() const;
    // A rewindable gzip inflater goes on from a snapshot as the one that took it would have. Should
    // ISA-L fail later on, zlib decodes the member again from its first byte (kRestart) and skips
    // all of it that came out before and after the snapshot.
    bool Restore(const CInflaterSnapshot &snapshot);

private:
    struct CImpl;
    std::unique_ptr<CImpl> _impl;
};

} // namespace NPlugin
