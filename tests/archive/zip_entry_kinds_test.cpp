// What a zip entry is, by the system that made it, its Unix mode and its DOS attributes: where an
// entry made on Unix has a mode with a type, the mode says what it is, whatever the DOS folder bit
// beside it says (some writers set the whole low word); the DOS folder bit decides for entries made
// on DOS-like systems or without a type; a name that ends in '/' is a folder either way. Checked
// through the engine's listing, test, extraction and rename, beside unzip and python's zipfile. A name
// that is not UTF-8 reads by that system too.
#include "archive/zip_peer_fixture.h"

#include <locale.h>
#include <sys/stat.h>

#include <map>

#include "common/StringConvert.h"

using namespace zippeer;
using testsupport::Sh;
using testsupport::Shell;
using testsupport::TempFolder;
using testsupport::Tree;
using testsupport::WriteFile;
using Tree_t = std::map<std::string, std::string>;

namespace {

const char kData[] = "hello world\n";
const char kTarget[] = "target.txt";

struct CKind {
    const char *name;
    int system; // the high byte of "version made by": 0 FAT, 3 Unix, 11 NTFS
    UInt32 attributes;
    char kind;          // what the engine makes of it: 'f' file, 'd' folder, 'l' link
    UInt32 posixAttrib; // the mode the engine gives it
    char unzip;         // what unzip makes of it ('-': skipped as a volume label)
};

const UInt32 kReg = 0100644u << 16, kDir = 040755u << 16, kLink = 0120777u << 16;

// unzip and python go by the trailing '/' alone (python's is_dir() is true only there), so they
// agree with the engine wherever the Unix mode decides, and make files of what the DOS folder bit
// alone makes a folder here.
const CKind kKinds[] = {
    {"unix-file-dos-folder-bit", 3, kReg | 0x10, 'f', 0100644, 'f'},
    {"unix-file-all-ones", 3, kReg | 0xFFFF, 'f', 0100644, 'f'},
    {"unix-file", 3, kReg, 'f', 0100644, 'f'},
    {"unix-folder-without-slash", 3, kDir | 0x10, 'd', 040755, 'f'},
    {"unix-folder/", 3, kDir | 0x10, 'd', 040755, 'd'},
    {"unix-file-with-slash/", 3, kReg, 'd', 040644, 'd'},
    {"unix-link-dos-folder-bit", 3, kLink | 0x10, 'l', 0120777, 'l'},
    {"unix-link-all-ones", 3, kLink | 0xFFFF, 'l', 0120777, 'l'},
    {"unix-no-mode-dos-folder-bit", 3, 0x10, 'd', 040775, 'f'},
    {"unix-mode-without-type-dos-folder-bit", 3, (0644u << 16) | 0x10, 'd', 040644, 'f'},
    {"fat-folder", 0, 0x10, 'd', 040775, 'f'},
    {"fat-file", 0, 0x20, 'f', 0100664, 'f'},
    {"fat-all-ones", 0, 0xFFFF, 'd', 040555, '-'},
    {"fat-unix-file-mode-dos-folder-bit", 0, kReg | 0x10, 'd', 040775, 'f'},
    {"ntfs-folder", 11, 0x10, 'd', 040775, 'f'},
    {"ntfs-file", 11, 0x20, 'f', 0100664, 'f'},
    {"ntfs-read-only-file", 11, 0x21, 'f', 0100444, 'f'},
    {"ntfs-all-ones", 11, 0xFFFF, 'd', 040555, '-'},
};

std::string Trimmed(std::string name) {
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

class ZipEntryKinds : public ::testing::Test {
protected:
    TempFolder tmp;

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        ASSERT_TRUE(tmp.Ok());
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
    }

    // The kinds as entries of one zip made by python; links left out unless withLinks (a zip with
    // links is read through libzip from the start, one without through the directory alone).
    std::string MakeZip(const std::string &name, bool withLinks, const std::vector<CKind> &kinds) {
        std::string py = "import zipfile\nz = zipfile.ZipFile('" + (tmp / name) + "', 'w')\n";
        for (const CKind &k : kinds) {
            if (k.kind == 'l' && !withLinks) continue;
            py += std::string("i = zipfile.ZipInfo('") + k.name + "')\ni.create_system = " + std::to_string(k.system) +
                  "\ni.external_attr = " + std::to_string(k.attributes) + "\nz.writestr(i, b'" +
                  (k.kind == 'l' ? kTarget : "hello world\\n") + "')\n";
        }
        py += "z.close()\n";
        EXPECT_TRUE(WriteFile(tmp / "make.py", py));
        EXPECT_EQ(0, Sh("/usr/bin/python3 '" + (tmp / "make.py") + "'"));
        return tmp / name;
    }

    // What the folder holds under the name: 'f', 'd', 'l' or '-'.
    static char KindOnDisk(const std::string &path) {
        const mode_t m = testsupport::ModeOf(path);
        return S_ISLNK(m) ? 'l' : S_ISDIR(m) ? 'd' : S_ISREG(m) ? 'f' : '-';
    }
};

} // namespace

