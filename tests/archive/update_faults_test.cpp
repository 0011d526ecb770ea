// Archive edits from the command line that went wrong on real use: refusals without a word of
// explanation, empty archives that could not be opened again, names that reach outside the
// archive's root or collide.
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "archive/extract_fixture.h"
#include "archive/update_ui_fixture.h"
#include "archive/ui-common/CommandRunner.h"
#include "archive/ui-common/Update.h"

using testsupport::S;
using testsupport::Shell;
using testsupport::TempFolder;
using testsupport::Words;
using testsupport::WriteFile;
using V = std::vector<std::string>;

namespace {

// Answers the password question with the password of the command line, if any.
class CPasswordUi : public updatetest::CQuietUpdateUi {
public:
    UString password;
    bool defined = false;
    HRESULT CryptoGetTextPassword2(Int32 *isDefined, BSTR *pw) override {
        if (isDefined) *isDefined = defined ? 1 : 0;
        *pw = ::SysAllocString(password);
        return S_OK;
    }
    // Files that could not be read, as the run named them.
    V unreadable;
    HRESULT ReadingFileError(const UString &path, DWORD) override {
        unreadable.push_back(S(path));
        return S_OK;
    }
    // Files left out because they could not be opened for their data, with the error's number.
    V openErrors;
    HRESULT OpenFileError(const UString &path, DWORD error) override {
        openErrors.push_back(S(path) + " " + std::to_string(error));
        return S_FALSE;
    }
    // Items the run could not take from the old archive, with what went wrong.
    std::string failedItems;
    HRESULT ReportExtractResult(Int32 opRes, Int32, const wchar_t *name) override {
        failedItems += S(name) + ":" + std::to_string(opRes) + ";";
        return S_OK;
    }
};

// Runs update commands through the engine; keeps what the engine reported.
class CUpdateOnly : public IArcCommandCallbacks {
public:
    HRESULT result = S_OK;
    std::string errorText;
    std::string failedItems;
    V unreadable;
    V openErrors;

    void ShowRunnerMessage(ERunnerMessage) override {}
    int RunExtract(CArcCommandRun &) override { return kRunnerExit_Error; }
    int RunHash(CArcCommandRun &) override { return kRunnerExit_Error; }
    int RunUpdate(CArcCommandRun &run) override {
        CPasswordUi ui;
        ui.defined = run.Options.PasswordGiven;
        ui.password = run.Options.Password;
        CUpdateErrorInfo errorInfo;
        result = UpdateArchive(run.Codecs, run.Types, run.Options.ArchiveName, run.Options.Censor,
                               run.Options.UpdateSettings, errorInfo, &ui, &ui, false);
        errorText = errorInfo.Text.Ptr();
        failedItems = ui.failedItems;
        unreadable = ui.unreadable;
        openErrors = ui.openErrors;
        if (result != S_OK) return kRunnerExit_Error;
        return unreadable.empty() && openErrors.empty() ? kRunnerExit_Ok : kRunnerExit_Warning;
    }
};

class UpdateFaults : public ::testing::Test {
protected:
    TempFolder tmp;
    std::string src;

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        ASSERT_TRUE(tmp.Ok());
        // Loading the shared registry also tells each command's own registry where the plug-in is.
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
        src = tmp / "src";
        ASSERT_EQ(0, mkdir(src.c_str(), 0755));
        ASSERT_EQ(0, mkdir((src + "/dir").c_str(), 0755));
        ASSERT_TRUE(WriteFile(src + "/a.txt", "alpha"));
        ASSERT_TRUE(WriteFile(src + "/dir/b.txt", "beta"));
    }

    CArcCommandResult Run(const V &words, CUpdateOnly &cb) { return RunArchiveCommandWords(Words(words), cb); }

    struct CChildRun {
        bool ended = false; // within the time given
        int exitCode = -1;
        std::string errorText;
    };

