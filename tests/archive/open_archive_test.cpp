// Opening archives made at test time by Debian's tools through the registry and our own 7z.so.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/common/FileStreams.h"
#include "archive/ui-common/ArchiveLink.h"
#include "archive/ui-common/LoadCodecs.h"
#include "windows/PropVariant.h"
#include "test_support.h"

using testsupport::A;
using testsupport::TempFolder;
using testsupport::W;

namespace {

// One CCodecs per suite, loaded from the folder that the output-directory variable names. Each
// test gets its own temporary folder holding a.txt (11 bytes) and sub/b.txt (3000 bytes).
class OpenArchiveTest : public ::testing::Test {
protected:
    static CCodecs *codecs;

    static void SetUpTestSuite() {
        setlocale(LC_ALL, "C.UTF-8");
        const char *dir = getenv("TARNOVA_TEST_OUTPUT_DIR");
        ASSERT_NE(dir, nullptr);
        setenv("TARNOVA_HOME_DIR", (std::string(dir) + "/").c_str(), 1);
        codecs = new CCodecs;
        // The manual AddRef keeps the object alive across all tests; TearDownTestSuite balances it
        // with Release after CloseLibs.
        codecs->AddRef();
        ASSERT_EQ(codecs->Load(), S_OK);
        // An empty format list is taken to mean the library was not found in that folder.
        ASSERT_FALSE(codecs->Formats.IsEmpty()) << "7z.so not found in " << dir;
    }
    static void TearDownTestSuite() {
        // Guarded because the suite setup can stop before codecs is assigned.
        if (codecs) {
            codecs->CloseLibs();
            codecs->Release();
            codecs = nullptr;
        }
    }

    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        ASSERT_TRUE(testsupport::WriteFile(dir / "a.txt", "alpha text\n"));
        // mkdir fails if "sub" already exists, so every test depends on getting a fresh
        // TempFolder.
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        ASSERT_TRUE(testsupport::WriteFile(dir / "sub/b.txt", std::string(3000, 'b')));
    }

    // Runs a shell command inside the temporary folder.
    void Sh(const std::string &cmd) { ASSERT_EQ(testsupport::Sh("cd '" + dir.Path() + "' && " + cmd), 0) << cmd; }

    // Goes through Open3. With types null there is no type list at all. excluded is a local whose
    // address goes into op, so op must not outlive the call.
    HRESULT OpenLink(CArchiveLink &link, const std::string &path, const CObjectVector<COpenType> *types = nullptr,
                     IOpenCallbackUI *ui = nullptr) {
        COpenOptions op;
        op.registry = codecs;
        op.requestedTypes = types;
        CIntVector excluded;
        op.excludedFormatIndices = &excluded;
        op.filePath = W(path);
        return link.Open3(op, ui);
    }

    std::string FormatOf(const CArc &arc) {
        // A negative formatIndex marks a parser level, which has no format of its own.
        if (arc.formatIndex < 0) return "<parser>";
        return A(codecs->Formats[(unsigned)arc.formatIndex].Name);
    }

    // Paths are gathered in index order. A failing call is recorded as a test failure, but its
    // path is still appended.
    std::vector<std::string> ItemPaths(const CArc &arc) {
        std::vector<std::string> paths;
        UInt32 n = 0;
        EXPECT_EQ(arc.handler->GetNumberOfItems(&n), S_OK);
        for (UInt32 i = 0; i < n; i++) {
            UString p;
            EXPECT_EQ(arc.GetItemPath(i, p), S_OK);
            paths.push_back(A(p));
        }
        return paths;
    }

    TempFolder dir;
};

// Storage for the suite-wide pointer; it stays null outside the suite's setup and teardown.
CCodecs *OpenArchiveTest::codecs = nullptr;

// format is the registry name the open must report, file is the name the make command writes, and
// make runs in the temporary folder.
struct CFormatCase {
    const char *format;
    const char *file;
    const char *make;
};

// Every archive holds a.txt and sub/b.txt, or a.txt alone for the single-stream formats.
const CFormatCase kFormatCases[] = {
    {"zip", "t.zip", "zip -qr t.zip a.txt sub"},
    {"7z", "t.7z",
     "/usr/bin/python3 -c \"import py7zr; z=py7zr.SevenZipFile('t.7z','w'); z.write('a.txt'); "
     "z.writeall('sub'); z.close()\""},
    {"tar", "t.tar", "bsdtar -cf t.tar a.txt sub"},
    {"cpio", "t.cpio", "bsdtar --format newc -cf t.cpio a.txt sub"},
    {"iso", "t.iso", "xorriso -as mkisofs -quiet -o t.iso a.txt sub 2>/dev/null"},
    {"ar", "t.ar", "bsdtar --format ar -cf t.ar a.txt"},
    {"gzip", "a.txt.gz", "gzip -k a.txt"},
    {"bzip2", "a.txt.bz2", "bzip2 -k a.txt"},
    {"xz", "a.txt.xz", "xz -k a.txt"},
    {"zstd", "a.txt.zst", "zstd -q a.txt"},
};

// Each archive is opened twice: under its real name, where the extension can choose the format,
// and as renamed.bin, where only the content can.
TEST_F(OpenArchiveTest, EachFormatIsFoundByExtensionAndBySignature) {
    for (const CFormatCase &c : kFormatCases) {
        Sh(c.make);
        Sh(std::string("cp ") + c.file + " renamed.bin");
        for (const std::string &name : {std::string(c.file), std::string("renamed.bin")}) {
            CArchiveLink link;
            ASSERT_EQ(OpenLink(link, dir / name), S_OK) << c.format << " as " << name;
            ASSERT_EQ(link.levels.Size(), 1u) << name;
            const CArc &arc = link.levels[0];
            EXPECT_EQ(FormatOf(arc), c.format) << name;
            EXPECT_TRUE(link.isOpen);
            // Every one of these archives starts at byte 0 of its file.
            EXPECT_EQ(arc.handlerStreamOffset, 0u);
            const std::vector<std::string> paths = ItemPaths(arc);
            ASSERT_FALSE(paths.empty()) << name;
            // A single stream names its item after the archive.
            bool hasA = false;
            // "a.txt" counts under any name. "renamed" counts only for renamed.bin, where a
            // single-stream format names its item after the file without its extension.
            for (const std::string &p : paths)
                hasA |= p == "a.txt" || (name == "renamed.bin" && p == "renamed");
            EXPECT_TRUE(hasA) << c.format << " in " << name << ": " << paths[0];
        }
    }
}