TEST_F(ZipEntryKinds, TheUnixModeSaysWhatAnEntryIsAndTheDosFolderBitOnlyWithoutOne) {
    const std::vector<CKind> kinds(std::begin(kKinds), std::end(kKinds));
    const mode_t mask = umask(0);
    umask(mask);
    for (bool withLinks : {false, true}) {
        SCOPED_TRACE(withLinks ? "with links, through libzip" : "through the directory alone");
        const std::string z = MakeZip(withLinks ? "links.zip" : "plain.zip", withLinks, kinds);

        std::vector<CItem> items;
        UInt32 errorFlags = 0;
        ASSERT_TRUE(ListItems(z, items, errorFlags));
        EXPECT_EQ(0u, errorFlags);
        std::map<std::string, CItem> byPath;
        for (const CItem &item : items)
            byPath[item.path] = item;

        CCommands x;
        const std::string out = tmp / (withLinks ? "out-links" : "out-plain");
        EXPECT_EQ(kRunnerExit_Ok, RunCommand({"x", z, "-o" + out}, x));
        CCommands t;
        EXPECT_EQ(kRunnerExit_Ok, RunCommand({"t", z}, t));

        const std::string peer = tmp / (withLinks ? "unzip-links" : "unzip-plain");
        Sh("unzip -q '" + z + "' -d '" + peer + "' >/dev/null 2>&1");
        const std::string pythonDirs =
            Shell("/usr/bin/python3 -c \"import sys, zipfile\n"
                  "print(' '.join(i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()"
                  " if i.is_dir()))\" '" +
                  z + "'");
        std::string unzipDirs;

        for (const CKind &k : kinds) {
            if (k.kind == 'l' && !withLinks) continue;
            SCOPED_TRACE(k.name);
            const std::string name = Trimmed(k.name);
            ASSERT_EQ(1u, byPath.count(name));
            const CItem &item = byPath[name];
            EXPECT_EQ(k.kind == 'd', item.isDir);
            EXPECT_EQ(k.posixAttrib, item.posixAttrib);
            // The attributes the engine and the window see carry the same kind.
            EXPECT_EQ(k.kind == 'd', (item.attrib & 0x10) != 0);
            EXPECT_EQ(k.posixAttrib, item.attrib >> 16);

            const std::string made = out + "/" + name;
            EXPECT_EQ(k.kind, KindOnDisk(made));
            if (k.kind == 'f') {
                EXPECT_EQ(kData, testsupport::ReadFile(made));
                EXPECT_EQ(k.posixAttrib & 0777 & ~mask, testsupport::ModeOf(made) & 0777);
            }
            if (k.kind == 'l') {
                EXPECT_EQ(std::string("l:") + kTarget, Tree(out)[name]);
            }

            EXPECT_EQ(k.unzip, KindOnDisk(peer + "/" + name)) << "unzip makes something else of it";
            if (k.unzip == 'd') unzipDirs += (unzipDirs.empty() ? "" : " ") + std::string(k.name);
        }
        // python, like unzip, takes only names ending in '/' for folders.
        EXPECT_EQ(unzipDirs + "\n", pythonDirs);
    }
}

