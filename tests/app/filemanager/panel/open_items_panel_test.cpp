// Opening items in the panel: nested archives level by level, items handed to outside programs
// (fakes of gnome-terminal and xdg-open first on PATH) and their changes written back through
// every archive level, read back with independent tools.
#include <QTableWidget>

#include <glob.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CellText.h"
#include "Panel.h"
#include "extract_test_support.h"
#include "ArchiveWriteBack.h"
#include "OpenedItem.h"
#include "ProcessList.h"
#include "TmpProcessWatcher.h"
#include "mainlistview.h"
#include "mainwindow.h"
#include "module.h"
#include "panel_fixture.h"
#include "test_support.h"

namespace {

using namespace testsupport;

const auto *g_env = ::testing::AddGlobalTestEnvironment(new panelfx::CPanelEnvironment);

class OpenItems : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath = getenv("PATH");
        // Logs "-- vim PATH" as it got them, one line per start, and runs until told to stop.
        ASSERT_TRUE(WriteFile(bin / "gnome-terminal",
                              "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" >> '" + Log() +
                                  "'\nwhile [ ! -e '" + (bin / "stop") + "' ]; do sleep 0.05; done\n",
                              0755));
        // Logs the path it got, one line per start; runs the file's program (a shell given the path)
        // until that ends, as the opener does without a desktop: the program runs while bin/hold
        // exists. Ends with the status in bin/status, 0 without one.
        ASSERT_TRUE(WriteFile(bin / "xdg-open",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + OpenedLog() +
                                  "'\nsh -c 'while [ -e \"$0\" ]; do sleep 0.05; done' '" + (bin / "hold") +
                                  "' \"$1\"\nexit $(cat '" + (bin / "status") + "' 2>/dev/null || echo 0)\n",
                              0755));
        setenv("PATH", (bin.Path() + ":" + oldPath).c_str(), 1);
        w = panelfx::Start({});
        ASSERT_TRUE(w->is_ok());
        p = w->get_panel();
        auto timing = std::make_shared<CWatchTiming>();
        timing->LookupIntervalMs = 100;
        timing->CheckIntervalMs = 100;
        timing->SliceMs = 20;
        p->watchTiming = timing;
        threadsBefore = _module.running_threads();
    }
    void TearDown() override {
        StopPrograms();
        // Every watch has ended before the window goes; copies whose program was never seen stay
        // listed, and go with the test.
        EXPECT_TRUE(apptest::RunUntil([&] { return _module.running_threads() <= threadsBefore; }, 10000));
        apptest::RunUntil([] { return false; }, 100);
        for (const auto &item : p->openedItems)
            Sh("rm -rf '" + S(item->FolderPath) + "'");
        p->openedItems.clear();
        delete w;
        setenv("PATH", oldPath.c_str(), 1);
    }

    std::string Log() const { return bin / "log"; }
    std::string OpenedLog() const { return bin / "opened"; }
    // The user works a while in the program: the watch has found it by then.
    void Work() {
        apptest::RunUntil([] { return false; }, 600);
    }
    void StopPrograms() {
        WriteFile(bin / "stop", "");
        Sh("rm -f '" + (bin / "hold") + "'");
    }
    // The paths the fake opener was started with; a batch started together may log in any order.
    std::vector<std::string> Opened() {
        std::vector<std::string> files;
        const std::string log = Exists(OpenedLog()) ? ReadFile(OpenedLog()) : "";
        for (size_t pos = 0, end; pos < log.size(); pos = end + 1) {
            end = log.find('\n', pos);
            if (end == std::string::npos) end = log.size();
            files.push_back(log.substr(pos, end - pos));
        }
        return files;
    }
    // Waits until the opener has been started n times in all.
    std::vector<std::string> WaitOpened(size_t n) {
        EXPECT_TRUE(apptest::RunUntil([&] { return Opened().size() >= n; })) << n;
        return Opened();
    }
    // The files the fake editor was started with, in order.
    std::vector<std::string> Edited() {
        std::vector<std::string> files;
        const std::string log = Exists(Log()) ? ReadFile(Log()) : "";
        size_t pos = 0;
        while (pos < log.size()) {
            size_t end = log.find('\n', pos);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(pos, end - pos);
            EXPECT_EQ(line.substr(0, 7), "--|vim|") << line;
            files.push_back(line.size() > 7 ? line.substr(7) : "");
            pos = end + 1;
        }
        return files;
    }

    // A stand-in opener that logs its path and runs body, written as a new file renamed over the
    // old one: an opener of an earlier case may still be reading its script, and must not read
    // this one's lines from where it stood. Then the window shows, a new one if the last closed.
    void UseOpenerAndShow(const std::string &body) {
        ASSERT_TRUE(WriteFile(bin / "xdg-open.new",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + OpenedLog() + "'\n" + body, 0755));
        ASSERT_EQ(rename((bin / "xdg-open.new").c_str(), (bin / "xdg-open").c_str()), 0);
        if (!w->isVisible()) {
            delete w;
            w = panelfx::Start({});
            ASSERT_TRUE(w->is_ok());
            p = w->get_panel();
            p->watchTiming = std::make_shared<CWatchTiming>(CWatchTiming{5, 100, 100, 20});
        }
        w->show();
    }
    void Bind(const std::string &path) { ASSERT_EQ(p->BindToPathAndRefresh(U(path)), S_OK); }
    int Index(const std::string &name) {
        QTableWidget *t = w->get_list_view();
        // The name column shows the masked name (no right-to-left override, short blank runs).
        const UString masked = MaskedItemName(U(name));
        const QString shown = QString::fromWCharArray(masked.Ptr(), (int)masked.Len());
        for (int r = 0; r < t->rowCount(); r++)
            if (t->item(r, 0) && t->item(r, 0)->text() == shown) return p->GetRealItemIndex(r);
        ADD_FAILURE() << "no row " << name;
        return -1;
    }
    std::string Prefix() { return S(p->currentFolderPrefix); }

    // Python's zipfile reading name inside the zip that is member inner of outer (a zip or a tar).
    std::string ReadNested(const std::string &outer, const std::string &inner, const std::string &name,
                           const std::string &password = "") {
        return Shell("/usr/bin/python3 -c \"import io, sys, tarfile, zipfile\n"
                     "o, i, n, pw = sys.argv[1:5]\n"
                     "pw = pw.encode() or None\n"
                     "if zipfile.is_zipfile(o):\n"
                     "  data = zipfile.ZipFile(o).read(i)\n"
                     "else:\n"
                     "  data = tarfile.open(o).extractfile(i).read()\n"
                     "print(zipfile.ZipFile(io.BytesIO(data)).read(n, pwd=pw).decode(), end='')\" '" +
                     outer + "' '" + inner + "' '" + name + "' '" + password + "' 2>&1");
    }

    TempFolder dir, bin;
    std::string oldPath;
    int threadsBefore = 0;
    mainwindow *w = nullptr;
    CPanel *p = nullptr;
};

// dir/box/outer.<kind> holds inner.zip (note.txt, keep.txt, docs/readme.txt) and other.txt.
void MakeNested(const std::string &dir, const std::string &kind) {
    ASSERT_EQ(Sh("cd '" + dir + "' && mkdir -p src t box && printf old > src/note.txt && printf keep > src/keep.txt" +
                 " && mkdir -p src/docs && printf 'read me' > src/docs/readme.txt && printf other > t/other.txt" +
                 " && (cd src && zip -qr ../t/inner.zip note.txt keep.txt docs)" +
                 (kind == "zip" ? " && (cd t && zip -q ../box/outer.zip inner.zip other.txt)"
                                : " && tar czf box/outer.tar.gz -C t inner.zip other.txt")),
              0);
}

