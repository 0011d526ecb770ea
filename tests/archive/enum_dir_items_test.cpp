/*
 * Tests directory enumeration into CDirItems by building small trees of files, folders and
 * symbolic links in temporary folders. Each tree is scanned either through a wildcard censor with
 * EnumerateItems or through explicit path lists with EnumerateItems2. Tests compare the resulting
 * logical-to-physical path listing, the Stat counters and the errors a recording callback
 * received. FollowedLinks sets global_use_lstat to 0 in SetUp and restores the saved value in
 * TearDown, so its tests see links being followed. The unprivileged case reruns this binary under
 * setpriv, passing a folder through an environment variable that the child test reads.
 */
#include "archive/ui-common/EnumDirItems.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using testsupport::A;
using testsupport::TempFolder;
using testsupport::W;
using testsupport::WriteFile;

namespace {

// Stands in for the scan's callback: it keeps every reported error and counts progress calls, and
// its return values let a test stop the scan either at the first error or after a number of
// progress reports.
struct CRecordingCallback : public IDirItemsCallback {
    // Each ScanError appends one entry, in call order: the path as a narrow string and the code it
    // came with.
    std::vector<std::pair<std::string, DWORD>> errors;
    unsigned progressCalls = 0;
    // Returned from every ScanError. S_OK lets the scan go on; the tests set E_ABORT to check that
    // the scan ends with that result.
    HRESULT errorResult = S_OK;
    // Non-zero: the scan is stopped after that many progress calls, so a runaway scan fails fast.
    unsigned progressLimit = 0;

    HRESULT ScanError(const UString &path, DWORD systemError) override {
        errors.emplace_back(A(path), systemError);
        return errorResult;
    }
    HRESULT ScanProgress(const CDirItemsStat &, const UString &, bool) override {
        progressCalls++;
        // With progressLimit 1000, calls 1 to 1000 return S_OK and call 1001 returns E_ABORT. A
        // limit of 0 never aborts.
        return progressLimit != 0 && progressCalls > progressLimit ? E_ABORT : S_OK;
    }
};

// logical path -> physical path, '/' appended to folders
std::map<std::string, std::string> Listing(const CDirItems &items) {
    // Folders get '/' on both the key and the value, so "a/" maps to root + "/a/". A link is not a
    // folder here, so link-to-dir appears without the mark.
    std::map<std::string, std::string> m;
    for (unsigned i = 0; i < items.Size(); i++) {
        const std::string dirMark = items.IsDir(i) ? "/" : "";
        m[A(items.GetLogPath(i)) + dirMark] = A(items.GetPhyPath(i)) + dirMark;
    }
    return m;
}

// tree/
//   a/b.txt  a/c.bin  a/empty/  a/deep/d.txt
//   top.txt  link-to-dir -> a  dangling -> nowhere  outside -> /etc
class DirScan : public ::testing::Test {
protected:
    TempFolder tmp;
    std::string root;

    void SetUp() override {
        ASSERT_TRUE(tmp.Ok());
        root = tmp / "tree";
        ASSERT_EQ(0, mkdir(root.c_str(), 0755));
        ASSERT_EQ(0, mkdir((root + "/a").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root + "/a/empty").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root + "/a/deep").c_str(), 0755));
        ASSERT_TRUE(WriteFile(root + "/a/b.txt", "bbb"));
        ASSERT_TRUE(WriteFile(root + "/a/c.bin", "cc"));
        ASSERT_TRUE(WriteFile(root + "/a/deep/d.txt", "dddd"));
        ASSERT_TRUE(WriteFile(root + "/top.txt", "t"));
        // The relative target "a" resolves against root, so link-to-dir points at root/a;
        // "nowhere" does not exist, and "/etc" lies outside the tree.
        ASSERT_EQ(0, symlink("a", (root + "/link-to-dir").c_str()));
        ASSERT_EQ(0, symlink("nowhere", (root + "/dangling").c_str()));
        ASSERT_EQ(0, symlink("/etc", (root + "/outside").c_str()));
    }

    // Adds each path as its own include item in the given mode and enumerates with an empty
    // prefix. recursive decides whether subfolders are entered.
    HRESULT Scan(const std::vector<std::string> &paths, NWildcard::ECensorPathMode mode, CDirItems &items,
                 bool recursive = true) {
        NWildcard::CCensor censor;
        for (const std::string &p : paths)
            censor.AddItem(mode, true, W(p), recursive, true);
        return EnumerateItems(censor, mode, UString(), items);
    }
};

} // namespace

