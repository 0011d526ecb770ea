// Every readable format opened from fixtures made at test time by Debian's tools, listed and
// extracted byte for byte against the files they were made from.
#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <time.h>

#include <set>

using namespace NPluginTest;

namespace {

const char *const kPy = "/usr/bin/python3";

// The source tree: Chinese and 4-byte names, an empty file, a folder and a larger binary file.
struct CSourceTree {
    CTempDir dir;
    std::map<std::string, std::string> files; // relative path -> content

    CSourceTree() {
        std::string big;
        for (int i = 0; i < 300000; i++)
            big += static_cast<char>((i * 31 + i / 977) % 256);
        files = {{"hello.txt", "hello world\n"},
                 {"empty.txt", ""},
                 {"dir/数据.bin", big},
                 {"dir/sub/中文名字.txt", "汉字内容\n"},
                 {"emoji_\xF0\x9F\x98\x80.txt", "smile\n"},
                 {"dir/\xF0\xA0\x80\x80.txt", "ext-b\n"}};
        Run("mkdir -p '" + dir / "src/dir/sub" + "'");
        for (const auto &f : files)
            WriteFile(dir / ("src/" + f.first), f.second);
    }
    std::string Src() const { return dir / "src"; }
};

CSourceTree *g_tree = nullptr;

class PluginFormatsTest : public ::testing::Test {
protected:
    CPluginLib lib;
    static void SetUpTestSuite() {
        setlocale(LC_ALL, "C.UTF-8");
        g_tree = new CSourceTree;
    }
    static void TearDownTestSuite() {
        delete g_tree;
        g_tree = nullptr;
    }
    std::string Make(const std::string &name, const std::string &command) {
        const std::string cmd = "cd '" + g_tree->Src() + "' && (" + command + ") > /dev/null 2>&1";
        EXPECT_EQ(NPluginTest::Run(cmd), 0) << cmd;
        return ReadFile(g_tree->dir / name);
    }
    std::string Out(const std::string &name) const { return "'" + g_tree->dir / name + "'"; }

    // Opens, lists and extracts; returns path -> content of the files.
    std::map<std::string, std::string> ListAndExtract(IInArchive *arc) {
        std::map<std::string, std::string> result;
        HRESULT res;
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < NumItems(arc); i++) {
            if (ItemIsDir(arc, i)) continue;
            std::string path = Utf8(ItemPath(arc, i));
            if (path.compare(0, 2, "./") == 0) path.erase(0, 2);
            EXPECT_EQ(cb->items[i].opRes, 0) << path;
            result[path] = cb->items[i].data;
        }
        return result;
    }
    void ExpectAllFiles(const std::map<std::string, std::string> &got, bool unicodeNames = true) {
        for (const auto &f : g_tree->files) {
            if (!unicodeNames && f.first.find_first_of("\x80\xF0\xE4\xE6") != std::string::npos) continue;
            auto it = got.find(f.first);
            ASSERT_NE(it, got.end()) << f.first;
            EXPECT_TRUE(it->second == f.second) << f.first << " differs";
        }
    }
};

struct CContainerCase {
    const char *format;
    const char *file;
    const char *command; // run inside the source folder, %o is the output path
    bool unicodeNames;
};

std::string Subst(std::string cmd, const std::string &out) {
    const size_t p = cmd.find("%o");
    if (p != std::string::npos) cmd.replace(p, 2, out);
    return cmd;
}

TEST_F(PluginFormatsTest, ContainersListAndExtractByteExact) {
    const CContainerCase cases[] = {
        {"7z", "a.7z",
         "/usr/bin/python3 -c \"import py7zr,os,sys; z=py7zr.SevenZipFile(sys.argv[1],'w'); "
         "[z.write(os.path.join(r,f), os.path.relpath(os.path.join(r,f),'.')) "
         "for r,d,fs in os.walk('.') for f in fs]; z.close()\" %o",
         true},
        {"7z", "b.7z", "bsdtar --format 7zip -cf %o .", true},
        {"zip", "a.zip", "zip -qr %o .", true},
        {"zip", "b.zip", "bsdtar --format zip -cf %o .", true},
        {"tar", "a.tar", "bsdtar -cf %o .", true},
        {"tar", "gnu.tar", "tar --format=gnu -cf %o .", true},
        {"cpio", "a.cpio", "find . | cpio -o -H newc > %o", true},
        {"iso", "a.iso", "xorriso -as mkisofs -R -J -o %o .", true},
        {"ar", "a.ar", "ar rc %o hello.txt empty.txt", false},
        {"xar", "a.xar", "bsdtar --format xar -cf %o .", true},
    };
    for (const CContainerCase &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = Make(c.file, Subst(c.command, Out(c.file)));
        ASSERT_FALSE(data.empty());
        HRESULT res;
        COpenCallback *cbRaw = new COpenCallback;
        CMyComPtr<IArchiveOpenCallback> cb = cbRaw;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, data, &res, cbRaw);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), 0u);
        const auto got = ListAndExtract(arc);
        if (c.unicodeNames) {
            ExpectAllFiles(got);
        } else {
            EXPECT_EQ(got.at("hello.txt"), "hello world\n");
            EXPECT_EQ(got.at("empty.txt"), "");
        }
        EXPECT_EQ(arc->Close(), S_OK);
        EXPECT_EQ(NumItems(arc), 0u);
    }
}

// Holes come back as zeros, a trailing one included, and nothing is padded past the item's size.
TEST_F(PluginFormatsTest, SparseTarHolesExtractAsZeros) {
    const std::string data = Make("sparse.tar", "truncate -s 1M sp && printf data | dd of=sp bs=1 seek=300000 "
                                                "conv=notrunc && tar --format=pax -S -cf " +
                                                    Out("sparse.tar") + " sp && rm sp");
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 1u);
    CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
    EXPECT_EQ(res, S_OK);
    EXPECT_EQ(cb->items[0].opRes, 0);
    std::string expected(1 << 20, '\0');
    expected.replace(300000, 4, "data");
    EXPECT_TRUE(cb->items[0].data == expected) << cb->items[0].data.size();
}

// A Solaris hole map in a pax record: the entry stores its holes' bytes (zeros) too, which GNU tar and python read
// as plain data and libarchive reads as holes. Either way the whole file comes out and the entries after it are
// found, however much of the map is read; a map that leads the reader away from the entry's end is damage.
TEST_F(PluginFormatsTest, SolarisHoleMapEntriesReadWholeAndKeepTheirNeighbours) {
    const UInt32 kDamaged = kpv_ErrorFlags_HeadersError;
    const struct {
        const char *map;
        const char *data; // python
        UInt32 flags;
    } cases[] = {
        {" 0 512 1024 1536", "b'a' * 512 + bytes(512) + b'c' * 512", 0},
        {" 0 512 1024 1536 ", "b'a' * 512 + bytes(512) + b'c' * 512", 0},
        {" 512 1536", "bytes(512) + b'c' * 1024", 0},        // a hole in front
        {" 0 512 1536 1536", "b'a' * 512 + bytes(1024)", 0}, // and at the end
        {" 0 1536", "b'a' * 1536", 0},
        {"not a map", "b'a' * 1536", 0},                                // warned of, the record is passed over
        {" 0 512 x", "b'a' * 512 + bytes(512) + b'c' * 512", kDamaged}, // read as the data up to 512, then the end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        const std::string tar = Make(
            "holes.tar", std::string(kPy) + " - " + Out("holes.tar") + " '" + c.map + "' <<'PY'\n" +
                             "import io, sys, tarfile\n"
                             "holes = " +
                             c.data +
                             "\n"
                             "open(sys.argv[1] + '.data', 'wb').write(holes)\n"
                             "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:\n"
                             "    for n, d, m in (('first.txt', b'first', None), ('holes.bin', holes, sys.argv[2]),\n"
                             "                    ('after.txt', b'after', None)):\n"
                             "        i = tarfile.TarInfo(n); i.size = len(d)\n"
                             "        if m: i.pax_headers = {'SUN.holesdata': m}\n"
                             "        t.addfile(i, io.BytesIO(d))\n"
                             "PY\n");
        const std::string data = ReadFile(g_tree->dir / "holes.tar.data");
        ASSERT_EQ(data.size(), 1536u);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", tar, &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), c.flags);
        if (c.flags != 0) continue;
        ASSERT_EQ(NumItems(arc), 3u);
        EXPECT_EQ(Utf8(ItemPath(arc, 2)), "after.txt");
        CMyComPtr<CExtractCallback> all = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < 3; i++)
            EXPECT_EQ(all->items[i].opRes, 0) << i;
        EXPECT_TRUE(all->items[1].data == data);
        EXPECT_EQ(all->items[2].data, "after");
        // The entry is passed over on the way to the one after it.
        const std::vector<UInt32> last = {2};
        CMyComPtr<CExtractCallback> one = ExtractItems(arc, &last, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(one->items[2].opRes, 0);
        EXPECT_EQ(one->items[2].data, "after");
    }
}

// Tar headers built by hand, for layouts no tool writes: member(name, type, data) is a header and its data,
// rec(key, value) a pax record whose length counts itself.
const char *const kRawTar = R"PY(
import sys
def rec(k, v):
    body = ' %s=%s\n' % (k, v); n = len(body) + 1
    while len(str(n)) + len(body) != n: n = len(str(n)) + len(body)
    return ('%d' % n + body).encode()
def member(name, typ, data, magic=b'ustar\x0000'):
    h = bytearray(512); h[:len(name)] = name
    h[100:136] = b'0000644\0' + b'0000000\0' * 2 + b'%011o\0' % len(data)
    h[136:148] = b'00000000000\0'; h[156:157] = typ; h[257:265] = magic
    h[148:156] = b'%06o\0 ' % sum(h[:148] + b' ' * 8 + h[156:])
    return bytes(h) + data + bytes(-len(data) % 512)
