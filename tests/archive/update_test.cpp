// Creating and updating archives end to end: UpdateArchive with the real plug-in, a recording user
// interface, real folders, and the results checked with independent tools.
#include <gtest/gtest.h>

#include <errno.h>
#include <functional>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/agent_update_fixture.h"
#include "archive/codecs_fixture.h"
#include "archive/extract_fixture.h"
#include "archive/update_ui_fixture.h"
#include "archive/ui-common/ArchiveLink.h"
#include "archive/ui-common/ArchiveTempFile.h"
#include "archive/ui-common/Update.h"
#include "test_support.h"

using testsupport::A;
using testsupport::DirEntries;
using testsupport::ReadFile;
using testsupport::Sh;
using testsupport::Shell;
using testsupport::TempFolder;
using testsupport::W;
using testsupport::WriteFile;

namespace {

// Every call of the engine, in order; optionally stops the run at the n-th stream request.
class CRecordingCallback : public updatetest::CQuietUpdateUi {
    std::mutex _mutex;
    bool _stopped = false;

public:
    std::vector<std::string> Events;
    std::vector<std::string> OpenErrors; // "path errno"
    std::vector<std::string> Deleting;
    std::vector<std::string> DroppedItems;
    int NumStreams = 0;
    int FailAtStream = -1; // the 1-based stream request that fails
    HRESULT FailResult = E_ABORT;
    HRESULT OpenErrorAnswer = S_FALSE;
    std::function<void()> AfterScanning;
    std::function<void()> AtFailStream;                // runs at the failing stream request, before it fails
    std::function<void(const std::string &)> AtStream; // runs at each stream request, with the item's name
    std::function<void()> AtFinishArchive;
    std::vector<std::string> Changed; // items whose writer's result was not OK
    std::string Current;
    UInt64 StopAtCompleted = 0; // progress at or past this stops the run; 0 never
    int CompletedAfterStop = 0; // progress calls after the stop

    void Add(const std::string &s) {
        std::lock_guard<std::mutex> lock(_mutex);
        Events.push_back(s);
    }

    HRESULT WriteSfx(const wchar_t *name, UInt64 size) override {
        Add("WriteSfx " + A(name) + " " + std::to_string(size));
        return S_OK;
    }
    HRESULT SetCompleted(const UInt64 *value) override {
        if (_stopped) CompletedAfterStop++;
        if (!_stopped && (StopAtCompleted == 0 || !value || *value < StopAtCompleted)) return S_OK;
        _stopped = true;
        return E_ABORT;
    }
    HRESULT SetNumItems(UInt64 n) override {
        Add("SetNumItems " + std::to_string(n));
        return S_OK;
    }
    HRESULT GetStream(const wchar_t *name, bool isDir, bool isAnti, UInt32 mode) override {
        int n;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            n = ++NumStreams;
        }
        Add("GetStream " + A(name) + (isDir ? "/" : "") + (isAnti ? " anti" : "") + " " + std::to_string(mode));
        Current = A(name);
        if (AtStream) AtStream(Current);
        if (n == FailAtStream && AtFailStream) AtFailStream();
        return n == FailAtStream ? FailResult : S_OK;
    }
    HRESULT OpenFileError(const UString &path, DWORD systemError) override {
        std::lock_guard<std::mutex> lock(_mutex);
        OpenErrors.push_back(A(path) + " " + std::to_string(systemError));
        return OpenErrorAnswer;
    }
    // The password the user gives for the archive (none when empty).
    std::wstring Password;
    HRESULT CryptoGetTextPassword2(Int32 *defined, BSTR *password) override {
        if (defined) *defined = Password.empty() ? 0 : 1;
        *password = ::SysAllocString(Password.c_str());
        return S_OK;
    }
    HRESULT Open_CryptoGetTextPassword(BSTR *password) override {
        if (Password.empty()) return E_ABORT;
        *password = ::SysAllocString(Password.c_str());
        return S_OK;
    }
    HRESULT ShowDeleteFile(const wchar_t *name, bool isDir) override {
        std::lock_guard<std::mutex> lock(_mutex);
        DroppedItems.push_back(A(name) + (isDir ? "/" : ""));
        return S_OK;
    }

    HRESULT ScanError(const UString &path, DWORD systemError) override {
        Add("ScanError " + A(path) + " " + std::to_string(systemError));
        return S_OK;
    }
    HRESULT OpenResult(const CCodecs *, const CArchiveLink &, const wchar_t *name, HRESULT result) override {
        Add("OpenResult " + A(name) + " " + std::to_string(result));
        return S_OK;
    }
    HRESULT StartScanning() override {
        Add("StartScanning");
        return S_OK;
    }
    HRESULT FinishScanning(const CDirItemsStat &) override {
        Add("FinishScanning");
        if (AfterScanning) AfterScanning();
        return S_OK;
    }
    HRESULT StartOpenArchive(const wchar_t *name) override {
        Add("StartOpenArchive " + A(name));
        return S_OK;
    }
    HRESULT StartArchive(const wchar_t *name, bool updating) override {
        Add("StartArchive " + A(name) + (updating ? " updating" : ""));
        return S_OK;
    }
    HRESULT FinishArchive(const CFinishArchiveStat &st) override {
        Add("FinishArchive " + std::to_string(st.ArchiveSize));
        if (AtFinishArchive) AtFinishArchive();
        return S_OK;
    }
    HRESULT SetOperationResult(Int32 opRes) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (opRes != NArchive::NUpdate::NOperationResult::kOK) Changed.push_back(Current);
        return S_OK;
    }
    HRESULT DeletingAfterArchiving(const UString &path, bool isDir) override {
        Deleting.push_back(A(path) + (isDir ? "/" : ""));
        return S_OK;
    }
    HRESULT FinishDeletingAfterArchiving() override {
        Add("FinishDeletingAfterArchiving");
        return S_OK;
    }
    HRESULT ArchiveOwnerNotKept(const UString &path, DWORD systemError) override {
        Add("ArchiveOwnerNotKept " + A(path) + " " + std::to_string(systemError));
        return S_OK;
    }

    bool Has(const std::string &event) const { return std::find(Events.begin(), Events.end(), event) != Events.end(); }
};

// "name=content" per file and "name/" per folder, sorted, read with python's own archive modules.
const char *const kLister = R"PY(
import sys
p, kind = sys.argv[1], sys.argv[2]
out = []
if kind == '7z':
    import py7zr
    with py7zr.SevenZipFile(p, 'r') as z:
        infos = [(i.filename, i.is_directory) for i in z.list()]
    with py7zr.SevenZipFile(p, 'r') as z:
        data = z.readall() or {}
    for n, d in infos:
        out.append(n + '/' if d else n + '=' + (data[n].read().decode('latin1') if n in data else ''))
elif kind == 'zip':
    import zipfile
    with zipfile.ZipFile(p) as z:
        z.testzip()
        for i in z.infolist():
            out.append(i.filename if i.is_dir() else i.filename + '=' + z.read(i).decode('latin1'))
elif kind == 'tar':
    import tarfile
    with tarfile.open(p) as t:
        for m in t.getmembers():
            out.append(m.name + '/' if m.isdir() else m.name + '=' + t.extractfile(m).read().decode('latin1'))
print('\n'.join(sorted(out)))
)PY";

// The lister script, written once per test program and removed at its end.
struct CListerScript {
    std::string Path;
    CListerScript() {
        char tmpl[] = "/tmp/tarnova-lister-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) return;
        close(fd);
        if (WriteFile(tmpl, kLister)) Path = tmpl;
    }
    ~CListerScript() {
        if (!Path.empty()) unlink(Path.c_str());
    }
};

const std::string &ListerPath() {
    static CListerScript script;
    return script.Path;
}

std::string ListArchive(const std::string &path, const std::string &kind) {
    std::string out = Shell("/usr/bin/python3 " + ListerPath() + " '" + path + "' " + kind + " 2>&1");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void SetMTime(const std::string &path, time_t t) {
    struct utimbuf ub;
    ub.actime = t;
    ub.modtime = t;
    ASSERT_EQ(utime(path.c_str(), &ub), 0) << path;
}

bool MakeSocket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return false;
    strcpy(addr.sun_path, path.c_str());
    const bool ok = bind(fd, (struct sockaddr *)&addr, sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// One request as the front-end makes it.
struct CRequest {
    std::vector<std::string> Sources; // full paths, stored relative to their folder
    std::string Format;               // empty: from the archive name
    NUpdateArchive::CActionSet Actions = NUpdateArchive::k_ActionSet_Add;
    std::function<void(CUpdateOptions &)> Setup;
    bool Named = false; // sources are plain names, as the front-end passes them after "-spd"

    CRecordingCallback Callback;
    CUpdateErrorInfo ErrorInfo;
    std::string Thrown;

    HRESULT Run(const std::string &arcPath) {
        CCodecs *codecs = enginetest::Registry().Codecs;
        CObjectVector<COpenType> types;
        if (!Format.empty()) {
            COpenType t;
            t.formatIndex = codecs->FindFormatForArchiveType(W(Format));
            types.Add(t);
        }
        NWildcard::CCensor censor;
        for (const std::string &s : Sources)
            censor.AddItem(NWildcard::k_RelatPath, true, W(s), !Named, !Named);
        CUpdateOptions options;
        CUpdateArchiveCommand &cmd = options.Outputs.AddNew();
        cmd.GivenPath = W(arcPath);
        cmd.Actions = Actions;
        if (Setup) Setup(options);
        try {
            return UpdateArchive(codecs, types, W(arcPath), censor, options, ErrorInfo, &Callback, &Callback, true);
        } catch (const char *s) {
            Thrown = s;
        } catch (const UString &s) {
            Thrown = A(s);
        } catch (int n) {
            Thrown = std::to_string(n);
        }
        return E_FAIL;
    }
};

class UpdateTest : public ::testing::Test {
protected:
    TempFolder dir;
    std::string tree; // tree/a/b.txt  tree/a/c.txt  tree/top.txt
    std::string arc;

    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        ASSERT_EQ(enginetest::Registry().LoadResult, S_OK);
        tree = dir / "tree";
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree + "/a").c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(tree + "/a/b.txt", "bee"));
        ASSERT_TRUE(WriteFile(tree + "/a/c.txt", "sea"));
        ASSERT_TRUE(WriteFile(tree + "/top.txt", "top"));
        arc = dir / "out/test.7z";
    }

    // Creates arc from the tree's top-level entries.
    void CreateArchive(const std::string &path, const std::string &format = "") {
        CRequest r;
        r.Sources = {tree + "/a", tree + "/top.txt"};
        r.Format = format;
        ASSERT_EQ(r.Run(path), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    }
};

} // namespace

// Makes the request rename the stored name from to to.
static void AskRename(CRequest &r, const std::string &from, const std::string &to) {
    r.Sources = {from};
    r.Setup = [from, to](CUpdateOptions &o) {
        CRenamePair &rp = o.Renames.AddNew();
        rp.FromPath = testsupport::W(from);
        rp.ToPath = testsupport::W(to);
        rp.Recursion = NRecursedType::kNonRecursive;
    };
}

// Runs with descriptor 1 pointed at the file, and puts it back afterwards.
static HRESULT RunWithStdoutTo(const std::string &file, const std::function<HRESULT()> &run) {
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved < 0 || fd < 0) {
        if (saved >= 0) close(saved);
        if (fd >= 0) close(fd);
        return E_FAIL;
    }
    dup2(fd, 1);
    close(fd);
    const HRESULT res = run();
    dup2(saved, 1);
    close(saved);
    return res;
}

TEST_F(UpdateTest, CreatesEveryWritableFormatReadableByOtherTools) {
    struct {
        const char *Format;
        const char *Name;
        const char *Kind;
    } cases[] = {{"7z", "t.7z", "7z"}, {"zip", "t.zip", "zip"}, {"tar", "t.tar", "tar"}};
    for (const auto &c : cases) {
        const std::string path = dir / c.Name;
        CreateArchive(path, c.Format);
        EXPECT_EQ(ListArchive(path, c.Kind), "a/\na/b.txt=bee\na/c.txt=sea\ntop.txt=top") << c.Format;
        EXPECT_EQ(DirEntries(dir.Path()).count(std::string(c.Name) + ".tmp"), 0u);
    }

    // Single-stream formats hold one file under the archive's name.
    struct {
        const char *Format;
        const char *Ext;
        const char *Tool;
    } streams[] = {{"gzip", "gz", "gzip"}, {"bzip2", "bz2", "bzip2"}, {"xz", "xz", "xz"}, {"zstd", "zst", "zstd"}};
    const std::string big = std::string(100000, 'x') + "end";
    ASSERT_TRUE(WriteFile(dir / "data.bin", big));
    for (const auto &s : streams) {
        CRequest r;
        r.Sources = {dir / "data.bin"};
        r.Format = s.Format;
        const std::string path = dir / (std::string("data.bin.") + s.Ext);
        ASSERT_EQ(r.Run(path), S_OK) << s.Format << " " << r.ErrorInfo.Text.Ptr() << r.Thrown;
        int status = -1;
        EXPECT_EQ(Shell(std::string(s.Tool) + " -dc '" + path + "'", &status), big) << s.Format;
        EXPECT_EQ(status, 0) << s.Format;
    }
}

