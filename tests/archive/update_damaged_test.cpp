// Edits from the command line of archives damaged in their structure, as found on real use: a tar with one bad
// header checksum, zips whose directory or local headers are broken. Such an archive lists fewer items than it
// holds, or would be copied with the wrong data: it is left as it is. Damage to an item's data alone is no reason
// to refuse, and neither is a program in front of a zip.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "archive/codecs_fixture.h"
#include "archive/update_ui_fixture.h"
#include "archive/ui-common/CommandRunner.h"
#include "archive/ui-common/Update.h"
#include "test_support.h"

using testsupport::S;
using testsupport::TempFolder;
using testsupport::Words;
using V = std::vector<std::string>;

namespace {

// f1.txt, f2.txt and f3.txt ("one", "two", "three") made by python or bsdtar, then damaged as the kind says.
const char *const kMakeScript = R"PY(
import io, os, shutil, subprocess, sys, tarfile, zipfile
path, kind = sys.argv[1], sys.argv[2]
items = (('f1.txt', b'one'), ('f2.txt', b'two'), ('f3.txt', b'three'))
def tar(fmt, pax=None):
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode='w', format=fmt) as t:
        for n, d in items:
            i = tarfile.TarInfo(n); i.size = len(d)
            if pax and n == 'f2.txt': i.pax_headers = pax
            t.addfile(i, io.BytesIO(d))
    return bytearray(b.getvalue())
def by_tool(args):
    folder = path + '.in'
    os.mkdir(folder)
    for n, c in items: open(os.path.join(folder, n), 'wb').write(c)
    subprocess.check_call(args + [path, '-C', folder] + [n for n, _ in items])
    for n, _ in items: os.unlink(os.path.join(folder, n))
    os.rmdir(folder)
    return bytearray(open(path, 'rb').read())
def zp(zip64=False):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w') as z:
        for n, c in items:
            with z.open(n, 'w', force_zip64=zip64) as f: f.write(c)
    return bytearray(b.getvalue())
def nth(d, sig, k):
    at = -1
    for _ in range(k): at = d.find(sig, at + 1)
    return at
central, local = b'PK\x01\x02', b'PK\x03\x04'
if kind == 'tar-header-checksum': d = tar(tarfile.GNU_FORMAT); d[1024 + 148] ^= 1
elif kind == 'bsdtar-header-checksum': d = by_tool(['bsdtar', '-cf']); d[1024 + 148] ^= 1
elif kind == 'tar-cut-in-header': d = tar(tarfile.GNU_FORMAT)[:1024 + 100]
elif kind in ('tar-time-not-a-number', 'tar-mode-not-a-number'):
    # f2.txt's time (or mode) field holds a byte that is no digit, under a right checksum.
    d = tar(tarfile.GNU_FORMAT); at = 1024
    if kind == 'tar-time-not-a-number': d[at + 136:at + 148] = b'00000000~00\0'
    else: d[at + 100:at + 108] = b'0000x44\0'
    d[at + 148:at + 156] = b' ' * 8; d[at + 148:at + 156] = b'%06o\0 ' % sum(d[at:at + 512])
elif kind == 'tar-time-before-1970':
    # GNU tar writes a time before 1970 in base-256, all bits of its first byte set.
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode='w', format=tarfile.GNU_FORMAT) as t:
        for n, c in items:
            i = tarfile.TarInfo(n); i.size = len(c); i.mtime = -100000 if n == 'f2.txt' else 1700000000
            t.addfile(i, io.BytesIO(c))
    d = bytearray(b.getvalue()); assert d[1024 + 136] == 0xff
elif kind == 'tar-pax-record-length':
    d = tar(tarfile.PAX_FORMAT, {'comment': 'c'}); at = d.find(b' comment=c'); d[at - 2:at] = b'99'
elif kind.startswith('tar-pax-in-a-row'):
    # Two pax headers before f2.txt, of which readers take the last.
    d = tar(tarfile.PAX_FORMAT, {'comment': 'c'}); d[1024:1024] = d[1024:2048]
    if kind.endswith('last'): at = d.find(b' comment=c', 2048); d[at - 2:at] = b'99'
    if kind.endswith('first'): at = d.find(b' comment=c', 1024); d[at - 2:at] = b'99'