TEST_F(OpenItems, NestedArchivesOpenLevelByLevelAndCloseBackUp) {
    MakeNested(dir.Path(), "tar.gz");
    Bind(dir / "box");
    p->OpenItem(Index("outer.tar.gz"), true, false, nullptr);
    ASSERT_EQ(p->parentFolders.Size(), 1u);
    EXPECT_EQ(Prefix(), dir / "box/outer.tar.gz/");
    p->OpenItem(Index("inner.zip"), true, false, nullptr);
    ASSERT_EQ(p->parentFolders.Size(), 2u);
    EXPECT_EQ(Prefix(), dir / "box/outer.tar.gz/inner.zip/");
    // A tar inside gzip cannot be rewritten: its nested archive is read from memory.
    EXPECT_TRUE(p->parentFolders.Back().IsVirtual);
    const std::string innerTemp = S(p->parentFolders.Back().FolderPath);
    EXPECT_EQ(innerTemp.rfind("/tmp/tarnovaO", 0), 0u) << innerTemp;
    p->OpenFolder(Index("docs"));
    EXPECT_EQ(Prefix(), dir / "box/outer.tar.gz/inner.zip/docs/");
    EXPECT_GE(Index("readme.txt"), 0);

    extracttest::CDialogScript script; // no question on the way up: nothing changed
    p->OpenParentFolder();
    p->OpenParentFolder();
    EXPECT_EQ(Prefix(), dir / "box/outer.tar.gz/");
    EXPECT_EQ(p->parentFolders.Size(), 1u);
    UStringVector selected;
    p->GetSelectedNames(selected);
    ASSERT_EQ(selected.Size(), 1u);
    EXPECT_EQ(S(selected[0]), "inner.zip");
    EXPECT_FALSE(Exists(innerTemp));
    p->OpenParentFolder();
    EXPECT_EQ(Prefix(), dir / "box/");
    EXPECT_TRUE(p->parentFolders.IsEmpty());
    EXPECT_EQ(script.shown.size(), 0u);

    // Inside a zip the nested zip gets a file of its own, so that it can be written back.
    MakeNested(dir.Path(), "zip");
    Bind(dir / "box");
    p->OpenItem(Index("outer.zip"), true, false, nullptr);
    p->OpenItem(Index("inner.zip"), true, false, nullptr);
    ASSERT_EQ(p->parentFolders.Size(), 2u);
    EXPECT_FALSE(p->parentFolders.Back().IsVirtual);
    EXPECT_EQ(ReadFile(S(p->parentFolders.Back().FilePath)), ReadFile(dir / "t/inner.zip"));
}

// A history entry of an archive inside an archive (from the File menu) opens the inner archive
// again, and a folder inside it too.
TEST_F(OpenItems, HistoryEntriesOfANestedArchiveOpenIt) {
    MakeNested(dir.Path(), "zip");
    const std::string outer = dir / "box/outer.zip";
    Bind(outer);
    p->OpenItem(Index("inner.zip"), true, false, nullptr);
    ASSERT_EQ(p->parentFolders.Size(), 2u);
    p->OpenFolder(Index("docs"));
    UStringVector history;
    p->FoldersHistory(history);
    ASSERT_GE(history.Size(), 2u);
    EXPECT_EQ(S(history[0]), outer + "/inner.zip/docs/");
    EXPECT_EQ(S(history[1]), outer + "/inner.zip/");
    extracttest::CDialogScript script;
    for (unsigned i : {1u, 0u}) {
        const std::string entry = S(history[i]);
        SCOPED_TRACE(entry);
        Bind(dir.Path());
        ASSERT_EQ(p->BindToPathAndRefresh(history[i]), S_OK);
        EXPECT_EQ(Prefix(), entry);
        EXPECT_EQ(p->parentFolders.Size(), 2u);
        EXPECT_GE(Index(i ? "note.txt" : "readme.txt"), 0);
    }
    EXPECT_EQ(script.shown.size(), 0u);
}

// top.zip holds outer.zip, which holds inner.zip, which holds note.txt: the change reaches the
// file on disk through all three levels.
TEST_F(OpenItems, ChangedCopyGoesBackThroughEveryLevelToTheFileOnDisk) {
    MakeNested(dir.Path(), "zip");
    ASSERT_EQ(Sh("cd '" + dir.Path() + "/box' && zip -q ../top.zip outer.zip"), 0);
    const std::string top = dir / "top.zip";
    Bind(top);
    p->OpenItem(Index("outer.zip"), true, false, nullptr);
    p->OpenItem(Index("inner.zip"), true, false, nullptr);
    ASSERT_EQ(p->parentFolders.Size(), 3u);
    EXPECT_EQ(Prefix(), dir / "top.zip/outer.zip/inner.zip/");
    extracttest::CDialogScript script;
    p->EditItem(Index("note.txt"), true);
    ASSERT_TRUE(apptest::RunUntil([&] { return Edited().size() == 1; }));
    const std::string copy = Edited()[0];
    EXPECT_EQ(copy.rfind("/tmp/tarnovaO", 0), 0u) << copy;
    EXPECT_EQ(ReadFile(copy), "old");
    Work();
    ASSERT_TRUE(WriteFile(copy, "new data, longer than before"));
    StopPrograms();
    // The question comes when the program has ended; the script answers it with OK.
    ASSERT_TRUE(apptest::RunUntil([&] { return !Exists(copy); }, 10000));
    ASSERT_EQ(script.boxTexts.size(), 1u);
    EXPECT_EQ(script.boxTexts[0].toStdString(), "文件note.txt已修改。\n你想在压缩文件中更新它？");
    auto read = [&](const std::string &name) {
        return Shell("/usr/bin/python3 -c \"import io, sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "for member in ('outer.zip', 'inner.zip'):\n"
                     "  z = zipfile.ZipFile(io.BytesIO(z.read(member)))\n"
                     "print(z.read(sys.argv[2]).decode(), end='')\" '" +
                     top + "' '" + name + "' 2>&1");
    };
    EXPECT_EQ(read("note.txt"), "new data, longer than before");
    EXPECT_EQ(read("keep.txt"), "keep");
    EXPECT_EQ(read("docs/readme.txt"), "read me");
    EXPECT_EQ(ReadNested(top, "outer.zip", "other.txt"), "other");
    // Each level's own file went up with it: leaving the levels asks nothing more.
    p->OpenParentFolder();
    p->OpenParentFolder();
    EXPECT_EQ(p->parentFolders.Size(), 1u);
    EXPECT_EQ(script.boxTexts.size(), 1u);
    EXPECT_EQ(script.Unexpected(), "");
}

// Files added inside a nested level change only that level's file; leaving the level, one step
// up or straight to the root, offers to carry it up into the archive on disk.
TEST_F(OpenItems, LeavingAChangedNestedLevelWritesItIntoTheLevelAbove) {
    for (const bool toRoot : {false, true}) {
        SCOPED_TRACE(toRoot ? "to the root" : "one step up");
        const std::string base = dir / (toRoot ? "root" : "up");
        Sh("mkdir -p '" + base + "'");
        MakeNested(base, "zip");
        const std::string outer = base + "/box/outer.zip";
        WriteFile(base + "/added.txt", "added text");
        Bind(outer);
        p->OpenItem(Index("inner.zip"), true, false, nullptr);
        ASSERT_EQ(p->parentFolders.Size(), 2u);
        UStringVector paths;
        paths.Add(U("added.txt"));
        extracttest::CDialogScript script;
        ASSERT_EQ(p->CopyFrom(false, U(base + "/"), paths, true, nullptr), S_OK);
        EXPECT_EQ(Shell("unzip -l '" + outer + "' | grep -c added"), "0\n");
        if (toRoot)
            p->OpenRootFolder();
        else
            p->OpenParentFolder();
        EXPECT_EQ(p->parentFolders.Size(), toRoot ? 0u : 1u);
        ASSERT_EQ(script.boxTexts.size(), 1u);
        EXPECT_EQ(script.boxTexts[0].toStdString(), "文件inner.zip已修改。\n你想在压缩文件中更新它？");
        EXPECT_EQ(ReadNested(outer, "inner.zip", "added.txt"), "added text");
        EXPECT_EQ(ReadNested(outer, "inner.zip", "note.txt"), "old");
        EXPECT_EQ(script.Unexpected(), "");
        p->CloseOpenFolders();
    }
}

