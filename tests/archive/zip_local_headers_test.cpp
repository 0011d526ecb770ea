// Zips whose local headers do not fit their central directory: offsets that place the entries
// before the start of the file, and local fields that say otherwise than the directory. Checked
// through the whole engine, beside what unzip makes of the same file.
#include "archive/extract_fixture.h"
#include "archive/zip_peer_fixture.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

using namespace extracttest;
using testsupport::ReadFile;
using testsupport::Sh;
using testsupport::TempFolder;
using testsupport::WriteFile;
using Tree_t = std::map<std::string, std::string>;
namespace NOpRes = NArchive::NExtract::NOperationResult;

namespace {

// One stored zip64 entry that declares `declared` bytes with 100 bytes after its local header, and
// a directory, zip64 end record and locator whose offsets say where they would stand if all the
// data were there.
const char kMakeShortZip64[] = R"(
import struct, sys
path, declared = sys.argv[1], int(sys.argv[2], 0)
name = b'big.bin'
z64 = struct.pack('<HHQQ', 1, 16, declared, declared)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF, len(name),
                    len(z64)) + name + z64
cd_offset = len(local) + declared
z64c = struct.pack('<HHQQQ', 1, 24, declared, declared, 0)
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                      len(name), len(z64c), 0, 0, 0, 0, 0) + name + z64c
out = local + bytes(100) + central
out += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, len(central), cd_offset)
out += struct.pack('<IIQI', 0x07064b50, 0, cd_offset + len(central), 1)
out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(path, 'wb').write(out)
)";

// a.txt and b.txt; one field of a.txt's local header changed by kind. "zip64" kinds give a.txt a
// zip64 field in its local header with the sizes there only; "stream" kinds write to a pipe, so that
// both entries carry a data descriptor and zeros in their local CRC and sizes.
const char kMakeLocalFault[] = R"(
import io, struct, sys, zipfile
path, kind, method = sys.argv[1], sys.argv[2], int(sys.argv[3])
class Pipe(io.RawIOBase):
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def write(self, b): self.data += b; return len(b)
sink = Pipe() if kind.startswith('stream') else io.BytesIO()
with zipfile.ZipFile(sink, 'w', method) as z:
    with z.open('a.txt', 'w', force_zip64=kind.startswith('zip64')) as f:
        f.write(b'hello world\n' * 100)
    z.writestr('b.txt', b'bee\n')
d = bytearray(sink.data if kind.startswith('stream') else sink.getvalue())
if kind == 'crc':
    d[14] ^= 1
elif kind == 'stream-descriptor':
    d[d.find(b'PK\x07\x08') + 4] ^= 1
elif kind == 'method':
    d[8] = 12 if method == 8 else 8
elif kind == 'packed':
    d[18] ^= 1
elif kind == 'size':
    d[22] ^= 1
elif kind.startswith('zip64'):
    d[18:26] = b'\xff' * 8
    extra = 30 + struct.unpack('<H', d[26:28])[0]
    assert struct.unpack('<HH', d[extra:extra + 4]) == (1, 16)
    if kind == 'zip64-bad':
        d[extra + 12] ^= 1
    elif kind == 'zip64-bad-size':
        d[extra + 4] ^= 1
    elif kind == 'zip64-short':
        d[extra + 2] = 8
open(path, 'wb').write(d)
)";

// a.txt, then b.txt whose local header is broken by kind: its signature, or its sizes, which stand
// in its zip64 field alone, one more there than the directory has.
const char kMakeSecondFault[] = R"(
import io, struct, sys, zipfile
path, kind = sys.argv[1], sys.argv[2]
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    z.writestr('a.txt', b'asdf\n')
    with z.open('b.txt', 'w', force_zip64=kind == 'zip64') as f:
        f.write(b'bsdf\n')
d = bytearray(b.getvalue())
at = d.find(b'PK\x03\x04', 4)
if kind == 'first-signature':
    d[3] = 3
elif kind == 'signature':
    d[at + 3] = 3
else:
    x = at + 30 + struct.unpack('<H', d[at + 26:at + 28])[0]
    assert struct.unpack('<HH', d[x:x + 4]) == (1, 16)
    d[at + 18:at + 26] = b'\xff' * 8
    d[x + 4] += 1
    d[x + 12] += 1
open(path, 'wb').write(d)
)";

size_t FileBytes(const Tree_t &tree) {
    size_t total = 0;
    for (const auto &e : tree)
        if (e.second.compare(0, 2, "f:") == 0) total += e.second.size() - 2;
    return total;
}

class ZipLocalHeaders : public ::testing::Test {
protected:
    TempFolder tmp;

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
        ASSERT_TRUE(tmp.Ok());
    }

    bool Python(const char *script, const std::string &args) {
        const std::string py = tmp / "make.py";
        return WriteFile(py, script) && Sh("/usr/bin/python3 '" + py + "' " + args) == 0;
    }
};

} // namespace

