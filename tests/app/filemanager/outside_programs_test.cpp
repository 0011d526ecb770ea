// Handing files to outside programs: the desktop opener and the terminal editor, fakes of
// xdg-open and gnome-terminal first on PATH that log their arguments.
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "OutsidePrograms.h"
#include "app_test_support.h"
#include "test_support.h"

using testsupport::TempFolder;

namespace {

// Fakes of gnome-terminal and xdg-open in a folder of their own, first on PATH while the fixture
// lives. The opener ends with the status written into bin/status (0 without one).
class OutsidePrograms : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath = getenv("PATH");
        for (const std::string program : {"gnome-terminal", "xdg-open"})
            ASSERT_TRUE(testsupport::WriteFile(bin / program,
                                               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                   (bin / "log.tmp") + "'\nmv '" + (bin / "log.tmp") + "' '" + Log() +
                                                   "'\nexit $(cat '" + (bin / "status") + "' 2>/dev/null || echo 0)\n",
                                               0755));
        setenv("PATH", (bin.Path() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
    std::string Log() const { return bin / "log"; }
    // Every opener started has ended and has been dealt with.
    static bool OpenersDone() {
        return apptest::RunUntil([] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return QCoreApplication::instance()->findChildren<QProcess *>().isEmpty();
        });
    }

    TempFolder bin;
    std::string oldPath;
};

} // namespace

TEST_F(OutsidePrograms, DesktopOpenerGetsThePathAsOneWord) {
    bool failed = false;
    EXPECT_TRUE(StartApplication(L"/tmp/a b/c#1%.txt", nullptr, [&] { failed = true; }));
    ASSERT_TRUE(OpenersDone());
    EXPECT_EQ(testsupport::ReadFile(Log()), "/tmp/a b/c#1%.txt\n");
    EXPECT_FALSE(failed);
}

// The opener's exit status is all that tells that no program took the file.
TEST_F(OutsidePrograms, AnOpenerEndingWithAFailureCallsBack) {
    for (const int status : {0, 1, 3, 4, 255}) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(testsupport::WriteFile(bin / "status", std::to_string(status)));
        int failures = 0;
        EXPECT_TRUE(StartApplication(L"/tmp/bin.qqzz", nullptr, [&] { failures++; }));
        ASSERT_TRUE(OpenersDone());
        EXPECT_EQ(failures, status == 0 ? 0 : 1);
    }
}

// An opener that cannot be started fails at once; nothing is left to call back.
TEST_F(OutsidePrograms, AnOpenerThatCannotStartFailsAtOnce) {
    struct Case {
        const char *what;
        const char *body;
        mode_t mode;
    };
    for (const Case &c : {Case{"none", nullptr, 0}, Case{"not executable", "#!/bin/sh\nexit 0\n", 0644},
                          Case{"not a program", "no interpreter line\n", 0755}}) {
        SCOPED_TRACE(c.what);
        TempFolder only;
        if (c.body) {
            ASSERT_TRUE(testsupport::WriteFile(only / "xdg-open", c.body, c.mode));
        }
        setenv("PATH", only.Path().c_str(), 1);
        bool failed = false;
        EXPECT_FALSE(StartApplication(L"/tmp/x.txt", nullptr, [&] { failed = true; }));
        EXPECT_TRUE(OpenersDone());
        EXPECT_FALSE(failed);
    }
}

TEST_F(OutsidePrograms, TerminalEditorGetsEachArgumentAsAWord) {
    const wchar_t path[] = L"/tmp/dir with 'quotes'/x;y $(z).txt";
    ASSERT_TRUE(StartEditApplication(path, nullptr));
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::Exists(Log()); }));
    EXPECT_EQ(testsupport::ReadFile(Log()), "--\nvim\n/tmp/dir with 'quotes'/x;y $(z).txt\n");
}

TEST_F(OutsidePrograms, FailsWithoutATerminal) {
    TempFolder empty;
    setenv("PATH", empty.Path().c_str(), 1);
    EXPECT_FALSE(StartEditApplication(L"/tmp/x.txt", nullptr));
}

TEST_F(OutsidePrograms, DisguisedNamesStartNothing) {
    for (const wchar_t *path : {L"/tmp/photo\x202Egpj.exe", L"/tmp/a.txt     .sh", L"/tmp/d\x202Erid/"}) {
        EXPECT_FALSE(StartApplication(path, nullptr));
        EXPECT_FALSE(StartEditApplication(path, nullptr));
    }
    EXPECT_TRUE(QCoreApplication::instance()->findChildren<QProcess *>().isEmpty());
    // The fake would have written its log by now had it been started.
    EXPECT_TRUE(StartEditApplication(L"/tmp/plain.txt", nullptr));
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::Exists(Log()); }));
    EXPECT_EQ(testsupport::ReadFile(Log()), "--\nvim\n/tmp/plain.txt\n");
}