// Another program writes the archive on disk while a nested level is open: leaving the changed level writes it into
// the archive as that program left it; when that program replaced the nested archive itself, the level's file stays
// and the window says where.
TEST_F(OpenItems, LeavingAChangedNestedLevelKeepsWhatAnotherProgramWroteAbove) {
    for (const bool innerToo : {false, true}) {
        SCOPED_TRACE(innerToo ? "inner replaced too" : "item added");
        const std::string base = dir / (innerToo ? "inner" : "added");
        Sh("mkdir -p '" + base + "'");
        MakeNested(base, "zip");
        const std::string outer = base + "/box/outer.zip";
        WriteFile(base + "/added.txt", "added text");
        WriteFile(base + "/t/theirs.txt", "theirs");
        Bind(outer);
        p->OpenItem(Index("inner.zip"), true, false, nullptr);
        ASSERT_EQ(p->parentFolders.Size(), 2u);
        const std::string levelFile = S(p->parentFolders.Back().FilePath);
        UStringVector paths;
        paths.Add(U("added.txt"));
        extracttest::CDialogScript script;
        ASSERT_EQ(p->CopyFrom(false, U(base + "/"), paths, true, nullptr), S_OK);
        const std::string other =
            innerToo ? "rm inner.zip && zip -q inner.zip theirs.txt && zip -q ../box/outer.zip inner.zip"
                     : "zip -q ../box/outer.zip theirs.txt";
        ASSERT_EQ(Sh("cd '" + base + "/t' && " + other), 0);
        p->OpenParentFolder();
        EXPECT_EQ(p->parentFolders.Size(), 1u);
        EXPECT_EQ(script.boxTexts.at(0).toStdString(), "文件inner.zip已修改。\n你想在压缩文件中更新它？");
        if (!innerToo) {
            EXPECT_EQ(script.boxTexts.size(), 1u);
            EXPECT_EQ(ReadNested(outer, "inner.zip", "added.txt"), "added text");
            EXPECT_EQ(Shell("unzip -p '" + outer + "' theirs.txt"), "theirs");
        } else {
            ASSERT_EQ(script.boxTexts.size(), 2u);
            const std::string failure = script.boxTexts[1].toStdString();
            EXPECT_NE(failure.find(levelFile), std::string::npos) << failure;
            EXPECT_NE(failure.find("压缩包在打开后已被其他程序修改"), std::string::npos) << failure;
            EXPECT_EQ(ReadNested(outer, "inner.zip", "theirs.txt"), "theirs");
            EXPECT_EQ(Shell("unzip -p '" + levelFile + "' added.txt"), "added text");
            Sh("rm -rf \"$(dirname '" + levelFile + "')\"");
        }
        EXPECT_EQ(script.Unexpected(), "");
        p->CloseOpenFolders();
    }
}

// The program ends after its archive was closed: nothing is asked or written, the copy stays and
// the user is told where.
TEST_F(OpenItems, ChangedCopyOfAClosedArchiveIsKept) {
    MakeNested(dir.Path(), "zip");
    const std::string outer = dir / "box/outer.zip";
    const std::string before = ReadFile(outer);
    Bind(outer);
    extracttest::CDialogScript script;
    p->EditItem(Index("other.txt"), true);
    ASSERT_TRUE(apptest::RunUntil([&] { return Edited().size() == 1; }));
    const std::string copy = Edited()[0];
    Work();
    Bind(dir.Path());
    ASSERT_TRUE(WriteFile(copy, "changed later"));
    StopPrograms();
    ASSERT_TRUE(apptest::RunUntil([&] { return script.boxTexts.size() == 1; }, 10000));
    EXPECT_EQ(script.boxTexts[0].toStdString(),
              "文件other.txt已修改，但无法在压缩文件中更新。\n修改后的文件保留在：\n" + copy);
    EXPECT_TRUE(apptest::RunUntil([&] { return p->openedItems.empty(); }));
    EXPECT_EQ(script.boxTexts.size(), 1u);
    EXPECT_EQ(ReadFile(copy), "changed later");
    EXPECT_EQ(ReadFile(outer), before);
    Sh("rm -rf \"$(dirname '" + copy + "')\"");
}

// A tar.gz cannot be rewritten: no write-back question that could only fail, only where the copy is.
TEST_F(OpenItems, ChangeInsideAZipInATarGzStopsWithAMessageAndLosesNothing) {
    MakeNested(dir.Path(), "tar.gz");
    const std::string outer = dir / "box/outer.tar.gz";
    const std::string before = ReadFile(outer);
    Bind(outer);
    p->OpenItem(Index("inner.zip"), true, false, nullptr);
    ASSERT_EQ(p->parentFolders.Size(), 2u);
    extracttest::CDialogScript script;
    p->EditItem(Index("note.txt"), true);
    ASSERT_TRUE(apptest::RunUntil([&] { return Edited().size() == 1; }));
    const std::string copy = Edited()[0];
    Work();
    ASSERT_TRUE(WriteFile(copy, "kept change"));
    StopPrograms();
    ASSERT_TRUE(apptest::RunUntil([&] { return p->openedItems.empty(); }, 10000));
    ASSERT_EQ(script.boxTexts.size(), 1u);
    EXPECT_EQ(script.boxTexts[0].toStdString(),
              "文件note.txt已修改，但无法在压缩文件中更新。\n修改后的文件保留在：\n" + copy);
    EXPECT_EQ(ReadFile(copy), "kept change");
    EXPECT_EQ(ReadFile(outer), before);
    Sh("rm -rf \"$(dirname '" + copy + "')\"");
}

