// An existing file is replaced by extraction only with a complete item whose check passed: a wrong
// password, a damaged or cut item or a cancel leave it as it was, and no temporary file stays.
// Where nothing existed, a damaged item still gives back what was decoded.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/extract_fixture.h"
#include "archive/ui-common/ArchiveExtractCallback.h"

using namespace extracttest;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
using Tree_t = std::map<std::string, std::string>;
namespace NOpRes = NArchive::NExtract::NOperationResult;

namespace {

const char kOld[] = "KEEP\n";

// Made once: every archive holds one item f.txt, each failing in its own way.
class ExtractReplace : public ::testing::Test {
protected:
    static TempFolder *fixtures;
    static std::string data;           // f.txt as stored in every archive
    static std::string zipCryptoWrong; // a password that ZipCrypto's check byte turns away

    static std::string Arc(const std::string &name) { return *fixtures / name; }

    static void SetUpTestSuite() {
        fixtures = new TempFolder;
        const std::string dir = fixtures->Path();
        data.clear();
        UInt32 x = 7;
        for (int i = 0; i < (12 << 20); i++) {
            x = x * 1103515245 + 12345;
            data += (char)(x >> 24);
        }
        const std::string small = data.substr(0, 200000);
        ASSERT_TRUE(WriteFile(dir + "/f.txt", small));
        ASSERT_EQ(0, Sh("cd '" + dir + "' && zip -q -P right zipcrypto.zip f.txt && bsdtar --format zip --options " +
                        "zip:encryption=aes256 --passphrase right -cf aes.zip f.txt && zip -q -0 crc.zip f.txt && " +
                        "tar -cf whole.tar f.txt && head -c 100000 whole.tar > cut.tar"));
        // One byte of the stored data turned: the item's CRC no longer matches.
        ASSERT_EQ(0, Sh("printf 'Z' | dd of='" + dir + "/crc.zip' bs=1 seek=5000 conv=notrunc status=none"));
        zipCryptoWrong = testsupport::ZipCryptoRejectedPassword(dir + "/zipcrypto.zip");
        // Large enough that a cancel after its first megabytes comes inside it.
        ASSERT_TRUE(WriteFile(dir + "/f.txt", data));
        ASSERT_EQ(0, Sh("cd '" + dir + "' && tar -cf big.tar f.txt && rm f.txt"));
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
        ASSERT_TRUE(tmp.Ok());
    }
    TempFolder tmp;
};

TempFolder *ExtractReplace::fixtures = nullptr;
std::string ExtractReplace::data;
std::string ExtractReplace::zipCryptoWrong;

} // namespace

TEST_F(ExtractReplace, AFailedItemLeavesTheFileItWasToReplace) {
    enum EWithout { kNoFile, kAllData, kSomeData }; // what the item leaves where nothing existed
    const struct {
        const char *name;
        const char *archive;
        std::string password;
        UInt64 cancelAfter;
        EWithout without;
    } cases[] = {
        {"ZipCrypto, wrong password", "zipcrypto.zip", "", 0, kNoFile},
        {"AES, wrong password", "aes.zip", "wrong", 0, kNoFile},
        {"CRC error", "crc.zip", "", 0, kAllData},
        {"cut archive", "cut.tar", "", 0, kSomeData},
        {"cancel inside the item", "big.tar", "", 2 << 20, kNoFile},
    };
    const std::string stored = data.substr(0, 200000);
    for (const auto &c : cases)
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ", nothing there"));
            const std::string out = tmp / (std::string(c.archive) + (existing ? "-over" : "-new"));
            ASSERT_EQ(0, Sh("mkdir -p '" + out + "'"));
            if (existing) {
                ASSERT_TRUE(WriteFile(out + "/f.txt", kOld, 0640));
            }
            struct stat before = {};
            stat((out + "/f.txt").c_str(), &before);
            CRecordingCallback cb;
            cb.password = c.password.empty() ? zipCryptoWrong : c.password;
            cb.cancelAfter = c.cancelAfter;
            const CRun run = RunExtract({Arc(c.archive)}, Options(out), cb);
            EXPECT_EQ(c.cancelAfter ? E_ABORT : S_OK, run.result);
            if (!c.cancelAfter) {
                ASSERT_EQ(1u, cb.opResults.size());
                EXPECT_NE(NOpRes::kOK, cb.opResults[0]);
            }
            if (existing) {
                // The very file, untouched, and nothing beside it.
                EXPECT_EQ((Tree_t{{"f.txt", "f:KEEP\n"}}), Tree(out));
                struct stat after = {};
                ASSERT_EQ(0, stat((out + "/f.txt").c_str(), &after));
                EXPECT_EQ(before.st_ino, after.st_ino);
                EXPECT_EQ(before.st_mode, after.st_mode);
                EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
                continue;
            }
            switch (c.without) {
            case kNoFile:
                EXPECT_EQ(Tree_t{}, Tree(out));
                break;
            case kAllData: {
                const std::string got = ReadFile(out + "/f.txt");
                EXPECT_EQ(stored.size(), got.size());
                EXPECT_NE(stored, got);
                break;
            }
            case kSomeData: {
                const std::string got = ReadFile(out + "/f.txt");
                EXPECT_FALSE(got.empty());
                EXPECT_LT(got.size(), stored.size());
                EXPECT_EQ(stored.substr(0, got.size()), got);
                break;
            }
            }
        }
}

