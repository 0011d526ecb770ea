// Zips whose directory lists one block many times, as bombs do, tested and extracted through the
// archive command line: every directory reader, entry counts that do not add up, a directory away
// from its end record. The entries are refused by name, the run fails and nothing is written;
// sound zips with many entries are not taken for one.
#include <gtest/gtest.h>
#include <locale.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "archive/extract_fixture.h"
#include "archive/ui-common/CommandRunner.h"

using testsupport::Sh;
using testsupport::Shell;
using testsupport::TempFolder;
using testsupport::Words;
using testsupport::WriteFile;

namespace {

// Runs the extract group through the engine, as a front-end does: the run fails when an item did.
class CExtractCommands : public IArcCommandCallbacks {
public:
    std::set<std::string> failed; // names of the items that failed, from either report
    size_t failures = 0;
    size_t done = 0; // items that came out whole
    HRESULT result = S_OK;

    void ShowRunnerMessage(ERunnerMessage) override {}
    int RunUpdate(CArcCommandRun &) override { return kRunnerExit_Error; }
    int RunHash(CArcCommandRun &) override { return kRunnerExit_Error; }
    int RunExtract(CArcCommandRun &run) override {
        extracttest::CRecordingCallback *cb = new extracttest::CRecordingCallback;
        CMyComPtr<IExtractCallbackUI> holder = cb;
        UString errorMessage;
        CDecompressStat stat;
        result =
            Extract(run.Codecs, run.Types, run.ExcludedFormats, run.ArchivePaths, run.ArchivePathsFull,
                    run.Options.Censor.Pairs.Front().Head, run.ExtractOptions, cb, cb, nullptr, errorMessage, stat);
        for (size_t i = 0; i < cb->opResults.size() && i < cb->prepared.size(); i++) {
            if (cb->opResults[i] == 0) {
                done++;
                continue;
            }
            failures++;
            failed.insert(cb->prepared[i]);
        }
        for (const std::string &r : cb->reported) {
            failures++;
            failed.insert(r.substr(0, r.rfind(' ')));
        }
        bool ok = result == S_OK && failures == 0;
        for (HRESULT r : cb->openResults)
            ok = ok && r == S_OK;
        for (HRESULT r : cb->extractResults)
            ok = ok && r == S_OK;
        return ok ? kRunnerExit_Ok : kRunnerExit_Error;
    }
};

class ZipOverlap : public ::testing::Test {
protected:
    TempFolder tmp;

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        ASSERT_TRUE(tmp.Ok());
        // Loading the shared registry also tells each command's own registry where the plug-in is.
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
    }

    int Run(const std::vector<std::string> &words, CExtractCommands &commands) {
        const CArcCommandResult r = RunArchiveCommandWords(Words(words), commands);
        EXPECT_FALSE(r.Failed) << testsupport::S(r.ErrorText);
        return r.ExitCode;
    }
};

// One local header with 64 KiB of zeros deflated, and n central entries f00000, f00001, ... that
// all point at it. The end record says count entries; "gap" leaves bytes between the directory
// and the end record (the directory is found by its offset), "size" and "offset" put the zip64
// markers in those fields with no zip64 record, "ends" adds a second end record that libzip passes
// over for the first. "extra" gives each entry a local header of its own, 128 bytes apart, with an
// extra field that runs on over the next headers to the one block.
const char kMakeBomb[] = R"(
import struct, sys, zlib
path, n, count, layout = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 0), sys.argv[4]
data = bytes(65536)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
packed = c.compress(data) + c.flush()
fields = (8, 0, 0x21, zlib.crc32(data), len(packed), len(data))
def local(i, extra):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, *fields, 6, extra) + b'f%05d' % i
step = 128 if layout == 'extra' else 0
if step:
    out = b''.join(local(i, step * (n - i) - 36).ljust(step, b'\0') for i in range(n)) + packed
else:
    out = local(0, 0) + packed
cd = b''.join(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, *fields, 6, 0, 0, 0, 0, 0, step * i) +
              b'f%05d' % i for i in range(n))
size = 0xFFFFFFFF if layout == 'size' else len(cd)
offset = 0xFFFFFFFF if layout == 'offset' else len(out)
gap = bytes(100) if layout == 'gap' else b''
out += cd + gap + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, size, offset, 0)
if layout == 'ends':
    out += b'junk' + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, 0x7FFFFFFF, 0, 0)
open(path, 'wb').write(out)
)";

} // namespace