def bad(r): return b'9' + r[1:]  # a length past the records' end
open(sys.argv[1], 'wb').write(eval(sys.argv[2]) + member(b'after.txt', b'0', b'after') + bytes(1024))
)PY";

// Pax headers in a row before one entry: GNU tar and libarchive read the last one whole, and libarchive warns
// as it reads the records again. Only a record of that header whose length does not add up is damage, as GNU tar
// finds it; the records of a header passed over count for nothing, whatever their lengths.
TEST_F(PluginFormatsTest, TarPaxHeadersInARowAreReadAsTheLastOneGivesThem) {
    const UInt32 kDamaged = kpv_ErrorFlags_HeadersError;
    const std::string one = "member(b'PaxHeader/1', b'x', ", two = "member(b'PaxHeader/2', b'x', ";
    const std::string p1 = "rec('path', 'PAX1/long-path-name')", p2 = "rec('path', 'PAX2/long-path-name')";
    const std::string file = "member(b'short', b'0', b'hello\\n')";
    const struct {
        std::string tar;
        const char *name;
        UInt32 flags;
    } cases[] = {
        {one + p1 + ") + " + two + p2 + ") + " + file, "PAX2/long-path-name", 0},
        {one + p1 + " + rec('comment', 'c')) + " + two + p2 + ") + " + file, "PAX2/long-path-name", 0},
        {one + "bad(" + p1 + ")) + " + two + p2 + ") + " + file, "PAX2/long-path-name", 0},
        {one + p1 + ") + " + file, "PAX1/long-path-name", 0},
        {one + p1 + ") + " + two + "bad(" + p2 + ")) + " + file, nullptr, kDamaged},
        {one + "bad(" + p1 + ")) + " + file, nullptr, kDamaged},
        {one + p1 + " + bad(rec('comment', 'c'))) + " + file, nullptr, kDamaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tar);
        const std::string tar = Make("pax.tar", std::string(kPy) + " - " + Out("pax.tar") + " \"" + c.tar +
                                                    "\" <<'PY'\n" + kRawTar + "PY\n");
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", tar, &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), c.flags);
        if (c.flags != 0) continue;
        ASSERT_EQ(NumItems(arc), 2u);
        EXPECT_EQ(Utf8(ItemPath(arc, 0)), c.name);
        EXPECT_EQ(Utf8(ItemPath(arc, 1)), "after.txt");
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[0].data, "hello\n");
        EXPECT_EQ(cb->items[1].data, "after");
    }
}

// A header with an empty name, first or later, of a folder, a file or a pax header: GNU tar reads the entry as
// "." and every entry after it, and so do we, without a word of damage. A file's data comes out (under "_").
TEST_F(PluginFormatsTest, TarHeadersWithoutANameAreReadAsGnuTarReadsThem) {
    const std::string gnu = ", magic=b'ustar  \\0'";
    const std::string folder = "member(b'', b'5', b''" + gnu + ")";
    const std::string first = "member(b'first.txt', b'0', b'first')";
    const struct {
        std::string tar;
        std::vector<std::string> names; // before after.txt
        bool nameless;                  // the first of them is a folder without a name
    } cases[] = {
        {folder, {"."}, true},
        {first + " + " + folder, {"first.txt", "."}, false},
        {"member(b'', b'x', rec('path', 'named.txt')) + member(b'named.txt', b'0', b'named')", {"named.txt"}, false},
        {first + " + member(b'', b'x', rec('path', 'named.txt')) + member(b'', b'0', b'named')",
         {"first.txt", "named.txt"},
         false},
        {"member(b'', b'0', b'unnamed')", {"."}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tar);
        const std::string tar = Make("nameless.tar", std::string(kPy) + " - " + Out("nameless.tar") + " \"" + c.tar +
                                                         "\" <<'PY'\n" + kRawTar + "PY\n");
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", tar, &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), 0u);
        ASSERT_EQ(NumItems(arc), c.names.size() + 1);
        for (UInt32 i = 0; i < c.names.size(); i++)
            EXPECT_EQ(Utf8(ItemPath(arc, i)), c.names[i]) << i;
        EXPECT_EQ(ItemIsDir(arc, 0), c.nameless);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < NumItems(arc); i++)
            EXPECT_EQ(cb->items[i].opRes, 0) << i;
        if (c.names[0] == "." && !c.nameless) {
            EXPECT_EQ(cb->items[0].data, "unnamed");
        }
        EXPECT_EQ(cb->items[c.names.size()].data, "after");
    }
}

// A pax header may give any number of seconds; times past either end of the FILETIME range come out
// as that end.
TEST_F(PluginFormatsTest, TimesBeyondTheFileTimeRangeAreClamped) {
    const std::string data = Make("times.tar", std::string(kPy) +
                                                   " -c \"import tarfile\n"
                                                   "with tarfile.open(" +
                                                   Out("times.tar") +
                                                   ", 'w', format=tarfile.PAX_FORMAT) as t:\n"
                                                   "    for n, s in (('late', '9' * 30), ('early', '-' + '9' * 30)):\n"
                                                   "        i = tarfile.TarInfo(n); i.pax_headers = {'mtime': s}; "
                                                   "t.addfile(i)\"");
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 2u);
    const UInt64 expected[] = {static_cast<UInt64>(INT64_MAX), 0};
    for (UInt32 i = 0; i < 2; i++) {
        CProp t;
        ASSERT_EQ(arc->GetProperty(i, kpidMTime, &t), S_OK);
        ASSERT_EQ(t.vt, VT_FILETIME);
        EXPECT_EQ(((UInt64)t.filetime.dwHighDateTime << 32) | t.filetime.dwLowDateTime, expected[i]) << i;
    }
}

TEST_F(PluginFormatsTest, HandlersRefuseOtherFormatsWithNotAnArchive) {
    const std::string tar = Make("refuse.tar", "bsdtar -cf " + Out("refuse.tar") + " hello.txt");
    for (const char *format : {"7z", "zip", "gzip", "bzip2", "xz", "zstd", "rar", "rar5", "cab", "iso", "cpio", "ar",
                               "rpm", "xar", "lzh", "Split"}) {
        SCOPED_TRACE(format);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, format, tar, &res);
        ASSERT_TRUE(arc);
        EXPECT_EQ(res, S_FALSE);
        if (std::string(format) != "Split") {
            EXPECT_EQ(ArcErrorFlags(arc) & kpv_ErrorFlags_IsNotArc, 1u);
        }
    }
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", std::string(2048, 'x'), &res);
    EXPECT_EQ(res, S_FALSE);
}

// A stream's magic inside other data is no stream when the header behind it is wrong: refused as
// not an archive, so that the search for archives goes on.
TEST_F(PluginFormatsTest, StreamMagicsWithAWrongHeaderAreNotArchives) {
    const std::string z(1, '\0');
    const std::string filler(64, 'x');
    const struct {
        const char *format;
        std::string data;
    } cases[] = {
        {"gzip", std::string("\x1F\x8B\x08\xBF", 4) + filler},
        {"xz", std::string("\xFD\x37zXZ\0\0\x01", 8) + z + z + z + z + filler},
        {"zstd", std::string("\x28\xB5\x2F\xFD\x08", 5) + filler},
        {"zstd", std::string("\x50\x2A\x4D\x18\x02", 5) + z + z + z + "ab" + filler},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, c.data, &res);
        ASSERT_TRUE(arc);
        EXPECT_EQ(res, S_FALSE);
        EXPECT_NE(ArcErrorFlags(arc) & kpv_ErrorFlags_IsNotArc, 0u);
    }
}

// What the tools write for an empty file, and a zstd stream behind a skippable frame too large for
// the header check to see past: one item of what the tools decode.
TEST_F(PluginFormatsTest, EmptyStreamsAndLongSkippableFramesOpen) {
    Make("e", ": > " + Out("e"));
    const struct {
        const char *format;
        const char *file;
        const char *command;
        std::string content;
    } cases[] = {
        {"gzip", "e.gz", "gzip -c %e > %o", ""},
        {"bzip2", "e.bz2", "bzip2 -c %e > %o", ""},
        {"xz", "e.xz", "xz -c %e > %o", ""},
        {"zstd", "e.zst", "zstd -q -c %e > %o", ""},
        {"zstd", "s.zst",
         "/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(b'\\x5A\\x2A\\x4D\\x18\\x00\\x00\\x02\\x00' + "
         "bytes(131072))\" > %o && printf 'hi\\n' | zstd -q -c >> %o",
         "hi\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string cmd = c.command;
        for (size_t p; (p = cmd.find("%e")) != std::string::npos;)
            cmd.replace(p, 2, Out("e"));
        for (size_t p; (p = cmd.find("%o")) != std::string::npos;)
            cmd.replace(p, 2, Out(c.file));
        const std::string data = Make(c.file, cmd);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, data, &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), 0u);
        ASSERT_EQ(NumItems(arc), 1u);
        CProp size;
        arc->GetProperty(0, kpidSize, &size);
        ASSERT_EQ(size.vt, VT_UI8);
        EXPECT_EQ(size.uhVal.QuadPart, c.content.size());
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[0].opRes, 0);
        EXPECT_EQ(cb->items[0].data, c.content);
    }
}

struct CStreamCase {
    const char *format;
    const char *tool;
    const char *ext;
};