TEST_F(OpenArchiveTest, WrongExtensionStillOpensByContent) {
    Sh("zip -q t.zip a.txt && mv t.zip looks-like.7z");
    CArchiveLink link;
    // The .7z name points to a different format than the content, and the content wins.
    ASSERT_EQ(OpenLink(link, dir / "looks-like.7z"), S_OK);
    ASSERT_EQ(link.levels.Size(), 1u);
    EXPECT_EQ(FormatOf(link.levels[0]), "zip");
}

TEST_F(OpenArchiveTest, ZipBehindAStubOpensAtItsOffset) {
    const std::string stub(1000, 's');
    ASSERT_TRUE(testsupport::WriteFile(dir / "stub", stub));
    Sh("zip -q t.zip a.txt && cat stub t.zip > setup.bin");

    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, dir / "setup.bin"), S_OK);
    ASSERT_EQ(link.levels.Size(), 1u);
    const CArc &arc = link.levels[0];
    EXPECT_EQ(FormatOf(arc), "zip");
    // The zip starts behind the 1000-byte stub, and items are read relative to that start.
    EXPECT_EQ(arc.GetGlobalOffset(), 1000u);
    EXPECT_EQ(ItemPaths(arc), std::vector<std::string>{"a.txt"});

    // Asked for the embedded archives, the file is listed as the stub and the zip.
    CObjectVector<COpenType> types;
    // The "#" type asks for the parser listing instead of a format level.
    ASSERT_TRUE(ParseOpenTypes(*codecs, L"#", types));
    CArchiveLink parsed;
    ASSERT_EQ(OpenLink(parsed, dir / "setup.bin", &types), S_OK);
    ASSERT_EQ(parsed.levels.Size(), 1u);
    const CArc &parser = parsed.levels[0];
    EXPECT_TRUE(parser.isParserLevel);
    // "1" is the stub, a gap named by number only, and "2.zip" is the zip record.
    EXPECT_EQ(ItemPaths(parser), (std::vector<std::string>{"1", "2.zip"}));
    NWindows::NCOM::CPropVariant offset;
    ASSERT_EQ(parser.handler->GetProperty(1, kpidOffset, &offset), S_OK);
    ASSERT_EQ(offset.vt, VT_UI8);
    // The record's offset comes back as an 8-byte unsigned value equal to the stub length.
    EXPECT_EQ(offset.uhVal.QuadPart, 1000u);
}

// The binary cpio magic has two bytes: behind other data it is found when the embedded archives
// are asked for, while the same two bytes inside the prefix by chance are no archive.
TEST_F(OpenArchiveTest, BinaryCpioBehindAPrefixIsFoundByTheParser) {
    // A 3000-byte prefix with two chance magics planted at 700 and 1500, followed by the real
    // binary cpio at offset 3000.
    std::string prefix(3000, 'p');
    // Chance magics: a plausible name length whose name does not end in its zero, and a header
    // of zeros.
    prefix.replace(700, 40,
                   std::string("\xC7\x71") + std::string(18, 'z') + std::string("\x05\0", 2) + std::string(18, 'z'));
    prefix.replace(1500, 40, std::string("\x71\xC7") + std::string(38, '\0'));
    ASSERT_TRUE(testsupport::WriteFile(dir / "prefix", prefix));
    Sh("echo a.txt | cpio -o --quiet -H bin > a.cpio && cat prefix a.cpio > packed.bin");

    CObjectVector<COpenType> types;
    ASSERT_TRUE(ParseOpenTypes(*codecs, L"#", types));
    CArchiveLink parsed;
    ASSERT_EQ(OpenLink(parsed, dir / "packed.bin", &types), S_OK);
    const CArc &parser = parsed.levels[0];
    ASSERT_TRUE(parser.isParserLevel);
    // There are only two items: the whole prefix is one gap, so neither planted magic became a
    // record.
    EXPECT_EQ(ItemPaths(parser), (std::vector<std::string>{"1", "2.cpio"}));
    NWindows::NCOM::CPropVariant offset;
    ASSERT_EQ(parser.handler->GetProperty(1, kpidOffset, &offset), S_OK);
    EXPECT_EQ(offset.uhVal.QuadPart, 3000u);
}

// Behind any prefix, a plain open finds the two-byte binary cpio magic as it finds longer ones; a
// "BZh" in the prefix that starts no bzip2 stream does not stop the search.
TEST_F(OpenArchiveTest, BinaryCpioBehindAnyPrefixOpens) {
    // These cases use a plain open with no type list, unlike the parser test above.
    Sh("echo a.txt | cpio -o --quiet -H bin > a.cpio");
    struct Case {
        const char *name;
        std::string prefix;
    } cases[] = {
        {"1 byte", "p"},
        {"3 bytes", "pre"},
        {"4097 bytes", std::string(4097, 'p')},
        {"BZh in the prefix", "some text BZhx and more text " + std::string(100, 'p')},
        {"BZh digit in the prefix", "BZh9 is the head of a bzip2 stream, not this " + std::string(100, 'p')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::WriteFile(dir / "prefix", c.prefix));
        Sh("cat prefix a.cpio > packed.bin");
        CArchiveLink link;
        ASSERT_EQ(OpenLink(link, dir / "packed.bin"), S_OK);
        ASSERT_EQ(link.levels.Size(), 1u);
        EXPECT_EQ(FormatOf(link.levels[0]), "cpio");
        // Each case expects the cpio to start right after its prefix, so the offset equals the
        // prefix length.
        EXPECT_EQ(link.levels[0].GetGlobalOffset(), c.prefix.size());
        EXPECT_EQ(ItemPaths(link.levels[0]), std::vector<std::string>{"a.txt"});
    }
}

