// Zips whose fields other writers fill in their own way, built by hand: zip64 fields longer than the
// values they hold (a .NET library pads them and adds an NTFS time field), extra fields that do not
// parse (a stray byte, a length that runs past the end), and bytes before the end record that look
// like a zip64 end locator (the end of the last name, a file comment) without a zip64 end record
// that agrees with the end record. unzip reads each; so does the engine, through its own directory
// reader and through libzip (a zip with a link is read by libzip from the start), listing, testing,
// extracting and updating them, and an update keeps what it does not change as it stood.
#include "archive/zip_peer_fixture.h"

#include <locale.h>
#include <sys/stat.h>

#include <map>
#include <set>

using namespace zippeer;
using testsupport::ReadFile;
using testsupport::Sh;
using testsupport::TempFolder;
using testsupport::Tree;
using testsupport::WriteFile;
using Tree_t = std::map<std::string, std::string>;
namespace NOpRes = NArchive::NExtract::NOperationResult;

namespace {

// Entries written by hand, kind by kind; "+link" puts a symbolic link ln -> b.txt first.
const char kMakeZip[] = R"PY(
import struct, sys, zlib, zipfile
path, kind = sys.argv[1], sys.argv[2]
ALL = 0xFFFFFFFF
NTFS = struct.pack('<HHIHHQQQ', 0x000a, 32, 0, 1, 24, *[0x01D9000000000000] * 3)
UT = struct.pack('<HHBI', 0x5455, 5, 1, 1000000000)
BIG = b''.join(b'line %05d of the big one\n' % i for i in range(2000))
# A zip64 field with the values given, then padding that would mislead whoever read it as values.
def z64(*values, pad=0):
    body = b''.join(v.to_bytes(w, 'little') for v, w in values) + b'\x88' * pad
    return struct.pack('<HH', 1, len(body)) + body
# opens: the fixed fields that are all ones; local and central make the extra fields from the
# entry's size, packed size and offset.
def entry(name, data, deflate=False, opens=(), local=None, central=None, mode=0o100644, comment=b''):
    return dict(name=name, data=data, deflate=deflate, opens=opens, local=local, central=central, mode=mode,
                comment=comment)
def build(entries, stub=b'', zip64_end=False):
    out, cd = bytearray(), bytearray()
    for e in entries:
        off, data, o = len(out), e['data'], e['opens']
        packed, method = data, 0
        if e['deflate']:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed, method = c.compress(data) + c.flush(), 8
        crc, size, pack, name = zlib.crc32(data), len(data), len(packed), e['name']
        lx = e['local'](size, pack, off) if e['local'] else b''
        cx = e['central'](size, pack, off) if e['central'] else b''
        ver = 45 if o else 20
        fixed = (crc, ALL if 'pack' in o else pack, ALL if 'size' in o else size, len(name))
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, ver, 0, method, 0, 0x21, *fixed, len(lx)) + name + lx + packed
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x31e, ver, 0, method, 0, 0x21, *fixed, len(cx),
                          len(e['comment']), 0xFFFF if 'disk' in o else 0, 0, e['mode'] << 16,
                          ALL if 'offset' in o else off) + name + cx + e['comment']
    cdo, n = len(out), len(entries)
    out += cd
    if zip64_end:
        at = len(out)
        out += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(cd), cdo)
        out += struct.pack('<IIQI', 0x07064b50, 0, at, 1)
        out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, ALL, ALL, 0)
    else:
        out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), cdo, 0)
    open(path, 'wb').write(stub + out)
base, link = kind.split('+')[0], kind.endswith('+link')
bee = entry(b'b.txt', b'bee\n')
# A zip64 end record whose values are not the end record's.
other = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 5, 5, 500, 1000)
if base == 'dotnet':
    # The compressed size alone needs zip64: 16 bytes in the local field, 28 in the central one.
    es = [entry(b'big.txt', BIG, True, {'pack'}, lambda s, p, o: z64((p, 8), pad=8) + NTFS,
                lambda s, p, o: z64((p, 8), pad=20) + NTFS), bee]