TEST_F(PluginFormatsTest, SingleStreamsGiveOneUnnamedItemAndANestedTar) {
    const CStreamCase cases[] = {
        {"gzip", "gzip", "gz"}, {"bzip2", "bzip2", "bz2"}, {"xz", "xz", "xz"}, {"zstd", "zstd -q", "zst"}};
    Make("nested.tar", "bsdtar -cf " + Out("nested.tar") + " .");
    for (const CStreamCase &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string single = Make(std::string("hello.") + c.ext, std::string(c.tool) + " -c dir/数据.bin > " +
                                                                           Out(std::string("hello.") + c.ext));
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, single, &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), 1u);
        EXPECT_EQ(ItemPath(arc, 0), L""); // named by the program after the archive
        CProp size, main;
        arc->GetProperty(0, kpidSize, &size);
        EXPECT_EQ(size.vt, VT_UI8);
        EXPECT_EQ(size.uhVal.QuadPart, g_tree->files["dir/数据.bin"].size());
        arc->GetArchiveProperty(kpidMainSubfile, &main);
        EXPECT_EQ(main.vt, VT_UI4);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[0].opRes, 0);
        EXPECT_TRUE(cb->items[0].data == g_tree->files["dir/数据.bin"]);

        // a.tar.<ext>: the item's stream is seekable and opens as the second level.
        const std::string tarName = std::string("nested.tar.") + c.ext;
        const std::string packed =
            Make(tarName, std::string(c.tool) + " -c " + Out("nested.tar") + " > " + Out(tarName));
        CMyComPtr<IInArchive> outer = OpenArchive(lib, c.format, packed, &res);
        ASSERT_EQ(res, S_OK);
        CMyComPtr<IInArchiveGetStream> getStream;
        ASSERT_EQ(outer->QueryInterface(IID_IInArchiveGetStream, reinterpret_cast<void **>(&getStream)), S_OK);
        CMyComPtr<ISequentialInStream> seq;
        ASSERT_EQ(getStream->GetStream(0, &seq), S_OK);
        CMyComPtr<IInStream> inner;
        ASSERT_EQ(seq->QueryInterface(IID_IInStream, reinterpret_cast<void **>(&inner)), S_OK);
        CMyComPtr<IInArchive> tar = lib.CreateHandler("tar");
        const UInt64 limit = 0;
        ASSERT_EQ(tar->Open(inner, &limit, nullptr), S_OK);
        ExpectAllFiles(ListAndExtract(tar));
    }
}

TEST_F(PluginFormatsTest, SplitVolumesJoinThroughTheVolumeCallback) {
    const std::string whole = Make("s.7z", "bsdtar --format 7zip -cf " + Out("s.7z") + " .");
    Make("s.7z.001", "split -b 200 -d -a 3 --numeric-suffixes=1 " + Out("s.7z") + " " + Out("s.7z."));
    COpenCallback *cbRaw = new COpenCallback;
    CMyComPtr<IArchiveOpenCallback> cb = cbRaw;
    cbRaw->name = L"s.7z.001";
    for (int i = 2; i < 100; i++) {
        char ext[8];
        snprintf(ext, sizeof(ext), "%03d", i);
        const std::string vol = ReadFile(g_tree->dir / (std::string("s.7z.") + ext));
        if (vol.empty()) break;
        cbRaw->files[L"s.7z." + Wide(ext)] = vol;
    }
    ASSERT_GE(cbRaw->files.size(), 2u);
    HRESULT res;
    CMyComPtr<IInArchive> split = OpenArchive(lib, "Split", ReadFile(g_tree->dir / "s.7z.001"), &res, cbRaw);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(split), 1u);
    EXPECT_EQ(ItemPath(split, 0), L"s.7z");
    CMyComPtr<CExtractCallback> ex = ExtractItems(split, nullptr, false, &res);
    EXPECT_TRUE(ex->items[0].data == whole);

    CMyComPtr<IInArchiveGetStream> getStream;
    ASSERT_EQ(split->QueryInterface(IID_IInArchiveGetStream, reinterpret_cast<void **>(&getStream)), S_OK);
    CMyComPtr<ISequentialInStream> seq;
    ASSERT_EQ(getStream->GetStream(0, &seq), S_OK);
    CMyComPtr<IInStream> joined;
    ASSERT_EQ(seq->QueryInterface(IID_IInStream, reinterpret_cast<void **>(&joined)), S_OK);
    CMyComPtr<IInArchive> sevenZip = lib.CreateHandler("7z");
    const UInt64 limit = 0;
    ASSERT_EQ(sevenZip->Open(joined, &limit, nullptr), S_OK);
    ExpectAllFiles(ListAndExtract(sevenZip));

    // A later volume does not open the set.
    COpenCallback *cb2Raw = new COpenCallback;
    CMyComPtr<IArchiveOpenCallback> cb2 = cb2Raw;
    cb2Raw->name = L"s.7z.002";
    CMyComPtr<IInArchive> notFirst = OpenArchive(lib, "Split", cbRaw->files[L"s.7z.002"], &res, cb2Raw);
    EXPECT_EQ(res, S_FALSE);
}

namespace {

// Writes a RAR set of stored items (no Debian tool writes RAR): sys.argv[1] is the folder, argv[2]
// "new" or "old" numbering, argv[3] "set" or "single", the rest the volume names in order. big.bin is
// split over every volume, z.txt lies whole in the last one.
const char *const kRarScript =
    "import sys,struct,zlib,os\n"
    "def h(b): return struct.pack('<H',zlib.crc32(b)&0xFFFF)+b\n"
    "big=bytes((i*7+i//251)%256 for i in range(100000))\n"
    "names=sys.argv[4:]; n=len(names); vol=sys.argv[3]=='set'\n"
    "def fh(name,part,data,flags):\n"
    " nb=name.encode()\n"
    " return h(struct.pack('<BHHIIBIIBBHI',0x74,flags|0x8000,32+len(nb),len(part),len(data),3,zlib.crc32(data),"
    "0x5A210000,29,0x30,len(nb),0o100644)+nb)+part\n"
    "k=(len(big)+n-1)//n\n"
    "for v,name in enumerate(names):\n"
    " f=(1 if vol else 0)|(0x10 if sys.argv[2]=='new' else 0)|(0x100 if v==0 else 0)\n"
    " out=b'Rar!\\x1a\\x07\\x00'+h(struct.pack('<BHH',0x73,f,13)+bytes(6))\n"
    " out+=fh('big.bin',big[v*k:(v+1)*k],big,(1 if v>0 else 0)|(2 if v<n-1 else 0))\n"
    " if v==n-1: out+=fh('z.txt',b'last\\n',b'last\\n',0)\n"
    " out+=h(struct.pack('<BHH',0x7B,1 if v<n-1 else 0,7))\n"
    " open(os.path.join(sys.argv[1],name),'wb').write(out)\n";

// The same set in RAR5's layout; its volumes are always named name.partN.rar.
const char *const kRar5Script =
    "import sys,struct,zlib,os\n"
    "def vi(x):\n"
    " o=b''\n"
    " while x>127: o+=bytes([x&127|128]); x>>=7\n"
    " return o+bytes([x])\n"
    "def h(b): return struct.pack('<I',zlib.crc32(vi(len(b))+b))+vi(len(b))+b\n"
    "big=bytes((i*7+i//251)%256 for i in range(100000))\n"
    "names=sys.argv[4:]; n=len(names); vol=sys.argv[3]=='set'\n"
    "def fh(name,part,data,flags):\n"
    " nb=name.encode()\n"
    " return h(vi(2)+vi(2|flags)+vi(len(part))+vi(4)+vi(len(data))+vi(0o100644)+struct.pack('<I',zlib.crc32(data))"
    "+vi(0)+vi(1)+vi(len(nb))+nb)+part\n"
    "k=(len(big)+n-1)//n\n"
    "for v,name in enumerate(names):\n"
    " out=b'Rar!\\x1a\\x07\\x01\\x00'+h(vi(1)+vi(0)+vi((1 if vol else 0)|(2 if v else 0))+(vi(v) if v else b''))\n"
    " out+=fh('big.bin',big[v*k:(v+1)*k],big,(8 if v>0 else 0)|(16 if v<n-1 else 0))\n"
    " if v==n-1: out+=fh('z.txt',b'last\\n',b'last\\n',0)\n"
    " out+=h(vi(5)+vi(0)+vi(1 if v<n-1 else 0))\n"
    " open(os.path.join(sys.argv[1],name),'wb').write(out)\n";

} // namespace

