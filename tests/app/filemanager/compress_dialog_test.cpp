// The compress dialog driven as a user would, through the command runner on the GUI thread; every
// archive is checked with a tool that is not ours.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <set>

#include "compress_test_support.h"
#include "CompressionOptions.h"
#include "ZipRegistry.h"
#include "mainwindow.h"

using namespace compresstest;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The same global application environment as the other dialog tests, set up by gtest once before
// the first test.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new apptest::CAppEnvironment);

// py7zr's view of a 7z archive: "OK" and the sorted member names, or the error.
std::string Py7zr(const std::string &path, const std::string &password = std::string()) {
    // Given on the command line: nothing is left behind.
    static const char *const script = "import py7zr,sys\n"
                                      "with py7zr.SevenZipFile(sys.argv[1], password=sys.argv[2] or None) as z:\n"
                                      "  r = z.testzip()\n"
                                      "  print('OK' if r is None else 'BAD ' + r)\n"
                                      "  print('\\n'.join(sorted(z.getnames())))\n";
    // In the script an empty password becomes None, so an unencrypted archive opens without one.
    // testzip gives None when every member checks out, otherwise the first bad name, printed after
    // BAD. Both arguments are shell-quoted because the paths hold spaces and CJK characters.
    // Stderr is folded in so a Python error shows in the failed expectation.
    return Shell("/usr/bin/python3 -c \"" + std::string(script) + "\" " + ShellQuote(path) + " " +
                 ShellQuote(password) + " 2>&1");
}

// Sets both access and modification time to the given seconds since the epoch, so a file can be
// made older than a later rewrite of it.
void Touch(const std::string &path, time_t when) {
    struct utimbuf ub;
    ub.actime = ub.modtime = when;
    utime(path.c_str(), &ub);
}

// Files of the folder and of /tmp whose names start with the archive's name: a left-over archive,
// volume or temporary file.
std::vector<std::string> LeftOvers(const std::string &folder, const std::string &archiveName) {
    // Matches by prefix in both folders: for archiveName 更新.7z.tmp, an entry 更新.7z.tmpAbc is
    // reported while 更新.7z is not.
    std::vector<std::string> found;
    for (const std::string &dir : {folder, std::string("/tmp")})
        for (const std::string &name : testsupport::DirEntries(dir))
            if (name.compare(0, archiveName.size(), archiveName) == 0) found.push_back(dir + "/" + name);
    return found;
}

// Each test gets a fresh temporary folder, the source tree built in SetUp, and one runner and
// janitor shared by all its compress runs. The janitor's boxes and errorLists collect the messages
// of all those runs, which is why tests note their size before a run.
class CompressDialog : public ::testing::Test {
protected:
    mainwindow main;
    testsupport::TempFolder tmp;
    std::string src, out;
    CRunner runner;
    CJanitor janitor;

    void SetUp() override {
        ASSERT_TRUE(tmp.Ok());
        // The output directory must be given by the environment. The home directory variable is
        // then overwritten with it plus a trailing slash, whatever it held before.
        const char *dir = getenv("TARNOVA_TEST_OUTPUT_DIR");
        ASSERT_TRUE(dir) << "TARNOVA_TEST_OUTPUT_DIR is not set";
        setenv("TARNOVA_HOME_DIR", (std::string(dir) + "/").c_str(), 1);
        // The source tree holds a subfolder with one text file, 20000 bytes of a, and 100000
        // pseudo-random bytes. Its names contain spaces and CJK characters, which tests quoting
        // all the way through.
        src = tmp / "源文件";
        out = tmp / "输出";
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((src + "/文档").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(src + "/文档/说明.txt", "说明文字\n"));
        ASSERT_TRUE(WriteFile(src + "/a b.txt", std::string(20000, 'a')));
        // Fixed bytes: a run must not depend on what the random source gave this time.
        ASSERT_EQ(testsupport::Sh("/usr/bin/python3 -c 'import random,sys; random.seed(7); "
                                  "sys.stdout.buffer.write(random.randbytes(100000))' > " +
                                  ShellQuote(src + "/图片 1.bin")),
                  0);
    }

    // The whole source folder is always the single input. Callers pass the archive path, mostly
    // without extension: out/档案 with 7z chosen is read back as out/档案.7z.
    CRunResult Compress(const std::string &archive, const CChoices &c) {
        return CompressWithDialog(archive, {src}, c, janitor, runner);
    }
};

// Every element is followed by the separator, so a and b give "a | b | ", the form the level list
// checks further down expect.
std::string Joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &e : v)
        s += e + " | ";
    return s;
}