    // The command in a child process that is killed if it has not ended within `seconds`: a run
    // that never ends fails the test instead of hanging it.
    CChildRun RunInChild(const V &words, int seconds) {
        CChildRun r;
        int fds[2];
        if (pipe(fds) != 0) return r;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            CUpdateOnly cb;
            const CArcCommandResult res = Run(words, cb);
            std::string text = cb.failedItems + "|" + cb.errorText + "|" + S(res.ErrorText);
            // Files left out, after one more bar, where there are any.
            std::sort(cb.openErrors.begin(), cb.openErrors.end());
            if (!cb.openErrors.empty()) text += "|";
            for (const std::string &e : cb.openErrors)
                text += e + ";";
            if (write(fds[1], text.data(), text.size()) < 0) _exit(100);
            _exit(res.ExitCode);
        }
        close(fds[1]);
        int status = 0;
        for (int i = 0; i < seconds * 10; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                r.ended = true;
                break;
            }
            usleep(100000);
        }
        if (!r.ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (WIFEXITED(status)) {
            r.exitCode = WEXITSTATUS(status);
        }
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof(buf))) > 0)
            r.errorText.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        return r;
    }

    // The items as the engine lists them, sorted; "!" and the result when it cannot open the archive.
    V List(const std::string &arc) {
        extracttest::CRecordingCallback cb;
        CExtractOptions o = extracttest::Options(tmp / "list");
        o.TestMode = true;
        const extracttest::CRun run = extracttest::RunExtract({arc}, o, cb);
        if (cb.openResults != std::vector<HRESULT>{S_OK} || cb.openErrorFlags != std::vector<UInt32>{0}) return {"!"};
        V names = cb.prepared;
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

// The plug-in cannot yet do these: the user learns what is not possible and what to do instead.
TEST_F(UpdateFaults, RefusedRequestsSayWhatToDoInstead) {
    const struct {
        const char *name;
        V words;
        const char *advice;
    } cases[] = {
        {"compressed tar in one step", {"a", tmp / "x.tar.gz", src + "/a.txt", src + "/dir"}, ".tar"},
        {"7z PPMd with a password", {"a", tmp / "x.7z", src + "/a.txt", "-m0=PPMd", "-psecret"}, "zip"},
        {"tar with a password", {"a", tmp / "x.tar", src + "/a.txt", "-psecret"}, "zip"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CUpdateOnly cb;
        const CArcCommandResult r = Run(c.words, cb);
        EXPECT_NE(kRunnerExit_Ok, r.ExitCode);
        EXPECT_NE(S_OK, cb.result);
        EXPECT_NE(std::string::npos, cb.errorText.find(c.advice)) << cb.errorText;
        EXPECT_FALSE(testsupport::Exists(c.words[1]));
    }
}

// A link goes into a tar as a link whatever the archive's name suggests: a plain tar named .tar.gz
// used to be scanned by the rule of gzip (follow links) but written as a tar (open the link itself),
// which stored the link's text padded with zeros to its target's size. -l stores the target.
TEST_F(UpdateFaults, LinksGoIntoATarAsLinksWhateverItsName) {
    const std::string lnk = tmp / "lnk";
    ASSERT_EQ(0, mkdir(lnk.c_str(), 0755));
    ASSERT_TRUE(WriteFile(lnk + "/big.txt", std::string(35149, 'b')));
    ASSERT_EQ(0, symlink("big.txt", (lnk + "/d.txt").c_str()));
    for (const char *name : {"z.tar.gz", "z.tar"}) {
        SCOPED_TRACE(name);
        const std::string arc = tmp / name;
        CUpdateOnly cb;
        ASSERT_EQ(kRunnerExit_Ok, Run({"a", "-ttar", arc, lnk}, cb).ExitCode) << cb.errorText;
        ASSERT_EQ(kRunnerExit_Ok, Run({"a", arc, lnk}, cb).ExitCode) << cb.errorText;
        EXPECT_EQ(Shell("tar -tvf '" + arc + "' lnk/d.txt | awk '{print substr($1, 1, 1), $(NF - 2), $(NF - 1), $NF}'"),
                  "l lnk/d.txt -> big.txt\n");
        ASSERT_EQ(kRunnerExit_Ok, Run({"a", "-l", arc, lnk}, cb).ExitCode) << cb.errorText;
        EXPECT_EQ(Shell("tar -xOf '" + arc + "' lnk/d.txt | cmp - '" + lnk + "/big.txt' && echo same"), "same\n");
        EXPECT_EQ(0, unlink(arc.c_str()));
    }
}

// A file whose data cannot be read is left out with a warning naming it, and the copy the archive
// already held stays; the other files are updated. (/proc/self/mem opens but fails its first read.)
TEST_F(UpdateFaults, UnreadableDataIsLeftOutAndItsOldCopyKept) {
    ASSERT_TRUE(WriteFile(src + "/mem", "old copy"));
    for (const char *name : {"k.tar", "k.zip", "k.7z"}) {
        SCOPED_TRACE(name);
        const std::string arc = tmp / name;
        CUpdateOnly add;
        ASSERT_EQ(kRunnerExit_Ok, Run({"a", arc, src + "/mem", src + "/a.txt"}, add).ExitCode) << add.errorText;
        ASSERT_TRUE(WriteFile(src + "/a.txt", "alpha, changed"));
        CUpdateOnly cb;
        EXPECT_EQ(kRunnerExit_Warning, Run({"a", arc, "/proc/self/mem", src + "/a.txt"}, cb).ExitCode)
            << cb.errorText << std::hex << cb.result;
        EXPECT_EQ(V{"/proc/self/mem"}, cb.unreadable);
        EXPECT_EQ(Shell("bsdtar -xOf '" + arc + "' mem"), "old copy");
        EXPECT_EQ(Shell("bsdtar -xOf '" + arc + "' a.txt"), "alpha, changed");
        ASSERT_TRUE(WriteFile(src + "/a.txt", "alpha"));
    }
}

// Deleting from a solid 7z codes the kept items again: one whose data fails its CRC refuses the edit with a reason
// that names it, and the archive stays as it was.
TEST_F(UpdateFaults, DamagedDataOfAKeptItemRefusesTheEditAndIsNamed) {
    ASSERT_TRUE(WriteFile(src + "/a.bin", std::string(20000, 'a')));
    const std::string arc = tmp / "x.7z";
    CUpdateOnly add;
    ASSERT_EQ(kRunnerExit_Ok, Run({"a", "-m0=Copy", arc, src + "/a.bin", src + "/a.txt"}, add).ExitCode);
    ASSERT_EQ(Shell("printf x | dd of='" + arc + "' bs=1 seek=100 conv=notrunc 2>/dev/null && echo ok"), "ok\n");
    const std::string before = testsupport::ReadFile(arc);
    CUpdateOnly cb;
    EXPECT_EQ(kRunnerExit_Error, Run({"d", arc, "a.txt"}, cb).ExitCode);
    EXPECT_EQ(std::string(kDamagedItemText) + "a.bin", cb.errorText);
    EXPECT_TRUE(before == testsupport::ReadFile(arc));
    EXPECT_EQ((std::set<std::string>{"src", "x.7z"}), testsupport::DirEntries(tmp.Path()));
}

// Deleting the only item leaves an empty archive, which opens, lists nothing and takes new items.
TEST_F(UpdateFaults, AnEmptyArchiveIsAnArchive) {
    for (const char *type : {"zip", "tar", "7z"}) {
        SCOPED_TRACE(type);
        const std::string arc = tmp / (std::string("one.") + type);
        CUpdateOnly add, del, again;
        ASSERT_EQ(kRunnerExit_Ok, Run({"a", arc, src + "/a.txt"}, add).ExitCode);
        ASSERT_EQ(kRunnerExit_Ok, Run({"d", arc, "a.txt"}, del).ExitCode);
        EXPECT_EQ(V{}, List(arc));
        ASSERT_EQ(kRunnerExit_Ok, Run({"a", arc, src + "/dir"}, again).ExitCode) << again.errorText;
        EXPECT_EQ((V{"dir", "dir/b.txt"}), List(arc));
    }
}

// A name that climbs out of the archive's root names nothing: refused, and nothing is deleted.
TEST_F(UpdateFaults, DeleteRefusesNamesOutsideTheArchive) {
    const std::string arc = tmp / "keep.zip";
    CUpdateOnly add;
    ASSERT_EQ(kRunnerExit_Ok, Run({"a", arc, src + "/a.txt", src + "/dir"}, add).ExitCode);
    const std::string before = testsupport::ReadFile(arc);
    for (const char *name : {"..", ".", "/", "../..", "dir/..", "dir/../.."}) {
        SCOPED_TRACE(name);
        CUpdateOnly cb;
        const CArcCommandResult r = Run({"d", arc, name}, cb);
        EXPECT_NE(kRunnerExit_Ok, r.ExitCode);
        EXPECT_FALSE(S(r.ErrorText).empty() && cb.errorText.empty());
        EXPECT_TRUE(before == testsupport::ReadFile(arc)) << "the archive changed";
    }
    // A name inside the archive is still deleted.
    CUpdateOnly cb;
    EXPECT_EQ(kRunnerExit_Ok, Run({"d", arc, "dir/../a.txt"}, cb).ExitCode);
    EXPECT_EQ((V{"dir", "dir/b.txt"}), List(arc));
}

// A new name that is absolute, climbs or already belongs to another item is refused, for every
// format that can be renamed in, and the archive stays as it was.
TEST_F(UpdateFaults, RenameRefusesUnsafeAndTakenNames) {
    for (const char *type : {"zip", "7z", "tar"}) {
        const std::string arc = tmp / (std::string("r.") + type);
        CUpdateOnly add;
        ASSERT_EQ(kRunnerExit_Ok, Run({"a", arc, src + "/a.txt", src + "/dir"}, add).ExitCode);
        const std::string before = testsupport::ReadFile(arc);
        const V pairs[] = {{"a.txt", "../evil.txt"}, {"a.txt", "/abs.txt"},  {"a.txt", "x/../../y.txt"},
                           {"a.txt", "dir/b.txt"},   {"dir/b.txt", "a.txt"}, {"a.txt", "dir"}};
        for (const V &p : pairs) {
            SCOPED_TRACE(std::string(type) + ": " + p[0] + " -> " + p[1]);
            CUpdateOnly cb;
            const CArcCommandResult r = Run({"rn", arc, p[0], p[1]}, cb);
            EXPECT_NE(kRunnerExit_Ok, r.ExitCode);
            EXPECT_FALSE(S(r.ErrorText).empty() && cb.errorText.empty());
            EXPECT_TRUE(before == testsupport::ReadFile(arc)) << "the archive changed";
        }
        // Swapping two names is no collision.
        CUpdateOnly swap;
        EXPECT_EQ(kRunnerExit_Ok, Run({"rn", arc, "a.txt", "dir/new.txt"}, swap).ExitCode) << swap.errorText;
        EXPECT_EQ((V{"dir", "dir/b.txt", "dir/new.txt"}), List(arc));
    }
}

// A program in front of a zip stays in front of it through an edit.
TEST_F(UpdateFaults, EditKeepsTheProgramInFrontOfAZip) {
    const std::string arc = tmp / "sfx.zip";
    ASSERT_EQ(0, extracttest::Sh("cd '" + src +
                                 "' && zip -q -r ../inner.zip a.txt dir && head -c 5000 /bin/ls > "
                                 "../stub && cat ../stub ../inner.zip > '" +
                                 arc + "'"));
    CUpdateOnly cb;
    ASSERT_EQ(kRunnerExit_Ok, Run({"d", arc, "a.txt"}, cb).ExitCode) << cb.errorText;
    const std::string stub = testsupport::ReadFile(tmp / "stub");
    EXPECT_TRUE(testsupport::ReadFile(arc).compare(0, stub.size(), stub) == 0);
    EXPECT_EQ((V{"dir", "dir/b.txt"}), List(arc));
    // unzip warns of the bytes in front (1) and still finds every entry.
    EXPECT_LE(extracttest::Sh("unzip -tqq '" + arc + "' >/dev/null 2>&1"), 1);
}

// Items written into a zip encrypted with AES get AES of the same strength, unless the command asks
// for a cipher; the items kept are copied as they are, never encrypted again. Read back by bsdtar
// with the password.
TEST_F(UpdateFaults, UpdateOfAnAesZipKeepsItsStrength) {
    // b.txt's data as stored: a new salt and code would show if it were encrypted again.
    const std::string keptData = "/usr/bin/python3 -c \"import sys, zipfile, struct\n"
                                 "i = zipfile.ZipFile(sys.argv[1]).getinfo('b.txt')\n"
                                 "f = open(sys.argv[1], 'rb')\n"
                                 "f.seek(i.header_offset + 26)\n"
                                 "n, e = struct.unpack('<HH', f.read(4))\n"
                                 "f.seek(n + e, 1)\n"
                                 "print(f.read(i.compress_size).hex())\" ";
    const struct {
        const char *bsdtarCipher;
        V switches;
        std::string expected; // a.txt, b.txt, c.txt as zipfile lists them
    } cases[] = {
        {"aes256", {"-ppw"}, "b.txt aes256\na.txt aes256\nc.txt aes256\n"},
        {"aes128", {"-ppw"}, "b.txt aes128\na.txt aes128\nc.txt aes128\n"},
        {"aes256", {"-ppw", "-mem=ZipCrypto"}, "b.txt aes256\na.txt zipcrypto\nc.txt zipcrypto\n"},
        {"aes256", {"-ppw", "-mem=AES128"}, "b.txt aes256\na.txt aes128\nc.txt aes128\n"},
    };
    const std::string dir = tmp / "aes";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.bsdtarCipher) + " " + c.switches.back());
        const std::string arc = tmp / "t.zip";
        ASSERT_EQ(Shell("cd '" + dir + "' && printf old > a.txt && printf bee > b.txt && bsdtar --format zip " +
                        "--options zip:encryption=" + c.bsdtarCipher + " --passphrase pw -cf '" + arc +
                        "' a.txt b.txt && printf new > a.txt && printf sea > c.txt && echo ok"),
                  "ok\n");
        const std::string kept = Shell(keptData + "'" + arc + "'");
        ASSERT_GT(kept.size(), 40u);
        V words = {"a", arc, dir + "/a.txt", dir + "/c.txt"};
        words.insert(words.end(), c.switches.begin(), c.switches.end());
        CUpdateOnly cb;
        ASSERT_EQ(kRunnerExit_Ok, Run(words, cb).ExitCode) << cb.errorText;
        EXPECT_EQ(c.expected, Shell(testsupport::ZipCiphersCommand() + "'" + arc + "'"));
        EXPECT_EQ(kept, Shell(keptData + "'" + arc + "'"));
        EXPECT_EQ(Shell("rm -rf '" + tmp / "out" + "' && mkdir '" + tmp / "out" +
                        "' && bsdtar -x --passphrase pw -f '" + arc + "' -C '" + tmp / "out" + "' && cd '" +
                        tmp / "out" + "' && cat a.txt b.txt c.txt"),
                  "newbeesea");
        EXPECT_EQ(0, unlink(arc.c_str()));
    }
}

