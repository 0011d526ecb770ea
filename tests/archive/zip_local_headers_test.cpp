// Zips whose local headers do not fit their central directory: offsets that place the entries
// before the start of the file, and local fields that say otherwise than the directory. Checked
// through the whole engine, beside what unzip makes of the same file.
#include "archive/extract_fixture.h"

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
// zip64 field in its local header with the sizes there only; "stream" writes to a pipe, so that
// both entries carry a data descriptor and zeros in their local CRC and sizes.
const char kMakeLocalFault[] = R"(
import io, struct, sys, zipfile
path, kind, method = sys.argv[1], sys.argv[2], int(sys.argv[3])
class Pipe(io.RawIOBase):
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def write(self, b): self.data += b; return len(b)
sink = Pipe() if kind == 'stream' else io.BytesIO()
with zipfile.ZipFile(sink, 'w', method) as z:
    with z.open('a.txt', 'w', force_zip64=kind.startswith('zip64')) as f:
        f.write(b'hello world\n' * 100)
    z.writestr('b.txt', b'bee\n')
d = bytearray(sink.data if kind == 'stream' else sink.getvalue())
if kind == 'crc':
    d[14] ^= 1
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
    // header leaves to it as the field.
    struct Case {
        const char *kind;
        const char *field; // null: sound
    } cases[] = {
        {"crc", "CRC"},
        {"method", "compression method"},
        {"packed", "packed size"},
        {"size", "size"},
        {"zip64-bad", "packed size"},
        {"zip64-bad-size", "size"},
        {"zip64-short", "zip64 extra field"},
        {"zip64", nullptr},
        {"stream", nullptr},
    };
    for (int method : {0, 8}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.kind) + (method ? " deflated" : " stored"));
            const std::string z = tmp / "l.zip";
            ASSERT_TRUE(Python(kMakeLocalFault, "'" + z + "' " + c.kind + " " + std::to_string(method)));
            // unzip checks the CRC and method only; bsdtar the sizes too.
            int status = 0;
            testsupport::Shell("unzip -tq '" + z + "' >/dev/null 2>&1 && bsdtar -xOf '" + z + "' >/dev/null 2>&1",
                               &status);
            EXPECT_EQ(c.field == nullptr, status == 0) << "the peers disagree on the fixture";
            for (bool test : {true, false}) {
                SCOPED_TRACE(test ? "test" : "extract");
                TempFolder t;
                CRecordingCallback cb;
                CExtractOptions o = Options(t / "out");
                o.TestMode = test;
                EXPECT_EQ(S_OK, RunExtract({z}, o, cb).result);
                ASSERT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), cb.prepared);
                const Int32 expected = c.field ? NOpRes::kHeadersError : NOpRes::kOK;
                EXPECT_EQ((std::vector<Int32>{expected, NOpRes::kOK}), cb.opResults);
                std::vector<std::string> messages;
                if (c.field)
                    messages.push_back(std::string("The local header's ") + c.field +
                                       " disagrees with the central directory : a.txt");
                EXPECT_EQ(messages, cb.messages);
                if (!test) {
                    EXPECT_EQ(whole, Tree(t / "out"));
                }
            }
        }
    }
}