bool AnyContains(const std::vector<std::string> &v, const std::string &part) {
    for (const std::string &e : v)
        if (e.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

// Every writable format through the real dialog, each archive read by an independent tool. The
// single-stream formats take the tar made first, giving tar.gz and friends.
TEST_F(CompressDialog, EveryWritableFormatIsReadByAnIndependentTool) {
    // The expected py7zr listing is the sorted names, folder entries included, each ending in a
    // newline.
    const std::string names = "源文件\n源文件/a b.txt\n源文件/图片 1.bin\n源文件/文档\n源文件/文档/说明.txt\n";

    CRunResult r = Compress(out + "/档案", {"7z"});
    ASSERT_TRUE(r.dialogSeen);
    EXPECT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes);
    EXPECT_EQ(Py7zr(out + "/档案.7z"), "OK\n" + names);

    r = Compress(out + "/档案", {"zip"});
    EXPECT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes);
    // unzip -t tests every member, and the listing check confirms that the nested text file kept
    // its folder path.
    EXPECT_EQ(ToolExit("unzip -t " + ShellQuote(out + "/档案.zip")), 0);
    EXPECT_NE(Shell("unzip -Z1 " + ShellQuote(out + "/档案.zip")).find("源文件/文档/说明.txt"), std::string::npos);

    // This tar is kept as the input of the single-stream formats below.
    r = Compress(out + "/档案", {"tar"});
    EXPECT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes);
    const std::string tar = out + "/档案.tar";
    EXPECT_NE(Shell("tar -tf " + ShellQuote(tar)).find("源文件/文档/说明.txt"), std::string::npos);

    struct {
        const char *format, *ext, *check;
    } const streams[] = {
        {"gzip", "gz", "gzip -t"}, {"bzip2", "bz2", "bzip2 -t"}, {"xz", "xz", "xz -t"}, {"zstd", "zst", "zstd -t"}};
    for (const auto &s : streams) {
        SCOPED_TRACE(s.format);
        // The tar itself is the only input, so each result is its name plus the format's
        // extension, for example 档案.tar.gz.
        r = CompressWithDialog(tar, {tar}, {s.format}, janitor, runner);
        EXPECT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes);
        const std::string packed = tar + "." + s.ext;
        EXPECT_EQ(ToolExit(std::string(s.check) + " " + ShellQuote(packed)), 0);
        // The stream holds the tar itself.
        EXPECT_NE(Shell("bsdtar -tf " + ShellQuote(packed)).find("源文件/文档/说明.txt"), std::string::npos);
    }
    // Checked once after all the runs: no run of this test may have shown an error list.
    EXPECT_TRUE(janitor.errorLists.empty()) << Joined(janitor.errorLists);
}

// Each level and method of the 7z and Zip rows: either an archive the independent tool accepts,
// or the plug-in's refusal as a clear message with nothing left behind.
TEST_F(CompressDialog, EachLevelAndMethodOf7zAndZipWritesOrIsRefusedCleanly) {
    struct CCase {
        const char *format, *level, *method;
    };
    const CCase cases[] = {
        {"7z", "存储", ""},         {"7z", "最快", ""},           {"7z", "较快", ""},       {"7z", "标准", "LZMA2"},
        {"7z", "标准", "LZMA"},     {"7z", "标准", "PPMd"},       {"7z", "标准", "BZip2"},  {"7z", "较好", ""},
        {"7z", "最好", ""},         {"zip", "存储", ""},          {"zip", "最快", ""},      {"zip", "较快", ""},
        {"zip", "标准", "Deflate"}, {"zip", "标准", "BZip2"},     {"zip", "标准", "LZMA"},  {"zip", "较好", ""},
        {"zip", "最好", ""},
    };
    int n = 0, refused = 0;
    for (const CCase &c : cases) {
        // Each case gets a fresh name, so a refused run's left-overs are looked up under its own
        // prefix.
        const std::string name = "级别" + std::to_string(n++);
        SCOPED_TRACE(std::string(c.format) + " " + c.level + " " + c.method);
        // The box count before the run, so a refusal can be shown to have added a box of its own.
        const size_t boxesBefore = janitor.boxes.size();
        // Level and method go in as the second and third choices; cases with an empty method
        // choose only a level.
        const CRunResult r = Compress(out + "/" + name, {c.format, c.level, c.method});
        ASSERT_TRUE(r.dialogSeen);
        const std::string path = out + "/" + name + "." + c.format;
        // On exit code 0 the archive is checked by a reader chosen for its format and method.
        // Otherwise the refusal branch below runs.
        if (r.result.ExitCode == 0) {
            // py7zr has no PPMd here: bsdtar reads those back.
            if (std::string(c.method) == "PPMd" && std::string(c.format) == "7z")
                EXPECT_EQ(ToolExit("bsdtar -xOf " + ShellQuote(path)), 0);
            else if (std::string(c.format) == "7z")
                EXPECT_EQ(Py7zr(path).substr(0, 3), "OK\n");
            else if (std::string(c.method) == "LZMA") // Debian's unzip has no LZMA; Python reads it
                EXPECT_EQ(ToolExit("/usr/bin/python3 -c 'import sys,zipfile; "
                               "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                               ShellQuote(path)),
                          0);
            else
                EXPECT_EQ(ToolExit("unzip -t " + ShellQuote(path)), 0);
            continue;
        }
        // A refusal must add a box naming the unsupported method, and must leave no file starting
        // with the case's name in the output folder or /tmp.
        refused++;
        ASSERT_GT(janitor.boxes.size(), boxesBefore);
        EXPECT_NE(janitor.boxes.back().find("不支持的压缩方法"), std::string::npos) << janitor.boxes.back();
        EXPECT_EQ(LeftOvers(out, name), std::vector<std::string>());
    }
    // The dialog offers only what the plug-in writes.
    EXPECT_EQ(refused, 0);
}

// The dialog offers for each format exactly the methods the plug-in writes for it; a method given
// on the command line that the plug-in refuses is named before anything exists.
TEST_F(CompressDialog, OfferedMethodsAreThoseThePluginWrites) {
    // The raw pointer is used for the CCodecs calls; holder keeps a reference so the object is
    // released when the test ends.
    CCodecs *codecs = new CCodecs;
    CMyComPtr<ICompressCodecsInfo> holder = codecs;
    ASSERT_EQ(codecs->Load(), S_OK);
    std::string refusedZipMethod;
    for (const char *format : {"7z", "zip", "gzip", "bzip2", "xz"}) {
        SCOPED_TRACE(format);
        const int index = codecs->FindFormatForArchiveType(U(format));
        ASSERT_GE(index, 0);
        // The dialog's row for the format; its method list is what the test compares with the
        // plug-in.
        const NCompressDialog::CFormatRow &row = NCompressDialog::FindFormatRow(U(format));
        for (const char *name : {"LZMA", "LZMA2", "PPMd", "BZip2", "Deflate", "Deflate64"}) {
            bool offered = false;
            // A method counts as offered if any of the row's method names equals the name being
            // tried.
            for (unsigned i = 0; i < row.NumMethods; i++)
                offered = offered || S(UString(NCompressDialog::GetMethodName(row.Methods[i]))) == name;
            // One property m=NAME, the form a -m switch gives, is checked against the format's
            // writer. S_OK means the method is written; on refusal, text receives the refused
            // option.
            CObjectVector<CProperty> props;
            CProperty p;
            p.Name = L"m";
            p.Value = U(name);
            props.Add(p);
            UString text;
            const bool writes = CheckWriteOptions(codecs, index, props, text) == S_OK;
            // Zip's list is exactly what the plug-in writes; the others offer nothing it refuses.
            if (std::string(format) == "zip") {
                EXPECT_EQ(offered, writes) << name;
            } else if (offered) {
                EXPECT_TRUE(writes) << name;
            }
            // The first refused zip method is kept, and its text must be exactly m= followed by
            // the name; the command-line run below uses it.
            if (!writes && std::string(format) == "zip" && refusedZipMethod.empty()) {
                EXPECT_EQ(S(text), std::string("m=") + name);
                refusedZipMethod = name;
            }
        }
    }
    codecs->CloseLibs();
    // At least one zip method must be refused, or the command-line half would have nothing to
    // test.
    ASSERT_FALSE(refusedZipMethod.empty());

    // This run uses no dialog and goes through the GUI thread. The refusal must come as an error
    // exit and a box naming m= and the method, with no 拒绝 file left in out or /tmp.
    const CArcCommandResult r =
        RunOnGuiThread({"a", "-tzip", "-mm=" + refusedZipMethod, out + "/拒绝.zip", src}, runner);
    EXPECT_EQ(r.ExitCode, kRunnerExit_Error);
    ASSERT_FALSE(janitor.boxes.empty());
    EXPECT_NE(janitor.boxes.back().find("m=" + refusedZipMethod), std::string::npos) << janitor.boxes.back();
    EXPECT_EQ(LeftOvers(out, "拒绝"), std::vector<std::string>());
}

TEST_F(CompressDialog, ZipWithAes256AndAPasswordOfBlanksAndChineseOpensInBsdtar) {
    // Blanks and CJK characters in an AES-256 password, handed to bsdtar quoted, must decrypt the
    // file contents exactly.
    const std::string password = "密 码 Pass 1";
    // The fourth and fifth choices are the password and the encryption method.
    const CRunResult r = Compress(out + "/加密", {"zip", "", "", password, "AES-256"});
    ASSERT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes);
    const std::string arc = out + "/加密.zip";
    const std::string x = tmp / "x";
    ASSERT_EQ(mkdir(x.c_str(), 0755), 0);
    EXPECT_EQ(ToolExit("cd " + ShellQuote(x) + " && bsdtar --passphrase " + ShellQuote(password) + " -xf " + ShellQuote(arc)), 0);
    EXPECT_EQ(ReadFile(x + "/源文件/文档/说明.txt"), "说明文字\n");
    // Without the password nothing comes out.
    EXPECT_NE(ToolExit("bsdtar --passphrase wrong -xOf " + ShellQuote(arc) + " '源文件/a b.txt'"), 0);
}