TEST_F(OpenItems, EncryptedArchivesAskTheirPasswordOncePerLevel) {
    ASSERT_EQ(Sh("cd '" + dir.Path() + "' && printf aaa > a.txt && printf bbb > b.txt" +
                 " && zip -q -P innerpw inner.zip a.txt b.txt && zip -q -P outerpw outer.zip inner.zip"),
              0);
    extracttest::CDialogScript script;
    script.Add("passwordwindow", extracttest::TypePassword("outerpw"));
    script.Add("passwordwindow", extracttest::TypePassword("innerpw"));
    Bind(dir / "outer.zip");
    p->OpenItem(Index("inner.zip"), true, false, nullptr);
    ASSERT_EQ(p->parentFolders.Size(), 2u);
    EXPECT_EQ(script.shown["passwordwindow"], 1);
    p->EditItem(Index("a.txt"), true);
    p->EditItem(Index("b.txt"), true);
    EXPECT_EQ(script.shown["passwordwindow"], 2);
    ASSERT_TRUE(apptest::RunUntil([&] { return Edited().size() == 2; }));
    EXPECT_EQ(ReadFile(Edited()[0]), "aaa");
    EXPECT_EQ(ReadFile(Edited()[1]), "bbb");
    // Leaving the nested level and coming back asks the outer level's password no more.
    p->OpenParentFolder();
    p->OpenItem(Index("inner.zip"), true, false, nullptr);
    EXPECT_EQ(p->parentFolders.Size(), 2u);
    EXPECT_EQ(script.shown["passwordwindow"], 2);

    // A 7z with encrypted names asks when it opens, and its items need no second question.
    ASSERT_EQ(Sh("cd '" + dir.Path() +
                 "' && printf ccc > c.txt && /usr/bin/python3 -c \"import py7zr\n"
                 "with py7zr.SevenZipFile('secret.7z', 'w', password='sevenpw', header_encryption=True) as z:\n"
                 "  z.write('c.txt')\" && zip -q -P outerpw outer.zip secret.7z"),
              0);
    script.Add("passwordwindow", extracttest::TypePassword("outerpw"));
    script.Add("passwordwindow", extracttest::TypePassword("sevenpw"));
    Bind(dir.Path()); // closes the levels: outer.zip has changed on disk
    Bind(dir / "outer.zip");
    p->OpenItem(Index("secret.7z"), true, false, nullptr);
    ASSERT_EQ(p->parentFolders.Size(), 2u);
    EXPECT_TRUE(p->parentFolders.Back().UsePassword);
    EXPECT_EQ(script.shown["passwordwindow"], 4);
    p->EditItem(Index("c.txt"), true);
    ASSERT_TRUE(apptest::RunUntil([&] { return Edited().size() == 3; }));
    EXPECT_EQ(ReadFile(Edited()[2]), "ccc");
    EXPECT_EQ(script.shown["passwordwindow"], 4);
    EXPECT_EQ(script.Unexpected(), "");
}

// A wrong password for an item is not remembered for its level: the next try asks again.
// ZipCrypto checks a password against one byte: the second wrong one is found to pass that check,
// and shows only as bad data.
TEST_F(OpenItems, AWrongItemPasswordIsAskedAgain) {
    ASSERT_EQ(Sh("cd '" + dir.Path() + "' && printf aaa > a.txt && zip -q -P rightpw enc.zip a.txt"), 0);
    std::string passesCheck = Shell(
        "/usr/bin/python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
        "for i in range(100000):\n  p = 'wrong%d' % i\n  try:\n    z.read('a.txt', pwd=p.encode())\n"
        "  except RuntimeError:\n    continue\n  except zipfile.BadZipFile:\n    print(p, end='')\n    break\n\" '" +
        (dir / "enc.zip") + "'");
    ASSERT_NE(passesCheck, "");
    size_t edited = 0;
    const std::string rejected = testsupport::ZipCryptoRejectedPassword(dir / "enc.zip", "wrongpw");
    ASSERT_NE(rejected, "");
    for (const std::string &wrong : {rejected, passesCheck}) {
        SCOPED_TRACE(wrong);
        // Each round on a fresh archive: nothing of the round before is kept.
        ASSERT_EQ(Sh("cd '" + dir.Path() + "' && cp enc.zip enc" + std::to_string(edited) + ".zip"), 0);
        extracttest::CDialogScript script;
        script.Add("passwordwindow", extracttest::TypePassword(QString::fromStdString(wrong)));
        Bind(dir / ("enc" + std::to_string(edited) + ".zip"));
        p->EditItem(Index("a.txt"), true);
        ASSERT_EQ(script.shown["passwordwindow"], 1);
        EXPECT_EQ(Edited().size(), edited);
        EXPECT_FALSE(p->parentFolders.Back().UsePassword);
        script.Add("passwordwindow", extracttest::TypePassword("rightpw"));
        p->EditItem(Index("a.txt"), true);
        EXPECT_EQ(script.shown["passwordwindow"], 2);
        edited++;
        ASSERT_TRUE(apptest::RunUntil([&] { return Edited().size() == edited; }));
        EXPECT_EQ(ReadFile(Edited().back()), "aaa");
        EXPECT_EQ(script.Unexpected(), "");
    }
}

// A split zip made by zip -s (name.z01 ... name.zip) and numbered volumes (name.zip.001 ...),
// each opened from its first volume.
TEST_F(OpenItems, SplitArchivesOpenFromTheirFirstVolume) {
    ASSERT_EQ(Sh("cd '" + dir.Path() + "' && head -c 200000 /dev/urandom > big.bin && printf hi > small.txt" +
                 " && zip -q -s 64k split.zip big.bin small.txt && zip -q whole.zip big.bin small.txt" +
                 " && split -b 70000 --numeric-suffixes=1 -a 3 whole.zip whole.zip."),
              0);
    const std::string big = ReadFile(dir / "big.bin");
    for (const std::string first : {"split.z01", "whole.zip.001"}) {
        SCOPED_TRACE(first);
        Bind(dir.Path());
        // The other volumes come through the open callback, found beside the first one.
        p->OpenItem(Index(first), true, false, nullptr);
        ASSERT_EQ(p->parentFolders.Size(), 1u);
        // small.txt lies in the last volume; big.bin runs through all of them.
        extracttest::CDialogScript script;
        // The program keeps the copies while it runs.
        WriteFile(bin / "hold", "");
        const size_t before = Opened().size();
        p->OpenItem(Index("small.txt"), false, true, nullptr);
        p->OpenItem(Index("big.bin"), false, true, nullptr);
        std::vector<std::string> copies = WaitOpened(before + 2);
        for (const QString &text : script.boxTexts)
            ADD_FAILURE() << text.toStdString();
        ASSERT_EQ(copies.size(), before + 2);
        copies.erase(copies.begin(), copies.begin() + (std::ptrdiff_t)before);
        if (ReadFile(copies[0]) != "hi") std::swap(copies[0], copies[1]);
        EXPECT_EQ(ReadFile(copies[0]), "hi");
        EXPECT_TRUE(ReadFile(copies[1]) == big);
        // Once the program has ended its copies go.
        Work();
        StopPrograms();
        ASSERT_TRUE(apptest::RunUntil([&] { return p->openedItems.empty(); }, 10000));
        for (const std::string &copy : copies)
            EXPECT_FALSE(Exists(copy.substr(0, copy.rfind('/'))));
        p->OpenParentFolder();
        EXPECT_TRUE(p->parentFolders.IsEmpty());
    }
    // A volume set is read only: nothing would rewrite all of its volumes.
    Bind(dir / "split.z01");
    EXPECT_TRUE(p->IsThereReadOnlyFolder() || !CanWriteIntoFolder(p->currentFolder));
    // Without its other volumes the first one holds no more than its own part.
    ASSERT_EQ(Sh("cd '" + dir.Path() + "' && mkdir alone && cp whole.zip.001 split.z01 alone/"), 0);
    Bind(dir / "alone");
    extracttest::CDialogScript script;
    for (const std::string first : {"split.z01", "whole.zip.001"}) {
        Bind(dir / "alone");
        p->OpenItem(Index(first), true, false, nullptr);
        QTableWidget *t = w->get_list_view();
        for (int r = 0; r < t->rowCount(); r++)
            EXPECT_NE(t->item(r, 0)->text().toStdString(), "small.txt") << first;
    }
    // The part that opens says that it ends too soon.
    EXPECT_TRUE(apptest::RunUntil([&] {
        for (const QString &text : script.boxTexts)
            if (text.contains(QString::fromUtf8("文件末端错误"))) return true;
        return false;
    }));
}