// The issue's own zip: python marks a Unix file with the DOS folder bit. Listed, tested and
// extracted it is the 12-byte file with its mode; renamed it stays a file (no '/' is appended), so
// every reader still finds its data; an added or deleted entry beside it leaves it as it stood.
TEST_F(ZipEntryKinds, AUnixFileWithTheDosFolderBitStaysAFileThroughEveryCommand) {
    for (UInt32 low : {0x10u, 0xFFFFu}) {
        SCOPED_TRACE(low);
        const CKind k = {"f.txt", 3, kReg | low, 'f', 0100644, 'f'};
        const std::string z = MakeZip("attr.zip", false, {k});
        const std::string before = testsupport::ReadFile(z);

        std::vector<CItem> items;
        UInt32 errorFlags = 0;
        ASSERT_TRUE(ListItems(z, items, errorFlags));
        ASSERT_EQ(1u, items.size());
        EXPECT_FALSE(items[0].isDir);

        CCommands rn;
        ASSERT_EQ(kRunnerExit_Ok, RunCommand({"rn", z, "f.txt", "g.txt"}, rn)) << rn.errorText;
        EXPECT_EQ("g.txt\nok\n", PythonNames(z));
        EXPECT_EQ(0, UnzipTest(z));
        const std::string renamed = testsupport::ReadFile(z);
        // The rest of the entry is as it stood: attributes, data.
        EXPECT_EQ(before.size(), renamed.size());
        EXPECT_NE(std::string::npos, renamed.find("g.txt" + std::string(kData)));

        TempFolder o;
        CCommands x;
        EXPECT_EQ(kRunnerExit_Ok, RunCommand({"x", z, "-o" + o.Path()}, x));
        EXPECT_EQ((Tree_t{{"g.txt", std::string("f:") + kData}}), Tree(o.Path()));

        ASSERT_TRUE(WriteFile(tmp / "new.txt", "new\n"));
        CCommands a;
        ASSERT_EQ(kRunnerExit_Ok, RunCommand({"a", z, tmp / "new.txt"}, a)) << a.errorText;
        EXPECT_EQ("g.txt\nnew.txt\nok\n", PythonNames(z));
        CCommands d;
        ASSERT_EQ(kRunnerExit_Ok, RunCommand({"d", z, "new.txt"}, d)) << d.errorText;
        EXPECT_EQ(renamed, testsupport::ReadFile(z));
    }
}