elif base == 'dotnet-local-disagrees':
    es = [entry(b'big.txt', BIG, True, {'pack'}, lambda s, p, o: z64((p + 1, 8), pad=8) + NTFS,
                lambda s, p, o: z64((p, 8), pad=20) + NTFS), bee]
elif base == 'zip64-size':
    es = [entry(b'big.txt', BIG, True, {'size'}, lambda s, p, o: z64((s, 8), pad=8),
                lambda s, p, o: z64((s, 8), pad=20) + NTFS), bee]
elif base == 'zip64-offset':
    es = [entry(b'big.txt', BIG, True),
          entry(b'b.txt', b'bee\n', False, {'offset'}, None, lambda s, p, o: z64((o, 8), pad=4))]
elif base == 'zip64-all':
    es = [bee, entry(b'big.txt', BIG, True, {'size', 'pack', 'offset', 'disk'},
                     lambda s, p, o: z64((s, 8), (p, 8), pad=4), lambda s, p, o: z64((s, 8), (p, 8), (o, 8), (0, 4), pad=8))]
elif base == 'stray-byte':
    es = [entry(b'123', b'1234', local=lambda s, p, o: b'\xff', central=lambda s, p, o: b'\xff')]
elif base == 'length-past-end':
    bad = struct.pack('<HH', 0x5455, 9) + b'\x01\x00\x00'
    es = [entry(b'123', b'1234', local=lambda s, p, o: bad, central=lambda s, p, o: bad)]
elif base == 'time-then-stray-byte':
    es = [entry(b'123', b'1234', local=lambda s, p, o: UT + b'\xff', central=lambda s, p, o: UT + b'\xff')]
elif base == 'locator-in-name':
    es = [entry(b'xPK\x06\x07' + b'A' * 16, b'hello\n')]
elif base == 'locator-in-comment':
    # It points at a zip64 end record that stands in rec.bin's data (after the link's 37 bytes where
    # there is one) and disagrees with the end record.
    at = 37 + (37 if link else 0)
    es = [entry(b'rec.bin', other), entry(b'b.txt', b'bee\n', comment=struct.pack('<IIQI', 0x07064b50, 0, at, 1))]
elif base in ('zip64-end', 'zip64-end-behind-stub'):
    es = [entry(b'big.txt', BIG, True), bee]
if link:
    es.insert(0, entry(b'ln', b'b.txt', mode=0o120777))
if kind == 'locator-in-name':
    # As python writes it.
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr('xPK\x06\x07' + 'A' * 16, b'hello\n')
else:
    build(es, b'#!/bin/sh\nexit 0\n' + bytes(1000) if base.endswith('-stub') else b'', base.startswith('zip64-end'))
)PY";

std::string Big() {
    std::string s;
    char line[64];
    for (int i = 0; i < 2000; i++) {
        snprintf(line, sizeof(line), "line %05d of the big one\n", i);
        s += line;
    }
    return s;
}

