/*
 * Exercises the extraction front-end end to end through RunExtract, giving it archives built by
 * MakeTar or by shell tools and a CRecordingCallback that supplies answers and passwords and
 * records each question, message and result. Each test builds its inputs in a TempFolder, runs the
 * extraction and compares the folder it wrote, read by Tree as a sorted map where a folder is "d",
 * a file is "f:" plus its bytes and a symbolic link is "l:" plus its target. The shared fixture
 * gives every test the same five-member a.tar and an output path that does not exist yet. Some
 * tests also check the run's statistics, file modes, times, inodes and open descriptors.
 */
#include "archive/extract_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "windows/FileIO.h"

using namespace extracttest;
using testsupport::TempFolder;
using testsupport::WriteFile;
using Tree_t = std::map<std::string, std::string>;

namespace {

// Fixture shared by every test: SetUp stops the test early if the engine registry did not load or
// the temp folder could not be made, then writes a.tar with the folders dir and dir/sub and three
// files holding "deep", "new top" and "root". Later tests count on these sizes and names, so
// changing them changes several expectations.
class ExtractTest : public ::testing::Test {
protected:
    TempFolder tmp;
    // Output folder path inside tmp; SetUp does not create it, so tests can check whether
    // extraction makes it.
    std::string out;
    std::string arc;

    void SetUp() override {
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
        ASSERT_TRUE(tmp.Ok());
        out = tmp / "out";
        arc = tmp / "a.tar";
        ASSERT_TRUE(MakeTar(arc, {Dir("dir"), Dir("dir/sub"), File("dir/sub/file.txt", "deep"),
                                  File("dir/top.txt", "new top"), File("root.txt", "root")}));
    }
};

} // namespace

TEST_F(ExtractTest, PathAndOverwriteModes) {
    using namespace NExtract;
    // One row per path mode or overwrite mode; each row runs against a fresh output folder that
    // already holds dir/top.txt with "old", so top.txt is the only item that collides.
    struct Case {
        const char *name;
        NPathMode::EEnum pathMode;
        NOverwriteMode::EEnum overwriteMode;
        std::vector<Int32> answers; // for kAsk
        Tree_t expected;            // the folder after extraction; "dir/top.txt" held "old" before
        // How many overwrite questions the callback must have received; only the kAsk rows expect
        // one, for dir/top.txt.
        unsigned questions;
    } cases[] = {
        {"full paths",
         NPathMode::kFullPaths,
         NOverwriteMode::kOverwrite,
         {},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:new top"},
          {"root.txt", "f:root"}},
         0},
        {"current paths",
         NPathMode::kCurPaths,
         NOverwriteMode::kOverwrite,
         {},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:new top"},
          {"root.txt", "f:root"}},
         0},
        {"no paths",
         NPathMode::kNoPaths,
         NOverwriteMode::kOverwrite,
         {},
         {{"dir", "d"},
          {"dir/top.txt", "f:old"},
          {"sub", "d"},
          {"file.txt", "f:deep"},
          {"top.txt", "f:new top"},
          {"root.txt", "f:root"}},
         0},
        {"no paths alt",
         NPathMode::kNoPathsAlt,
         NOverwriteMode::kOverwrite,
         {},
         {{"dir", "d"},
          {"dir/top.txt", "f:old"},
          {"sub", "d"},
          {"file.txt", "f:deep"},
          {"top.txt", "f:new top"},
          {"root.txt", "f:root"}},
         0},
        {"absolute paths with relative items",
         NPathMode::kAbsPaths,
         NOverwriteMode::kOverwrite,
         {},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:new top"},
          {"root.txt", "f:root"}},
         0},
        {"skip",
         NPathMode::kFullPaths,
         NOverwriteMode::kSkip,
         {},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:old"},
          {"root.txt", "f:root"}},
         0},
        {"rename new",
         NPathMode::kFullPaths,
         NOverwriteMode::kRename,
         {},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:old"},
          {"dir/top_1.txt", "f:new top"},
          {"root.txt", "f:root"}},
         0},
        {"rename existing",
         NPathMode::kFullPaths,
         NOverwriteMode::kRenameExisting,
         {},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:new top"},
          {"dir/top_1.txt", "f:old"},
          {"root.txt", "f:root"}},
         0},
        {"ask, yes",
         NPathMode::kFullPaths,
         NOverwriteMode::kAsk,
         {NOverwriteAnswer::kYes},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:new top"},
          {"root.txt", "f:root"}},
         1},
        {"ask, no",
         NPathMode::kFullPaths,
         NOverwriteMode::kAsk,
         {NOverwriteAnswer::kNo},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:old"},
          {"root.txt", "f:root"}},
         1},
        {"ask, auto rename",
         NPathMode::kFullPaths,
         NOverwriteMode::kAsk,
         {NOverwriteAnswer::kAutoRename},
         {{"dir", "d"},
          {"dir/sub", "d"},
          {"dir/sub/file.txt", "f:deep"},
          {"dir/top.txt", "f:old"},
          {"dir/top_1.txt", "f:new top"},
          {"root.txt", "f:root"}},
         1},
    };
    // Each case gets its own TempFolder, so a file renamed or flattened by one mode cannot affect
    // the next case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::string o = t / "out";
        ASSERT_EQ(0, mkdir(o.c_str(), 0755));
        ASSERT_EQ(0, mkdir((o + "/dir").c_str(), 0755));
        ASSERT_TRUE(WriteFile(o + "/dir/top.txt", "old"));
        CRecordingCallback cb;
        // Queued answers are handed out in order as the engine asks; a kAsk row that gets a second
        // question finds no queued answer, so the questions check below would fail.
        cb.answers.assign(c.answers.begin(), c.answers.end());
        // Every row extracts the same a.tar from the fixture. With kNoPaths the items land flat in
        // the output root, so the old dir/top.txt stays and a new top.txt appears beside it; with
        // the rename modes the second name is "top_1.txt".
        const CRun run = RunExtract({arc}, Options(o, c.pathMode, c.overwriteMode), cb);
        ASSERT_EQ("", run.thrown);
        EXPECT_EQ(S_OK, run.result);
        EXPECT_EQ(c.expected, Tree(o));
        EXPECT_EQ(c.questions, cb.questions.size());
        EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
        // One archive in the run, so exactly one extract result is expected.
        EXPECT_EQ(std::vector<HRESULT>{S_OK}, cb.extractResults);
    }
}

