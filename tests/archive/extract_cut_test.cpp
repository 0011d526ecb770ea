// Items whose writing is cut short, by a cancel, a full disk or a handler that breaks down inside
// them: their files do not stay behind under the item's name, the items finished before stay, a
// refused write names the item, and an item with a wrong checksum keeps its data.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/agent_fixture.h"
#include "archive/extract_fixture.h"
#include "windows/ErrorMsg.h"

using extracttest::CRecordingCallback;
using testsupport::DirEntries;
using testsupport::ReadFile;
using testsupport::Shell;
using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

const UInt64 kMB = 1 << 20;
const char kBadData[] = "data kept though its checksum is wrong";

// first.txt, bad.txt (stored, its CRC spoiled in both headers), big.bin (64 MB, deflated: a
// megabyte of noise repeated beyond the window, so that its packed size is its size), last.txt.
const char kMakeZip[] = R"(import os, struct, sys, zipfile
path = sys.argv[1]
z = zipfile.ZipFile(path, 'w')
z.writestr('first.txt', b'first')
z.writestr('bad.txt', sys.argv[2].encode())
z.writestr('big.bin', os.urandom(1 << 20) * 64, compress_type=zipfile.ZIP_DEFLATED, compresslevel=1)
z.writestr('last.txt', b'last')
z.close()
info = zipfile.ZipFile(path).getinfo('bad.txt')
d = bytearray(open(path, 'rb').read())
crc = struct.pack('<I', info.CRC ^ 1)
d[info.header_offset + 14:info.header_offset + 18] = crc
p = struct.unpack('<I', d[d.rfind(b'PK\x05\x06') + 16:][:4])[0]
while d[p:p + 4] == b'PK\x01\x02':
    n, m, k = struct.unpack('<HHH', d[p + 28:p + 34])
    if d[p + 46:p + 46 + n] == b'bad.txt':
        d[p + 16:p + 20] = crc
    p += 46 + n + m + k
open(path, 'wb').write(d)
)";

// The same items without the spoiled one, in a gzipped tar (another handler).
const char kMakeTarGz[] = R"(import io, os, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz', compresslevel=1) as t:
    for name, data in (('first.txt', b'first'), ('big.bin', os.urandom(1 << 20) * 64), ('last.txt', b'last')):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
)";

class ExtractCut : public ::testing::Test {
protected:
    static TempFolder *fixtures;
    static std::string zip, tgz;

    // The two archives, made once for the tests that use them.
    static void MakeArchives() {
        if (fixtures) return;
        fixtures = new TempFolder;
        zip = *fixtures / "cut.zip";
        tgz = *fixtures / "cut.tar.gz";
        const std::string zipScript = *fixtures / "zip.py", tarScript = *fixtures / "tar.py";
        WriteFile(zipScript, kMakeZip);
        WriteFile(tarScript, kMakeTarGz);
        testsupport::Sh("/usr/bin/python3 '" + zipScript + "' '" + zip + "' '" + kBadData + "' && /usr/bin/python3 '" +
                        tarScript + "' '" + tgz + "'");
        ASSERT_TRUE(testsupport::Exists(zip) && testsupport::Exists(tgz));
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
        ASSERT_EQ(S_OK, agentfx::LoadRegistry());
    }
    TempFolder tmp;
};

TempFolder *ExtractCut::fixtures = nullptr;
std::string ExtractCut::zip, ExtractCut::tgz;

// Extraction of every item of the archive out of its root folder, as the window's copy does.
HRESULT ExtractThroughFolder(const std::string &arc, const std::string &out, agentfx::CExtractRecorder *rec) {
    CMyComPtr<IFolderArchiveExtractCallback> holder = rec;
    agentfx::COpened o = agentfx::OpenArchive(arc);
    if (o.result != S_OK) return o.result;
    CMyComPtr<IArchiveFolder> folder;
    if (o.root->QueryInterface(IID_IArchiveFolder, (void **)&folder) != S_OK) return E_NOINTERFACE;
    UInt32 num = 0;
    o.root->GetNumberOfItems(&num);
    std::vector<UInt32> rows;
    for (UInt32 i = 0; i < num; i++)
        rows.push_back(i);
    return folder->Extract(rows.data(), num, 0, 0, NExtract::NPathMode::kCurPaths, NExtract::NOverwriteMode::kOverwrite,
                           agentfx::W(out), 0, rec);
}

// A cancel while the 64 MB item is being written: its file is gone, the items before stay (the
// one with a wrong checksum with all its data), nothing after it is written; through the
// command's driver and through an archive folder, for two handlers.
TEST_F(ExtractCut, ACancelInsideALargeItemRemovesOnlyThatItemsFile) {
    ASSERT_NO_FATAL_FAILURE(MakeArchives());
    for (const bool isZip : {true, false})
        for (const bool viaFolder : {false, true}) {
            SCOPED_TRACE(std::string(isZip ? "zip" : "tar.gz") + (viaFolder ? ", archive folder" : ", driver"));
            const std::string out = tmp / (std::string(isZip ? "zip" : "tgz") + (viaFolder ? "-folder" : "-driver"));
            HRESULT res;
            std::vector<std::string> messages;
            if (viaFolder) {
                agentfx::CExtractRecorder *rec = new agentfx::CExtractRecorder;
                CMyComPtr<IFolderArchiveExtractCallback> holder = rec;
                rec->cancelAfter = 8 * kMB;
                res = ExtractThroughFolder(isZip ? zip : tgz, out, rec);
                messages = rec->errors;
            } else {
                CRecordingCallback cb;
                cb.cancelAfter = 8 * kMB;
                res = extracttest::RunExtract({isZip ? zip : tgz}, extracttest::Options(out), cb).result;
                messages = cb.messages;
            }
            EXPECT_EQ(res, E_ABORT);
            EXPECT_TRUE(messages.empty()) << messages[0];
            if (isZip) {
                EXPECT_EQ(DirEntries(out), (std::set<std::string>{"first.txt", "bad.txt"}));
                EXPECT_EQ(ReadFile(out + "/bad.txt"), kBadData);
            } else
                EXPECT_EQ(DirEntries(out), std::set<std::string>{"first.txt"});
            EXPECT_EQ(ReadFile(out + "/first.txt"), "first");
        }
}

