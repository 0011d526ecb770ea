/*
 * Decodes deflate data, raw or in a gzip wrapper, mostly with ISA-L and with zlib as a fallback.
 * CInflater forwards each call to CImpl, a state machine: zlib reads gzip headers, ISA-L decodes
 * the deflate body, and the gzip trailer is checked by hand against ISA-L's CRC and length. When
 * ISA-L fails or a check does not match, zlib decodes the stream again from its start. It does so
 * either by asking the caller to rewind (kRestart) or by replaying input kept in memory, and it
 * drops as much output as was already handed out. Snapshot and Restore save and reload the ISA-L
 * state of a gzip body.
 */
#include "coders/Inflater.h"

#include <algorithm>
#include <isa-l/igzip_lib.h>
#include <stddef.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include <zlib.h>

namespace NPlugin {

namespace {

// ISA-L decodes at most one match (258 bytes) past the symbol where zlib stops; held back with room.
const size_t kHoldBack = 1024;
// Size of held, the buffer ISA-L decodes into when the caller's room is small. It is also the most
// zlib output dropped per call while skipping.
const size_t kScratch = 1 << 16;
// With less room than this ISA-L decodes into the scratch buffer rather than the caller's.
const size_t kDirectMin = 4 * kHoldBack;
// What a stream that cannot be given again keeps of its input to decode it again through zlib.
const size_t kKeepLimit = 32 << 20;
// ISA-L holds at most a block header's worth of taken input undecoded.
const size_t kTailKeep = 512;
// Caps each call's input and output so the counts fit the 32-bit fields of zlib and ISA-L.
const size_t kMaxCall = 1u << 30;
// A stream this short that is one fixed-code block goes to zlib: ISA-L copies about 19 KB of
// tables into its state for each such block, which outweighs its faster decoding up to about 500
// bytes of input.
const UInt64 kShortFixed = 256;

// Read once per CImpl. When the variable is set to zlib, every stream decodes with zlib alone.
bool ZlibAsked() {
    const char *v = getenv("TARNOVA_INFLATE");
    return v && strcmp(v, "zlib") == 0;
}

// Little-endian, as gzip stores its CRC and length.
UInt32 GetUi32(const Byte *p) {
    return static_cast<UInt32>(p[0]) | static_cast<UInt32>(p[1]) << 8 | static_cast<UInt32>(p[2]) << 16 |
           static_cast<UInt32>(p[3]) << 24;
}

} // namespace

// What Restore needs to resume a gzip body: ISA-L's state, the input tail kept for the trailer,
// the output not yet handed out, and the counters.
struct CInflaterSnapshot {
    // inflate_state up to its output buffer, then the part of that buffer in use (the window).
    std::vector<Byte> isal;
    UInt64 isalMade = 0, inDone = 0, outGiven = 0;
    size_t ahead = 0;
    std::vector<Byte> tail, held;
};

struct CInflater::CImpl {
    using EResult = CInflater::EResult;
    enum class EMode { kIsal, kZlib };
    enum class EPhase { kHeader, kBody, kTrailer };

    const EFormat format;
    const bool rewindable;
    const bool zlibAsked;
    EMode mode = EMode::kIsal;
    bool zlibIfFixed = false; // the stream is short: its first block decides which decoder takes it
    EPhase phase = EPhase::kBody;
    EResult verdict = EResult::kOk; // kept once the stream has one
    // ISA-L failed after output was made in this call; the switch to zlib happens at the start of
    // the next call.
    bool fallbackPending = false;
    EResult isalVerdict = EResult::kDataError; // given when the stream cannot be decoded again

    std::unique_ptr<inflate_state> isal;
    bool isalDone = false;
    UInt64 isalMade = 0;
    size_t ahead = 0; // bytes taken that ISA-L holds undecoded
    // The last bytes ISA-L took, so that trailer bytes it took past the deflate end can be
    // recovered.
    Byte tail[kTailKeep];
    size_t tailLen = 0;
    std::vector<Byte> held; // ISA-L's newest output not yet handed out; zlib's skipped output
    size_t heldPos = 0, heldLen = 0;
    // The gzip trailer: CRC-32, then the length modulo 2^32.
    Byte trailer[8];
    size_t trailerLen = 0;

    z_stream z;
    bool zInit = false;
    UInt64 skip = 0; // zlib output that was already handed out