TEST_F(DirScan, RecursiveScanListsEverythingAndNeverEntersLinks) {
    CDirItems items;
    CRecordingCallback cb;
    items.Callback = &cb;
    ASSERT_EQ(S_OK, Scan({root + "/*"}, NWildcard::k_RelatPath, items));
    const std::map<std::string, std::string> expected = {
        {"a/", root + "/a/"},
        {"a/b.txt", root + "/a/b.txt"},
        {"a/c.bin", root + "/a/c.bin"},
        {"a/empty/", root + "/a/empty/"},
        {"a/deep/", root + "/a/deep/"},
        {"a/deep/d.txt", root + "/a/deep/d.txt"},
        {"top.txt", root + "/top.txt"},
        {"link-to-dir", root + "/link-to-dir"},
        {"dangling", root + "/dangling"},
        {"outside", root + "/outside"},
    };
    EXPECT_EQ(expected, Listing(items));
    EXPECT_TRUE(cb.errors.empty());
    // The three folders are a, a/empty and a/deep. Folders reached only through a link are not
    // counted, because link-to-dir was not entered.
    EXPECT_EQ(3u, items.Stat.NumDirs);
    // Four regular files plus three links, which are counted as files.
    EXPECT_EQ(7u, items.Stat.NumFiles);
    // File contents give 3+2+4+1. The links add the lengths of their targets: "a" is 1, "nowhere"
    // is 7 and "/etc" is 4.
    EXPECT_EQ(3u + 2 + 4 + 1 + 1 + 7 + 4, items.Stat.FilesSize); // link sizes are their target lengths
    EXPECT_GT(cb.progressCalls, 0u);
}

TEST_F(DirScan, FoldersThatGiveNothingKeepNoPrefix) {
    CDirItems items;
    // A recursive "*.txt" matches in every subfolder, but the folders themselves no longer match
    // and are left out of the list.
    ASSERT_EQ(S_OK, Scan({root + "/*.txt"}, NWildcard::k_RelatPath, items));
    const std::map<std::string, std::string> expected = {
        {"a/b.txt", root + "/a/b.txt"},
        {"a/deep/d.txt", root + "/a/deep/d.txt"},
        {"top.txt", root + "/top.txt"},
    };
    EXPECT_EQ(expected, Listing(items));
    std::set<std::string> prefixes;
    for (unsigned i = 0; i < items.Prefixes.Size(); i++)
        prefixes.insert(A(items.Prefixes[i]));
    // a/empty holds no .txt file, so no prefix is kept for it.
    EXPECT_EQ(0u, prefixes.count("empty/"));
    // Prefixes, PhyParents and LogParents grow together, one entry per kept folder.
    EXPECT_EQ(items.Prefixes.Size(), items.PhyParents.Size());
    EXPECT_EQ(items.Prefixes.Size(), items.LogParents.Size());
}

TEST_F(DirScan, AbsolutePathModeKeepsPhysicalPathsAsLogical) {
    CDirItems items;
    // In absolute mode each logical path is the full physical path. recursive is false, so only
    // the two named files come back.
    ASSERT_EQ(S_OK, Scan({root + "/a/deep/d.txt", root + "/top.txt"}, NWildcard::k_AbsPath, items, false));
    const std::map<std::string, std::string> expected = {
        {root + "/a/deep/d.txt", root + "/a/deep/d.txt"},
        {root + "/top.txt", root + "/top.txt"},
    };
    EXPECT_EQ(expected, Listing(items));
}

