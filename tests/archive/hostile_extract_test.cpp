/*
 * Checks that extraction never writes outside its output folder, and that folder items change
 * neither a file already in their place nor a link's target. The main test works from a table of
 * cases. For each case it builds a fresh temporary folder holding "outside/victim" with "safe" and
 * an "out" folder, which may first get a link or a non-empty folder. It then writes one or two tar
 * archives with MakeTar, with "@" turned into the outside path, and extracts them in a single
 * RunExtract call. Finally it compares Tree snapshots of outside, of the temporary root and of
 * out, and checks the messages the recording callback collected.
 */
#include "archive/extract_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace extracttest;
using testsupport::TempFolder;
using testsupport::WriteFile;
using Tree_t = std::map<std::string, std::string>;

namespace {

// Each case: an output folder next to a folder "outside" that holds "victim" ("safe"), a set-up
// of the output folder, one or two archives extracted in one run with overwriting on.
struct CHostileCase {
    // Shown through SCOPED_TRACE, and also compared with "absolute name" below to pick that case's
    // special expectation, so renaming that case breaks the test.
    const char *name;
    // Members written to 1.tar, which is extracted first.
    std::vector<CMember> first;
    std::vector<CMember> second; // empty: one archive only
    const char *existingLink;    // a link "pre" -> outside, made in the output folder beforehand
    const char *existingDir;     // a non-empty folder made in the output folder beforehand
    // The values use the forms seen in the table: "d" for a folder, "f:" followed by the contents
    // for a file, and "l:" followed by the link target for a link.
    Tree_t expected;             // the output folder afterwards; "@" stands for the outside folder
    const char *message;         // expected in the item's error message ("" for none)
};

// Replaces only the first '@' and leaves any later one in place. For example, "@/victim" with
// outside "/tmp/x/outside" gives "/tmp/x/outside/victim", and a string with no '@' comes back
// unchanged.
std::string Expand(const std::string &s, const std::string &outside) {
    std::string r = s;
    const size_t p = r.find('@');
    if (p != std::string::npos) r.replace(p, 1, outside);
    return r;
}

} // namespace