TEST_F(CompressDialog, PasswordChecksOfTheDialog) {
    // Any character can be typed; ZipCrypto refuses what it cannot store, mismatches are refused.
    struct {
        const char *format, *encryption, *password, *again, *message;
    } const cases[] = {
        {"zip", "ZipCrypto", "密码", "密码", "密码只允许英文字符"},
        {"zip", "ZipCrypto", "abc", "abd", "密码不匹配"},
        {"zip", "AES-256", "", "", "密码过长"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const size_t before = janitor.boxes.size();
        CChoices choices{c.format};
        choices.encryption = c.encryption;
        // An empty table password becomes 100 x characters for the too-long case. An empty repeat
        // copies the password, so only the second case mismatches.
        const std::string pw = *c.password ? c.password : std::string(100, 'x');
        const std::string again = *c.again ? c.again : pw;
        // Runs inside the open dialog: it types both fields, then checks that the repeat field is
        // shown and that the first field keeps the exact text typed.
        choices.more = [&](QWidget *dialog) {
            Type(dialog, "lineEdit_password", pw);
            Type(dialog, "lineEdit_password2", again);
            // Masked input shows the second field.
            EXPECT_TRUE(dialog->findChild<QLineEdit *>("lineEdit_password2")->isVisible());
            EXPECT_EQ(dialog->findChild<QLineEdit *>("lineEdit_password")->text().toStdString(), pw);
        };
        const CRunResult r = Compress(out + "/口令", choices);
        // Each refusal keeps the dialog open, and its first new box carries the case's message; no
        // archive is written.
        EXPECT_TRUE(r.dialogStillOpen);
        ASSERT_GT(janitor.boxes.size(), before);
        EXPECT_NE(janitor.boxes[before].find(c.message), std::string::npos) << janitor.boxes[before];
        EXPECT_FALSE(Exists(out + "/口令.zip"));
    }
}

// A blank archive name is refused in the dialog, in Chinese, and nothing is written.
TEST_F(CompressDialog, ABlankArchiveNameIsRefused) {
    const size_t before = janitor.boxes.size();
    CChoices choices{"zip"};
    // Three spaces are typed as the archive path.
    choices.more = [](QWidget *dialog) { Type(dialog, "comboBox_path", "   "); };
    const CRunResult r = Compress(out + "/空名", choices);
    EXPECT_TRUE(r.dialogStillOpen);
    ASSERT_GT(janitor.boxes.size(), before);
    EXPECT_NE(janitor.boxes[before].find("压缩包路径错误"), std::string::npos) << janitor.boxes[before];
    EXPECT_FALSE(Exists(out + "/空名.zip"));
}

TEST_F(CompressDialog, VolumesOfOneMebibyteAreReadBackThroughTheSplitReader) {
    // 2500000 random bytes do not compress, so stored in 1 MiB volumes the archive needs three of
    // them. The first is exactly 1 << 20 = 1048576 bytes.
    ASSERT_EQ(testsupport::Sh("head -c 2500000 /dev/urandom > " + ShellQuote(src + "/大.bin")), 0);
    // The sixth choice is the volume size.
    const CRunResult r = Compress(out + "/分卷", {"7z", "存储", "", "", "", "1M"});
    ASSERT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes);
    for (const char *v : {".001", ".002", ".003"})
        EXPECT_TRUE(Exists(out + "/分卷.7z" + v)) << v;
    struct stat st;
    ASSERT_EQ(stat((out + "/分卷.7z.001").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);

    const std::string x = tmp / "x";
    // Extraction starts from the first volume on another thread, so the reader has to find .002
    // and .003 itself. cmp prints same only when the bytes match.
    const CArcCommandResult res = RunOnOtherThread({"x", "-o" + x, out + "/分卷.7z.001"}, runner);
    EXPECT_EQ(res.ExitCode, 0) << Joined(janitor.boxes) << Joined(janitor.errorLists);
    EXPECT_EQ(Shell("cmp " + ShellQuote(src + "/大.bin") + " " + ShellQuote(x + "/源文件/大.bin") + " && echo same"), "same\n");
}

TEST_F(CompressDialog, UpdateAddsNewFilesAndReplacesNewerOnes) {
    // The first archive holds an old a b.txt. The rewrite below gives it a newer time, so the
    // update mode replaces it, and 新.txt is added as new.
    Touch(src + "/a b.txt", 1000000000);
    ASSERT_EQ(Compress(out + "/更新", {"7z"}).result.ExitCode, 0) << Joined(janitor.boxes);
    ASSERT_TRUE(WriteFile(src + "/a b.txt", "newer\n"));
    ASSERT_TRUE(WriteFile(src + "/新.txt", "new\n"));

    CChoices c{"7z"};
    c.updateMode = "更新并添加文件";
    ASSERT_EQ(Compress(out + "/更新.7z", c).result.ExitCode, 0) << Joined(janitor.boxes);
    const std::string listing = Py7zr(out + "/更新.7z");
    EXPECT_EQ(listing.substr(0, 3), "OK\n") << listing;
    EXPECT_NE(listing.find("源文件/新.txt"), std::string::npos) << listing;
    EXPECT_EQ(Shell("bsdtar -xOf " + ShellQuote(out + "/更新.7z") + " '源文件/a b.txt'"), "newer\n");
    // Nothing starting with 更新.7z.tmp may remain in out or /tmp after the update.
    EXPECT_EQ(LeftOvers(out, "更新.7z.tmp"), std::vector<std::string>());
}

TEST_F(CompressDialog, SourcesAreDeletedAfterCompressingWhenAsked) {
    CChoices c{"zip"};
    // The zip must test as valid, and the source folder itself must be gone.
    c.deleteSources = true;
    ASSERT_EQ(Compress(out + "/删除", c).result.ExitCode, 0) << Joined(janitor.boxes);
    EXPECT_EQ(ToolExit("unzip -t " + ShellQuote(out + "/删除.zip")), 0);
    EXPECT_FALSE(Exists(src));
}

TEST_F(CompressDialog, CancelHalfwayLeavesNoArchiveAndNoTemporaryFile) {
    // 60 MB of random data at the strongest LZMA2 level keeps the run going long enough for a tick
    // to catch it midway.
    ASSERT_EQ(testsupport::Sh("head -c 60000000 /dev/urandom > " + ShellQuote(src + "/大.bin")), 0);
    bool cancelled = false;
    janitor.onTick = [&] {
        if (cancelled) return;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<progresswindow *>(w);
            if (!window || !window->isVisible()) continue;
            UInt64 done;
            {
                // The shared byte counter is read under the progress window's own mutex.
                std::lock_guard<std::mutex> lock(window->sync.mutex);
                done = window->sync.numBytesCur;
            }
            // The cancel waits for a count other than 0 and the all-ones value, so it comes after
            // writing has started.
            if (done == 0 || done == (UInt64)(Int64)-1) return;
            cancelled = true;
            // The question "您真的要取消吗？" is answered Yes by the janitor.
            CJanitor::AskLater(window->findChild<QPushButton *>("pushButton_cancle"));
        }
    };
    // The process id in the name limits the left-over check to this run's files, even when other
    // test processes write to /tmp.
    const std::string name = "取消" + std::to_string(getpid());
    const CRunResult r = Compress(out + "/" + name, {"7z", "最好", "LZMA2"});
    EXPECT_TRUE(cancelled);
    // The cancelled run must end in something other than the runner's error exit, after the
    // confirmation question was shown.
    EXPECT_NE(r.result.ExitCode, kRunnerExit_Error) << Joined(janitor.boxes);
    EXPECT_TRUE(AnyContains(janitor.boxes, "您真的要取消吗")) << Joined(janitor.boxes);
    EXPECT_EQ(LeftOvers(out, name), std::vector<std::string>());
}