// A complete item takes the old entry's place with its own mode and time, whatever was there: a
// file, a hard link's name, a symbolic link (never written through), an empty folder. Of two items
// of one name the later wins, a hard link over a symbolic link too.
TEST_F(ExtractReplace, ACompleteItemTakesThePlaceOfWhatWasThere) {
    const std::string arc = tmp / "a.tar";
    ASSERT_TRUE(
        MakeTar(arc, {File("f.txt", "new file", 0600, 1200000000), HardLink("hard", "f.txt"),
                      File("via-link", "new via link"), File("was-dir", "new was dir"), SymLink("sym", "f.txt"),
                      SymLink("sym-was-dir", "f.txt"), SymLink("relinked", "f.txt"), HardLink("relinked", "f.txt")}));
    const std::string out = tmp / "out", outside = tmp / "outside";
    ASSERT_TRUE(WriteFile(outside, "outside"));
    ASSERT_EQ(0, Sh("mkdir -p '" + out + "/was-dir' '" + out + "/sym-was-dir' && cd '" + out +
                    "' && printf old > f.txt && printf old > hard && ln -s '" + outside +
                    "' via-link && printf old > sym && printf old > relinked"));
    CRecordingCallback cb;
    const CRun run = RunExtract({arc}, Options(out), cb);
    EXPECT_EQ(S_OK, run.result);
    EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
    EXPECT_EQ((Tree_t{{"f.txt", "f:new file"},
                      {"hard", "f:new file"},
                      {"relinked", "f:new file"},
                      {"sym", "l:f.txt"},
                      {"sym-was-dir", "l:f.txt"},
                      {"via-link", "f:new via link"},
                      {"was-dir", "f:new was dir"}}),
              Tree(out));
    EXPECT_EQ("outside", ReadFile(outside));
    struct stat f = {}, h = {};
    ASSERT_EQ(0, stat((out + "/f.txt").c_str(), &f));
    ASSERT_EQ(0, stat((out + "/hard").c_str(), &h));
    EXPECT_EQ(f.st_ino, h.st_ino);
    EXPECT_EQ(0600u, f.st_mode & 07777);
    EXPECT_EQ(1200000000, f.st_mtim.tv_sec);
}

namespace {

// a.txt a symbolic link to the target, then b.txt a file: as a pax tar, or as a zip made on Unix
// whose link is an entry of mode 0120777 holding its target.
bool MakeLinkArchive(const std::string &arc, const std::string &target) {
    const bool zip = arc.size() > 4 && arc.compare(arc.size() - 4, 4, ".zip") == 0;
    std::string py = "import io, tarfile, zipfile\ntarget = open('" + arc + ".target', 'rb').read()\n";
    if (zip)
        py += "with zipfile.ZipFile('" + arc +
              "', 'w') as z:\n"
              "    i = zipfile.ZipInfo('a.txt'); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
              "    z.writestr(i, target)\n"
              "    z.writestr('b.txt', b'new\\n')\n";
    else
        py += "with tarfile.open('" + arc +
              "', 'w', format=tarfile.PAX_FORMAT) as t:\n"
              "    i = tarfile.TarInfo('a.txt'); i.type = tarfile.SYMTYPE; i.linkname = target.decode()\n"
              "    t.addfile(i)\n"
              "    i = tarfile.TarInfo('b.txt'); i.size = 4; t.addfile(i, io.BytesIO(b'new\\n'))\n";
    return WriteFile(arc + ".target", target) && WriteFile(arc + ".py", py) &&
           Sh("/usr/bin/python3 '" + arc + ".py'") == 0;
}

} // namespace