// A RAR set opens from its first volume: the volumes that follow are asked for under the names the
// archiver gives them (name.partN.rar, or name.rar, name.r00, ...) and read as its continuation. A
// missing volume leaves the split item cut, and an archive that is no volume asks for none.
TEST_F(PluginFormatsTest, RarVolumeSetsReadFromTheFirstVolume) {
    std::string big;
    for (int i = 0; i < 100000; i++)
        big += static_cast<char>((i * 7 + i / 251) % 256);
    const struct {
        const char *format;
        const char *numbering;
        const char *kind;
        std::vector<std::string> names;
        std::vector<std::string> given; // what the callback hands out beside the first
        std::vector<std::wstring> asked;
        bool whole;
    } cases[] = {
        {"rar",
         "new",
         "set",
         {"s.part1.rar", "s.part2.rar", "s.part3.rar"},
         {"s.part2.rar", "s.part3.rar"},
         {L"s.part2.rar", L"s.part3.rar", L"s.part4.rar"},
         true},
        {"rar",
         "new",
         "set",
         {"t.part08.rar", "t.part09.rar", "t.part10.rar"},
         {"t.part09.rar", "t.part10.rar"},
         {L"t.part09.rar", L"t.part10.rar", L"t.part11.rar"},
         true},
        {"rar", "old", "set", {"O.RAR", "O.R00", "O.R01"}, {"O.R00", "O.R01"}, {L"O.R00", L"O.R01", L"O.R02"}, true},
        {"rar", "old", "set", {"p.r99", "p.s00"}, {"p.s00"}, {L"p.s00", L"p.s01"}, true},
        {"rar", "new", "set", {"m.part1.rar", "m.part2.rar", "m.part3.rar"}, {"m.part3.rar"}, {L"m.part2.rar"}, false},
        {"rar", "new", "single", {"one.rar"}, {}, {}, true},
        {"rar5",
         "new",
         "set",
         {"v.part1.rar", "v.part2.rar", "v.part3.rar"},
         {"v.part2.rar", "v.part3.rar"},
         {L"v.part2.rar", L"v.part3.rar", L"v.part4.rar"},
         true},
        {"rar5", "new", "single", {"w.rar"}, {}, {}, true},
    };
    WriteFile(g_tree->dir / "rar.py", kRarScript);
    WriteFile(g_tree->dir / "rar5.py", kRar5Script);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names[0]);
        const std::string folder = g_tree->dir / "rar";
        std::string command = std::string(kPy) + " '" + g_tree->dir / (std::string(c.format) + ".py") + "' '" + folder +
                              "' " + c.numbering + " " + c.kind;
        for (const std::string &name : c.names)
            command += " " + name;
        ASSERT_EQ(NPluginTest::Run("rm -rf '" + folder + "' && mkdir '" + folder + "' && " + command), 0);
        COpenCallback *cbRaw = new COpenCallback;
        CMyComPtr<IArchiveOpenCallback> cb = cbRaw;
        cbRaw->name = Wide(c.names[0]);
        for (const std::string &name : c.given)
            cbRaw->files[Wide(name)] = ReadFile(folder + "/" + name);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, ReadFile(folder + "/" + c.names[0]), &res, cbRaw);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(cbRaw->asked, c.asked);
        ASSERT_GE(NumItems(arc), 1u);
        EXPECT_EQ(ItemPath(arc, 0), L"big.bin");
        CMyComPtr<CExtractCallback> ex = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        if (!c.whole) {
            EXPECT_NE(ex->items[0].opRes, NArchive::NExtract::NOperationResult::kOK);
            continue;
        }
        ASSERT_EQ(NumItems(arc), 2u);
        EXPECT_EQ(ex->items[0].opRes, NArchive::NExtract::NOperationResult::kOK);
        EXPECT_TRUE(ex->items[0].data == big);
        EXPECT_EQ(ex->items[1].data, "last\n");
    }
}

TEST_F(PluginFormatsTest, DebianPackageListsItsMembers) {
    Make("debian-binary", "printf '2.0\\n' > " + Out("debian-binary"));
    Make("control.tar.gz", "bsdtar -czf " + Out("control.tar.gz") + " hello.txt");
    Make("data.tar.xz", "bsdtar -cJf " + Out("data.tar.xz") + " dir");
    const std::string deb = Make("p.deb", "cd .. && ar rc p.deb debian-binary control.tar.gz data.tar.xz");
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "ar", deb, &res);
    ASSERT_EQ(res, S_OK);
    const auto got = ListAndExtract(arc);
    EXPECT_EQ(got.at("debian-binary"), "2.0\n");
    EXPECT_TRUE(got.at("data.tar.xz") == ReadFile(g_tree->dir / "data.tar.xz"));
}

TEST_F(PluginFormatsTest, ZipWithUnmarkedGb18030NamesShowsChinese) {
    const std::string script = "import zipfile,sys\n"
                               "gb='中文名.txt'.encode('gb18030')\n"
                               "ph='X'*len(gb)\n"
                               "with zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr(ph, b'gb data')\n"
                               "d=open(sys.argv[1],'rb').read().replace(ph.encode(), gb)\n"
                               "open(sys.argv[1],'wb').write(d)\n";
    WriteFile(g_tree->dir / "gb.py", script);
    const std::string data = Make("gb.zip", std::string(kPy) + " " + Out("gb.py") + " " + Out("gb.zip"));
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 1u);
    EXPECT_EQ(ItemPath(arc, 0), L"中文名.txt");

    // With the program's UTF-16 conversion off, every byte is one character.
    CPluginLib bytesLib(0);
    CMyComPtr<IInArchive> raw = OpenArchive(bytesLib, "zip", data, &res);
    ASSERT_EQ(res, S_OK);
    const std::string gb = "\xD6\xD0\xCE\xC4\xC3\xFB.txt";
    std::wstring expected;
    for (unsigned char ch : gb)
        expected += static_cast<wchar_t>(ch);
    EXPECT_EQ(ItemPath(raw, 0), expected);
}

// DOS times are local times: each must come out as mktime() reads it, in and around the changes of
// offset of two zones, and for fields out of range.
TEST_F(PluginFormatsTest, ZipDosTimesReadAsTheLocalZoneReadsThem) {
    const int stamps[][6] = {{1980, 1, 1, 0, 0, 0},   {2023, 3, 26, 1, 59, 58},  {2023, 3, 26, 2, 30, 0},
                             {2023, 3, 26, 3, 0, 0},  {2023, 3, 12, 2, 30, 0},   {2023, 10, 29, 2, 30, 0},
                             {2023, 11, 5, 1, 30, 0}, {2024, 2, 29, 23, 59, 58}, {2107, 12, 31, 23, 59, 58},
                             {2000, 6, 15, 12, 0, 0}};
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto &t : stamps) {
        char line[160];
        snprintf(line, sizeof(line), "z.writestr(zipfile.ZipInfo('t%d',(%d,%d,%d,%d,%d,%d)),b'')\n",
                 t[0] * 10000 + t[1] * 100 + t[2], t[0], t[1], t[2], t[3], t[4], t[5]);
        script += line;
    }
    script += "z.close()\n"
              // Month 0 and day 0 are written by hand: python refuses them.
              "d=bytearray(open(sys.argv[1],'rb').read())\n"
              "i=d.rfind(b'PK\\x01\\x02')\nd[i+14:i+16]=((20<<9)|(0<<5)|0).to_bytes(2,'little')\n"
              "open(sys.argv[1],'wb').write(bytes(d))\n";
    WriteFile(g_tree->dir / "dos.py", script);
    const std::string data = Make("dos.zip", std::string(kPy) + " " + Out("dos.py") + " " + Out("dos.zip"));
    const char *const oldZone = getenv("TZ");
    const std::string saved = oldZone ? oldZone : "";
    for (const char *zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), sizeof(stamps) / sizeof(stamps[0]));
        for (UInt32 i = 0; i < NumItems(arc); i++) {
            SCOPED_TRACE(i);
            struct tm tm = {};
            const bool last = i + 1 == NumItems(arc);
            tm.tm_year = last ? 2000 - 1900 : stamps[i][0] - 1900;
            tm.tm_mon = last ? -1 : stamps[i][1] - 1;
            tm.tm_mday = last ? 0 : stamps[i][2];
            tm.tm_hour = stamps[i][3];
            tm.tm_min = stamps[i][4];
            tm.tm_sec = stamps[i][5];
            tm.tm_isdst = -1;
            const Int64 expected = mktime(&tm);
            CProp t;
            ASSERT_EQ(arc->GetProperty(i, kpidMTime, &t), S_OK);
            ASSERT_EQ(t.vt, VT_FILETIME);
            const UInt64 ticks = ((UInt64)t.filetime.dwHighDateTime << 32) | t.filetime.dwLowDateTime;
            EXPECT_EQ(static_cast<Int64>(ticks / 10000000) - 11644473600LL, expected);
        }
    }
    if (oldZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A Unicode path field gives the name only while its check sum matches the raw name it was written
// for; a stale one (the raw name changed since) and one that is no UTF-8 are ignored.
TEST_F(PluginFormatsTest, ZipUnicodePathFieldReplacesTheNameOnlyWhenItMatches) {
    const std::string script = "import zipfile,sys,struct,zlib\n"
                               "def field(crc, name): return struct.pack('<HHB', 0x7075, 5+len(name), 1) + "
                               "struct.pack('<I', crc) + name\n"
                               "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                               "for ph, raw, crc, uni in ((b'AAAA.txt', b'caf\\x82.txt', None, 'café.txt'.encode()),"
                               " (b'BBBB.txt', b'old\\x82.txt', 1, 'new.txt'.encode()),"
                               " (b'CCCC.txt', b'bad\\x82.txt', None, b'\\xff\\xfe.txt')):\n"
                               "  i=zipfile.ZipInfo(ph.decode()); i.create_system=0; "
                               "i.extra=field(crc or zlib.crc32(raw), uni); "
                               "z.writestr(i, b'x')\n"
                               "z.close()\n"
                               "d=open(sys.argv[1],'rb').read()\n"
                               "for ph, raw in ((b'AAAA.txt', b'caf\\x82.txt'), (b'BBBB.txt', b'old\\x82.txt'), "
                               "(b'CCCC.txt', b'bad\\x82.txt')): d=d.replace(ph, raw)\n"
                               "open(sys.argv[1],'wb').write(d)\n";
    WriteFile(g_tree->dir / "up.py", script);
    const std::string data = Make("up.zip", std::string(kPy) + " " + Out("up.py") + " " + Out("up.zip"));
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 3u);
    EXPECT_EQ(ItemPath(arc, 0), L"café.txt");
    // The raw names, made on DOS, fall back to CP437: 0x82 is é there.
    EXPECT_EQ(ItemPath(arc, 1), L"old\u00e9.txt");
    EXPECT_EQ(ItemPath(arc, 2), L"bad\u00e9.txt");
    CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
    EXPECT_EQ(res, S_OK);
    for (UInt32 i = 0; i < 3; i++)
        EXPECT_EQ(cb->items[i].data, "x") << i;
}

// Access and creation times are read from the local header's timestamp field, behind a stub too,
// also behind a long name and another field; a field with the modification time only gives neither.
TEST_F(PluginFormatsTest, ZipAccessAndCreationTimesComeFromTheLocalHeader) {
    const std::string script =
        "import zipfile,sys,struct\n"
        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
        "i=zipfile.ZipInfo('all.txt'); i.extra=struct.pack('<HHBiii',0x5455,13,7,"
        "1000000000,1100000000,1200000000); z.writestr(i,b'a')\n"
        "i=zipfile.ZipInfo('m.txt'); i.extra=struct.pack('<HHBi',0x5455,5,1,1000000000); "
        "z.writestr(i,b'm')\n"
        "i=zipfile.ZipInfo('l'*400+'.txt'); i.extra=struct.pack('<HH',0xCAFE,300)+bytes(300)+"
        "struct.pack('<HHBiii',0x5455,13,7,1000000000,1300000000,1400000000); z.writestr(i,b'l')\n"
        "z.close()\n";
    WriteFile(g_tree->dir / "ut.py", script);
    const std::string zip = Make("ut.zip", std::string(kPy) + " " + Out("ut.py") + " " + Out("ut.zip"));
    for (const std::string &data : {zip, std::string(333, 's') + zip}) {
        SCOPED_TRACE(data.size());
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), 3u);
        const struct {
            UInt32 item;
            PROPID prop;
            Int64 expected; // -1: none
        } cases[] = {{0, kpidMTime, 1000000000}, {0, kpidATime, 1100000000}, {0, kpidCTime, 1200000000},
                     {1, kpidMTime, 1000000000}, {1, kpidATime, -1},         {1, kpidCTime, -1},
                     {2, kpidATime, 1300000000}, {2, kpidCTime, 1400000000}, {0, kpidCTime, 1200000000}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.item * 100 + c.prop);
            CProp t;
            ASSERT_EQ(arc->GetProperty(c.item, c.prop, &t), S_OK);
            if (c.expected < 0) {
                EXPECT_EQ(t.vt, VT_EMPTY);
                continue;
            }
            ASSERT_EQ(t.vt, VT_FILETIME);
            const UInt64 ticks = ((UInt64)t.filetime.dwHighDateTime << 32) | t.filetime.dwLowDateTime;
            EXPECT_EQ(static_cast<Int64>(ticks / 10000000) - 11644473600LL, c.expected);
        }
    }
}