// The zeros that pad an archive's last record are part of it; anything else after its end is a
// tail that the open reports.
TEST_F(OpenArchiveTest, PaddingIsNoTailButOtherDataAfterTheEndIs) {
    // GNU tar, bsdtar, newc cpio and zip archives, each opened first as written and then with text
    // appended.
    struct Case {
        const char *file;
        const char *make;
    } cases[] = {
        {"t.tar", "tar -cf t.tar a.txt sub"},
        {"b.tar", "bsdtar -cf b.tar a.txt"},
        {"t.cpio", "echo a.txt | cpio -o --quiet -H newc > t.cpio"},
        {"t.zip", "zip -q t.zip a.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Sh(c.make);
        for (bool junk : {false, true}) {
            // Appends the 16 bytes of "not archive data" on the second pass only, to the file that
            // has just opened without a tail.
            if (junk) Sh(std::string("printf 'not archive data' >> ") + c.file);
            CArchiveLink link;
            ASSERT_EQ(OpenLink(link, dir / c.file), S_OK);
            ASSERT_EQ(link.levels.Size(), 1u);
            EXPECT_EQ(link.levels[0].openErrors.hasTail, junk);
            // The tail is exactly the 16 appended bytes, and neither pass sets any error flag.
            EXPECT_EQ(link.levels[0].openErrors.tailLength, junk ? 16u : 0u);
            EXPECT_EQ(link.levels[0].openErrors.errorFlags, 0u);
        }
    }
}

TEST_F(OpenArchiveTest, TarGzOpensAsTwoLevelsWithInnerDefaultName) {
    // gzip replaces data.tar with data.tar.gz, so only the compressed file is left to open.
    Sh("bsdtar -cf data.tar a.txt sub && gzip data.tar");
    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, dir / "data.tar.gz"), S_OK);
    ASSERT_EQ(link.levels.Size(), 2u);
    EXPECT_EQ(FormatOf(link.levels[0]), "gzip");
    EXPECT_EQ(FormatOf(link.levels[1]), "tar");
    // The gzip level's default item name is the file name without ".gz", and the tar level takes
    // that name as its arcPath.
    EXPECT_STREQ(link.levels[0].defaultItemName.Ptr(), L"data.tar");
    EXPECT_STREQ(link.levels[1].arcPath.Ptr(), L"data.tar");
    EXPECT_EQ(link.levels[1].itemIndexInParent, 0);
    const std::vector<std::string> paths = ItemPaths(link.levels[1]);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "sub/b.txt"), paths.end());

    // The type list names the innermost level first; asking for one level more than exists fails
    // but keeps what was opened.
    CObjectVector<COpenType> types;
    // "tar.gzip" asks for a tar inside a gzip, matching the two levels that exist.
    ASSERT_TRUE(ParseOpenTypes(*codecs, L"tar.gzip", types));
    CArchiveLink typed;
    ASSERT_EQ(OpenLink(typed, dir / "data.tar.gz", &types), S_OK);
    EXPECT_EQ(typed.levels.Size(), 2u);
    // "*.tar.gzip" asks for one more level of any type inside the tar. The open returns E_NOTIMPL
    // but leaves the two real levels open.
    ASSERT_TRUE(ParseOpenTypes(*codecs, L"*.tar.gzip", types));
    CArchiveLink tooDeep;
    EXPECT_EQ(OpenLink(tooDeep, dir / "data.tar.gz", &types), E_NOTIMPL);
    EXPECT_TRUE(tooDeep.isOpen);
    EXPECT_EQ(tooDeep.levels.Size(), 2u);
}