// An existing compressed tar cannot be updated: the refusal says so, and the file stays as it was.
TEST_F(UpdateFaults, UpdatingACompressedTarIsRefusedInSoManyWords) {
    for (const char *c : {"z", "J"}) {
        SCOPED_TRACE(c);
        const std::string arc = tmp / (std::string("old.tar.") + (c[0] == 'z' ? "gz" : "xz"));
        ASSERT_EQ(Shell("cd '" + src + "' && tar -c" + c + "f '" + arc + "' a.txt && echo ok"), "ok\n");
        const std::string before = testsupport::ReadFile(arc);
        CUpdateOnly cb;
        const CArcCommandResult r = Run({"a", arc, src + "/dir"}, cb);
        EXPECT_NE(kRunnerExit_Ok, r.ExitCode);
        EXPECT_TRUE(FAILED(cb.result)) << cb.result;
        EXPECT_NE(std::string::npos, cb.errorText.find("cannot be updated")) << cb.errorText;
        EXPECT_TRUE(before == testsupport::ReadFile(arc));
    }
}

// A tar cut inside its last entry, whose header may also claim more than the file holds (8 GiB,
// or nearly the largest size a header can give): the archive opens as cut short, so adding or
// renaming is refused as an edit of a damaged archive, leaves the archive as it was and no
// temporary file beside it. (It used to pad the entry with zeros until the disk was full.)
TEST_F(UpdateFaults, EditOfATarCutInsideItsLastEntryStopsAndKeepsTheArchive) {
    const struct {
        const char *name;
        const char *sizeField; // python bytes for the header's size field; None keeps it
    } fixtures[] = {
        {"cut", "None"},
        {"past", "b'77777777777\\0'"},
        {"huge", "b'\\x80\\0\\0\\0' + (0x7ffffffffffff000).to_bytes(8, 'big')"},
    };
    for (const auto &f : fixtures) {
        const std::string folder = tmp / f.name;
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        const std::string arc = folder + "/" + f.name + ".tar";
        ASSERT_EQ(Shell("/usr/bin/python3 -c \"import tarfile,io,os,sys\n"
                        "b=io.BytesIO(); t=tarfile.open(fileobj=b, mode='w', format=tarfile.USTAR_FORMAT)\n"
                        "for n,d in (('a.txt',b'alpha'),('big.bin',os.urandom(3000000))):\n"
                        "  i=tarfile.TarInfo(n); i.size=len(d); t.addfile(i, io.BytesIO(d))\n"
                        "t.close(); d=bytearray(b.getvalue()); size=" +
                        std::string(f.sizeField) +
                        "\n"
                        "if size is not None:\n"
                        "  d[1024+124:1024+136]=size; d[1024+148:1024+156]=b' '*8\n"
                        "  d[1024+148:1024+156]=('%06o\\0 ' % sum(d[1024:1536])).encode()\n"
                        "open(sys.argv[1],'wb').write(d[:1500000]); print('ok')\" '" +
                        arc + "'"),
                  "ok\n");
        const std::string before = testsupport::ReadFile(arc);
        const V commands[] = {{"a", arc, src + "/dir/b.txt"}, {"rn", arc, "a.txt", "z.txt"}};
        for (const V &words : commands) {
            SCOPED_TRACE(std::string(f.name) + ": " + words[0]);
            // The bound only catches a run that does not end.
            const CChildRun r = RunInChild(words, 60);
            ASSERT_TRUE(r.ended) << "the edit did not end";
            EXPECT_EQ(kRunnerExit_Error, r.exitCode) << r.errorText;
            EXPECT_EQ("|" + std::string(kDamagedArchiveText) + "|", r.errorText);
            EXPECT_TRUE(before == testsupport::ReadFile(arc)) << "the archive changed";
            EXPECT_EQ(std::set<std::string>{std::string(f.name) + ".tar"}, testsupport::DirEntries(folder));
        }
    }
}