    std::vector<Byte> kept; // every byte counted as used, while the stream cannot be given again
    // kept outgrew kKeepLimit and was dropped, so the stream can no longer be decoded again.
    bool keptLost = false;
    size_t replayPos = 0;

    // inDone counts input taken; outGiven counts output handed out, and CInflater::Inflate adds to
    // it after each call returns.
    UInt64 inDone = 0, outGiven = 0;

    CImpl(EFormat f, bool r) : format(f), rewindable(r), zlibAsked(ZlibAsked()), held(kScratch) {
        memset(&z, 0, sizeof(z));
    }
    ~CImpl() {
        if (zInit) inflateEnd(&z);
    }

    // The verdict sticks: every later Inflate returns it without decoding, until Reset.
    EResult Fail(EResult r) {
        verdict = r;
        return r;
    }

    bool StartZlib() {
        // For gzip, 16 plus the window bits makes zlib read the gzip header and check the trailer
        // itself; negative bits mean raw deflate. A stream that exists is reset rather than made
        // again. The format is const, so its window bits always match.
        const int bits = format == EFormat::kGzip ? 16 + MAX_WBITS : -MAX_WBITS;
        if (zInit) return inflateReset(&z) == Z_OK;
        memset(&z, 0, sizeof(z));
        zInit = inflateInit2(&z, bits) == Z_OK;
        return zInit;
    }

    void Reset(UInt64 packSize) {
        // packSize is the stream's compressed size, or UINT64_MAX when unknown, which never counts
        // as short. Example: a raw stream of 200 bytes sets zlibIfFixed, and one of 300 does not.
        mode = zlibAsked ? EMode::kZlib : EMode::kIsal;
        zlibIfFixed = format == EFormat::kRaw && packSize <= kShortFixed;
        phase = format == EFormat::kGzip ? EPhase::kHeader : EPhase::kBody;
        verdict = EResult::kOk;
        fallbackPending = false;
        isalVerdict = EResult::kDataError;
        isalDone = false;
        isalMade = 0;
        ahead = tailLen = heldPos = heldLen = trailerLen = 0;
        skip = 0;
        kept.clear();
        keptLost = false;
        replayPos = 0;
        inDone = outGiven = 0;
        if (mode == EMode::kIsal) {
            // The ISA-L state is allocated once and reused across resets. Without memory, the
            // verdict is kMemError and every call returns it.
            if (!isal) isal.reset(new (std::nothrow) inflate_state);
            if (!isal) {
                verdict = EResult::kMemError;
                return;
            }
            isal_inflate_init(isal.get());
            isal->crc_flag = format == EFormat::kGzip ? ISAL_GZIP_NO_HDR : ISAL_DEFLATE;
            isal->hist_bits = 0;
        }
        // zlib reads every gzip header, so a header's verdict is zlib's own.
        if ((mode == EMode::kZlib || format == EFormat::kGzip) && !StartZlib()) verdict = EResult::kMemError;
    }

    void Keep(const Byte *p, size_t n) {
        // Only a stream that cannot be given again keeps its input. Past 32 MiB the copy is
        // dropped for good, and swap frees its memory. A later ISA-L failure then returns ISA-L's
        // verdict instead of decoding again.
        if (rewindable || keptLost || n == 0) return;
        if (kept.size() + n > kKeepLimit) {
            keptLost = true;
            std::vector<Byte>().swap(kept);
            return;
        }
        kept.insert(kept.end(), p, p + n);
    }

    void RememberTail(const Byte *p, size_t n) {
        if (n == 0) return;
        // Keeps the last kTailKeep bytes across calls. Example: with 500 kept and 20 new, keep =
        // min(500, 492) = 492. The newest 492 old bytes move to the front and the 20 new ones
        // follow, 512 in all.
        if (n >= kTailKeep) {
            memcpy(tail, p + n - kTailKeep, kTailKeep);
            tailLen = kTailKeep;
            return;
        }
        const size_t keep = std::min(tailLen, kTailKeep - n);
        memmove(tail, tail + tailLen - keep, keep);
        memcpy(tail + keep, p, n);
        tailLen = keep + n;
    }