elif kind == 'zip-central-signature': d = zp(); d[nth(d, central, 2) + 3] = 9
elif kind == 'zip-central-offset': d = zp(); d[nth(d, central, 2) + 42] ^= 0x10
elif kind == 'zip-local-signature': d = zp(); d[nth(d, local, 2) + 3] = 9
elif kind == 'zip-local-name-length': d = zp(); d[nth(d, local, 2) + 26] = 200
elif kind in ('zip64-local-size', 'zip64-local-short'):
    # f2.txt's sizes stand in its local zip64 field alone: one more there than the directory's, or the field cut.
    d = zp(True); at = nth(d, local, 2); x = at + 30 + int.from_bytes(d[at + 26:at + 28], 'little')
    assert d[x:x + 4] == b'\x01\x00\x10\x00'
    d[at + 18:at + 26] = b'\xff' * 8
    if kind == 'zip64-local-size': d[x + 4] += 1; d[x + 12] += 1
    else: d[x + 2] = 8
elif kind == 'zip-central-size': d = zp(); d[nth(d, central, 2) + 20] += 20
elif kind == 'zip-central-crc': d = zp(); d[nth(d, central, 2) + 16:nth(d, central, 2) + 20] = b'\xff' * 4
elif kind == 'zip-central-method': d = zp(); d[nth(d, central, 2) + 10] = 8
elif kind == 'bsdtar-zip-central-crc':
    d = by_tool(['bsdtar', '--format', 'zip', '-cf']); d[nth(d, central, 2) + 16] ^= 1
elif kind == 'tar': d = tar(tarfile.GNU_FORMAT)
elif kind == 'zip': d = zp()
elif kind == 'zip64': d = zp(True)
elif kind == 'bsdtar-zip': d = by_tool(['bsdtar', '--format', 'zip', '-cf'])
elif kind == 'zip-fd-zipcrypto':
    # Info-ZIP keeps the password check value in the local CRC field of an entry with a data descriptor.
    folder = path + '.in'
    os.mkdir(folder)
    for n, c in items: open(os.path.join(folder, n), 'wb').write(c)
    subprocess.check_call(['zip', '-q', '-P', 'pw', '-fd', os.path.abspath(path)] + [n for n, _ in items], cwd=folder)
    shutil.rmtree(folder)
    d = bytearray(open(path, 'rb').read()); assert d[14:18] != bytes(4) and d[6] & 9 == 9
elif kind == 'bsdtar-aes-zip':
    d = by_tool(['bsdtar', '--format', 'zip', '--options', 'zip:encryption=aes256', '--passphrase', 'pw', '-cf'])
elif kind == 'zip-stub': d = bytearray(b'#!/bin/sh\nexit 0\n' + bytes(1000)) + zp()
elif kind == 'zip-stub-adjusted':
    open(path, 'wb').write(bytearray(b'#!/bin/sh\nexit 0\n' + bytes(1000)) + zp())
    subprocess.check_call(['zip', '-q', '-A', path])
    d = bytearray(open(path, 'rb').read())
elif kind == 'zip-data-crc': d = zp(); d[d.find(b'two')] ^= 1
elif kind in ('zip-local-name', 'zip-local-name-longer', 'bsdtar-zip-local-name'):
    # f2.txt's local header names it otherwise than the directory does.
    d = by_tool(['bsdtar', '--format', 'zip', '-cf']) if kind.startswith('bsdtar') else zp()
    at = nth(d, local, 2)
    new = b'x2.txt' if kind != 'zip-local-name-longer' else b'longer-x2.txt'
    delta = len(new) - 6
    d[at + 26:at + 28] = len(new).to_bytes(2, 'little')
    d[at + 30:at + 36] = new
    c = d.find(central)
    while c >= 0:
        off = int.from_bytes(d[c + 42:c + 46], 'little')
        if off > at: d[c + 42:c + 46] = (off + delta).to_bytes(4, 'little')
        c = d.find(central, c + 4)
    e = d.rfind(b'PK\x05\x06')
    d[e + 16:e + 20] = (int.from_bytes(d[e + 16:e + 20], 'little') + delta).to_bytes(4, 'little')
open(path, 'wb').write(d)
)PY";

bool MakeArchive(const std::string &path, const std::string &kind) {
    const std::string script = path + ".py";
    if (!testsupport::WriteFile(script, kMakeScript)) return false;
    const int rc = testsupport::Sh("/usr/bin/python3 '" + script + "' '" + path + "' " + kind);
    unlink(script.c_str());
    return rc == 0;
}

// The item names of an archive as python reads them, sorted; "!" when it cannot read them.
std::string Names(const std::string &arc) {
    return testsupport::Shell(
        "/usr/bin/python3 -c \"import sys, tarfile, zipfile\n"
        "p = sys.argv[1]\n"
        "n = zipfile.ZipFile(p).namelist() if zipfile.is_zipfile(p) else tarfile.open(p).getnames()\n"
        "print(' '.join(sorted(n)))\" '" +
        arc + "' 2>/dev/null || echo '!'");
}