// Compression starts its worker from the GUI thread: a cancel while the worker waits in the
// password prompt must end the run, not hang it.
TEST_F(CompressDialog, CancelWhileTheWorkerWaitsInThePasswordPromptEndsTheRun) {
    bool promptSeen = false;
    janitor.onTick = [&] {
        QWidget *modal = QApplication::activeModalWidget();
        // Acts only once, on the first tick where the active modal is a password prompt. It then
        // has the cancel button of every visible progress window pressed later.
        if (promptSeen || !modal || !modal->inherits("passwordwindow")) return;
        promptSeen = true;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<progresswindow *>(w))
                if (window->isVisible()) CJanitor::AskLater(window->findChild<QPushButton *>("pushButton_cancle"));
    };
    const std::string name = "口令" + std::to_string(getpid());
    const CArcCommandResult res = RunOnGuiThread({"a", "-t7z", "-p", out + "/" + name + ".7z", src}, runner);
    // If the run never showed a prompt there is nothing to cancel, and the test is skipped rather
    // than failed.
    if (!promptSeen) GTEST_SKIP() << "the plug-in asked for no password";
    // The run must end without an error exit and leave nothing of its own in out or /tmp.
    EXPECT_NE(res.ExitCode, kRunnerExit_Error) << Joined(janitor.boxes);
    EXPECT_EQ(LeftOvers(out, name), std::vector<std::string>());
}

