// The inflater must read exactly what zlib reads: the same bytes, the same verdict and, at a
// stream's end, the same input used, whichever decoder does the work and however the input and
// the room for output are cut up.
#include "coders/Inflater.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

using NPlugin::CInflater;

namespace {

using Bytes = std::vector<Byte>;
using EResult = CInflater::EResult;

// Holds one full read for ExpectSame to compare: the bytes made, the verdict that ended the read,
// and the input the decoder counted as used.
struct COutcome {
    Bytes out;
    EResult verdict = EResult::kOk;
    UInt64 inUsed = 0;
};

// Turns a verdict into a short name so that a mismatch prints both sides readably; any value not
// listed falls to "memory".
const char *Name(EResult r) {
    switch (r) {
    case EResult::kOk:
        return "ok";
    case EResult::kStreamEnd:
        return "end";
    case EResult::kRestart:
        return "restart";
    case EResult::kDataError:
        return "data error";
    case EResult::kCrcError:
        return "crc error";
    case EResult::kUnexpectedEnd:
        return "unexpected end";
    default:
        return "memory";
    }
}

// zlib alone in its plainest loop: the yardstick.
COutcome ZlibReads(const Bytes &in, bool gzip) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    // 31 asks zlib for a gzip wrapper and -15 for raw deflate with a 32 KiB window; Deflate below
    // takes the same pairing.
    inflateInit2(&z, gzip ? 31 : -15);
    COutcome o;
    Bytes buf(1 << 16);
    z.next_in = const_cast<Byte *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        // The output room is refilled on every call, so a Z_BUF_ERROR can only mean that the input
        // ran dry, which counts as an unexpected end.
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        const int r = inflate(&z, Z_NO_FLUSH);
        o.out.insert(o.out.end(), buf.data(), z.next_out);
        if (r == Z_OK) continue;
        if (r == Z_STREAM_END)
            o.verdict = EResult::kStreamEnd;
        else if (r == Z_BUF_ERROR)
            o.verdict = EResult::kUnexpectedEnd;
        else
            o.verdict = strstr(z.msg, "check") && !strstr(z.msg, "header") ? EResult::kCrcError : EResult::kDataError;
        break;
    }
    // total_in stops where inflate stopped, so bytes after the stream's end are not counted.
    o.inUsed = z.total_in;
    inflateEnd(&z);
    return o;
}

// The inflater fed inChunk bytes at a time into outRoom bytes of room, as a reader would.
COutcome InflaterReads(const Bytes &in, bool gzip, bool rewindable, size_t inChunk, size_t outRoom,
                       UInt64 packSize = UINT64_MAX) {
    // The length test below passes the stream's own size to Reset; the default UINT64_MAX gives no
    // length.
    CInflater inflater(gzip ? CInflater::EFormat::kGzip : CInflater::EFormat::kRaw, rewindable);
    inflater.Reset(packSize);
    COutcome o;
    Bytes buf(outRoom);
    size_t pos = 0;
    int idle = 0;
    for (;;) {
        // n cannot underflow because pos only moves on by used, which is at most n; once the input
        // is spent n is 0 and the last-input flag stays true.
        const size_t n = std::min(inChunk, in.size() - pos);
        size_t used = 0, made = 0;
        const EResult r =
            inflater.Inflate(in.data() + pos, n, used, buf.data(), buf.size(), made, pos + n == in.size());
        o.out.insert(o.out.end(), buf.data(), buf.data() + made);
        pos += used;
        // kRestart sends the reader back to the first byte, and only a rewindable inflater may ask
        // for it.
        if (r == EResult::kRestart) {
            EXPECT_TRUE(rewindable);
            pos = 0;
            continue;
        }
        // kOk goes on reading; any other verdict ends the read and is kept.
        if (r != EResult::kOk) {
            o.verdict = r;
            break;
        }
        // Counts calls in a row that neither used nor made anything; a third such call ends the
        // loop as a failure instead of spinning for ever.
        idle = used == 0 && made == 0 ? idle + 1 : 0;
        if (idle > 2) {
            ADD_FAILURE() << "no progress at " << pos;
            break;
        }
    }
    o.inUsed = inflater.InProcessed();
    // The inflater's own output count must match the bytes gathered over every call, restarts
    // included.
    EXPECT_EQ(inflater.OutProcessed(), o.out.size());
    return o;
}