TEST_F(UpdateTest, ReportsTheRunToTheUserInterface) {
    CRequest r;
    r.Sources = {tree + "/a", tree + "/top.txt"};
    ASSERT_EQ(r.Run(arc), S_OK);
    const std::vector<std::string> expectedOrder = {"StartScanning", "FinishScanning", "StartArchive " + arc,
                                                    "SetNumItems 4"};
    for (size_t i = 0; i < expectedOrder.size(); i++)
        EXPECT_EQ(r.Callback.Events.at(i), expectedOrder[i]);
    EXPECT_TRUE(r.Callback.Has("GetStream a/b.txt 0"));
    EXPECT_EQ(r.Callback.Events.back().rfind("FinishArchive ", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(arc.c_str(), &st), 0);
    EXPECT_EQ(r.Callback.Events.back(), "FinishArchive " + std::to_string(st.st_size));
    // A new archive is written under its final name, with nothing left beside it.
    EXPECT_EQ(DirEntries(dir / "out"), std::set<std::string>{"test.7z"});
}

TEST_F(UpdateTest, SmartNamesGetTheTypeExtensionOnlyWhenMissing) {
    CRequest r1;
    r1.Sources = {tree + "/top.txt"};
    ASSERT_EQ(r1.Run(dir / "report"), S_OK);
    EXPECT_TRUE(testsupport::ReadFile(dir / "report.7z") != "<missing>");
    CRequest r2;
    r2.Sources = {tree + "/top.txt"};
    r2.Format = "7z";
    ASSERT_EQ(r2.Run(dir / "report.xyz"), S_OK);
    EXPECT_EQ(ListArchive(dir / "report.xyz", "7z"), "top.txt=top");
}

TEST_F(UpdateTest, UpdateAddsReplacesKeepsAndDeletesByActionSet) {
    const time_t t0 = 1600000000;
    SetMTime(tree + "/a/b.txt", t0);
    SetMTime(tree + "/a/c.txt", t0);
    SetMTime(tree + "/top.txt", t0);
    CreateArchive(arc);

    // b.txt newer on disk, c.txt older on disk, d.txt new.
    ASSERT_TRUE(WriteFile(tree + "/a/b.txt", "BEE"));
    SetMTime(tree + "/a/b.txt", t0 + 100);
    ASSERT_TRUE(WriteFile(tree + "/a/c.txt", "SEA"));
    SetMTime(tree + "/a/c.txt", t0 - 100);
    ASSERT_TRUE(WriteFile(tree + "/a/d.txt", "dee"));

    {
        CRequest r;
        r.Sources = {tree + "/a"};
        r.Actions = NUpdateArchive::k_ActionSet_Update;
        ASSERT_EQ(r.Run(arc), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
        EXPECT_TRUE(r.Callback.Has("StartArchive " + arc + " updating"));
        EXPECT_TRUE(r.Callback.Has("GetStream a/b.txt 1"));
        EXPECT_TRUE(r.Callback.Has("GetStream a/d.txt 0"));
        EXPECT_FALSE(r.Callback.Has("GetStream a/c.txt 1"));
        // the newer disk copy replaced, the newer archive copy kept, the new file added
        EXPECT_EQ(ListArchive(arc, "7z"), "a/\na/b.txt=BEE\na/c.txt=sea\na/d.txt=dee\ntop.txt=top");
    }
    {
        // Add takes the disk copy whichever is newer.
        CRequest r;
        r.Sources = {tree + "/a"};
        ASSERT_EQ(r.Run(arc), S_OK);
        EXPECT_EQ(ListArchive(arc, "7z"), "a/\na/b.txt=BEE\na/c.txt=SEA\na/d.txt=dee\ntop.txt=top");
    }
    {
        CRequest r;
        r.Sources = {tree + "/top.txt"};
        r.Actions = NUpdateArchive::k_ActionSet_Delete;
        ASSERT_EQ(r.Run(arc), S_OK);
        EXPECT_FALSE(r.Callback.Has("StartScanning")); // deleting never scans the disk
        EXPECT_EQ(r.Callback.DroppedItems, std::vector<std::string>{"top.txt"});
        EXPECT_EQ(ListArchive(arc, "7z"), "a/\na/b.txt=BEE\na/c.txt=SEA\na/d.txt=dee");
    }
    EXPECT_EQ(DirEntries(dir / "out"), std::set<std::string>{"test.7z"});
}

TEST_F(UpdateTest, RenameMovesAFolderWithItsItemsWithoutScanning) {
    CreateArchive(arc);
    CRequest r;
    r.Sources = {"a"};
    r.Setup = [](CUpdateOptions &o) {
        CRenamePair &rp = o.Renames.AddNew();
        rp.FromPath = L"a";
        rp.ToPath = L"z";
        rp.Recursion = NRecursedType::kNonRecursive;
    };
    ASSERT_EQ(r.Run(arc), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    EXPECT_FALSE(r.Callback.Has("StartScanning"));
    EXPECT_EQ(ListArchive(arc, "7z"), "top.txt=top\nz/\nz/b.txt=bee\nz/c.txt=sea");
}

TEST_F(UpdateTest, UpdateWritesBesideUnderAFreeTemporaryNameAndNeverTouchesAnother) {
    CreateArchive(arc);
    // Someone else's file that happens to have the temporary name.
    ASSERT_TRUE(WriteFile(arc + ".tmp", "not ours"));
    ASSERT_TRUE(WriteFile(tree + "/new.txt", "new"));
    CRequest r;
    r.Sources = {tree + "/new.txt"};
    ASSERT_EQ(r.Run(arc), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    EXPECT_EQ(ReadFile(arc + ".tmp"), "not ours");
    EXPECT_EQ(ListArchive(arc, "7z"), "a/\na/b.txt=bee\na/c.txt=sea\nnew.txt=new\ntop.txt=top");
    EXPECT_EQ(DirEntries(dir / "out"), (std::set<std::string>{"test.7z", "test.7z.tmp"}));
}

TEST_F(UpdateTest, WorkFolderHoldsTheTemporaryArchive) {
    CreateArchive(arc);
    ASSERT_EQ(chmod(arc.c_str(), 0600), 0);
    const std::string work = dir / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tree + "/new.txt", "new"));
    CRequest r;
    r.Sources = {tree + "/new.txt"};
    r.Setup = [&](CUpdateOptions &o) { o.WorkFolder = W(work); };
    ASSERT_EQ(r.Run(arc), S_OK);
    EXPECT_EQ(ListArchive(arc, "7z"), "a/\na/b.txt=bee\na/c.txt=sea\nnew.txt=new\ntop.txt=top");
    EXPECT_TRUE(DirEntries(work).empty());
    // The replacement keeps the old archive's permissions.
    EXPECT_EQ(testsupport::ModeOf(arc) & 07777, 0600u);
}

TEST_F(UpdateTest, AnExistingOutputIsRefused) {
    ASSERT_TRUE(WriteFile(dir / "other.7z", "mine"));
    CRequest r;
    r.Sources = {tree + "/top.txt"};
    r.Setup = [&](CUpdateOptions &o) {
        CUpdateArchiveCommand &second = o.Outputs.AddNew();
        second.GivenPath = W(dir / "other.7z");
        second.Actions = NUpdateArchive::k_ActionSet_Add;
    };
    EXPECT_EQ(r.Run(arc), (HRESULT)0x80070011);
    EXPECT_STREQ(r.ErrorInfo.Text.Ptr(), "The file already exists");
    ASSERT_EQ(r.ErrorInfo.Paths.Size(), 1u);
    EXPECT_EQ(A(r.ErrorInfo.Paths[0]), dir / "other.7z");
    EXPECT_EQ(ReadFile(dir / "other.7z"), "mine");
    EXPECT_EQ(ReadFile(arc), "<missing>");
}

TEST_F(UpdateTest, AnInputThatVanishesIsReportedAndSkipped) {
    CRequest r;
    r.Sources = {tree + "/a", tree + "/top.txt"};
    r.Callback.AfterScanning = [&]() { unlink((tree + "/a/c.txt").c_str()); };
    ASSERT_EQ(r.Run(arc), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    EXPECT_EQ(r.Callback.OpenErrors, std::vector<std::string>{tree + "/a/c.txt " + std::to_string(ENOENT)});
    EXPECT_EQ(ListArchive(arc, "7z"), "a/\na/b.txt=bee\ntop.txt=top");
}

// Nothing but missing inputs: the error is reported and no empty archive is left behind; an
// existing archive is kept as it is.
TEST_F(UpdateTest, OnlyMissingInputsMakeNoArchive) {
    CRequest r;
    r.Sources = {tree + "/none.txt"};
    r.Named = true;
    EXPECT_EQ(r.Run(arc), HRESULT_FROM_WIN32(ENOENT));
    EXPECT_STREQ(r.ErrorInfo.Text.Ptr(), "No files were found to add");
    EXPECT_EQ(ReadFile(arc), "<missing>");

    CRequest first;
    first.Sources = {tree + "/top.txt"};
    ASSERT_EQ(first.Run(arc), S_OK);
    CRequest again;
    again.Sources = {tree + "/none.txt"};
    again.Named = true;
    again.Run(arc);
    EXPECT_EQ(ListArchive(arc, "7z"), "top.txt=top");
}

TEST_F(UpdateTest, AFailureHalfWayLeavesTheOldArchiveAndNoTemporaryFiles) {
    CreateArchive(arc);
    const std::string before = ReadFile(arc);
    // With the first temporary name taken, the run's own one goes as well, and only that.
    ASSERT_TRUE(WriteFile(arc + ".tmp", "not ours"));
    ASSERT_TRUE(WriteFile(tree + "/new1.txt", "1"));
    ASSERT_TRUE(WriteFile(tree + "/new2.txt", "2"));
    for (HRESULT failure : {E_ABORT, E_FAIL}) {
        CRequest r;
        r.Sources = {tree + "/new1.txt", tree + "/new2.txt"};
        r.Callback.FailAtStream = 2;
        r.Callback.FailResult = failure;
        EXPECT_EQ(r.Run(arc), failure);
        EXPECT_EQ(ReadFile(arc), before);
        EXPECT_EQ(DirEntries(dir / "out"), (std::set<std::string>{"test.7z", "test.7z.tmp"}));
        EXPECT_EQ(ReadFile(arc + ".tmp"), "not ours");
    }
    // A new archive that fails leaves nothing at all.
    CRequest r;
    r.Sources = {tree + "/new1.txt", tree + "/new2.txt"};
    r.Callback.FailAtStream = 1;
    EXPECT_EQ(r.Run(dir / "fresh.zip"), E_ABORT);
    EXPECT_EQ(ReadFile(dir / "fresh.zip"), "<missing>");
}

// Runs body in a child process that has a small file system of its own mounted at mnt; the result
// is body's exit code, or 77 when no mount namespace can be made here.
static int RunOnSmallDisk(const std::string &mnt, const char *size, const std::function<int()> &body) {
    ListerPath(); // made here, so that the child's exit leaves nothing behind
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 99;
    if (pid == 0) {
        const std::string opts = std::string("size=") + size;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, opts.c_str()) != 0)
            _exit(77);
        const int code = body();
        umount(mnt.c_str());
        _exit(code);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 98;
    return WEXITSTATUS(status);
}

static std::string Noise(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 16);
    }
    return s;
}

TEST_F(UpdateTest, AFullDiskLeavesTheOldArchiveAndNoTemporaryFiles) {
    const std::string mnt = dir / "small";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir / "noise.bin", Noise(600000, 12345)));
    const int code = RunOnSmallDisk(mnt, "256k", [&]() {
        const std::string small = mnt + "/small.7z";
        {
            CRequest r;
            r.Sources = {tree + "/top.txt"};
            if (r.Run(small) != S_OK) return 10;
        }
        const std::string before = ReadFile(small);
        CRequest r;
        r.Sources = {dir / "noise.bin"};
        int res = 0;
        if (r.Run(small) == S_OK) res |= 1;
        if (ReadFile(small) != before) res |= 2;
        if (DirEntries(mnt) != std::set<std::string>{"small.7z"}) res |= 4;
        return res;
    });
    if (code == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code & 1, 0) << "the run reported success";
    EXPECT_EQ(code & 2, 0) << "the old archive changed";
    EXPECT_EQ(code & 4, 0) << "files left beside the archive";
    EXPECT_LT(code, 8);
}

TEST_F(UpdateTest, AFailedFinalMoveKeepsTheOldArchiveAndNamesTheNewOne) {
    // The new archive is built in a work folder on another file system and does not fit beside the
    // old one, so only the last step, the move, fails.
    const std::string mnt = dir / "small";
    const std::string work = dir / "work";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir / "noise.bin", Noise(200000, 4242)));
    const int code = RunOnSmallDisk(mnt, "128k", [&]() {
        const std::string small = mnt + "/small.7z";
        {
            CRequest r;
            r.Sources = {tree + "/top.txt"};
            if (r.Run(small) != S_OK) return 10;
        }
        const std::string before = ReadFile(small);
        CRequest r;
        r.Sources = {dir / "noise.bin"};
        r.Setup = [&](CUpdateOptions &o) { o.WorkFolder = W(work); };
        int res = 0;
        if (r.Run(small) == S_OK) res |= 1;
        if (ReadFile(small) != before) res |= 2;
        if (DirEntries(mnt) != std::set<std::string>{"small.7z"}) res |= 4;
        const std::string kept = work + "/small.7z.tmp";
        if (r.ErrorInfo.Paths.Size() != 2 || A(r.ErrorInfo.Paths[0]) != kept || A(r.ErrorInfo.Paths[1]) != small)
            res |= 8;
        if (ListArchive(kept, "7z").find("noise.bin=") != 0) res |= 16;
        if (std::string(r.ErrorInfo.Text.Ptr()).find("cannot move the file") != 0) res |= 32;
        return res;
    });
    if (code == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code & 1, 0) << "the run reported success";
    EXPECT_EQ(code & 2, 0) << "the old archive changed";
    EXPECT_EQ(code & 4, 0) << "files left beside the archive";
    EXPECT_EQ(code & 8, 0) << "the error does not name the kept archive and the target";
    EXPECT_EQ(code & 16, 0) << "the new archive is not kept whole";
    EXPECT_EQ(code & 32, 0) << "wrong message";
    EXPECT_LT(code, 64);
}

TEST_F(UpdateTest, VolumesReadBackThroughTheSplitFormat) {
    std::string noise;
    unsigned x = 777;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        noise += (char)('a' + (x >> 16) % 26);
    }
    ASSERT_TRUE(WriteFile(tree + "/noise.txt", noise));
    CRequest r;
    r.Sources = {tree + "/noise.txt", tree + "/top.txt"};
    r.Setup = [](CUpdateOptions &o) { o.VolumeSizes.Add(4000); };
    ASSERT_EQ(r.Run(arc), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    const std::set<std::string> entries = DirEntries(dir / "out");
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(*entries.begin(), "test.7z.001");
    EXPECT_EQ(entries.count("test.7z"), 0u);
    struct stat st;
    ASSERT_EQ(stat((arc + ".001").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4000);

    // Opened from its first volume, the chain is the split format and the archive inside.
    CArchiveLink link;
    COpenOptions op;
    op.registry = enginetest::Registry().Codecs;
    CIntVector excluded;
    op.excludedFormatIndices = &excluded;
    op.filePath = W(arc + ".001");
    ASSERT_EQ(link.Open3(op, &r.Callback), S_OK);
    ASSERT_EQ(link.levels.Size(), 2u);
    EXPECT_EQ(A(op.registry->Formats[(unsigned)link.levels[0].formatIndex].Name), "Split");
    std::set<std::string> names;
    UInt32 n = 0;
    ASSERT_EQ(link.GetArchive()->GetNumberOfItems(&n), S_OK);
    for (UInt32 i = 0; i < n; i++) {
        UString p;
        ASSERT_EQ(link.GetArc()->GetItemPath(i, p), S_OK);
        names.insert(A(p));
    }
    EXPECT_EQ(names, (std::set<std::string>{"noise.txt", "top.txt"}));
    link.Close();

    Shell("cat '" + arc + "'.0* > '" + dir / "joined.7z" + "'");
    EXPECT_EQ(ListArchive(dir / "joined.7z", "7z"), "noise.txt=" + noise + "\ntop.txt=top");
}

TEST_F(UpdateTest, AFailedVolumeRunLeavesNoVolumesAndNoStub) {
    ASSERT_TRUE(WriteFile(tree + "/noise.bin", Noise(30000, 99)));
    ASSERT_TRUE(WriteFile(tree + "/later.txt", "later"));
    ASSERT_TRUE(WriteFile(dir / "stub.sfx", "STUB"));
    CRequest r;
    r.Sources = {tree + "/noise.bin", tree + "/later.txt"};
    r.Callback.FailAtStream = 2;
    r.Setup = [&](CUpdateOptions &o) {
        o.VolumeSizes.Add(4000);
        o.MakeSfx = true;
        o.SfxModulePath = W(dir / "stub.sfx");
    };
    EXPECT_EQ(r.Run(arc), E_ABORT);
    // The stub and the first volume were written before the run stopped.
    EXPECT_TRUE(r.Callback.Has("WriteSfx " + dir / "stub.sfx 4"));
    EXPECT_TRUE(DirEntries(dir / "out").empty());
}

TEST_F(UpdateTest, DeletingSourcesRemovesOnlyWhatTheArchiveHolds) {
    const std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/sub/deeper").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/keep").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(src + "/data.txt", "data"));
    ASSERT_TRUE(WriteFile(src + "/empty.txt", ""));
    ASSERT_TRUE(WriteFile(src + "/sub/deeper/x.txt", "x"));
    // Empty on disk but not a file to read: it never gets into the archive, so it stays, and so
    // does its folder.
    ASSERT_TRUE(MakeSocket(src + "/keep/sock"));
    CRequest r;
    r.Sources = {src + "/data.txt", src + "/empty.txt", src + "/sub", src + "/keep"};
    r.Setup = [](CUpdateOptions &o) { o.DeleteSourcesAfter = true; };
    ASSERT_EQ(r.Run(arc), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    ASSERT_EQ(r.Callback.OpenErrors.size(), 1u);
    EXPECT_EQ(r.Callback.OpenErrors[0], src + "/keep/sock " + std::to_string(EOPNOTSUPP));
    EXPECT_EQ(ListArchive(arc, "7z"), "data.txt=data\nempty.txt=\nkeep/\nsub/\nsub/deeper/\nsub/deeper/x.txt=x");

    EXPECT_EQ(DirEntries(src), std::set<std::string>{"keep"});
    EXPECT_EQ(DirEntries(src + "/keep"), std::set<std::string>{"sock"});
    // Folders go deepest first, and one that holds a source left on disk is not named as removed.
    std::vector<std::string> seen;
    for (const std::string &d : r.Callback.Deleting)
        if (d.back() == '/') seen.push_back(d);
    EXPECT_EQ(seen, (std::vector<std::string>{src + "/sub/deeper/", src + "/sub/"}));
    EXPECT_TRUE(r.Callback.Has("FinishDeletingAfterArchiving"));
}