// The extended timestamp and the old Unix field hold 32-bit times, which Info-ZIP writes unsigned for
// 2038 to 2106. A time that reads as before 1970 where the entry's DOS date is after 2038 is such a
// time, in all three fields; elsewhere the times are signed (1960 beside the DOS date's 1980).
TEST_F(PluginFormatsTest, ZipExtendedTimesBefore1970BesideADosDateAfter2038ReadUnsigned) {
    const std::string script = "import zipfile,sys,struct\n"
                               "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                               "def add(name, dos, field):\n"
                               "  i=zipfile.ZipInfo(name, dos); i.extra=field; z.writestr(i, b'x')\n"
                               "ut=lambda *t: struct.pack('<HHB', 0x5455, 1+4*len(t), 7 if len(t)==3 else 1)+"
                               "b''.join(struct.pack('<I', v & 0xffffffff) for v in t)\n"
                               "ux=lambda a, m: struct.pack('<HHII', 0x5855, 8, a & 0xffffffff, m & 0xffffffff)\n"
                               "add('u2040', (2040,1,2,12,34,56), ut(2209120496, 2209120500, 2209120510))\n"
                               "add('u2065', (2065,6,7,12,34,56), ut(3011603697))\n"
                               "add('s1960', (1980,1,1,0,0,0), ut(-315487504, -315487500, -315487490))\n"
                               "add('s1901', (2000,1,1,0,0,0), ut(-2147483648))\n"
                               "add('p2000', (2040,1,2,12,34,56), ut(946684800))\n"
                               "add('x2040', (2040,1,2,12,34,56), ux(2209120500, 2209120496))\n"
                               "z.close()\n";
    WriteFile(g_tree->dir / "wide.py", script);
    const std::string data = Make("wide.zip", std::string(kPy) + " " + Out("wide.py") + " " + Out("wide.zip"));
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 6u);
    const struct {
        UInt32 item;
        PROPID prop;
        Int64 expected;
    } cases[] = {{0, kpidMTime, 2209120496LL}, {0, kpidATime, 2209120500LL},  {0, kpidCTime, 2209120510LL},
                 {1, kpidMTime, 3011603697LL}, {2, kpidMTime, -315487504LL},  {2, kpidATime, -315487500LL},
                 {2, kpidCTime, -315487490LL}, {3, kpidMTime, -2147483648LL}, {4, kpidMTime, 946684800LL},
                 {5, kpidMTime, 2209120496LL}, {5, kpidATime, 2209120500LL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item * 100 + c.prop);
        CProp t;
        ASSERT_EQ(arc->GetProperty(c.item, c.prop, &t), S_OK);
        ASSERT_EQ(t.vt, VT_FILETIME);
        const UInt64 ticks = ((UInt64)t.filetime.dwHighDateTime << 32) | t.filetime.dwLowDateTime;
        EXPECT_EQ(static_cast<Int64>(ticks / 10000000) - 11644473600LL, c.expected);
    }
    // Extraction reads the times through the library's listing: the same times.
    CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
    EXPECT_EQ(res, S_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item * 100 + c.prop);
        CProp t;
        ASSERT_EQ(arc->GetProperty(c.item, c.prop, &t), S_OK);
        ASSERT_EQ(t.vt, VT_FILETIME);
        const UInt64 ticks = ((UInt64)t.filetime.dwHighDateTime << 32) | t.filetime.dwLowDateTime;
        EXPECT_EQ(static_cast<Int64>(ticks / 10000000) - 11644473600LL, c.expected);
    }
}

// Unmarked names are read one way for the whole archive: as UTF-8 where they all are; as GB18030
// where that decodes them all, none made on Unix is UTF-8 beyond ASCII, and none so read takes a name
// marked UTF-8; else a name made on DOS or Windows reads as CP437, and one made on Unix keeps its bytes
// (as raw-byte characters, which go back to the same bytes on disk), as bsdtar gives them back. So a
// folder never parts from what it holds, and no reading makes two names one.
TEST_F(PluginFormatsTest, UnmarkedNamesAreReadOneWayForTheWholeArchive) {
    // Each name with its host; a host of 100 + h marks the name UTF-8.
    const std::string script = "import zipfile,sys\n"
                               "names=[(bytes.fromhex(h), int(s)) for h, s in (a.split(':') for a in sys.argv[2:])]\n"
                               "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                               "for k, (n, host) in enumerate(names):\n"
                               "  i=zipfile.ZipInfo(chr(65+k)*len(n)); i.create_system=host%100\n"
                               "  if host>=100: i.flag_bits|=0x800\n"
                               "  z.writestr(i, b'' if n.endswith(b'/') else b'x')\n"
                               "z.close()\n"
                               "d=open(sys.argv[1],'rb').read()\n"
                               "for k, (n, host) in enumerate(names): d=d.replace(chr(65+k).encode()*len(n), n)\n"
                               "open(sys.argv[1],'wb').write(d)\n";
    WriteFile(g_tree->dir / "hosts.py", script);
    const std::string gbk = "\xD6\xD0\xCE\xC4";   // 中文
    const std::string gbDir = "\xC4\xBF\xC2\xBC"; // 目录, valid UTF-8 by chance (Ŀ¼)
    struct CName {
        std::string name;
        int host; // 0 DOS, 3 Unix, 11 NTFS, 14 VFAT, 19 OS X; +100 marked UTF-8
        std::wstring listed;
    };
    const std::vector<std::vector<CName>> archives = {
        // A name alone: as last rounds read it.
        {{"\x80\x81.txt", 0, L"\u00C7\u00FC.txt"}}, // 0x80 0x81 is no GB18030 sequence
        {{"caf\x82.txt", 0, L"caf\u00e9.txt"}},
        {{"win\x82.txt", 11, L"win\u00e9.txt"}},
        {{"vfat\x82.txt", 14, L"vfat\u00e9.txt"}},
        {{"\x80\x81.txt", 3, L"\xDC80\xDC81.txt"}},
        {{"bad\xFF\xFE", 3, L"bad\xDCFF\xDCFE"}},
        {{"mac\x82.txt", 19, L"mac\xDC82.txt"}},
        {{gbk + ".txt", 0, L"\u4e2d\u6587.txt"}},
        {{gbk + ".txt", 3, L"\u4e2d\u6587.txt"}},
        // A GBK folder whose bytes are UTF-8 by chance, beside its file that is not.
        {{gbDir + "/", 0, L"\u76ee\u5f55"}, {gbDir + "/\xCB\xB5\xC3\xF7.txt", 0, L"\u76ee\u5f55/\u8bf4\u660e.txt"}},
        // Latin-1 from Unix: one name decodes as GB18030, the other does not; both keep their bytes.
        {{"d\xE9r/", 3, L"d\xDCE9r"},
         {"d\xE9r/a.txt", 3, L"d\xDCE9r/a.txt"},
         {"d\xE9r/b\xE0.txt", 3, L"d\xDCE9r/b\xDCE0.txt"}},
        // The same from DOS: CP437 for all.
        {{"d\xE9r/a.txt", 0, L"d\u0398r/a.txt"}, {"d\xE9r/b\xE0.txt", 0, L"d\u0398r/b\u03b1.txt"}},
        // Unmarked UTF-8 from Unix beside GBK: the UTF-8 name is text, the GBK one keeps its bytes.
        {{"\xE4\xB8\xAD\xE6\x96\x87", 3, L"\u4e2d\u6587"}, {gbk, 3, L"\xDCD6\xDCD0\xDCCE\xDCC4"}},
        // GBK beside the same word marked UTF-8: read as GB18030 it would take that name (or folder).
        {{"\xE4\xB8\xAD\xE6\x96\x87", 103, L"\u4e2d\u6587"}, {gbk, 3, L"\xDCD6\xDCD0\xDCCE\xDCC4"}},
        {{"\xE4\xB8\xAD\xE6\x96\x87/", 103, L"\u4e2d\u6587"}, {gbk + "/a", 11, L"\u2553\u2568\u256c\u2500/a"}},
    };
    int n = 0;
    for (const auto &names : archives) {
        SCOPED_TRACE(n);
        std::string args;
        for (const auto &c : names) {
            static const char digits[] = "0123456789abcdef";
            args += ' ';
            for (unsigned char ch : c.name)
                args += std::string(1, digits[ch >> 4]) + digits[ch & 15];
            args += ':' + std::to_string(c.host);
        }
        const std::string zip = "hosts" + std::to_string(n++) + ".zip";
        const std::string data = Make(zip, std::string(kPy) + " " + Out("hosts.py") + " " + Out(zip) + args);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), names.size());
        for (UInt32 i = 0; i < NumItems(arc); i++)
            EXPECT_EQ(ItemPath(arc, i), names[i].listed) << i;
    }
}