TEST_F(OpenItems, DisguisedNamesAreRefusedBeforeAnythingOpens) {
    const std::string spaces = "a.txt     .sh";
    const std::string rlo = "photo\xE2\x80\xAEgpj.exe";
    ASSERT_EQ(Sh("cd '" + dir.Path() + "' && mkdir disk && printf x > 'disk/" + spaces + "' && printf x > 'disk/" +
                 rlo + "' && (cd disk && zip -q ../names.zip *)"),
              0);
    for (const std::string folder : {"disk", "names.zip"}) {
        Bind(dir / folder);
        for (const std::string &name : {spaces, rlo}) {
            SCOPED_TRACE(folder + "/" + name);
            extracttest::CDialogScript script;
            p->OpenItem(Index(name), true, true, nullptr);
            p->EditItem(Index(name), true);
            ASSERT_EQ(script.boxTexts.size(), 2u);
            EXPECT_EQ(script.boxTexts[0].toStdString().rfind("此文件似乎是病毒文件", 0), 0u);
        }
    }
    apptest::RunUntil([] { return false; }, 300);
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(Edited().empty());
    EXPECT_TRUE(p->openedItems.empty());
}

// A plain file goes to the desktop's program; a document that is a zip inside goes there too,
// from an archive after being copied out, not opened as an archive.
TEST_F(OpenItems, PlainFilesAndDocumentsGoToTheDesktopProgram) {
    ASSERT_EQ(Sh("cd '" + dir.Path() + "' && printf text > plain.txt && printf x > x.xml && zip -q report.docx x.xml" +
                 " && zip -q pack.zip report.docx plain.txt"),
              0);
    Bind(dir.Path());
    p->OpenItem(Index("plain.txt"), true, true, nullptr);
    p->OpenItem(Index("report.docx"), true, true, nullptr);
    std::vector<std::string> opened = WaitOpened(2);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{dir / "plain.txt", dir / "report.docx"}));
    EXPECT_TRUE(p->parentFolders.IsEmpty());
    // Folders go to the desktop too: an item, or the parent of the shown folder.
    Sh("mkdir '" + dir.Path() + "/sub'");
    Bind(dir.Path());
    p->OpenFolderExternal(Index("sub"));
    WaitOpened(3);
    p->OpenFolderExternal(-1);
    opened = WaitOpened(4);
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[2], dir / "sub/");
    EXPECT_EQ(opened[3], "/tmp/");

    Bind(dir / "pack.zip");
    p->OpenItem(Index("report.docx"), true, true, nullptr);
    EXPECT_EQ(p->parentFolders.Size(), 1u);
    opened = WaitOpened(5);
    ASSERT_EQ(opened.size(), 5u);
    const std::string copy = opened[4];
    EXPECT_EQ(copy.rfind("/tmp/tarnovaO", 0), 0u) << copy;
    EXPECT_EQ(ReadFile(copy), ReadFile(dir / "report.docx"));
    // No program is seen with the copy (the opener handed it to a running instance): the watch
    // gives up, and the copy stays listed for the close question, since that instance may have it.
    ASSERT_TRUE(apptest::RunUntil([&] { return _module.running_threads() <= threadsBefore; }, 10000));
    apptest::RunUntil([] { return false; }, 100);
    EXPECT_TRUE(Exists(copy));
    ASSERT_EQ(p->openedItems.size(), 1u);
    EXPECT_EQ(S(p->openedItems[0]->FilePath), copy);
}

// outer.zip > inner.zip with an item deleted inside, then the window closed: the close path asks
// as leaving the level does, and the answer decides what outer.zip holds.
TEST_F(OpenItems, ClosingTheWindowAsksForEveryChangedLevel) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "answered OK" : "answered cancel");
        const std::string base = dir / (yes ? "yes" : "no");
        Sh("mkdir -p '" + base + "'");
        MakeNested(base, "zip");
        const std::string outer = base + "/box/outer.zip";
        const std::string before = ReadFile(outer);
        w->show();
        Bind(outer);
        p->OpenItem(Index("inner.zip"), true, false, nullptr);
        ASSERT_EQ(p->parentFolders.Size(), 2u);
        const std::string innerCopy = S(p->parentFolders.Back().FilePath);
        extracttest::CDialogScript script;
        script.Add("messagebox", apptest::Answer("pushButton_ok")); // the delete
        script.Add("messagebox", apptest::Answer(yes ? "pushButton_ok" : "pushButton_cancle"));
        QTableWidget *t = w->get_list_view();
        t->clearSelection();
        t->selectRow(t->row(t->findItems("keep.txt", Qt::MatchExactly).value(0)));
        p->DeleteItems(true);
        ASSERT_EQ(ReadFile(outer), before) << "the change is only in the level's own file so far";
        // While an operation still holds the panel the close waits for it, dropping nothing.
        p->busyOperations++;
        apptest::Click(w, "btn_close");
        apptest::RunUntil([] { return false; }, 300);
        EXPECT_EQ(script.boxTexts.size(), 1u);
        EXPECT_EQ(p->parentFolders.Size(), 2u);
        p->busyOperations--;
        ASSERT_TRUE(apptest::RunUntil([&] { return p->parentFolders.IsEmpty(); }));
        ASSERT_EQ(script.boxTexts.size(), 2u);
        EXPECT_EQ(script.boxTexts[1].toStdString(), "文件inner.zip已修改。\n你想在压缩文件中更新它？");
        EXPECT_TRUE(p->parentFolders.IsEmpty());
        EXPECT_FALSE(Exists(innerCopy));
        if (yes) {
            EXPECT_EQ(ReadNested(outer, "inner.zip", "note.txt"), "old");
            EXPECT_NE(ReadNested(outer, "inner.zip", "keep.txt").find("KeyError"), std::string::npos);
        } else {
            EXPECT_EQ(ReadFile(outer), before);
        }
        EXPECT_EQ(script.Unexpected(), "");
        // The next round starts with a fresh window.
        delete w;
        w = panelfx::Start({});
        ASSERT_TRUE(w->is_ok());
        p = w->get_panel();
        p->watchTiming = std::make_shared<CWatchTiming>(CWatchTiming{5, 100, 100, 20});
    }
}