// What a child process reports of one extraction onto a disk that takes only a few megabytes.
struct CFullDiskRun {
    bool ran = false;
    std::string report; // "result\nentries\nmessages", written by the child
};

enum class EDiskLimit { kSmallTmpfs, kFileSizeLimit };

// Runs the extraction in a child: on a tmpfs of 4 MB mounted in a mount namespace of its own
// (gone with the child), or under RLIMIT_FSIZE of 4 MB with SIGXFSZ ignored. The child lists the
// output folder itself, since a tmpfs is seen by no other process. ran is false when this machine
// lets no tmpfs be mounted.
CFullDiskRun ExtractOntoFullDisk(const std::string &arc, const std::string &work, EDiskLimit limit) {
    CFullDiskRun run;
    const std::string reportPath = work + "/report", out = work + "/disk/out";
    Shell("mkdir -p '" + work + "/disk'");
    const pid_t pid = fork();
    if (pid == 0) {
        if (limit == EDiskLimit::kSmallTmpfs) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", (work + "/disk").c_str(), "tmpfs", 0, "size=4m") != 0)
                _exit(3);
        }
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        if (limit == EDiskLimit::kFileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old;
            small.rlim_cur = 4 * kMB;
            if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(4);
        }
        CRecordingCallback cb;
        const HRESULT res = extracttest::RunExtract({arc}, extracttest::Options(out), cb).result;
        std::string report = std::to_string((unsigned)res) + "\n";
        for (const std::string &name : DirEntries(out))
            report += name + " ";
        report += "\n";
        for (const std::string &m : cb.messages)
            report += m + "\n";
        // The report goes to the real disk, past the limit of the file size.
        setrlimit(RLIMIT_FSIZE, &old);
        _exit(WriteFile(reportPath, report) ? 0 : 5);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "no child process";
        return run;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return run;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    run.ran = true;
    run.report = ReadFile(reportPath);
    return run;
}

// A disk that takes no more while the large item is written: the cut file is removed, the items
// before stay, and the one message is the refused write with the item's full path. A real full
// tmpfs (ENOSPC) where one can be mounted, and a file size limit (EFBIG) everywhere.
TEST_F(ExtractCut, AFullDiskRemovesTheCutItemAndNamesIt) {
    ASSERT_NO_FATAL_FAILURE(MakeArchives());
    struct {
        EDiskLimit limit;
        const char *name;
        int error;
    } cases[] = {{EDiskLimit::kSmallTmpfs, "tmpfs", ENOSPC}, {EDiskLimit::kFileSizeLimit, "RLIMIT_FSIZE", EFBIG}};
    unsigned ran = 0;
    for (const bool isZip : {true, false})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(isZip ? "zip, " : "tar.gz, ") + c.name);
            const std::string work = tmp / (std::string(isZip ? "zip-" : "tgz-") + c.name);
            const CFullDiskRun run = ExtractOntoFullDisk(isZip ? zip : tgz, work, c.limit);
            if (!run.ran) continue;
            ran++;
            // The driver counted the failure and went on to the end of its archives.
            const size_t first = run.report.find('\n'), second = run.report.find('\n', first + 1);
            ASSERT_NE(second, std::string::npos) << run.report;
            EXPECT_EQ(run.report.substr(0, first), "0") << run.report;
            EXPECT_EQ(run.report.substr(first + 1, second - first - 1), isZip ? "bad.txt first.txt " : "first.txt ")
                << run.report;
            EXPECT_EQ(
                run.report.substr(second + 1),
                "Can not write output file : " + testsupport::A(NWindows::NError::MyFormatMessage((DWORD)c.error)) +
                    " : " + work + "/disk/out/big.bin\n");
        }
    EXPECT_GE(ran, 2u);
}

// A handler that breaks down inside an item (it throws after writing part of it): the run ends
// with the callback dropped while the item's stream is open, and the part written goes with it.
TEST_F(ExtractCut, AHandlerBreakingDownInsideAnItemLeavesNoCutFile) {
    agentfx::CMemHandler *h = new agentfx::CMemHandler;
    CMyComPtr<IInArchive> holder = h;
    agentfx::CMemItem item;
    item.path = L"part.bin";
    item.size = 1000;
    h->items.push_back(item);
    h->throwAfterWriting = std::string(300, 'x');
    agentfx::COpened o = agentfx::OpenMem(h, false);
    ASSERT_EQ(o.result, S_OK);
    CMyComPtr<IArchiveFolder> folder;
    ASSERT_EQ(o.root->QueryInterface(IID_IArchiveFolder, (void **)&folder), S_OK);
    agentfx::CExtractRecorder *rec = new agentfx::CExtractRecorder;
    CMyComPtr<IFolderArchiveExtractCallback> recHolder = rec;
    const std::string out = tmp / "out";
    const UInt32 row = 0;
    EXPECT_NE(folder->Extract(&row, 1, 0, 0, NExtract::NPathMode::kCurPaths, NExtract::NOverwriteMode::kOverwrite,
                              agentfx::W(out), 0, rec),
              S_OK);
    EXPECT_EQ(rec->prepared, std::vector<std::string>{"part.bin"}); // the file was really begun
    EXPECT_EQ(DirEntries(out), std::set<std::string>{});
}

} // namespace