// An archive whose structure opened damaged lists only the items in front of the damage: an edit written from that
// list would drop the rest. Add, delete and rename are refused before anything is written; the archive stays as it
// was, with nothing beside it. A wrong CRC in an item's data is no damage to the structure: that archive is edited.
TEST_F(UpdateFaults, EditOfADamagedArchiveIsRefusedAndLeavesItAsItIs) {
    const struct {
        const char *damage;
        const char *ext;
        bool refused;
    } fixtures[] = {{"tar", "tar", true}, {"zip", "zip", true}, {"zip-crc", "zip", false}};
    for (const auto &f : fixtures) {
        const V commands[] = {{"a", "", src + "/a.txt"}, {"d", "", "f1.txt"}, {"rn", "", "f1.txt", "g1.txt"}};
        for (V words : commands) {
            SCOPED_TRACE(std::string(f.damage) + ": " + words[0]);
            const std::string folder = tmp / (std::string(f.damage) + "-" + words[0]);
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            const std::string name = std::string("t.") + f.ext;
            const std::string arc = folder + "/" + name;
            ASSERT_TRUE(testsupport::MakeDamagedArchive(arc, f.damage));
            const std::string before = testsupport::ReadFile(arc);
            words[1] = arc;
            CUpdateOnly cb;
            const CArcCommandResult r = Run(words, cb);
            EXPECT_EQ(std::set<std::string>{name}, testsupport::DirEntries(folder));
            if (!f.refused) {
                EXPECT_EQ(kRunnerExit_Ok, r.ExitCode) << cb.errorText;
                EXPECT_FALSE(before == testsupport::ReadFile(arc));
                continue;
            }
            EXPECT_EQ(kRunnerExit_Error, r.ExitCode);
            EXPECT_EQ(E_FAIL, cb.result);
            EXPECT_EQ(kDamagedArchiveText, cb.errorText);
            EXPECT_TRUE(before == testsupport::ReadFile(arc)) << "the archive changed";
        }
    }
}