// Move mode deletes a file only while it is what the archive holds: one that grew as it was opened
// (the writer says so), or that grew or got another time after it was read, stays with its folder;
// the rest goes.
TEST_F(UpdateTest, MoveModeKeepsAFileThatChangedAsOrAfterItWasRead) {
    enum EWhen { kNever, kAtOpen, kAfterRead };
    const struct {
        const char *name;
        EWhen when;
        bool grow; // else its time is set anew
    } changes[] = {{"unchanged", kNever, false},
                   {"grows as it is opened", kAtOpen, true},
                   {"grows after it was read", kAfterRead, true},
                   {"another time after it was read", kAfterRead, false}};
    const std::string src = dir / "g";
    const std::string grow = src + "/s/grow.bin";
    for (const char *format : {"zip", "7z"}) {
        for (const auto &c : changes) {
            SCOPED_TRACE(std::string(format) + ": " + c.name);
            ASSERT_EQ(Sh("rm -rf '" + src + "' && mkdir -p '" + src + "/s'"), 0);
            ASSERT_TRUE(WriteFile(grow, std::string(300000, 'g')));
            ASSERT_TRUE(WriteFile(src + "/s/k.txt", "k"));
            const auto change = [&] {
                if (c.grow) {
                    ASSERT_EQ(Sh("head -c 100000 /dev/urandom >> '" + grow + "'"), 0);
                } else {
                    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                    ASSERT_EQ(utimensat(AT_FDCWD, grow.c_str(), times, 0), 0);
                }
            };
            CRequest r;
            r.Sources = {src + "/s"};
            r.Setup = [](CUpdateOptions &o) { o.DeleteSourcesAfter = true; };
            if (c.when == kAtOpen)
                r.Callback.AtStream = [&](const std::string &name) {
                    if (name == "s/grow.bin") change();
                };
            if (c.when == kAfterRead) r.Callback.AtFinishArchive = change;
            const std::string out = dir / (std::string("out/g.") + format);
            ASSERT_EQ(r.Run(out), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
            const bool kept = c.when != kNever;
            EXPECT_EQ(r.Callback.Changed,
                      c.when == kAtOpen ? std::vector<std::string>{"s/grow.bin"} : std::vector<std::string>{});
            EXPECT_EQ(DirEntries(src), kept ? std::set<std::string>{"s"} : std::set<std::string>{});
            if (kept) {
                EXPECT_EQ(DirEntries(src + "/s"), std::set<std::string>{"grow.bin"});
                EXPECT_EQ(std::count(r.Callback.Deleting.begin(), r.Callback.Deleting.end(), src + "/s/"), 0);
            }
            ASSERT_EQ(unlink(out.c_str()), 0);
        }
    }
}

TEST_F(UpdateTest, RequestsThatCannotWorkAreRefused) {
    {
        CRequest r;
        r.Sources = {tree + "/top.txt"};
        r.Setup = [](CUpdateOptions &o) {
            o.DeleteSourcesAfter = true;
            o.Outputs[0].Actions = NUpdateArchive::k_ActionSet_Update;
        };
        EXPECT_EQ(r.Run(arc), E_NOTIMPL);
    }
    {
        CRequest r;
        r.Sources = {tree + "/top.txt"};
        r.Setup = [](CUpdateOptions &o) {
            o.ToStdOut = true;
            o.MailMode = true;
        };
        EXPECT_EQ(r.Run(arc), E_FAIL);
    }
    {
        CRequest r;
        r.Setup = [](CUpdateOptions &o) { o.Renames.AddNew(); };
        EXPECT_EQ(r.Run(arc), E_FAIL);
        EXPECT_EQ(r.Thrown, "can't find archive");
    }
    {
        ASSERT_EQ(mkdir((tree + "/x.7z").c_str(), 0755), 0);
        CRequest r;
        r.Sources = {tree + "/top.txt"};
        EXPECT_EQ(r.Run(tree + "/x.7z"), E_FAIL);
        EXPECT_EQ(r.Thrown, "there is no such archive");
    }
    {
        CRequest r;
        r.Sources = {tree + "/top.txt"};
        r.Setup = [](CUpdateOptions &o) { o.MakeSfx = true; };
        EXPECT_EQ(r.Run(arc), E_FAIL);
        EXPECT_STREQ(r.ErrorInfo.Text.Ptr(), "SFX file is not specified");
    }
    EXPECT_EQ(ReadFile(arc), "<missing>");
}

TEST_F(UpdateTest, StandardInputAsTheItemAndStandardOutputAsTheArchive) {
    // Descriptors 0 and 1 are pointed at files for the run and put back afterwards.
    ASSERT_TRUE(WriteFile(dir / "in.data", "from stdin"));
    const std::string out = dir / "out.zip";
    fflush(stdout);
    const int savedIn = dup(0), savedOut = dup(1);
    const int in = open((dir / "in.data").c_str(), O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(savedIn >= 0 && savedOut >= 0 && in >= 0 && outFd >= 0);
    dup2(in, 0);
    dup2(outFd, 1);
    close(in);
    close(outFd);
    CRequest r;
    r.Format = "zip";
    r.Setup = [](CUpdateOptions &o) {
        o.ReadStdIn = true;
        o.StdInItemName = L"piped.txt";
        o.ToStdOut = true;
    };
    const HRESULT res = r.Run(dir / "ignored.zip");
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);
    ASSERT_EQ(res, S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    EXPECT_TRUE(r.Callback.Has("StartArchive stdout"));
    EXPECT_EQ(ListArchive(out, "zip"), "piped.txt=from stdin");
    EXPECT_EQ(r.Callback.Events.back(), "FinishArchive " + std::to_string(ReadFile(out).size()));
    EXPECT_EQ(ReadFile(dir / "ignored.zip"), "<missing>");
}

// A 7z with a password and encrypted names, made and then updated through the engine: py7zr lists
// nothing without the password and reads every item with it.
TEST_F(UpdateTest, SevenZipWithAPasswordAndEncryptedNames) {
    const std::wstring password = L"pw-secret";
    auto encrypted = [&](CRequest &r) {
        r.Callback.Password = password;
        r.Setup = [](CUpdateOptions &o) {
            CProperty he;
            he.Name = L"he";
            he.Value = L"on";
            o.Method.Props.Add(he);
        };
    };
    const std::string read =
        "LC_ALL=C.UTF-8 /usr/bin/python3 -c \"import py7zr,sys\nz=py7zr.SevenZipFile(sys.argv[1],password="
        "sys.argv[2] or None)\nfor n,d in sorted(z.readall().items()): print(n+'='+d.read().decode())\" '" +
        arc + "' ";
    CRequest create;
    create.Sources = {tree + "/a", tree + "/top.txt"};
    encrypted(create);
    ASSERT_EQ(create.Run(arc), S_OK) << create.ErrorInfo.Text.Ptr() << create.Thrown;
    int status = -1;
    EXPECT_EQ(Shell(read + "'" + A(password.c_str()) + "'", &status), "a/b.txt=bee\na/c.txt=sea\ntop.txt=top\n");
    Shell(read + "'' 2>/dev/null", &status);
    EXPECT_NE(status, 0);

    ASSERT_TRUE(WriteFile(tree + "/new.txt", "new"));
    CRequest update;
    update.Sources = {tree + "/new.txt"};
    encrypted(update);
    ASSERT_EQ(update.Run(arc), S_OK) << update.ErrorInfo.Text.Ptr() << update.Thrown;
    EXPECT_EQ(Shell(read + "'" + A(password.c_str()) + "'", &status),
              "a/b.txt=bee\na/c.txt=sea\nnew.txt=new\ntop.txt=top\n");
    Shell(read + "'' 2>/dev/null", &status);
    EXPECT_NE(status, 0);
}

namespace {

// Archives made by python's modules and bsdtar: a file, a second file, a folder with a file, a file "f", and a folder
// "g" that only the path of its file implies.
void MakeRenameFixture(const std::string &path, const std::string &kind, const std::string &scratch) {
    ASSERT_TRUE(agenttest::MakeArchive(path, kind, {"a.txt=aa", "b.txt=bb", "d/", "d/e.txt=ee", "f=ff", "g/h.txt=hh"},
                                       scratch));
}

} // namespace

// A rename onto a name that an item already has (file, folder, or a folder the paths imply) is refused and the archive
// stays as it was; a free name goes through.
TEST_F(UpdateTest, RenameOntoATakenNameIsRefusedInEveryWritableFormat) {
    const struct {
        const char *From, *To;
    } refused[] = {{"a.txt", "b.txt"}, {"a.txt", "d"}, {"d", "f"}, {"a.txt", "g"}, {"f", "g/h.txt"}, {"a.txt", "f/x"}};
    for (const char *kind : {"7z", "zip", "tar"}) {
        const std::string path = dir / (std::string("r.") + kind);
        MakeRenameFixture(path, kind, dir.Path());
        const std::string before = ReadFile(path);
        for (const auto &c : refused) {
            CRequest r;
            r.Sources = {"*"};
            r.Setup = [&](CUpdateOptions &o) {
                CRenamePair &rp = o.Renames.AddNew();
                rp.FromPath = W(c.From);
                rp.ToPath = W(c.To);
                rp.Recursion = NRecursedType::kNonRecursive;
            };
            EXPECT_EQ(r.Run(path), E_INVALIDARG) << kind << " " << c.From << " -> " << c.To;
            EXPECT_STREQ(r.ErrorInfo.Text.Ptr(),
                         "An item of the new name is already in the archive; choose another name:")
                << kind << " " << c.From << " -> " << c.To;
            EXPECT_TRUE(ReadFile(path) == before) << kind << " " << c.From << " -> " << c.To;
        }
        EXPECT_EQ(DirEntries(dir.Path()).count(std::string("r.") + kind + ".tmp"), 0u) << kind;
        CRequest ok;
        ok.Sources = {"*"};
        ok.Setup = [](CUpdateOptions &o) {
            CRenamePair &rp = o.Renames.AddNew();
            rp.FromPath = L"a.txt";
            rp.ToPath = L"d/a.txt";
            rp.Recursion = NRecursedType::kNonRecursive;
        };
        ASSERT_EQ(ok.Run(path), S_OK) << kind << ok.ErrorInfo.Text.Ptr() << ok.Thrown;
        EXPECT_EQ(ListArchive(path, kind), "b.txt=bb\nd/\nd/a.txt=aa\nd/e.txt=ee\nf=ff\ng/h.txt=hh") << kind;
    }
}

// Compressed tars can only be made or changed as a tar first: an update through the outer stream would store a plain
// tar under the old name or a plain gzip under a tar name. The message says why, and nothing is written.
TEST_F(UpdateTest, CompressedTarIsRefusedWhateverItsName) {
    ASSERT_TRUE(WriteFile(dir / "one.txt", "one"));
    ASSERT_EQ(testsupport::Sh("cd '" + tree + "' && bsdtar -czf ../t.tar.gz top.txt && cp ../t.tar.gz ../t.dat && " +
                              "bsdtar -cf ../plain.tar top.txt && cp ../plain.tar ../tarball"),
              0);
    const std::string before = ReadFile(dir / "t.tar.gz");
    for (const char *name : {"t.tar.gz", "t.dat"}) {
        CRequest r;
        r.Sources = {dir / "one.txt"};
        EXPECT_EQ(r.Run(dir / name), E_NOTIMPL) << name;
        EXPECT_STREQ(r.ErrorInfo.Text.Ptr(), "The archive is a tar compressed with gzip, which cannot be updated in "
                                             "place: update the tar archive first, then compress it into gzip")
            << name;
        EXPECT_TRUE(ReadFile(dir / name) == before) << name;
    }
    for (const char *name : {"new.tar.gz", "new.tgz"}) {
        CRequest r;
        r.Sources = {dir / "one.txt"};
        EXPECT_EQ(r.Run(dir / name), E_INVALIDARG) << name;
        EXPECT_STREQ(r.ErrorInfo.Text.Ptr(), "The archive's name asks for a tar compressed with gzip, but the input is "
                                             "not a tar: create a .tar archive first, then compress the .tar file into "
                                             "gzip")
            << name;
        EXPECT_EQ(ReadFile(dir / name), "<missing>") << name;
    }
    // A tar, known by its name or by its header, and any file under a plain .gz name go through.
    const struct {
        const char *Input, *Archive, *Content;
    } accepted[] = {{"plain.tar", "a.tar.gz", "top.txt=top"}, {"tarball", "b.tgz", "top.txt=top"}};
    for (const auto &c : accepted) {
        CRequest r;
        r.Sources = {dir / c.Input};
        ASSERT_EQ(r.Run(dir / c.Archive), S_OK) << c.Archive << r.ErrorInfo.Text.Ptr();
        EXPECT_EQ(ListArchive(dir / c.Archive, "tar"), c.Content) << c.Archive;
    }
    CRequest plain;
    plain.Sources = {dir / "one.txt"};
    ASSERT_EQ(plain.Run(dir / "one.txt.gz"), S_OK) << plain.ErrorInfo.Text.Ptr();
    EXPECT_EQ(Shell("gzip -dc '" + dir / "one.txt.gz" + "'"), "one");
}

// The folder that holds the archive is added to it in move mode: the old archive is not stored in the new one, so it is
// neither deleted nor is its folder.
TEST_F(UpdateTest, MoveModeLeavesTheArchiveOutOfWhatItAddsAndDeletes) {
    const std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(src + "/a.txt", "aa"));
    ASSERT_TRUE(WriteFile(src + "/sub/b.txt", "bb"));
    ASSERT_TRUE(agenttest::MakeArchive(src + "/arc.7z", "7z", {"old.txt=old"}, dir.Path()));
    CRequest r;
    r.Sources = {src};
    r.Setup = [](CUpdateOptions &o) { o.DeleteSourcesAfter = true; };
    ASSERT_EQ(r.Run(src + "/arc.7z"), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    EXPECT_EQ(ListArchive(src + "/arc.7z", "7z"), "old.txt=old\nsrc/\nsrc/a.txt=aa\nsrc/sub/\nsrc/sub/b.txt=bb");
    EXPECT_EQ(DirEntries(src), std::set<std::string>{"arc.7z"});
    for (const std::string &d : r.Callback.Deleting)
        EXPECT_EQ(d.find("arc.7z"), std::string::npos) << d;
}

// A run killed while it writes a new archive leaves nothing under the archive's name, so the next run makes it anew.
TEST_F(UpdateTest, CreationKilledHalfWayLeavesNothingUnderTheFinalName) {
    ASSERT_TRUE(WriteFile(tree + "/big.bin", Noise(4 << 20, 7)));
    for (const char *kind : {"7z", "zip", "tar"}) {
        const std::string path = dir / (std::string("killed.") + kind);
        const std::string marker = dir / (std::string("started.") + kind);
        ListerPath();
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CRequest r;
            r.Sources = {tree + "/big.bin", tree + "/top.txt"};
            // The first item is written when the second is asked for: the run stops there until it is killed.
            r.Callback.FailAtStream = 2;
            r.Callback.AtFailStream = [&] {
                WriteFile(marker, "1");
                for (;;)
                    pause();
            };
            r.Run(path);
            _exit(1);
        }
        for (int i = 0; i < 1200 && !testsupport::Exists(marker); i++)
            usleep(50000);
        const bool started = testsupport::Exists(marker);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started) << kind;
        EXPECT_TRUE(WIFSIGNALED(status)) << kind;
        EXPECT_EQ(ReadFile(path), "<missing>") << kind;

        CRequest again;
        again.Sources = {tree + "/top.txt"};
        ASSERT_EQ(again.Run(path), S_OK) << kind << again.ErrorInfo.Text.Ptr() << again.Thrown;
        EXPECT_EQ(ListArchive(path, kind), "top.txt=top") << kind;
    }
}

// Names encrypted by another tool stay encrypted after an update with the password, unless "he" turns that off.
TEST_F(UpdateTest, EncryptedNamesStayEncryptedUnlessTurnedOff) {
    ASSERT_EQ(testsupport::Sh("mkdir -p '" + dir / "out" + "' && cd '" + tree +
                              "' && /usr/bin/python3 -c \"import py7zr\nwith py7zr.SevenZipFile('" + arc +
                              "', 'w', password='pw', header_encryption=True) as z: z.write('top.txt')\""),
              0)
        << "py7zr";
    const std::string names = "/usr/bin/python3 -c \"import py7zr,sys\nz=py7zr.SevenZipFile(sys.argv[1],password="
                              "sys.argv[2] or None)\nprint(' '.join(sorted(z.getnames())))\" '" +
                              arc + "' ";
    ASSERT_TRUE(WriteFile(tree + "/new.txt", "new"));
    CRequest add;
    add.Sources = {tree + "/new.txt"};
    add.Callback.Password = L"pw";
    ASSERT_EQ(add.Run(arc), S_OK) << add.ErrorInfo.Text.Ptr() << add.Thrown;
    int status = 0;
    EXPECT_EQ(Shell(names + "pw", &status), "new.txt top.txt\n");
    Shell(names + "'' 2>/dev/null", &status);
    EXPECT_NE(status, 0) << "the names can be read without the password";

    CRequest off;
    off.Sources = {tree + "/a"};
    off.Callback.Password = L"pw";
    off.Setup = [](CUpdateOptions &o) {
        CProperty he;
        he.Name = L"he";
        he.Value = L"off";
        o.Method.Props.Add(he);
    };
    ASSERT_EQ(off.Run(arc), S_OK) << off.ErrorInfo.Text.Ptr() << off.Thrown;
    EXPECT_EQ(Shell(names + "''", &status), "a a/b.txt a/c.txt new.txt top.txt\n");
    EXPECT_EQ(status, 0);
}

// Further outputs of one run are written beside their names too and moved into place when complete.
TEST_F(UpdateTest, EveryOutputIsMovedIntoPlaceWhenComplete) {
    const std::string second = dir / "other/second.7z";
    CRequest r;
    r.Sources = {tree + "/top.txt"};
    r.Setup = [&](CUpdateOptions &o) {
        CUpdateArchiveCommand &cmd = o.Outputs.AddNew();
        cmd.GivenPath = W(second);
        cmd.Actions = NUpdateArchive::k_ActionSet_Add;
    };
    ASSERT_EQ(r.Run(arc), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    EXPECT_TRUE(r.Callback.Has("StartArchive " + second));
    EXPECT_EQ(ListArchive(arc, "7z"), "top.txt=top");
    EXPECT_EQ(ListArchive(second, "7z"), "top.txt=top");
    EXPECT_EQ(DirEntries(dir / "out"), std::set<std::string>{"test.7z"});
    EXPECT_EQ(DirEntries(dir / "other"), std::set<std::string>{"second.7z"});
}

namespace {

// "name sha256-prefix" per file, sorted: of a 7z read by py7zr, a zip read by zipfile, or of a folder.
const char *const kDigests = R"PY(
import sys, os, hashlib
mode, p = sys.argv[1], sys.argv[2]
out = {}
if mode == '7z':
    import py7zr
    with py7zr.SevenZipFile(p, 'r', password=(sys.argv[3] if len(sys.argv) > 3 else None)) as z:
        for n, d in z.readall().items():
            out[n] = d.read()
elif mode == 'zip':
    import zipfile
    with zipfile.ZipFile(p) as z:
        if z.testzip() is not None:
            sys.exit(1)
        for i in z.infolist():
            out[i.filename] = z.read(i)
else:
    for root, dirs, files in os.walk(p):
        for f in files:
            full = os.path.join(root, f)
            out[os.path.relpath(full, p)] = open(full, 'rb').read()
print(' '.join(n + '=' + hashlib.sha256(out[n]).hexdigest()[:16] for n in sorted(out)))
)PY";

} // namespace