std::string OtherRecord() {
    // As the script packs it: a zip64 end record for 5 entries in 500 bytes at 1000.
    std::string r("PK\x06\x06", 4);
    const auto put = [&r](unsigned long long v, int bytes) {
        for (int i = 0; i < bytes; i++)
            r += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(44, 8);
    put(45, 2);
    put(45, 2);
    put(0, 4);
    put(0, 4);
    put(5, 8);
    put(5, 8);
    put(500, 8);
    put(1000, 8);
    return r;
}

const std::string kLocatorName = std::string("xPK\x06\x07", 5) + std::string(16, 'A');

struct CCase {
    const char *kind;
    Tree_t tree;         // what extraction makes
    const char *failing; // the item that test and extraction fail, its data still written; null: none
    const char *message; // what is said of it
    int unzip;           // unzip -tq's exit code
    bool python;         // python's zipfile reads it
    const char *renamed; // the entry a rename takes to "renamed.txt"; null: no update
};

std::vector<CCase> Cases() {
    const Tree_t big = {{"big.txt", "f:" + Big()}, {"b.txt", "f:bee\n"}};
    const Tree_t small = {{"123", "f:1234"}};
    const Tree_t withRecord = {{"rec.bin", "f:" + OtherRecord()}, {"b.txt", "f:bee\n"}};
    return {
        {"dotnet", big, nullptr, nullptr, 0, true, "big.txt"},
        {"dotnet-local-disagrees", big, "big.txt",
         "The local header's packed size disagrees with the central directory : big.txt", 0, true, nullptr},
        {"zip64-size", big, nullptr, nullptr, 0, true, "big.txt"},
        {"zip64-offset", big, nullptr, nullptr, 0, true, "b.txt"},
        {"zip64-all", big, nullptr, nullptr, 0, true, "big.txt"},
        {"stray-byte", small, nullptr, nullptr, 0, true, "123"},
        // unzip extracts it and its test complains of the field; python 3.11 refuses it.
        {"length-past-end", small, nullptr, nullptr, 2, false, "123"},
        {"time-then-stray-byte", small, nullptr, nullptr, 0, true, "123"},
        // python 3.11 writes it and refuses it for a spanned zip: it believes the locator.
        {"locator-in-name", {{kLocatorName, "f:hello\n"}}, nullptr, nullptr, 0, false, "xPK"},
        {"locator-in-comment", withRecord, nullptr, nullptr, 0, true, "b.txt"},
        {"zip64-end", big, nullptr, nullptr, 0, true, "b.txt"},
        // unzip warns of the bytes in front, whose length the offsets leave out.
        {"zip64-end-behind-stub", big, nullptr, nullptr, 1, true, "b.txt"},
    };
}

class ZipOddFields : public ::testing::Test {
protected:
    TempFolder tmp;

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        ASSERT_TRUE(tmp.Ok());
        ASSERT_EQ(S_OK, enginetest::Registry().LoadResult);
        ASSERT_TRUE(WriteFile(tmp / "make.py", kMakeZip));
        ASSERT_TRUE(WriteFile(tmp / "new.txt", "new\n"));
    }

    std::string Make(const std::string &kind) {
        const std::string z = tmp / (kind + ".zip");
        EXPECT_EQ(0, Sh("/usr/bin/python3 '" + (tmp / "make.py") + "' '" + z + "' '" + kind + "'"));
        return z;
    }

    // The name of the entry whose name starts with start, in the tree.
    static std::string Named(const Tree_t &tree, const std::string &start) {
        for (const auto &e : tree)
            if (e.first.compare(0, start.size(), start) == 0) return e.first;
        return start;
    }
};

} // namespace

// Listed, tested and extracted: every entry whole, the archive sound, as unzip has it.
TEST_F(ZipOddFields, ReadAsThePeersReadThem) {
    for (const CCase &c : Cases()) {
        for (const char *suffix : {"", "+link"}) {
            const std::string kind = std::string(c.kind) + suffix;
            SCOPED_TRACE(kind);
            const std::string z = Make(kind);
            Tree_t tree = c.tree;
            if (*suffix) tree["ln"] = "l:b.txt";
            EXPECT_EQ(c.unzip, UnzipTest(z)) << "unzip reads the fixture otherwise";
            EXPECT_EQ(c.python, PythonNames(z) != "!\n") << "python reads the fixture otherwise";

            std::vector<CItem> items;
            UInt32 errorFlags = 0;
            EXPECT_TRUE(ListItems(z, items, errorFlags));
            EXPECT_EQ(0u, errorFlags);
            std::set<std::string> listed, expected;
            for (const CItem &item : items)
                listed.insert(item.path);
            for (const auto &e : tree)
                expected.insert(e.first);
            EXPECT_EQ(expected, listed);

            for (bool test : {true, false}) {
                SCOPED_TRACE(test ? "t" : "x");
                TempFolder o;
                CCommands cmd;
                const int exitCode = test ? RunCommand({"t", z}, cmd) : RunCommand({"x", z, "-o" + o.Path()}, cmd);
                EXPECT_EQ(c.failing ? kRunnerExit_Error : kRunnerExit_Ok, exitCode);
                if (!cmd.extract) {
                    ADD_FAILURE() << "no extraction ran";
                    continue;
                }
                EXPECT_EQ(std::vector<UInt32>{0}, cmd.extract->openErrorFlags);
                EXPECT_TRUE(cmd.extract->reported.empty());
                std::vector<std::string> failed, messages;
                for (size_t i = 0; i < cmd.extract->opResults.size() && i < cmd.extract->prepared.size(); i++)
                    if (cmd.extract->opResults[i] != NOpRes::kOK) failed.push_back(cmd.extract->prepared[i]);
                EXPECT_EQ(c.failing ? std::vector<std::string>{c.failing} : std::vector<std::string>{}, failed);
                if (c.message) messages.push_back(c.message);
                EXPECT_EQ(messages, cmd.extract->messages);
                if (!test) {
                    EXPECT_EQ(tree, Tree(o.Path()));
                    // The time field before the stray byte is read, as unzip and bsdtar read it.
                    if (std::string(c.kind) == "time-then-stray-byte") {
                        struct stat st;
                        ASSERT_EQ(0, lstat((o / "123").c_str(), &st));
                        EXPECT_EQ(1000000000, st.st_mtime);
                    }
                }
            }
        }
    }
}