// A tar's names that are not UTF-8 read as GB18030 only where that serves them all and takes no
// other name; a pax name is read as stored, never normalized.
TEST_F(PluginFormatsTest, TarNamesKeepTheirBytesWhereAReadingWouldChangeThem) {
    const std::string script = "import tarfile,sys\n"
                               "t=tarfile.open(sys.argv[1],'w',format=tarfile.PAX_FORMAT,encoding='utf-8',"
                               "errors='surrogateescape')\n"
                               "for h in sys.argv[2:]: t.addfile(tarfile.TarInfo(bytes.fromhex(h).decode('utf-8',"
                               "'surrogateescape')))\n"
                               "t.close()\n";
    WriteFile(g_tree->dir / "names.py", script);
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    const std::vector<std::vector<std::pair<std::string, std::wstring>>> archives = {
        {{gbk, L"\u4e2d\u6587"}},
        {{gbk, L"\xDCD6\xDCD0\xDCCE\xDCC4"}, {"\xE4\xB8\xAD\xE6\x96\x87", L"\u4e2d\u6587"}},
        {{"cafe\xCC\x81", L"cafe\u0301"}, {"caf\xC3\xA9", L"caf\u00e9"}},
        {{"\xED\xA0\xBD\xED\xB8\x80", L"\xDCED\xDCA0\xDCBD\xDCED\xDCB8\xDC80"}, {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"}},
        {{"\xF5\x80\x80\x80", L"\xDCF5\xDC80\xDC80\xDC80"}, {"\xC0\xAF", L"\xDCC0\xDCAF"}},
    };
    int n = 0;
    for (const auto &names : archives) {
        SCOPED_TRACE(n);
        std::string args;
        for (const auto &c : names) {
            static const char digits[] = "0123456789abcdef";
            args += ' ';
            for (unsigned char ch : c.first)
                args += std::string(1, digits[ch >> 4]) + digits[ch & 15];
        }
        const std::string tar = "names" + std::to_string(n++) + ".tar";
        const std::string data = Make(tar, std::string(kPy) + " " + Out("names.py") + " " + Out(tar) + args);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", data, &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), names.size());
        for (UInt32 i = 0; i < NumItems(arc); i++)
            EXPECT_EQ(ItemPath(arc, i), names[i].second) << i;
    }
}

TEST_F(PluginFormatsTest, TarLinksAreListedAndALinkExtractsAsItsTarget) {
    const std::string data =
        Make("links.tar", "ln -sf hello.txt link && bsdtar -cf " + Out("links.tar") + " hello.txt link && rm link");
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 2u);
    CProp link, attrib;
    arc->GetProperty(1, kpidSymLink, &link);
    arc->GetProperty(1, kpidAttrib, &attrib);
    ASSERT_EQ(link.vt, VT_BSTR);
    EXPECT_STREQ(link.bstrVal, L"hello.txt");
    ASSERT_EQ(attrib.vt, VT_UI4);
    EXPECT_EQ((attrib.ulVal >> 16) & 0170000, 0120000u);
    EXPECT_EQ(attrib.ulVal & 0x8000, 0x8000u);
    CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
    EXPECT_EQ(cb->items[1].data, "hello.txt");
}

// A newc cpio whose symbolic link's body, up to the 1 MiB libarchive takes, is read after its name: the reader
// looks at the name again afterwards (against the trailer's), so the blocks it was handed stay where they were.
// A link named as the trailer ends the archive, as GNU cpio reads it; a link before a file leaves both whole.
const char kCpioLinkScript[] = R"PY(import sys
def hx(v): return b'%08X' % v
def entry(name, mode, body, ino):
    n = name.encode() + b'\0'
    out = b'070701' + hx(ino) + hx(mode) + hx(0) * 2 + hx(1) + hx(0) + hx(len(body)) + hx(0) * 4 + hx(len(n)) + hx(0)
    out += n + b'\0' * (-(110 + len(n)) % 4)
    return out + body + b'\0' * (-len(body) % 4)
kind = sys.argv[1]
if kind == 'trailer': out = entry('TRAILER!!!', 0o120777, b'x' * 131072, 1)
elif kind == 'trailer1m': out = entry('TRAILER!!!', 0o120777, b'x' * (1 << 20), 1)
else: out = entry('link', 0o120777, b'x' * (1 << 20), 1) + entry('after.txt', 0o100644, b'after\n', 2) + entry('TRAILER!!!', 0, b'', 0)
open(sys.argv[2], 'wb').write(out)
)PY";

TEST_F(PluginFormatsTest, CpioLinkNamesStayReadableWhileTheirBodiesAreRead) {
    const std::string script = g_tree->dir / "cpio.py";
    WriteFile(script, kCpioLinkScript);
    const struct {
        const char *kind;
        std::vector<std::string> paths;
    } cases[] = {{"trailer", {}}, {"trailer1m", {}}, {"linkfirst", {"link", "after.txt"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string file = g_tree->dir / "link.cpio";
        ASSERT_EQ(NPluginTest::Run(std::string(kPy) + " '" + script + "' " + c.kind + " '" + file + "'"), 0);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "cpio", ReadFile(file), &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), 0u);
        ASSERT_EQ(NumItems(arc), c.paths.size());
        for (const bool test : {false, true}) {
            CMyComPtr<CExtractCallback> ex = ExtractItems(arc, nullptr, test, &res);
            EXPECT_EQ(res, S_OK);
            for (UInt32 i = 0; i < c.paths.size(); i++) {
                EXPECT_EQ(Utf8(ItemPath(arc, i)), c.paths[i]);
                EXPECT_EQ(ex->items[i].opRes, 0) << c.paths[i];
            }
            if (test || c.paths.empty()) continue;
            EXPECT_TRUE(ex->items[0].data == std::string(1 << 20, 'x'));
            EXPECT_EQ(ex->items[1].data, "after\n");
        }
    }
}

// RAR archives whose headers say what libarchive cannot read (no Debian tool writes RAR: the headers
// are made here). Encrypted headers leave nothing to list; encrypted data, the RAR 1.5/2.x methods
// and the entries of a solid RAR4 archive are listed and fail as an unsupported method, the rest
// read; the archive is flagged for the feature it lacks where the library could not go on.
const char kRarLimitsScript[] = R"PY(import struct, sys, zlib
def crc16(b): return zlib.crc32(b) & 0xFFFF
def rar4_block(htype, flags, body, data=b''):
    size = 7 + len(body)
    h = struct.pack('<BHH', htype, flags, size) + body
    return struct.pack('<H', crc16(h)) + h + data
def rar4_file(name, data, flags=0, unp_ver=29, method=0x30, isdir=False):
    flags |= 0x8000
    if isdir: flags |= 0xE0
    n = name.encode()
    body = struct.pack('<IIBIIBBHI', len(data), len(data), 3, zlib.crc32(data), 0x21, unp_ver, method, len(n),
                       0o40755 if isdir else 0o100644) + n
    if flags & 0x400: body += b'\0' * 8
    return rar4_block(0x74, flags, body, data)
def rar4(main_flags, files):
    out = b'Rar!\x1a\x07\x00' + rar4_block(0x73, main_flags, b'\0' * 6)
    for f in files: out += f
    return out + rar4_block(0x7B, 0x4000, b'')
def vint(v):
    out = bytearray()
    while True:
        b = v & 0x7F; v >>= 7
        if v: out.append(b | 0x80)
        else: out.append(b); return bytes(out)
def rar5_block(htype, hflags, fields, extra=b'', data=None):
    if extra: hflags |= 1
    if data is not None: hflags |= 2
    body = vint(htype) + vint(hflags)
    if extra: body += vint(len(extra))
    if data is not None: body += vint(len(data))
    body += fields + extra
    h = vint(len(body)) + body
    return struct.pack('<I', zlib.crc32(h)) + h + (data or b'')
def rar5_file(name, data, encrypted=False, isdir=False):
    n = name.encode()
    fields = vint(1 if isdir else 4) + vint(len(data)) + vint(0o40755 if isdir else 0o100644)
    if not isdir: fields += struct.pack('<I', zlib.crc32(data))
    fields += vint(0) + vint(1) + vint(len(n)) + n   # stored, host Unix
    extra = b''
    if encrypted:
        rec = vint(1) + vint(0) + vint(0) + bytes([15]) + b'S' * 16 + b'I' * 16
        extra = vint(len(rec)) + rec
    return rar5_block(2, 0, fields, extra, data)