    // Hands out held output, all but the newest kHoldBack bytes while ISA-L is not done.
    void Flush(Byte *out, size_t outSize, size_t &outMade) {
        const size_t keep = isalDone ? 0 : kHoldBack;
        // While ISA-L is not done, 1024 held bytes or fewer means nothing is handed out.
        if (heldLen - heldPos <= keep) return;
        const size_t n = std::min(heldLen - heldPos - keep, outSize - outMade);
        memcpy(out + outMade, held.data() + heldPos, n);
        heldPos += n;
        outMade += n;
    }

    EResult Inflate(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize, size_t &outMade,
                    bool inputEnded) {
        if (verdict != EResult::kOk) return verdict;
        if (mode == EMode::kZlib) return ZlibInflate(in, inSize, inUsed, out, outSize, outMade, inputEnded);
        if (fallbackPending) return Fallback(in, inSize, inUsed, out, outSize, outMade, inputEnded);
        if (phase == EPhase::kHeader) {
            Byte none;
            // zlib takes the header bytes with no output room. The header input is kept and
            // counted like body input, so a fallback replays it too.
            z.next_in = const_cast<Byte *>(in);
            z.avail_in = static_cast<uInt>(std::min(inSize, kMaxCall));
            z.next_out = &none;
            z.avail_out = 0;
            const int r = inflate(&z, Z_BLOCK);
            const size_t took = std::min(inSize, kMaxCall) - z.avail_in;
            Keep(in, took);
            inUsed += took;
            inDone += took;
            if (r == Z_MEM_ERROR) return Fail(EResult::kMemError);
            if (r != Z_OK && r != Z_BUF_ERROR) return Fail(EResult::kDataError);
            // Z_BLOCK stops right after the header, on a byte boundary.
            if (!(z.data_type & 128)) {
                // The input ended inside the header.
                if (inputEnded && inUsed == inSize) return Fail(EResult::kUnexpectedEnd);
                return EResult::kOk;
            }
            phase = EPhase::kBody;
        }
        // Only the first call that has body input decides, and zlibIfFixed is cleared either way.
        // A first byte whose low three bits are 011 starts a final block (flag 1) with fixed codes
        // (type 01).
        if (zlibIfFixed && inUsed < inSize) {
            zlibIfFixed = false;
            // The final block, with fixed codes: the whole stream.
            if ((in[inUsed] & 7) == 3) {
                mode = EMode::kZlib;
                if (!StartZlib()) return Fail(EResult::kMemError);
                return ZlibInflate(in, inSize, inUsed, out, outSize, outMade, inputEnded);
            }
        }
        if (phase == EPhase::kBody) {
            const EResult r = IsalBody(in, inSize, inUsed, out, outSize, outMade, inputEnded);
            if (r != EResult::kOk || phase != EPhase::kTrailer) return r;
        }
        // The trailer is read in the same call once the body ends, from the input left over.
        return Trailer(in, inSize, inUsed, out, outSize, outMade, inputEnded);
    }