// Data of only zeros is an empty tar by its signature and a packed blank disk image as well: the
// name decides. z.img.gz is the decoded file; e.tar.gz and e.tgz open as an empty tar, as does a
// stream whose inner tar is asked for.
TEST_F(OpenArchiveTest, StreamsOfOnlyZerosAreEmptyTarsOnlyWhenTheNameSaysTar) {
    // z.img is 65536 zero bytes, and e.tar is the empty tar that Python's tarfile writes.
    Sh("head -c 65536 /dev/zero > z.img && /usr/bin/python3 -c \"import tarfile; tarfile.open('e.tar', 'w').close()\"");
    const struct {
        const char *format, *tool, *ext, *tarExt;
    } cases[] = {{"gzip", "gzip", "gz", "tgz"},
                 {"xz", "xz", "xz", "txz"},
                 {"bzip2", "bzip2", "bz2", "tbz2"},
                 {"zstd", "zstd -q", "zst", "tzst"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string image = std::string("z.img.") + c.ext;
        const std::string tar = std::string("e.tar.") + c.ext, tarShort = std::string("e.") + c.tarExt;
        // For each tool, compresses both files and copies the compressed tar under its short
        // extension as well.
        Sh(std::string(c.tool) + " -c < z.img > " + image + " && " + c.tool + " -c < e.tar > " + tar + " && cp " + tar +
           " " + tarShort);

        CArchiveLink link;
        ASSERT_EQ(OpenLink(link, dir / image), S_OK);
        ASSERT_EQ(link.levels.Size(), 1u);
        EXPECT_EQ(FormatOf(link.levels[0]), c.format);
        // Under the image name the zeros stay a single level whose item is "z.img"; they are not
        // opened as a tar.
        EXPECT_EQ(ItemPaths(link.levels[0]), std::vector<std::string>{"z.img"});

        // Under either tar name the stream opens as two levels, with an empty tar inside.
        for (const std::string &name : {tar, tarShort}) {
            SCOPED_TRACE(name);
            CArchiveLink empty;
            ASSERT_EQ(OpenLink(empty, dir / name), S_OK);
            ASSERT_EQ(empty.levels.Size(), 2u);
            EXPECT_EQ(FormatOf(empty.levels[1]), "tar");
            EXPECT_TRUE(ItemPaths(empty.levels[1]).empty());
        }

        CObjectVector<COpenType> types;
        // Asking for "tar." plus the format forces the tar level even under the image name.
        ASSERT_TRUE(ParseOpenTypes(*codecs, W(std::string("tar.") + c.format), types));
        CArchiveLink asked;
        ASSERT_EQ(OpenLink(asked, dir / image, &types), S_OK);
        ASSERT_EQ(asked.levels.Size(), 2u);
        EXPECT_EQ(FormatOf(asked.levels[1]), "tar");
    }
}

TEST_F(OpenArchiveTest, NumberedVolumesAreJoinedAndListed) {
    ASSERT_TRUE(testsupport::WriteFile(dir / "big.txt", std::string(9000, 'v')));
    // A 9000-byte file is stored uncompressed (-0), so the zip is a little over 9000 bytes. Split
    // into 4000-byte pieces numbered from 001, that gives three volumes.
    Sh("zip -q0 v.zip big.txt && split -b 4000 -d -a 3 --numeric-suffixes=1 v.zip v.zip.");
    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, dir / "v.zip.001"), S_OK);
    ASSERT_EQ(link.levels.Size(), 2u);
    // Level 0, "Split", joins the volumes, and level 1 is the zip, named after the first volume
    // without its number.
    EXPECT_EQ(FormatOf(link.levels[0]), "Split");
    EXPECT_EQ(FormatOf(link.levels[1]), "zip");
    EXPECT_STREQ(link.levels[1].arcPath.Ptr(), L"v.zip");
    EXPECT_EQ(ItemPaths(link.levels[1]), std::vector<std::string>{"big.txt"});
    // volumeFilePaths holds only the volumes after the one opened, and volumeFilesSize is exactly
    // the sum of those two file sizes.
    ASSERT_EQ(link.volumeFilePaths.Size(), 2u);
    EXPECT_EQ(A(link.volumeFilePaths[0]), dir / "v.zip.002");
    EXPECT_EQ(A(link.volumeFilePaths[1]), dir / "v.zip.003");
    struct stat st2, st3;
    ASSERT_EQ(stat((dir / "v.zip.002").c_str(), &st2), 0);
    ASSERT_EQ(stat((dir / "v.zip.003").c_str(), &st3), 0);
    EXPECT_EQ(link.volumeFilesSize, (UInt64)(st2.st_size + st3.st_size));
}

TEST_F(OpenArchiveTest, DamagedArchiveIsReportedAsDamagedOfItsFormat) {
    // The zip is cut to its first 40 bytes, too little to open.
    Sh("zip -q t.zip a.txt sub/b.txt && head -c 40 t.zip > broken.zip");
    CArchiveLink link;
    EXPECT_EQ(OpenLink(link, dir / "broken.zip"), S_FALSE);
    EXPECT_FALSE(link.isOpen);
    // The failed open still names zip as the format the data belonged to.
    ASSERT_GE(link.failedOpenErrors.failedFormatIndex, 0);
    EXPECT_STREQ(codecs->Formats[(unsigned)link.failedOpenErrors.failedFormatIndex].Name.Ptr(), L"zip");
    EXPECT_TRUE(link.failedOpenErrors.IsArc_After_NonOpen());

    // Data of no format at all is not blamed on one.
    ASSERT_TRUE(testsupport::WriteFile(dir / "plain.zip", std::string(5000, 'x')));
    CArchiveLink plain;
    // 5000 'x' bytes under a .zip name: the extension alone does not make the failure blamed on
    // zip.
    EXPECT_EQ(OpenLink(plain, dir / "plain.zip"), S_FALSE);
    EXPECT_EQ(plain.failedOpenErrors.failedFormatIndex, -1);
}

// Remembers what the engine asked of the user.
class CRecordingUI : public IOpenCallbackUI {
public:
    // Counts password requests and finished notifications.
    int passwordAsks = 0;
    int finished = 0;
    HRESULT Open_CheckBreak() override { return S_OK; }
    HRESULT Open_SetTotal(const UInt64 *, const UInt64 *) override { return S_OK; }
    HRESULT Open_SetCompleted(const UInt64 *, const UInt64 *) override { return S_OK; }
    HRESULT Open_Finished() override {
        finished++;
        return S_OK;
    }
    HRESULT Open_CryptoGetTextPassword(BSTR *) override {
        passwordAsks++;
        // Returns E_ABORT if asked; the encrypted-zip test requires that this never happens.
        return E_ABORT;
    }
};

// With -P, zip encrypts file contents but leaves names readable, so listing needs no password.
// Open_Finished is called exactly once.
TEST_F(OpenArchiveTest, EncryptedZipIsListedWithoutPassword) {
    Sh("zip -q -P secret enc.zip a.txt sub/b.txt");
    CRecordingUI ui;
    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, dir / "enc.zip", nullptr, &ui), S_OK);
    EXPECT_EQ(ui.passwordAsks, 0);
    EXPECT_EQ(ui.finished, 1);
    EXPECT_FALSE(link.passwordRequested);
    EXPECT_EQ(ItemPaths(link.levels[0]), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
}