// Zips made on DOS or Windows separate folders with backslashes: there a name that ends in one is a
// folder, as one that ends in '/', whatever the attributes say (bsdtar makes it a folder too, and
// python on Windows). On Unix a backslash is part of the name. Listed, tested and extracted, with and
// without libzip from the start; a rename of the folder renames what is in it, and an add and a
// delete beside them leave them as they stood.
TEST_F(ZipEntryKinds, ADosNameEndingInABackslashIsAFolder) {
    const std::vector<CKind> kinds = {
        {"d\\\\e\\\\", 0, 0x20, 'd', 040775, '-'}, {"d\\\\e\\\\f.txt", 0, 0x20, 'f', 0100664, '-'},
        {"ntfs\\\\", 10, 0x20, 'd', 040775, '-'},  {"unix\\\\", 3, kReg, 'f', 0100644, '-'},
        {"ln", 3, kLink, 'l', 0120777, '-'},
    };
    const std::map<std::string, std::pair<bool, UInt32>> listed = {{"d/e", {true, 040775}},
                                                                   {"d/e/f.txt", {false, 0100664}},
                                                                   {"ntfs", {true, 040775}},
                                                                   {"unix\\", {false, 0100644}},
                                                                   {"ln", {false, 0120777}}};
    const std::string data = std::string("f:") + kData;
    for (bool withLinks : {false, true}) {
        SCOPED_TRACE(withLinks ? "with links, through libzip" : "through the directory alone");
        const std::string z = MakeZip("backslash.zip", withLinks, kinds);
        Tree_t tree = {{"d", "d"}, {"d/e", "d"}, {"d/e/f.txt", data}, {"ntfs", "d"}, {"unix\\", data}};
        if (withLinks) tree["ln"] = std::string("l:") + kTarget;

        std::vector<CItem> items;
        UInt32 errorFlags = 0;
        ASSERT_TRUE(ListItems(z, items, errorFlags));
        EXPECT_EQ(0u, errorFlags);
        std::map<std::string, std::pair<bool, UInt32>> byPath;
        for (const CItem &item : items)
            byPath[item.path] = {item.isDir, item.posixAttrib};
        std::map<std::string, std::pair<bool, UInt32>> expected = listed;
        if (!withLinks) expected.erase("ln");
        EXPECT_EQ(expected, byPath);

        CCommands t;
        EXPECT_EQ(kRunnerExit_Ok, RunCommand({"t", z}, t));
        TempFolder o;
        CCommands x;
        EXPECT_EQ(kRunnerExit_Ok, RunCommand({"x", z, "-o" + o.Path()}, x));
        EXPECT_EQ(tree, Tree(o.Path()));
        // bsdtar makes the same folders.
        TempFolder peer;
        EXPECT_EQ(0, Sh("bsdtar -xf '" + z + "' -C '" + peer.Path() + "' 2>/dev/null"));
        EXPECT_EQ("d", Tree(peer.Path())["d/e"]);
        EXPECT_EQ("d", Tree(peer.Path())["ntfs"]);

        CCommands rn;
        ASSERT_EQ(kRunnerExit_Ok, RunCommand({"rn", z, "d/e", "d/g"}, rn)) << rn.errorText;
        const std::string renamed = testsupport::ReadFile(z);
        EXPECT_EQ(0, UnzipTest(z));
        TempFolder o2;
        CCommands x2;
        EXPECT_EQ(kRunnerExit_Ok, RunCommand({"x", z, "-o" + o2.Path()}, x2));
        tree.erase("d/e");
        tree.erase("d/e/f.txt");
        tree["d/g"] = "d";
        tree["d/g/f.txt"] = data;
        EXPECT_EQ(tree, Tree(o2.Path()));

        ASSERT_TRUE(WriteFile(tmp / "new.txt", "new\n"));
        CCommands a;
        ASSERT_EQ(kRunnerExit_Ok, RunCommand({"a", z, tmp / "new.txt"}, a)) << a.errorText;
        CCommands d;
        ASSERT_EQ(kRunnerExit_Ok, RunCommand({"d", z, "new.txt"}, d)) << d.errorText;
        EXPECT_EQ(renamed, testsupport::ReadFile(z));
    }
}