TEST_F(ExtractTest, AnswersForAllCarryToLaterItemsAndArchives) {
    using namespace NExtract;
    // A second archive whose only item, root.txt, collides with a.tar's root.txt, so one answer is
    // tested across archives.
    const std::string arc2 = tmp / "b.tar";
    ASSERT_TRUE(MakeTar(arc2, {File("root.txt", "second")}));
    struct Case {
        Int32 answer;
        Tree_t expected;
    } cases[] = {
        {NOverwriteAnswer::kYesToAll, {{"dir", "d"}, {"dir/top.txt", "f:new top"}, {"root.txt", "f:second"}}},
        {NOverwriteAnswer::kNoToAll, {{"dir", "d"}, {"dir/top.txt", "f:old"}, {"root.txt", "f:old"}}},
    };
    for (const Case &c : cases) {
        TempFolder t;
        const std::string o = t / "out";
        ASSERT_EQ(0, mkdir(o.c_str(), 0755));
        ASSERT_EQ(0, mkdir((o + "/dir").c_str(), 0755));
        ASSERT_TRUE(WriteFile(o + "/dir/top.txt", "old"));
        ASSERT_TRUE(WriteFile(o + "/root.txt", "old"));
        CRecordingCallback cb;
        cb.answers.push_back(c.answer);
        // The expected trees show that with this selection dir/sub and its file are not extracted,
        // so only the colliding files and their folder appear.
        NWildcard::CCensorNode censor;
        censor.AddItem(true, UString(L"*.txt"), false, true, true, true);
        censor.AddItem(true, UString(L"dir/top.txt"), false, true, true, true);
        const CRun run =
            RunExtract({arc, arc2}, Options(o, NPathMode::kFullPaths, NOverwriteMode::kAsk), cb, nullptr, &censor);
        EXPECT_EQ(S_OK, run.result);
        EXPECT_EQ(c.expected, Tree(o));
        // Two later collisions (a.tar's root.txt and b.tar's root.txt) bring no question, because
        // a for-all answer was given.
        EXPECT_EQ(1u, cb.questions.size()); // asked once, then the answer holds for the rest of the run
    }
}

TEST_F(ExtractTest, CancelAnswerStopsTheRun) {
    ASSERT_EQ(0, mkdir(out.c_str(), 0755));
    // Only root.txt collides here, since the output folder holds no dir, so the cancel answer is
    // given at root.txt.
    ASSERT_TRUE(WriteFile(out + "/root.txt", "old"));
    CRecordingCallback cb;
    cb.answers.push_back(NOverwriteAnswer::kCancel);
    const CRun run =
        RunExtract({arc}, Options(out, NExtract::NPathMode::kFullPaths, NExtract::NOverwriteMode::kAsk), cb);
    // Cancel ends the whole run with E_ABORT instead of being counted as a per-item failure, and
    // the old root.txt is kept.
    EXPECT_EQ(E_ABORT, run.result);
    EXPECT_EQ("f:old", Tree(out)["root.txt"]);
}

TEST_F(ExtractTest, StarInOutputFolderAndDuplicateRootElimination) {
    const std::string nested = tmp / "pack.tar";
    ASSERT_TRUE(MakeTar(nested, {Dir("pack"), File("pack/x.txt", "x"), Dir("pack/in"), File("pack/in/y.txt", "y")}));
    CRecordingCallback cb;
    // The star takes the archive's name without its extension, "pack"; with ElimDup the archive's
    // own top folder "pack" is merged into it, so files land at out/pack/x.txt instead of
    // out/pack/pack/x.txt.
    CExtractOptions o = Options(tmp / "out/*");
    o.ElimDup.Val = true;
    const CRun run = RunExtract({nested}, o, cb);
    EXPECT_EQ(S_OK, run.result);
    EXPECT_EQ((Tree_t{{"pack", "d"}, {"pack/x.txt", "f:x"}, {"pack/in", "d"}, {"pack/in/y.txt", "f:y"}}), Tree(out));

    // Without elimination the archive's own top folder stays.
    TempFolder t;
    CRecordingCallback cb2;
    EXPECT_EQ(S_OK, RunExtract({nested}, Options(t / "o/*"), cb2).result);
    EXPECT_EQ("f:x", Tree(t / "o")["pack/pack/x.txt"]);
}