# Packed data whose first block fails its checksum.
def rar5_damaged(name, size):
    n = name.encode()
    fields = vint(4) + vint(size) + vint(0o100644) + struct.pack('<I', 1) + vint(3 << 7) + vint(1) + vint(len(n)) + n
    return rar5_block(2, 0, fields, b'', bytes(range(256)))
# A file copy: no data of its own, a redirection record (type 5) of the file copy kind (5) naming the
# earlier item whose data it has.
def rar5_copy(name, target, data):
    n, t = name.encode(), target.encode()
    fields = vint(4) + vint(len(data)) + vint(0o100644) + struct.pack('<I', zlib.crc32(data))
    fields += vint(0) + vint(1) + vint(len(n)) + n
    rec = vint(5) + vint(5) + vint(0) + vint(len(t)) + t
    return rar5_block(2, 0, fields, vint(len(rec)) + rec, b'')
def rar5(files, arc_flags=0, header_encryption=False, volume=0):
    out = b'Rar!\x1a\x07\x01\x00'
    if header_encryption:
        out += rar5_block(4, 0, vint(0) + vint(0) + bytes([15]) + b'S' * 16)
        return out + b'\x5a' * 64   # what follows is ciphertext
    out += rar5_block(1, 0, vint(arc_flags) + (vint(volume) if arc_flags & 2 else b''))
    for f in files: out += f
    return out + rar5_block(5, 0, vint(1 if arc_flags & 1 else 0))
# A part of a file split over volumes: split 1 from the volume before, 2 into the next.
big = bytes(range(256)) * 8
def rar4_part(part, split):
    n = b'big.bin'
    body = struct.pack('<IIBIIBBHI', len(part), len(big), 3, zlib.crc32(big), 0x21, 29, 0x30, len(n), 0o100644) + n
    return rar4_block(0x74, 0x8000 | split, body, part)
def rar5_part(part, split):
    fields = vint(4) + vint(len(big)) + vint(0o100644) + struct.pack('<I', zlib.crc32(big)) + vint(0) + vint(1)
    return rar5_block(2, (8 if split & 1 else 0) | (16 if split & 2 else 0), fields + vint(7) + b'big.bin', b'', part)
def rar4_volume(main_flags, files, more):
    out = b'Rar!\x1a\x07\x00' + rar4_block(0x73, main_flags, b'\0' * 6)
    for f in files: out += f
    return out + rar4_block(0x7B, 0x4000 | (1 if more else 0), b'')
kind = sys.argv[1]
d = b'hello rar\n'
make = {
    'plain4': lambda: rar4(0, [rar4_file('dir', b'', isdir=True), rar4_file('dir/a.txt', d), rar4_file('b.txt', d)]),
    'enc4': lambda: rar4(0, [rar4_file('dir', b'', isdir=True), rar4_file('dir/a.txt', d, flags=0x04), rar4_file('b.txt', d)]),
    'henc4': lambda: rar4(0x80, []),
    'solid4': lambda: rar4(0x08, [rar4_file('dir', b'', isdir=True), rar4_file('dir/a.txt', d), rar4_file('b.txt', d, flags=0x10)]),
    'old4': lambda: rar4(0, [rar4_file('dir', b'', isdir=True), rar4_file('dir/a.txt', d, unp_ver=20, method=0x33), rar4_file('b.txt', d)]),
    'plain5': lambda: rar5([rar5_file('dir', b'', isdir=True), rar5_file('dir/a.txt', d), rar5_file('b.txt', d)]),
    'enc5': lambda: rar5([rar5_file('dir', b'', isdir=True), rar5_file('dir/a.txt', d, encrypted=True), rar5_file('b.txt', d)]),
    'henc5': lambda: rar5([], header_encryption=True),
    # Folders past the point where the library stops reading a solid archive.
    'soliddirs4': lambda: rar4(0x08, [rar4_file('a.txt', d), rar4_file('dir', b'', flags=0x10, isdir=True),
                                      rar4_file('dir/b.txt', d, flags=0x10), rar4_file('empty', b'', flags=0x10, isdir=True)]),
    # Volumes after the first, opened alone: big.bin began in the volume before.
    'mid4': lambda: rar4_volume(0x11, [rar4_part(big[1000:], 1), rar4_file('dir', b'', isdir=True),
                                       rar4_file('dir/c.txt', d)], False),
    'midold4': lambda: rar4_volume(0x01, [rar4_part(big[1000:], 1), rar4_file('dir', b'', isdir=True),
                                          rar4_file('dir/c.txt', d)], False),
    'only4': lambda: rar4_volume(0x11, [rar4_part(big[700:1400], 3)], True),
    'mid5': lambda: rar5([rar5_part(big[1000:], 1), rar5_file('dir', b'', isdir=True), rar5_file('dir/c.txt', d)],
                         arc_flags=3, volume=1),
    'only5': lambda: rar5([rar5_part(big[700:1400], 3)], arc_flags=3, volume=1),
    # Copies of a file, of a copy, of an encrypted file, of nothing, of a later file and of a damaged one.
    'copy5': lambda: rar5([rar5_file('a.bin', big), rar5_copy('c1', 'a.bin', big), rar5_copy('c2', 'a.bin', big),
                           rar5_copy('c3', 'c1', big), rar5_file('enc.bin', d, encrypted=True),
                           rar5_copy('ce', 'enc.bin', d), rar5_copy('cm', 'nosuch', d),
                           rar5_copy('cl', 'late.txt', d), rar5_file('late.txt', d),
                           rar5_damaged('bad.bin', len(d)), rar5_copy('cb', 'bad.bin', d)]),
    # A source too large to keep in memory for its copies.
    'copybig5': lambda: rar5([rar5_file('huge.bin', big * 8193), rar5_copy('h1', 'huge.bin', big * 8193),
                              rar5_copy('h2', 'huge.bin', big * 8193)]),
}[kind]
open(sys.argv[2], 'wb').write(make())
)PY";

TEST_F(PluginFormatsTest, RarLimitsAreReportedForWhatTheyAre) {
    using namespace NArchive::NExtract;
    const std::string script = g_tree->dir / "rar.py";
    WriteFile(script, kRarLimitsScript);
    const Int32 ok = NOperationResult::kOK, lacks = NOperationResult::kUnsupportedMethod;
    const struct {
        const char *kind;
        const char *format;
        UInt32 flags;               // of the open
        std::vector<Int32> results; // for dir, dir/a.txt, b.txt
    } cases[] = {
        {"plain4", "rar", 0, {ok, ok, ok}},
        {"enc4", "rar", 0, {ok, lacks, ok}},
        {"old4", "rar", 0, {ok, lacks, ok}},
        {"solid4", "rar", kpv_ErrorFlags_UnsupportedFeature, {ok, ok, lacks}},
        {"henc4", "rar", kpv_ErrorFlags_UnsupportedFeature, {}},
        {"plain5", "rar5", 0, {ok, ok, ok}},
        {"enc5", "rar5", 0, {ok, lacks, ok}},
        {"henc5", "rar5", kpv_ErrorFlags_UnsupportedFeature, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string file = g_tree->dir / (std::string(c.kind) + ".rar");
        ASSERT_EQ(NPluginTest::Run(std::string(kPy) + " '" + script + "' " + c.kind + " '" + file + "'"), 0);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, ReadFile(file), &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), c.flags);
        CProp text;
        arc->GetArchiveProperty(kpidError, &text);
        EXPECT_EQ(text.vt, VT_EMPTY); // no English text of the library's
        ASSERT_EQ(NumItems(arc), c.results.size());
        if (c.results.empty()) continue;
        const char *const paths[] = {"dir", "dir/a.txt", "b.txt"};
        for (UInt32 i = 0; i < 3; i++)
            EXPECT_EQ(Utf8(ItemPath(arc, i)), paths[i]);
        EXPECT_TRUE(ItemIsDir(arc, 0));
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < 3; i++) {
            EXPECT_EQ(cb->items[i].opRes, c.results[i]) << paths[i];
            if (i > 0 && c.results[i] == ok) {
                EXPECT_EQ(cb->items[i].data, "hello rar\n") << paths[i];
            } else if (c.results[i] != ok) {
                EXPECT_TRUE(cb->items[i].data.empty()) << paths[i];
            }
        }
    }
}

