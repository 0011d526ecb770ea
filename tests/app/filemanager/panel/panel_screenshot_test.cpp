// Pictures of the main window on a real X display (Xvfb), written to TARNOVA_SCREENSHOT_DIR: a
// folder of Chinese file names in the table, the same inside an archive, and the icon view.
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <stdlib.h>

#include "Panel.h"
#include "ProcessList.h"
#include "TmpProcessWatcher.h"
#include "mainlistview.h"
#include "mainwindow.h"
#include "panel_fixture.h"
#include "test_support.h"

namespace {

using namespace testsupport;

// Registering the panel environment at static initialisation lets gtest set it up before any test
// here runs.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new panelfx::CPanelEnvironment);

// Events are pumped for 400 ms in 20 ms slices so layout and late repaints settle before the grab;
// a failed save fails the test and names the shot.
void Shoot(mainwindow &window, const char *name) {
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(window.grab().save(apptest::ScreenshotPath(name))) << name;
}

TEST(PanelScreenshots, FolderArchiveAndIcons) {
    TempFolder dir;
    const std::string root = dir / "资料备份";
    Sh("mkdir -p '" + root + "/项目文档/设计稿' '" + root + "/照片'");
    WriteFile(root + "/年度总结报告-最终版（修订）.docx", std::string(123456, 'x'));
    WriteFile(root + "/会议记录.txt", "今天的会议");
    WriteFile(root + "/预算表2024.xlsx", std::string(98765, 'y'));
    WriteFile(root + "/一个名字非常非常长的文件用来检查列宽是否足够显示完整的名称.pdf", std::string(4321, 'z'));
    WriteFile(root + "/项目文档/需求说明.md", "需求");
    WriteFile(root + "/照片/海边.jpg", std::string(2048, 'j'));
    Sh("cd '" + root + "' && zip -qr ../归档.zip . && cp ../归档.zip ./归档.zip");

    mainwindow window;
    ASSERT_TRUE(window.is_ok());
    window.resize(1000, 640);
    window.show();
    CPanel *panel = window.get_panel();
    ASSERT_EQ(panel->BindToPathAndRefresh(U(root)), S_OK);
    Shoot(window, "main_folder");

    ASSERT_EQ(panel->BindToPathAndRefresh(U(dir / "归档.zip/项目文档")), S_OK);
    ASSERT_TRUE(panel->IsArcFolder());
    Shoot(window, "main_archive_folder");
    // From 项目文档 inside the archive, going up lands on the archive's top level, not on disk.
    panel->OpenParentFolder();
    Shoot(window, "main_archive");

    ASSERT_EQ(panel->BindToPathAndRefresh(U(root)), S_OK);
    // The view button switches the panel from the table to the icon view.
    window.findChild<QPushButton *>("btn_view")->click();
    Shoot(window, "main_icons");
}

// A tar whose second header is damaged: the panel lists what could be read and the box says why
// that is not all.
TEST(PanelScreenshots, ArchiveOpenedWithErrors) {
    TempFolder dir;
    ASSERT_TRUE(MakeDamagedArchive(dir / "损坏的备份.tar", "tar"));
    mainwindow window;
    ASSERT_TRUE(window.is_ok());
    window.resize(1000, 640);
    window.show();
    bool saved = false;
    // The answer is armed before the bind because the error box comes up as a modal while the bind
    // runs; `saved` turns true once the box has been shot.
    apptest::ShootAndAnswer("main_archive_opened_with_errors", "pushButton_ok", &saved, 120000);
    ASSERT_EQ(window.get_panel()->BindToPathAndRefresh(U(dir / "损坏的备份.tar")), S_OK);
    EXPECT_TRUE(apptest::RunUntil([&] { return saved; }));
    Shoot(window, "main_archive_with_errors");
}

// Closing the window with a changed nested archive open: the write-back question over the window.
TEST(PanelScreenshots, CloseAsksAboutAChangedNestedArchive) {
    TempFolder dir;
    // 外层.zip holds only 内层.zip, whose 笔记.txt reads 旧, and 新增.txt with 新 lies beside them on disk.
    Sh("cd '" + dir.Path() + "' && mkdir t && printf 旧 > t/笔记.txt && (cd t && zip -q ../内层.zip 笔记.txt)" +
       " && zip -q 外层.zip 内层.zip && printf 新 > 新增.txt");
    mainwindow window;
    ASSERT_TRUE(window.is_ok());
    window.resize(1000, 640);
    window.show();
    CPanel *panel = window.get_panel();
    ASSERT_EQ(panel->BindToPathAndRefresh(U(dir / "外层.zip")), S_OK);
    QTableWidget *list = window.get_list_view();
    ASSERT_EQ(list->rowCount(), 1);
    panel->OpenItem(panel->GetRealItemIndex(0), true, false, nullptr);
    ASSERT_EQ(panel->parentFolders.Size(), 2u);
    UStringVector paths;
    paths.Add(U("新增.txt"));
    // Copying 新增.txt into the nested archive changes it, so closing the window must ask whether to
    // write it back through both levels.
    ASSERT_EQ(panel->CopyFrom(false, U(dir.Path() + "/"), paths, true, nullptr), S_OK);
    Shoot(window, "main_nested_changed");
    bool saved = false;
    apptest::ShootAndAnswer("main_close_writeback_question", "pushButton_ok", &saved);
    window.close();
    EXPECT_TRUE(saved);
    EXPECT_TRUE(panel->parentFolders.IsEmpty());
    // The outer archive is unpacked by an independent tool: the inner archive now holds 新增.txt
    // with 新, so the write-back reached the file on disk.
    EXPECT_EQ(Shell("cd '" + dir.Path() + "' && unzip -p 外层.zip 内层.zip > x.zip && unzip -p x.zip 新增.txt"), "新");
}

// Closing the window while an item is still open in its program: the question naming it, then
// where its copy stays.
TEST(PanelScreenshots, CloseAsksAboutAnItemStillOpenInItsProgram) {
    // The fake terminal goes first on PATH, so opening an item runs it; its third argument is
    // written to `started` as the copy's path.
    TempFolder dir, bin;
    // The editor tells which file it got and runs until told to stop.
    ASSERT_TRUE(WriteFile(bin / "gnome-terminal",
                          "#!/bin/sh\nprintf '%s' \"$3\" > '" + (bin / "started") + "'\nwhile [ ! -e '" +
                              (bin / "stop") + "' ]; do sleep 0.05; done\n",
                          0755));
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin.Path() + ":" + oldPath).c_str(), 1);
    Sh("cd '" + dir.Path() + "' && mkdir t && printf 内容 > t/说明.txt && (cd t && zip -q ../文档.zip 说明.txt)");
    mainwindow window;
    ASSERT_TRUE(window.is_ok());
    window.resize(1000, 640);
    window.show();
    CPanel *panel = window.get_panel();
    panel->watchTiming = std::make_shared<CWatchTiming>(CWatchTiming{5, 100, 100, 20});
    ASSERT_EQ(panel->BindToPathAndRefresh(U(dir / "文档.zip")), S_OK);
    panel->EditItem(panel->GetRealItemIndex(0), true);
    ASSERT_TRUE(apptest::RunUntil([&] { return Exists(bin / "started"); }));
    ASSERT_EQ(panel->openedItems.size(), 1u);
    const std::string copy = ReadFile(bin / "started");
    bool savedQuestion = false, savedKept = false;
    // The question is grabbed 400 ms after it shows; the guard skips the grab if the box has
    // already gone, and the answer for the following "kept" box is armed before OK is clicked.
    apptest::AnswerModal([&](QWidget *question) {
        QPointer<QWidget> guard(question);
        QTimer::singleShot(400, [&, guard] {
            if (!guard) return;
            savedQuestion = guard->grab().save(apptest::ScreenshotPath("main_close_open_item_question"));
            apptest::ShootAndAnswer("main_close_open_item_kept", "pushButton_ok", &savedKept);
            apptest::Click(guard, "pushButton_ok");
        });
    });
    window.close();
    EXPECT_TRUE(savedQuestion);
    EXPECT_TRUE(savedKept);
    // The copy that was opened outlives the window's closing.
    EXPECT_TRUE(Exists(copy));
    WriteFile(bin / "stop", "");
    // After `stop` appears the fake editor ends; the test waits until no process's command line
    // names the copy, then removes the copy's folder and restores PATH.
    EXPECT_TRUE(apptest::RunUntil([&] { return GetPIDbyCmdline(copy.c_str(), false, true) < 1; }));
    Sh("rm -rf \"$(dirname '" + copy + "')\"");
    setenv("PATH", oldPath.c_str(), 1);
}

} // namespace