TEST_F(CompressDialog, PerFormatOptionsAreSavedAndComeBack) {
    // The first run picks 7z with a level, BZip2, two threads and a parameter string; these must
    // come back the next time 7z is chosen.
    CChoices first{"7z", "最快", "BZip2"};
    first.more = [](QWidget *dialog) {
        Choose(dialog, "comboBox_thread", "2");
        Type(dialog, "lineEdit_param", "qs=on");
    };
    ASSERT_EQ(Compress(out + "/记住", first).result.ExitCode, 0) << Joined(janitor.boxes);
    EXPECT_EQ(Py7zr(out + "/记住.7z").substr(0, 3), "OK\n");

    // Another format in between keeps its own choices.
    ASSERT_EQ(Compress(out + "/其他", {"zip", "最好"}).result.ExitCode, 0);

    std::map<std::string, std::string> shown;
    CChoices look{"7z"};
    // This run only looks: the callback reads what the dialog shows for 7z, switches to zip to
    // read its level, and closes without compressing.
    look.asStored = true;
    look.more = [&](QWidget *dialog) {
        for (const char *name : {"comboBox_style", "comboBox_method", "comboBox_thread"})
            shown[name] = Current(dialog, name);
        shown["param"] = dialog->findChild<QLineEdit *>("lineEdit_param")->text().toStdString();
        Choose(dialog, "comboBox_ext", "zip");
        shown["zip level"] = Current(dialog, "comboBox_style");
        apptest::Click(dialog, "btn_close");
    };
    // The result is not checked; the dialog is closed, so only the values read inside it matter.
    CompressWithDialog(out + "/再看", {src}, look, janitor, runner);
    EXPECT_EQ(shown["comboBox_style"], "最快");
    EXPECT_EQ(shown["comboBox_method"], "BZip2");
    EXPECT_EQ(shown["comboBox_thread"], "2");
    EXPECT_EQ(shown["param"], "qs=on");
    EXPECT_EQ(shown["zip level"], "最好");
}

TEST_F(CompressDialog, ProfilesChooseTheFormatAndHideTheCustomPanel) {
    std::map<std::string, std::string> seen;
    // No format is given; the profiles are clicked inside the callback.
    CChoices c;
    c.more = [&](QWidget *dialog) {
        QWidget *frame = dialog->findChild<QWidget *>("frame_custom");
        QLabel *desc = dialog->findChild<QLabel *>("label_desc");
        // The height while the custom panel is shown, compared after a profile hides it.
        const int customHeight = dialog->height();
        apptest::Click(dialog, "radio_btn_small");
        seen["small"] =
            Current(dialog, "comboBox_ext") + (frame->isVisible() ? " frame" : "") + (desc->isVisible() ? " desc" : "");
        // When the dialog does not shrink, both heights are recorded so the failure shows them.
        seen["shrinks"] = dialog->height() < customHeight
                              ? "yes"
                              : "no " + std::to_string(customHeight) + " " + std::to_string(dialog->height());
        seen["name"] = Current(dialog, "comboBox_path");
        apptest::Click(dialog, "radio_btn_quick");
        seen["quick"] = Current(dialog, "comboBox_ext");
        seen["quick name"] = Current(dialog, "comboBox_path");
        // Each of these five boxes that is visible is appended to the entry; none may be.
        for (const char *box : {"checkBox_auto_unzip", "checkBox_shutdown", "checkBox_single_bag",
                                "checkBox_low_rate_file", "checkBox_bk_zip"})
            if (dialog->findChild<QCheckBox *>(box)->isVisible()) seen["visible"] += box;
        apptest::Click(dialog, "btn_close");
    };
    CompressWithDialog(out + "/配置", {src}, c, janitor, runner);
    EXPECT_EQ(seen["small"], "7z desc");
    EXPECT_EQ(seen["shrinks"], "yes");
    EXPECT_EQ(seen["name"], "配置.7z");
    EXPECT_EQ(seen["quick"], "zip");
    EXPECT_EQ(seen["quick name"], "配置.zip");
    EXPECT_EQ(seen["visible"], "");
}

