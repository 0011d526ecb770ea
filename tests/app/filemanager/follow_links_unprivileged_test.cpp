// Following links (-l) as a user who may not read everything, through the command runner as the
// program runs it: each entry that cannot be read or followed is a warning naming it, and every
// other file is stored.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "compress_test_support.h"
#include "mainwindow.h"

using namespace compresstest;
using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new apptest::CAppEnvironment);

// scan/ holds three files, sub/s, and what this user cannot take: a folder it may not list, a
// file it may not read, a link into a folder closed to it, a link to nowhere and two links that
// point at each other.
void MakeTree(const std::string &base) {
    ASSERT_EQ(0, chmod(base.c_str(), 0777)); // the archive is written here by the other user
    ASSERT_EQ(0, mkdir((base + "/closed").c_str(), 0700));
    ASSERT_TRUE(WriteFile(base + "/closed/x", "x"));
    const std::string scan = base + "/scan";
    ASSERT_EQ(0, mkdir(scan.c_str(), 0755));
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(WriteFile(scan + "/f" + std::to_string(i), "f" + std::to_string(i)));
    ASSERT_EQ(0, mkdir((scan + "/sub").c_str(), 0755));
    ASSERT_TRUE(WriteFile(scan + "/sub/s", "s"));
    ASSERT_EQ(0, mkdir((scan + "/shut").c_str(), 0700));
    ASSERT_TRUE(WriteFile(scan + "/shut/h", "h"));
    ASSERT_TRUE(WriteFile(scan + "/secret", "secret"));
    ASSERT_EQ(0, chmod((scan + "/secret").c_str(), 0600));
    ASSERT_EQ(0, symlink("../closed/x", (scan + "/priv").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (scan + "/dangling").c_str()));
    ASSERT_EQ(0, symlink("loopb", (scan + "/loopa").c_str()));
    ASSERT_EQ(0, symlink("loopa", (scan + "/loopb").c_str()));
}

} // namespace

// Runs as an unprivileged user through setpriv (below); skipped when started directly.
TEST(FollowLinksUnprivilegedChild, WhatCannotBeReadIsAWarningAndTheRestIsStored) {
    const char *root = getenv("TARNOVA_UNPRIV_ROOT");
    if (!root) GTEST_SKIP() << "run by FollowLinksUnprivileged";
    ASSERT_NE(getuid(), 0u);
    UseTestHome();
    mainwindow main;
    CRunner runner;
    CJanitor janitor;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(0, chdir((std::string(root) + "/scan").c_str()));
    const CArcCommandResult r = RunOnGuiThread({"a", "-l", std::string(root) + "/out.tar", "."}, runner);
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ(r.ExitCode, kRunnerExit_Warning) << S(r.ErrorText);
    ASSERT_EQ(janitor.errorLists.size(), 1u);
    const std::string &errors = janitor.errorLists[0];
    for (const char *entry : {"priv  权限不够", "shut/  权限不够", "secret  权限不够", "dangling  没有那个文件或目录",
                              "loopa  符号链接的层数过多", "loopb  符号链接的层数过多"})
        EXPECT_NE(errors.find(entry), std::string::npos) << entry << " in " << errors;
    // Only the entries themselves are named, never the folder being scanned.
    EXPECT_EQ(errors.find("./  "), std::string::npos) << errors;
}

TEST(FollowLinksUnprivileged, WhatCannotBeReadIsAWarningAndTheRestIsStored) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    if (ToolExit("command -v setpriv") != 0) GTEST_SKIP() << "no setpriv";
    const testsupport::ReachableChild child;
    ASSERT_TRUE(child.Ok());
    TempFolder base;
    ASSERT_TRUE(base.Ok());
    MakeTree(base.Path());
    if (HasFatalFailure()) return;
    int status = 0;
    const std::string out = Shell(child.Prefix() + " TARNOVA_UNPRIV_ROOT=" + ShellQuote(base.Path()) +
                                      " setpriv --reuid=65534 --regid=65534 --clear-groups " + child.Exe() +
                                      " --gtest_filter=FollowLinksUnprivilegedChild.* 2>&1",
                                  &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    // The folder that could not be listed is stored empty, as GNU tar does.
    EXPECT_EQ(Shell("bsdtar -tf " + ShellQuote(base / "out.tar") + " | sort"), "f1\nf2\nf3\nshut/\nsub/\nsub/s\n");
    EXPECT_EQ(Shell("bsdtar -xOf " + ShellQuote(base / "out.tar") + " sub/s"), "s");
}
