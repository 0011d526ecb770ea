// The parts of extraction below the dialogs: the in-memory target and its budget, the callback's
// answers to a folder copy, the shared error texts and the report lines; then the extract dialog
// itself and a cancelled dialog's progress window.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTest>

#include "ExtractCallback.h"
#include "ExtractErrorText.h"
#include "FSFolder.h"
#include "archive/PropID.h"
#include "archive/ui-common/OpenArchive.h"
#include "VirtFileSystem.h"
#include "dialogcodes.h"
#include "ZipRegistry.h"
#include "extract_test_support.h"
#include "mainwindow.h"
#include "progresswindow.h"
#include "unzipwindow.h"
#include "windows/TimeUtils.h"

using testsupport::ReadFile;
using testsupport::S;
using testsupport::Sh;

namespace {

const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new apptest::CAppEnvironment);

// The virtual file's bytes up to WrittenSize, not up to its allocated Size.
std::string Bytes(const CVirtFile &f) {
    return std::string((const char *)f.Data, (size_t)f.WrittenSize);
}

// Writes in chunk-sized pieces and stops at the first failing result or short write. The last
// piece is shorter: 1000 bytes in chunks of 300 go out as 300, 300, 300 and 100.
HRESULT WriteAll(CVirtFileSystem &fs, const std::string &data, size_t chunk) {
    for (size_t pos = 0; pos < data.size(); pos += chunk) {
        const UInt32 n = (UInt32)std::min(chunk, data.size() - pos);
        UInt32 done = 0;
        const HRESULT res = fs.Write(data.data() + pos, n, &done);
        if (res != S_OK) return res;
        if (done != n) return E_FAIL;
    }
    return S_OK;
}

TEST(VirtFileSystem, AnItemOfTheAnnouncedSizeStaysInMemory) {
    // The COM pointer holds a reference, so the object lives until the test ends; the raw pointer
    // reaches members the interface lacks.
    CVirtFileSystem *vfs = new CVirtFileSystem;
    CMyComPtr<ISequentialOutStream> holder = vfs;
    vfs->Init();
    const std::string data(5000, 'x');
    // The budget is 5000 + 1024 = 6024 bytes, above the announced size, so the item stays in
    // memory.
    vfs->MaxTotalAllocSize = data.size() + 1024;
    CVirtFile &f = vfs->AddNewFile();
    f.Name = L"a.bin";
    f.ExpectSize = data.size();
    // Preset to 7 to show that a zero-length write resets the count.
    UInt32 done = 7;
    ASSERT_EQ(vfs->Write("", 0, &done), S_OK); // a zero-length write changes nothing
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(WriteAll(*vfs, data, 100), S_OK);
    // The first write allocated exactly the announced size: no regrowth, no copy.
    EXPECT_EQ(f.Size, (UInt64)data.size());
    ASSERT_EQ(vfs->CloseMemFile(), S_OK);
    EXPECT_FALSE(vfs->IsFileMode());
    EXPECT_EQ(Bytes(f), data);
}