TEST_F(OpenArchiveTest, ReopenAfterCloseReadsTheFileAgain) {
    Sh("zip -q t.zip a.txt");
    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, dir / "t.zip"), S_OK);
    // After Close the link reports itself closed, but its levels stay available for ReOpen.
    ASSERT_EQ(link.Close(), S_OK);
    EXPECT_FALSE(link.isOpen);

    // The file changed on disk while closed: the reopened level sees the new content.
    Sh("zip -q t.zip sub/b.txt");
    // Only the registry and the path are set for the reopen.
    COpenOptions op;
    op.registry = codecs;
    op.filePath = W(dir / "t.zip");
    ASSERT_EQ(link.ReOpen(op), S_OK);
    EXPECT_TRUE(link.isOpen);
    // The zip was updated in place with sub/b.txt, so the reopened list holds both files.
    EXPECT_EQ(ItemPaths(link.levels[0]), (std::vector<std::string>{"a.txt", "sub/b.txt"}));

    // A chain of two levels cannot be reopened.
    Sh("bsdtar -cf d.tar a.txt && gzip d.tar");
    CArchiveLink two;
    ASSERT_EQ(OpenLink(two, dir / "d.tar.gz"), S_OK);
    ASSERT_EQ(two.Close(), S_OK);
    op.filePath = W(dir / "d.tar.gz");
    // A gzip over a tar gives two levels, and ReOpen answers E_NOTIMPL for it.
    EXPECT_EQ(two.ReOpen(op), E_NOTIMPL);
}

TEST_F(OpenArchiveTest, ZipBehindAStubReopensAtItsOffset) {
    ASSERT_TRUE(testsupport::WriteFile(dir / "stub", std::string(777, 's')));
    Sh("zip -q t.zip a.txt && cat stub t.zip > setup.bin");
    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, dir / "setup.bin"), S_OK);
    ASSERT_EQ(link.Close(), S_OK);
    COpenOptions op;
    op.registry = codecs;
    op.filePath = W(dir / "setup.bin");
    ASSERT_EQ(link.ReOpen(op), S_OK);
    // The reopen finds the zip behind the 777-byte stub again.
    EXPECT_EQ(link.levels[0].GetGlobalOffset(), 777u);
    EXPECT_EQ(ItemPaths(link.levels[0]), std::vector<std::string>{"a.txt"});
}

// A missing file makes OpenLink throw an int, and only that specific value counts as the expected
// throw.
TEST_F(OpenArchiveTest, MissingArchiveThrowsAndUnreadableOneGivesItsError) {
    CArchiveLink link;
    bool thrown = false;
    try {
        OpenLink(link, dir / "missing.zip");
    } catch (int e) {
        thrown = e == 20121118;
    }
    EXPECT_TRUE(thrown);

    // A folder is found but cannot be read as a file.
    const HRESULT res = OpenLink(link, dir / "sub");
    // Opening a folder returns neither success nor S_FALSE (not an archive); some other error code
    // comes back.
    EXPECT_NE(res, S_OK);
    EXPECT_NE(res, S_FALSE);
}

// Callback tests that need no codecs, only a temporary folder.
class OpenCallbackTest : public ::testing::Test {
protected:
    TempFolder dir;
};

TEST_F(OpenCallbackTest, VolumeRequestsStayBesideTheArchive) {
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(testsupport::WriteFile(dir / "a.001", "one"));
    ASSERT_TRUE(testsupport::WriteFile(dir / "a.002", "two!"));
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(dir / "folder/x", "x"));

    COpenCallbackImp *impl = new COpenCallbackImp;
    CMyComPtr<IArchiveOpenVolumeCallback> callback = impl;
    // The base folder with a trailing slash and the name of the first volume; GetStream resolves
    // requested names against this folder.
    impl->Init(W(dir.Path() + "/"), L"a.001");

    // Each refused name leaves the folder, is absolute, is a folder, does not exist, is empty, or
    // is "./".
    const wchar_t *const refused[] = {L"../a.002", L"folder/../../a.002", L"/etc/passwd", L"folder", L"missing", L"",
                                      L"./"};
    for (const wchar_t *name : refused) {
        CMyComPtr<IInStream> stream;
        EXPECT_EQ(callback->GetStream(name, &stream), S_FALSE);
        EXPECT_FALSE(stream);
    }
    // Refused lookups record no volume.
    EXPECT_EQ(impl->volumeNames.Size(), 0u);

    {
        // The stream is released when this block ends, after which volumeInUse[0] must be false.
        CMyComPtr<IInStream> stream;
        ASSERT_EQ(callback->GetStream(L"a.002", &stream), S_OK);
        ASSERT_TRUE(stream);
        ASSERT_EQ(impl->volumeInUse.Size(), 1u);
        EXPECT_TRUE(impl->volumeInUse[0]);
        // 4 is the length of "two!".
        EXPECT_EQ(impl->volumeSizes[0], 4u);
        // The archive's own properties now describe the volume last looked up.
        NWindows::NCOM::CPropVariant size;
        ASSERT_EQ(callback->GetProperty(kpidSize, &size), S_OK);
        EXPECT_EQ(size.uhVal.QuadPart, 4u);
    }
    // A released volume is no longer one the archive uses.
    EXPECT_FALSE(impl->volumeInUse[0]);
}