// How far a zip's offsets lie from the positions in the file (0 where they count from its first
// byte), and whether every local header is found where its central record says, so moved.
std::string OffsetConvention(const std::string &arc) {
    return testsupport::Shell("/usr/bin/python3 -c \"import sys, struct\n"
                              "d = open(sys.argv[1], 'rb').read(); e = d.rfind(b'PK\\x05\\x06')\n"
                              "n, size, start = struct.unpack('<HII', d[e + 10:e + 20]); shift = e - size - start\n"
                              "p, ok = e - size, True\n"
                              "for _ in range(n):\n"
                              "    f, x, c, o = struct.unpack('<HHH8xI', d[p + 28:p + 46]); p += 46 + f + x + c\n"
                              "    ok = ok and d[o + shift:o + shift + 4] == b'PK\\x03\\x04'\n"
                              "print(shift, ok)\" '" +
                              arc + "' 2>&1");
}

class CUpdateOnly : public IArcCommandCallbacks {
public:
    HRESULT result = S_OK;
    std::string errorText;

    void ShowRunnerMessage(ERunnerMessage) override {}
    int RunExtract(CArcCommandRun &) override { return kRunnerExit_Error; }
    int RunHash(CArcCommandRun &) override { return kRunnerExit_Error; }
    int RunUpdate(CArcCommandRun &run) override {
        updatetest::CQuietUpdateUi ui;
        CUpdateErrorInfo errorInfo;
        result = UpdateArchive(run.Codecs, run.Types, run.Options.ArchiveName, run.Options.Censor,
                               run.Options.UpdateSettings, errorInfo, &ui, &ui, false);
        errorText = errorInfo.Text.Ptr();
        return result == S_OK ? kRunnerExit_Ok : kRunnerExit_Error;
    }
};

class UpdateDamaged : public ::testing::Test {
protected:
    TempFolder tmp;
    std::string added;

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        ASSERT_TRUE(tmp.Ok());
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
        added = tmp / "new.txt";
        ASSERT_TRUE(testsupport::WriteFile(added, "new"));
    }

    struct CEdit {
        const char *name;
        V words; // the archive goes in second place
        const char *namesAfter;
    };
    std::vector<CEdit> Edits() const {
        return {{"a", {"a", "", added}, "f1.txt f2.txt f3.txt new.txt\n"},
                {"d", {"d", "", "f1.txt"}, "f2.txt f3.txt\n"},
                {"rn", {"rn", "", "f1.txt", "g1.txt"}, "f2.txt f3.txt g1.txt\n"}};
    }

    // The archive of the kind, alone in a folder of its own, before and after the edit.
    struct CEditRun {
        std::string folder, name, arc, before;
        int exitCode = -1;
        CUpdateOnly cb;
    };
    void RunEdit(const char *kind, const char *ext, const CEdit &edit, CEditRun &run) {
        run.folder = tmp / (std::string(kind) + "-" + edit.name);
        ASSERT_EQ(0, mkdir(run.folder.c_str(), 0755));
        run.name = std::string("t.") + ext;
        run.arc = run.folder + "/" + run.name;
        ASSERT_TRUE(MakeArchive(run.arc, kind));
        run.before = testsupport::ReadFile(run.arc);
        V words = edit.words;
        words[1] = run.arc;
        run.exitCode = RunArchiveCommandWords(Words(words), run.cb).ExitCode;
    }
};

TEST_F(UpdateDamaged, EditOfAnArchiveWithADamagedStructureIsRefusedAndLeavesItAsItIs) {
    // The open sees the first three; the zip's local headers are found broken only by the writer, before it writes.
    const std::pair<const char *, const char *> damaged[] = {
        {"tar-header-checksum", "tar"},
        {"bsdtar-header-checksum", "tar"},
        {"tar-cut-in-header", "tar"},
        {"tar-pax-record-length", "tar"}, // GNU tar fails, python stops there
        {"zip-central-signature", "zip"},
        {"zip-central-offset", "zip"},
        {"zip-local-signature", "zip"},
        {"zip-local-name-length", "zip"},
        {"zip-central-size", "zip"},
        {"zip-central-crc", "zip"},
        {"zip-central-method", "zip"},
        {"bsdtar-zip-central-crc", "zip"}, // checked against the descriptor
        {"zip64-local-size", "zip"},
        {"zip64-local-short", "zip"},
        {"tar-pax-in-a-row-length-of-last", "tar"}, // of the last of two pax headers, which readers take
        {"tar-time-not-a-number", "tar"},           // GNU tar names the field; a copy at the start opens nowhere
        {"tar-mode-not-a-number", "tar"},
    };
    for (const auto &d : damaged) {
        for (const CEdit &edit : Edits()) {
            SCOPED_TRACE(std::string(d.first) + ": " + edit.name);
            CEditRun run;
            RunEdit(d.first, d.second, edit, run);
            if (HasFatalFailure()) return;
            EXPECT_EQ(kRunnerExit_Error, run.exitCode);
            EXPECT_EQ(E_FAIL, run.cb.result);
            EXPECT_EQ(kDamagedArchiveText, run.cb.errorText);
            EXPECT_TRUE(run.before == testsupport::ReadFile(run.arc)) << "the archive changed";
            EXPECT_EQ(std::set<std::string>{run.name}, testsupport::DirEntries(run.folder));
        }
    }
}