// A file that shrinks or grows between the scan and its reading is stored as it was read, and the
// writer marks it with an error result, which front-ends show as a warning naming the file.
TEST_F(UpdateFaults, FileChangedWhileReadIsMarkedByEveryWriter) {
    // Changes the file when its stream is asked for, after the scan has listed its size. Every writer
    // marks it; one that became shorter ends the run.
    class CChangingUi : public updatetest::CQuietUpdateUi {
    public:
        std::string path;
        UInt64 newSize = 0;
        std::string current;
        std::vector<std::string> marked;
        HRESULT GetStream(const wchar_t *name, bool, bool, UInt32) override {
            current = S(name);
            if (current == "big.txt") {
                EXPECT_EQ(0, truncate(path.c_str(), static_cast<off_t>(newSize)));
            }
            return S_OK;
        }
        HRESULT SetOperationResult(Int32 opRes) override {
            if (opRes != 0) marked.push_back(current);
            return S_OK;
        }
    };
    const std::string big = src + "/big.txt";
    const struct {
        const char *type;
        const char *ext;
    } formats[] = {{"zip", "zip"}, {"7z", "7z"}, {"tar", "tar"}, {"gzip", "gz"}, {"xz", "xz"}, {"zstd", "zst"}};
    for (const auto &f : formats) {
        // Small files too: the zip writer compresses them on its workers, after the next file is asked for.
        const std::pair<UInt64, UInt64> sizes[] = {
            {3000000, 1000000}, {3000000, 5000000}, {500000, 100000}, {500000, 900000}};
        for (const auto &size : sizes) {
            const UInt64 newSize = size.second;
            SCOPED_TRACE(std::string(f.type) + " from " + std::to_string(size.first) + " to " +
                         std::to_string(newSize));
            ASSERT_EQ(Shell("head -c " + std::to_string(size.first) + " /dev/urandom > '" + big + "' && echo ok"),
                      "ok\n");
            CChangingUi ui;
            ui.path = big;
            ui.newSize = newSize;
            CCodecs *codecs = enginetest::Registry().Codecs;
            CObjectVector<COpenType> types;
            COpenType t;
            t.formatIndex = codecs->FindFormatForArchiveType(testsupport::W(f.type));
            types.Add(t);
            NWildcard::CCensor censor;
            censor.AddItem(NWildcard::k_RelatPath, true, testsupport::W(big), true, true);
            CUpdateOptions options;
            const std::string arc = tmp / (std::string("changed.") + f.ext);
            CUpdateArchiveCommand &cmd = options.Outputs.AddNew();
            cmd.GivenPath = testsupport::W(arc);
            cmd.Actions = NUpdateArchive::k_ActionSet_Add;
            CUpdateErrorInfo errorInfo;
            const HRESULT res =
                UpdateArchive(codecs, types, testsupport::W(arc), censor, options, errorInfo, &ui, &ui, true);
            EXPECT_EQ(V{"big.txt"}, ui.marked);
            if (newSize > size.first) {
                // Grown: stored as read, with the mark.
                EXPECT_EQ(S_OK, res);
                EXPECT_EQ(0, unlink(arc.c_str()));
                continue;
            }
            // Shorter: a torn copy is never stored; the run fails naming the file and makes no archive.
            EXPECT_EQ(E_FAIL, res);
            ASSERT_EQ(1u, errorInfo.Paths.Size());
            EXPECT_EQ(big, S(errorInfo.Paths[0]));
            EXPECT_NE(0, access(arc.c_str(), F_OK));
            for (const std::string &name : testsupport::DirEntries(tmp.Path()))
                EXPECT_NE(0u, name.rfind("changed", 0)) << name << " left behind";
        }
    }
}