// With a sub-archive name set, the callback answers only kpidName. The size is empty, volume
// lookups are refused, and password requests return E_NOTIMPL.
TEST_F(OpenCallbackTest, NestedArchiveAnswersOnlyItsName) {
    COpenCallbackImp *impl = new COpenCallbackImp;
    CMyComPtr<IArchiveOpenVolumeCallback> callback = impl;
    impl->SetSubArchiveName(L"inner/data.tar");
    NWindows::NCOM::CPropVariant name, size;
    ASSERT_EQ(callback->GetProperty(kpidName, &name), S_OK);
    ASSERT_EQ(name.vt, VT_BSTR);
    EXPECT_STREQ(name.bstrVal, L"inner/data.tar");
    ASSERT_EQ(callback->GetProperty(kpidSize, &size), S_OK);
    EXPECT_EQ(size.vt, VT_EMPTY);
    CMyComPtr<IInStream> stream;
    EXPECT_EQ(callback->GetStream(L"data.002", &stream), S_FALSE);
    // No user interface: nobody can give a password.
    CMyComPtr<ICryptoGetTextPassword> password;
    // QueryInterface still hands out the password interface, so callers find it but get E_NOTIMPL
    // from it.
    ASSERT_EQ(callback.QueryInterface(IID_ICryptoGetTextPassword, &password), S_OK);
    BSTR pw = nullptr;
    EXPECT_EQ(password->CryptoGetTextPassword(&pw), E_NOTIMPL);
}