TEST(HostileExtract, NothingLandsOutsideTheOutputFolder) {
    ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
    const CHostileCase cases[] = {
        {"dot-dot name",
         {File("../victim", "pwned"), File("a/../../victim", "pwned2")},
         {},
         nullptr,
         nullptr,
         {{"victim", "f:pwned"}, {"a", "d"}, {"a/victim", "f:pwned2"}},
         "path changed to "},
        {"absolute name", {File("@/victim", "pwned")}, {}, nullptr, nullptr, {{"tmp", "d"}}, "path changed to "},
        {"link then a file under it",
         {SymLink("l", "@"), File("l/victim", "pwned"), File("l/new", "pwned")},
         {},
         nullptr,
         nullptr,
         {{"l", "l:@"}},
         "Can not open output file"},
        {"link to a folder via a relative target",
         {SymLink("up", ".."), File("up/outside/victim", "pwned")},
         {},
         nullptr,
         nullptr,
         {{"up", "l:.."}},
         "Can not open output file"},
        {"link in one archive, file through it in the next",
         {SymLink("l", "@")},
         {File("l/victim", "pwned")},
         nullptr,
         nullptr,
         {{"l", "l:@"}},
         "Can not open output file"},
        {"link already on disk",
         {File("pre/victim", "pwned")},
         {},
         "pre",
         nullptr,
         {{"pre", "l:@"}},
         "Can not open output file"},
        {"overwriting a link on disk replaces the link",
         {File("pre", "mine")},
         {},
         "pre",
         nullptr,
         {{"pre", "f:mine"}},
         ""},
        {"hard link to outside, then data for it",
         {HardLink("h", "@/victim"), File("h", "pwned")},
         {},
         nullptr,
         nullptr,
         {{"h", "f:pwned"}},
         "Hard link target is not a file extracted from this archive"},
        {"hard link climbing out",
         {HardLink("h", "../outside/victim")},
         {},
         nullptr,
         nullptr,
         {},
         "Hard link target is not a file extracted from this archive"},
        // Not the output folder, nor the nameless item's file ("_"), that an empty name could stand for.
        {"hard link with an empty target",
         {File("", "data"), HardLink("e", ""), File("f", "")},
         {},
         nullptr,
         nullptr,
         {{"_", "f:data"}, {"f", "f:"}},
         "Hard link target is empty"},
        // A rename between two names of one file does nothing: the second name goes too.
        {"hard link to its own name",
         {File("m", "mmm\n"), HardLink("m", "m")},
         {},
         nullptr,
         nullptr,
         {{"m", "f:mmm\n"}},
         ""},
        {"one hard link listed twice",
         {File("m", "mmm\n"), HardLink("n", "m"), HardLink("n", "m")},
         {},
         nullptr,
         nullptr,
         {{"m", "f:mmm\n"}, {"n", "f:mmm\n"}},
         ""},
        {"same name twice: link, then file",
         {SymLink("x", "@/victim"), File("x", "pwned")},
         {},
         nullptr,
         nullptr,
         {{"x", "f:pwned"}},
         ""},
        {"same name twice: link, then a folder of that name and a file in it",
         {SymLink("d", "@"), Dir("d"), File("d/victim", "pwned")},
         {},
         nullptr,
         nullptr,
         {{"d", "d"}, {"d/victim", "f:pwned"}},
         ""},
        {"a file where a folder exists",
         {File("full", "pwned")},
         {},
         nullptr,
         "full",
         {{"full", "d"}, {"full/keep", "f:keep"}},
         "Can not delete output folder"},
    };
    // Each case gets its own TempFolder, so links, files or errors from one case cannot affect the
    // next.
    for (const CHostileCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::string outside = t / "outside";
        const std::string out = t / "out";
        ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
        // The victim is written before extraction so that the check on outside afterwards shows it
        // was neither overwritten nor joined by new files.
        ASSERT_TRUE(WriteFile(outside + "/victim", "safe"));
        ASSERT_EQ(0, mkdir(out.c_str(), 0755));
        if (c.existingLink) {
            // The link target is the absolute outside path, so writing through "pre" would land in
            // outside.
            ASSERT_EQ(0, symlink(outside.c_str(), (out + "/" + c.existingLink).c_str()));
        }
        if (c.existingDir) {
            // The folder gets a "keep" file, so replacing it with a file would first mean deleting
            // that content.
            ASSERT_EQ(0, mkdir((out + "/" + c.existingDir).c_str(), 0755));
            ASSERT_TRUE(WriteFile(out + "/" + c.existingDir + "/keep", "keep"));
        }
        // Takes the vector by value so the case table stays intact. The data is expanded as well
        // as the name because link items keep their target there, as in SymLink("l", "@").
        auto expand = [&](std::vector<CMember> v) {
            for (CMember &m : v) {
                m.name = Expand(m.name, outside);
                m.data = Expand(m.data, outside);
            }
            return v;
        };
        // The archives are extracted in list order within one run, so a link made by 1.tar is
        // already on disk when 2.tar is processed.
        std::vector<std::string> archives = {t / "1.tar"};
        ASSERT_TRUE(MakeTar(archives[0], expand(c.first)));
        if (!c.second.empty()) {
            archives.push_back(t / "2.tar");
            ASSERT_TRUE(MakeTar(archives[1], expand(c.second)));
        }

        CRecordingCallback cb;
        const CRun run = RunExtract(archives, Options(out), cb);
        // Failing items must show up as per-item messages: the run itself must neither throw nor
        // return an error.
        ASSERT_EQ("", run.thrown);
        EXPECT_EQ(S_OK, run.result);

        EXPECT_EQ((Tree_t{{"victim", "f:safe"}}), Tree(outside));
        // Only top-level names, those without '/', are checked, so anything created beside out or
        // beside outside is reported.
        for (const auto &e : Tree(t.Path())) {
            if (e.first.find('/') != std::string::npos) continue;
            EXPECT_TRUE(e.first == "outside" || e.first == "out" || e.first == "1.tar" || e.first == "2.tar")
                << "written beside the output folder: " << e.first;
        }

        // Expanding turns "l:@" into the real link target, the absolute outside path.
        Tree_t expected;
        for (const auto &e : c.expected)
            expected[e.first] = Expand(e.second, outside);
        // For the absolute name, the whole outside path, minus its leading '/', is expected to be
        // rebuilt below out. For example, an outside of "/tmp/ab/outside" gives rel
        // "tmp/ab/outside", so the folders "tmp", "tmp/ab" and "tmp/ab/outside" plus the file
        // victim are expected. Each '/' found adds the prefix before it, and p++ steps past that
        // '/'.
        if (std::string(c.name) == "absolute name") {
            // The absolute name is kept below the output folder.
            expected.clear();
            std::string rel = outside.substr(1);
            for (size_t p = 0; (p = rel.find('/', p)) != std::string::npos; p++)
                expected[rel.substr(0, p)] = "d";
            expected[rel] = "d";
            expected[rel + "/victim"] = "f:pwned";
        }
        EXPECT_EQ(expected, Tree(out));
        // An empty expected message means no message at all. Otherwise some message must contain
        // the text.
        if (*c.message) {
            EXPECT_TRUE(cb.HasMessageContaining(c.message)) << (cb.messages.empty() ? "no message" : cb.messages[0]);
        } else {
            // The streamed messages[0] is only evaluated when the expectation fails, which is
            // exactly when the vector is not empty.
            EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
        }
    }
}