// A link that cannot be made (no target, or one longer than the system takes) costs nothing that
// was there: the old file stays as it was with nothing beside it, the link is reported as failed and
// the other items are written. A link that can be made takes the old file's place; and a link cut
// short by a cancel leaves the old file too.
TEST_F(ExtractReplace, ALinkThatCannotBeMadeLeavesTheFileItWasToReplace) {
    const struct {
        const char *name;
        std::string target;
        bool made;
        UInt64 cancelAfter;
    } cases[] = {
        {"empty target", "", false, 0},
        {"target beyond the system limit", std::string(5000, 't'), false, 0},
        {"good target", "b.txt", true, 0},
        {"cancel inside the target", data, false, 2 << 20},
    };
    for (const auto &c : cases)
        for (const char *format : {"tar", "zip"}) {
            // Only a zip link holds megabytes of target.
            if (c.cancelAfter && std::string(format) == "tar") continue;
            const std::string dir = tmp / (std::string(c.name) + "." + format);
            const std::string arc = dir + "/link." + format;
            ASSERT_EQ(0, Sh("mkdir -p '" + dir + "'"));
            ASSERT_TRUE(MakeLinkArchive(arc, c.target));
            for (const bool existing : {true, false}) {
                SCOPED_TRACE(std::string(format) + ", " + c.name + (existing ? ", over an existing file" : ""));
                const std::string out = dir + (existing ? "/over" : "/new");
                ASSERT_EQ(0, Sh("mkdir -p '" + out + "'"));
                if (existing) {
                    ASSERT_TRUE(WriteFile(out + "/a.txt", kOld, 0640));
                    ASSERT_TRUE(WriteFile(out + "/b.txt", "old b"));
                }
                struct stat before = {};
                stat((out + "/a.txt").c_str(), &before);
                CRecordingCallback cb;
                cb.cancelAfter = c.cancelAfter;
                const CRun run = RunExtract({arc}, Options(out), cb);
                unsigned linkErrors = 0;
                for (const std::string &m : cb.messages)
                    if (m.find("Can not create symbolic link") != std::string::npos) {
                        linkErrors++;
                        EXPECT_NE(std::string::npos, m.find(out + "/a.txt")) << m;
                    }
                if (c.cancelAfter) {
                    EXPECT_EQ(E_ABORT, run.result);
                    EXPECT_EQ(0u, linkErrors);
                } else {
                    EXPECT_EQ(S_OK, run.result);
                    EXPECT_EQ(std::vector<HRESULT>{c.made ? S_OK : E_FAIL}, cb.extractResults);
                    EXPECT_EQ(c.made ? 0u : 1u, linkErrors);
                    EXPECT_EQ(cb.messages.size(), linkErrors) << cb.messages[0];
                    EXPECT_EQ((std::vector<Int32>{NOpRes::kOK, NOpRes::kOK}), cb.opResults);
                }
                Tree_t expect;
                if (c.made)
                    expect["a.txt"] = "l:b.txt";
                else if (existing)
                    expect["a.txt"] = std::string("f:") + kOld;
                if (!c.cancelAfter)
                    expect["b.txt"] = "f:new\n";
                else if (existing)
                    expect["b.txt"] = "f:old b";
                EXPECT_EQ(expect, Tree(out));
                if (existing && !c.made) {
                    struct stat after = {};
                    ASSERT_EQ(0, stat((out + "/a.txt").c_str(), &after));
                    EXPECT_EQ(before.st_ino, after.st_ino);
                    EXPECT_EQ(before.st_mode, after.st_mode);
                    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
                }
            }
        }
}

// A later item of a link's name that fails (a link that cannot be made, a cut file) leaves the
// earlier link, complete, to be made: neither its target text nor what was there before stays.
TEST_F(ExtractReplace, ALaterItemThatFailsLeavesTheEarlierLinkOfItsName) {
    const std::string arc = tmp / "later.tar";
    ASSERT_TRUE(MakeTar(arc, {File("b.txt", "new\n"), SymLink("a", "b.txt"), SymLink("a", ""), SymLink("c", "b.txt"),
                              File("c", std::string(300000, 'c'))}));
    // Cut inside the data of the last file.
    ASSERT_EQ(0, Sh("truncate -s 200000 '" + arc + "'"));
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over existing files" : "nothing there");
        const std::string out = tmp / (existing ? "over" : "new");
        ASSERT_EQ(0, Sh("mkdir -p '" + out + "'"));
        if (existing) {
            ASSERT_TRUE(WriteFile(out + "/a", kOld));
            ASSERT_TRUE(WriteFile(out + "/c", kOld));
        }
        CRecordingCallback cb;
        const CRun run = RunExtract({arc}, Options(out), cb);
        EXPECT_EQ(S_OK, run.result);
        EXPECT_EQ(std::vector<HRESULT>{E_FAIL}, cb.extractResults);
        unsigned linkErrors = 0;
        for (const std::string &m : cb.messages)
            if (m.find("Can not create symbolic link") != std::string::npos) {
                linkErrors++;
                EXPECT_NE(std::string::npos, m.find(out + "/a")) << m;
            }
        EXPECT_EQ(1u, linkErrors);
        ASSERT_EQ(5u, cb.opResults.size());
        EXPECT_NE(NOpRes::kOK, cb.opResults[4]);
        EXPECT_EQ((Tree_t{{"a", "l:b.txt"}, {"b.txt", "f:new\n"}, {"c", "l:b.txt"}}), Tree(out));
    }
}

namespace {

// The same members as a zip made on Unix: links are entries of mode 0120777 holding their target.
bool MakeZip(const std::string &path, const std::vector<CMember> &members) {
    std::string py = "import zipfile\nwith zipfile.ZipFile(" + PyBytes(path) + ".decode(), 'w') as z:\n";
    for (const CMember &m : members) {
        const bool dir = m.type == 'd';
        const int mode = m.type == 's' ? 0120777 : dir ? 040755 : 0100644;
        py += "    i = zipfile.ZipInfo(" + PyBytes(m.name + (dir ? "/" : "")) +
              ".decode()); i.create_system = 3; i.external_attr = (" + std::to_string(mode) + " << 16) | " +
              (dir ? "0x10" : "0") + "\n    z.writestr(i, " + PyBytes(m.data) + ")\n";
    }
    const std::string script = path + ".py";
    if (!WriteFile(script, py)) return false;
    const bool ok = Sh("/usr/bin/python3 -W ignore '" + script + "'") == 0;
    unlink(script.c_str());
    return ok;
}

} // namespace