TEST(VirtFileSystem, OverBudgetEverythingGoesToDiskInOrder) {
    testsupport::TempFolder tmp;
    CVirtFileSystem *vfs = new CVirtFileSystem;
    CMyComPtr<ISequentialOutStream> holder = vfs;
    vfs->Init();
    vfs->DirPrefix = testsupport::U(tmp.Path() + "/");
    // The budget of 3000 bytes holds the first file of 1000 bytes but not the second of 20000.
    // Once the second passes the budget, the writer switches to file mode, and both files reach
    // disk.
    vfs->MaxTotalAllocSize = 3000;
    const std::string first(1000, 'a'), second(20000, 'b');

    CVirtFile &f1 = vfs->AddNewFile();
    f1.Name = L"dir/first.txt"; // only the last part of the name is used on disk
    ASSERT_EQ(WriteAll(*vfs, first, 300), S_OK);
    ASSERT_EQ(vfs->CloseMemFile(), S_OK);
    EXPECT_FALSE(vfs->IsFileMode());

    CVirtFile &f2 = vfs->AddNewFile();
    f2.Name = L"second.bin";
    f2.MTimeDefined = true;
    // An mtime of 1500000000 seconds must come back as st_mtime once the file is flushed.
    NWindows::NTime::UnixTimeToFileTime(1500000000, f2.MTime);
    ASSERT_EQ(WriteAll(*vfs, second, 700), S_OK);
    EXPECT_TRUE(vfs->IsFileMode());
    ASSERT_EQ(vfs->CloseMemFile(), S_OK);
    EXPECT_EQ(vfs->NumFlushed(), 2u);

    EXPECT_EQ(ReadFile(tmp / "first.txt"), first);
    EXPECT_EQ(ReadFile(tmp / "second.bin"), second);
    struct stat st;
    ASSERT_EQ(stat((tmp / "second.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    // Only the two bare names exist; no "dir" folder is made.
    EXPECT_EQ(testsupport::DirEntries(tmp.Path()), (std::set<std::string>{"first.txt", "second.bin"}));
}

// GetDiskName keeps only the last part of a name. A last part that is "..", "." or empty is
// refused, including a name ending in a slash, and it leaves the output empty.
TEST(VirtFileSystem, NamesThatLeaveTheFolderAreRefused) {
    const struct {
        const wchar_t *name;
        bool ok;
        const char *disk;
    } cases[] = {
        {L"a.txt", true, "a.txt"},
        {L"../../etc/passwd", true, "passwd"},
        {L"/etc/shadow", true, "shadow"},
        {L"sub/..", false, ""},
        {L"..", false, ""},
        {L".", false, ""},
        {L"", false, ""},
        {L"dir/", false, ""},
    };
    for (const auto &c : cases) {
        UString disk;
        EXPECT_EQ(CVirtFileSystem::GetDiskName(c.name, disk), c.ok) << S(c.name);
        EXPECT_EQ(S(disk), c.disk) << S(c.name);
    }
    // Flushing such a name fails and writes nothing anywhere.
    testsupport::TempFolder tmp;
    CVirtFileSystem *vfs = new CVirtFileSystem;
    CMyComPtr<ISequentialOutStream> holder = vfs;
    vfs->Init();
    vfs->DirPrefix = testsupport::U(tmp.Path() + "/sub/");
    ASSERT_EQ(Sh("mkdir '" + (tmp / "sub") + "'"), 0);
    // A budget of 0 sends the very first write to disk, so the refused name fails inside WriteAll.
    vfs->MaxTotalAllocSize = 0;
    vfs->AddNewFile().Name = L"x/..";
    EXPECT_NE(WriteAll(*vfs, "data", 4), S_OK);
    // Nothing is created inside the target folder or beside it.
    EXPECT_TRUE(testsupport::DirEntries(tmp / "sub").empty());
    EXPECT_EQ(testsupport::DirEntries(tmp.Path()), (std::set<std::string>{"sub"}));
}

// A folder copy asks the callback before it writes over what exists. The answer only names
// where things go: the old file is left in place for the copy, which replaces it or sets it aside
// once the new file is complete.
TEST(ExtractCallback, AskWriteLeavesTheExistingFileToTheCopy) {
    // Skip answers 0 with no path. Overwrite answers the existing path. Rename answers a new name,
    // a_1.txt, for the incoming file. Rename existing answers kWriteAnswer_KeepExistingAs with the
    // name where the old file is to be kept.
    testsupport::TempFolder tmp;
    const struct {
        const char *name;
        int mode;
        Int32 write;
        const char *resultName; // the new file's path, or where the old one is kept
    } cases[] = {
        {"skip", NExtract::NOverwriteMode::kSkip, 0, ""},
        {"overwrite", NExtract::NOverwriteMode::kOverwrite, 1, "a.txt"},
        {"rename new", NExtract::NOverwriteMode::kRename, 1, "a_1.txt"},
        {"rename existing", NExtract::NOverwriteMode::kRenameExisting, NFsFolder::kWriteAnswer_KeepExistingAs,
         "a_1.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp / c.name;
        ASSERT_EQ(Sh("mkdir -p '" + dir + "' && printf old > '" + dir + "/a.txt'"), 0);
        CExtractCallbackImp *vfs = new CExtractCallbackImp;
        CMyComPtr<IFolderOperationsExtractCallback> cb = vfs;
        vfs->Init();
        vfs->OverwriteMode = c.mode;
        BSTR result = nullptr;
        Int32 write = -1;
        const UInt64 size = 3;
        ASSERT_EQ(cb->AskWrite(L"/src/a.txt", 0, nullptr, &size, testsupport::U(dir + "/a.txt"), &result, &write),
                  S_OK);
        EXPECT_EQ(write, c.write);
        // A path is expected only when writing goes ahead; it is the folder plus the case's name.
        EXPECT_EQ(result ? S(result) : std::string(), c.write ? dir + "/" + c.resultName : std::string());
        SysFreeString(result);
        // After each answer the folder still holds only a.txt with its old content.
        EXPECT_EQ(testsupport::DirEntries(dir), std::set<std::string>{"a.txt"});
        EXPECT_EQ(ReadFile(dir + "/a.txt"), "old");
    }
}

// A run that stops inside an item lists its failure once: not again when the engine has named it
// with the item's path, but always when the engine said something else or nothing.
TEST(ExtractCallback, ARunFailureIsListedOnce) {
    // The engine's message is given in English and is listed in Chinese. It is listed alone when
    // it already names the item's path; otherwise the archive path and the item's line with the
    // run's error follow it. With no message, only those two lines appear, and a cancel lists
    // nothing.
    const HRESULT efbig = HRESULT_FROM_ERRNO(EFBIG);
    const struct {
        const char *name;
        const wchar_t *engineMessage; // reported inside the item, or none
        HRESULT result;
        std::vector<std::string> lines;
    } cases[] = {
        {"write failure named by the engine",
         L"Can not write output file : 文件过大 : /out/big.bin",
         efbig,
         {"无法写入输出文件 : 文件过大 : /out/big.bin"}},
        {"another failure of the item before",
         L"Can not delete output file : 权限不够 : /out/big.bin",
         HRESULT_FROM_ERRNO(EIO),
         {"无法删除输出文件 : 权限不够 : /out/big.bin", "/arc.zip", "big.bin\n输入/输出错误"}},
        {"nothing said", nullptr, efbig, {"/arc.zip", "big.bin\n文件过大"}},
        {"cancel", nullptr, E_ABORT, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        progresswindow window;
        CExtractCallbackImp *imp = new CExtractCallbackImp;
        CMyComPtr<IFolderArchiveExtractCallback> cb = imp;
        imp->Init();
        imp->ProgressDialog = &window;
        imp->CurrentArchivePath = L"/arc.zip";
        // With this set, the archive path is listed as a line before the item's first error.
        imp->NeedWriteArchivePath = true;
        ASSERT_EQ(cb->PrepareOperation(L"big.bin", 0, 0, nullptr), S_OK);
        if (c.engineMessage) {
            ASSERT_EQ(cb->MessageError(c.engineMessage), S_OK);
        }
        // Applies the run's final result after the item was prepared as "big.bin".
        imp->ExtractResult(c.result);
        std::vector<std::string> lines;
        for (unsigned i = 0; i < window.sync.messages.Size(); i++)
            lines.push_back(S(window.sync.messages[i]));
        EXPECT_EQ(lines, c.lines);
        // The callback is not OK afterwards in any case, cancel included.
        EXPECT_FALSE(imp->IsOK());
    }
}

TEST(ExtractErrorText, ItemAndOpenErrorTexts) {
    const struct {
        Int32 opRes, encrypted;
        const char *text;
    } items[] = {
        {0, 1, ""},
        {3, 0, "CRC 校验失败 : a/b.txt"},
        {3, 1, "CRC 校验失败 : 密码错误？ : a/b.txt"},
        {9, 1, "密码错误 : a/b.txt"},
        {12, 0, "错误 #12 : a/b.txt"},
        {-1, 0, "错误 #4294967295 : a/b.txt"},
    };
    for (const auto &c : items) {
        // Preset to "stale" to show the text is replaced each time, and emptied for result 0.
        UString s(L"stale");
        SetExtractErrorMessage(c.opRes, c.encrypted, L"a/b.txt", s);
        EXPECT_EQ(S(s), c.text) << c.opRes;
    }
    // Each known flag gives its own line. A flag without a text is printed in hex, as 0x30000 is
    // here, and no flags give "".
    EXPECT_EQ(S(GetOpenArcErrorMessage(0x1 | 0x4)), "非压缩包\n头部错误 : 密码错误？");
    EXPECT_EQ(S(GetOpenArcErrorMessage(0x400 | 0x30000)), "校验失败\n0x30000");
    EXPECT_EQ(S(GetOpenArcErrorMessage(0)), "");
    EXPECT_EQ(S(GetBracedType(L"zip")), "[zip]");
}

// An archive's error and warning texts: a library's English becomes the kind it reports, unless
// the flags shown above it say that already; the engine's own texts are translated; Chinese stays.
TEST(ExtractErrorText, ArchiveTextsAreShownAsTheirKinds) {
    // The kind is shown once even when the flags and the text both report the end of the file. A
    // warning is prefixed with "警告: ", text already in Chinese passes through unchanged, and every
    // result ends in a newline.
    const struct {
        UInt32 errorFlags;
        const wchar_t *errorText, *warningText;
        const char *shown;
    } cases[] = {
        {kpv_ErrorFlags_UnexpectedEnd, L"Truncated input file (needed 59 bytes, only 12 available)", L"",
         "文件末端错误\n"},
        {0, L"Truncated input file (needed 59 bytes, only 12 available)", L"", "文件末端错误\n"},
        {0, L"Damaged tar archive", L"", "头部错误\n"},
        {0, L"lzma decompression failed", L"", "数据错误\n"},
        {0, L"ZIP bad CRC: 0x1 should be 0x2", L"", "校验失败\n"},
        {0, L"Unsupported ZIP compression method (99: AES)", L"", "不支持此功能\n"},
        {0, L"", L"Ignoring malformed pax extended attribute", "警告: 头部错误\n"},
        {0, L"Unknown error", L"", "未知错误\n"},
        {0, L"已是中文", L"", "已是中文\n"},
    };
    for (const auto &c : cases) {
        CArcErrorInfo e;
        e.errorFlags = c.errorFlags;
        e.errorText = c.errorText;
        e.warningText = c.warningText;
        UString s;
        ErrorInfo_Print(s, e);
        EXPECT_EQ(S(s), c.shown) << S(UString(c.errorText)) << S(UString(c.warningText));
    }
}

TEST(ExtractGUI, PathAndReportLines) {
    // Only a lowercase "c:" prefix is dropped; "C:" and text too short for a prefix stay as they
    // are.
    EXPECT_EQ(S(nameWindowToUnix(L"c:/tmp/x/")), "/tmp/x/");
    EXPECT_EQ(S(nameWindowToUnix(L"C:/tmp/x/")), "C:/tmp/x/");
    EXPECT_EQ(S(nameWindowToUnix(L"c")), "c");
    UString s;
    // The size in MB is added only from 1048576 bytes up; 1048575 bytes is one byte short of it.
    // The flag of AddValuePair adds a colon after the label, and without the flag the label is
    // used as given.
    AddSizePair(s, L"大小", 1048575);
    AddSizePair(s, L"大小", 1048576);
    AddValuePair(s, L"文件", 3, true);
    AddValuePair(s, L"压缩包：", 1, false);
    EXPECT_EQ(S(s), "大小: 1048575 字节\n大小: 1048576 字节 (1 MB)\n文件: 3\n压缩包： 1\n");
}

class UnzipWindowTest : public ::testing::Test {
protected:
    // Saves a default record, so history and modes stored by earlier tests do not reach this one.
    void SetUp() override {
        NExtract::CInfo clean;
        clean.Save();
    }
    mainwindow main;
    progresstest::CWatchdog watchdog{60};
};

// Finds a named child and records a non-fatal failure when there is none.
template <typename T> T *Child(QWidget *w, const char *name) {
    T *c = w->findChild<T *>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// "剩余57.3GB" as bytes, or -1 when the text is no free-space text.
static double FreeBytes(const QString &text) {
    // Exactly one decimal digit is expected; "57.3GB" gives 57.3 × 2^30, about 6.15e10 bytes.
    static const QRegularExpression re(QString::fromUtf8("^剩余([0-9]+\\.[0-9])(KB|MB|GB)$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return -1;
    const QString unit = m.captured(2);
    return m.captured(1).toDouble() * (unit == "GB" ? 1 << 30 : unit == "MB" ? 1 << 20 : 1 << 10);
}

TEST_F(UnzipWindowTest, ShowsFreeSpaceOfTheChosenFolderAndOnlyWorkingOptions) {
    testsupport::TempFolder tmp;
    auto info = std::make_shared<unzip_info>();
    // The output folder does not exist yet; the label is compared with the free space of the
    // existing temporary folder.
    info->OutputFolder = testsupport::U(tmp.Path() + "/not/yet/");
    QString shown, afterEdit;
    std::map<std::string, bool> visible;
    apptest::AnswerModal([&](QWidget *d) {
        shown = Child<QLabel>(d, "label_disk")->text();
        apptest::Click(d, "btn_expand");
        for (const char *name :
             {"checkBox_unzip_folder", "checkBox_save_error_file", "checkBox_del_source", "checkBox_bk_unzip",
              "checkBox_recoverfilesafe", "checkBox_del_folder", "comboBox_overwritemode", "comboBox_pathmode"})
            visible[name] = Child<QWidget>(d, name)->isVisibleTo(d);
        Child<QComboBox>(d, "comboBox_path")->setEditText("/proc/self/");
        afterEdit = Child<QLabel>(d, "label_disk")->text();
        apptest::Click(d, "btn_close");
    });
    EXPECT_EQ(show_unzipwindow(info), dialog_result::closed);
    EXPECT_NE(shown, QString::fromUtf8("剩余6.8GB"));
    // Other processes write to the disk meanwhile: a second reading may differ a little.
    const double shownBytes = FreeBytes(shown);
    const double nowBytes = FreeBytes(unzipwindow::FreeSpaceText(QString::fromStdString(tmp.Path())));
    ASSERT_GE(shownBytes, 0) << shown.toStdString();
    ASSERT_GE(nowBytes, 0);
    // The tolerance is 2% of the later reading plus 64 MiB.
    EXPECT_NEAR(shownBytes, nowBytes, nowBytes * 0.02 + (64 << 20)) << shown.toStdString();
    // After the path is edited to "/proc/self/", the label matches the text for "/proc".
    EXPECT_EQ(afterEdit, unzipwindow::FreeSpaceText("/proc"));
    // Options that do nothing here are not offered; the advanced panel's real ones are.
    EXPECT_EQ(visible, (std::map<std::string, bool>{{"checkBox_unzip_folder", false},
                                                    {"checkBox_save_error_file", false},
                                                    {"checkBox_del_source", false},
                                                    {"checkBox_bk_unzip", false},
                                                    {"checkBox_recoverfilesafe", false},
                                                    {"checkBox_del_folder", true},
                                                    {"comboBox_overwritemode", true},
                                                    {"comboBox_pathmode", true}}));
    // Closing leaves the record as the caller made it.
    EXPECT_EQ(S(info->OutputFolder), tmp.Path() + "/not/yet/");
}

TEST_F(UnzipWindowTest, PasswordTakesAnyCharacterAndChoicesComeBack) {
    auto info = std::make_shared<unzip_info>();
    info->OutputFolder = L"/tmp/out/";
    info->PathMode = NExtract::NPathMode::kFullPaths;
    apptest::AnswerModal([&](QWidget *d) {
        QLineEdit *password = Child<QLineEdit>(d, "lineEdit_password");
        // No validator is set, so typed spaces and symbols are kept, and inserted Chinese text is
        // kept too.
        EXPECT_EQ(password->validator(), nullptr);
        password->setFocus();
        QTest::keyClicks(password, "p w!#");
        password->insert(QString::fromUtf8("密码"));
        apptest::Click(d, "btn_expand");
        // Index 4 comes back as kRenameExisting and path-mode index 1 as kNoPaths, both in the
        // record and in the saved settings.
        Child<QComboBox>(d, "comboBox_overwritemode")->setCurrentIndex(4);
        Child<QComboBox>(d, "comboBox_pathmode")->setCurrentIndex(1);
        // The surrounding spaces are trimmed and a trailing slash is added, giving "/tmp/other/",
        // which also becomes the first history entry.
        Child<QComboBox>(d, "comboBox_path")->setEditText("  /tmp/other  ");
        apptest::Click(d, "btn_unzip");
    });
    EXPECT_EQ(show_unzipwindow(info), dialog_result::ok);
    EXPECT_EQ(S(info->Password), "p w!#密码");
    EXPECT_EQ(info->OverwriteMode, NExtract::NOverwriteMode::kRenameExisting);
    EXPECT_EQ(info->PathMode, NExtract::NPathMode::kNoPaths);
    EXPECT_EQ(S(info->OutputFolder), "/tmp/other/");
    NExtract::CInfo stored;
    stored.Load();
    ASSERT_GE(stored.PathHistory.Size(), 1u);
    EXPECT_EQ(S(stored.PathHistory[0]), "/tmp/other/");
    EXPECT_EQ(stored.ExtractMode, NExtract::NPathMode::kNoPaths);
    EXPECT_EQ(stored.OverwriteMode, NExtract::NOverwriteMode::kRenameExisting);
}

TEST_F(UnzipWindowTest, SplitNameAndHistory) {
    NExtract::CInfo stored;
    // With SplitDest set, "/a/b/" is shown as the folder "/a/" plus the name "b/", and accepting
    // joins them back. Ten stored history entries are cut to eight in the list.
    stored.SplitDest.SetVal_as_Defined(true);
    for (int i = 0; i < 10; i++)
        stored.PathHistory.Add(testsupport::U("/h/" + std::to_string(i) + "/"));
    stored.Save();
    auto info = std::make_shared<unzip_info>();
    info->OutputFolder = L"/a/b/";
    int items = -1;
    QString folder, split;
    apptest::AnswerModal([&](QWidget *d) {
        QComboBox *path = Child<QComboBox>(d, "comboBox_path");
        items = path->count();
        folder = path->currentText();
        split = Child<QLineEdit>(d, "lineEdit_splite_name")->text();
        apptest::Click(d, "btn_unzip");
    });
    EXPECT_EQ(show_unzipwindow(info), dialog_result::ok);
    EXPECT_EQ(items, 9); // eight of the history and the folder
    EXPECT_EQ(folder, "/a/");
    EXPECT_EQ(split, "b/");
    EXPECT_EQ(S(info->OutputFolder), "/a/b/");
}

TEST_F(UnzipWindowTest, ACancelledDialogFreesItsProgressWindow) {
    testsupport::TempFolder tmp;
    ASSERT_EQ(Sh("cd '" + tmp.Path() + "' && echo x > f.txt && zip -q a.zip f.txt"), 0);
    const char *out = getenv("TARNOVA_TEST_OUTPUT_DIR");
    ASSERT_NE(out, nullptr);
    // Settings of the run go to the test output folder.
    setenv("TARNOVA_HOME_DIR", (std::string(out) + "/").c_str(), 1);
    // Counts live progresswindow widgets, so a window left behind by the cancelled run would raise
    // the count.
    auto countWindows = [] {
        int n = 0;
        for (QWidget *w : QApplication::allWidgets())
            if (qobject_cast<progresswindow *>(w)) n++;
        return n;
    };
    const int before = countWindows();
    extracttest::CDialogScript script;
    script.Add("unzipwindow", apptest::Answer("btn_close"));
    // Closing the extract dialog ends the run with the cancel exit value. It shows the dialog
    // once, leaves no progress window and extracts nothing.
    const CArcCommandResult r = extracttest::RunCommand({"x", "-ad", "-an", "-ai!" + (tmp / "a.zip")});
    EXPECT_EQ(r.ExitCode, kRunnerExit_Cancel);
    EXPECT_EQ(script.shown["unzipwindow"], 1);
    EXPECT_EQ(countWindows(), before);
    EXPECT_FALSE(testsupport::Exists(tmp / "a/f.txt"));
}

} // namespace