    EResult IsalBody(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize, size_t &outMade,
                     bool inputEnded) {
        // Where this call's body input began, so that bytes taken past a raw stream's end are
        // given back, but never more than this call took.
        const size_t usedBefore = inUsed;
        for (;;) {
            Flush(out, outSize, outMade);
            // Done and all output handed out: go on to the end-of-body handling.
            if (isalDone && heldPos == heldLen) break;
            if (outMade == outSize || isalDone) return EResult::kOk;
            const Byte *src = in + inUsed;
            const size_t srcLen = std::min(inSize - inUsed, kMaxCall);
            // ISA-L writes straight into the caller's buffer only when, after the held bytes are
            // copied there, kDirectMin bytes of room remain. Example: with 1024 held, 6000 bytes
            // of room is direct and 5000 is not.
            const bool direct = outSize - outMade >= kDirectMin + (heldLen - heldPos);
            Byte *dst;
            size_t room;
            if (direct) {
                // The held bytes go first, then ISA-L writes on behind them in the caller's buffer.
                memcpy(out + outMade, held.data() + heldPos, heldLen - heldPos);
                outMade += heldLen - heldPos;
                heldPos = heldLen = 0;
                dst = out + outMade;
                room = std::min(outSize - outMade, kMaxCall);
            } else {
                memmove(held.data(), held.data() + heldPos, heldLen - heldPos);
                heldLen -= heldPos;
                heldPos = 0;
                dst = held.data() + heldLen;
                room = kScratch - heldLen;
            }
            isal->next_in = const_cast<Byte *>(src);
            isal->avail_in = static_cast<uint32_t>(srcLen);
            isal->next_out = dst;
            isal->avail_out = static_cast<uint32_t>(room);
            const int r = isal_inflate(isal.get());
            const size_t took = srcLen - isal->avail_in;
            const size_t made = room - isal->avail_out;
            RememberTail(src, took);
            Keep(src, took);
            inUsed += took;
            inDone += took;
            isalMade += made;
            // Input ISA-L has taken but not decoded: the whole bytes left in its bit buffer plus
            // its buffered input.
            ahead = static_cast<size_t>(isal->read_in_length / 8) + static_cast<size_t>(isal->tmp_in_size);
            // Done only when ISA-L reports the final block finished.
            isalDone = r == ISAL_DECOMP_OK && isal->block_state == ISAL_BLOCK_FINISH;
            if (direct) {
                // After a direct call the newest output, up to kHoldBack bytes, is moved back into
                // held, and none when done. Example: 3000 bytes made with outMade 0 keeps the last
                // 1024 and hands out 1976.
                const size_t hold = isalDone ? 0 : std::min(kHoldBack, outMade + made);
                memcpy(held.data(), out + outMade + made - hold, hold);
                heldLen = hold;
                outMade += made - hold;
            } else {
                heldLen += made;
            }
            // An ISA-L error is not final: zlib decodes again and gives the verdict. ISA-L's own
            // verdict is returned only when that cannot happen.
            if (r != ISAL_DECOMP_OK)
                return Hand(in, inSize, inUsed, out, outSize, outMade, inputEnded, EResult::kDataError);
            if (took == 0 && made == 0 && !isalDone) {
                // A cut stream: zlib decodes its last symbols, which ISA-L keeps waiting for more.
                if (inUsed == inSize && inputEnded)
                    return Hand(in, inSize, inUsed, out, outSize, outMade, inputEnded, EResult::kUnexpectedEnd);
                // Input is left but ISA-L takes none of it; this counts as damage, for zlib to
                // confirm.
                if (inUsed != inSize)
                    return Hand(in, inSize, inUsed, out, outSize, outMade, inputEnded, EResult::kDataError);
                return EResult::kOk;
            }
        }
        // Done: what ISA-L took past the deflate data is the trailer's, or past the raw stream's end.
        if (format == EFormat::kRaw) {
            // A raw stream ends with its deflate data, so the bytes ISA-L took past it are given
            // back. Example: ahead 3 after taking 100 in this call leaves inUsed at 97.
            inDone -= ahead;
            inUsed -= std::min(ahead, inUsed - usedBefore);
            return Fail(EResult::kStreamEnd);
        }
        // The bytes ISA-L took past the body must fit the trailer and still be in the tail;
        // otherwise zlib decodes again.
        if (ahead > sizeof(trailer) || ahead > tailLen) {
            isalVerdict = EResult::kDataError;
            return StartFallback(in, inSize, inUsed, out, outSize, outMade, inputEnded);
        }
        // Example: ahead 3 puts the tail's last 3 bytes at the front of trailer, and Trailer reads
        // the other 5 from the input.
        memcpy(trailer, tail + tailLen - ahead, ahead);
        trailerLen = ahead;
        phase = EPhase::kTrailer;
        return EResult::kOk;
    }

    // ISA-L gave up: zlib decodes the stream again, at once unless output is to be handed out first.
    EResult Hand(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize, size_t &outMade,
                 bool inputEnded, EResult isalSays) {
        isalVerdict = isalSays;
        return StartFallback(in, inSize, inUsed, out, outSize, outMade, inputEnded);
    }

    EResult StartFallback(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize, size_t &outMade,
                          bool inputEnded) {
        // skip is set from outGiven, which counts this call's output only after the call returns.
        // With output made here, the switch therefore waits for the next call.
        if (outMade != 0) {
            fallbackPending = true;
            return EResult::kOk;
        }
        return Fallback(in, inSize, inUsed, out, outSize, outMade, inputEnded);
    }