// A name of 255 bytes in the history or in the name box leaves the dialog as wide as ever: the
// box cuts the text on screen and its tool tips hold it whole.
TEST_F(CompressDialog, LongNamesInTheHistoryDoNotWidenTheDialog) {
    // 251 characters plus .zip make a 255-byte name.
    const std::string longName = std::string(251, 'n') + ".zip";
    // Opens the dialog for archive and reads its width and, when asked, the tool tips of the name
    // box and of the first history item, then closes it.
    auto widthOf = [&](const std::string &archive, std::string *pathTip, std::string *itemTip) {
        int width = -1;
        CChoices c;
        c.more = [&](QWidget *dialog) {
            width = dialog->width();
            QComboBox *path = dialog->findChild<QComboBox *>("comboBox_path");
            if (pathTip) *pathTip = path->toolTip().toStdString();
            if (itemTip)
                *itemTip = path->count() > 0 ? path->itemData(0, Qt::ToolTipRole).toString().toStdString() : "";
            apptest::Click(dialog, "btn_close");
        };
        CompressWithDialog(archive, {src}, c, janitor, runner);
        return width;
    };
    const int plain = widthOf(out + "/short.zip", nullptr, nullptr);
    ASSERT_GT(plain, 0);

    NCompression::CInfo stored;
    stored.Load();
    // The long path goes first in the stored history, so it is item 0, whose tool tip is read.
    stored.ArcHistory.Insert(0, testsupport::U(out + "/" + longName));
    ASSERT_TRUE(stored.Save());
    std::string itemTip;
    EXPECT_EQ(widthOf(out + "/short.zip", nullptr, &itemTip), plain);
    EXPECT_EQ(itemTip, out + "/" + longName);

    std::string pathTip;
    // With the long name in the box the width stays the same, and the box's tool tip holds the
    // name without its folder.
    EXPECT_EQ(widthOf(out + "/" + longName, &pathTip, nullptr), plain);
    EXPECT_EQ(pathTip, longName);
}

TEST_F(CompressDialog, OneInputFileOffersSingleStreamFormatsAndNamesAfterTheFile) {
    std::map<std::string, std::string> seen;
    CChoices c;
    c.more = [&](QWidget *dialog) {
        const std::vector<std::string> formats = Entries(dialog, "comboBox_ext");
        seen["gzip offered"] = std::count(formats.begin(), formats.end(), "gzip") ? "yes" : "no";
        Choose(dialog, "comboBox_ext", "7z");
        // For 7z the name replaces .txt. For gzip the extension is appended to the file's whole
        // name, giving a b.txt.gz.
        seen["7z"] = Current(dialog, "comboBox_path");
        Choose(dialog, "comboBox_ext", "gzip");
        seen["gzip"] = Current(dialog, "comboBox_path");
        seen["gzip levels"] = Joined(Entries(dialog, "comboBox_style"));
        Choose(dialog, "comboBox_ext", "tar");
        seen["tar"] = Current(dialog, "comboBox_path");
        seen["tar levels"] = Joined(Entries(dialog, "comboBox_style"));
        apptest::Click(dialog, "btn_close");
    };
    CompressWithDialog(out + "/a b.txt", {src + "/a b.txt"}, c, janitor, runner);
    EXPECT_EQ(seen["gzip offered"], "yes");
    EXPECT_EQ(seen["7z"], "a b.7z");
    EXPECT_EQ(seen["gzip"], "a b.txt.gz");
    // gzip offers four levels and tar only the store level, each in the Joined form with a
    // trailing separator.
    EXPECT_EQ(seen["gzip levels"], "最快 | 标准 | 较好 | 最好 | ");
    EXPECT_EQ(seen["tar"], "a b.tar");
    EXPECT_EQ(seen["tar levels"], "存储 | ");

    // Several inputs: no single-stream format.
    CChoices several;
    several.more = [&](QWidget *dialog) {
        const std::vector<std::string> formats = Entries(dialog, "comboBox_ext");
        seen["several gzip"] = std::count(formats.begin(), formats.end(), "gzip") ? "yes" : "no";
        apptest::Click(dialog, "btn_close");
    };
    // With two inputs, a file and a folder, gzip must not be offered.
    CompressWithDialog(out + "/多", {src + "/a b.txt", src + "/文档"}, several, janitor, runner);
    EXPECT_EQ(seen["several gzip"], "no");
}

TEST_F(CompressDialog, VolumeTextsThatDoNotParseOrAreTinyAreQuestioned) {
    struct {
        const char *text, *message;
    } const cases[] = {{"10x", "分卷大小错误"}, {"16777216t", "分卷大小错误"}, {"102399", "指定分卷大小：102399 字节"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const size_t before = janitor.boxes.size();
        CChoices choices{"7z"};
        choices.volumes = c.text;
        // The size question is answered Yes by the janitor; the run then writes volumes.
        const CRunResult r = Compress(out + "/卷", choices);
        ASSERT_GT(janitor.boxes.size(), before);
        EXPECT_NE(janitor.boxes[before].find(c.message), std::string::npos) << janitor.boxes[before];
        if (std::string(c.message) == "分卷大小错误") {
            EXPECT_TRUE(r.dialogStillOpen);
        }
    }
    // Only the last case runs to the end, so 卷.7z.001 comes from it.
    EXPECT_TRUE(Exists(out + "/卷.7z.001"));
}

// Names encrypted by another tool stay encrypted after an add through the dialog, whether the
// password is typed in the custom panel or asked for by the quick profile, which has no field.
TEST_F(CompressDialog, AddingToA7zWithEncryptedNamesKeepsThemEncrypted) {
    ASSERT_TRUE(WriteFile(tmp / "旧.txt", "old\n"));
    bool prompted = false;
    // Answers each password prompt once, marking it with a property so later ticks skip it: types
    // pw and has OK pressed later.
    janitor.onTick = [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->inherits("passwordwindow") || modal->property("answered").toBool()) return;
        modal->setProperty("answered", true);
        prompted = true;
        modal->findChild<QLineEdit *>("lineEdit_password")->setText("pw");
        CJanitor::AskLater(modal->findChild<QPushButton *>("pushButton_ok"));
    };
    const struct {
        const char *name;
        bool quick;
    } cases[] = {{"custom", false}, {"quick", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        prompted = false;
        const std::string arc = out + "/" + c.name + ".7z";
        // py7zr writes the archive with pw and header encryption, so even the member names need
        // the password.
        ASSERT_EQ(testsupport::Sh("cd " + ShellQuote(tmp.Path()) +
                                  " && /usr/bin/python3 -c \"import py7zr; z=py7zr.SevenZipFile('" + arc +
                                  "','w',password='pw',header_encryption=True); z.write('旧.txt'); z.close()\""),
                  0);
        // The fourth choice is the password: pw in the custom case, empty in the quick case.
        CChoices choices{"7z", "", "", c.quick ? "" : "pw"};
        if (c.quick)
            choices.more = [arc](QWidget *dialog) {
                apptest::Click(dialog, "radio_btn_quick");
                Type(dialog, "comboBox_path", arc);
            };
        const CRunResult r = Compress(arc, choices);
        EXPECT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes) << Joined(janitor.errorLists);
        // Only the quick profile, which has no password field, leads to a prompt.
        EXPECT_EQ(prompted, c.quick);
        // Without the password not even the names can be read; with it, old and new are there.
        EXPECT_NE(ToolExit("/usr/bin/python3 -m py7zr l " + ShellQuote(arc)), 0);
        const std::string listing = Py7zr(arc, "pw");
        EXPECT_EQ(listing.substr(0, 3), "OK\n") << listing;
        EXPECT_NE(listing.find("旧.txt"), std::string::npos) << listing;
        EXPECT_NE(listing.find("源文件/文档/说明.txt"), std::string::npos) << listing;
    }
}