// unzip refuses each fixture, as "overlapped components" where it finds the directory; so does
// the engine, through whichever reader lists the directory: ours (a plain count), libzip (0xFFFF
// with no zip64 record, a count short by 65,536, a directory before a gap) or libarchive's scan
// from the front (the zip64 markers, where only the one real entry is found). Extracted, 4 GiB
// would come out of 3 MiB. Local headers apart from one another whose extra fields lead to one
// block are caught by their own lengths, not the directory's; entries that libzip finds through
// another end record than ours are read only where the check looked.
TEST_F(ZipOverlap, EntriesSharingOneBlockFailByNameAndNothingIsWritten) {
    const std::string maker = tmp / "bomb.py";
    ASSERT_TRUE(WriteFile(maker, kMakeBomb));
    struct Case {
        const char *name;
        unsigned entries;
        const char *count;
        const char *layout;
        size_t refused; // f00000 on: every entry, or the one the scan from the front finds
    } cases[] = {
        {"1,000 entries", 1000, "1000", "-", 1000},
        {"65,535 entries counted 0xFFFF", 65535, "0xFFFF", "-", 65535},
        {"70,000 entries counted 4,464", 70000, "4464", "-", 70000},
        {"a gap after the directory", 65535, "0xFFFF", "gap", 65535},
        {"directory size 0xFFFFFFFF", 65535, "0xFFFF", "size", 1},
        {"directory offset 0xFFFFFFFF", 65535, "0xFFFF", "offset", 1},
        {"a broken end record after the real one", 65535, "0xFFFF", "ends", 65535},
        {"extra fields leading to one block", 400, "400", "extra", 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bomb = tmp / "bomb.zip";
        ASSERT_EQ(0, Sh("/usr/bin/python3 '" + maker + "' '" + bomb + "' " + std::to_string(c.entries) + " " + c.count +
                        " " + c.layout));
        int status = 0;
        Shell("unzip -tq '" + bomb + "' 2>&1", &status);
        ASSERT_NE(0, status) << "unzip takes the fixture for a sound zip";
        for (const char *command : {"t", "x"}) {
            SCOPED_TRACE(command);
            const std::string out = tmp / "out";
            CExtractCommands commands;
            EXPECT_EQ(kRunnerExit_Error, Run({command, "-o" + out, bomb}, commands));
            EXPECT_EQ(c.refused, commands.failures);
            ASSERT_EQ(c.refused, commands.failed.size());
            EXPECT_EQ("f00000", *commands.failed.begin());
            char last[16];
            snprintf(last, sizeof(last), "f%05zu", c.refused - 1);
            EXPECT_EQ(last, *commands.failed.rbegin());
            EXPECT_EQ(0u, commands.done);
            // Not a byte of the data: the folder holds no file at all.
            EXPECT_EQ("0\n", Shell("find '" + out + "' -type f 2>/dev/null | wc -l"));
            EXPECT_EQ(0, Sh("rm -rf '" + out + "'"));
        }
    }
}

// Sound zips are left alone: 100,000 entries one after another (the check stays quick), empty
// entries and folders side by side, and zip64 entries.
TEST_F(ZipOverlap, SoundZipsWithManyEmptyOrZip64EntriesTestClean) {
    struct Case {
        const char *name;
        std::string make; // python, writing zipfile z
        size_t entries;
    } cases[] = {
        {"100,000 entries", "for i in range(100000): z.writestr('d%02d/f%06d' % (i % 100, i), b'x' * (i % 7))\n",
         100000},
        {"empty entries and folders",
         "for i in range(50): z.writestr('e%02d' % i, b'')\n"
         "for i in range(50): z.writestr('d%02d/' % i, b'')\n"
         "z.writestr('a.txt', b'a' * 200)\n",
         101},
        {"zip64 entries",
         "for i in range(20):\n"
         "    with z.open('big%02d' % i, 'w', force_zip64=True) as f: f.write(bytes(1000 + i))\n",
         20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = tmp / "sound.zip";
        ASSERT_TRUE(WriteFile(tmp / "make.py", "import sys, zipfile\n"
                                               "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" +
                                                   c.make + "z.close()\n"));
        ASSERT_EQ(0, Sh("/usr/bin/python3 '" + (tmp / "make.py") + "' '" + zip + "'"));
        ASSERT_EQ(0, Sh("unzip -tq '" + zip + "' >/dev/null"));
        CExtractCommands commands;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kRunnerExit_Ok, Run({"t", zip}, commands));
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(0u, commands.failures) << *commands.failed.begin();
        EXPECT_EQ(c.entries, commands.done);
        // Comparing every entry with every other would take many minutes here.
        EXPECT_LT(seconds, 120);
    }
}