TEST_F(DirScan, NamedItemsMissingOrOfTheWrongKindAreErrors) {
    NWildcard::CCensor censor;
    // Builds the pair by hand, with root as its prefix, so that each named item is checked on its
    // own without wildcards.
    const int pair = (int)censor.Pairs.Add(NWildcard::CPair(W(root + "/")));
    NWildcard::CCensorNode &head = censor.Pairs[(unsigned)pair].Head;
    head.AddItem(true, L"top.txt", false, true, true, false);
    head.AddItem(true, L"a", false, true, false, false); // files only, but a folder
    head.AddItem(true, L"missing.txt", false, true, true, false);

    CDirItems items;
    CRecordingCallback cb;
    items.Callback = &cb;
    ASSERT_EQ(S_OK, EnumerateItems(censor, NWildcard::k_RelatPath, UString(), items));
    EXPECT_EQ((std::map<std::string, std::string>{{"top.txt", root + "/top.txt"}}), Listing(items));
    ASSERT_EQ(2u, cb.errors.size());
    EXPECT_EQ(root + "/a", cb.errors[0].first);
    // A folder named where only files are allowed is reported with E_FAIL, not with a system error
    // code.
    EXPECT_EQ((DWORD)E_FAIL, cb.errors[0].second);
    EXPECT_EQ(root + "/missing.txt", cb.errors[1].first);
    // The exact code for a missing file is left open; it only has to be non-zero.
    EXPECT_NE(0u, cb.errors[1].second);
    // Each reported error is also counted in Stat.
    EXPECT_EQ(2u, items.Stat.NumErrors);

    // The callback's answer decides: anything but S_OK stops the scan with that result.
    CDirItems stopped;
    CRecordingCallback stopper;
    stopper.errorResult = E_ABORT;
    stopped.Callback = &stopper;
    EXPECT_EQ(E_ABORT, EnumerateItems(censor, NWildcard::k_RelatPath, UString(), stopped));
    // E_ABORT from the first error, on "a", ends the scan, so missing.txt is never reached or
    // reported.
    EXPECT_EQ(1u, stopper.errors.size());
}

TEST_F(DirScan, ExplicitPathsGetTheirFolderAsPhysicalPrefixOnly) {
    CDirItems items;
    CRecordingCallback cb;
    items.Callback = &cb;
    UStringVector paths;
    paths.Add(L"a/deep/d.txt");
    paths.Add(L"a/deep");
    paths.Add(L"outside");
    paths.Add(L"gone");
    UStringVector requested;
    // The physical prefix is root and the logical prefix is "in/". Each explicit path is logged
    // under "in/" by its last component only, so "a/deep/d.txt" becomes "in/d.txt" and "a/deep"
    // becomes "in/deep/" with its contents below it.
    ASSERT_EQ(S_OK, items.EnumerateItems2(W(root + "/"), L"in/", paths, &requested));
    const std::map<std::string, std::string> expected = {
        {"in/d.txt", root + "/a/deep/d.txt"},
        {"in/deep/", root + "/a/deep/"},
        {"in/deep/d.txt", root + "/a/deep/d.txt"},
        {"in/outside", root + "/outside"},
    };
    EXPECT_EQ(expected, Listing(items));
    // Three entries come back for the four paths; "outside" is third, while "gone" is reported to
    // the callback.
    ASSERT_EQ(3u, requested.Size());
    EXPECT_EQ(root + "/outside", A(requested[2]));
    ASSERT_EQ(1u, cb.errors.size());
    EXPECT_EQ(root + "/gone", cb.errors[0].first);
}

