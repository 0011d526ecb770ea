// Single compressed streams read as their own tools read them, also when they are too large to be
// kept whole: then they are decoded again as they are read, from restart points, and nothing of the
// decoded data goes to disk.
#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace NPluginTest;
using namespace NArchive::NExtract;

namespace {

class CCountingInStream : public CMemInStream {
public:
    UInt64 bytesRead = 0;
    using CMemInStream::CMemInStream;
    HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override {
        UInt32 n = 0;
        const HRESULT res = CMemInStream::Read(data, size, &n);
        bytesRead += n;
        if (processedSize) *processedSize = n;
        return res;
    }
};

// Points TMPDIR at an empty private folder while it lives.
class CPrivateTmpdir {
    std::string _old;
    bool _had;

public:
    explicit CPrivateTmpdir(const std::string &dir) {
        const char *old = getenv("TMPDIR");
        _had = old != nullptr;
        if (old) _old = old;
        Run("mkdir -p '" + dir + "'");
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~CPrivateTmpdir() {
        if (_had)
            setenv("TMPDIR", _old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

class StreamDecodingTest : public ::testing::Test {
protected:
    CPluginLib lib;
    CTempDir dir;

    static void SetUpTestSuite() { setlocale(LC_ALL, "C.UTF-8"); }

    // Runs command in the test folder; returns what it wrote to the file named out.
    std::string Make(const std::string &out, const std::string &command) {
        const std::string cmd = "cd '" + dir.Path() + "' && (" + command + ") 2>/dev/null";
        EXPECT_EQ(NPluginTest::Run(cmd), 0) << cmd;
        return ReadFile(dir / out);
    }
    // What a peer tool decodes from file, also where it fails.
    std::string PeerDecodes(const std::string &tool, const std::string &file) {
        NPluginTest::Run("cd '" + dir.Path() + "' && " + tool + " -dc " + file + " > peer.out 2>/dev/null");
        return ReadFile(dir / "peer.out");
    }
    static CMyComPtr<IInStream> DecodedStream(IInArchive *arc) {
        CMyComPtr<IInArchiveGetStream> getStream;
        EXPECT_EQ(arc->QueryInterface(IID_IInArchiveGetStream, reinterpret_cast<void **>(&getStream)), S_OK);
        CMyComPtr<ISequentialInStream> seq;
        EXPECT_EQ(getStream->GetStream(0, &seq), S_OK);
        CMyComPtr<IInStream> in;
        EXPECT_EQ(seq->QueryInterface(IID_IInStream, reinterpret_cast<void **>(&in)), S_OK);
        return in;
    }
    // A handler of the format opened on in, the archive at its start; null when it does not open.
    CMyComPtr<IInArchive> OpenOn(const char *format, IInStream *in) {
        CMyComPtr<IInArchive> arc = lib.CreateHandler(format);
        const UInt64 limit = 0;
        if (!arc || arc->Open(in, &limit, nullptr) != S_OK) return nullptr;
        return arc;
    }
    // Every file of the tar extracts whole, as it stands in the folder src.
    void ExpectFilesOfSrc(IInArchive *tar) {
        HRESULT res;
        CMyComPtr<CExtractCallback> cb = ExtractItems(tar, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < NumItems(tar); i++) {
            if (ItemIsDir(tar, i)) continue;
            const std::string name = Utf8(ItemPath(tar, i));
            EXPECT_EQ(cb->items[i].opRes, NOperationResult::kOK) << name;
            EXPECT_TRUE(cb->items[i].data == ReadFile(dir / ("src/" + name))) << name;
        }
    }
    static std::string ReadAt(IInStream *in, UInt64 pos, size_t size) {
        std::string out;
        if (in->Seek(static_cast<Int64>(pos), STREAM_SEEK_SET, nullptr) != S_OK) return "<seek failed>";
        std::string buf(1 << 20, '\0');
        while (out.size() < size) {
            UInt32 got = 0;
            const UInt32 want = static_cast<UInt32>(std::min(buf.size(), size - out.size()));
            if (in->Read(&buf[0], want, &got) != S_OK) return out + "<read failed>";
            if (got == 0) break;
            out.append(buf, 0, got);
        }
        return out;
    }
};

struct CFormatCase {
    const char *format;
    const char *tool;    // compresses stdin to stdout
    const char *decoder; // the peer that decodes with -dc
    const char *ext;
    // Whether the peer writes out all that its library decoded before a failure; bzip2 and zstd
    // hold back the last part they decoded, so there the one output only begins with the other.
    bool peerWritesAll;
};

const CFormatCase kFormats[] = {
    {"gzip", "gzip -1", "gzip", "gz", true},
    {"bzip2", "bzip2 -1", "bzip2", "bz2", false},
    {"xz", "xz -0 -T4 --block-size=4MiB", "xz", "xz", true},
    {"zstd", "zstd -q -1", "zstd -q", "zst", false},
};

// Whether a and b agree as far as the shorter goes.
bool OneBeginsTheOther(const std::string &a, const std::string &b) {
    return a.size() < b.size() ? b.compare(0, a.size(), a) == 0 : a.compare(0, b.size(), b) == 0;
}

} // namespace

// 41 MiB of text lines: more than a stream keeps whole, so every read past the open decodes again.
// Followed by a second stream, cut and damaged, the item and the decoded stream give what the
// format's own tool gives, with the verdict it gives, and the private TMPDIR stays empty.
TEST_F(StreamDecodingTest, LargeStreamsReadAsTheirToolsReadThemWithNothingOnDisk) {
    CPrivateTmpdir tmp(dir / "tmp");
    Make("plain", "/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(b''.join("
                  "b'line %09d of the stream\\n' % i for i in range(1500000)))\" > plain");
    for (const CFormatCase &f : kFormats) {
        SCOPED_TRACE(f.format);
        const std::string ext = f.ext;
        const std::string whole = Make("w." + ext, std::string(f.tool) + " < plain > w." + ext);
        Make("c." + ext, "cp w." + ext + " c." + ext + " && printf 'tail\\n' | " + f.tool + " >> c." + ext);
        WriteFile(dir / ("t." + ext), whole.substr(0, whole.size() - 1000));
        std::string damaged = whole;
        damaged[damaged.size() * 3 / 5] ^= 0x55;
        WriteFile(dir / ("d." + ext), damaged);
        const struct {
            const char *name;
            bool ok;
        } cases[] = {{"c", true}, {"t", false}, {"d", false}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // Decoding is slow under the sanitizers: a cut stream is decoded as a damaged one is,
            // and bzip2, slow in itself, shows only that its streams follow one another.
            const std::string format = f.format;
            if ((format != "gzip" && std::string(c.name) == "t") || (format == "bzip2" && !c.ok)) continue;
            const std::string file = std::string(c.name) + "." + ext;
            std::string want = PeerDecodes(f.decoder, file);
            ASSERT_GT(want.size(), 20u << 20);
            HRESULT res;
            CMyComPtr<IInArchive> arc = OpenArchive(lib, f.format, ReadFile(dir / file), &res);
            ASSERT_EQ(res, S_OK);
            EXPECT_EQ(ArcErrorFlags(arc) == 0, c.ok) << ArcErrorFlags(arc);
            CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
            EXPECT_EQ(res, S_OK);
            EXPECT_EQ(cb->items[0].opRes == NOperationResult::kOK, c.ok);
            if (c.ok || f.peerWritesAll) {
                EXPECT_TRUE(cb->items[0].data == want) << cb->items[0].data.size() << " of " << want.size();
            } else {
                EXPECT_TRUE(OneBeginsTheOther(cb->items[0].data, want));
                want = cb->items[0].data;
            }
            cb = ExtractItems(arc, nullptr, true, &res);
            EXPECT_EQ(res, S_OK);
            EXPECT_EQ(cb->items[0].opRes == NOperationResult::kOK, c.ok);

            // The decoded stream, read from the back to the front. Where a zstd block fails, how
            // much of the blocks before it comes out depends on the buffers: the open pass may
            // have seen a little more or less than a later one.
            CMyComPtr<IInStream> in = DecodedStream(arc);
            UInt64 end = 0;
            ASSERT_EQ(in->Seek(0, STREAM_SEEK_END, &end), S_OK);
            if (c.ok || f.peerWritesAll) {
                EXPECT_EQ(end, want.size());
            }
            const UInt64 known = std::min<UInt64>(end, want.size());
            for (UInt64 pos : {known - 64, known / 2, UInt64(12345)}) {
                EXPECT_EQ(ReadAt(in, pos, 64), want.substr(static_cast<size_t>(pos), 64)) << pos;
            }
            const std::string read = ReadAt(in, 0, want.size() + (1 << 20));
            if (c.ok || f.peerWritesAll) {
                EXPECT_TRUE(read == want);
            } else {
                EXPECT_TRUE(OneBeginsTheOther(read, want));
            }
        }
    }
    EXPECT_EQ(Make("tmp.list", "ls -A tmp > tmp.list"), "");
}

// A seek far ahead or back in a large gzip starts from the nearest restart point rather than from
// the first byte: it reads a small part of the compressed stream. A cut stream gives every byte
// zlib produced.
TEST_F(StreamDecodingTest, LargeGzipSeeksFromRestartPoints) {
    CPrivateTmpdir tmp(dir / "tmp");
    // 70 MiB of text that packs about 2:1, with the block number every 4 kB so that a wrong place
    // shows.
    std::string data = Make(
        "large.gz", "/usr/bin/python3 -c \"import os, sys; sys.stdout.buffer.write(b''.join("
                    "b'%08d' % i + os.urandom(2044).hex().encode() for i in range(17920)))\" | gzip -1 > large.gz");
    data.resize(data.size() - 30);
    WriteFile(dir / "cut.gz", data);
    const std::string want = Make("want", "/usr/bin/python3 -c \"import zlib, sys; sys.stdout.buffer.write("
                                          "zlib.decompressobj(31).decompress(open('cut.gz', 'rb').read()))\" > want");
    ASSERT_GT(want.size(), 17000u * 4096);

    CMyComPtr<CCountingInStream> source = new CCountingInStream(data);
    CMyComPtr<IInArchive> arc = OpenOn("gzip", source);
    ASSERT_TRUE(arc);
    EXPECT_NE(ArcErrorFlags(arc) & kpv_ErrorFlags_UnexpectedEnd, 0u);
    HRESULT res;
    CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
    EXPECT_EQ(res, S_OK);
    EXPECT_EQ(cb->items[0].opRes, NOperationResult::kUnexpectedEnd);
    EXPECT_TRUE(cb->items[0].data == want) << cb->items[0].data.size() << " of " << want.size();

    CMyComPtr<IInStream> in = DecodedStream(arc);
    for (UInt64 pos : {UInt64(17000) * 4096, UInt64(4096) * 3, UInt64(want.size() - 5), UInt64(100)}) {
        SCOPED_TRACE(pos);
        source->bytesRead = 0;
        EXPECT_EQ(ReadAt(in, pos, 16), want.substr(static_cast<size_t>(pos), 16));
        EXPECT_LT(source->bytesRead, data.size() / 2);
    }
    EXPECT_EQ(Make("tmp.list", "ls -A tmp > tmp.list"), "");
}

// xz streams: a check of a type the library does not verify is a warning (the data is whole), and
// zero padding between or after streams that is no multiple of four bytes is corrupt data, as
// xz -t says.
TEST_F(StreamDecodingTest, XzUncheckedStreamsWarnAndBadPaddingIsAnError) {
    Make("a.xz", "printf 'hello world\\n' > a && xz -k a");
    // Check type 5 (reserved, eight bytes like the CRC64 xz writes) in the stream flags of header and footer, with
    // their CRC32s made right again.
    Make("u.xz", "/usr/bin/python3 -c \"import zlib, struct\n"
                 "b = bytearray(open('a.xz', 'rb').read())\n"
                 "b[7] = 5; b[8:12] = struct.pack('<I', zlib.crc32(bytes(b[6:8])))\n"
                 "f = len(b) - 12; b[f + 9] = 5; b[f:f + 4] = struct.pack('<I', zlib.crc32(bytes(b[f + 4:f + 10])))\n"
                 "open('u.xz', 'wb').write(b)\"");
    EXPECT_EQ(NPluginTest::Run("xz -t '" + dir / "u.xz" + "' 2>/dev/null"), 2); // a warning
    Make("p.xz", "cat a.xz > p.xz && printf '\\0\\0\\0' >> p.xz && cat a.xz >> p.xz");
    Make("q.xz", "cat a.xz > q.xz && printf '\\0\\0' >> q.xz");
    Make("z.xz", "cat a.xz > z.xz && printf '\\0\\0\\0\\0' >> z.xz && cat a.xz >> z.xz");
    const struct {
        const char *file;
        UInt32 errorFlags, warningFlags;
        Int32 opRes;
        const char *content;
    } cases[] = {
        {"u.xz", 0, kpv_ErrorFlags_UnsupportedFeature, NOperationResult::kOK, "hello world\n"},
        {"p.xz", kpv_ErrorFlags_DataError, 0, NOperationResult::kDataError, "hello world\n"},
        {"q.xz", kpv_ErrorFlags_DataError, 0, NOperationResult::kDataError, "hello world\n"},
        {"z.xz", 0, 0, NOperationResult::kOK, "hello world\nhello world\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(PeerDecodes("xz", c.file), c.content);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "xz", ReadFile(dir / c.file), &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), c.errorFlags);
        CProp warnings;
        arc->GetArchiveProperty(kpidWarningFlags, &warnings);
        EXPECT_EQ(warnings.vt == VT_UI4 ? warnings.ulVal : 0u, c.warningFlags);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[0].opRes, c.opRes);
        EXPECT_EQ(cb->items[0].data, c.content);
    }
}

// Streams of several blocks (xz -T), too large to be kept: a seek far ahead or back restarts at the
// block in front of it, read from the streams' indexes, and reads what xz -dc gives, across a
// second stream behind zero padding too, and in front of data after the end. A damaged block in that
// second stream ends the data where xz -dc stops, also for a reader that started at a block of the
// first.
TEST_F(StreamDecodingTest, XzBlocksAreRestartPoints) {
    CHangWatch watch(300);
    CPrivateTmpdir tmp(dir / "tmp");
    // 44 MiB that packs about 2:1, with the number of each 4 kB piece so that a wrong place shows.
    Make("plain", "/usr/bin/python3 -c \"import os, sys; sys.stdout.buffer.write(b''.join("
                  "b'%08d' % i + os.urandom(2044).hex().encode() for i in range(11264)))\" > plain");
    const std::string xz = "xz -0 -T2 --block-size=2MiB -c";
    Make("one.xz", xz + " plain > one.xz");
    Make("two.xz", "head -c 25165824 plain | " + xz + " > a.xz && tail -c +25165825 plain | " + xz +
                       " > b.xz && cat a.xz > two.xz && printf '\\0\\0\\0\\0' >> two.xz && cat b.xz >> two.xz");
    std::string damaged = ReadFile(dir / "two.xz");
    const size_t aSize = ReadFile(dir / "a.xz").size();
    damaged[aSize + 4 + (damaged.size() - aSize - 4) / 2] ^= 0x55;
    WriteFile(dir / "damaged.xz", damaged);
    Make("tail.xz", "cat one.xz > tail.xz && printf 'not xz\\n' >> tail.xz");
    ASSERT_EQ(Make("blocks", "xz -lv --robot one.xz | grep -c ^block > blocks"), "22\n");

    const struct {
        const char *file;
        bool ok;
    } cases[] = {{"one.xz", true}, {"two.xz", true}, {"tail.xz", true}, {"damaged.xz", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string want = PeerDecodes("xz", c.file);
        ASSERT_GT(want.size(), 20u << 20);
        const std::string data = ReadFile(dir / c.file);
        CMyComPtr<CCountingInStream> source = new CCountingInStream(data);
        CMyComPtr<IInArchive> arc = OpenOn("xz", source);
        ASSERT_TRUE(arc);
        EXPECT_EQ(ArcErrorFlags(arc) == 0, c.ok);

        CMyComPtr<IInStream> in = DecodedStream(arc);
        UInt64 end = 0;
        ASSERT_EQ(in->Seek(0, STREAM_SEEK_END, &end), S_OK);
        EXPECT_EQ(end, want.size());
        // Far ahead, back, to the end, back into the second half, back to the start and ahead again.
        // Where the read starts afresh, it starts at the block the place lies in.
        const UInt64 size = want.size();
        const struct {
            UInt64 pos;
            bool afresh;
        } reads[] = {{size * 7 / 8, true},       {size / 3 + 4096 * 3, true},  {size - 100, false},
                     {size * 5 / 8 + 100, true}, {UInt64(4096) * 5 + 7, true}, {size / 2 + 1, false}};
        for (const auto &r : reads) {
            SCOPED_TRACE(r.pos);
            source->bytesRead = 0;
            EXPECT_EQ(ReadAt(in, r.pos, 64), want.substr(static_cast<size_t>(r.pos), 64));
            // Less than decoding from the start up to the place would read; the decoder reads on
            // ahead of the reader, how far depends on its threads.
            if (c.ok && r.afresh && r.pos > size / 2) {
                EXPECT_LT(source->bytesRead, data.size() * r.pos / size);
            }
        }
        // From a block of the first stream to the end.
        const size_t from = 3 * (2 << 20) + 12345;
        EXPECT_TRUE(ReadAt(in, from, size) == want.substr(from)) << "from " << from;
        EXPECT_TRUE(ReadAt(in, 0, size + 1) == want);
    }
    EXPECT_EQ(Make("tmp.list", "ls -A tmp > tmp.list"), "");
}

namespace {
// Cancels the run at the first progress report past `after` bytes.
class CCancelAfter : public CExtractCallback {
public:
    UInt64 after = 0;
    HRESULT SetCompleted(const UInt64 *done) override { return done && *done > after ? E_ABORT : S_OK; }
};
} // namespace

// A tar.gz larger than what a stream keeps: the tar inside opens, extracts byte-exact and tests
// without a file in TMPDIR, and a cancel in the middle of the extraction ends it.
TEST_F(StreamDecodingTest, LargeTarGzExtractsWithNothingOnDiskAndCancels) {
    CPrivateTmpdir tmp(dir / "tmp");
    Make("big.tar.gz", "mkdir -p src && for i in 0 1 2 3 4 5; do /usr/bin/python3 -c \"import os, sys; "
                       "sys.stdout.buffer.write(os.urandom(4 << 20).hex().encode())\" > src/f$i; done && "
                       "bsdtar -czf big.tar.gz -C src .");
    HRESULT res;
    CMyComPtr<IInArchive> gz = OpenArchive(lib, "gzip", ReadFile(dir / "big.tar.gz"), &res);
    ASSERT_EQ(res, S_OK);
    CMyComPtr<IInStream> in = DecodedStream(gz);
    CMyComPtr<IInArchive> tar = lib.CreateHandler("tar");
    const UInt64 limit = 0;
    ASSERT_EQ(tar->Open(in, &limit, nullptr), S_OK);
    ASSERT_EQ(NumItems(tar), 7u); // the folder and six files
    ExpectFilesOfSrc(tar);
    ExtractItems(tar, nullptr, true, &res);
    EXPECT_EQ(res, S_OK);

    CMyComPtr<CCancelAfter> cancel = new CCancelAfter;
    cancel->after = 20 << 20;
    ExtractItems(tar, nullptr, false, &res, cancel);
    EXPECT_EQ(res, E_ABORT);
    EXPECT_LT(cancel->items.size(), 7u);
    EXPECT_EQ(Make("tmp.list", "ls -A tmp > tmp.list"), "");
}

// Listing a tar inside a stream too large to keep reads the tar's headers (long-name and pax
// records too) from what the open pass kept, not from a second decoding: zstd and a one-block xz
// give no place to start decoding again but the first byte. The entries still extract whole.
TEST_F(StreamDecodingTest, ListingATarInALargeStreamReadsItsHeadersWithoutDecoding) {
    CPrivateTmpdir tmp(dir / "tmp");
    const std::string longName = std::string(120, 'n') + "/" + std::string(80, 'm') + ".txt";
    Make("t.tar",
         "mkdir -p src/" + std::string(120, 'n') +
             " && cd src && "
             "/usr/bin/python3 -c \"import os, sys; sys.stdout.buffer.write(os.urandom(21 << 20).hex().encode())\""
             " > big && for i in $(seq 1 300); do echo file $i > s$i.txt; done && echo long > " +
             longName +
             " && echo pax > 'p\xc3\xa4x \xe6\x96\x87.txt' && "
             "tar --format=gnu -cf ../g.tar s*.txt big " +
             std::string(120, 'n') +
             " && /usr/bin/python3 -c \"import tarfile; t = tarfile.open('../p.tar', 'w', "
             "format=tarfile.PAX_FORMAT); [t.add(n) for n in ['p\xc3\xa4x \xe6\x96\x87.txt', 's1.txt', "
             "'big', 's2.txt']]; t.close()\" && cd .. && cat g.tar > t.tar");
    const struct {
        const char *format;
        const char *command;
        const char *tar;
    } cases[] = {
        {"zstd", "zstd -q -1 -c g.tar > a", "g.tar"},
        {"xz", "xz -0 -T1 -c p.tar > a", "p.tar"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string data = Make("a", c.command);
        CMyComPtr<CCountingInStream> source = new CCountingInStream(data);
        CMyComPtr<IInArchive> arc = OpenOn(c.format, source);
        ASSERT_TRUE(arc);
        source->bytesRead = 0;
        CMyComPtr<IInArchive> tar = OpenOn("tar", DecodedStream(arc));
        ASSERT_TRUE(tar);
        EXPECT_LT(source->bytesRead, data.size() / 10);
        const std::string listing = Make("l", std::string("tar tf ") + c.tar + " > l");
        std::string ours;
        for (UInt32 i = 0; i < NumItems(tar); i++)
            ours += Utf8(ItemPath(tar, i)) + (ItemIsDir(tar, i) ? "/\n" : "\n");
        EXPECT_EQ(ours, listing);
        ExpectFilesOfSrc(tar);
    }
    EXPECT_EQ(Make("tmp.list", "ls -A tmp > tmp.list"), "");
}