TEST_F(ExtractTest, LinksModesAndTimesAreRestored) {
    const std::string t = tmp / "l.tar";
    // Members carry modes and modification times, a symbolic link with a relative target, and a
    // hard link to an earlier file, so that each kind of metadata has something to check.
    ASSERT_TRUE(MakeTar(t, {Dir("d", 0750, 1100000000), File("d/run.sh", "#!/bin/sh\n", 0755, 1200000000),
                            SymLink("d/link", "run.sh"), File("d/data", "abc", 0600), HardLink("d/hard", "d/data")}));
    CRecordingCallback cb;
    const CRun run = RunExtract({t}, Options(out), cb);
    EXPECT_EQ(S_OK, run.result);
    EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
    EXPECT_EQ((Tree_t{{"d", "d"},
                      {"d/run.sh", "f:#!/bin/sh\n"},
                      {"d/link", "l:run.sh"},
                      {"d/data", "f:abc"},
                      {"d/hard", "f:abc"}}),
              Tree(out));
    struct stat st;
    ASSERT_EQ(0, stat((out + "/d/run.sh").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_EQ(1200000000, st.st_mtime);
    struct stat data, hard;
    ASSERT_EQ(0, stat((out + "/d/data").c_str(), &data));
    ASSERT_EQ(0, stat((out + "/d/hard").c_str(), &hard));
    // A hard link must share the inode of its target, not be a second copy with equal contents.
    EXPECT_EQ(data.st_ino, hard.st_ino);
    EXPECT_EQ(0600u, data.st_mode & 07777);
    ASSERT_EQ(0, stat((out + "/d").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777);
    // The folder's time is checked after files were written into it; writing a file changes the
    // folder's mtime, so the stored time must be applied last.
    EXPECT_EQ(1100000000, st.st_mtime); // set after its files were written
}

TEST_F(ExtractTest, StandardInputModeMakesRealLinks) {
    const std::string t = tmp / "s.tar";
    ASSERT_TRUE(MakeTar(t, {File("f.txt", "data"), SymLink("to-f", "f.txt")}));
    // Standard input is pointed at the archive for the run and restored afterwards: save fd 0,
    // dup2 the archive onto it, close the spare descriptor.
    const int saved = dup(0);
    const int fd = open(t.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
    CRecordingCallback cb;
    CExtractOptions o = Options(out);
    o.StdInMode = true;
    // No archive paths are given; StdInMode makes the engine read fd 0 and the "tar" type names
    // the format, since a pipe-like input has no name to detect it by.
    const CRun run = RunExtract({}, o, cb, nullptr, nullptr, L"tar");
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(S_OK, run.result);
    // If the handler reports E_NOTIMPL for opening this forward-only input, the rest of the test
    // cannot run and is skipped instead of failing.
    if (cb.openResults == std::vector<HRESULT>{E_NOTIMPL})
        GTEST_SKIP() << "the plug-in's handlers cannot open a stream that only reads forward";
    EXPECT_EQ((Tree_t{{"f.txt", "f:data"}, {"to-f", "l:f.txt"}}), Tree(out));
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, cb.openResults);
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, cb.extractResults);
    EXPECT_TRUE(cb.messages.empty());
}

TEST_F(ExtractTest, WrongPasswordIsReportedPerItem) {
    ASSERT_TRUE(WriteFile(tmp / "secret.txt", std::string(5000, 's')));
    const std::string z = tmp / "enc.zip";
    // The archive is encrypted with the password "right"; 5000 repeated bytes give the item real
    // compressed data to fail on.
    ASSERT_EQ(0, Sh("cd '" + tmp.Path() + "' && zip -q -P right enc.zip secret.txt"));
    {
        CRecordingCallback cb;
        cb.password = "wrong";
        const CRun run = RunExtract({z}, Options(out), cb);
        // A wrong password is a per-item result, not a failure of the run: the run still returns
        // S_OK and the item's operation result is not kOK.
        EXPECT_EQ(S_OK, run.result);
        EXPECT_TRUE(cb.passwordAsked);
        ASSERT_EQ(1u, cb.opResults.size());
        EXPECT_NE(NArchive::NExtract::NOperationResult::kOK, cb.opResults[0]);
    }
    {
        TempFolder t;
        CRecordingCallback cb;
        cb.password = "right";
        EXPECT_EQ(S_OK, RunExtract({z}, Options(t / "o"), cb).result);
        EXPECT_EQ(std::vector<Int32>{NArchive::NExtract::NOperationResult::kOK}, cb.opResults);
        EXPECT_EQ(std::string(5000, 's'), testsupport::ReadFile(t / "o/secret.txt"));
    }
}

TEST_F(ExtractTest, TruncatedArchiveReportsDataErrorAndTheRunGoesOn) {
    std::string big;
    // A linear congruential sequence whose top byte is kept gives 200000 bytes that gzip can
    // barely shrink, so cutting the gzip output at 20000 bytes ends it inside big.bin.
    UInt32 x = 12345;
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245 + 12345;
        big += (char)(x >> 24);
    }
    ASSERT_TRUE(MakeTar(tmp / "big.tar", {File("big.bin", big), File("after.txt", "after")}));
    ASSERT_EQ(0, Sh("gzip -c '" + (tmp / "big.tar") + "' | head -c 20000 > '" + (tmp / "cut.tar.gz") + "'"));
    CRecordingCallback cb;
    // The cut archive comes first and a.tar second, so the test shows an error in one archive does
    // not stop the next.
    const CRun run = RunExtract({tmp / "cut.tar.gz", arc}, Options(out), cb);
    EXPECT_EQ(S_OK, run.result);
    bool someError = false;
    for (Int32 r : cb.opResults)
        if (r != NArchive::NExtract::NOperationResult::kOK) someError = true;
    for (HRESULT r : cb.extractResults)
        if (r != S_OK) someError = true;
    for (HRESULT r : cb.openResults)
        if (r != S_OK) someError = true;
    // The error may surface at open, in an item's result or in the archive's extract result, so
    // any of the three counts.
    EXPECT_TRUE(someError);
    EXPECT_EQ("f:root", Tree(out)["root.txt"]); // the second archive was still extracted
}

// An item the run stops inside, by a cancel or by a disk that takes no more, is not left cut short
// under its name, and a file it was to replace stays; the item written before stays, and a refused
// write names the item.
TEST_F(ExtractTest, AnItemCutShortLeavesNoFileUnderItsName) {
    // big.bin is 256 times 16384 bytes, that is 4 MiB, well past the 1 MiB point where each run
    // below is stopped.
    const std::string z = tmp / "cut.zip";
    // Stored, so that the cut comes in the middle of the big item's data.
    ASSERT_EQ(0, Sh("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + z +
                    "', 'w'); z.writestr('first.txt', b'first'); z.writestr('big.bin', bytes(range(256)) * 16384); "
                    "z.writestr('last.txt', b'last'); z.close()\""));
    for (const bool fullDisk : {false, true})
        for (const bool replaces : {false, true}) {
            // Four runs: cancel or size limit, each with and without an old big.bin already in the
            // output folder.
            SCOPED_TRACE(std::string(fullDisk ? "full disk" : "cancel") + (replaces ? ", over an old file" : ""));
            TempFolder t;
            const std::string o = t / "o";
            if (replaces) {
                ASSERT_EQ(0, mkdir(o.c_str(), 0755));
                ASSERT_TRUE(WriteFile(o + "/big.bin", "old"));
            }
            CRecordingCallback cb;
            CRun run;
            if (fullDisk) {
                // The limit lives only for this block, so it covers the extraction and is gone
                // before the checks below.
                testsupport::CFileSizeLimit limit(1 << 20);
                run = RunExtract({z}, Options(o), cb);
            } else {
                // The callback's cancel threshold is set to 1 MiB, inside big.bin, so first.txt is
                // finished before the stop.
                cb.cancelAfter = 1 << 20;
                run = RunExtract({z}, Options(o), cb);
            }
            // In no run does last.txt appear, and a partial big.bin is never left under its name;
            // an old big.bin survives unchanged.
            if (replaces)
                EXPECT_EQ((Tree_t{{"big.bin", "f:old"}, {"first.txt", "f:first"}}), Tree(o));
            else
                EXPECT_EQ((Tree_t{{"first.txt", "f:first"}}), Tree(o));
            if (fullDisk) {
                EXPECT_EQ(S_OK, run.result); // the front-end counted the failure and went on
                // The size limit surfaces as EFBIG turned into an HRESULT, and the message must
                // start with the fixed text and end with the full output path of big.bin.
                EXPECT_EQ(std::vector<HRESULT>{HRESULT_FROM_ERRNO(EFBIG)}, cb.extractResults);
                ASSERT_EQ(1u, cb.messages.size());
                EXPECT_EQ(0u, cb.messages[0].find("Can not write output file : ")) << cb.messages[0];
                EXPECT_NE(std::string::npos, cb.messages[0].find(" : " + o + "/big.bin")) << cb.messages[0];
            } else {
                EXPECT_EQ(E_ABORT, run.result);
                EXPECT_TRUE(cb.messages.empty());
            }
        }
}

// A few bytes of archive can declare a sparse file of any size: its holes are left as holes on disk,
// never written out as zeros.
TEST_F(ExtractTest, SparseFileHolesTakeNoDiskSpace) {
    // The declared real size is 64 MiB (64 shifted left by 20), while the archive holds only four
    // bytes of data.
    const long kSize = 64L << 20;
    // The sparse map in the data block reads: one region, at offset size minus 4, four bytes long;
    // it is padded to 512 bytes and followed by the four bytes "data".
    const std::string py = "import tarfile, io\n"
                           "m = b'1\\n%d\\n4\\n' % (" +
                           std::to_string(kSize) +
                           " - 4)\n"
                           "d = m + bytes(512 - len(m)) + b'data'\n"
                           "with tarfile.open('" +
                           (tmp / "sparse.tar") +
                           "', 'w', format=tarfile.PAX_FORMAT) as t:\n"
                           "    i = tarfile.TarInfo('GNUSparseFile.0/sp'); i.size = len(d)\n"
                           "    i.pax_headers = {'GNU.sparse.major': '1', 'GNU.sparse.minor': '0',\n"
                           "                     'GNU.sparse.name': 'sp', 'GNU.sparse.realsize': '" +
                           std::to_string(kSize) +
                           "'}\n"
                           "    t.addfile(i, io.BytesIO(d))\n";
    ASSERT_TRUE(WriteFile(tmp / "make.py", py));
    ASSERT_EQ(0, Sh("/usr/bin/python3 '" + (tmp / "make.py") + "'"));
    CRecordingCallback cb;
    const CRun run = RunExtract({tmp / "sparse.tar"}, Options(out), cb);
    EXPECT_EQ(S_OK, run.result);
    ASSERT_EQ(cb.opResults, std::vector<Int32>{NArchive::NExtract::NOperationResult::kOK});
    struct stat st;
    ASSERT_EQ(0, stat((out + "/sp").c_str(), &st));
    EXPECT_EQ(kSize, (long)st.st_size);
    // 64 MiB of apparent size must occupy less than 1 MiB of allocated blocks, which only holds if
    // the holes were not written.
    EXPECT_LT((long)st.st_blocks * 512, 1L << 20);
    const int fd = open((out + "/sp").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char tail[8] = {};
    EXPECT_EQ(8, pread(fd, tail, 8, kSize - 8));
    close(fd);
    // The last eight bytes are four bytes of hole read back as zeros followed by the one data
    // region, "data", at offset 64 MiB minus 4.
    EXPECT_EQ(std::string("\0\0\0\0data", 8), std::string(tail, 8));
}

TEST_F(ExtractTest, TestModeWritesNothingButHashesTheData) {
    CHashBundle hb;
    UStringVector methods;
    methods.Add(L"CRC32");
    // CRC32 is selected from the registry's external codecs so the test run has a hash to feed.
    ASSERT_EQ(S_OK, hb.SetMethods(&enginetest::Registry().External, methods));
    CRecordingCallback cb;
    CExtractOptions o = Options(out);
    o.TestMode = true;
    const CRun run = RunExtract({arc}, o, cb, &hb);
    EXPECT_EQ(S_OK, run.result);
    struct stat st;
    // Test mode must not even create the output folder, which the fixture leaves uncreated.
    EXPECT_NE(0, lstat(out.c_str(), &st)); // not even the output folder
    EXPECT_EQ(3u, hb.NumFiles);
    EXPECT_EQ(2u, hb.NumDirs);
    // File bytes summed: "deep" 4, "new top" 7 and "root" 4, giving 15; the two folders are dir
    // and dir/sub.
    EXPECT_EQ(4u + 7 + 4, hb.FilesSize);
    for (Int32 m : cb.askModes)
        EXPECT_EQ(NArchive::NExtract::NAskMode::kTest, m);

    // Without hashing the paths are not split into parts: every item is still named by its whole path.
    CRecordingCallback plain;
    EXPECT_EQ(S_OK, RunExtract({arc}, o, plain).result);
    EXPECT_NE(0, lstat(out.c_str(), &st));
    EXPECT_EQ(5u, plain.opResults.size());
    EXPECT_EQ((std::vector<std::string>{"dir", "dir/sub", "dir/sub/file.txt", "dir/top.txt", "root.txt"}),
              plain.prepared);
    // Hashing must not change the names the callback is prepared with.
    EXPECT_EQ(cb.prepared, plain.prepared);
}

TEST_F(ExtractTest, SeveralArchivesInOneRun) {
    const std::string z = tmp / "b.zip";
    ASSERT_TRUE(WriteFile(tmp / "z.txt", "zipped"));
    ASSERT_EQ(0, Sh("cd '" + tmp.Path() + "' && zip -q b.zip z.txt"));
    const std::string x = tmp / "c.tar.xz";
    // The xz archive holds a folder xz with w.txt containing "xzed" (echo -n writes no newline).
    ASSERT_EQ(0, Sh("cd '" + tmp.Path() + "' && mkdir -p xz && echo -n xzed > xz/w.txt && bsdtar -cJf c.tar.xz xz"));
    CRecordingCallback cb;
    const CRun run = RunExtract({arc, z, x}, Options(out), cb);
    EXPECT_EQ(S_OK, run.result);
    const Tree_t tree = Tree(out);
    EXPECT_EQ("f:zipped", tree.at("z.txt"));
    EXPECT_EQ("f:xzed", tree.at("xz/w.txt"));
    EXPECT_EQ("f:deep", tree.at("dir/sub/file.txt"));
    EXPECT_EQ(3u, run.stat.NumArchives);
    // Files: three from a.tar, z.txt and xz/w.txt make five; folders: dir, dir/sub and xz make
    // three.
    EXPECT_EQ(5u, run.stat.NumFiles);
    EXPECT_EQ(3u, run.stat.NumFolders);
    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_OK}), cb.extractResults);
    ASSERT_FALSE(cb.totals.empty());
    struct stat a, b, c;
    stat(arc.c_str(), &a);
    stat(z.c_str(), &b);
    stat(x.c_str(), &c);
    // The first total reported covers the packed size of all three archives at once, and the run's
    // PackSize agrees with it.
    EXPECT_EQ((UInt64)(a.st_size + b.st_size + c.st_size), cb.totals.front());
    EXPECT_EQ(cb.totals.front(), run.stat.PackSize);
}