// Added to, renamed in and deleted from: the entries kept stand as they stood (local headers, data,
// central records with their odd fields), the result reads as before in the engine, unzip and python.
TEST_F(ZipOddFields, UpdatesKeepWhatTheyDoNotChange) {
    for (const CCase &c : Cases()) {
        if (!c.renamed) continue;
        for (const char *suffix : {"", "+link"}) {
            const std::string kind = std::string(c.kind) + suffix;
            SCOPED_TRACE(kind);
            const std::string z = Make(kind);
            const std::string before = ReadFile(z);
            const size_t cdStart = before.find("PK\x01\x02");
            size_t cdEnd = before.rfind("PK\x05\x06");
            const size_t record64 = before.rfind("PK\x06\x06");
            if (record64 != std::string::npos && record64 > cdStart) cdEnd = record64;
            ASSERT_NE(std::string::npos, cdStart);
            ASSERT_NE(std::string::npos, cdEnd);
            Tree_t tree = c.tree;
            if (*suffix) tree["ln"] = "l:b.txt";
            const std::string pythonBefore = PythonNames(z);

            CCommands a;
            if (RunCommand({"a", z, tmp / "new.txt"}, a) != kRunnerExit_Ok) {
                ADD_FAILURE() << "a: " << a.errorText;
                continue;
            }
            const std::string added = ReadFile(z);
            // Whatever is in front and every entry stay where they were; their central records stay
            // as they stood.
            EXPECT_EQ(before.substr(0, cdStart), added.substr(0, cdStart));
            EXPECT_NE(std::string::npos, added.find(before.substr(cdStart, cdEnd - cdStart), cdStart));
            EXPECT_EQ(c.unzip, UnzipTest(z));
            if (c.python) {
                EXPECT_EQ(pythonBefore.substr(0, pythonBefore.size() - 3) + "new.txt\nok\n", PythonNames(z));
            }

            const std::string from = Named(tree, c.renamed);
            CCommands rn;
            ASSERT_EQ(kRunnerExit_Ok, RunCommand({"rn", z, from, "renamed.txt"}, rn)) << rn.errorText;
            CCommands d;
            ASSERT_EQ(kRunnerExit_Ok, RunCommand({"d", z, "new.txt"}, d)) << d.errorText;
            EXPECT_EQ(c.unzip, UnzipTest(z));

            tree["renamed.txt"] = tree[from];
            tree.erase(from);
            TempFolder o;
            CCommands x;
            EXPECT_EQ(kRunnerExit_Ok, RunCommand({"x", z, "-o" + o.Path()}, x));
            EXPECT_EQ(tree, Tree(o.Path()));
        }
    }
}