// Suffixes k, m, g and t are powers of 1024 in either case, and "b" or no suffix means bytes.
// 17179869184 is 2^34, and times 2^30 it would need 2^64, so it is rejected; one less fits.
// Two-letter suffixes, unknown letters, an empty text and a bare suffix are all rejected.
TEST(ParseOpenTypes, TypeTextsAndSizes) {
    const struct {
        const wchar_t *text;
        bool ok;
        UInt64 value;
    } sizes[] = {
        {L"4k", true, 4096},
        {L"16M", true, 16777216},
        {L"1t", true, (UInt64)1 << 40},
        {L"17179869184g", false, 0},
        {L"17179869183g", true, 17179869183ull << 30},
        {L"5kb", false, 0},
        {L"", false, 0},
        {L"12", true, 12},
        {L"7b", true, 7},
        {L"3x", false, 0},
        {L"k", false, 0},
    };
    for (const auto &c : sizes) {
        // v starts at 99 and is compared only on success, so the test leaves v unspecified after a
        // failure.
        UInt64 v = 99;
        EXPECT_EQ(ParseComplexSize(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(OpenArchiveTest, TypeParametersSetTheOpenType) {
    CObjectVector<COpenType> types;
    // One type with three parameters: s4k sets a start limit of 4096, and the two flag letters set
    // tryEveryPosition and descend.
    ASSERT_TRUE(ParseOpenTypes(*codecs, L"zip:s4k:e:r", types));
    ASSERT_EQ(types.Size(), 1u);
    EXPECT_STREQ(codecs->Formats[(unsigned)types[0].formatIndex].Name.Ptr(), L"zip");
    EXPECT_TRUE(types[0].startLimitDefined);
    EXPECT_EQ(types[0].startLimit, 4096u);
    EXPECT_TRUE(types[0].tryEveryPosition);
    EXPECT_TRUE(types[0].descend);

    // "#" gives formatIndex -1, accepts only the parser and does not descend.
    ASSERT_TRUE(ParseOpenTypes(*codecs, L"#", types));
    EXPECT_EQ(types[0].formatIndex, -1);
    EXPECT_FALSE(types[0].acceptArc);
    EXPECT_TRUE(types[0].acceptParser);
    EXPECT_FALSE(types[0].descend);

    // Rejected texts: empty, an empty part between dots, an unknown format, an empty or unknown
    // parameter, a malformed size, and a lone dot.
    for (const wchar_t *bad : {L"", L"zip..tar", L"nosuchformat", L"zip:", L"zip:q", L"zip:x4k", L"zip:s5kb", L"."})
        EXPECT_FALSE(ParseOpenTypes(*codecs, bad, types)) << bad;
}

// A 7z is found only from its start header (a zip also from its end, stub and all).
TEST_F(OpenArchiveTest, ForcedFormatWithZeroStartLimitTriesOnlyTheStart) {
    // A 600-byte stub in front of a 7z. With start limit 0 only offset 0 is tried, so the open
    // fails; without the limit the forced format is found at 600.
    ASSERT_TRUE(testsupport::WriteFile(dir / "stub", std::string(600, 's')));
    Sh("bsdtar --format 7zip -cf t.7z a.txt && cat stub t.7z > setup.7z");
    CObjectVector<COpenType> types;
    ASSERT_TRUE(ParseOpenTypes(*codecs, L"7z:s0", types));
    CArchiveLink link;
    EXPECT_EQ(OpenLink(link, dir / "setup.7z", &types), S_FALSE);
    ASSERT_TRUE(ParseOpenTypes(*codecs, L"7z", types));
    CArchiveLink forced;
    ASSERT_EQ(OpenLink(forced, dir / "setup.7z", &types), S_OK);
    EXPECT_EQ(forced.levels[0].GetGlobalOffset(), 600u);
}

// Programs in front of an archive (self-extractors) hold magics of other formats by chance. Such a
// magic whose header does not check out is passed over, and the scan goes on to the real archive.
TEST_F(OpenArchiveTest, ArchiveBehindAStubHoldingAFalseMagicOpensAtItsOffset) {
    const std::string z(1, '\0');
    const struct {
        const char *what;
        std::string magic;
    } cases[] = {
        {"gzip with reserved flags", std::string("\x1F\x8B\x08\xBF", 4)},
        {"gzip with an unknown system", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x90", 10)},
        {"xz whose flags fail their CRC", std::string("\xFD\x37zXZ\0\0\x01", 8) + z + z + z + z},
        {"zstd with the reserved bit", std::string("\x28\xB5\x2F\xFD\x08", 5)},
        {"7z whose start header fails its CRC", "7z\xBC\xAF\x27\x1C" + z + "\x04" + std::string(24, '\x11')},
        {"skippable zstd frame with no frame behind", std::string("\x50\x2A\x4D\x18\x04", 5) + z + z + z + "abcdwxyz"},
    };
    Sh("/usr/bin/python3 -c \"import py7zr; z=py7zr.SevenZipFile('t.7z','w'); z.write('a.txt'); z.close()\"");
    const std::string sevenZip = testsupport::ReadFile(dir / "t.7z");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // "MZ", 1000 zeros, the false magic, 3000 zeros, and then the real 7z. The expected
        // offset, stub.size(), changes with the length of each case's magic.
        const std::string stub = "MZ" + std::string(1000, '\0') + c.magic + std::string(3000, '\0');
        ASSERT_TRUE(testsupport::WriteFile(dir / "setup.exe", stub + sevenZip));
        CArchiveLink link;
        ASSERT_EQ(OpenLink(link, dir / "setup.exe"), S_OK);
        ASSERT_EQ(link.levels.Size(), 1u);
        EXPECT_EQ(FormatOf(link.levels[0]), "7z");
        EXPECT_EQ(link.levels[0].GetGlobalOffset(), stub.size());
        EXPECT_EQ(ItemPaths(link.levels[0]), std::vector<std::string>{"a.txt"});
    }
}

// Parallel and seekable zstd writers put a skippable frame first: the stream opens by its name and
// by its content, whatever the size of that frame.
TEST_F(OpenArchiveTest, ZstdStartingWithSkippableFramesOpens) {
    // plain.zst is a single frame of a.txt. The first file puts a small skippable frame in front
    // of it. The second file starts with a frame carrying the 100000 bytes of big, named by
    // bigSize, followed by another skippable frame.
    Sh("zstd -q -c a.txt > plain.zst");
    const std::string frame = testsupport::ReadFile(dir / "plain.zst");
    const std::string z(1, '\0');
    const std::string big(100000, 'k');
    const std::string bigSize("\xA0\x86\x01\x00", 4); // 100000
    const std::string files[] = {
        std::string("\x50\x2A\x4D\x18\x04", 5) + z + z + z + z + z + z + z + frame,
        std::string("\x5E\x2A\x4D\x18", 4) + bigSize + big + std::string("\x51\x2A\x4D\x18", 4) + z + z + z + z + frame,
    };
    for (const std::string &data : files) {
        ASSERT_TRUE(testsupport::WriteFile(dir / "a.txt.zst", data));
        ASSERT_TRUE(testsupport::WriteFile(dir / "skip.bin", data));
        // Each file is opened under a .zst name and as skip.bin. Both must give zstd with no
        // errors, no tail and an item of 11 bytes, the size of a.txt.
        for (const char *name : {"a.txt.zst", "skip.bin"}) {
            SCOPED_TRACE(name);
            CArchiveLink link;
            ASSERT_EQ(OpenLink(link, dir / name), S_OK);
            ASSERT_EQ(link.levels.Size(), 1u);
            EXPECT_EQ(FormatOf(link.levels[0]), "zstd");
            EXPECT_EQ(link.levels[0].openErrors.errorFlags, 0u);
            EXPECT_FALSE(link.levels[0].openErrors.hasTail);
            NWindows::NCOM::CPropVariant size;
            ASSERT_EQ(link.levels[0].handler->GetProperty(0, kpidSize, &size), S_OK);
            ASSERT_EQ(size.vt, VT_UI8);
            EXPECT_EQ(size.uhVal.QuadPart, 11u);
        }
    }
}

// A gzip file that decodes to itself, built from deflate's own parts: every step is five bytes, a
// stored block ("print the next n bytes") or a fixed-code block ("repeat the last n bytes"), laid
// out so that the steps print the header, themselves and the trailer; the trailer's CRC is the
// fixed point of a linear equation, since a CRC is affine in the data.
const char kMakeGzipQuine[] = R"(import struct, sys, zlib

class Bits:
    def __init__(s): s.v = 0; s.n = 0
    def put(s, value, count):  # least significant bit first
        s.v |= value << s.n; s.n += count
    def code(s, value, count):  # Huffman codes most significant bit first
        for i in range(count - 1, -1, -1): s.put((value >> i) & 1, 1)
    def done(s): return s.v.to_bytes((s.n + 7) // 8, 'little')

def stored(n): return b'\x00' + struct.pack('<HH', n, n ^ 0xFFFF)

def repeat20():  # two copies of 10 bytes from 20 back: exactly 40 bits
    b = Bits(); b.put(0, 1); b.put(1, 2)
    for _ in range(2): b.code(264 - 256, 7); b.code(8, 5); b.put(3, 3)
    b.code(0, 7); assert b.n == 40
    return b.done()

def last_repeat12():
    b = Bits(); b.put(1, 1); b.put(1, 2)
    b.code(265 - 256, 7); b.put(1, 1); b.code(6, 5); b.put(3, 2); b.code(0, 7)
    return b.done()

def build(crc):
    P = b'\x1f\x8b\x08\x10\0\0\0\0\0\x03quin\0'  # 15 bytes with a comment: three steps
    L0, L1, L4, Ls, R4, Rs = stored(0), stored(5), stored(20), stored(12), repeat20(), last_repeat12()
    def lay(S):
        return (P + L4 + P + L4 + R4 + L1 + R4 + L1 + L1 + L4 + R4 + L1 + L1 + L4 + R4 + L4 + R4 + L4 + R4 + L4 +
                R4 + L4 + R4 + L0 + L0 + Ls + R4 + L0 + L0 + Ls + Rs + S + Rs + S)
    return lay(struct.pack('<II', crc, len(lay(bytes(8)))))

base = zlib.crc32(build(0))
cols = [zlib.crc32(build(1 << i)) ^ base for i in range(32)]
rows = [[sum((((cols[i] >> r) ^ (i == r)) & 1) << i for i in range(32)), (base >> r) & 1] for r in range(32)]
pivots = []
for col in range(32):
    k = next((k for k in range(len(pivots), 32) if rows[k][0] >> col & 1), None)
    if k is None: continue
    i = len(pivots); rows[i], rows[k] = rows[k], rows[i]
    for j in range(32):
        if j != i and rows[j][0] >> col & 1: rows[j] = [rows[j][0] ^ rows[i][0], rows[j][1] ^ rows[i][1]]
    pivots.append(col)
crc = sum(rows[i][1] << col for i, col in enumerate(pivots))
data = build(crc)
assert zlib.crc32(data) == crc and zlib.decompress(data, 31) == data
open(sys.argv[1], 'wb').write(data)
)";

// Data that packs itself again and again stops at the level limit, and says so; a chain that ends
// within the limit says nothing.
TEST_F(OpenArchiveTest, NestingPastTheLevelLimitStopsWithAWarning) {
    // n33 is a.txt gzipped 33 times, and n32 is gzipped 32 times. deep.gz would need 34 levels
    // counting the text and is cut at 32. d32.gz fills exactly 32 levels, ending at a.txt, which
    // is no archive.
    Sh("cp a.txt n0 && for i in $(seq 1 33); do gzip -c n$((i - 1)) > n$i; done && cp n33 deep.gz && cp n32 d32.gz");
    CArchiveLink deep;
    ASSERT_EQ(OpenLink(deep, dir / "deep.gz"), S_OK);
    ASSERT_EQ(deep.levels.Size(), 32u);
    EXPECT_STREQ(deep.levels.Back().openErrors.warningText.Ptr(), kNestedTooDeepWarning);
    // Only the last level of the cut chain carries the warning.
    for (unsigned i = 0; i + 1 < deep.levels.Size(); i++)
        EXPECT_TRUE(deep.levels[i].openErrors.warningText.IsEmpty()) << i;

    CArchiveLink within;
    ASSERT_EQ(OpenLink(within, dir / "d32.gz"), S_OK);
    ASSERT_EQ(within.levels.Size(), 32u);
    EXPECT_TRUE(within.levels.Back().openErrors.warningText.IsEmpty());

    // A gzip that decodes to itself: gzip -t passes it, and every level is the same whole stream.
    ASSERT_TRUE(testsupport::WriteFile(dir / "quine.py", kMakeGzipQuine));
    // The script writes quine.gz. gzip -t and cmp then confirm that it is valid and decodes to
    // itself, and a failure stops the test here.
    Sh("/usr/bin/python3 quine.py quine.gz && gzip -t quine.gz && gzip -dc quine.gz | cmp -s - quine.gz");
    CArchiveLink quine;
    ASSERT_EQ(OpenLink(quine, dir / "quine.gz"), S_OK);
    // Each level's item is the same stream, so only the level limit ends the chain: 32 gzip
    // levels, none with error flags.
    ASSERT_EQ(quine.levels.Size(), 32u);
    for (unsigned i = 0; i < quine.levels.Size(); i++) {
        EXPECT_EQ(FormatOf(quine.levels[i]), "gzip") << i;
        EXPECT_EQ(quine.levels[i].openErrors.errorFlags, 0u) << i;
    }
    EXPECT_STREQ(quine.levels.Back().openErrors.warningText.Ptr(), kNestedTooDeepWarning);
}

// A header's numeric field that holds no number is named where the tar is read, as GNU tar names
// it, and the items are listed all the same; a time before 1970 in base-256 is a number.
TEST_F(OpenArchiveTest, ATarHeaderFieldThatIsNoNumberIsNamed) {
    // The name of the header field, the bytes to write into it (with \x escapes decoded by the
    // script), and the expected error text.
    const struct {
        const char *field;
        const char *bytes;
        const char *error; // empty: none
    } cases[] = {
        {"time", "00000000~00", "Archive contains '00000000~00' where numeric time_t value expected: sub/b.txt"},
        {"uid", "00001x0", "Archive contains '00001x0' where numeric uid_t value expected: sub/b.txt"},
        {"time", "\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\x00", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        // The script edits the second header at offset 1024, which follows a.txt's header and its
        // single data block. It pads the value with NULs to the field width (12 bytes at 136 for
        // the time, 8 at 108 for the uid), then recomputes the checksum with the checksum field
        // counted as spaces.
        Sh("rm -f f.tar && tar --format=gnu -cf f.tar a.txt sub/b.txt && /usr/bin/python3 -c \"import sys\n"
           "d = bytearray(open('f.tar', 'rb').read()); at = 1024\n"
           "off, size = {'time': (136, 12), 'uid': (108, 8)}[sys.argv[1]]\n"
           "v = sys.argv[2].encode('latin1').decode('unicode_escape').encode('latin1')\n"
           "d[at + off:at + off + size] = v.ljust(size, b'\\0')\n"
           "d[at + 148:at + 156] = b' ' * 8; d[at + 148:at + 156] = b'%06o\\0 ' % sum(d[at:at + 512])\n"
           "open('f.tar', 'wb').write(d)\" " +
           std::string(c.field) + " '" + c.bytes + "'");
        // GNU tar still lists both names, so the edited archive stays readable.
        ASSERT_EQ(testsupport::Shell("cd '" + dir.Path() + "' && tar -tf f.tar 2>/dev/null"), "a.txt\nsub/b.txt\n");
        CArchiveLink link;
        ASSERT_EQ(OpenLink(link, dir / "f.tar"), S_OK);
        ASSERT_EQ(link.levels.Size(), 1u);
        const CArcErrorInfo &errors = link.levels[0].openErrors;
        EXPECT_EQ(A(errors.errorText), c.error);
        // Structure errors are expected exactly when an error text is; the base-256 time case
        // expects neither.
        EXPECT_EQ(errors.HasStructureErrors(), *c.error != 0);
        EXPECT_EQ(ItemPaths(link.levels[0]), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
    }
}

} // namespace