TEST(DirScanLarge, ManyEntriesReportProgressInBatches) {
    // Thousands of files: on a memory file system when there is one.
    struct stat shm;
    // Uses /dev/shm when it exists as a folder, which keeps 5000 file creations fast; otherwise
    // /tmp.
    TempFolder tmp(stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp");
    ASSERT_TRUE(tmp.Ok());
    const std::string dir = tmp / "many";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    for (int i = 0; i < 5000; i++)
        ASSERT_TRUE(WriteFile(dir + "/f" + std::to_string(i), ""));
    CDirItems items;
    CRecordingCallback cb;
    items.Callback = &cb;
    UStringVector paths;
    paths.Add(L"many");
    ASSERT_EQ(S_OK, items.EnumerateItems2(W(tmp.Path() + "/"), UString(), paths, nullptr));
    // 5000 files plus the folder itself.
    EXPECT_EQ(5001u, items.Size());
    // One progress call for the folder and one more after 4096 entries; the 904 entries left over
    // trigger no further call.
    EXPECT_EQ(2u, cb.progressCalls); // the folder, then once after 4096 entries
}

// A named link is the link itself, as a folder scan finds it; "name/" still goes through it. For a
// format without links the links are then described by their targets, and one pointing nowhere is
// an error and leaves the list, the counts following.
TEST_F(DirScan, NamedLinksAreLinksAndFollowingThemDescribesTheirTargets) {
    CDirItems items;
    CRecordingCallback cb;
    items.Callback = &cb;
    ASSERT_EQ(S_OK,
              Scan({root + "/dangling", root + "/outside", root + "/top.txt"}, NWildcard::k_RelatPath, items, false));
    ASSERT_EQ(3u, items.Size());
    for (unsigned i = 0; i < items.Size(); i++)
        EXPECT_EQ(A(items.GetLogPath(i)) != "top.txt", items.Items[i].IsSymLink()) << A(items.GetLogPath(i));
    EXPECT_TRUE(cb.errors.empty());
    EXPECT_EQ(3u, items.Stat.NumFiles);
    // "nowhere" is 7, "/etc" is 4, and top.txt holds 1 byte.
    EXPECT_EQ(7u + 4 + 1, items.Stat.FilesSize);

    // Replaces each link with a description of its target. The dangling link is reported and
    // removed, and the counters are redone: outside becomes a folder, so one folder, one file of 1
    // byte and one error remain.
    ASSERT_EQ(S_OK, items.FollowSymLinks());
    ASSERT_EQ(1u, cb.errors.size());
    EXPECT_EQ(root + "/dangling", cb.errors[0].first);
    const std::map<std::string, std::string> expected = {{"outside/", root + "/outside/"},
                                                         {"top.txt", root + "/top.txt"}};
    EXPECT_EQ(expected, Listing(items));
    EXPECT_EQ(1u, items.Stat.NumDirs);
    EXPECT_EQ(1u, items.Stat.NumFiles);
    EXPECT_EQ(1u, items.Stat.FilesSize);
    EXPECT_EQ(1u, items.Stat.NumErrors);

    CDirItems throughLink;
    // A trailing '/' goes through the link, so the first item found is a folder.
    ASSERT_EQ(S_OK, Scan({root + "/link-to-dir/"}, NWildcard::k_RelatPath, throughLink, false));
    ASSERT_GE(throughLink.Size(), 1u);
    EXPECT_TRUE(throughLink.IsDir(0));
}

namespace {

// folder/ f1..f6, sub/s, dangling -> nowhere, self -> self, and only/ holding nothing but
// loop -> loop, so that a failing entry is met first as well as among others. Links back up:
// up -> .. (above where the scan begins), sub/back -> .. and sub/here -> . (folders being
// scanned); sideways -> sub leads to no folder above it and is followed, its back and here too.
class FollowedLinks : public ::testing::Test {
protected:
    TempFolder tmp;
    std::string root;
    // Captured when the fixture is built, before SetUp changes the global, so TearDown can put the
    // old value back.
    int savedLstat = global_use_lstat;

    void SetUp() override {
        ASSERT_TRUE(tmp.Ok());
        root = tmp / "folder";
        ASSERT_EQ(0, mkdir(root.c_str(), 0755));
        for (int i = 1; i <= 6; i++)
            ASSERT_TRUE(WriteFile(root + "/f" + std::to_string(i), "f"));
        ASSERT_EQ(0, mkdir((root + "/sub").c_str(), 0755));
        ASSERT_TRUE(WriteFile(root + "/sub/s", "s"));
        ASSERT_EQ(0, symlink("nowhere", (root + "/dangling").c_str()));
        ASSERT_EQ(0, symlink("self", (root + "/self").c_str()));
        ASSERT_EQ(0, mkdir((root + "/only").c_str(), 0755));
        ASSERT_EQ(0, symlink("loop", (root + "/only/loop").c_str()));
        ASSERT_EQ(0, symlink("..", (root + "/up").c_str()));
        ASSERT_EQ(0, symlink("..", (root + "/sub/back").c_str()));
        ASSERT_EQ(0, symlink(".", (root + "/sub/here").c_str()));
        ASSERT_EQ(0, symlink("sub", (root + "/sideways").c_str()));
        // 0 means links are followed.
        global_use_lstat = 0; // as -l sets it
    }
    void TearDown() override { global_use_lstat = savedLstat; }

    // The physical path of each item, with '/' added to folders.
    static std::set<std::string> Paths(const CDirItems &items) {
        std::set<std::string> s;
        for (unsigned i = 0; i < items.Size(); i++)
            s.insert(A(items.GetPhyPath(i)) + (items.IsDir(i) ? "/" : ""));
        return s;
    }
    static std::set<std::pair<std::string, DWORD>> Errors(const CRecordingCallback &cb) {
        return {cb.errors.begin(), cb.errors.end()};
    }
};

} // namespace

// With links followed, an entry that cannot be followed is an error naming that entry, and the
// rest of its folder is still scanned; an excluded one is passed over without a word. A link back
// up to a folder being scanned, or to one above it, is such an entry: it would never end.
TEST_F(FollowedLinks, AnEntryThatCannotBeFollowedIsItsOwnError) {
    // sideways is followed and shows up as a folder holding s. only/ is kept even though its one
    // entry fails.
    const std::set<std::string> stored = {root + "/f1",        root + "/f2",         root + "/f3",   root + "/f4",
                                          root + "/f5",        root + "/f6",         root + "/sub/", root + "/sub/s",
                                          root + "/sideways/", root + "/sideways/s", root + "/only/"};
    // dangling fails with ENOENT, while self and only/loop loop in the system itself. up, back and
    // here, including those reached through sideways, are given ELOOP because they lead back to a
    // folder being scanned or to one above it.
    const std::set<std::pair<std::string, DWORD>> errors = {
        {root + "/dangling", ENOENT},     {root + "/self", ELOOP},
        {root + "/only/loop", ELOOP},     {root + "/up", ELOOP},
        {root + "/sub/back", ELOOP},      {root + "/sub/here", ELOOP},
        {root + "/sideways/back", ELOOP}, {root + "/sideways/here", ELOOP}};

    for (const char *name : {"folder", "folder/*"}) {
        SCOPED_TRACE(name);
        NWildcard::CCensor censor;
        censor.AddItem(NWildcard::k_RelatPath, true, W(tmp / name), true, true);
        CDirItems items;
        CRecordingCallback cb;
        // If a loop were followed, the 1001st progress call would abort, making the ASSERT fail
        // instead of hanging the run.
        cb.progressLimit = 1000; // a loop followed would go on for ages
        items.Callback = &cb;
        ASSERT_EQ(S_OK, EnumerateItems(censor, NWildcard::k_RelatPath, UString(), items));
        std::set<std::string> want = stored;
        if (std::string(name) == "folder") want.insert(root + "/");
        EXPECT_EQ(want, Paths(items));
        EXPECT_EQ(errors, Errors(cb));
        // The eight errors listed above.
        EXPECT_EQ(8u, items.Stat.NumErrors);
        // f1 to f6, sub/s and sideways/s.
        EXPECT_EQ(8u, items.Stat.NumFiles);
    }

    CDirItems items;
    CRecordingCallback cb;
    cb.progressLimit = 1000;
    items.Callback = &cb;
    UStringVector paths;
    paths.Add(L"folder");
    // The explicit path list must give the same items and errors as the censor.
    ASSERT_EQ(S_OK, items.EnumerateItems2(W(tmp.Path() + "/"), UString(), paths, nullptr));
    std::set<std::string> want = stored;
    want.insert(root + "/");
    EXPECT_EQ(want, Paths(items));
    EXPECT_EQ(errors, Errors(cb));

    NWildcard::CCensor censor;
    censor.AddItem(NWildcard::k_RelatPath, true, W(root + "/*"), true, true);
    censor.AddItem(NWildcard::k_RelatPath, false, L"dangling", true, true);
    censor.AddItem(NWildcard::k_RelatPath, false, L"loop", true, true);
    censor.AddItem(NWildcard::k_RelatPath, false, L"back", true, true);
    censor.AddItem(NWildcard::k_RelatPath, false, L"here", true, true);
    // The exclusions match by name in every folder, so sideways/back and sideways/here are passed
    // over as well. Only self and up are still reported.
    censor.ExtendExclude(); // as the command line does: the exclusions reach every path pair
    CDirItems excluded;
    CRecordingCallback cb2;
    cb2.progressLimit = 1000;
    excluded.Callback = &cb2;
    ASSERT_EQ(S_OK, EnumerateItems(censor, NWildcard::k_RelatPath, UString(), excluded));
    EXPECT_EQ(stored, Paths(excluded));
    EXPECT_EQ((std::set<std::pair<std::string, DWORD>>{{root + "/self", ELOOP}, {root + "/up", ELOOP}}), Errors(cb2));

    // Links not followed are entries like any other: none of them is a loop.
    global_use_lstat = 1;
    CDirItems asLinks;
    CRecordingCallback cb3;
    asLinks.Callback = &cb3;
    // With links not followed, none of the entries is reported, and each link is kept as an entry
    // of its own.
    ASSERT_EQ(S_OK, asLinks.EnumerateItems2(W(tmp.Path() + "/"), UString(), paths, nullptr));
    EXPECT_TRUE(cb3.errors.empty());
    const std::set<std::string> linksAsLinks = Paths(asLinks);
    for (const char *link : {"/up", "/sub/back", "/sub/here", "/sideways"})
        EXPECT_EQ(1u, linksAsLinks.count(root + link)) << link;
    // Set back before the stop check, which needs followed links to produce an error.
    global_use_lstat = 0;

    // The callback still decides: a stop ends the scan with its result.
    CDirItems stopped;
    CRecordingCallback stopper;
    stopper.errorResult = E_ABORT;
    stopped.Callback = &stopper;
    NWildcard::CCensor all;
    all.AddItem(NWildcard::k_RelatPath, true, W(root + "/*"), true, true);
    EXPECT_EQ(E_ABORT, EnumerateItems(all, NWildcard::k_RelatPath, UString(), stopped));
    // The first error stops the scan, so exactly one is recorded.
    EXPECT_EQ(1u, stopper.errors.size());
}

// Runs as an unprivileged user through setpriv (below); skipped when started directly.
TEST(FollowedLinksUnprivilegedChild, ALinkIntoAClosedFolderIsItsOwnError) {
    // The environment variable is set only by the parent test below, so a direct run of this test
    // skips.
    const char *root = getenv("TARNOVA_UNPRIV_ROOT");
    if (!root) GTEST_SKIP() << "run by FollowedLinksUnprivileged";
    // Running as root would read the closed folder, and no EACCES would arise.
    ASSERT_NE(getuid(), 0u);
    const std::string scan = std::string(root) + "/scan";
    global_use_lstat = 0;
    CDirItems items;
    CRecordingCallback cb;
    items.Callback = &cb;
    UStringVector paths;
    paths.Add(L"scan");
    ASSERT_EQ(S_OK, items.EnumerateItems2(W(std::string(root) + "/"), UString(), paths, nullptr));
    EXPECT_EQ(
        (std::map<std::string, std::string>{{"scan/", scan + "/"}, {"scan/a", scan + "/a"}, {"scan/b", scan + "/b"}}),
        Listing(items));
    // The link into the 0700 folder fails with EACCES and is left out, while a and b are kept.
    EXPECT_EQ((std::vector<std::pair<std::string, DWORD>>{{scan + "/priv", EACCES}}), cb.errors);
}

TEST(FollowedLinksUnprivileged, ALinkIntoAClosedFolderIsItsOwnError) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    if (testsupport::Sh("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    const testsupport::ReachableChild child;
    ASSERT_TRUE(child.Ok());
    TempFolder base;
    ASSERT_TRUE(base.Ok());
    // Lets uid 65534 pass through base to reach scan and, via the link, the closed folder.
    ASSERT_EQ(0, chmod(base.Path().c_str(), 0755)); // traversable for others
    ASSERT_EQ(0, mkdir((base / "closed").c_str(), 0700));
    ASSERT_TRUE(WriteFile(base / "closed/x", "x"));
    ASSERT_EQ(0, mkdir((base / "scan").c_str(), 0755));
    ASSERT_TRUE(WriteFile(base / "scan/a", "a"));
    ASSERT_TRUE(WriteFile(base / "scan/b", "b"));
    // Relative to scan, the target resolves to base/closed/x.
    ASSERT_EQ(0, symlink("../closed/x", (base / "scan/priv").c_str()));
    int status = 0;
    // setpriv switches to uid and gid 65534 with no groups, and the filter runs only the child
    // test.
    const std::string out = testsupport::Shell(child.Prefix() + " TARNOVA_UNPRIV_ROOT=" + base.Path() +
                                                   " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                                   child.Exe() +
                                                   " --gtest_filter=FollowedLinksUnprivilegedChild.* 2>&1",
                                               &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // A skipped child also exits with 0, so the output must show one passed test.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