TEST_F(UpdateDamaged, EditOfAnIntactArchiveOrOneWithBadItemDataGoesOn) {
    const std::pair<const char *, const char *> intact[] = {
        {"tar", "tar"},
        {"tar-time-before-1970", "tar"},
        {"tar-pax-in-a-row", "tar"}, // libarchive warns as it reads the last one's records again
        {"zip", "zip"},
        {"zip64", "zip"},
        {"bsdtar-zip", "zip"},     // sizes in data descriptors after the data
        {"bsdtar-aes-zip", "zip"}, // kept items are copied as they are, without a password
        {"zip-fd-zipcrypto", "zip"},
        {"zip-stub", "zip"},
        {"zip-stub-adjusted", "zip"}, // offsets counted from the start of the file
        {"zip-data-crc", "zip"},
        // A local name other than the directory's is kept as it stands: readers warn as before.
        {"zip-local-name", "zip"},
        {"zip-local-name-longer", "zip"},
        {"bsdtar-zip-local-name", "zip"},
    };
    for (const auto &k : intact) {
        for (const CEdit &edit : Edits()) {
            SCOPED_TRACE(std::string(k.first) + ": " + edit.name);
            CEditRun run;
            RunEdit(k.first, k.second, edit, run);
            if (HasFatalFailure()) return;
            EXPECT_EQ(kRunnerExit_Ok, run.exitCode) << run.cb.errorText;
            EXPECT_EQ(edit.namesAfter, Names(run.arc));
            EXPECT_EQ(std::set<std::string>{run.name}, testsupport::DirEntries(run.folder));
            if (std::string(k.first).find("local-name") != std::string::npos) {
                const std::string after = testsupport::ReadFile(run.arc);
                EXPECT_NE(std::string::npos, after.find("x2.txt")) << "the local name was rebuilt";
                EXPECT_EQ(0, testsupport::Sh("unzip -tq '" + run.arc + "' 2>&1 | grep -q 'mismatching'"));
            }
            // The program in front stays in front, and the offsets count from where they did.
            if (std::string(k.first).find("zip-stub") == 0) {
                EXPECT_EQ(run.before.substr(0, 17), testsupport::ReadFile(run.arc).substr(0, 17));
                const bool fromFile = std::string(k.first) == "zip-stub-adjusted";
                EXPECT_EQ(fromFile ? "0 True\n" : "1017 True\n", OffsetConvention(run.arc));
                if (fromFile) {
                    EXPECT_EQ(0, testsupport::Sh("unzip -tq '" + run.arc + "' > /dev/null 2>&1"));
                }
            }
        }
    }
}

// Readers take the last of pax headers in a row, whatever the one before holds: the entry behind them
// is renamed there, and the one before is kept as it stands.
TEST_F(UpdateDamaged, RenameOfAnEntryBehindPaxHeadersInARowChangesTheLastOne) {
    const CEdit rename{"rn", {"rn", "", "f2.txt", "g2.txt"}, ""};
    for (const char *kind : {"tar-pax-in-a-row", "tar-pax-in-a-row-length-of-first"}) {
        SCOPED_TRACE(kind);
        CEditRun run;
        RunEdit(kind, "tar", rename, run);
        if (HasFatalFailure()) return;
        EXPECT_EQ(kRunnerExit_Ok, run.exitCode) << run.cb.errorText;
        // GNU tar, as python stops at the malformed header
        EXPECT_EQ("f1.txt g2.txt f3.txt \n", testsupport::Shell("tar -tf '" + run.arc + "' | tr '\\n' ' '; echo"));
    }
}

} // namespace