// Blocks whose items all stay are copied packed: by the kernel into a plain file, through buffers
// to standard output or into a work folder on another file system (where the kernel refuses). An archive
// that py7zr wrote in three sessions (three blocks) gets a file added, deleted and renamed, and every
// result reads back exactly in py7zr and bsdtar; one with encrypted names keeps them encrypted.
TEST_F(UpdateTest, SevenZipKeptBlocksCopyExactlyIntoEveryKindOfOutput) {
    const std::string script = dir / "digests.py";
    ASSERT_TRUE(WriteFile(script, kDigests));
    testsupport::TempFolder shm("/dev/shm");
    const struct {
        const char *Name;
        bool Encrypted;
        bool StdOut;
        bool OtherFileSystem;
    } routes[] = {
        {"beside", false, false, false},
        {"beside, encrypted names", true, false, false},
        {"standard output", false, true, false},
        {"work folder on another file system", false, false, true},
        {"work folder on another file system, encrypted names", true, false, true},
    };
    const std::wstring password = L"kept-pw";
    for (const auto &route : routes) {
        SCOPED_TRACE(route.Name);
        const std::string model = dir / "model", out = dir / "out";
        Shell("rm -rf '" + model + "' '" + out + "' && mkdir -p '" + model + "' '" + out + "'");
        std::string big(300000, '\0');
        unsigned x = 4242;
        for (char &c : big) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 23);
        }
        ASSERT_TRUE(WriteFile(model + "/big.bin", big));
        for (const char *f : {"a", "b", "c", "d"})
            ASSERT_TRUE(WriteFile(model + "/" + f + ".txt", std::string(2000, f[0]) + " end of " + f));
        const std::string pw = route.Encrypted ? A(password.c_str()) : "";
        // py7zr appends no session to an archive with encrypted names: that one is a single block.
        const std::string make =
            route.Encrypted ? "with py7zr.SevenZipFile(p,'w',password=pw,header_encryption=True) as z:\n"
                              " [z.write(m+'/'+n,n) for n in ['big.bin','a.txt','b.txt','c.txt','d.txt']]\n"
                            : "for mode,names in [('w',['big.bin','a.txt']),('a',['b.txt','c.txt']),('a',['d.txt'])]:\n"
                              " with py7zr.SevenZipFile(p,mode) as z:\n  [z.write(m+'/'+n,n) for n in names]\n";
        int status = -1;
        Shell("/usr/bin/python3 -c \"import py7zr,sys\np,m,pw=sys.argv[1:4]\n" + make + "\" '" + arc + "' '" + model +
                  "' '" + pw + "'",
              &status);
        ASSERT_EQ(status, 0);

        auto check = [&](const std::string &path) {
            const std::string expected = Shell("/usr/bin/python3 '" + script + "' dir '" + model + "'");
            EXPECT_EQ(Shell("/usr/bin/python3 '" + script + "' 7z '" + path + "' " + pw), expected);
            if (route.Encrypted) {
                Shell("/usr/bin/python3 '" + script + "' 7z '" + path + "' 2>/dev/null", &status);
                EXPECT_NE(status, 0) << "names readable without the password";
                return;
            }
            const std::string x = dir / "x";
            Shell("rm -rf '" + x + "' && mkdir '" + x + "' && bsdtar -xf '" + path + "' -C '" + x + "'", &status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(Shell("/usr/bin/python3 '" + script + "' dir '" + x + "'"), expected);
        };
        auto run = [&](CRequest &r) {
            const auto setup = r.Setup;
            r.Setup = [&, setup](CUpdateOptions &o) {
                if (setup) setup(o);
                o.ToStdOut = route.StdOut;
                if (route.OtherFileSystem) o.WorkFolder = W(shm.Path());
                if (route.Encrypted) {
                    CProperty he;
                    he.Name = L"he";
                    he.Value = L"on";
                    o.Method.Props.Add(he);
                }
            };
            if (route.Encrypted) r.Callback.Password = password;
            if (!route.StdOut) return r.Run(arc);
            return RunWithStdoutTo(dir / "stdout.7z", [&] { return r.Run(arc); });
        };

        ASSERT_TRUE(WriteFile(model + "/new.txt", "one small new file"));
        CRequest add;
        add.Sources = {model + "/new.txt"};
        ASSERT_EQ(run(add), S_OK) << add.ErrorInfo.Text.Ptr() << add.Thrown;
        if (route.StdOut) {
            check(dir / "stdout.7z");
            continue;
        }
        check(arc);

        CRequest del;
        del.Sources = {model + "/a.txt"};
        del.Actions = NUpdateArchive::k_ActionSet_Delete;
        ASSERT_EQ(run(del), S_OK) << del.ErrorInfo.Text.Ptr() << del.Thrown;
        ASSERT_EQ(unlink((model + "/a.txt").c_str()), 0);
        check(arc);

        CRequest ren;
        AskRename(ren, "d.txt", "e.txt");
        ASSERT_EQ(run(ren), S_OK) << ren.ErrorInfo.Text.Ptr() << ren.Thrown;
        ASSERT_EQ(rename((model + "/d.txt").c_str(), (model + "/e.txt").c_str()), 0);
        check(arc);
        if (route.OtherFileSystem) {
            EXPECT_TRUE(DirEntries(shm.Path()).empty());
        }
    }
}

// Kept zip entries into every kind of output: beside the old archive the part before the first
// change is copied in the kernel, into another file system through buffers, to standard output by
// libzip. Entries with data descriptors stay as they were; the copy looks for a stop as it goes.
TEST_F(UpdateTest, ZipKeptEntriesCopyExactlyIntoEveryKindOfOutput) {
    TempFolder shm("/dev/shm");
    const std::string model = dir / "model", zip = dir / "out/test.zip", want = dir / "want";
    Shell("mkdir -p '" + model + "' '" + dir / "out" + "'");
    // Large enough for several pieces of the kernel copy, each followed by a look at the progress.
    ASSERT_TRUE(WriteFile(model + "/big.bin", Noise(20 << 20, 77)));
    for (const char *f : {"a", "b", "c"})
        ASSERT_TRUE(WriteFile(model + "/" + f + ".txt", std::string(3000, f[0]) + " end of " + f));
    ASSERT_TRUE(WriteFile(model + "/new.txt", "one small new file"));
    // The first two entries written to a stream that cannot seek get data descriptors.
    int status = -1;
    Shell("/usr/bin/python3 -c \"import zipfile,sys\np,m=sys.argv[1:3]\n"
          "class W:\n def __init__(s,f): s.f=f\n def write(s,b): return s.f.write(b)\n def flush(s): s.f.flush()\n"
          "with zipfile.ZipFile(W(open(p+'.orig','wb')),'w') as z:\n"
          " z.write(m+'/big.bin','big.bin'); z.write(m+'/a.txt','a.txt',zipfile.ZIP_DEFLATED)\n"
          "with zipfile.ZipFile(p+'.orig','a') as z:\n"
          " z.write(m+'/b.txt','b.txt',zipfile.ZIP_DEFLATED); z.write(m+'/c.txt','c.txt')\n"
          "z=zipfile.ZipFile(p+'.orig'); assert z.getinfo('big.bin').flag_bits & 8\n"
          "print(z.start_dir)\" '" +
              zip + "' '" + model + "' > '" + dir / "start" + "'",
          &status);
    ASSERT_EQ(status, 0);
    const std::string original = ReadFile(zip + ".orig");
    const size_t entriesEnd = std::stoul(ReadFile(dir / "start"));

    const std::string script = dir / "digests.py";
    ASSERT_TRUE(WriteFile(script, kDigests));
    // The archive holds exactly the model's files under the names given (stored name=model name).
    auto check = [&](const std::string &path, const std::vector<std::string> &names) {
        std::string copies = "rm -rf '" + want + "' && mkdir '" + want + "'";
        for (const std::string &n : names) {
            const size_t eq = n.find('=');
            copies += " && cp '" + model + "/" + (eq == std::string::npos ? n : n.substr(eq + 1)) + "' '" + want + "/" +
                      n.substr(0, eq) + "'";
        }
        Shell(copies);
        EXPECT_EQ(Shell("/usr/bin/python3 '" + script + "' zip '" + path + "'"),
                  Shell("/usr/bin/python3 '" + script + "' dir '" + want + "'"));
        Shell("unzip -tq '" + path + "' && bsdtar -tf '" + path + "'", &status);
        EXPECT_EQ(status, 0);
    };
    const struct {
        const char *Name;
        bool StdOut;
        bool OtherFileSystem;
    } routes[] = {{"beside", false, false},
                  {"standard output", true, false},
                  {"work folder on another file system", false, true}};
    for (const auto &route : routes) {
        SCOPED_TRACE(route.Name);
        ASSERT_TRUE(WriteFile(zip, original));
        auto run = [&](CRequest &r) {
            const auto setup = r.Setup;
            r.Setup = [&, setup](CUpdateOptions &o) {
                if (setup) setup(o);
                o.ToStdOut = route.StdOut;
                if (route.OtherFileSystem) o.WorkFolder = W(shm.Path());
            };
            if (!route.StdOut) return r.Run(zip);
            return RunWithStdoutTo(dir / "stdout.zip", [&] { return r.Run(zip); });
        };

        // Stopped in the middle of the copy: the old archive stays and nothing is left behind.
        CRequest stopped;
        stopped.Sources = {model + "/new.txt"};
        stopped.Callback.StopAtCompleted = 8 << 20;
        EXPECT_EQ(run(stopped), E_ABORT);
        EXPECT_EQ(stopped.Callback.CompletedAfterStop, 0) << "the writer went on after the stop";
        EXPECT_TRUE(ReadFile(zip) == original) << "the old archive changed";
        EXPECT_EQ(DirEntries(dir / "out"), (std::set<std::string>{"test.zip", "test.zip.orig"}));
        if (route.OtherFileSystem) {
            EXPECT_TRUE(DirEntries(shm.Path()).empty());
        }

        CRequest add;
        add.Sources = {model + "/new.txt"};
        ASSERT_EQ(run(add), S_OK) << add.ErrorInfo.Text.Ptr() << add.Thrown;
        const std::string added = route.StdOut ? dir / "stdout.zip" : zip;
        check(added, {"big.bin", "a.txt", "b.txt", "c.txt", "new.txt"});
        if (route.StdOut) continue;
        // Every kept entry stays byte for byte where it was.
        const std::string now = ReadFile(zip);
        EXPECT_EQ(now.compare(0, entriesEnd, original, 0, entriesEnd), 0);

        CRequest del;
        del.Sources = {model + "/a.txt"};
        del.Actions = NUpdateArchive::k_ActionSet_Delete;
        ASSERT_EQ(run(del), S_OK) << del.ErrorInfo.Text.Ptr() << del.Thrown;
        check(zip, {"big.bin", "b.txt", "c.txt", "new.txt"});

        CRequest ren;
        AskRename(ren, "b.txt", "c2.txt");
        ASSERT_EQ(run(ren), S_OK) << ren.ErrorInfo.Text.Ptr() << ren.Thrown;
        check(zip, {"big.bin", "c.txt", "c2.txt=b.txt", "new.txt"});
        if (route.OtherFileSystem) {
            EXPECT_TRUE(DirEntries(shm.Path()).empty());
        }
    }
}

namespace {

// Compares a zip after an update with the one before: each entry found in both (under the name
// given for a renamed one: "new=old") must hold every field and the bytes from its local header
// to the next entry as before (a renamed one its data and what follows), and read the same in
// zipinfo; prints "gone:", "new:" and "differs:" lines, and whether the archive comment stayed.
const char *const kZipSameAsBefore = R"PY(
import sys, zipfile, subprocess
old, new, pw = sys.argv[1], sys.argv[2], sys.argv[3].encode()
renamed = dict(a.split('=', 1) for a in sys.argv[4:])
def entries(path):
    z = zipfile.ZipFile(path)
    z.setpassword(pw)
    data = open(path, 'rb').read()
    starts = sorted(i.header_offset for i in z.infolist()) + [z.start_dir]
    out = {}
    for i in z.infolist():
        raw = data[i.header_offset:starts[starts.index(i.header_offset) + 1]]
        local = 30 + int.from_bytes(raw[26:28], 'little') + int.from_bytes(raw[28:30], 'little')
        out[i.filename] = (i, raw, raw[local:], z.read(i) if not i.is_dir() else b'')
    lines = subprocess.run(['unzip', '-Z', '-l', path], capture_output=True).stdout.decode('utf-8', 'replace')
    info = {l.split(None, 9)[9]: l for l in lines.splitlines()[2:-1]}
    return z, out, info
zo, o, oi = entries(old)
zn, n, ni = entries(new)
for name in sorted(n):
    was = renamed.get(name, name)
    if was not in o:
        print('new:', name)
        continue
    a, b = o[was][0], n[name][0]
    fields = ['CRC', 'file_size', 'compress_size', 'compress_type', 'date_time', 'external_attr', 'internal_attr',
              'comment', 'create_system', 'create_version', 'extract_version']
    for f in fields:
        if getattr(a, f) != getattr(b, f):
            print('differs:', name, f)
    if (a.flag_bits | 0x800) != (b.flag_bits | 0x800) or (name == was and a.flag_bits != b.flag_bits):
        print('differs:', name, 'flags')
    if name == was and o[was][1] != n[name][1]:
        print('differs:', name, 'bytes')
    if o[was][2] != n[name][2] or o[was][3] != n[name][3]:
        print('differs:', name, 'data')
    if name == was and oi.get(was) != ni.get(name):
        print('differs:', name, 'zipinfo')
for name in sorted(set(o) - set(renamed.get(x, x) for x in n)):
    print('gone:', name)
print('comment kept' if zo.comment == zn.comment else 'comment changed')
)PY";

} // namespace

// Kept entries of every kind stay exactly as they were through a delete, an add and a rename:
// entries of Info-ZIP (folders, a link, an empty file, a ZipCrypto entry) and of Python (data
// descriptors, a zip64 local header, a comment, a name beyond U+FFFF), one whose central record
// has its offset in a zip64 field, and the archive comment; and the AES entries bsdtar writes.
TEST_F(UpdateTest, ZipEntriesOfEveryKindStayAsTheyWereThroughDeleteAddAndRename) {
    const std::string work = dir / "kinds", zip = dir / "kinds/old.zip";
    const std::string script = dir / "same.py";
    ASSERT_TRUE(WriteFile(script, kZipSameAsBefore));
    int status = -1;
    Shell("mkdir -p '" + work + "' && cd '" + work +
              "' && mkdir -p tree/sub tree/emptydir && echo hello > tree/a.txt && : > tree/empty && "
              "for i in $(seq 500); do echo second; done > tree/sub/b.txt && echo c > tree/c.txt && "
              "ln -s sub/b.txt tree/link && echo secret > secret.txt && echo one small new file > new.txt && "
              "zip -qry old.zip tree && zip -qP pw old.zip secret.txt",
          &status);
    ASSERT_EQ(status, 0);
    // Python writes data descriptors where it cannot seek back; the offset of dd1.bin then moves
    // into a zip64 field of its central record.
    Shell("cd '" + work +
              "' && /usr/bin/python3 -c \"import zipfile,struct\n"
              "z=zipfile.ZipFile('old.zip','a'); z._seekable=False\n"
              "with z.open('dd1.bin','w') as f: f.write(b'x'*5000)\n"
              "with z.open(zipfile.ZipInfo('dd2.txt',(2021,1,2,3,4,6)),'w') as f: f.write(b'descriptor data\\n'*10)\n"
              "with z.open('z64.txt','w',force_zip64=True) as f: f.write(b'zip64 sized\\n')\n"
              "i=zipfile.ZipInfo('commented.txt',(2020,2,3,4,5,6)); i.comment=b'entry comment'; "
              "i.external_attr=0o100640<<16\n"
              "z.writestr(i,b'with a comment'); z.writestr('\\u00fc/gr\\u00fc\\u00dfe \\U0001F600.txt','wide')\n"
              "z.comment=b'archive comment'; z.close()\n"
              "d=bytearray(open('old.zip','rb').read()); e=d.rfind(b'PK\\x05\\x06')\n"
              "n,size,start=struct.unpack('<HII',d[e+10:e+20]); p=start; out=b''\n"
              "for k in range(n):\n"
              " fl,el,cl=struct.unpack('<HHH',d[p+28:p+34]); r=bytearray(d[p:p+46+fl+el+cl]); p+=len(r)\n"
              " if r[46:46+fl]==b'dd1.bin':\n"
              "  off=struct.unpack('<I',r[42:46])[0]; r[42:46]=b'\\xff'*4\n"
              "  r=r[:46+fl+el]+struct.pack('<HHQ',1,8,off)+r[46+fl+el:]; r[30:32]=struct.pack('<H',el+12)\n"
              " out+=r\n"
              "d=d[:start]+out+d[start+size:]; e=d.rfind(b'PK\\x05\\x06'); d[e+12:e+16]=struct.pack('<I',len(out))\n"
              "open('old.zip','wb').write(d)\n"
              "z=zipfile.ZipFile('old.zip'); z.setpassword(b'pw')\n"
              "assert z.getinfo('dd1.bin').flag_bits & 8 and z.testzip() is None\" "
              "&& unzip -tqP pw old.zip > /dev/null && cp old.zip before.zip",
          &status);
    ASSERT_EQ(status, 0);
    const auto compare = [&](const std::string &extra) {
        Shell("cd '" + work + "' && unzip -tqP pw old.zip > /dev/null", &status);
        EXPECT_EQ(status, 0);
        const std::string out = Shell("cd '" + work + "' && /usr/bin/python3 '" + script + "' before.zip old.zip pw " +
                                      extra + " 2>&1 && cp old.zip before.zip");
        return out;
    };

    CRequest del;
    del.Sources = {"tree/a.txt"};
    del.Actions = NUpdateArchive::k_ActionSet_Delete;
    ASSERT_EQ(del.Run(zip), S_OK) << del.ErrorInfo.Text.Ptr() << del.Thrown;
    EXPECT_EQ(compare(""), "gone: tree/a.txt\ncomment kept\n");
    CRequest add;
    add.Sources = {work + "/new.txt"};
    ASSERT_EQ(add.Run(zip), S_OK) << add.ErrorInfo.Text.Ptr() << add.Thrown;
    EXPECT_EQ(compare(""), "new: new.txt\ncomment kept\n");

    CRequest ren;
    AskRename(ren, "dd2.txt", "ren/\xE5\x90\x8D\xE5\x89\x8D\xF0\x9F\x98\x80.txt");
    ASSERT_EQ(ren.Run(zip), S_OK) << ren.ErrorInfo.Text.Ptr() << ren.Thrown;
    EXPECT_EQ(compare("'ren/\xE5\x90\x8D\xE5\x89\x8D\xF0\x9F\x98\x80.txt=dd2.txt'"), "comment kept\n");

    // bsdtar's AES entries, each with a data descriptor.
    const std::string aes = dir / "kinds/aes.zip";
    Shell("cd '" + work +
              "' && rm -f before.zip && mkdir x && echo aaa > x/1 && echo bbb > x/2 && echo ccc > x/3 && "
              "bsdtar --format zip --options zip:encryption=aes256 --passphrase pw -cf aes.zip x/1 x/2 x/3 && "
              "cp aes.zip before.zip",
          &status);
    ASSERT_EQ(status, 0);
    CRequest delAes;
    delAes.Sources = {"x/2"};
    delAes.Actions = NUpdateArchive::k_ActionSet_Delete;
    ASSERT_EQ(delAes.Run(aes), S_OK) << delAes.ErrorInfo.Text.Ptr() << delAes.Thrown;
    Shell("cd '" + work + "' && mkdir out && bsdtar -xf aes.zip --passphrase pw -C out && cat out/x/1 out/x/3",
          &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(work + "/out/x/1") + ReadFile(work + "/out/x/3"), "aaa\nccc\n");
    EXPECT_FALSE(testsupport::Exists(work + "/out/x/2"));
    // The AES entries are read without zipfile, which cannot decrypt them: bytes and zipinfo only.
    const std::string raw = Shell("cd '" + work +
                                  "' && /usr/bin/python3 -c \"import zipfile\n"
                                  "def r(p):\n d=open(p,'rb').read(); z=zipfile.ZipFile(p); s=sorted(i.header_offset "
                                  "for i in z.infolist())+[z.start_dir]\n"
                                  " return {i.filename: d[i.header_offset:s[s.index(i.header_offset)+1]] for i in "
                                  "z.infolist()}\n"
                                  "a,b=r('before.zip'),r('aes.zip'); print(sorted(b), all(a[k]==b[k] for k in b))\"");
    EXPECT_EQ(raw, "['x/1', 'x/3'] True\n");
}