// Adding to a 7z whose data (not names) is encrypted, with the dialog's password left empty: the
// password prompt asks for the archive's password and the new item goes in encrypted with it; a
// cancelled prompt or a password that does not open the archive's items leaves it as it was.
TEST_F(CompressDialog, AddingToAnEncrypted7zWithoutAPasswordAsksForIt) {
    ASSERT_TRUE(WriteFile(tmp / "旧.txt", "old\n"));
    const std::string arc = out + "/enc.7z";
    ASSERT_EQ(testsupport::Sh("cd " + ShellQuote(tmp.Path()) +
                              " && /usr/bin/python3 -c \"import py7zr; z=py7zr.SevenZipFile('" + arc +
                              "','w',password='pw'); z.write('旧.txt'); z.close()\""),
              0);
    // The exact bytes before any case, used to prove that a failed case leaves the archive
    // unchanged.
    const std::string before = ReadFile(arc);
    const struct {
        const char *name;
        const char *password; // typed into the prompt; null: the prompt is cancelled
        const char *shown;    // a part of what the run shows, when it fails
    } cases[] = {
        {"prompt cancelled", nullptr, ""},
        {"wrong password", "wrong", "密码无法打开压缩包中的加密项目"},
        {"right password", "pw", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int prompts = 0;
        // Answers one prompt per run. The case with no password types pw but presses cancel, so
        // the typed text is never used.
        janitor.onTick = [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->inherits("passwordwindow") || modal->property("answered").toBool()) return;
            modal->setProperty("answered", true);
            prompts++;
            modal->findChild<QLineEdit *>("lineEdit_password")->setText(c.password ? c.password : "pw");
            CJanitor::AskLater(modal->findChild<QPushButton *>(c.password ? "pushButton_ok" : "pushButton_cancle"));
        };
        CChoices choices{"7z"};
        choices.more = [arc](QWidget *dialog) { Type(dialog, "comboBox_path", arc); };
        const CRunResult r = Compress(arc, choices);
        // Every case, the cancelled one included, shows exactly one prompt, and no run may report
        // a parameter error.
        EXPECT_EQ(prompts, 1);
        const std::string shown = Joined(janitor.boxes) + Joined(janitor.errorLists);
        EXPECT_EQ(shown.find("参数错误"), std::string::npos) << shown;
        // A case with text to show must fail, show that text, and leave the file byte for byte as
        // it was. The right password goes on to the listing instead.
        if (c.shown) {
            EXPECT_NE(r.result.ExitCode, 0);
            EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
            EXPECT_TRUE(ReadFile(arc) == before) << "the archive changed";
            continue;
        }
        EXPECT_EQ(r.result.ExitCode, 0) << shown;
        const std::string listing = Py7zr(arc, "pw");
        EXPECT_EQ(listing.substr(0, 3), "OK\n") << listing;
        EXPECT_NE(listing.find("旧.txt"), std::string::npos) << listing;
        EXPECT_NE(listing.find("源文件/文档/说明.txt"), std::string::npos) << listing;
    }
}