// Only regular files are read when adding: a FIFO (which would wait for a writer for ever), a
// socket and a character device (which would never end) are left out with a warning naming each,
// the rest is stored, and in move mode they stay where they are. Run in a child with a deadline, so
// that a run that waits fails the test instead of hanging it.
TEST_F(UpdateFaults, SpecialFilesAreLeftOutWithAWarningAndTheRestStored) {
    const std::string d = tmp / "d";
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    ASSERT_EQ(0, mkfifo((d + "/p").c_str(), 0644));
    ASSERT_EQ("ok\n", Shell("/usr/bin/python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" + d +
                            "/sock')\" && echo ok"));
    V special = {"p", "sock"};
    if (mknod((d + "/zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0)
        special.push_back("zero");
    else
        printf("mknod failed: the character device is left out\n");
    std::sort(special.begin(), special.end());
    for (const char *name : {"s.tar", "s.zip", "s.7z"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteFile(d + "/a.txt", "a\n"));
        const std::string arc = tmp / name;
        const CChildRun r = RunInChild({"a", arc, d, "-sdel"}, 60);
        ASSERT_TRUE(r.ended) << "the add did not end";
        EXPECT_EQ(kRunnerExit_Warning, r.exitCode) << r.errorText;
        std::string named;
        for (const std::string &s : special)
            named += d + "/" + s + " " + std::to_string(EOPNOTSUPP) + ";";
        EXPECT_EQ("|||" + named, r.errorText);
        EXPECT_EQ((V{"d", "d/a.txt"}), List(arc));
        EXPECT_EQ(std::set<std::string>(special.begin(), special.end()), testsupport::DirEntries(d));
        EXPECT_EQ(0, unlink(arc.c_str()));
    }
}

// `a` with new data for the tar member that holds a hard-link set's data (GNU tar stores the data
// with the first name it meets and the other names as links to it): the member keeps its place
// before the link that names it, so that GNU tar and bsdtar extract both names with the new data.
TEST_F(UpdateFaults, NewDataForAHardLinkTargetKeepsItBeforeItsLinks) {
    const std::string arc = tmp / "links.tar";
    ASSERT_EQ(0, testsupport::Sh("cd '" + src + "' && mkdir lt && echo hello > lt/a.txt && ln lt/a.txt lt/hard && " +
                                 "tar --format=gnu --no-recursion -cf '" + arc + "' lt lt/hard lt/a.txt && " +
                                 "rm lt/hard && echo changed > lt/hard"));
    ASSERT_NE(Shell("tar -tvf '" + arc + "'").find("lt/a.txt link to lt/hard"), std::string::npos);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(0, chdir(src.c_str())); // the name is given relative to the folder, as typed there
    CUpdateOnly cb;
    const CArcCommandResult r = Run({"a", arc, "lt/hard"}, cb);
    ASSERT_EQ(0, chdir(cwd));
    ASSERT_EQ(r.ExitCode, kRunnerExit_Ok) << cb.errorText;
    EXPECT_EQ(Shell("tar -tf '" + arc + "'"), "lt/\nlt/hard\nlt/a.txt\n");
    for (const std::string tool : {"tar", "bsdtar"}) {
        SCOPED_TRACE(tool);
        const std::string out = tmp / ("out-" + tool);
        ASSERT_EQ(0, testsupport::Sh("mkdir '" + out + "' && " + tool + " -xf '" + arc + "' -C '" + out + "'"));
        EXPECT_EQ(testsupport::ReadFile(out + "/lt/hard"), "changed\n");
        EXPECT_EQ(testsupport::ReadFile(out + "/lt/a.txt"), "changed\n");
    }
}

// Adding to a 7z whose items are encrypted without giving its password: the run says that the
// archive's password is needed and leaves the archive as it was; with the password the item goes in.
TEST_F(UpdateFaults, AddingToAnEncryptedArchiveWithoutItsPasswordSaysSo) {
    const std::string arc = tmp / "enc.7z";
    const std::string make = "import py7zr\nwith py7zr.SevenZipFile('" + arc + "', 'w', password='right') as z:\n" +
                             "    z.write('dir/b.txt')";
    ASSERT_EQ(0, testsupport::Sh("cd '" + src + "' && /usr/bin/python3 -c \"" + make + "\""));
    const std::string before = testsupport::ReadFile(arc);
    CUpdateOnly cb;
    const CArcCommandResult r = Run({"a", arc, src + "/a.txt"}, cb);
    EXPECT_EQ(kRunnerExit_Error, r.ExitCode);
    EXPECT_EQ(kArcPasswordMissingText, cb.errorText);
    EXPECT_TRUE(testsupport::ReadFile(arc) == before) << "the archive changed";

    CUpdateOnly withPassword;
    ASSERT_EQ(kRunnerExit_Ok, Run({"a", arc, src + "/a.txt", "-pright"}, withPassword).ExitCode)
        << withPassword.errorText;
    const std::string read = "import py7zr\nwith py7zr.SevenZipFile('" + arc + "', password='right') as z:\n" +
                             "    print(sorted((n, v.read()) for n, v in z.readall().items()))";
    EXPECT_EQ(Shell("/usr/bin/python3 -c \"" + read + "\""), "[('a.txt', b'alpha'), ('dir/b.txt', b'beta')]\n");
}