TEST_F(ExtractTest, NothingSelectedAndNoArchives) {
    CRecordingCallback cb;
    NWildcard::CCensorNode censor;
    // A name that matches no item, so the archive opens but nothing is selected and the callback's
    // no-files hook runs once.
    censor.AddItem(true, UString(L"no-such-name"), false, true, true, true);
    EXPECT_EQ(S_OK, RunExtract({arc}, Options(out), cb, nullptr, &censor).result);
    EXPECT_EQ(1u, cb.noFilesCalls);
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, cb.extractResults);

    CRecordingCallback none;
    // With no archives at all nothing is opened or reported and every counter stays zero.
    const CRun run = RunExtract({}, Options(out), none);
    EXPECT_EQ(S_OK, run.result);
    EXPECT_TRUE(none.openResults.empty() && none.totals.empty() && none.extractResults.empty());
    EXPECT_EQ(0u, run.stat.NumArchives + run.stat.NumFiles + run.stat.PackSize);
}

TEST_F(ExtractTest, MissingArchiveAndFolderAreTextExceptions) {
    CRecordingCallback cb;
    // These failures come back as thrown text, not as an HRESULT.
    EXPECT_EQ("there is no such archive", RunExtract({tmp / "missing.tar"}, Options(out), cb).thrown);
    EXPECT_EQ("can't decompress folder", RunExtract({tmp.Path()}, Options(out), cb).thrown);
}