namespace {

// Compares a zip after an update with the one before, raw, by the names the central records store
// (a NUL byte included): each old entry must keep its central record but for its offset, and the
// bytes from its local header to the next entry (a renamed one, given as "new=old", only its data
// and what follows); its offsets must count from where they did. Prints what differs, "new:" with
// the cipher of each new entry, and what python reads of the new entries and of those it read
// before.
const char *const kZipKeptAsTheyStood = R"PY(
import io, struct, sys, zipfile
old, new, pw = sys.argv[1], sys.argv[2], sys.argv[3].encode()
renamed = {a.split('=', 1)[0].encode(): a.split('=', 1)[1].encode() for a in sys.argv[4:]}
def entries(path):
    d = open(path, 'rb').read()
    e = d.rfind(b'PK\x05\x06')
    n, size, start = struct.unpack('<HII', d[e + 10:e + 20])
    if d[e - 20:e - 16] == b'PK\x06\x07':
        r = struct.unpack('<Q', d[e - 12:e - 4])[0]
        size, start = struct.unpack('<QQ', d[r + 40:r + 56])
        e = r
    shift, p, out = e - size - start, e - size, {}
    while p < e - 4 and d[p:p + 4] == b'PK\x01\x02':
        f, x, c = struct.unpack('<HHH', d[p + 28:p + 34])
        rec = d[p:p + 46 + f + x + c]
        p += len(rec)
        o = struct.unpack('<I', rec[42:46])[0]
        extra = rec[46 + f:46 + f + x]
        at = 0
        while at + 4 <= len(extra):
            fid, flen = struct.unpack('<HH', extra[at:at + 4])
            if fid == 1 and o == 0xFFFFFFFF:
                o = struct.unpack('<Q', extra[at + 4 + flen - 8:at + 4 + flen])[0]
            at += 4 + flen
        out[rec[46:46 + f]] = [rec, o + shift]
    starts = sorted(v[1] for v in out.values()) + [e - size]
    for v in out.values():
        v.append(d[v[1]:starts[starts.index(v[1]) + 1]])
    return out, shift, d
def local_data(raw):
    f, x = struct.unpack('<HH', raw[26:30])
    return raw[30 + f + x:]
def cipher(rec):
    method, f, x = struct.unpack('<H', rec[10:12])[0], *struct.unpack('<HH', rec[28:32])
    extra = rec[46 + f:46 + f + x]
    if method == 99:
        at = extra.find(b'\x01\x99')
        return 'aes-%d' % (64 + 64 * extra[at + 8])
    return 'zipcrypto' if rec[8] & 1 else 'plain'
def reads(path):
    z = zipfile.ZipFile(path)
    out = {}
    for i in z.infolist():
        try:
            out[i.orig_filename] = z.read(i, pwd=pw)
        except Exception as ex:
            out[i.orig_filename] = type(ex).__name__
    return out
o, oshift, od = entries(old)
n, nshift, nd = entries(new)
for name in n:
    was = renamed.get(name, name)
    if was not in o:
        print('new:', name, cipher(n[name][0]))
        continue
    a, b = o[was], n[name]
    if name == was and (a[0][:42] + a[0][46:] != b[0][:42] + b[0][46:] or a[2] != b[2]):
        print('differs:', name)
    if name != was and local_data(a[2]) != local_data(b[2]):
        print('data differs:', name)
for name in o:
    if name not in n and name not in renamed.values():
        print('gone:', name)
if oshift != nshift:
    print('offsets moved from', oshift, 'to', nshift)
if od[od.rfind(b'PK\x05\x06') + 22:] != nd[nd.rfind(b'PK\x05\x06') + 22:]:
    print('comment changed')
ro, rn = reads(old), reads(new)
for name, got in rn.items():
    was = renamed.get(name.encode(), name.encode()).decode()
    if was not in ro:
        print('python reads', name, got)
    elif ro[was] != got:
        print('python reads otherwise:', name)
)PY";

} // namespace