// Items of each kind over what holds their name (nothing, a file, a folder, a link to a folder
// outside, a link of the same archive still waiting to be made), in each overwrite mode: each ends
// as what it is, under its name or the name the mode gives it, or is skipped, as GNU tar (and
// bsdtar for zip) would have it; an old file that stays keeps its inode, nothing is written
// outside, and a folder that cannot be made is named.
TEST_F(ExtractReplace, EachItemKindOverWhatHoldsItsName) {
    using M = NExtract::NOverwriteMode::EEnum;
    const M kAll = NExtract::NOverwriteMode::kOverwrite, kSkip = NExtract::NOverwriteMode::kSkip,
            kNew = NExtract::NOverwriteMode::kRename, kOld = NExtract::NOverwriteMode::kRenameExisting,
            kAsk = NExtract::NOverwriteMode::kAsk;
    const std::vector<CMember> linkThenFile = {SymLink("n", "tgt"), File("n", "new")};
    const std::vector<CMember> folder = {Dir("n"), File("n/in", "in")};
    const std::vector<CMember> linkThenFolder = {SymLink("n", "tgt"), Dir("n"), File("n/in", "in")};
    const std::vector<CMember> hardToLink = {SymLink("s", "tgt"), HardLink("n", "s")};
    const std::vector<CMember> linkThenFiles = {SymLink("n", "tgt"), File("n", "C1"), File("n", "C2")};
    const std::vector<CMember> linkAndHardThenFiles = {SymLink("n", "tgt"), HardLink("h", "n"), File("n", "C1"),
                                                       File("n", "C2")};
    const struct {
        const char *name;
        std::vector<CMember> members;
        const char *existing; // at n: "", "file" (OLD), "dir" (holding keep), "link" (to a folder outside)
        M mode;
        Tree_t expect;
        const char *oldAt;     // where the old file is, as it was
        const char *message;   // the one message, "" none
        UInt64 folders;        // counted as made
        const char *sameInode; // two names of one inode
        bool zip;              // the same as a zip
    } cases[] = {
        // A link renamed aside, waiting or made, stays a link.
        {"link then file, rename existing",
         linkThenFile,
         "",
         kOld,
         {{"n", "f:new"}, {"n_1", "l:tgt"}},
         nullptr,
         "",
         0,
         nullptr,
         true},
        {"link then file, rename new",
         linkThenFile,
         "",
         kNew,
         {{"n", "l:tgt"}, {"n_1", "f:new"}},
         nullptr,
         "",
         0,
         nullptr,
         true},
        {"link then file, overwrite", linkThenFile, "", kAll, {{"n", "f:new"}}, nullptr, "", 0, nullptr, true},
        {"link then file, skip", linkThenFile, "", kSkip, {{"n", "l:tgt"}}, nullptr, "", 0, nullptr, true},
        // The later files of the name take it for good, so the waiting link is not made over the last
        // of them, nor its hard link (GNU tar leaves that one a link).
        {"link then two files, overwrite", linkThenFiles, "", kAll, {{"n", "f:C2"}}, nullptr, "", 0, nullptr, true},
        {"link then two files over a file, overwrite",
         linkThenFiles,
         "file",
         kAll,
         {{"n", "f:C2"}},
         nullptr,
         "",
         0,
         nullptr,
         true},
        {"link then two files over a file, rename existing",
         linkThenFiles,
         "file",
         kOld,
         {{"n", "f:C2"}, {"n_1", "f:OLD"}, {"n_2", "l:tgt"}, {"n_3", "f:C1"}},
         "n_1",
         "",
         0,
         nullptr,
         true},
        {"link then two files, rename new",
         linkThenFiles,
         "",
         kNew,
         {{"n", "l:tgt"}, {"n_1", "f:C1"}, {"n_2", "f:C2"}},
         nullptr,
         "",
         0,
         nullptr,
         true},
        {"link and its hard link then two files, overwrite",
         linkAndHardThenFiles,
         "",
         kAll,
         {{"h", "l:tgt"}, {"n", "f:C2"}},
         nullptr,
         "",
         0,
         nullptr,
         false},
        {"link and its hard link then two files over a file, overwrite",
         linkAndHardThenFiles,
         "file",
         kAll,
         {{"h", "l:tgt"}, {"n", "f:C2"}},
         nullptr,
         "",
         0,
         nullptr,
         false},
        {"link and its hard link then two files, rename existing",
         linkAndHardThenFiles,
         "",
         kOld,
         {{"h", "l:tgt"}, {"n", "f:C2"}, {"n_1", "l:tgt"}, {"n_2", "f:C1"}},
         nullptr,
         "",
         0,
         "h n_1",
         false},
        {"link and its hard link then two files, rename new",
         linkAndHardThenFiles,
         "",
         kNew,
         {{"h", "l:tgt"}, {"n", "l:tgt"}, {"n_1", "f:C1"}, {"n_2", "f:C2"}},
         nullptr,
         "",
         0,
         "h n",
         false},
        {"link then file over a file, rename existing",
         linkThenFile,
         "file",
         kOld,
         {{"n", "f:new"}, {"n_1", "f:OLD"}, {"n_2", "l:tgt"}},
         "n_1",
         "",
         0,
         nullptr,
         true},
        {"link then folder, rename existing",
         linkThenFolder,
         "",
         kOld,
         {{"n", "d"}, {"n/in", "f:in"}, {"n_1", "l:tgt"}},
         nullptr,
         "",
         1,
         nullptr,
         true},
        // A folder takes the place of a file or a link, or gives way and is counted as skipped.
        {"folder over a file, overwrite",
         folder,
         "file",
         kAll,
         {{"n", "d"}, {"n/in", "f:in"}},
         nullptr,
         "",
         1,
         nullptr,
         true},
        {"folder over a file, skip",
         folder,
         "file",
         kSkip,
         {{"n", "f:OLD"}},
         "n",
         "Can not open output file",
         0,
         nullptr,
         true},
        {"folder over a file, rename new",
         folder,
         "file",
         kNew,
         {{"n", "f:OLD"}, {"n_1", "d"}, {"n_1/in", "f:in"}},
         "n",
         "",
         1,
         nullptr,
         true},
        {"folder over a file, rename existing",
         folder,
         "file",
         kOld,
         {{"n", "d"}, {"n/in", "f:in"}, {"n_1", "f:OLD"}},
         "n_1",
         "",
         1,
         nullptr,
         true},
        {"folder over a file, asked and answered no",
         folder,
         "file",
         kAsk,
         {{"n", "f:OLD"}},
         "n",
         "Can not open output file",
         0,
         nullptr,
         false},
        {"folder over a link to outside, overwrite",
         folder,
         "link",
         kAll,
         {{"n", "d"}, {"n/in", "f:in"}},
         nullptr,
         "",
         1,
         nullptr,
         true},
        {"folder over a link to outside, skip",
         folder,
         "link",
         kSkip,
         {{"n", "l:@"}},
         nullptr,
         "Can not open output file",
         0,
         nullptr,
         false},
        {"folder over a waiting link, overwrite",
         linkThenFolder,
         "",
         kAll,
         {{"n", "d"}, {"n/in", "f:in"}},
         nullptr,
         "",
         1,
         nullptr,
         true},
        {"folder over a folder",
         folder,
         "dir",
         kAll,
         {{"n", "d"}, {"n/in", "f:in"}, {"n/keep", "f:keep"}},
         nullptr,
         "",
         1,
         nullptr,
         true},
        {"folder below a file",
         {Dir("n/sub")},
         "file",
         kAll,
         {{"n", "f:OLD"}},
         "n",
         "Can not create output folder",
         0,
         nullptr,
         false},
        // A hard link to a link item is another name of that link.
        {"hard link to a link", hardToLink, "", kAll, {{"n", "l:tgt"}, {"s", "l:tgt"}}, nullptr, "", 0, "n s", false},
        {"hard link to a link over a file, overwrite",
         hardToLink,
         "file",
         kAll,
         {{"n", "l:tgt"}, {"s", "l:tgt"}},
         nullptr,
         "",
         0,
         "n s",
         false},
        {"hard link to a link over a file, skip",
         hardToLink,
         "file",
         kSkip,
         {{"n", "f:OLD"}, {"s", "l:tgt"}},
         "n",
         "",
         0,
         nullptr,
         false},
        {"hard link to a link over a file, rename new",
         hardToLink,
         "file",
         kNew,
         {{"n", "f:OLD"}, {"n_1", "l:tgt"}, {"s", "l:tgt"}},
         "n",
         "",
         0,
         "n_1 s",
         false},
        {"hard link to a link over a file, rename existing",
         hardToLink,
         "file",
         kOld,
         {{"n", "l:tgt"}, {"n_1", "f:OLD"}, {"s", "l:tgt"}},
         "n_1",
         "",
         0,
         "n s",
         false},
        {"hard link to a hard link of a link",
         {SymLink("s", "tgt"), HardLink("n", "s"), HardLink("m", "n")},
         "",
         kAll,
         {{"m", "l:tgt"}, {"n", "l:tgt"}, {"s", "l:tgt"}},
         nullptr,
         "",
         0,
         "m s",
         false},
        {"hard link to a file that replaced a link",
         {SymLink("s", "tgt"), File("s", "new"), HardLink("n", "s")},
         "",
         kAll,
         {{"n", "f:new"}, {"s", "f:new"}},
         nullptr,
         "",
         0,
         "n s",
         false},
        {"hard link to a hard link that replaced a link",
         {SymLink("s", "tgt"), File("f", "data"), HardLink("s", "f"), HardLink("n", "s")},
         "",
         kAll,
         {{"f", "f:data"}, {"n", "f:data"}, {"s", "f:data"}},
         nullptr,
         "",
         0,
         "n f",
         false},
        {"hard link to a link, then a file of its name",
         {SymLink("s", "tgt"), HardLink("n", "s"), File("n", "new")},
         "",
         kAll,
         {{"n", "f:new"}, {"s", "l:tgt"}},
         nullptr,
         "",
         0,
         nullptr,
         false},
    };
    unsigned row = 0;
    // A link whose target stays below its folder is made at once; one that climbs waits in its
    // placeholder until the end. Either way each case ends the same.
    for (const std::string target : {"tgt", "../tgt"})
        for (const auto &c : cases)
            for (const bool zip : {false, true}) {
                if (zip && !c.zip) continue;
                SCOPED_TRACE(std::string(c.name) + (zip ? ", zip" : ", tar") + ", to " + target);
                const std::string dir = tmp / std::to_string(row++);
                const std::string out = dir + "/out", outside = dir + "/outside",
                                  arc = dir + (zip ? "/a.zip" : "/a.tar");
                ASSERT_EQ(0, Sh("mkdir -p '" + out + "' '" + outside + "' && printf safe > '" + outside + "/victim'"));
                std::vector<CMember> members = c.members;
                for (CMember &m : members)
                    if (m.type == 's' && m.data == "tgt") m.data = target;
                ASSERT_TRUE(zip ? MakeZip(arc, members) : MakeTar(arc, members));
                const std::string existing = c.existing;
                if (existing == "file") {
                    ASSERT_TRUE(WriteFile(out + "/n", "OLD"));
                } else if (existing == "dir") {
                    ASSERT_EQ(0, Sh("mkdir '" + out + "/n' && printf keep > '" + out + "/n/keep'"));
                } else if (existing == "link") {
                    ASSERT_EQ(0, symlink(outside.c_str(), (out + "/n").c_str()));
                }
                struct stat before = {};
                stat((out + "/n").c_str(), &before);
                CRecordingCallback cb;
                cb.answers = {NOverwriteAnswer::kNo};
                const CRun run = RunExtract({arc}, Options(out, NExtract::NPathMode::kFullPaths, c.mode), cb);
                EXPECT_EQ(S_OK, run.result);
                EXPECT_EQ(std::vector<HRESULT>{S_OK}, cb.extractResults);
                if (*c.message) {
                    ASSERT_EQ(1u, cb.messages.size());
                    EXPECT_NE(std::string::npos, cb.messages[0].find(c.message)) << cb.messages[0];
                } else {
                    EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
                }
                for (Int32 r : cb.opResults)
                    EXPECT_EQ(NOpRes::kOK, r);
                EXPECT_EQ(c.folders, run.stat.NumFolders);
                Tree_t expect = c.expect;
                for (auto &e : expect)
                    if (e.second == "l:@")
                        e.second = "l:" + outside;
                    else if (e.second == "l:tgt")
                        e.second = "l:" + target;
                EXPECT_EQ(expect, Tree(out));
                EXPECT_EQ((Tree_t{{"victim", "f:safe"}}), Tree(outside));
                if (c.oldAt) {
                    struct stat after = {};
                    ASSERT_EQ(0, lstat((out + "/" + c.oldAt).c_str(), &after));
                    EXPECT_EQ(before.st_ino, after.st_ino);
                }
                if (c.sameInode) {
                    const std::string names = c.sameInode;
                    const size_t space = names.find(' ');
                    struct stat a = {}, b = {};
                    ASSERT_EQ(0, lstat((out + "/" + names.substr(0, space)).c_str(), &a));
                    ASSERT_EQ(0, lstat((out + "/" + names.substr(space + 1)).c_str(), &b));
                    EXPECT_EQ(a.st_ino, b.st_ino);
                }
                // A folder item that gave way is shown as skipped.
                const bool folderSkipped = c.folders == 0 && c.members[0].type == 'd' && *c.message &&
                                           std::string(c.message) != "Can not create output folder";
                EXPECT_EQ(folderSkipped, std::find(cb.askModes.begin(), cb.askModes.end(),
                                                   NArchive::NExtract::NAskMode::kSkip) != cb.askModes.end());
                if (c.mode == kAsk) {
                    EXPECT_EQ(1u, cb.questions.size());
                }
            }
}