// An existing compressed tar named in the dialog cannot be updated: the box says why, and the
// archive is left as it was.
TEST_F(CompressDialog, ExistingCompressedTarSaysWhyItCannotBeUpdated) {
    const std::string arc = out + "/旧.tar.gz";
    // bsdtar -z makes a gzip-compressed tar holding a b.txt.
    ASSERT_EQ(testsupport::Sh("cd " + ShellQuote(src) + " && bsdtar -czf " + ShellQuote(arc) + " 'a b.txt'"), 0);
    const std::string before = ReadFile(arc);
    CChoices c{"7z"};
    c.more = [arc](QWidget *dialog) { Type(dialog, "comboBox_path", arc); };
    const CRunResult r = Compress(arc, c);
    EXPECT_EQ(r.result.ExitCode, kRunnerExit_Error);
    const std::string shown = Joined(janitor.boxes) + Joined(janitor.errorLists);
    // The reason shown must be the update refusal text, and the cannot-open text must not appear.
    EXPECT_NE(shown.find("不能直接更新"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("无法作为压缩包打开文件"), std::string::npos) << shown;
    EXPECT_EQ(ReadFile(arc), before);
}

// A name typed over one of the history is taken as typed: the history offers its entries in the
// drop-down only, and nothing is appended to the text.
TEST_F(CompressDialog, TypedNameIsNotCompletedFromTheHistory) {
    // Typed key by key, so in ASCII.
    const std::string work = tmp / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    // The history's first entry is docs.tar.gz in the work folder, a file that must stay
    // untouched.
    const std::string old = work + "/docs.tar.gz";
    ASSERT_TRUE(WriteFile(old, "not touched"));
    NCompression::CInfo stored;
    stored.Load();
    stored.ArcHistory.Insert(0, testsupport::U(old));
    ASSERT_TRUE(stored.Save());

    std::string shown;
    std::vector<std::string> history;
    CChoices c{"tar"};
    c.more = [&](QWidget *dialog) {
        QComboBox *path = dialog->findChild<QComboBox *>("comboBox_path");
        history = Entries(dialog, "comboBox_path");
        // Completion follows the focus, as it does for the user.
        QApplication::setActiveWindow(dialog);
        path->lineEdit()->setFocus();
        path->lineEdit()->clear();
        // docs.tar is a prefix of the history's docs.tar.gz, yet the text read back must still end
        // at docs.tar.
        QTest::keyClicks(path->lineEdit(), Q(work + "/docs.tar"));
        shown = path->currentText().toStdString();
    };
    const CRunResult r = Compress(work + "/docs", c);
    EXPECT_TRUE(AnyContains(history, old)) << Joined(history);
    EXPECT_EQ(shown, work + "/docs.tar");
    EXPECT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes);
    // The archive written is the typed docs.tar, and it holds the source tree.
    EXPECT_NE(Shell("tar -tf " + ShellQuote(work + "/docs.tar")).find("源文件/a b.txt"), std::string::npos);
    EXPECT_EQ(ReadFile(old), "not touched");
}

// An archive that exists is updated in the format it has, whatever its name says: a plain tar
// named .tar.gz stays a plain tar with its link, a 7z named .zip and a zip named .7z take the new
// file in their own format.
TEST_F(CompressDialog, ExistingArchiveIsUpdatedInTheFormatItHasNotTheOneItsNameSays) {
    const std::string arc = out + "/z.tar.gz";
    ASSERT_TRUE(WriteFile(tmp / "a.txt", "a\n"));
    ASSERT_TRUE(WriteFile(tmp / "b.txt", "b\n"));
    // d.txt is a symbolic link to a.txt; the tar records it as a link, which tar -tvf lists with
    // an arrow.
    ASSERT_EQ(symlink("a.txt", (tmp / "d.txt").c_str()), 0);
    // As the panel's 添加 runs it.
    const std::vector<std::string> panelSwitches = {"-saa", "-spd", "--"};
    // Choices that pick the format and then type path into the name box, so the named file is the
    // one updated.
    auto named = [&](const std::string &path, const char *format) {
        CChoices c{format};
        c.more = [path](QWidget *dialog) { Type(dialog, "comboBox_path", path); };
        return c;
    };
    // The panel's switches go with this run, as they do with the later ones.
    CRunResult r =
        CompressWithDialog(arc, {tmp / "a.txt", tmp / "d.txt"}, named(arc, "tar"), janitor, runner, panelSwitches);
    ASSERT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes) << Joined(janitor.errorLists);
    // gzip -t failing proves that the .tar.gz was written as a plain tar.
    ASSERT_NE(ToolExit("gzip -t " + ShellQuote(arc)), 0) << "made as a plain tar";
    for (const char *format : {"7z", "zip"}) {
        SCOPED_TRACE(format);
        // Adding b.txt with 7z and then zip chosen must still leave a plain tar holding a, b and
        // the link.
        r = CompressWithDialog(arc, {tmp / "b.txt"}, named(arc, format), janitor, runner, panelSwitches);
        EXPECT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes) << Joined(janitor.errorLists);
        EXPECT_NE(ToolExit("gzip -t " + ShellQuote(arc)), 0);
        const std::string listing = Shell("tar -tvf " + ShellQuote(arc) + " 2>&1");
        EXPECT_NE(listing.find(" a.txt\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find(" b.txt\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find(" d.txt -> a.txt\n"), std::string::npos) << listing;
    }
    // No other file, such as an archive under another extension, may appear in out.
    EXPECT_EQ(testsupport::DirEntries(out), std::set<std::string>{"z.tar.gz"});

    const struct {
        const char *name, *make, *list;
    } others[] = {
        {"x.zip",
         "/usr/bin/python3 -c \"import py7zr; z=py7zr.SevenZipFile('x.zip','w'); z.write('a.txt'); z.close()\"",
         "/usr/bin/python3 -c \"import py7zr,sys; print(py7zr.SevenZipFile('x.zip').getnames())\""},
        {"y.7z", "zip -q y.7z a.txt", "unzip -Z1 y.7z"},
    };
    for (const auto &o : others) {
        SCOPED_TRACE(o.name);
        const std::string path = tmp / o.name;
        ASSERT_EQ(testsupport::Sh("cd " + ShellQuote(tmp.Path()) + " && " + o.make), 0);
        // Each file's real format is the opposite of its extension. With tar chosen, b.txt goes
        // in, and each file's own tool lists both names.
        r = CompressWithDialog(path, {tmp / "b.txt"}, named(path, "tar"), janitor, runner, panelSwitches);
        EXPECT_EQ(r.result.ExitCode, 0) << Joined(janitor.boxes) << Joined(janitor.errorLists);
        const std::string listing = Shell("cd " + ShellQuote(tmp.Path()) + " && " + o.list + " 2>&1");
        EXPECT_NE(listing.find("a.txt"), std::string::npos) << listing;
        EXPECT_NE(listing.find("b.txt"), std::string::npos) << listing;
    }
}