// Copies still open in their programs when the window closes: closing asks first, naming them;
// closing anyway offers the changed one for write-back, deletes neither and says where they are,
// so that a program that saves after the close still finds its file.
TEST_F(OpenItems, ClosingTheWindowLeavesCopiesWithTheirPrograms) {
    // The editor waits for the user, then saves.
    ASSERT_TRUE(WriteFile(bin / "gnome-terminal",
                          "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" >> '" + Log() + "'\nwhile [ ! -e '" +
                              (bin / "stop") + "' ]; do sleep 0.05; done\n" +
                              "printf 'saved after the close' > \"$3\"\n",
                          0755));
    MakeNested(dir.Path(), "zip");
    const std::string outer = dir / "box/outer.zip";
    w->show();
    Bind(outer);
    {
        // Its own script, gone before the next one's: two scripts would race for one box.
        extracttest::CDialogScript script;
        p->EditItem(Index("other.txt"), true);
        p->EditItem(Index("inner.zip"), true);
        ASSERT_TRUE(apptest::RunUntil([&] { return Edited().size() == 2; }));
        const std::vector<std::string> copies = Edited();
        Work();
        ASSERT_TRUE(WriteFile(copies[0], "changed while open"));
        ASSERT_EQ(p->openedItems.size(), 2u);

        // Each copy by its path: copies of one item read alike by their names.
        const std::string question = "以下文件仍在其他程序中打开：\n" + copies[0] + "\n" + copies[1] +
                                     "\n退出后，再对它们所做的修改将无法更新到压缩文件中。\n确定要退出吗？";
        script.Add("messagebox", apptest::Answer("pushButton_cancle"));
        apptest::Click(w, "btn_close");
        ASSERT_EQ(script.boxTexts.size(), 1u);
        EXPECT_EQ(script.boxTexts[0].toStdString(), question);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(p->openedItems.size(), 2u);
        EXPECT_EQ(S(p->currentFolderPrefix), outer + "/");

        // Closing anyway: the write-back question for the changed copy is answered OK too.
        apptest::Click(w, "btn_close");
        ASSERT_EQ(script.boxTexts.size(), 4u);
        EXPECT_EQ(script.boxTexts[1].toStdString(), question);
        EXPECT_EQ(script.boxTexts[2].toStdString(), "文件other.txt已修改。\n你想在压缩文件中更新它？");
        EXPECT_EQ(script.boxTexts[3].toStdString(),
                  "以下文件仍在其他程序中打开，它们的副本保留在：\n" + copies[0] + "\n" + copies[1]);
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(p->openedItems.empty());
        EXPECT_EQ(Shell("unzip -p '" + outer + "' other.txt"), "changed while open");
        for (const std::string &copy : copies)
            EXPECT_TRUE(Exists(copy)) << copy;
        // The programs save after the close: their files are still there to take it.
        StopPrograms();
        for (const std::string &copy : copies) {
            EXPECT_TRUE(apptest::RunUntil([&] { return GetPIDbyCmdline(copy.c_str(), false, true) < 1; }));
            EXPECT_EQ(ReadFile(copy), "saved after the close");
        }
        EXPECT_EQ(script.Unexpected(), "");
        for (const std::string &copy : copies)
            Sh("rm -rf \"$(dirname '" + copy + "')\"");
    }

    // One item alone is named in the question, and the box says where its copy stays.
    delete w;
    w = panelfx::Start({});
    ASSERT_TRUE(w->is_ok());
    p = w->get_panel();
    p->watchTiming = std::make_shared<CWatchTiming>(CWatchTiming{5, 100, 100, 20});
    Sh("rm -f '" + (bin / "stop") + "' '" + Log() + "'");
    w->show();
    Bind(outer);
    extracttest::CDialogScript single;
    p->EditItem(Index("other.txt"), true);
    ASSERT_TRUE(apptest::RunUntil([&] { return Edited().size() == 1; }));
    const std::string copy = Edited()[0];
    Work();
    apptest::Click(w, "btn_close");
    ASSERT_EQ(single.boxTexts.size(), 2u);
    EXPECT_EQ(single.boxTexts[0].toStdString(), "文件" + copy + "仍在其他程序中打开。\n"
                                                "退出后，再对它所做的修改将无法更新到压缩文件中。\n确定要退出吗？");
    EXPECT_EQ(single.boxTexts[1].toStdString(), "文件other.txt仍在其他程序中打开，它的副本保留在：\n" + copy);
    EXPECT_TRUE(Exists(copy));
    StopPrograms();
    EXPECT_TRUE(apptest::RunUntil([&] { return GetPIDbyCmdline(copy.c_str(), false, true) < 1; }));
    EXPECT_EQ(ReadFile(copy), "saved after the close");
    EXPECT_EQ(single.Unexpected(), "");
    Sh("rm -rf \"$(dirname '" + copy + "')\"");
}

// A copy its program changed is offered for its archive however the change comes: at once, by an
// opener that waits before it changes the copy, before the panel leaves the level (a nested one
// too), on each of two visits to the archive, and on a later visit for a change made after the
// panel left. Each change is offered once, the archive gets every one, and a copy whose program
// may still have it stays where it is.
TEST_F(OpenItems, EveryChangedCopyIsOfferedWhileItsArchiveCanTakeIt) {
    enum EHow { Wait, Leave, LeaveNested, TwoVisits, LaterVisit };
    struct Case {
        const char *name;
        const char *opener; // the body of the stand-in xdg-open, the path in $1
        EHow how;
        int offers;
        const char *expected; // other.txt in outer.zip, or note.txt in its inner.zip
    };
    const std::string hold = bin / "hold";
    const std::string appendAndHold = "printf ' added' >> \"$1\"\nwhile [ -e '" + hold + "' ]; do sleep 0.05; done\n";
    const std::string change = bin / "change";
    const std::string changeWhenToldAndHold = "while [ ! -e '" + change + "' ]; do sleep 0.05; done\n" + appendAndHold;
    const Case cases[] = {
        {"at once", "printf ' added' >> \"$1\"\n", Wait, 1, "other added"},
        {"opener waits", "sleep 0.3\nprintf ' added' >> \"$1\"\n", Wait, 1, "other added"},
        {"then leave", appendAndHold.c_str(), Leave, 1, "other added"},
        {"then leave a nested level", appendAndHold.c_str(), LeaveNested, 1, "old added"},
        {"two visits", appendAndHold.c_str(), TwoVisits, 2, "other added added"},
        {"changed after leaving", changeWhenToldAndHold.c_str(), LaterVisit, 1, "other added"},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir / std::to_string(round++);
        Sh("mkdir -p '" + base + "'");
        MakeNested(base, "zip");
        const std::string outer = base + "/box/outer.zip";
        Sh("rm -f '" + (bin / "stop") + "' '" + OpenedLog() + "' '" + change + "'");
        WriteFile(hold, "");
        UseOpenerAndShow(c.opener);
        Bind(outer);
        extracttest::CDialogScript script; // every box answered OK
        const std::string item = c.how == LeaveNested ? "note.txt" : "other.txt";
        const QString question = QString::fromStdString("文件" + item + "已修改。\n你想在压缩文件中更新它？");
        auto offers = [&] { return (int)std::count(script.boxTexts.begin(), script.boxTexts.end(), question); };
        auto openAndChange = [&](size_t nth) {
            p->OpenItem(Index(item), true, true, nullptr);
            const std::string copy = WaitOpened(nth).at(nth - 1);
            EXPECT_TRUE(apptest::RunUntil([&] { return ReadFile(copy).find(" added") != std::string::npos; }));
        };
        switch (c.how) {
        case Wait:
            openAndChange(1);
            EXPECT_TRUE(apptest::RunUntil([&] { return offers() == 1; }, 10000));
            break;
        case Leave:
            openAndChange(1);
            Bind(base);
            EXPECT_EQ(offers(), 1);
            break;
        case LeaveNested:
            p->OpenItem(Index("inner.zip"), true, false, nullptr);
            ASSERT_EQ(p->parentFolders.Size(), 2u);
            openAndChange(1);
            p->OpenParentFolder();
            EXPECT_EQ(offers(), 1);
            EXPECT_EQ(p->parentFolders.Size(), 1u);
            break;
        case TwoVisits:
            openAndChange(1);
            Bind(base);
            EXPECT_EQ(offers(), 1);
            Bind(outer);
            openAndChange(2);
            break;
        case LaterVisit: {
            p->OpenItem(Index(item), true, true, nullptr);
            const std::string copy = WaitOpened(1).at(0);
            Bind(base);
            WriteFile(change, "");
            EXPECT_TRUE(apptest::RunUntil([&] { return ReadFile(copy).find(" added") != std::string::npos; }));
            Bind(outer);
            EXPECT_EQ(offers(), 0);
            break;
        }
        }
        apptest::Click(w, "btn_close");
        EXPECT_TRUE(apptest::RunUntil([&] { return !w->isVisible(); }));
        EXPECT_EQ(offers(), c.offers);
        if (c.how == LeaveNested)
            EXPECT_EQ(ReadNested(outer, "inner.zip", "note.txt"), c.expected);
        else
            EXPECT_EQ(Shell("unzip -p '" + outer + "' other.txt"), c.expected);
        // A copy whose opener ended with no program seen after it, its change gone back, goes with
        // the window; every other copy stays: no program was seen to let go of it.
        for (const std::string &copy : Opened()) {
            EXPECT_EQ(Exists(copy), c.how != Wait) << copy;
            Sh("rm -rf \"$(dirname '" + copy + "')\"");
        }
        EXPECT_EQ(script.Unexpected(), "");
        Sh("rm -f '" + hold + "'");
    }
}

// A link named x.zip whose target is missing: one error box, nothing opened.
// Two copies of one item taken from the same state of the archive, both changed: the first goes
// back as usual; the question for the second says that the item changed in the archive since
// that copy was taken, and accepted, the second replaces the first.
TEST_F(OpenItems, ACopyOfAnItemChangedMeanwhileInTheArchiveSaysSo) {
    MakeNested(dir.Path(), "zip");
    const std::string outer = dir / "box/outer.zip";
    const std::string hold = bin / "hold";
    WriteFile(hold, "");
    UseOpenerAndShow("while [ -e '" + hold + "' ]; do sleep 0.05; done\n");
    extracttest::CDialogScript script; // every box answered OK
    Bind(outer);
    p->OpenItem(Index("other.txt"), true, true, nullptr);
    const std::string first = WaitOpened(1).at(0);
    Bind(dir / "box");
    Bind(outer);
    p->OpenItem(Index("other.txt"), true, true, nullptr);
    const std::string second = WaitOpened(2).at(1);
    Work();
    ASSERT_TRUE(WriteFile(first, "first change"));
    ASSERT_TRUE(WriteFile(second, "second change"));
    Bind(dir / "box");
    ASSERT_GE(script.boxTexts.size(), 2u);
    EXPECT_EQ(script.boxTexts[0].toStdString(), "文件other.txt已修改。\n你想在压缩文件中更新它？");
    EXPECT_EQ(script.boxTexts[1].toStdString(),
              "文件other.txt已修改。\n压缩文件中的other.txt在此副本取出后也已更改，更新会替换那次更改。\n"
              "你想在压缩文件中更新它？");
    EXPECT_EQ(Shell("unzip -p '" + outer + "' other.txt"), "second change");
    EXPECT_EQ(script.boxTexts.size(), 2u);
    Sh("rm -f '" + hold + "'");
}

// Another program writes the archive while a copy of its item is open: the change goes into the archive as that
// program left it, keeping what it added; when that program changed the item too, the copy stays and the window says
// where it is.
TEST_F(OpenItems, AChangedCopyGoesIntoTheArchiveAsAnotherProgramLeftIt) {
    MakeNested(dir.Path(), "zip");
    const std::string outer = dir / "box/outer.zip";
    ASSERT_TRUE(WriteFile(dir / "t/added.txt", "added"));
    Bind(outer);
    extracttest::CDialogScript script; // every box answered OK
    const std::string offer = "文件other.txt已修改。\n你想在压缩文件中更新它？";
    for (const bool itemToo : {false, true}) {
        SCOPED_TRACE(itemToo);
        const size_t round = itemToo ? 1 : 0;
        WriteFile(bin / "hold", "");
        p->OpenItem(Index("other.txt"), true, true, nullptr);
        const std::string copy = WaitOpened(round + 1).at(round);
        Work();
        const std::string mine = "mine " + std::to_string(round);
        ASSERT_TRUE(WriteFile(copy, mine));
        if (itemToo) {
            ASSERT_TRUE(WriteFile(dir / "t/other.txt", "theirs"));
        }
        ASSERT_EQ(Sh("cd '" + dir.Path() + "/t' && zip -q ../box/outer.zip " + (itemToo ? "other.txt" : "added.txt")),
                  0);
        Sh("rm -f '" + (bin / "hold") + "'");
        const size_t boxes = itemToo ? 3 : 1;
        ASSERT_TRUE(apptest::RunUntil([&] { return script.boxTexts.size() == boxes; }, 10000));
        EXPECT_EQ(script.boxTexts[round].toStdString(), offer);
        EXPECT_EQ(Shell("unzip -p '" + outer + "' added.txt"), "added");
        if (!itemToo) {
            ASSERT_TRUE(apptest::RunUntil([&] { return !Exists(copy); }, 10000));
            EXPECT_EQ(Shell("unzip -p '" + outer + "' other.txt"), mine);
            continue;
        }
        const std::string failure = script.boxTexts[2].toStdString();
        EXPECT_NE(failure.find(copy), std::string::npos) << failure;
        EXPECT_NE(failure.find("压缩包在打开后已被其他程序修改"), std::string::npos) << failure;
        EXPECT_EQ(ReadFile(copy), mine);
        EXPECT_EQ(Shell("unzip -p '" + outer + "' other.txt"), "theirs");
        Sh("rm -rf \"$(dirname '" + copy + "')\"");
    }
    EXPECT_EQ(script.Unexpected(), "");
}

// An opener that hands the copy on and ends, with no program seen after it: a change it made goes
// back when offered, and that copy is then neither named at the close nor kept; a copy still as
// it was taken may yet be changed by the program nobody saw, so it is named, by its path, and kept.
TEST_F(OpenItems, ACopyHandedOnIsNamedAtTheCloseOnlyWhileAChangeMayStillCome) {
    MakeNested(dir.Path(), "zip");
    const std::string outer = dir / "box/outer.zip";
    UseOpenerAndShow("case \"$1\" in */other.txt) printf ' added' >> \"$1\";; esac\n");
    extracttest::CDialogScript script; // every box answered OK
    Bind(outer);
    p->OpenItem(Index("other.txt"), true, true, nullptr);
    const std::string changed = WaitOpened(1).at(0);
    EXPECT_TRUE(apptest::RunUntil([&] { return script.boxTexts.size() == 1; }, 10000));
    EXPECT_EQ(Shell("unzip -p '" + outer + "' other.txt"), "other added");
    p->OpenItem(Index("inner.zip"), false, true, nullptr);
    const std::string unchanged = WaitOpened(2).at(1);
    // Both watches have given up looking for a program.
    EXPECT_TRUE(apptest::RunUntil([&] { return _module.running_threads() <= threadsBefore; }, 10000));
    apptest::Click(w, "btn_close");
    EXPECT_TRUE(apptest::RunUntil([&] { return !w->isVisible(); }));
    ASSERT_EQ(script.boxTexts.size(), 3u);
    EXPECT_EQ(script.boxTexts[1].toStdString(), "文件" + unchanged + "仍在其他程序中打开。\n"
                                                "退出后，再对它所做的修改将无法更新到压缩文件中。\n确定要退出吗？");
    EXPECT_EQ(script.boxTexts[2].toStdString(), "文件inner.zip仍在其他程序中打开，它的副本保留在：\n" + unchanged);
    EXPECT_FALSE(Exists(changed));
    EXPECT_FALSE(Exists(changed.substr(0, changed.rfind('/'))));
    EXPECT_TRUE(Exists(unchanged));
    EXPECT_EQ(script.Unexpected(), "");
    Sh("rm -rf \"$(dirname '" + unchanged + "')\"");
}

TEST_F(OpenItems, ADanglingLinkNamedLikeAnArchiveGivesOneErrorBox) {
    Sh("ln -s missing.zip '" + dir.Path() + "/x.zip'");
    Bind(dir.Path());
    extracttest::CDialogScript script;
    p->OpenItem(Index("x.zip"), true, true, nullptr);
    apptest::RunUntil([] { return false; }, 200);
    EXPECT_EQ(script.boxTexts.size(), 1u);
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(p->parentFolders.IsEmpty());
}

// A file named as an archive that does not open as one is damaged: one box says so, and no
// other program gets it.
TEST_F(OpenItems, ADamagedArchiveShowsTheOpenErrorAndGoesNowhereElse) {
    ASSERT_EQ(Sh("head -c 4096 /dev/urandom > '" + dir.Path() + "/x.7z'"), 0);
    extracttest::CDialogScript script;
    Bind(dir.Path());
    p->OpenItem(Index("x.7z"), true, true, nullptr);
    apptest::RunUntil([] { return false; }, 200);
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(p->parentFolders.IsEmpty());
    ASSERT_EQ(script.boxTexts.size(), 1u);
    EXPECT_EQ(script.boxTexts[0], QString::fromStdString("无法作为压缩包打开文件" + (dir / "x.7z")));
}

// The copies of name left in temporary folders of opened items.
std::vector<std::string> CopiesOf(const std::string &name) {
    std::vector<std::string> found;
    glob_t g;
    if (glob(("/tmp/tarnovaO*/" + name).c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; i++)
            found.push_back(g.gl_pathv[i]);
    globfree(&g);
    return found;
}

// An item no program takes: the opener's failure is shown, and the copy goes with its folder.
TEST_F(OpenItems, AnItemNoProgramTakesSaysSoAndItsCopyGoes) {
    const std::string name = "nothing-takes-me.qqzz";
    ASSERT_EQ(Sh("cd '" + dir.Path() + "' && head -c 3000 /dev/urandom > " + name + " && zip -q pack.zip " + name), 0);
    struct Case {
        const char *status; // the opener's exit status; empty: the opener is there but not executable
        const char *message;
    };
    for (const Case &c : {Case{"3", "没有与该文件扩展名关联的应用程序"}, Case{"4", "操作失败"},
                          Case{"", "没有与该文件扩展名关联的应用程序"}}) {
        SCOPED_TRACE(c.status);
        Bind(dir / "pack.zip");
        extracttest::CDialogScript script;
        const size_t before = Opened().size();
        TempFolder only;
        if (*c.status) {
            WriteFile(bin / "status", c.status);
        } else {
            WriteFile(only / "xdg-open", "#!/bin/sh\nexit 0\n", 0644);
            setenv("PATH", only.Path().c_str(), 1);
        }
        p->OpenItem(Index(name), true, true, nullptr);
        setenv("PATH", (bin.Path() + ":" + oldPath).c_str(), 1);
        ASSERT_TRUE(apptest::RunUntil([&] { return !script.boxTexts.empty(); }));
        EXPECT_EQ(script.boxTexts[0].toStdString(), c.message);
        EXPECT_TRUE(p->openedItems.empty());
        EXPECT_EQ(CopiesOf(name), std::vector<std::string>{});
        if (*c.status) {
            const std::vector<std::string> opened = WaitOpened(before + 1);
            ASSERT_EQ(opened.size(), before + 1);
            EXPECT_FALSE(Exists(opened.back().substr(0, opened.back().rfind('/'))));
        }
        // Nothing more comes of it, also when its watch ends.
        apptest::RunUntil([] { return false; }, 800);
        EXPECT_EQ(script.boxTexts.size(), 1u);
        EXPECT_EQ(script.Unexpected(), "");
    }
}

// A program that changed the copy and then failed: the copy is not lost but offered for the
// archive once the program is gone.
TEST_F(OpenItems, AFailureAfterAChangeKeepsTheCopyForTheArchive) {
    MakeNested(dir.Path(), "zip");
    const std::string outer = dir / "box/outer.zip";
    Bind(outer);
    extracttest::CDialogScript script;
    WriteFile(bin / "hold", "");
    WriteFile(bin / "status", "4");
    p->OpenItem(Index("other.txt"), true, true, nullptr);
    const std::string copy = WaitOpened(1).at(0);
    Work();
    ASSERT_TRUE(WriteFile(copy, "changed, then failed"));
    StopPrograms();
    ASSERT_TRUE(apptest::RunUntil([&] { return script.boxTexts.size() == 2; }, 10000));
    EXPECT_EQ(script.boxTexts[0].toStdString(), "操作失败");
    EXPECT_EQ(script.boxTexts[1].toStdString(), "文件other.txt已修改。\n你想在压缩文件中更新它？");
    ASSERT_TRUE(apptest::RunUntil([&] { return p->openedItems.empty(); }, 10000));
    EXPECT_EQ(Shell("unzip -p '" + outer + "' other.txt"), "changed, then failed");
    EXPECT_FALSE(Exists(copy));
    EXPECT_EQ(script.Unexpected(), "");
}

// An item given to the desktop's program, which saves only after the window has closed: the copy
// is never deleted under it. The opener either hands the file to a program that shows the path
// nowhere (as one already running does) and ends at once, or runs it itself until it is done.
// Either way the watch cannot tell when the program is done: the copy stays listed, closing asks
// about it by name, and closing anyway leaves it where the program saves into it.
TEST_F(OpenItems, ClosingTheWindowNeverDeletesACopyUnderTheDesktopProgram) {
    MakeNested(dir.Path(), "zip");
    const std::string outer = dir / "box/outer.zip";
    // The program: waits for the user, then saves into the file named by $F.
    ASSERT_TRUE(WriteFile(bin / "program",
                          "#!/bin/sh\nwhile [ ! -e '" + (bin / "stop") +
                              "' ]; do sleep 0.05; done\nprintf 'saved after the close' > \"$F\"\n",
                          0755));
    struct Case {
        const char *name;
        const char *opener; // the body of the stand-in xdg-open, the path in $1
    };
    for (const Case &c : {Case{"hands on", "F=\"$1\" \"$(dirname \"$0\")/program\" &\nexit 0\n"},
                          Case{"waits", "F=\"$1\" \"$(dirname \"$0\")/program\"\n"}}) {
        SCOPED_TRACE(c.name);
        Sh("rm -f '" + (bin / "stop") + "' '" + OpenedLog() + "'");
        UseOpenerAndShow(c.opener);
        Bind(outer);
        extracttest::CDialogScript script;
        p->OpenItem(Index("other.txt"), true, true, nullptr);
        const std::string copy = WaitOpened(1).at(0);
        // Well past the watch's look-ups: nothing has shown the program ending.
        apptest::RunUntil([] { return false; }, 1200);
        EXPECT_EQ(ReadFile(copy), "other");
        ASSERT_EQ(p->openedItems.size(), 1u);

        const std::string question = "文件" + copy + "仍在其他程序中打开。\n"
                                     "退出后，再对它所做的修改将无法更新到压缩文件中。\n确定要退出吗？";
        script.Add("messagebox", apptest::Answer("pushButton_cancle"));
        apptest::Click(w, "btn_close");
        ASSERT_EQ(script.boxTexts.size(), 1u);
        EXPECT_EQ(script.boxTexts[0].toStdString(), question);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(Exists(copy));

        apptest::Click(w, "btn_close");
        ASSERT_EQ(script.boxTexts.size(), 3u);
        EXPECT_EQ(script.boxTexts[1].toStdString(), question);
        EXPECT_EQ(script.boxTexts[2].toStdString(), "文件other.txt仍在其他程序中打开，它的副本保留在：\n" + copy);
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(Exists(copy));
        // The program saves after the close, into the file where it was.
        WriteFile(bin / "stop", "");
        EXPECT_TRUE(apptest::RunUntil([&] { return Exists(copy) && ReadFile(copy) == "saved after the close"; }));
        apptest::RunUntil([] { return false; }, 300);
        EXPECT_EQ(ReadFile(copy), "saved after the close");
        EXPECT_EQ(script.Unexpected(), "");
        Sh("rm -rf \"$(dirname '" + copy + "')\"");
    }
}

} // namespace