// Another process that puts a file of its own in the place of a waiting link's placeholder keeps it
// as it is, also when the file system gave it the placeholder's inode number: the link is named as
// not made, and nothing else changes.
TEST_F(ExtractReplace, AWaitingLinkTakesTheNameOnlyFromItsOwnPlaceholder) {
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "tar");
        const std::string dir = tmp / (zip ? "zip" : "tar");
        const std::string out = dir + "/out", arc = dir + (zip ? "/a.zip" : "/a.tar");
        ASSERT_EQ(0, Sh("mkdir -p '" + out + "'"));
        // A target that climbs: the link waits in its placeholder until the end.
        const std::vector<CMember> members = {SymLink("a", "../tgt"), File("b", "b data")};
        ASSERT_TRUE(zip ? MakeZip(arc, members) : MakeTar(arc, members));
        CRecordingCallback cb;
        bool sameInode = false;
        cb.onPrepare = [&](const std::string &name) {
            if (name != "b") return;
            struct stat placeholder = {};
            ASSERT_EQ(0, lstat((out + "/a").c_str(), &placeholder));
            ASSERT_EQ(0, unlink((out + "/a").c_str()));
            // New files until one gets the placeholder's number, as a busy folder soon gives it.
            std::vector<std::string> made;
            for (int i = 0; i < 64 && !sameInode; i++) {
                made.push_back(out + "/theirs" + std::to_string(i));
                ASSERT_TRUE(WriteFile(made.back(), "their text"));
                struct stat st = {};
                ASSERT_EQ(0, lstat(made.back().c_str(), &st));
                sameInode = st.st_ino == placeholder.st_ino;
            }
            ASSERT_EQ(0, rename(made.back().c_str(), (out + "/a").c_str()));
            made.pop_back();
            for (const std::string &m : made)
                unlink(m.c_str());
        };
        const CRun run = RunExtract({arc}, Options(out), cb);
        EXPECT_EQ(S_OK, run.result);
        EXPECT_EQ(std::vector<HRESULT>{E_FAIL}, cb.extractResults);
        ASSERT_EQ(1u, cb.messages.size());
        EXPECT_EQ(0u, cb.messages[0].find("Can not create symbolic link")) << cb.messages[0];
        EXPECT_NE(std::string::npos, cb.messages[0].find(" : " + out + "/a")) << cb.messages[0];
        EXPECT_EQ((Tree_t{{"a", "f:their text"}, {"b", "f:b data"}}), Tree(out));
        // Where the numbers could not be matched the test still holds, only less sharply.
        if (!sameInode) std::printf("the placeholder's inode number was not given out again\n");
    }
}