// A folder has no data to lose: those the library cannot reach (past where it stops in a solid archive) are made
// all the same. A volume opened without the ones before it says which one its first item needs, and what lies
// wholly inside it comes out whole.
TEST_F(PluginFormatsTest, RarFoldersAndWholeItemsComeOutWhereTheLibraryCannotReadOn) {
    using namespace NArchive::NExtract;
    const std::string script = g_tree->dir / "rar.py";
    WriteFile(script, kRarLimitsScript);
    const Int32 ok = NOperationResult::kOK, lacks = NOperationResult::kUnsupportedMethod,
                needs = NOperationResult::kUnavailable;
    struct CItem {
        const char *path;
        Int32 result;
        const char *data; // null for a folder
    };
    const CItem big = {"big.bin", needs, ""}, dir = {"dir", ok, nullptr}, c = {"dir/c.txt", ok, "hello rar\n"};
    const struct {
        const char *kind;
        const char *format;
        const char *name;
        UInt32 flags;
        const wchar_t *error; // of the open
        std::vector<CItem> items;
    } cases[] = {
        {"soliddirs4",
         "rar",
         "s.rar",
         kpv_ErrorFlags_UnsupportedFeature,
         nullptr,
         {{"a.txt", ok, "hello rar\n"}, dir, {"dir/b.txt", lacks, ""}, {"empty", ok, nullptr}}},
        {"mid4",
         "rar",
         "v.part2.rar",
         kpv_ErrorFlags_UnavailableStart,
         L"The earlier volume v.part1.rar is needed",
         {big, dir, c}},
        {"midold4",
         "rar",
         "v.r00",
         kpv_ErrorFlags_UnavailableStart,
         L"The earlier volume v.rar is needed",
         {big, dir, c}},
        {"only4",
         "rar",
         "v.part10.rar",
         kpv_ErrorFlags_UnavailableStart,
         L"The earlier volume v.part09.rar is needed",
         {big}},
        {"mid5",
         "rar5",
         "v.part2.rar",
         kpv_ErrorFlags_UnavailableStart,
         L"The earlier volume v.part1.rar is needed",
         {big, dir, c}},
        {"only5",
         "rar5",
         "v.part2.rar",
         kpv_ErrorFlags_UnavailableStart,
         L"The earlier volume v.part1.rar is needed",
         {big}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.kind);
        const std::string file = g_tree->dir / k.name;
        ASSERT_EQ(NPluginTest::Run(std::string(kPy) + " '" + script + "' " + k.kind + " '" + file + "'"), 0);
        COpenCallback *cbRaw = new COpenCallback;
        CMyComPtr<IArchiveOpenCallback> cb = cbRaw;
        cbRaw->name = Wide(k.name);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, k.format, ReadFile(file), &res, cbRaw);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), k.flags);
        CProp text;
        arc->GetArchiveProperty(kpidError, &text);
        if (k.error) {
            ASSERT_EQ(text.vt, VT_BSTR);
            EXPECT_EQ(std::wstring(text.bstrVal), k.error);
        }
        ASSERT_EQ(NumItems(arc), k.items.size());
        for (const bool test : {false, true}) {
            SCOPED_TRACE(test ? "test" : "extract");
            CMyComPtr<CExtractCallback> ex = ExtractItems(arc, nullptr, test, &res);
            EXPECT_EQ(res, S_OK);
            for (UInt32 i = 0; i < k.items.size(); i++) {
                const CItem &item = k.items[i];
                SCOPED_TRACE(item.path);
                EXPECT_EQ(Utf8(ItemPath(arc, i)), item.path);
                EXPECT_EQ(ItemIsDir(arc, i), item.data == nullptr);
                EXPECT_EQ(ex->items[i].opRes, item.result);
                if (test) continue;
                // Made (a folder, a whole file), or not at all.
                EXPECT_EQ(ex->items[i].gotStream, item.result == ok);
                if (item.data) {
                    EXPECT_EQ(ex->items[i].data, item.data);
                }
            }
        }
        // Asked for alone, the item after the one that cannot be read comes out too.
        const std::vector<UInt32> last = {static_cast<UInt32>(k.items.size() - 1)};
        CMyComPtr<CExtractCallback> one = ExtractItems(arc, &last, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(one->items[last[0]].opRes, k.items.back().result);
    }
}

// A RAR5 file copy stores no data: it comes out with its source's, asked for with its source or alone, and fails
// as its source does (encrypted, damaged) or as unavailable where the archive has no such source before it.
TEST_F(PluginFormatsTest, RarFileCopiesComeOutWithTheirSourcesData) {
    using namespace NArchive::NExtract;
    const std::string script = g_tree->dir / "rar.py";
    WriteFile(script, kRarLimitsScript);
    std::string big;
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 256; b++)
            big += static_cast<char>(b);
    const std::string d = "hello rar\n";
    const Int32 ok = NOperationResult::kOK, lacks = NOperationResult::kUnsupportedMethod,
                none = NOperationResult::kUnavailable, crc = NOperationResult::kCRCError;
    struct CItem {
        const char *path;
        Int32 result;
        std::string data;
    };
    std::string huge;
    for (int i = 0; i < 8193; i++)
        huge += big;
    const struct {
        const char *kind;
        std::vector<CItem> items;
        std::vector<UInt32> alone; // copies asked for without their source
    } cases[] = {
        {"copy5",
         {{"a.bin", ok, big},
          {"c1", ok, big},
          {"c2", ok, big},
          {"c3", ok, big},
          {"enc.bin", lacks, ""},
          {"ce", lacks, ""},
          {"cm", none, ""},
          {"cl", none, ""},
          {"late.txt", ok, d},
          {"bad.bin", crc, ""},
          {"cb", crc, ""}},
         {1, 3, 5, 6, 10}},
        {"copybig5", {{"huge.bin", ok, huge}, {"h1", ok, huge}, {"h2", ok, huge}}, {2}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.kind);
        const std::string file = g_tree->dir / "copy.rar";
        ASSERT_EQ(NPluginTest::Run(std::string(kPy) + " '" + script + "' " + k.kind + " '" + file + "'"), 0);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "rar5", ReadFile(file), &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), 0u);
        ASSERT_EQ(NumItems(arc), k.items.size());
        for (UInt32 i = 0; i < k.items.size(); i++) {
            EXPECT_EQ(Utf8(ItemPath(arc, i)), k.items[i].path);
            CProp size;
            arc->GetProperty(i, kpidSize, &size);
            ASSERT_EQ(size.vt, VT_UI8) << k.items[i].path;
            // What fails is of the short text's size.
            EXPECT_EQ(size.uhVal.QuadPart, k.items[i].data.empty() ? d.size() : k.items[i].data.size())
                << k.items[i].path;
        }
        for (const bool test : {false, true}) {
            SCOPED_TRACE(test ? "test" : "extract");
            CMyComPtr<CExtractCallback> ex = ExtractItems(arc, nullptr, test, &res);
            EXPECT_EQ(res, S_OK);
            for (UInt32 i = 0; i < k.items.size(); i++) {
                const CItem &item = k.items[i];
                SCOPED_TRACE(item.path);
                EXPECT_EQ(ex->items[i].opRes, item.result);
                if (test) continue;
                // A copy that fails makes nothing.
                if (item.result == ok || item.path[0] != 'c') {
                    EXPECT_TRUE(ex->items[i].data == item.data);
                } else {
                    EXPECT_FALSE(ex->items[i].gotStream);
                }
            }
        }
        CMyComPtr<CExtractCallback> some = ExtractItems(arc, &k.alone, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(some->items.size(), k.alone.size());
        for (const UInt32 i : k.alone) {
            SCOPED_TRACE(k.items[i].path);
            EXPECT_EQ(some->items[i].opRes, k.items[i].result);
            EXPECT_TRUE(some->items[i].data == k.items[i].data);
        }
    }
}

// The checksum field is read as GNU tar reads it: octal digits up to a NUL or a space, whatever
// follows them; digits that run into other bytes are no checksum. Every header of the chain is read
// so (a long-name record, a pax record, the entries behind them), and a tar stored as an entry's
// data comes out as it stands.
TEST_F(PluginFormatsTest, TarChecksumFieldEndsAtItsFirstNulOrSpace) {
    const std::string inner = std::string(260, 'i') + "\n";
    const std::string longName = "dir/" + std::string(120, 'n') + ".txt";
    const struct {
        const char *tail; // the field's last two bytes, behind its six digits
        bool opens;
    } cases[] = {{"\\0Q", true}, {"\\0\\x7f", true}, {" Q", true}, {"QQ", false}, {"8\\0", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        // The tail goes into every header of the outer tar and of the one stored inside it.
        const std::string script =
            std::string(kPy) + " - " + Out("sum.tar") + " '" + c.tail + "' <<'PY'\n" +
            "import io, sys, tarfile\n"
            "tail = sys.argv[2].encode().decode('unicode_escape').encode('latin-1')\n"
            "def patch(data, offsets):\n"
            "    d = bytearray(data)\n"
            "    for o in offsets:\n"
            "        d[o + 154:o + 156] = tail\n"
            "    return bytes(d)\n"
            "def make(files, fmt):\n"
            "    b = io.BytesIO()\n"
            "    with tarfile.open(fileobj=b, mode='w', format=fmt) as t:\n"
            "        for n, v in files:\n"
            "            i = tarfile.TarInfo(n); i.size = len(v); i.pax_headers = {'comment': 'c'}\n"
            "            t.addfile(i, io.BytesIO(v))\n"
            "    data = b.getvalue()\n"
            "    offs, o = [], 0\n"
            "    while o + 512 <= len(data) and data[o:o + 512] != bytes(512):\n"
            "        size = int(data[o + 124:o + 136].strip(b' \\0') or b'0', 8)\n"
            "        offs.append(o); o += 512 + (size + 511) // 512 * 512\n"
            "    return patch(data, offs)\n"
            "inner = make([('a.txt', b'" +
            inner.substr(0, 1) +
            "' * 260 + b'\\n')], tarfile.GNU_FORMAT)\n"
            "outer = make([('inner.tar', inner), ('" +
            longName +
            "', b'long\\n'), "
            "('hello.txt', b'hello world\\n')], tarfile.PAX_FORMAT)\n"
            "open(sys.argv[1], 'wb').write(outer)\n"
            "open(sys.argv[1] + '.inner', 'wb').write(inner)\n"
            "PY\n";
        const std::string data = Make("sum.tar", script);
        const std::string innerTar = ReadFile(g_tree->dir / "sum.tar.inner");
        ASSERT_GT(innerTar.size(), 1024u);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "tar", data, &res);
        ASSERT_TRUE(arc);
        if (!c.opens) {
            EXPECT_EQ(res, S_FALSE);
            continue;
        }
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), 3u);
        EXPECT_EQ(Utf8(ItemPath(arc, 1)), longName);
        EXPECT_EQ(ArcErrorFlags(arc), 0u);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < 3; i++)
            EXPECT_EQ(cb->items[i].opRes, 0) << i;
        EXPECT_TRUE(cb->items[0].data == innerTar);
        EXPECT_EQ(cb->items[1].data, "long\n");
        EXPECT_EQ(cb->items[2].data, "hello world\n");
    }
}

} // namespace