    EResult Fallback(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize, size_t &outMade,
                     bool inputEnded) {
        fallbackPending = false;
        heldPos = heldLen = 0;
        // Without rewind and without the kept input, nothing can be decoded again, so ISA-L's
        // verdict stands.
        if (!rewindable && keptLost) return Fail(isalVerdict);
        mode = EMode::kZlib;
        // zlib's first outGiven bytes were already handed out; they are decoded into held and
        // dropped.
        skip = outGiven;
        // From here zlib's total_in gives inDone, counted from the stream's start.
        inDone = 0;
        if (!StartZlib()) return Fail(EResult::kMemError);
        if (rewindable) {
            // The caller is asked to give the stream again from its start, so none of this call's
            // input counts as used.
            inUsed = 0;
            return EResult::kRestart;
        }
        // kept already holds the input taken in this call and inUsed stays past it, so zlib reads
        // kept and then the rest of in, never a byte twice.
        replayPos = 0;
        return ZlibInflate(in, inSize, inUsed, out, outSize, outMade, inputEnded);
    }

    EResult Trailer(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize, size_t &outMade,
                    bool inputEnded) {
        // Fills the eight-byte trailer from the input, over several calls if it arrives in pieces;
        // bytes after it are not taken.
        const size_t n = std::min(sizeof(trailer) - trailerLen, inSize - inUsed);
        if (n != 0) memcpy(trailer + trailerLen, in + inUsed, n);
        Keep(in + inUsed, n);
        trailerLen += n;
        inUsed += n;
        inDone += n;
        if (trailerLen < sizeof(trailer)) {
            // Waits for more input unless the input ended with the trailer short.
            if (!inputEnded || inUsed != inSize) return EResult::kOk;
            isalVerdict = EResult::kUnexpectedEnd;
            return StartFallback(in, inSize, inUsed, out, outSize, outMade, inputEnded);
        }
        if (GetUi32(trailer) != isal->crc || GetUi32(trailer + 4) != static_cast<UInt32>(isalMade)) {
            // zlib may find the data damaged before it gets to the check.
            isalVerdict = EResult::kCrcError;
            return StartFallback(in, inSize, inUsed, out, outSize, outMade, inputEnded);
        }
        return Fail(EResult::kStreamEnd);
    }