// A name that is neither UTF-8 nor GB18030 reads as the system that made it wrote it: made on Unix
// it keeps its bytes, so a file zipped here, by the engine or by Info-ZIP, comes back under the name
// it had, as bsdtar gives it back; made on DOS or Windows it reads as CP437; GBK reads as Chinese
// from either. Adding the same file again replaces its entry, a rename and a delete find it by that
// name, and an update keeps the bytes of the entries it keeps.
TEST_F(ZipEntryKinds, ANameThatIsNotUtf8ReadsAsTheSystemThatMadeItWroteIt) {
    struct CUtf16Conversion {
        int saved = global_use_utf16_conversion;
        CUtf16Conversion() { global_use_utf16_conversion = 1; }
        ~CUtf16Conversion() { global_use_utf16_conversion = saved; }
    } utf16;
    // The words as the program's command line gets them: through the locale.
    const auto run = [](const std::vector<std::string> &words) {
        UStringVector w;
        for (const std::string &word : words)
            w.Add(MultiByteToUnicodeString(AString(word.c_str())));
        CCommands commands;
        const CArcCommandResult r = RunArchiveCommandWords(w, commands);
        return r.Failed ? kRunnerExit_Error : r.ExitCode;
    };
    // "hex of the name's bytes:host" of each entry, sorted.
    const auto stored = [](const std::string &z) {
        return Shell("/usr/bin/python3 -c \"import sys, zipfile\n"
                     "print(' '.join(sorted(i.orig_filename.encode('cp437').hex() + ':' + str(i.create_system) "
                     "for i in zipfile.ZipFile(sys.argv[1]).infolist())))\" '" +
                     z + "'");
    };
    const std::string bad = "bad\xFF\xFE", renamed = "re\xFFnamed";
    const std::string src = tmp / "src";
    ASSERT_EQ(0, mkdir(src.c_str(), 0755));
    ASSERT_TRUE(WriteFile(src + "/" + bad, "x\n"));
    ASSERT_TRUE(WriteFile(src + "/other.txt", "other\n"));
    for (const char *maker : {"engine", "Info-ZIP"}) {
        SCOPED_TRACE(maker);
        const std::string z = tmp / (std::string(maker) + ".zip");
        if (maker == std::string("engine"))
            ASSERT_EQ(kRunnerExit_Ok, run({"a", z, src + "/" + bad}));
        else
            ASSERT_EQ(0, Sh("cd '" + src + "' && zip -q '" + z + "' bad*"));
        EXPECT_EQ("626164fffe:3\n", stored(z));

        TempFolder o, peer;
        ASSERT_EQ(kRunnerExit_Ok, run({"x", z, "-o" + o.Path()}));
        EXPECT_EQ((Tree_t{{bad, "f:x\n"}}), Tree(o.Path()));
        ASSERT_EQ(0, Sh("bsdtar -xf '" + z + "' -C '" + peer.Path() + "'"));
        EXPECT_EQ(Tree(peer.Path()), Tree(o.Path()));

        ASSERT_EQ(kRunnerExit_Ok, run({"a", z, src + "/" + bad, src + "/other.txt"}));
        EXPECT_EQ("626164fffe:3 6f746865722e747874:3\n", stored(z));
        ASSERT_EQ(kRunnerExit_Ok, run({"rn", z, bad, renamed}));
        EXPECT_EQ("6f746865722e747874:3 7265ff6e616d6564:3\n", stored(z));
        const std::string before = testsupport::ReadFile(z);
        ASSERT_EQ(kRunnerExit_Ok, run({"a", z, src + "/" + bad}));
        EXPECT_EQ("626164fffe:3 6f746865722e747874:3 7265ff6e616d6564:3\n", stored(z));
        ASSERT_EQ(kRunnerExit_Ok, run({"d", z, bad}));
        EXPECT_EQ(before, testsupport::ReadFile(z));
        ASSERT_EQ(kRunnerExit_Ok, run({"d", z, renamed}));
        EXPECT_EQ("6f746865722e747874:3\n", stored(z));
    }

    // Names written by hand, each made on the system given.
    const std::string z = tmp / "hosts.zip";
    ASSERT_TRUE(WriteFile(tmp / "hosts.py", R"PY(
import sys, zipfile
names = [(b'caf\x82.txt', 0), (b'win\x82.txt', 11), (b'unix\xff\xfe', 3), ('\u4e2d\u6587.txt'.encode('gbk'), 0),
         ('\u4e2d\u6587u.txt'.encode('gbk'), 3)]
z = zipfile.ZipFile(sys.argv[1], 'w')
for k, (name, host) in enumerate(names):
    i = zipfile.ZipInfo(chr(65 + k) * len(name))
    i.create_system = host
    z.writestr(i, b'x')
z.close()
d = open(sys.argv[1], 'rb').read()
for k, (name, host) in enumerate(names):
    d = d.replace(chr(65 + k).encode() * len(name), name)
open(sys.argv[1], 'wb').write(d)
)PY"));
    ASSERT_EQ(0, Sh("/usr/bin/python3 '" + (tmp / "hosts.py") + "' '" + z + "'"));
    TempFolder o;
    EXPECT_EQ(kRunnerExit_Ok, run({"x", z, "-o" + o.Path()}));
    EXPECT_EQ((Tree_t{{"caf\xC3\xA9.txt", "f:x"},
                      {"win\xC3\xA9.txt", "f:x"},
                      {"unix\xFF\xFE", "f:x"},
                      // One reading for the archive: GB18030 does not serve every name, so the GBK names
                      // read as their hosts keep names, CP437 from DOS and bytes from Unix.
                      {"\xE2\x95\x93\xE2\x95\xA8\xE2\x95\xAC\xE2\x94\x80.txt", "f:x"},
                      {"\xD6\xD0\xCE\xC4u.txt", "f:x"}}),
              Tree(o.Path()));
}