// unzip calls the file corrupt at once. Read with the entry where the directory's offset puts it,
// the data would come from before the file: the archive is damaged, the entry fails without a byte
// read, and neither test nor extraction ends late or writes more than the file holds. Runs in a
// child with a time limit and a file size limit of its own, so that a fault fails the test rather
// than filling the disk.
TEST_F(ZipLocalHeaders, OffsetsBeforeTheFileAreDamageAtOnce) {
    for (const char *declared : {"0x40000000", "0x10000000000"}) {
        SCOPED_TRACE(declared);
        const std::string z = tmp / "short.zip";
        ASSERT_TRUE(Python(kMakeShortZip64, "'" + z + "' " + declared));
        int status = 0;
        testsupport::Shell("unzip -tq '" + z + "' >/dev/null 2>&1", &status);
        ASSERT_NE(0, status) << "unzip takes the fixture for a sound zip";
        const std::string report = tmp / "report";
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(60);
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit old, small;
            getrlimit(RLIMIT_FSIZE, &old);
            small = old;
            small.rlim_cur = 1 << 20;
            setrlimit(RLIMIT_FSIZE, &small);
            std::string out;
            for (bool test : {true, false}) {
                CRecordingCallback cb;
                CExtractOptions o = Options(tmp / "out");
                o.TestMode = test;
                const CRun run = RunExtract({z}, o, cb);
                out += std::to_string(run.result) + " flags";
                for (UInt32 f : cb.openErrorFlags)
                    out += " " + std::to_string(f);
                out += " results";
                for (Int32 r : cb.opResults)
                    out += " " + std::to_string(r);
                for (const std::string &r : cb.reported)
                    out += " " + r;
                out += "\n";
            }
            setrlimit(RLIMIT_FSIZE, &old);
            _exit(WriteFile(report, out) ? 0 : 5);
        }
        ASSERT_GT(pid, 0);
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        EXPECT_LT(seconds, 20.0);
        const std::string flags = std::to_string(kpv_ErrorFlags_HeadersError);
        const std::string line =
            "0 flags " + flags + " results big.bin " + std::to_string(NOpRes::kHeadersError) + "\n";
        EXPECT_EQ(line + line, ReadFile(report));
        EXPECT_LE(FileBytes(Tree(tmp / "out")), 336u);
        ASSERT_EQ(0, Sh("rm -rf '" + (tmp / "out") + "' '" + report + "'"));
    }
}

// A local field changed by kind: test and extraction both fail the entry and name the field, and
// extraction still writes the data as the directory describes it. A data descriptor's zeros and a
// local zip64 field that agrees are sound. unzip or bsdtar agree on each.
TEST_F(ZipLocalHeaders, LocalFieldsThatDisagreeFailTheItemByName) {
    std::string hello;
    for (int i = 0; i < 100; i++)
        hello += "hello world\n";
    const Tree_t whole = {{"a.txt", "f:" + hello}, {"b.txt", "f:bee\n"}};
    // A zip64 value that disagrees is named as the value; a zip64 field without the values its
    // header leaves to it as the field. Where a data descriptor follows, its CRC is checked instead
    // of the local fields.
    const auto field = [](const char *name) {
        return std::string("The local header's ") + name + " disagrees with the central directory";
    };
    struct Case {
        const char *kind;
        std::string message; // empty: sound
    } cases[] = {
        {"crc", field("CRC")},
        {"method", field("compression method")},
        {"packed", field("packed size")},
        {"size", field("size")},
        {"zip64-bad", field("packed size")},
        {"zip64-bad-size", field("size")},
        {"zip64-short", field("zip64 extra field")},
        {"stream-descriptor", "The data descriptor's CRC disagrees with the central directory"},
        {"zip64", ""},
        {"stream", ""},
    };
    for (int method : {0, 8}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.kind) + (method ? " deflated" : " stored"));
            const std::string z = tmp / "l.zip";
            ASSERT_TRUE(Python(kMakeLocalFault, "'" + z + "' " + c.kind + " " + std::to_string(method)));
            // unzip checks the CRC and method only; bsdtar the sizes too, and reading from a pipe the
            // descriptor's CRC.
            int status = 0;
            testsupport::Shell("unzip -tq '" + z + "' >/dev/null 2>&1 && bsdtar -xOf '" + z +
                                   "' >/dev/null 2>&1 && cat '" + z + "' | bsdtar -xOf - >/dev/null 2>&1",
                               &status);
            EXPECT_EQ(c.message.empty(), status == 0) << "the peers disagree on the fixture";
            for (bool test : {true, false}) {
                SCOPED_TRACE(test ? "test" : "extract");
                TempFolder t;
                CRecordingCallback cb;
                CExtractOptions o = Options(t / "out");
                o.TestMode = test;
                EXPECT_EQ(S_OK, RunExtract({z}, o, cb).result);
                ASSERT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), cb.prepared);
                const Int32 expected = c.message.empty() ? NOpRes::kOK : NOpRes::kHeadersError;
                EXPECT_EQ((std::vector<Int32>{expected, NOpRes::kOK}), cb.opResults);
                std::vector<std::string> messages;
                if (!c.message.empty()) messages.push_back(c.message + " : a.txt");
                EXPECT_EQ(messages, cb.messages);
                if (!test) {
                    EXPECT_EQ(whole, Tree(t / "out"));
                }
            }
        }
    }
}