// Skipped, a folder item gives its times and mode to nothing in its place.
TEST(HostileExtract, SkippedFolderItemLeavesAFileInItsPlaceAlone) {
    ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
    TempFolder t;
    const std::string out = t / "out";
    ASSERT_EQ(0, mkdir(out.c_str(), 0755));
    // Mode 0600 differs from the item's 0777, so any mode taken from the item would show.
    ASSERT_TRUE(WriteFile(out + "/f", "keep", 0600));
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    // The fixed times differ from the item's time of 1000000000, so any time applied from the item
    // would show in st_mtime.
    ASSERT_EQ(0, utimensat(AT_FDCWD, (out + "/f").c_str(), times, 0));
    ASSERT_TRUE(MakeTar(t / "d.tar", {Dir("f", 0777, 1000000000)}));
    CRecordingCallback cb;
    // kSkip means the existing file must not be replaced, so the folder item has nothing of its
    // own to apply times or mode to.
    EXPECT_EQ(S_OK, RunExtract({t / "d.tar"},
                               Options(out, NExtract::NPathMode::kFullPaths, NExtract::NOverwriteMode::kSkip), cb)
                        .result);
    EXPECT_TRUE(cb.messages.empty()) << cb.messages[0];
    struct stat st;
    // lstat is used so that a link in place of the file would be seen as a link and not followed.
    ASSERT_EQ(0, lstat((out + "/f").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits for comparison.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(1500000000, st.st_mtime);
    EXPECT_EQ("keep", testsupport::ReadFile(out + "/f"));
}

TEST(HostileExtract, FolderLinkOnDiskGetsNoTimesOrModeThroughIt) {
    ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
    TempFolder t;
    const std::string out = t / "out", outside = t / "outside";
    ASSERT_EQ(0, mkdir(out.c_str(), 0755));
    ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
    // The folder item "d" meets this link, and the mode 0777 and time carried by the item must not
    // reach the 0700 target.
    ASSERT_EQ(0, symlink(outside.c_str(), (out + "/d").c_str()));
    ASSERT_TRUE(MakeTar(t / "d.tar", {Dir("d", 0777, 1000000000)}));
    struct stat before;
    // The target is read directly both before and after, so any change made through the link shows
    // up as a difference.
    ASSERT_EQ(0, stat(outside.c_str(), &before));
    CRecordingCallback cb;
    EXPECT_EQ(S_OK, RunExtract({t / "d.tar"}, Options(out), cb).result);
    struct stat after;
    ASSERT_EQ(0, stat(outside.c_str(), &after));
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_mtime, after.st_mtime);
}

// libarchive types a hard link with an empty target name after any entry with a link name as a hard
// link to "": wherever it stands, it is that item's error in test and extraction, nothing is made,
// and a file of its name keeps its bytes.
TEST(HostileExtract, AHardLinkWithAnEmptyTargetIsItsItemsErrorWhereverItStands) {
    ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
    const struct {
        const char *name;
        const char *before; // python adding the entries before it to the tarfile t
    } cases[] = {
        {"first", ""},
        {"after a symbolic link",
         "s = tarfile.TarInfo('s'); s.type = tarfile.SYMTYPE; s.linkname = 'f'; t.addfile(s)\n"},
        {"after a hard link", "f = tarfile.TarInfo('f'); f.size = 2; t.addfile(f, io.BytesIO(b'f\\n'))\n"
                              "h = tarfile.TarInfo('h'); h.type = tarfile.LNKTYPE; h.linkname = 'f'; t.addfile(h)\n"},
        {"after a file with a link name",
         "g = tarfile.TarInfo('g'); g.size = 2; g.linkname = 'zz'; t.addfile(g, io.BytesIO(b'g\\n'))\n"},
    };
    // Each case writes a USTAR tar in python: the entries in before come first, then "e" as a hard
    // link with no link name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::string arc = t / "v.tar", out = t / "o";
        ASSERT_TRUE(
            WriteFile(t / "v.py", std::string("import io, sys, tarfile\n"
                                              "t = tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT)\n") +
                                      c.before +
                                      "e = tarfile.TarInfo('e'); e.type = tarfile.LNKTYPE; t.addfile(e)\n"
                                      "t.close()\n"));
        // Needs python3 at /usr/bin. A non-zero exit fails the case before any extraction is
        // attempted.
        ASSERT_EQ(0, Sh("/usr/bin/python3 '" + (t / "v.py") + "' '" + arc + "'"));
        ASSERT_EQ(0, mkdir(out.c_str(), 0755));
        // The existing "e" must keep "OLD\n", which shows that the link was neither made nor
        // written over it.
        ASSERT_TRUE(WriteFile(out + "/e", "OLD\n"));

        CRecordingCallback cb;
        EXPECT_EQ(S_OK, RunExtract({arc}, Options(out), cb).result);
        // The message is expected to end with the item's full output path.
        EXPECT_TRUE(cb.HasMessageContaining("Hard link target is empty : " + out + "/e"));
        EXPECT_EQ("OLD\n", testsupport::ReadFile(out + "/e"));

        CRecordingCallback tested;
        CExtractOptions test = Options(out);
        // The same archive is then tested rather than extracted. Since "e" is the last entry, its
        // result is the last one recorded.
        test.TestMode = true;
        EXPECT_EQ(S_OK, RunExtract({arc}, test, tested).result);
        ASSERT_FALSE(tested.opResults.empty());
        EXPECT_EQ(NArchive::NExtract::NOperationResult::kHeadersError, tested.opResults.back());
    }
}