TEST_F(ExtractTest, OutputFolderThatCannotBeMade) {
    ASSERT_TRUE(WriteFile(tmp / "file", "x"));
    CRecordingCallback cb;
    // The output path runs through a regular file, so the output folder cannot be made; the run
    // fails and the message names that path.
    const CRun run = RunExtract({arc}, Options(tmp / "file/sub"), cb);
    EXPECT_NE(S_OK, run.result);
    EXPECT_EQ("Can not create output directory: " + (tmp / "file/sub"), A(run.errorMessage));
}

TEST_F(ExtractTest, LaterVolumesOfAnArchiveAreNotOpenedAgain) {
    std::string big;
    UInt32 x = 7;
    // Pseudo-random bytes again, so the tar does not shrink and the split yields several volumes.
    for (int i = 0; i < 30000; i++) {
        x = x * 1103515245 + 12345;
        big += (char)(x >> 24);
    }
    ASSERT_TRUE(MakeTar(tmp / "v.tar", {File("big.bin", big)}));
    // Volumes are named v.tar.001 and up; the loop below expects three of them and sums their
    // sizes.
    ASSERT_EQ(0, Sh("cd '" + tmp.Path() + "' && split -b 16384 -d -a 3 --numeric-suffixes=1 v.tar v.tar."));
    std::vector<std::string> parts;
    UInt64 total = 0;
    for (int i = 1; i <= 3; i++) {
        char name[16];
        snprintf(name, sizeof(name), "v.tar.%03d", i);
        parts.push_back(tmp / name);
        struct stat st;
        ASSERT_EQ(0, stat(parts.back().c_str(), &st));
        total += (UInt64)st.st_size;
    }
    CRecordingCallback cb;
    const CRun run = RunExtract(parts, Options(out), cb);
    EXPECT_EQ(S_OK, run.result);
    // All three paths are given, but only one open is reported: the engine reads the later two as
    // volumes of the first and does not open them as archives of their own.
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, cb.openResults); // the other two were volumes of the first
    EXPECT_EQ(big, testsupport::ReadFile(out + "/big.bin"));
    ASSERT_FALSE(cb.totals.empty());
    EXPECT_EQ(total, cb.totals.front());
    // Totals first and last both equal the summed volume sizes, so no volume's size is counted
    // twice.
    EXPECT_EQ(total, cb.totals.back());
    EXPECT_EQ(total, run.stat.PackSize);
}