// A wrong local signature and local zip64 sizes that disagree with the directory get one verdict
// from the command line, as unzip gives them: test and extraction name the entry and exit with an
// error, extraction still writing its bytes where the directory puts them, and every update is
// refused with the archive left as it was.
TEST_F(ZipLocalHeaders, ALocalHeaderFaultIsOneVerdictForTestExtractionAndUpdates) {
    const struct {
        const char *kind;
        std::vector<std::string> messages;
        std::vector<Int32> results;
    } cases[] = {
        {"signature",
         {"There is no local header where the central directory places the entry : b.txt"},
         {NOpRes::kOK, NOpRes::kHeadersError}},
        // At the start of the file: it is still the zip its directory says it is.
        {"first-signature",
         {"There is no local header where the central directory places the entry : a.txt"},
         {NOpRes::kHeadersError, NOpRes::kOK}},
        {"zip64",
         {"The local header's packed size disagrees with the central directory : b.txt",
          "The local header's size disagrees with the central directory : b.txt"},
         {NOpRes::kOK, NOpRes::kHeadersError}},
    };
    ASSERT_TRUE(WriteFile(tmp / "new.txt", "new\n"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string z = tmp / "l.zip";
        ASSERT_TRUE(Python(kMakeSecondFault, "'" + z + "' " + c.kind));
        EXPECT_NE(0, zippeer::UnzipTest(z));
        for (bool test : {true, false}) {
            SCOPED_TRACE(test ? "t" : "x");
            TempFolder o;
            zippeer::CCommands cmd;
            const int exitCode =
                test ? zippeer::RunCommand({"t", z}, cmd) : zippeer::RunCommand({"x", z, "-o" + o.Path()}, cmd);
            EXPECT_EQ(kRunnerExit_Error, exitCode);
            ASSERT_TRUE(cmd.extract);
            EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), cmd.extract->prepared);
            EXPECT_EQ(c.results, cmd.extract->opResults);
            EXPECT_EQ(c.messages, cmd.extract->messages);
            if (!test) {
                EXPECT_EQ((Tree_t{{"a.txt", "f:asdf\n"}, {"b.txt", "f:bsdf\n"}}), Tree(o.Path()));
            }
        }
        const std::string before = ReadFile(z);
        const std::vector<std::string> updates[] = {
            {"a", z, tmp / "new.txt"}, {"d", z, "a.txt"}, {"rn", z, "a.txt", "c.txt"}};
        for (const auto &words : updates) {
            SCOPED_TRACE(words[0]);
            zippeer::CCommands cmd;
            EXPECT_EQ(kRunnerExit_Error, zippeer::RunCommand(words, cmd));
            EXPECT_EQ(kDamagedArchiveText, cmd.errorText);
            EXPECT_TRUE(before == ReadFile(z)) << "the archive changed";
        }
    }
}

// Info-ZIP's encrypted entries with a data descriptor keep the password check value in the local
// CRC and the size in the local sizes: test and extraction with the password take them as unzip and
// python do.
TEST_F(ZipLocalHeaders, EncryptedEntriesWithADescriptorLeaveTheLocalFieldsOpen) {
    const std::string z = tmp / "fd.zip";
    ASSERT_EQ(0, Sh("cd '" + tmp.Path() + "' && echo a > a && echo bb > b && zip -q -P pw -fd fd.zip a b && rm a b"));
    ASSERT_EQ(0, Sh("unzip -tq -P pw '" + z + "' >/dev/null"));
    ASSERT_EQ(0, Sh("/usr/bin/python3 -c \"import sys; d = open(sys.argv[1], 'rb').read(); "
                    "sys.exit(d[14:18] == d[d.find(b'PK\\x07\\x08') + 4:][:4])\" '" +
                    z + "'"))
        << "the local CRC is the directory's";
    for (bool test : {true, false}) {
        SCOPED_TRACE(test ? "test" : "extract");
        TempFolder t;
        CRecordingCallback cb;
        cb.password = "pw";
        CExtractOptions o = Options(t / "out");
        o.TestMode = test;
        EXPECT_EQ(S_OK, RunExtract({z}, o, cb).result);
        EXPECT_EQ((std::vector<Int32>{NOpRes::kOK, NOpRes::kOK}), cb.opResults);
        EXPECT_TRUE(cb.messages.empty());
        if (!test) {
            EXPECT_EQ((Tree_t{{"a", "f:a\n"}, {"b", "f:bb\n"}}), Tree(t / "out"));
        }
    }
}