Bytes Deflate(const Bytes &data, int level, int windowBits, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy);
    // deflateBound plus 64 bytes of room lets a single Z_FINISH call finish the stream; the unused
    // tail is cut off afterwards.
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Byte *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Text lines with runs of noise between them: long matches, literals and stored stretches.
Bytes Mixed(size_t size, unsigned seed) {
    Bytes d;
    unsigned x = seed;
    // A fixed linear congruential step, so each seed gives the same bytes on every run.
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    while (d.size() < size) {
        // About one draw in four adds up to 2999 noise bytes, the others a text line with one of
        // 997 numbers; the result is then cut to exactly size.
        if (next() % 4 == 0) {
            for (unsigned n = next() % 3000; n-- > 0;)
                d.push_back(static_cast<Byte>(next() >> 16));
        } else {
            const std::string line = "line " + std::to_string(next() % 997) + " of the mixed text, again\n";
            d.insert(d.end(), line.begin(), line.end());
        }
    }
    d.resize(size);
    return d;
}

// A fixed-code block written bit by bit: a literal, then a match reaching back before the start.
Bytes DistanceTooFarBack() {
    Bytes out;
    unsigned acc = 0, bits = 0;
    // Deflate packs its fields least significant bit first, and each whole byte leaves acc as soon
    // as eight bits are in hand.
    auto put = [&](unsigned value, unsigned n) { // LSB first
        acc |= value << bits;
        bits += n;
        while (bits >= 8) {
            out.push_back(static_cast<Byte>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    auto code = [&](unsigned c, unsigned n) { // Huffman codes go most significant bit first
        for (unsigned i = n; i-- > 0;)
            put((c >> i) & 1, 1);
    };
    // The codes take 1+2+8+7+5+7 = 30 bits; the seven zero bits of padding bring this to 37, so
    // four bytes go out and the last five padding bits are dropped.
    put(1, 1);           // last block
    put(1, 2);           // fixed codes
    code(0x30 + 'a', 8); // literal 'a'
    code(1, 7);          // length 3
    code(3, 5);          // distance 4: three bytes before the start
    code(0, 7);          // end of block
    put(0, 7);
    return out;
}

// Sets or clears TARNOVA_INFLATE for one scope and afterwards restores what was there before,
// including its absence; a null value unsets it.
class CEnv {
    std::string _old;
    bool _had;

public:
    explicit CEnv(const char *value) {
        const char *v = getenv("TARNOVA_INFLATE");
        _had = v != nullptr;
        if (v) _old = v;
        if (value)
            setenv("TARNOVA_INFLATE", value, 1);
        else
            unsetenv("TARNOVA_INFLATE");
    }
    ~CEnv() {
        if (_had)
            setenv("TARNOVA_INFLATE", _old.c_str(), 1);
        else
            unsetenv("TARNOVA_INFLATE");
    }
};

void ExpectSame(const COutcome &want, const COutcome &got, const std::string &what) {
    // Input used is held to zlib only when zlib reached the stream's end.
    EXPECT_EQ(Name(want.verdict), std::string(Name(got.verdict))) << what;
    EXPECT_EQ(want.out.size(), got.out.size()) << what;
    EXPECT_TRUE(want.out == got.out) << what;
    if (want.verdict == EResult::kStreamEnd) {
        EXPECT_EQ(want.inUsed, got.inUsed) << what;
    }
}

// Each stream through both decoders, rewindable or not, in several cuts of input and output.
void ExpectReadsAsZlib(const Bytes &stream, bool gzip, const std::string &name, bool few = false) {
    const COutcome want = ZlibReads(stream, gzip);
    struct CCut {
        size_t in, out;
    } const cuts[] = {{1 << 20, 1 << 20}, {65536, 65536}, {4093, 1}, {1 << 20, 100}, {7, 8191}};
    // A null way leaves the variable unset, which the labels call ISA-L; "zlib" picks the other
    // decoder.
    for (const char *way : {static_cast<const char *>(nullptr), "zlib"}) {
        CEnv env(way);
        for (bool rewindable : {false, true})
            for (const CCut &c : cuts) {
                if (few && c.out < 100) continue;
                const std::string what = name + (way ? " by zlib" : " by ISA-L") + (rewindable ? ", rewound" : "") +
                                         ", in " + std::to_string(c.in) + " out " + std::to_string(c.out);
                ExpectSame(want, InflaterReads(stream, gzip, rewindable, c.in, c.out), what);
            }
    }
}

Bytes FlipBit(Bytes b, size_t bit) {
    // Bit n lies in byte n / 8 at position n % 8: bit 19 flips 0x08 in byte 2.
    b[bit / 8] ^= static_cast<Byte>(1u << (bit % 8));
    return b;
}

Bytes Cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

TEST(Inflater, ReadsRawStreamsAsZlib) {
    // zeroLed starts with 200000 zero bytes before its text; withTail's four bytes after the end
    // check that the input used stops at the stream's end.
    const Bytes mixed = Mixed(300000, 1);
    Bytes zeroLed(200000, 0);
    const Bytes text = Mixed(50000, 2);
    zeroLed.insert(zeroLed.end(), text.begin(), text.end());
    const Bytes packed = Deflate(mixed, 6, -15);
    Bytes withTail = packed;
    withTail.insert(withTail.end(), {'T', 'A', 'I', 'L'});
    const struct {
        const char *name;
        Bytes stream;
    } cases[] = {
        {"mixed", packed},
        {"mixed with data after its end", withTail},
        {"stored blocks", Deflate(mixed, 0, -15)},
        {"fixed codes", Deflate(mixed, 1, -15, Z_FIXED)},
        {"zero-led", Deflate(zeroLed, 9, -15)},
        {"empty stream", Deflate(Bytes(), 6, -15)},
        {"no input", Bytes()},
        {"cut in half", Cut(packed, packed.size() / 2)},
        {"cut by one byte", Cut(packed, packed.size() - 1)},
        {"flipped bit", FlipBit(packed, packed.size() * 8 / 3)},
        {"distance too far back", DistanceTooFarBack()},
    };
    for (const auto &c : cases)
        ExpectReadsAsZlib(c.stream, false, c.name);
}

TEST(Inflater, ReadsShortStreamsItsLengthIsGivenForAsZlib) {
    // A short stream of one fixed-code block goes to zlib from its first byte; any other stays with ISA-L.
    Bytes small;
    for (int i = 0; i < 30; i++) {
        const std::string line = "line " + std::to_string(i % 7) + " of a small file\n";
        small.insert(small.end(), line.begin(), line.end());
    }
    const Bytes fixed = Deflate(small, 6, -15, Z_FIXED);
    ASSERT_LT(fixed.size(), 200u);
    Bytes withTail = fixed;
    withTail.insert(withTail.end(), {'T', 'A', 'I', 'L'});
    const struct {
        const char *name;
        Bytes stream;
    } cases[] = {
        {"fixed codes", fixed},
        {"fixed codes with data after their end", withTail},
        {"fixed codes cut by one byte", Cut(fixed, fixed.size() - 1)},
        {"fixed codes with a flipped bit", FlipBit(fixed, fixed.size() * 4)},
        {"dynamic codes", Deflate(small, 6, -15)},
        {"stored block", Deflate(small, 0, -15)},
        {"empty stream", Deflate(Bytes(), 6, -15)},
        {"no input", Bytes()},
    };
    struct CCut {
        size_t in, out;
    } const cuts[] = {{65536, 65536}, {1, 1}, {7, 100}};
    for (const auto &c : cases) {
        const COutcome want = ZlibReads(c.stream, false);
        // Each case is given its own size as the pack size and is read in cuts down to one byte of
        // input and one of room.
        for (bool rewindable : {false, true})
            for (const CCut &cut : cuts)
                ExpectSame(want, InflaterReads(c.stream, false, rewindable, cut.in, cut.out, c.stream.size()),
                           std::string(c.name) + (rewindable ? ", rewound" : "") + ", in " + std::to_string(cut.in) +
                               " out " + std::to_string(cut.out));
    }
}

TEST(Inflater, ReadsDamagedStreamsAsZlibWhereverTheDamage) {
    // ISA-L runs on past some damage that zlib stops at; each flip is held against zlib.
    const Bytes packed = Deflate(Mixed(60000, 3), 6, -15);
    for (size_t i = 1; i < 97; i++) {
        // 96 flips spread evenly over the stream: for 40000 packed bytes, i = 1 flips bit 320000 /
        // 97 = 3298.
        const Bytes damaged = FlipBit(packed, packed.size() * 8 * i / 97);
        const COutcome want = ZlibReads(damaged, false);
        for (bool rewindable : {false, true})
            ExpectSame(want, InflaterReads(damaged, false, rewindable, 65536, 65536),
                       "bit " + std::to_string(packed.size() * 8 * i / 97) + (rewindable ? ", rewound" : ""));
    }
}

TEST(Inflater, ReadsGzipMembersAsZlib) {
    const Bytes mixed = Mixed(200000, 4);
    const Bytes member = Deflate(mixed, 6, 31);
    Bytes flags = member;
    // Byte 3 of a gzip member is its flag byte, and 0x20 is one of its reserved bits.
    flags[3] |= 0x20; // a reserved flag
    Bytes size = member;
    // The trailer is the CRC-32 and then the length, four bytes each, so the last byte belongs to
    // the length and byte size - 6 to the CRC; flipping bit 3 of byte 0 spoils the magic.
    size[size.size() - 1] ^= 1;
    const struct {
        const char *name;
        Bytes stream;
    } cases[] = {
        {"member", member},
        {"empty member", Deflate(Bytes(), 6, 31)},
        {"stored member", Deflate(mixed, 0, 31)},
        {"bad CRC", FlipBit(member, (member.size() - 6) * 8)},
        {"bad size", size},
        {"reserved flag", flags},
        {"bad magic", FlipBit(member, 3)},
        {"cut in the header", Cut(member, 5)},
        {"cut in the trailer", Cut(member, member.size() - 3)},
        {"cut in the data", Cut(member, member.size() / 2)},
        {"flipped bit", FlipBit(member, member.size() * 8 / 2)},
    };
    for (const auto &c : cases)
        ExpectReadsAsZlib(c.stream, true, c.name);
}

TEST(Inflater, EndsEachConcatenatedMemberExactlyAfterItsTrailer) {
    Bytes joined;
    std::vector<Bytes> parts;
    // The three members hold 74995, 75994 and 76993 bytes, and the member of seed 6 is stored at
    // level 0.
    for (unsigned seed : {5u, 6u, 7u}) {
        parts.push_back(Mixed(70000 + seed * 999, seed));
        const Bytes m = Deflate(parts.back(), seed == 6 ? 0 : 6, 31);
        joined.insert(joined.end(), m.begin(), m.end());
    }
    for (const char *way : {static_cast<const char *>(nullptr), "zlib"}) {
        CEnv env(way);
        for (size_t chunk : {size_t(1000), size_t(1) << 20}) {
            // One inflater serves every member, with Reset between them, so each member must stop
            // at its own trailer for the next one to begin at pos.
            CInflater inflater(CInflater::EFormat::kGzip, true);
            size_t pos = 0;
            for (const Bytes &part : parts) {
                const size_t start = pos;
                Bytes out, buf(65536);
                EResult r;
                do {
                    const size_t n = std::min(chunk, joined.size() - pos);
                    size_t used = 0, made = 0;
                    r = inflater.Inflate(joined.data() + pos, n, used, buf.data(), buf.size(), made,
                                         pos + n == joined.size());
                    out.insert(out.end(), buf.data(), buf.data() + made);
                    pos += used;
                } while (r == EResult::kOk);
                // An assertion, because after a wrong ending the later members would start at the
                // wrong place.
                ASSERT_EQ(Name(EResult::kStreamEnd), std::string(Name(r)));
                EXPECT_TRUE(out == part);
                EXPECT_EQ(pos - start, inflater.InProcessed());
                inflater.Reset();
            }
            // pos reaching the joined size shows that no byte was skipped or left over between
            // members.
            EXPECT_EQ(joined.size(), pos);
        }
    }
}

} // namespace