// An update with a password keeps every kept entry byte for byte as one without does, and writes
// only the new and renamed entries: data descriptors (an encrypted entry's with the password check
// value Info-ZIP keeps in its local CRC), zip64 fields, extra fields in their order, an
// AES entry's version, a name with a NUL byte, the archive comment and a stub's offsets stay; the
// new entry is encrypted, with AES of the archive's strength where it has AES entries.
TEST_F(UpdateTest, ZipUpdateWithAPasswordKeepsEveryKeptEntryAsItStood) {
    const std::string work = dir / "pw", script = dir / "kept.py";
    ASSERT_TRUE(WriteFile(script, kZipKeptAsTheyStood));
    int status = -1;
    Shell("mkdir -p '" + work + "/src/dir' && cd '" + work +
              "' && echo first > src/a.txt && seq 1 300 > src/dir/b.txt && echo secret > src/secret.txt && "
              "echo one small new file > new.txt && head -c 3000 /dev/zero > stub",
          &status);
    ASSERT_EQ(status, 0);
    // The folder's local name becomes DIR/: libzip once gave the next entry that header.
    const std::string localDir =
        " && /usr/bin/python3 -c \"d=bytearray(open('old.zip','rb').read()); p=d.find(b'PK\\x03\\x04\\n')\n"
        "p=d.find(b'dir/', d.find(b'PK\\x03\\x04', d.find(b'a.txt')))\nd[p:p+4]=b'DIR/'; "
        "open('old.zip','wb').write(d)\"";
    const struct {
        const char *Name;
        std::string Make; // old.zip from src/, in the work folder
        const char *Cipher;
    } cases[] = {
        {"Info-ZIP streamed: data descriptors", "cd src && zip -q -fd - a.txt dir dir/b.txt | cat > ../old.zip",
         "zipcrypto"},
        {"Info-ZIP ZipCrypto with data descriptors: the password check value in the local CRC",
         "cd src && zip -q -P pw -fd ../old.zip a.txt dir dir/b.txt", "zipcrypto"},
        {"Info-ZIP zip64 fields, a ZipCrypto entry, a comment",
         "cd src && zip -q -fz ../old.zip a.txt dir/b.txt && zip -qP pw ../old.zip secret.txt && cd .. && "
         "echo the comment | zip -qz old.zip",
         "zipcrypto"},
        {"bsdtar AES-256 with data descriptors",
         "cd src && bsdtar --format zip --options zip:encryption=aes256 --passphrase pw -cf ../old.zip a.txt dir",
         "aes-256"},
        {"python: descriptors, zip64 local header, extra fields, a NUL in a name",
         "/usr/bin/python3 -c \"import zipfile\n"
         "z=zipfile.ZipFile(open('old.zip','wb'),'w'); z._seekable=False\n"
         "with z.open('a.txt','w') as f: f.write(b'first')\n"
         "with z.open('big.txt','w',force_zip64=True) as f: f.write(b'zip64 local header')\n"
         "i=zipfile.ZipInfo('n_ul.txt'); i.extra=b'\\xfe\\xca\\x02\\x00ab\\x75\\x78\\x03\\x00\\x01\\x00\\x00'\n"
         "z.writestr(i,b'extra fields'); z.close()\n"
         "d=open('old.zip','rb').read().replace(b'n_ul.txt',b'n\\x00ul.txt'); open('old.zip','wb').write(d)\"",
         "zipcrypto"},
        {"stub joined with zip -A, a local name other than the directory's",
         "cd src && zip -q ../p.zip a.txt dir dir/b.txt && cd .. && cat stub p.zip > old.zip && zip -qA old.zip" +
             localDir,
         "zipcrypto"},
        {"stub without zip -A, a local name other than the directory's",
         "cd src && zip -q ../p.zip a.txt dir dir/b.txt && cd .. && cat stub p.zip > old.zip" + localDir, "zipcrypto"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string zip = work + "/old.zip";
        Shell("cd '" + work + "' && rm -f old.zip p.zip && (" + c.Make + ") && cp old.zip before.zip", &status);
        ASSERT_EQ(status, 0);
        int unzipBefore = -1, unzipAfter = -1;
        Shell("unzip -tq -P pw '" + zip + "'", &unzipBefore);
        const auto compare = [&](const std::string &renames) {
            Shell("unzip -tq -P pw '" + zip + "'", &unzipAfter);
            EXPECT_EQ(unzipBefore, unzipAfter);
            return Shell("cd '" + work + "' && /usr/bin/python3 '" + script + "' before.zip old.zip pw " + renames +
                         " 2>&1 && cp old.zip before.zip");
        };

        CRequest add;
        add.Sources = {work + "/new.txt"};
        add.Callback.Password = L"pw";
        ASSERT_EQ(add.Run(zip), S_OK) << add.ErrorInfo.Text.Ptr() << add.Thrown;
        const std::string read =
            std::string(c.Cipher) == "aes-256" ? "NotImplementedError" : "b'one small new file\\n'";
        EXPECT_EQ(compare(""), "new: b'new.txt' " + std::string(c.Cipher) + "\npython reads new.txt " + read + "\n");
        // bsdtar decrypts both ciphers. It takes the password check value that Info-ZIP keeps in the
        // local CRC of an encrypted entry with a descriptor for its CRC: unzip reads those archives.
        const bool infoZipCheck = c.Make.find(" -P pw -fd ") != std::string::npos;
        Shell("cd '" + work + "' && rm -rf ../pwout && mkdir ../pwout && " +
                  (infoZipCheck ? "unzip -q -P pw old.zip new.txt -d ../pwout"
                                : "bsdtar -xf old.zip --passphrase pw -C ../pwout new.txt") +
                  " && cmp ../pwout/new.txt new.txt",
              &status);
        EXPECT_EQ(status, 0);

        CRequest ren;
        AskRename(ren, "a.txt", "renamed.txt");
        ren.Callback.Password = L"pw";
        ASSERT_EQ(ren.Run(zip), S_OK) << ren.ErrorInfo.Text.Ptr() << ren.Thrown;
        EXPECT_EQ(compare("renamed.txt=a.txt"), "");

        CRequest del;
        del.Sources = {"new.txt"};
        del.Actions = NUpdateArchive::k_ActionSet_Delete;
        del.Callback.Password = L"pw";
        ASSERT_EQ(del.Run(zip), S_OK) << del.ErrorInfo.Text.Ptr() << del.Thrown;
        EXPECT_EQ(compare(""), "gone: b'new.txt'\n");
    }
}

// Where the copy cannot serve (here a record names another volume) libzip writes the update, with
// the old local headers that name their entries otherwise kept: an empty folder's, whose data
// starts where the next entry's header does, goes to that folder alone. The offsets of the zip
// joined to a program with zip -A still count from the start of the file.
TEST_F(UpdateTest, ZipWrittenByLibzipGivesAKeptLocalHeaderToItsOwnEntryOnly) {
    const std::string work = dir / "lib", zip = dir / "lib/old.zip";
    int status = -1;
    Shell("mkdir -p '" + work + "/src/dir' && cd '" + work +
              "' && echo first > src/a.txt && seq 1 9 > src/dir/b.txt && echo new > new.txt && "
              "(cd src && zip -q ../p.zip a.txt dir dir/b.txt) && head -c 3000 /dev/zero > stub && "
              "cat stub p.zip > model.zip && zip -qA model.zip && /usr/bin/python3 -c \"import struct\n"
              "d=bytearray(open('model.zip','rb').read()); p=d.find(b'dir/', d.find(b'PK\\x03\\x04', 3001))\n"
              "d[p:p+4]=b'DIR/'; e=d.rfind(b'PK\\x05\\x06'); d[d.rfind(b'PK\\x01\\x02', 0, e)+34]=1\n"
              "open('model.zip','wb').write(d)\"",
          &status);
    ASSERT_EQ(status, 0);
    for (const wchar_t *password : {L"", L"pw"}) {
        SCOPED_TRACE(password[0] ? "with a password" : "without a password");
        Shell("cp '" + work + "/model.zip' '" + zip + "'");
        CRequest add;
        add.Sources = {work + "/new.txt"};
        add.Callback.Password = password;
        ASSERT_EQ(add.Run(zip), S_OK) << add.ErrorInfo.Text.Ptr() << add.Thrown;
        EXPECT_EQ(Shell("/usr/bin/python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                        "print([z.read(n, pwd=b'pw') for n in ('a.txt', 'dir/b.txt', 'new.txt')])\" '" +
                        zip + "' 2>&1"),
                  "[b'first\\n', b'1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n', b'new\\n']\n");
        EXPECT_EQ(
            Shell(
                "/usr/bin/python3 -c \"import struct,sys\nd=open(sys.argv[1],'rb').read(); e=d.rfind(b'PK\\x05\\x06')\n"
                "size, start = struct.unpack('<II', d[e + 12:e + 20]); print(d[:3000] == bytes(3000), "
                "e - size - start)\" '" +
                zip + "'"),
            "True 0\n");
        EXPECT_EQ(Shell("unzip -tq -P pw '" + zip + "' 2>&1 | grep -c 'extra bytes'"), "0\n");
    }
}

// A file to replace an entry that is gone when it is read, or turned into a folder, leaves the
// old entry as it stood, in its place in the directory; the entries around it stay.
TEST_F(UpdateTest, AZipEntryWhoseReplacementCannotBeReadStaysAsItStood) {
    const std::string model = dir / "model", zip = dir / "keep.zip";
    Shell("mkdir -p '" + model + "'");
    for (const char *f : {"a", "b", "c"})
        ASSERT_TRUE(WriteFile(model + "/" + f + ".txt", std::string(2000, f[0])));
    int status = -1;
    Shell("cd '" + model + "' && zip -q '" + zip + "' a.txt b.txt c.txt", &status);
    ASSERT_EQ(status, 0);
    const struct {
        const char *Name;
        const char *Change; // what happens to b.txt between the scan and the read
    } cases[] = {{"gone", "rm b.txt"}, {"a folder now", "rm b.txt && mkdir b.txt"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Shell("rm -rf '" + model + "/b.txt' && echo new > '" + model + "/b.txt' && cp '" + zip + "' '" + zip +
              ".orig'");
        CRequest r;
        r.Sources = {model + "/b.txt"};
        r.Callback.FailAtStream = 1;
        r.Callback.FailResult = S_OK;
        r.Callback.AtFailStream = [&] { Shell("cd '" + model + "' && " + c.Change); };
        EXPECT_EQ(r.Run(zip), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
        const std::string listing =
            Shell("/usr/bin/python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                  "print(z.testzip(), [(i.filename, z.read(i)[:1]) for i in z.infolist()])\" '" +
                  zip + "'");
        EXPECT_EQ(listing, "None [('a.txt', b'a'), ('b.txt', b'b'), ('c.txt', b'c')]\n");
        Shell("unzip -tq '" + zip + "' > /dev/null", &status);
        EXPECT_EQ(status, 0);
        Shell("mv '" + zip + ".orig' '" + zip + "'");
    }
}

// Small zip entries are read on worker threads: a regular file that opens but fails to read there
// (this process's memory from address 0), and the failure reaches the caller as the run's result,
// with no archive and no temporary file left.
TEST_F(UpdateTest, AReadFailureOnAZipWorkerEndsTheRunCleanly) {
    const std::string many = tree + "/many";
    ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(WriteFile(many + "/f" + std::to_string(i) + ".txt", std::string(3000, 'a' + i % 26)));
    const std::string zip = dir / "out/many.zip";
    CRequest r;
    r.Sources = {many, "/proc/self/mem"};
    EXPECT_EQ(r.Run(zip), HRESULT_FROM_ERRNO(EIO)) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    EXPECT_TRUE(DirEntries(dir / "out").empty());
}

// A self-extractor is the stub followed by a whole archive whose offsets count from the archive's
// own start: other tools read it past the stub, and the engine lists it at the stub's end. bsdtar
// looks for a 7z only behind a program of some 160 KiB or more.
TEST_F(UpdateTest, SelfExtractorIsTheStubFollowedByAWholeArchive) {
    const std::string stub = "\x7F"
                             "ELF" +
                             Noise(0x28000 - 4, 4242);
    ASSERT_TRUE(WriteFile(dir / "stub.sfx", stub));
    for (const char *format : {"7z", "zip"}) {
        SCOPED_TRACE(format);
        const std::string path = dir / (std::string("sfx-") + format + ".exe");
        CRequest r;
        r.Sources = {tree + "/a", tree + "/top.txt"};
        r.Format = format;
        r.Setup = [&](CUpdateOptions &o) {
            o.MakeSfx = true;
            o.SfxModulePath = W(dir / "stub.sfx");
        };
        ASSERT_EQ(r.Run(path), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
        const std::string all = ReadFile(path);
        ASSERT_GT(all.size(), stub.size());
        EXPECT_EQ(all.substr(0, stub.size()), stub);
        EXPECT_EQ(Shell("bsdtar -tf '" + path + "' 2>&1 | sort"), "a/\na/b.txt\na/c.txt\ntop.txt\n");
        const std::string inner = dir / (std::string("inner.") + format);
        ASSERT_TRUE(WriteFile(inner, all.substr(stub.size())));
        EXPECT_EQ(ListArchive(inner, format), "a/\na/b.txt=bee\na/c.txt=sea\ntop.txt=top");

        CArchiveLink link;
        COpenOptions op;
        op.registry = enginetest::Registry().Codecs;
        CIntVector excluded;
        op.excludedFormatIndices = &excluded;
        op.filePath = W(path);
        ASSERT_EQ(link.Open3(op, &r.Callback), S_OK);
        ASSERT_EQ(link.levels.Size(), 1u);
        EXPECT_EQ(link.levels[0].GetGlobalOffset(), stub.size());
        EXPECT_FALSE(link.levels[0].openErrors.hasTail);
        UInt32 n = 0;
        ASSERT_EQ(link.GetArchive()->GetNumberOfItems(&n), S_OK);
        EXPECT_EQ(n, 4u);
    }
}

// Bytes after the end of an archive are reported, and an update refuses rather than drop them.
TEST_F(UpdateTest, DataAfterTheEndIsReportedAndAnUpdateLeavesItAlone) {
    for (const char *format : {"7z", "zip", "tar"}) {
        SCOPED_TRACE(format);
        const std::string path = dir / (std::string("tail.") + format);
        CreateArchive(path, format);
        const std::string tail = "trailing bytes that are no part of the archive\n";
        ASSERT_TRUE(WriteFile(path, ReadFile(path) + tail));
        const std::string before = ReadFile(path);

        CArchiveLink link;
        COpenOptions op;
        op.registry = enginetest::Registry().Codecs;
        CIntVector excluded;
        op.excludedFormatIndices = &excluded;
        op.filePath = W(path);
        CRecordingCallback cb;
        ASSERT_EQ(link.Open3(op, &cb), S_OK);
        ASSERT_EQ(link.levels.Size(), 1u);
        EXPECT_TRUE(link.levels[0].openErrors.hasTail);
        EXPECT_EQ(link.levels[0].openErrors.tailLength, tail.size());
        link.Close();

        CRequest r;
        r.Sources = {dir / "stub.txt"};
        ASSERT_TRUE(WriteFile(dir / "stub.txt", "new"));
        EXPECT_EQ(r.Run(path), E_NOTIMPL);
        EXPECT_STREQ(r.ErrorInfo.Text.Ptr(), "There is some data block after the end of the archive");
        EXPECT_EQ(ReadFile(path), before);
    }
}

namespace {

// Runs body in a child process; returns its pid.
pid_t StartChild(const std::function<int()> &body) {
    ListerPath();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

double SecondsSince(const struct timespec &from) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - from.tv_sec) + (double)(now.tv_nsec - from.tv_nsec) / 1e9;
}

// Restores the named-temporary switch and the cache folder the notes of named temporaries go to.
struct CNamedTemporaries {
    std::string OldCache;
    bool HadCache;
    explicit CNamedTemporaries(const std::string &cache) {
        const char *c = getenv("XDG_CACHE_HOME");
        HadCache = c != nullptr;
        if (c) OldCache = c;
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        CArchiveTempFile::NoUnnamedFiles = true;
    }
    ~CNamedTemporaries() {
        CArchiveTempFile::NoUnnamedFiles = false;
        if (HadCache)
            setenv("XDG_CACHE_HOME", OldCache.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
    }
};

} // namespace

// Kills spread over a whole run: afterwards the folder holds the old archive as it was (nothing for a new one) and
// never a temporary file.
TEST_F(UpdateTest, AWriterKilledAtAnyMomentLeavesOnlyTheOldArchive) {
    const std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    const std::string big = Noise(3 << 20, 11);
    unsigned seed = 20261211;
    for (const char *ext : {"7z", "zip", "gz", "xz"}) {
        for (const bool update : {false, true}) {
            SCOPED_TRACE(std::string(ext) + (update ? " update" : " create"));
            const std::string folder = dir / (std::string("k-") + ext + (update ? "-u" : "-a"));
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            const std::string path = folder + "/arc." + ext;
            const std::string name = std::string("arc.") + ext;
            std::string before = "<missing>";
            if (update) {
                ASSERT_TRUE(WriteFile(src + "/arc", "small"));
                CRequest r;
                r.Sources = {src + "/arc"};
                ASSERT_EQ(r.Run(path), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
                before = ReadFile(path);
            }
            ASSERT_TRUE(WriteFile(src + "/arc", big));
            auto restore = [&] {
                if (update)
                    ASSERT_TRUE(WriteFile(path, before));
                else
                    unlink(path.c_str());
            };
            auto writer = [&] {
                CRequest r;
                r.Sources = {src + "/arc"};
                const HRESULT res = r.Run(path);
                if (res != S_OK) fprintf(stderr, "%x %s %s\n", (unsigned)res, r.ErrorInfo.Text.Ptr(), r.Thrown.c_str());
                return res == S_OK ? 0 : 1;
            };
            // One whole run gives the span the kills are spread over.
            struct timespec start;
            clock_gettime(CLOCK_MONOTONIC, &start);
            const pid_t whole = StartChild(writer);
            ASSERT_GT(whole, 0);
            int status = 0;
            ASSERT_EQ(waitpid(whole, &status, 0), whole);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            const double span = SecondsSince(start);
            restore();

            for (int k = 0; k < 4; k++) {
                seed = seed * 1103515245u + 12345u;
                const double at = span * (k + (double)((seed >> 8) % 1000) / 1000.0) / 4.0;
                const pid_t pid = StartChild(writer);
                ASSERT_GT(pid, 0);
                usleep((useconds_t)(at * 1e6));
                kill(pid, SIGKILL);
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                if (!WIFSIGNALED(status)) {
                    // Done before the kill came: nothing to check this round.
                    restore();
                    continue;
                }
                // A kill while the new archive gets its name leaves that to a child of the writer, which ends it
                // within a moment.
                std::set<std::string> left = DirEntries(folder);
                for (int i = 0; i < 200 && !left.empty() && left != std::set<std::string>{name}; i++) {
                    usleep(10000);
                    left = DirEntries(folder);
                }
                // A kill that comes after the new archive was put in place (while the process ends, say) finds it
                // complete.
                const bool replaced = ReadFile(path) != before;
                if (replaced) {
                    const std::string decode = std::string(ext) == "gz"   ? "gzip -dc '"
                                               : std::string(ext) == "xz" ? "xz -dc '"
                                                                          : "bsdtar -xOf '";
                    EXPECT_EQ(testsupport::Sh(decode + path + "' | cmp -s - '" + src + "/arc'"), 0)
                        << "killed at " << at << " s: a broken archive under the final name";
                }
                EXPECT_EQ(left, update || replaced ? std::set<std::string>{name} : std::set<std::string>())
                    << "killed at " << at << " s";
                for (const std::string &f : left)
                    if (f != name) unlink((folder + "/" + f).c_str());
                if (replaced) restore();
            }
        }
    }

    // Volumes get their names together, once the last one is complete.
    const std::string folder = dir / "k-volumes";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    auto volumes = [&] {
        CRequest r;
        r.Sources = {src + "/arc"};
        r.Setup = [](CUpdateOptions &o) { o.VolumeSizes.Add(1 << 20); };
        return r.Run(folder + "/arc.7z") == S_OK ? 0 : 1;
    };
    const pid_t whole = StartChild(volumes);
    ASSERT_GT(whole, 0);
    int status = 0;
    ASSERT_EQ(waitpid(whole, &status, 0), whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::set<std::string> complete = DirEntries(folder);
    ASSERT_GT(complete.size(), 1u);
    const auto clear = [&] {
        for (const std::string &f : DirEntries(folder))
            unlink((folder + "/" + f).c_str());
    };
    clear();
    for (int k = 0; k < 4; k++) {
        const pid_t pid = StartChild(volumes);
        ASSERT_GT(pid, 0);
        usleep((useconds_t)(k * 150000 + 50000));
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::set<std::string> left = DirEntries(folder);
        for (int i = 0; i < 200 && !left.empty() && left != complete; i++) {
            usleep(10000);
            left = DirEntries(folder);
        }
        EXPECT_TRUE(left.empty() || left == complete) << left.size() << " of " << complete.size() << " volumes left";
        clear();
    }
}

// Where the file system cannot make unnamed files, a killed run's named temporary is removed by the next write of the
// same archive; the temporary of a run that is still writing, and a file of that name not made here, stay.
TEST_F(UpdateTest, NamedTemporaryOfAKilledRunIsRemovedByTheNextWrite) {
    const CNamedTemporaries named(dir / "cache");
    CreateArchive(arc);
    const std::string out = dir / "out";
    EXPECT_EQ(DirEntries(out), std::set<std::string>{"test.7z"});
    ASSERT_TRUE(WriteFile(tree + "/new.txt", "new"));
    const std::string marker = dir / "started";
    const pid_t pid = StartChild([&] {
        CRequest r;
        r.Sources = {tree + "/new.txt", tree + "/top.txt"};
        r.Callback.FailAtStream = 2;
        r.Callback.AtFailStream = [&] {
            WriteFile(marker, "1");
            for (;;)
                pause();
        };
        r.Run(arc);
        return 1;
    });
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1200 && !testsupport::Exists(marker); i++)
        usleep(50000);
    const bool started = testsupport::Exists(marker);
    if (started) {
        EXPECT_EQ(DirEntries(out), (std::set<std::string>{"test.7z", "test.7z.tmp"}));
        CRequest meanwhile;
        meanwhile.Sources = {tree + "/new.txt"};
        EXPECT_EQ(meanwhile.Run(arc), S_OK) << meanwhile.ErrorInfo.Text.Ptr() << meanwhile.Thrown;
        EXPECT_EQ(DirEntries(out), (std::set<std::string>{"test.7z", "test.7z.tmp"})) << "a live writer's file went";
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started);

    ASSERT_TRUE(WriteFile(arc + ".tmp7", "not ours"));
    CRequest next;
    next.Sources = {tree + "/top.txt"};
    ASSERT_EQ(next.Run(arc), S_OK) << next.ErrorInfo.Text.Ptr() << next.Thrown;
    EXPECT_EQ(DirEntries(out), (std::set<std::string>{"test.7z", "test.7z.tmp7"}));
    EXPECT_EQ(ReadFile(arc + ".tmp7"), "not ours");
    EXPECT_EQ(ListArchive(arc, "7z"), "a/\na/b.txt=bee\na/c.txt=sea\nnew.txt=new\ntop.txt=top");
    EXPECT_TRUE(DirEntries(dir / "cache/tarnova/unfinished").empty());
}

// Inputs that would be stored under one name, or an input that meets a kept item of the other kind there, are refused
// before anything is written, naming both: extraction could write only one of them.
TEST_F(UpdateTest, InputsThatWouldShareAStoredNameAreRefused) {
    const std::string x = dir / "x", y = dir / "y", z = dir / "z";
    for (const std::string &d : {x, y, y + "/d", z})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(x + "/d", "file"));
    ASSERT_TRUE(WriteFile(z + "/d", "other file"));
    ASSERT_TRUE(WriteFile(y + "/d/f", "inner"));
    struct CCase {
        const char *What;
        std::vector<std::string> Old; // the archive's sources; none: a new archive
        std::vector<std::string> New;
        std::vector<std::string> Named;
    };
    const CCase cases[] = {
        {"a file and a folder in one run", {}, {x + "/d", y + "/d"}, {x + "/d", y + "/d"}},
        {"two files in one run", {}, {x + "/d", z + "/d"}, {x + "/d", z + "/d"}},
        {"a folder onto a kept file", {x + "/d"}, {y + "/d"}, {"d", y + "/d"}},
        {"a file onto a kept folder", {y + "/d"}, {x + "/d"}, {x + "/d", "d"}},
    };
    for (const char *ext : {"7z", "zip", "tar"}) {
        for (const CCase &c : cases) {
            SCOPED_TRACE(std::string(ext) + ": " + c.What);
            const std::string folder = dir / (std::string("out-") + ext);
            const std::string path = folder + "/clash." + ext;
            unlink(path.c_str());
            if (!c.Old.empty()) {
                CRequest old;
                old.Sources = c.Old;
                ASSERT_EQ(old.Run(path), S_OK) << old.ErrorInfo.Text.Ptr() << old.Thrown;
            }
            const std::string before = ReadFile(path);
            CRequest r;
            r.Sources = c.New;
            EXPECT_EQ(r.Run(path), E_FAIL);
            for (const std::string &name : c.Named)
                EXPECT_NE(r.Thrown.find("\n" + name), std::string::npos) << r.Thrown;
            EXPECT_EQ(ReadFile(path), before);
            EXPECT_EQ(DirEntries(folder),
                      c.Old.empty() ? std::set<std::string>() : std::set<std::string>{"clash." + std::string(ext)});
        }
    }
}

// An update rule that asks for anti-items (action 3 for items gone from disk, as "-uq3" does) leaves those items out of
// a 7z: no anti-item is written, and other tools read the result.
TEST_F(UpdateTest, AntiActionLeavesTheItemOutOfA7z) {
    CreateArchive(arc);
    ASSERT_EQ(unlink((tree + "/top.txt").c_str()), 0);
    CRequest r;
    r.Sources = {tree + "/a", tree + "/top.txt"};
    r.Actions.StateActions[NUpdateArchive::kPairArchiveOnly] = NUpdateArchive::kActionAnti;
    ASSERT_EQ(r.Run(arc), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    EXPECT_EQ(ListArchive(arc, "7z"), "a/\na/b.txt=bee\na/c.txt=sea");
    int status = 0;
    EXPECT_EQ(Shell("bsdtar -tf '" + arc + "' | sort", &status), "a/\na/b.txt\na/c.txt\n");
    EXPECT_EQ(status, 0);
}

namespace {

// Per tar member "R <name> <digest of its header records and data>" and "F <name> <what its headers say but the
// names>", with "R <global> <digest>" for the global headers in front of the first member.
const char *const kTarRanges = R"PY(
import sys, tarfile, hashlib
p = sys.argv[1]
raw = open(p, 'rb').read()
t = tarfile.open(p, encoding='utf-8', errors='surrogateescape')
ms = t.getmembers()
if ms and ms[0].offset:
    print('R <global> ' + hashlib.sha1(raw[:ms[0].offset]).hexdigest())
for m in ms:
    end = m.offset_data + ((m.size + 511) // 512 * 512 if m.type in tarfile.REGULAR_TYPES else 0)
    name = ascii(m.name)
    print('R ' + name + ' ' + hashlib.sha1(raw[m.offset:end]).hexdigest())
    pax = sorted((k, v) for k, v in m.pax_headers.items() if k not in ('path', 'linkpath'))
    print('F ' + name + ' ' + ascii((m.type, m.mode, m.uid, m.gid, m.size, m.mtime, m.uname, m.gname,
                                     m.devmajor, m.devminor, pax)))
)PY";

std::map<std::string, std::string> TarRanges(const std::string &arc, const std::string &script) {
    std::map<std::string, std::string> out;
    std::istringstream in(Shell("/usr/bin/python3 '" + script + "' '" + arc + "'"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find(' '), b = line.find(' ', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        out[line.substr(0, b)] = line.substr(b + 1);
    }
    return out;
}

std::string Replaced(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

} // namespace

// Kept tar members of every kind (FIFO, device, hard and symbolic links, pax records with large ids, extended
// attributes, comments, a Solaris hole map and fine times under a global header, a Latin-1 name, a GNU long name)
// come out of an add, a delete and a rename byte for byte, and as GNU tar and bsdtar listed them. A renamed member
// changes only its name, and the hard links that name it (or anything under a renamed folder) follow, so that GNU tar
// extracts them.
TEST_F(UpdateTest, KeptTarMembersStayByteForByteThroughAddDeleteAndRename) {
    const std::string src = dir / "src";
    const std::string script = dir / "ranges.py";
    ASSERT_TRUE(WriteFile(script, kTarRanges));
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir / "n.txt", "new"));
    // A name no plain header holds: the new members take both ways of writing them.
    const std::string newLong(130, 'N');
    ASSERT_TRUE(WriteFile(dir / newLong, "long"));
    const std::string longName(120, 'L');
    ASSERT_EQ(Shell("cd '" + src + "' && mkfifo pipe && printf data > target.txt && ln target.txt hard && " +
                    "ln -s target.txt sym && mkdir dir && printf in > dir/in.txt && ln dir/in.txt outer && " +
                    "printf long > " + longName + " && printf drop > drop.txt && echo ok"),
              "ok\n");
    std::string gnuMembers = "pipe target.txt hard sym dir outer " + longName + " drop.txt";
    if (Sh("mknod '" + src + "/null' c 1 3 2>/dev/null") == 0)
        gnuMembers = "null " + gnuMembers;
    else
        printf("mknod failed: the character device row is left out\n");
    ASSERT_EQ(Shell("cd '" + src + "' && tar --format=gnu -cf ../gnu.tar " + gnuMembers + " && echo ok"), "ok\n");
    ASSERT_EQ(Shell("/usr/bin/python3 -c \"import tarfile, io\n"
                    "def add(t, name, data=b'', **kw):\n"
                    "    i = tarfile.TarInfo(name); i.size = len(data); i.mtime = 1700000000\n"
                    "    for k, v in kw.items(): setattr(i, k, v)\n"
                    "    t.addfile(i, io.BytesIO(data))\n"
                    "t = tarfile.open('" +
                    dir / "pax.tar" +
                    "', 'w', format=tarfile.PAX_FORMAT,"
                    " pax_headers={'comment': 'global'})\n"
                    "add(t, 'big.txt', b'hello', uid=3000000, gid=3000001, mtime=1700000000.123456,"
                    " pax_headers={'SCHILY.xattr.user.tag': 'v1', 'comment': 'per file'})\n"
                    "add(t, 'target.txt', b'data')\n"
                    "add(t, 'hard', type=tarfile.LNKTYPE, linkname='target.txt')\n"
                    "add(t, 'holes.bin', b'a' * 512 + bytes(512) + b'c' * 512,"
                    " pax_headers={'SUN.holesdata': ' 0 512 1024 1536'})\n"
                    "add(t, 'drop.txt', b'drop')\n"
                    "t.close()\n"
                    "t = tarfile.open('" +
                    dir / "latin1.tar" +
                    "', 'w', format=tarfile.USTAR_FORMAT,"
                    " encoding='latin-1')\n"
                    "add(t, 'caf\\u00e9.txt', b'cafe')\n"
                    "add(t, 'target.txt', b'data')\n"
                    "add(t, 'hard', type=tarfile.LNKTYPE, linkname='target.txt')\n"
                    "add(t, 'drop.txt', b'drop')\n"
                    "t.close()\n"
                    "print('ok')\""),
              "ok\n");

    struct CCase {
        const char *Archive;
        const char *Op; // a, d or rn
        std::string From, To;
        std::vector<std::string> Changed; // members whose headers change: renamed, or links that follow
        std::vector<std::string> Linked;  // names that must hold the renamed member's data after extraction
    } cases[] = {
        {"gnu.tar", "a", "", "", {}, {}},
        {"gnu.tar", "d", "", "", {}, {}},
        {"gnu.tar", "rn", "target.txt", "moved.txt", {"target.txt", "hard"}, {"moved.txt", "hard"}},
        {"gnu.tar", "rn", "dir", "newdir", {"dir", "dir/in.txt", "outer"}, {"newdir/in.txt", "outer"}},
        {"gnu.tar", "rn", longName, "short", {longName}, {}},
        {"gnu.tar", "rn", "drop.txt", std::string(130, 'G'), {"drop.txt"}, {}},
        {"pax.tar", "a", "", "", {}, {}},
        {"pax.tar", "d", "", "", {}, {}},
        {"pax.tar", "rn", "target.txt", "moved.txt", {"target.txt", "hard"}, {"moved.txt", "hard"}},
        {"pax.tar", "rn", "big.txt", std::string(130, 'B'), {"big.txt"}, {}},
        {"pax.tar", "rn", "holes.bin", "moved.bin", {"holes.bin"}, {}},
        {"latin1.tar", "a", "", "", {}, {}},
        {"latin1.tar", "d", "", "", {}, {}},
        {"latin1.tar",
         "rn",
         "target.txt",
         std::string(90, 'd') + "/" + std::string(90, 'm'),
         {"target.txt", "hard"},
         {std::string(90, 'd') + "/" + std::string(90, 'm'), "hard"}},
        {"latin1.tar", "rn", "drop.txt", std::string(130, 'U'), {"drop.txt"}, {}},
    };
    const std::string gnuList = "tar --numeric-owner --xattrs -tvf ";
    const std::string bsdList = "bsdtar -tvvf ";
    for (const CCase &c : cases) {
        SCOPED_TRACE(std::string(c.Archive) + " " + c.Op + " " + c.From.substr(0, 20) + " " + c.To.substr(0, 20));
        const std::string original = dir / c.Archive;
        const std::string work = dir / "work.tar";
        ASSERT_EQ(Sh("cp '" + original + "' '" + work + "'"), 0);
        const std::string op = c.Op;
        CRequest r;
        if (op == "a") {
            r.Sources = {dir / "n.txt", dir / newLong};
        } else if (op == "d") {
            r.Sources = {dir / "drop.txt"};
            r.Actions = NUpdateArchive::k_ActionSet_Delete;
        } else {
            AskRename(r, c.From, c.To);
        }
        ASSERT_EQ(r.Run(work), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;

        // Each member left alone is the same bytes, the global headers too.
        const std::map<std::string, std::string> before = TarRanges(original, script);
        const std::map<std::string, std::string> after = TarRanges(work, script);
        ASSERT_FALSE(before.empty());
        size_t kept = 0;
        for (const auto &it : before) {
            const std::string name = it.first.substr(2);
            const bool changed = std::find_if(c.Changed.begin(), c.Changed.end(), [&](const std::string &n) {
                                     return name == "'" + n + "'";
                                 }) != c.Changed.end();
            // A changed member is compared below, under its new name.
            if ((op == "d" && name == "'drop.txt'") || changed) continue;
            EXPECT_EQ(after.count(it.first) ? after.at(it.first) : "<missing>", it.second) << it.first;
            kept++;
        }
        EXPECT_GE(kept, 3u);
        if (op == "a") {
            EXPECT_EQ(after.count("R 'n.txt'"), 1u);
            EXPECT_EQ(after.count("R '" + newLong + "'"), 1u);
            EXPECT_EQ(Shell("tar -xOf '" + work + "' n.txt " + newLong), "longnew"); // in archive order
        } else if (op == "d") {
            EXPECT_EQ(after.count("R 'drop.txt'"), 0u);
        } else {
            // The renamed member says all it said before, under its new name.
            const std::string oldKey = "F '" + c.From + "'";
            const std::string newKey = "F '" + c.To + "'";
            EXPECT_EQ(after.count(newKey) ? after.at(newKey) : "<missing>", before.at(oldKey));
            EXPECT_EQ(after.count(oldKey), 0u);
            // A link that follows changes its target only.
            for (const std::string &n : c.Changed) {
                if (n != "hard" && n != "outer") continue;
                EXPECT_EQ(after.at("F '" + n + "'"), before.at("F '" + n + "'"));
            }
            const std::string out = dir / "extracted";
            ASSERT_EQ(Sh("rm -rf '" + out + "' && mkdir '" + out + "' && tar -xf '" + work + "' -C '" + out + "'"), 0);
            const std::string data = op == "rn" && c.From == "dir" ? "in" : "data";
            for (const std::string &n : c.Linked)
                EXPECT_EQ(ReadFile(out + "/" + n), data) << n;
        }

        // Both tools list the kept members as before, and the renamed ones under their new names.
        for (const std::string &lister : {gnuList, bsdList}) {
            std::istringstream lines(Shell(lister + "'" + original + "' 2>&1"));
            const std::string listed = Shell(lister + "'" + work + "' 2>&1");
            std::string line;
            while (std::getline(lines, line)) {
                if (line.find("Archive Format") != std::string::npos) continue;
                if (op == "d" && line.find("drop.txt") != std::string::npos) continue;
                // A symbolic link's target is text, which a rename leaves alone.
                const size_t arrow = line.find(" -> ");
                if (op == "rn")
                    line = Replaced(line.substr(0, arrow), c.From == "dir" ? "dir/" : c.From,
                                    c.From == "dir" ? "newdir/" : c.To) +
                           (arrow == std::string::npos ? "" : line.substr(arrow));
                EXPECT_NE(listed.find(line + "\n"), std::string::npos) << lister << ": " << line << "\n" << listed;
            }
        }
    }
}

// GNU tar and bsdtar keep the name of a sparse member of a pax tar in a record of its own (sparse formats 0.1 and
// 1.0), and in its header a stand-in under which a reader that knows no sparse files extracts the map and data. A
// rename changes both, so that GNU tar, bsdtar, python and our own reading see the new name and extract the whole
// file under it; the member beside it stays byte for byte.
TEST_F(UpdateTest, RenamedSparseTarMemberIsSeenUnderItsNewNameByEveryReader) {
    const std::string src = dir / "src";
    const std::string script = dir / "ranges.py";
    ASSERT_TRUE(WriteFile(script, kTarRanges));
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(Shell("cd '" + src + "' && truncate -s 200000 sparse.bin && printf data | dd of=sparse.bin bs=1 " +
                    "seek=100000 conv=notrunc 2>/dev/null && printf other > other.txt && echo ok"),
              "ok\n");
    const std::string longName = std::string(90, 'd') + "/" + std::string(90, 'r') + ".bin";
    const std::pair<const char *, const char *> makers[] = {
        {"0.0", "tar --format=pax -S --sparse-version=0.0 -cf"}, // the name stays in the header
        {"0.1", "tar --format=pax -S --sparse-version=0.1 -cf"},
        {"1.0", "tar --format=pax -S --sparse-version=1.0 -cf"},
        {"bsdtar", "bsdtar --format=pax -cf"},
    };
    for (const auto &m : makers) {
        const std::string original = dir / (std::string(m.first) + ".tar");
        ASSERT_EQ(Sh("cd '" + src + "' && " + m.second + " '" + original + "' sparse.bin other.txt"), 0);
        for (const std::string &to : {std::string("renamed.bin"), std::string("sub/renamed.bin"), longName}) {
            SCOPED_TRACE(std::string(m.first) + " -> " + to.substr(0, 20));
            const std::string work = dir / "work.tar";
            ASSERT_EQ(Sh("cp '" + original + "' '" + work + "'"), 0);
            CRequest r;
            AskRename(r, "sparse.bin", to);
            ASSERT_EQ(r.Run(work), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
            const std::string names = to + "\nother.txt\n";
            EXPECT_EQ(Shell("tar -tf '" + work + "' 2>&1"), names);
            EXPECT_EQ(Shell("bsdtar -tf '" + work + "' 2>&1"), names);
            EXPECT_EQ(Shell("/usr/bin/python3 -c \"import sys, tarfile\n"
                            "print('\\n'.join(tarfile.open(sys.argv[1]).getnames()))\" '" +
                            work + "' 2>&1"),
                      names);
            for (const char *reader : {"tar", "bsdtar"})
                EXPECT_EQ(
                    Sh(std::string(reader) + " -xOf '" + work + "' '" + to + "' | cmp -s - '" + src + "/sparse.bin'"),
                    0)
                    << reader;
            EXPECT_EQ(TarRanges(work, script).at("R 'other.txt'"), TarRanges(original, script).at("R 'other.txt'"));
            // We read the new name too: renamed back, the member is the same bytes as before. (The stand-in of a
            // member back from a folder takes GNU tar's form, "./GNUSparseFile.<n>/name", whoever wrote it.)
            CRequest back;
            AskRename(back, to, "sparse.bin");
            ASSERT_EQ(back.Run(work), S_OK) << back.ErrorInfo.Text.Ptr() << back.Thrown;
            EXPECT_EQ(Shell("tar -tf '" + work + "' 2>&1"), "sparse.bin\nother.txt\n");
            if (to.find('/') != std::string::npos) continue;
            const std::string before = ReadFile(original), after = ReadFile(work);
            // bsdtar ends its archive in fewer zeros than we do
            EXPECT_TRUE(after.compare(0, before.size(), before) == 0 &&
                        after.find_first_not_of('\0', before.size()) == std::string::npos);
        }
    }
}

// A tar header without a name (a folder that GNU tar reads as ".") stays as it stands through edits of the members
// around it, first in the archive or later, and every tar written opens again, here and in GNU tar.
TEST_F(UpdateTest, TarHeaderWithoutANameStaysThroughEdits) {
    const std::string script = dir / "ranges.py";
    ASSERT_TRUE(WriteFile(script, kTarRanges));
    ASSERT_TRUE(WriteFile(dir / "new.txt", "new"));
    const std::string work = dir / "nameless.tar";
    ASSERT_EQ(Shell("/usr/bin/python3 -c \"import io, tarfile\n"
                    "b = io.BytesIO(); t = tarfile.open(fileobj=b, mode='w', format=tarfile.GNU_FORMAT)\n"
                    "def add(name, data=None):\n"
                    "    i = tarfile.TarInfo(name); i.mtime = 1700000000\n"
                    "    if data is None: i.type = tarfile.DIRTYPE\n"
                    "    else: i.size = len(data)\n"
                    "    t.addfile(i, io.BytesIO(data or b''))\n"
                    "add('f1.txt', b'one'); add('x'); add('keep.txt', b'hello'); add('y'); t.close()\n"
                    "d = bytearray(b.getvalue())\n"
                    "for at in (1024, 2560):\n"
                    "    d[at:at + 100] = bytes(100); d[at + 148:at + 156] = b' ' * 8\n"
                    "    d[at + 148:at + 156] = b'%06o\\0 ' % sum(d[at:at + 512])\n"
                    "open('" +
                    work + "', 'wb').write(d); print('ok')\""),
              "ok\n");
    const std::string nameless = TarRanges(work, script).at("R ''");
    struct CStep {
        const char *op;
        const char *from, *to;
        const char *names; // by python, in archive order
    } steps[] = {
        {"d", "f1.txt", "", "['', 'keep.txt', '']"}, // the nameless header comes first
        {"rn", "keep.txt", "kept.txt", "['', 'kept.txt', '']"},
        {"a", "", "", "['', 'kept.txt', '', 'new.txt']"},
    };
    for (const CStep &step : steps) {
        SCOPED_TRACE(step.op);
        CRequest r;
        const std::string op = step.op;
        if (op == "d") {
            r.Sources = {dir / step.from};
            r.Actions = NUpdateArchive::k_ActionSet_Delete;
        } else if (op == "rn") {
            AskRename(r, step.from, step.to);
        } else {
            r.Sources = {dir / "new.txt"};
        }
        ASSERT_EQ(r.Run(work), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
        EXPECT_EQ(Shell("/usr/bin/python3 -c \"import sys, tarfile\n"
                        "print([m.name for m in tarfile.open(sys.argv[1])])\" '" +
                        work + "' 2>&1"),
                  std::string(step.names) + "\n");
        EXPECT_EQ(TarRanges(work, script).at("R ''"), nameless);
        EXPECT_EQ(Sh("tar -tf '" + work + "' > /dev/null 2>&1"), 0);
    }
    EXPECT_EQ(Shell("tar -xOf '" + work + "' kept.txt new.txt"), "hellonew");
}

// A tar records each file's owner and group as the file has them: the numbers, and the names where
// the system has them (none for a number without one). Numbers beyond the plain header's six digits
// go into an extended header, and the archive that holds them is written by the other writer, so
// both writers are tried. Extracting as root restores neither the owner nor a set-user-ID bit.
TEST_F(UpdateTest, TarRecordsEachFilesOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
    const struct {
        const char *name;
        unsigned uid, gid;
    } owners[] = {{"a-root.txt", 0, 0},
                  {"b-nobody.txt", 65534, 65534},
                  {"c-nameless.txt", 54321, 54322},
                  {"d-beyond.txt", 300000, 300001},
                  {"e-wide.txt", 3000000, 3000001}};
    const std::string src = dir / "owners";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    std::vector<std::string> lines;
    for (const auto &o : owners) {
        const std::string path = src + "/" + o.name;
        ASSERT_TRUE(WriteFile(path, o.name));
        ASSERT_EQ(chown(path.c_str(), o.uid, o.gid), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), 04755), 0);
        const struct passwd *pw = getpwuid(o.uid);
        const struct group *gr = getgrgid(o.gid);
        lines.push_back(std::string(o.name) + " " + std::to_string(o.uid) + " " + std::to_string(o.gid) + " " +
                        (pw ? pw->pw_name : "") + " " + (gr ? gr->gr_name : "") + "\n");
    }
    for (const size_t count : {3, 5}) {
        SCOPED_TRACE(count);
        const std::string tarPath = dir / ("owners" + std::to_string(count) + ".tar");
        CRequest r;
        std::string expected;
        for (size_t i = 0; i < count; i++) {
            r.Sources.push_back(src + "/" + owners[i].name);
            expected += lines[i];
        }
        ASSERT_EQ(r.Run(tarPath), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
        const std::string listOwners = "/usr/bin/python3 -c \"import sys, tarfile\n"
                                       "for m in sorted(tarfile.open(sys.argv[1]), key=lambda m: m.name):\n"
                                       "    print(m.name, m.uid, m.gid, m.uname, m.gname)\" '" +
                                       tarPath + "' 2>&1";
        EXPECT_EQ(Shell(listOwners), expected);
        const std::string gnu = Shell("tar tvf '" + tarPath + "' --numeric-owner b-nobody.txt 2>&1");
        EXPECT_EQ(gnu.compare(0, 22, "-rwsr-xr-x 65534/65534"), 0) << gnu;

        // Kept entries keep their owners through an update.
        const std::string later = "later" + std::to_string(count) + ".txt";
        ASSERT_TRUE(WriteFile(dir / later, "later"));
        CRequest add;
        add.Sources = {dir / later};
        ASSERT_EQ(add.Run(tarPath), S_OK) << add.ErrorInfo.Text.Ptr() << add.Thrown;
        EXPECT_EQ(Shell(listOwners), expected + later + " 0 0 root root\n");

        const std::string out = dir / ("owners-out" + std::to_string(count));
        extracttest::CRecordingCallback cb;
        const extracttest::CRun run = extracttest::RunExtract({tarPath}, extracttest::Options(out), cb);
        ASSERT_EQ(run.result, S_OK);
        for (size_t i = 0; i < count; i++) {
            struct stat st;
            ASSERT_EQ(lstat((out + "/" + owners[i].name).c_str(), &st), 0) << owners[i].name;
            EXPECT_EQ(st.st_uid, 0u) << owners[i].name;
            EXPECT_EQ(st.st_mode & 07000, 0u) << owners[i].name;
        }
    }
}

// Zip times outside the signed 32-bit range. A zip from Info-ZIP keeps 2040 and 2065 in its
// extended time as unsigned numbers, and they extract as unzip extracts them; its 2110 is wrapped by
// the maker itself and reads as unzip reads it. A zip of ours keeps 1960 exactly beside the DOS date's
// 1980, 2040 and 2065 in the DOS date, and clamps 2110 to the DOS range's end instead of wrapping it.
TEST_F(UpdateTest, ZipTimesBefore1970AndAfter2038ReadAsTheirMakerMeantThem) {
    const testsupport::CUtcZone zone;
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        struct tm tm = {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        return static_cast<long long>(timegm(&tm));
    };
    const struct {
        const char *name;
        long long time;
        long long fromInfoZip; // as extracted from Info-ZIP's zip
        const char *dosOfOurs; // the DOS date of our zip, as python reads it
        long long fromOurs;    // as extracted from our zip
    } cases[] = {
        {"t1960", utc(1960, 1, 2, 12, 34, 56), utc(1960, 1, 2, 12, 34, 56), "(1980, 1, 1, 0, 0, 0)",
         utc(1960, 1, 2, 12, 34, 56)},
        {"t2040", utc(2040, 1, 2, 12, 34, 56), utc(2040, 1, 2, 12, 34, 56), "(2040, 1, 2, 12, 34, 56)",
         utc(2040, 1, 2, 12, 34, 56)},
        {"t2065", utc(2065, 6, 7, 12, 34, 57), utc(2065, 6, 7, 12, 34, 57), "(2065, 6, 7, 12, 34, 56)",
         utc(2065, 6, 7, 12, 34, 56)},
        // Info-ZIP stores the low 32 bits of the time and a DOS date of 1982.
        {"t2110", utc(2110, 1, 2, 12, 34, 56), utc(2110, 1, 2, 12, 34, 56) - (1LL << 32), "(2107, 12, 31, 23, 59, 58)",
         utc(2107, 12, 31, 23, 59, 58)},
    };
    const std::string src = dir / "times";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    for (const auto &c : cases) {
        const std::string path = src + "/" + c.name;
        ASSERT_TRUE(WriteFile(path, c.name));
        const struct timespec times[2] = {{static_cast<time_t>(c.time), 0}, {static_cast<time_t>(c.time), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.name;
    }
    const std::string infoZip = dir / "infozip.zip";
    ASSERT_EQ(Sh("cd '" + src + "' && TZ=UTC zip -q '" + infoZip + "' t1960 t2040 t2065 t2110"), 0);
    const std::string ours = dir / "ours.zip";
    CRequest r;
    r.Sources = {src + "/t1960", src + "/t2040", src + "/t2065", src + "/t2110"};
    ASSERT_EQ(r.Run(ours), S_OK) << r.ErrorInfo.Text.Ptr() << r.Thrown;
    const std::string dates =
        Shell("/usr/bin/python3 -c \"import sys, zipfile\n"
              "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.date_time)\" '" +
              ours + "' 2>&1");
    for (const auto &c : cases)
        EXPECT_NE(dates.find(std::string(c.name) + " " + c.dosOfOurs + "\n"), std::string::npos) << dates;

    for (const std::string &zip : {infoZip, ours}) {
        SCOPED_TRACE(zip);
        const std::string out = zip + ".out";
        extracttest::CRecordingCallback cb;
        const extracttest::CRun run = extracttest::RunExtract({zip}, extracttest::Options(out), cb);
        ASSERT_EQ(run.result, S_OK);
        for (const auto &c : cases) {
            struct stat st;
            ASSERT_EQ(stat((out + "/" + c.name).c_str(), &st), 0) << c.name;
            EXPECT_EQ(static_cast<long long>(st.st_mtime), zip == infoZip ? c.fromInfoZip : c.fromOurs) << c.name;
        }
    }
    // unzip agrees on ours (up to 2100, which it takes for a leap year).
    ASSERT_EQ(Sh("mkdir '" + dir / "unzipped" + "' && cd '" + dir / "unzipped" + "' && TZ=UTC unzip -q '" + ours + "'"),
              0);
    struct stat st;
    ASSERT_EQ(stat((dir / "unzipped/t2040").c_str(), &st), 0);
    EXPECT_EQ(static_cast<long long>(st.st_mtime), utc(2040, 1, 2, 12, 34, 56));
    ASSERT_EQ(stat((dir / "unzipped/t2065").c_str(), &st), 0);
    EXPECT_EQ(static_cast<long long>(st.st_mtime), utc(2065, 6, 7, 12, 34, 56));
}

// An archive reached through a symbolic link is the file the link names: that file is replaced, the
// new one written beside it, and the link stays. A link that leads nowhere is an error naming it.
TEST_F(UpdateTest, AnArchiveReachedThroughALinkIsUpdatedWhereTheLinkPoints) {
    const std::string real = dir / "real", links = dir / "links";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(links.c_str(), 0755), 0);
    for (const char *kind : {"7z", "zip", "tar"}) {
        SCOPED_TRACE(kind);
        const std::string target = real + "/arc." + kind, link = links + "/link." + kind;
        CreateArchive(target, kind);
        ASSERT_EQ(symlink((std::string("../real/arc.") + kind).c_str(), link.c_str()), 0);

        CRequest del;
        del.Sources = {"top.txt"};
        del.Actions = NUpdateArchive::k_ActionSet_Delete;
        ASSERT_EQ(del.Run(link), S_OK) << del.ErrorInfo.Text.Ptr() << del.Thrown;
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(ListArchive(target, kind), "a/\na/b.txt=bee\na/c.txt=sea");
        EXPECT_EQ(DirEntries(links), std::set<std::string>{std::string("link.") + kind});
        EXPECT_EQ(DirEntries(real), std::set<std::string>{std::string("arc.") + kind});
        ASSERT_EQ(unlink(target.c_str()), 0);

        // The target gone: the link is named, and nothing is made in its place or the target's.
        CRequest dangling;
        dangling.Sources = {"a"};
        dangling.Actions = NUpdateArchive::k_ActionSet_Delete;
        EXPECT_NE(dangling.Run(link), S_OK);
        EXPECT_EQ(dangling.ErrorInfo.Paths.Size(), 1u);
        if (dangling.ErrorInfo.Paths.Size() == 1) {
            EXPECT_EQ(A(dangling.ErrorInfo.Paths[0]), link);
        }
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_TRUE(DirEntries(real).empty());
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

// An update by another user (root) leaves the archive its owner's, with its mode; a user who may
// not give it away is told so, and the archive is updated all the same.
TEST_F(UpdateTest, AReplacedArchiveKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    for (const char *kind : {"7z", "zip", "tar"}) {
        SCOPED_TRACE(kind);
        const std::string path = dir / (std::string("owned.") + kind);
        CreateArchive(path, kind);
        ASSERT_EQ(chown(path.c_str(), nobody, nogroup), 0);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        CRequest del;
        del.Sources = {"top.txt"};
        del.Actions = NUpdateArchive::k_ActionSet_Delete;
        ASSERT_EQ(del.Run(path), S_OK) << del.ErrorInfo.Text.Ptr() << del.Thrown;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_gid, nogroup);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(ListArchive(path, kind), "a/\na/b.txt=bee\na/c.txt=sea");
        EXPECT_FALSE(std::any_of(del.Callback.Events.begin(), del.Callback.Events.end(),
                                 [](const std::string &e) { return e.rfind("ArchiveOwnerNotKept", 0) == 0; }));
    }

    // Someone who may write the folder but not give files away: root's archive becomes theirs, and
    // the run says so.
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string path = shared + "/root.zip";
    CreateArchive(path, "zip");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0) _exit(3);
        CRequest del;
        del.Sources = {"top.txt"};
        del.Actions = NUpdateArchive::k_ActionSet_Delete;
        if (del.Run(path) != S_OK) _exit(1);
        const std::string told = "ArchiveOwnerNotKept " + path + " " + std::to_string(EPERM);
        _exit(del.Callback.Has(told) ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the run failed, 2: nobody was told, 3: no such user";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(ListArchive(path, "zip"), "a/\na/b.txt=bee\na/c.txt=sea");
}

// A file that becomes shorter while it is read is never stored torn: the run fails naming it, and
// the archive stays as it was, in move mode too, where the file stays on disk.
TEST_F(UpdateTest, AFileThatShrinksWhileReadFailsTheRunAndKeepsTheArchive) {
    const std::string src = dir / "shrink", big = src + "/big.bin";
    for (const char *kind : {"zip", "7z"}) {
        for (const bool moveMode : {false, true}) {
            SCOPED_TRACE(std::string(kind) + (moveMode ? " move mode" : ""));
            const std::string path = dir / (std::string("s.") + kind);
            ASSERT_EQ(Sh("rm -rf '" + src + "' '" + path + "' && mkdir -p '" + src + "'"), 0);
            CreateArchive(path, kind);
            const std::string before = ReadFile(path);
            ASSERT_TRUE(WriteFile(big, std::string(400000, 'x')));
            CRequest add;
            add.Sources = {big};
            if (moveMode) add.Setup = [](CUpdateOptions &o) { o.DeleteSourcesAfter = true; };
            add.Callback.AtStream = [&](const std::string &name) {
                if (name == "big.bin") {
                    ASSERT_EQ(truncate(big.c_str(), 1000), 0);
                }
            };
            EXPECT_NE(add.Run(path), S_OK);
            ASSERT_EQ(add.ErrorInfo.Paths.Size(), 1u) << add.ErrorInfo.Text.Ptr();
            EXPECT_EQ(A(add.ErrorInfo.Paths[0]), big);
            EXPECT_EQ(ReadFile(path), before);
            EXPECT_EQ(DirEntries(dir / "out"), std::set<std::string>{}) << "nothing left beside it";
            EXPECT_EQ(DirEntries(src), std::set<std::string>{"big.bin"});
        }
    }
}

// A password given to an update of a 7z whose items are in clear is for what the update writes anew:
// every kept block is copied as it stands and its items stay readable without it; a rename writes
// nothing anew, an add encrypts only the new item.
TEST_F(UpdateTest, APasswordGivenTo7zInClearEncryptsOnlyWhatTheUpdateWritesAnew) {
    const std::string script = dir / "blocks.py";
    ASSERT_TRUE(WriteFile(script, R"PY(
import py7zr, sys
what, p = sys.argv[1], sys.argv[2]
if what == 'blocks':
    # The packed bytes of each block, in order.
    d = open(p, 'rb').read()
    with py7zr.SevenZipFile(p) as z:
        pos = 32 + z.header.main_streams.packinfo.packpos
        for size in z.header.main_streams.packinfo.packsizes:
            print(d[pos:pos + size].hex())
            pos += size
    sys.exit(0)
with py7zr.SevenZipFile(p) as z:
    names = sorted(f.filename for f in z.list() if not f.is_directory)
out = []
for n in names:
    try:
        with py7zr.SevenZipFile(p) as z:
            out.append(n + ' clear ' + z.read([n])[n].read().decode())
    except py7zr.exceptions.PasswordRequired:
        with py7zr.SevenZipFile(p, password='PW') as z:
            out.append(n + ' needs the password ' + z.read([n])[n].read().decode())
print('\n'.join(out))
)PY"));
    const std::string model = dir / "m";
    ASSERT_EQ(mkdir(model.c_str(), 0755), 0);
    for (const char *f : {"a", "b", "c"})
        ASSERT_TRUE(WriteFile(model + "/" + f + ".txt", std::string(3000, f[0])));
    ASSERT_TRUE(WriteFile(model + "/new.txt", "new"));
    const auto lines = [](const std::vector<std::pair<std::string, bool>> &items) {
        std::string s;
        for (const auto &i : items) {
            const std::string data =
                i.first == "new.txt" ? "new" : std::string(3000, i.first == "c2.txt" ? 'c' : i.first[0]);
            s += i.first + (i.second ? " needs the password " : " clear ") + data + "\n";
        }
        return s;
    };
    for (const bool solid : {true, false}) {
        SCOPED_TRACE(solid ? "solid" : "a block per item");
        const std::string path = dir / (solid ? "solid.7z" : "blocks.7z");
        // One solid block by py7zr, or a block per item by our own writer.
        if (solid) {
            int status = -1;
            Shell("/usr/bin/python3 -c \"import py7zr,sys\np,m=sys.argv[1:3]\nwith py7zr.SevenZipFile(p,'w') as z:\n"
                  " [z.write(m+'/'+n,n) for n in ['a.txt','b.txt','c.txt']]\n\" '" +
                      path + "' '" + model + "'",
                  &status);
            ASSERT_EQ(status, 0);
        } else {
            CRequest make;
            make.Sources = {model + "/a.txt", model + "/b.txt", model + "/c.txt"};
            make.Setup = [](CUpdateOptions &o) {
                CProperty s;
                s.Name = L"s";
                s.Value = L"off";
                o.Method.Props.Add(s);
            };
            ASSERT_EQ(make.Run(path), S_OK) << make.ErrorInfo.Text.Ptr() << make.Thrown;
        }
        const std::string blocks = Shell("/usr/bin/python3 '" + script + "' blocks '" + path + "'");
        ASSERT_EQ(std::count(blocks.begin(), blocks.end(), '\n'), solid ? 1 : 3);

        CRequest ren;
        AskRename(ren, "c.txt", "c2.txt");
        ren.Callback.Password = L"PW";
        ASSERT_EQ(ren.Run(path), S_OK) << ren.ErrorInfo.Text.Ptr() << ren.Thrown;
        EXPECT_EQ(Shell("/usr/bin/python3 '" + script + "' blocks '" + path + "'"), blocks) << "copied as they stand";
        EXPECT_EQ(Shell("/usr/bin/python3 '" + script + "' items '" + path + "' 2>&1"),
                  lines({{"a.txt", false}, {"b.txt", false}, {"c2.txt", false}}));

        CRequest add;
        add.Sources = {model + "/new.txt"};
        add.Callback.Password = L"PW";
        ASSERT_EQ(add.Run(path), S_OK) << add.ErrorInfo.Text.Ptr() << add.Thrown;
        const std::string after = Shell("/usr/bin/python3 '" + script + "' blocks '" + path + "'");
        EXPECT_EQ(after.substr(0, blocks.size()), blocks) << "the kept blocks come first, as they were";
        EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), solid ? 2 : 4);
        EXPECT_EQ(Shell("/usr/bin/python3 '" + script + "' items '" + path + "' 2>&1"),
                  lines({{"a.txt", false}, {"b.txt", false}, {"c2.txt", false}, {"new.txt", true}}));

        // A delete from the solid block codes the rest again: they stay in clear.
        CRequest del;
        del.Sources = {"a.txt"};
        del.Actions = NUpdateArchive::k_ActionSet_Delete;
        del.Callback.Password = L"PW";
        ASSERT_EQ(del.Run(path), S_OK) << del.ErrorInfo.Text.Ptr() << del.Thrown;
        EXPECT_EQ(Shell("/usr/bin/python3 '" + script + "' items '" + path + "' 2>&1"),
                  lines({{"b.txt", false}, {"c2.txt", false}, {"new.txt", true}}));
    }
}