// Waiting links hold their names in ways that depend on the system: a folder of another file system
// inside the output folder, or no /proc to link an unnamed file in through, still gets every link,
// with nothing left beside them. Run in a child with a mount namespace of its own, which lists the
// output itself (the mounts are seen by no other process); skipped where no mount can be made.
TEST_F(ExtractReplace, WaitingLinksAreMadeOnEveryFileSystemAndWithoutProc) {
    const std::vector<CMember> members = {SymLink("a", "../x"),
                                          SymLink("sub/b", "../../y"),
                                          SymLink("sub/c", "/abs/c"),
                                          HardLink("sub/h", "sub/b"),
                                          SymLink("d", "/abs/d"),
                                          File("sub/f", "data"),
                                          SymLink("sub/deep/e", "../../e")};
    const Tree_t expect = {{"a", "l:../x"},
                           {"d", "l:/abs/d"},
                           {"sub", "d"},
                           {"sub/b", "l:../../y"},
                           {"sub/c", "l:/abs/c"},
                           {"sub/deep", "d"},
                           {"sub/deep/e", "l:../../e"},
                           {"sub/f", "f:data"},
                           {"sub/h", "l:../../y"}};
    for (const bool hideProc : {false, true}) {
        SCOPED_TRACE(hideProc ? "no /proc" : "another file system below");
        const std::string dir = tmp / (hideProc ? "noproc" : "mounted");
        const std::string out = dir + "/out", arc = dir + "/a.tar", report = dir + "/report";
        ASSERT_EQ(0, Sh("mkdir -p '" + out + "/sub'"));
        ASSERT_TRUE(MakeTar(arc, members));
        const pid_t pid = fork();
        if (pid == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", (hideProc ? "/proc" : (out + "/sub").c_str()), "tmpfs", 0, "size=4m") != 0)
                _exit(3);
            CRecordingCallback cb;
            const CRun run = RunExtract({arc}, Options(out), cb);
            std::string text = std::to_string((unsigned)run.result) + "\n";
            for (const auto &e : Tree(out))
                text += e.first + "=" + e.second + "\n";
            for (const std::string &m : cb.messages)
                text += "message " + m + "\n";
            _exit(WriteFile(report, text) ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no mount namespace here";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::string text = "0\n";
        for (const auto &e : expect)
            text += e.first + "=" + e.second + "\n";
        EXPECT_EQ(text, ReadFile(report));
    }
}

namespace {

// The run that a held run lets go first, for the names it is held at.
struct CRacer {
    std::string out;
    std::string archive;
    NExtract::NOverwriteMode::EEnum mode;
    bool inside = false;
    unsigned runs = 0;
};
CRacer *g_racer = nullptr;

// Called as the held run finds a name free: the other run extracts that item first, whole.
void RunRacerFor(const UString &path) {
    CRacer &r = *g_racer;
    const std::string name = A(path).substr(r.out.size() + 1);
    if (r.inside) return; // the other run's own names
    r.inside = true;
    NWildcard::CCensorNode only;
    UString u;
    u.SetFromAscii(name.c_str());
    only.AddItem(true, u, false, true, true, false);
    CRecordingCallback cb;
    const CRun run =
        RunExtract({r.archive}, Options(r.out, NExtract::NPathMode::kFullPaths, r.mode), cb, nullptr, &only);
    EXPECT_EQ(S_OK, run.result) << name;
    EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
    r.runs++;
    r.inside = false;
}

} // namespace

// Two runs extracting into one folder at once: one is held at each name it found free while the
// other extracts that item. Whatever the overwrite mode, no file holds bytes of both, and each item
// of each run is somewhere: a name taken meanwhile is an existing name and gets the mode's answer.
TEST_F(ExtractReplace, TwoRunsAtOnceNeverShareAFile) {
    using M = NExtract::NOverwriteMode::EEnum;
    const std::string x0(3000, 'X'), x1(2982, 'x'), y0(9000, 'Y'), y1(8988, 'y');
    const std::vector<CMember> first = {File("f0", x0), File("f1", x1), SymLink("l", "f0")};
    const std::vector<CMember> second = {File("f0", y0), File("f1", y1), SymLink("l", "f1")};
    const Tree_t held = {{"f0", "f:" + x0}, {"f1", "f:" + x1}, {"l", "l:f0"}};
    const Tree_t other = {{"f0", "f:" + y0}, {"f1", "f:" + y1}, {"l", "l:f1"}};
    const auto renamed = [](const Tree_t &t) {
        Tree_t r;
        for (const auto &e : t)
            r[e.first + "_1"] = e.second;
        return r;
    };
    const auto join = [](Tree_t a, const Tree_t &b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const struct {
        M mode;
        Tree_t expected;
    } cases[] = {
        {NExtract::NOverwriteMode::kOverwrite, held},
        {NExtract::NOverwriteMode::kAsk, held},
        {NExtract::NOverwriteMode::kSkip, other},
        {NExtract::NOverwriteMode::kRename, join(other, renamed(held))},
        {NExtract::NOverwriteMode::kRenameExisting, join(held, renamed(other))},
    };
    for (const bool zip : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(zip ? "zip" : "tar") + " mode " + std::to_string((int)c.mode));
            const std::string dir = tmp / ("race" + std::to_string((int)c.mode) + (zip ? "z" : "t"));
            const std::string ext = zip ? ".zip" : ".tar";
            ASSERT_EQ(0, Sh("mkdir -p '" + dir + "/out'"));
            ASSERT_TRUE(zip ? MakeZip(dir + "/x" + ext, first) : MakeTar(dir + "/x" + ext, first));
            ASSERT_TRUE(zip ? MakeZip(dir + "/y" + ext, second) : MakeTar(dir + "/y" + ext, second));
            CRacer racer{dir + "/out", dir + "/y" + ext, NExtract::NOverwriteMode::kOverwrite};
            g_racer = &racer;
            g_ExtractNameFoundFree = RunRacerFor;
            CRecordingCallback cb;
            const CRun run =
                RunExtract({dir + "/x" + ext}, Options(dir + "/out", NExtract::NPathMode::kFullPaths, c.mode), cb);
            g_ExtractNameFoundFree = nullptr;
            g_racer = nullptr;
            EXPECT_EQ(S_OK, run.result);
            EXPECT_EQ(3u, racer.runs);
            EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
            EXPECT_EQ(std::vector<HRESULT>{S_OK}, cb.extractResults);
            EXPECT_EQ(c.expected, Tree(dir + "/out"));
            if (c.mode == NExtract::NOverwriteMode::kAsk) {
                EXPECT_EQ(3u, cb.questions.size());
            }
        }
}

// A file is owner-only while it is written, whatever mode it is to have, and gets that mode when it
// is closed: a private file is never open to others on its way out of a tar or a zip, new or over an
// existing file.
TEST_F(ExtractReplace, AFileIsOwnerOnlyUntilItIsComplete) {
    const mode_t mask = umask(022);
    const std::string big = data.substr(0, 1 << 20);
    for (const bool zip : {false, true})
        for (const int mode : {0600, 0644})
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(zip ? "zip" : "tar") + " mode " + std::to_string(mode) +
                             (existing ? " over a file" : ""));
                const std::string dir =
                    tmp / ("mode" + std::to_string(mode) + (zip ? "z" : "t") + (existing ? "e" : ""));
                const std::string out = dir + "/out", arc = dir + (zip ? "/p.zip" : "/p.tar");
                ASSERT_EQ(0, Sh("mkdir -p '" + out + "'"));
                if (zip) {
                    ASSERT_TRUE(WriteFile(dir + "/big", big));
                    ASSERT_EQ(0, chmod((dir + "/big").c_str(), (mode_t)mode));
                    ASSERT_EQ(0, Sh("cd '" + dir + "' && zip -q -1 p.zip big && rm big"));
                } else {
                    ASSERT_TRUE(MakeTar(arc, {File("big", big, mode)}));
                }
                if (existing) {
                    ASSERT_TRUE(WriteFile(out + "/big", kOld));
                }
                CRecordingCallback cb;
                std::vector<mode_t> seen;
                cb.onProgress = [&] {
                    // The output file as the process has it open, named or not yet.
                    for (const std::string &fd : testsupport::DirEntries("/proc/self/fd")) {
                        char target[4096];
                        const std::string link = "/proc/self/fd/" + fd;
                        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
                        if (n <= 0 || std::string(target, (size_t)n).rfind(out + "/", 0) != 0) continue;
                        struct stat st;
                        if (stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode)) seen.push_back(st.st_mode & 07777);
                    }
                };
                EXPECT_EQ(S_OK, RunExtract({arc}, Options(out), cb).result);
                EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
                ASSERT_FALSE(seen.empty());
                for (const mode_t m : seen)
                    EXPECT_EQ(0, m & 077) << std::oct << m;
                struct stat st;
                ASSERT_EQ(0, stat((out + "/big").c_str(), &st));
                EXPECT_EQ((mode_t)mode & ~(mode_t)022, st.st_mode & 07777);
                EXPECT_EQ(big.size(), (size_t)st.st_size);
            }
    umask(mask);
}