namespace {

// Counts this process's descriptors by listing /proc/self/fd, which is Linux-specific.
size_t OpenDescriptors() {
    return testsupport::DirEntries("/proc/self/fd").size();
}

// Samples the process's open descriptors after every item.
class CDescriptorCountingCallback : public CRecordingCallback {
public:
    size_t maxOpen = 0;
    // Sampling happens at each item's result, when the engine may still hold folders open for the
    // walk.
    HRESULT SetOperationResult(Int32 opRes, Int32 encrypted) override {
        maxOpen = std::max(maxOpen, OpenDescriptors());
        return CRecordingCallback::SetOperationResult(opRes, encrypted);
    }
};

} // namespace

TEST_F(ExtractTest, FoldersMadeByExtractionFollowTheUmask) {
    const std::string t = tmp / "modes.tar";
    // "a" and "a/b" are not stored; "kept" is, with its own mode.
    ASSERT_TRUE(MakeTar(t, {File("a/b/f.txt", "f"), Dir("kept", 0750), File("kept/g.txt", "g")}));
    for (const mode_t mask : {(mode_t)022, (mode_t)077}) {
        SCOPED_TRACE(mask);
        // std::to_string prints the mask in decimal, so the folders are m18 and m63; "/new" makes
        // the output folder itself one more level to create.
        const std::string o = tmp / ("m" + std::to_string(mask)) + "/new";
        const mode_t saved = umask(mask);
        CRecordingCallback cb;
        const CRun run = RunExtract({t}, Options(o), cb);
        umask(saved);
        ASSERT_EQ(S_OK, run.result);
        for (const std::string d : {"", "/a", "/a/b"}) {
            struct stat st;
            ASSERT_EQ(stat((o + d).c_str(), &st), 0) << d;
            // Folders made without a stored mode get 0777 minus the umask: 0755 under 022, 0700
            // under 077.
            EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask) << d;
        }
        struct stat st;
        ASSERT_EQ(stat((o + "/kept").c_str(), &st), 0);
        // A stored folder mode is expected to be masked by gbl_umask.mask rather than by the umask
        // set for this run.
        EXPECT_EQ(st.st_mode & 07777, (mode_t)0750 & gbl_umask.mask);
    }
}