    EResult ZlibInflate(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize, size_t &outMade,
                        bool inputEnded) {
        // Kept input is replayed before the caller's. While skip is above zero, output goes to
        // held and is dropped; after that it goes to the caller's buffer.
        for (;;) {
            const bool replaying = replayPos < kept.size();
            const Byte *src = replaying ? kept.data() + replayPos : in + inUsed;
            const size_t srcLen = std::min(replaying ? kept.size() - replayPos : inSize - inUsed, kMaxCall);
            const bool skipping = skip != 0;
            Byte *dst = skipping ? held.data() : out + outMade;
            const size_t room = skipping ? static_cast<size_t>(std::min<UInt64>(skip, kScratch))
                                         : std::min(outSize - outMade, kMaxCall);
            // Room is 0 only when the caller's buffer is full.
            if (room == 0) return EResult::kOk;
            z.next_in = const_cast<Byte *>(src);
            z.avail_in = static_cast<uInt>(srcLen);
            z.next_out = dst;
            z.avail_out = static_cast<uInt>(room);
            const int r = inflate(&z, Z_NO_FLUSH);
            const size_t took = srcLen - z.avail_in;
            const size_t made = room - z.avail_out;
            if (replaying)
                replayPos += took;
            else
                inUsed += took;
            // zlib's own count, which includes replayed bytes and, for gzip, the header and the
            // trailer.
            inDone = z.total_in;
            if (skipping) {
                skip -= made;
            } else {
                outMade += made;
            }
            // zlib ending before all the skipped output is made again means the second decoding
            // disagrees with the first, and it is treated as damage.
            if (r == Z_STREAM_END) return Fail(skip != 0 ? EResult::kDataError : EResult::kStreamEnd);
            if (r == Z_MEM_ERROR) return Fail(EResult::kMemError);
            if (r != Z_OK && r != Z_BUF_ERROR) {
                const char *msg = z.msg ? z.msg : "";
                // zlib reports a gzip CRC or length mismatch with a message that contains check; a
                // header check message is data damage instead.
                const bool check = strstr(msg, "check") && !strstr(msg, "header");
                return Fail(check ? EResult::kCrcError : EResult::kDataError);
            }
            if (took == 0 && made == 0) {
                // Replayed input that yields nothing means zlib cannot go on with the stream.
                if (replaying) return Fail(EResult::kDataError);
                if (inUsed == inSize && inputEnded) return Fail(EResult::kUnexpectedEnd);
                return EResult::kOk;
            }
        }
    }
};

std::shared_ptr<const CInflaterSnapshot> CInflater::Snapshot() const {
    const CImpl &m = *_impl;
    // Only a gzip body that ISA-L is decoding, unfinished, with no verdict and no fallback
    // pending, can be saved. Null is returned otherwise, and when memory runs out.
    if (m.format != EFormat::kGzip || m.mode != CImpl::EMode::kIsal || m.phase != CImpl::EPhase::kBody ||
        m.verdict != EResult::kOk || m.fallbackPending || m.isalDone || !m.isal)
        return nullptr;
    // The state is copied up to its output buffer, plus the tmp_out_valid bytes of that buffer in
    // use.
    const size_t head = offsetof(inflate_state, tmp_out_buffer);
    const size_t window = static_cast<size_t>(std::max<int32_t>(0, m.isal->tmp_out_valid));
    if (window > sizeof(m.isal->tmp_out_buffer)) return nullptr;
    std::shared_ptr<CInflaterSnapshot> s(new (std::nothrow) CInflaterSnapshot);
    if (!s) return nullptr;
    try {
        const Byte *state = reinterpret_cast<const Byte *>(m.isal.get());
        s->isal.assign(state, state + head + window);
        s->tail.assign(m.tail, m.tail + m.tailLen);
        // Only held output not yet handed out is saved.
        s->held.assign(m.held.data() + m.heldPos, m.held.data() + m.heldLen);
    } catch (...) {
        return nullptr;
    }
    s->isalMade = m.isalMade;
    s->inDone = m.inDone;
    s->outGiven = m.outGiven;
    s->ahead = m.ahead;
    return s;
}

bool CInflater::Restore(const CInflaterSnapshot &s) {
    CImpl &m = *_impl;
    // Reset comes first, so every field not restored has its start value. The restore is refused
    // for anything but a rewindable gzip inflater under ISA-L, and for sizes that would overflow
    // its buffers.
    m.Reset(UINT64_MAX);
    if (m.format != EFormat::kGzip || !m.rewindable || m.mode != CImpl::EMode::kIsal || !m.isal ||
        m.verdict != EResult::kOk || s.isal.size() > sizeof(inflate_state) || s.tail.size() > kTailKeep ||
        s.held.size() > m.held.size())
        return false;
    // The bytes of inflate_state past the copied part keep what isal_inflate_init wrote in Reset.
    memcpy(reinterpret_cast<Byte *>(m.isal.get()), s.isal.data(), s.isal.size());
    memcpy(m.tail, s.tail.data(), s.tail.size());
    m.tailLen = s.tail.size();
    memcpy(m.held.data(), s.held.data(), s.held.size());
    m.heldPos = 0;
    m.heldLen = s.held.size();
    m.isalMade = s.isalMade;
    m.inDone = s.inDone;
    m.outGiven = s.outGiven;
    m.ahead = s.ahead;
    // The header was already read when the snapshot was taken, so decoding resumes in the body.
    m.phase = CImpl::EPhase::kBody;
    return true;
}

CInflater::CInflater(EFormat format, bool rewindable) : _impl(new CImpl(format, rewindable)) {
    // Starts ready for a stream of unknown size.
    _impl->Reset(UINT64_MAX);
}

CInflater::~CInflater() {}

void CInflater::Reset(UInt64 packSize) {
    _impl->Reset(packSize);
}

CInflater::EResult CInflater::Inflate(const Byte *in, size_t inSize, size_t &inUsed, Byte *out, size_t outSize,
                                      size_t &outMade, bool inputEnded) {
    // Each call reports only its own use. outGiven grows after CImpl returns, which Fallback's
    // skip relies on.
    inUsed = outMade = 0;
    const EResult r = _impl->Inflate(in, inSize, inUsed, out, outSize, outMade, inputEnded);
    _impl->outGiven += outMade;
    return r;
}

UInt64 CInflater::InProcessed() const {
    // After a raw stream ends, this excludes the bytes ISA-L took past it, so it marks where the
    // deflate data ended.
    return _impl->inDone;
}

UInt64 CInflater::OutProcessed() const {
    return _impl->outGiven;
}

bool CInflater::ByZlib() const {
    // Also true after a fallback from ISA-L.
    return _impl->mode == CImpl::EMode::kZlib;
}

} // namespace NPlugin