// Far deeper than the folders held open at a time: every level is made, and the descriptors in
// use stay bounded.
TEST_F(ExtractTest, DeeplyNestedFoldersAreWalkedWithBoundedDescriptors) {
    const unsigned kDepth = 600;
    std::vector<CMember> members;
    std::string path;
    for (unsigned i = 0; i < kDepth; i++) {
        // Each level is named d plus the last digit of its depth, so the path reads d0/d1/…/d9/d0
        // and so on for 600 levels.
        path += (i ? "/d" : "d") + std::to_string(i % 10);
        members.push_back(Dir(path, 0755));
        // A file at depths 99, 199 up to 599, six in all, holding its depth as text, so 606
        // members in total.
        if (i % 100 == 99) members.push_back(File(path + "/f.txt", std::to_string(i)));
    }
    const std::string t = tmp / "deep.tar";
    ASSERT_TRUE(MakeTar(t, members));
    const size_t before = OpenDescriptors();
    CDescriptorCountingCallback cb;
    const CRun run = RunExtract({t}, Options(out), cb);
    ASSERT_EQ(S_OK, run.result);
    EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
    // Every member, folder or file, must report a result of zero.
    EXPECT_EQ(cb.opResults, std::vector<Int32>(members.size(), 0));
    // The bound is well under the 600 levels, so folders cannot all be held open at once.
    EXPECT_LT(cb.maxOpen, before + 250);
    // Once the run ends, every descriptor it opened must be closed again.
    EXPECT_EQ(OpenDescriptors(), before);
    std::string p = out;
    for (unsigned i = 0; i < kDepth; i++) {
        p += "/d" + std::to_string(i % 10);
        if (i % 100 == 99) {
            EXPECT_EQ(testsupport::ReadFile(p + "/f.txt"), std::to_string(i));
        }
    }
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

namespace {

// A compressed empty file is one empty file, named after the archive as any single stream is, in
// a test as in an extraction; so are several empty members one after another.
TEST_F(ExtractTest, CompressedEmptyFilesGiveOneEmptyFile) {
    const struct {
        const char *archive;
        const char *make;
    } cases[] = {
        {"e.gz", "gzip -c e > e.gz"},
        {"e.bz2", "bzip2 -c e > e.bz2"},
        {"e.xz", "xz -c e > e.xz"},
        {"e.zst", "zstd -q -c e > e.zst"},
        {"m.gz", "gzip -c e > one.gz && cat one.gz one.gz one.gz > m.gz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        // ": > e" makes an empty file e, which the case's command then packs; m.gz is three empty
        // gzip members joined.
        ASSERT_EQ(0, Sh("cd '" + tmp.Path() + "' && : > e && " + c.make));
        const std::string outDir = tmp / (std::string("out-") + c.archive);
        // The single output file is named after the archive without its extension, so "e" for the
        // e.* archives and "m" for m.gz.
        const std::string name = std::string(c.archive).substr(0, 1);
        for (bool test : {true, false}) {
            CRecordingCallback cb;
            CExtractOptions o = Options(outDir);
            o.TestMode = test;
            const CRun run = RunExtract({tmp / c.archive}, o, cb);
            EXPECT_EQ(S_OK, run.result);
            EXPECT_EQ(cb.openResults, std::vector<HRESULT>{S_OK});
            EXPECT_EQ(cb.openErrorFlags, std::vector<UInt32>{0});
            EXPECT_EQ(cb.opResults, std::vector<Int32>{NArchive::NExtract::NOperationResult::kOK});
            EXPECT_EQ(cb.extractResults, std::vector<HRESULT>{S_OK});
            if (!test) {
                // After a real extraction the folder holds exactly one empty file.
                EXPECT_EQ(Tree(outDir), (Tree_t{{name, "f:"}}));
            }
        }
    }
}

// Data that packs itself again and again (here gzip over gzip, 40 times) is opened 32 levels deep
// and no deeper: what the 32nd level holds is extracted, as it is.
TEST_F(ExtractTest, ArchivesNestedPastTheLevelLimitExtractTheDeepestLevelOpened) {
    // n0 holds "deep" and each nI is n(I-1) gzipped, so deep.gz carries 40 layers.
    ASSERT_EQ(0, Sh("cd '" + tmp.Path() +
                    "' && echo deep > n0 && for i in $(seq 1 40); do gzip -c n$((i - 1)) > n$i; "
                    "done && cp n40 deep.gz"));
    CRecordingCallback cb;
    const CRun run = RunExtract({tmp / "deep.gz"}, Options(out), cb);
    EXPECT_EQ(S_OK, run.result);
    EXPECT_EQ(cb.opResults, std::vector<Int32>{NArchive::NExtract::NOperationResult::kOK});
    const Tree_t tree = Tree(out);
    ASSERT_EQ(tree.size(), 1u);
    // Peeling 32 of the 40 layers leaves the bytes of n8, and that still-compressed stream is
    // written out as the one file.
    EXPECT_EQ(tree.begin()->second, "f:" + testsupport::ReadFile(tmp / "n8"));
}

// A decoded stream is an archive only when one begins at its first byte: a script with a payload
// appended, or data that holds a signature by chance, is the file it is, in a test as in an
// extraction. A stream that starts with an archive is still opened as that archive.
TEST_F(ExtractTest, SignaturesInsideADecodedStreamAreTheStreamsOwnData) {
    // Shared prefix for every case: s is a small shell script and p a short payload.
    const std::string script = "printf '#!/bin/sh\\necho hi\\nexit 0\\n' > s && echo payload > p && ";
    const struct {
        const char *name;
        const char *make; // makes the file f and its packed form
        const char *archive;
        const char *inner; // the one file extracted
        const char *from;  // whose bytes it holds
    } cases[] = {
        {"xz after a script", "{ cat s; xz -c p; } > f && gzip -k f", "f.gz", "f", "f"},
        {"7z after a script", "bsdtar --format 7zip -cf p.7z p && cat s p.7z > f && gzip -k f", "f.gz", "f", "f"},
        {"zstd after a script", "{ cat s; zstd -q -c p; } > f && gzip -k f", "f.gz", "f", "f"},
        {"gzip after a script", "{ cat s; gzip -c p; } > f && gzip -k f", "f.gz", "f", "f"},
        {"zip after a script", "zip -q p.zip p && cat s p.zip > f && xz -k f", "f.xz", "f", "f"},
        {"skippable-frame magic in random data",
         "/usr/bin/python3 -c \"import os; open('f','wb').write(os.urandom(1000)+bytes.fromhex('5b2a4d18292b4987')+"
         "os.urandom(2000000))\" && gzip -k f",
         "f.gz", "f", "f"},
        {"xz at the start", "xz -k p && gzip -k p.xz", "p.xz.gz", "p", "p"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp / "nested";
        // The folder is removed and rebuilt for each case so that no file from a previous case is
        // left over.
        ASSERT_EQ(0, Sh("rm -rf '" + dir + "' && mkdir '" + dir + "' && cd '" + dir + "' && " + script + c.make));
        // The expected bytes are those of the uncompressed file named by from, read before
        // extraction.
        const std::string expected = "f:" + testsupport::ReadFile(dir + "/" + c.from);
        for (bool test : {true, false}) {
            const std::string outDir = dir + "/out";
            CRecordingCallback cb;
            CExtractOptions o = Options(outDir);
            o.TestMode = test;
            const CRun run = RunExtract({dir + "/" + c.archive}, o, cb);
            EXPECT_EQ(S_OK, run.result);
            EXPECT_EQ(cb.openResults, std::vector<HRESULT>{S_OK});
            EXPECT_EQ(cb.opResults, std::vector<Int32>{NArchive::NExtract::NOperationResult::kOK});
            // Exactly one item must be prepared, so a signature found past the first byte of the
            // decoded stream must not be opened as a further archive.
            EXPECT_EQ(cb.prepared.size(), 1u);
            if (!cb.prepared.empty()) {
                EXPECT_EQ(cb.prepared[0], c.inner);
            }
            if (!test) {
                EXPECT_EQ(Tree(outDir), (Tree_t{{c.inner, expected}}));
            }
        }
    }
}

} // namespace
