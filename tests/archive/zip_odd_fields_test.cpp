// Zips whose fields other writers fill in their own way, built by hand: zip64 fields longer than the
// values they hold (a .NET library pads them and adds an NTFS time field), extra fields that do not
// parse (a stray byte, a length that runs past the end), bytes before the end record that look like
// a zip64 end locator (the end of the last name, a file comment) without a zip64 end record that
// agrees with the end record or describes the directory, end records that disagree with a sound zip64
// end record, Unicode path fields that hold no name or come several in a row, the old Unix time field,
// names and comments marked UTF-8 that hold control bytes, and an empty zip behind a program. The
// engine reads each as the peers read it, through its own directory reader and through libzip (a zip
// with a link is read by libzip from the start), listing, testing, extracting and updating them, and
// an update keeps what it does not change as it stood.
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
def entry(name, data, deflate=False, opens=(), local=None, central=None, mode=0o100644, comment=b'', flags=0):
    return dict(name=name, data=data, deflate=deflate, opens=opens, local=local, central=central, mode=mode,
                comment=comment, flags=flags)
def build(entries, stub=b'', zip64_end=False, end32=None):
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
        fl = e['flags']
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, ver, fl, method, 0, 0x21, *fixed, len(lx)) + name + lx + packed
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x31e, ver, fl, method, 0, 0x21, *fixed, len(cx),
                          len(e['comment']), 0xFFFF if 'disk' in o else 0, 0, e['mode'] << 16,
                          ALL if 'offset' in o else off) + name + cx + e['comment']
    cdo, n = len(out), len(entries)
    out += cd
    if zip64_end:
        at = len(out)
        out += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(cd), cdo)
        out += struct.pack('<IIQI', 0x07064b50, 0, at, 1)
        # The end record's own values, where a writer gives them otherwise than the zip64 record.
        count, size, offset = end32(n, len(cd), cdo) if end32 else (0xFFFF, ALL, ALL)
        out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, size, offset, 0)
    else:
        out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), cdo, 0)
    open(path, 'wb').write(stub + out)
base, link = kind.split('+')[0], kind.endswith('+link')
bee = entry(b'b.txt', b'bee\n')
# A zip64 end record whose values are not the end record's.
other = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 5, 5, 500, 1000)
# End records beside a sound zip64 one: a .NET writer's are 8 bytes off in size and offset.
ENDS = {'dotnet': lambda n, s, o: (n, s + 8, o + 8), 'count0': lambda n, s, o: (0, s, o),
        'count': lambda n, s, o: (n + 1, s, o), 'size': lambda n, s, o: (n, s - 8, o),
        'offset': lambda n, s, o: (n, s, o + 8)}
end32 = next((f for k, f in ENDS.items() if base.startswith('zip64-end-' + k)), None)
# Unicode path fields for raw.txt: version 1 unless said, the CRC of raw.txt unless another name's given.
def upath(name, version=1, crc_of=b'raw.txt'):
    return struct.pack('<HHBI', 0x7075, 5 + len(name), version, zlib.crc32(crc_of)) + name
UNI = 'uni\u00e9.txt'.encode()
UNICODE = {'empty': upath(b''), 'empty-then-named': upath(b'') + upath(UNI), 'named': upath(UNI),
           'four': upath(b'') + upath(b'v2.txt', 2) + upath(b'crc.txt', crc_of=b'other') + upath(UNI)}
# Names marked UTF-8 (flag bit 11) with a control byte, or tab, LF and CR, and one unmarked.
MARK = 0x800
MARKED = {'marked-control': (b'\x01', MARK), 'marked-us': (b'\x1f', MARK), 'marked-tab': (b'\t', MARK),
          'marked-lf': (b'\n', MARK), 'marked-cr': (b'\r', MARK), 'unmarked-control': (b'\x01', 0)}
# Raw name bytes 00 to 0f, marked UTF-8, named by the fourth of its Unicode path fields.
CONTROLS = bytes(range(16))
ROOMS = upath(b'', crc_of=CONTROLS) + upath(b'v2.txt', 2, CONTROLS) + upath(b'crc.txt', crc_of=b'other') + \
        upath('\u4e03\u4e2a\u623f\u95f4.txt'.encode(), crc_of=CONTROLS)
# The old Unix field (access, then modification time) beside the extended timestamp, in either order.
UX = struct.pack('<HHII', 0x5855, 8, 1509400000, 1509509517)
UNIX_TIMES = {'ux': UX, 'ux-then-ut': UX + UT, 'ut-then-ux': UT + UX}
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
elif base.startswith('zip64-end'):
    es = [entry(b'big.txt', BIG, True), bee]
elif base.startswith('unicode-'):
    f = UNICODE[base[len('unicode-'):]]
    es = [entry(b'raw.txt', b'raw\n', local=lambda s, p, o: f, central=lambda s, p, o: f), bee]
elif base in MARKED:
    byte, flags = MARKED[base]
    es = [entry('\u00e9'.encode() + byte + b'.txt', b'raw\n', flags=flags), bee]
elif base == 'marked-comment':
    es = [entry(b'raw.txt', b'raw\n', flags=MARK, comment=b'note\x01'), bee]
elif base == 'marked-controls-unicode':
    es = [entry(CONTROLS, b'raw\n', flags=MARK, local=lambda s, p, o: ROOMS, central=lambda s, p, o: ROOMS), bee]
elif base.startswith('times-'):
    f = UNIX_TIMES[base[len('times-'):]]
    es = [entry(b't.txt', b'time\n', local=lambda s, p, o: f, central=lambda s, p, o: f), bee]
if link:
    es.insert(0, entry(b'ln', b'b.txt', mode=0o120777))
if kind == 'locator-in-name':
    # As python writes it.
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr('xPK\x06\x07' + 'A' * 16, b'hello\n')
else:
    build(es, b'#!/bin/sh\nexit 0\n' + bytes(1000) if base.endswith('-stub') else b'', base.startswith('zip64-end'),
          end32)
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
    int unzipUpdated = -1;       // unzip -tq's exit code once an update wrote the end records anew; -1: as before
    const char *timed = nullptr; // the entry whose times extraction sets from its fields
    Int64 mtime = 0;
    Int64 atime = 0; // 0: not looked at
};

std::vector<CCase> Cases() {
    const Tree_t big = {{"big.txt", "f:" + Big()}, {"b.txt", "f:bee\n"}};
    const Tree_t small = {{"123", "f:1234"}};
    const Tree_t withRecord = {{"rec.bin", "f:" + OtherRecord()}, {"b.txt", "f:bee\n"}};
    const Tree_t raw = {{"raw.txt", "f:raw\n"}, {"b.txt", "f:bee\n"}};
    const Tree_t unicode = {{"uni\u00e9.txt", "f:raw\n"}, {"b.txt", "f:bee\n"}};
    const Tree_t timed = {{"t.txt", "f:time\n"}, {"b.txt", "f:bee\n"}};
    const auto named = [](const std::string &name) { return Tree_t{{name, "f:raw\n"}, {"b.txt", "f:bee\n"}}; };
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
        {"time-then-stray-byte", small, nullptr, nullptr, 0, true, "123", -1, "123", 1000000000},
        // python 3.11 writes it and refuses it for a spanned zip: it believes the locator.
        {"locator-in-name", {{kLocatorName, "f:hello\n"}}, nullptr, nullptr, 0, false, "xPK"},
        {"locator-in-comment", withRecord, nullptr, nullptr, 0, true, "b.txt"},
        {"zip64-end", big, nullptr, nullptr, 0, true, "b.txt"},
        // unzip warns of the bytes in front, whose length the offsets leave out.
        {"zip64-end-behind-stub", big, nullptr, nullptr, 1, true, "b.txt"},
        // The zip64 end record stands, the end record beside it is off: unzip gives up, python reads
        // the zip64 record. Once updated, both end records agree.
        {"zip64-end-dotnet", big, nullptr, nullptr, 3, true, "b.txt", 0},
        {"zip64-end-count0", big, nullptr, nullptr, 3, true, "b.txt", 0},
        {"zip64-end-count", big, nullptr, nullptr, 3, true, "b.txt", 0},
        {"zip64-end-size", big, nullptr, nullptr, 2, true, "b.txt", 0},
        {"zip64-end-offset", big, nullptr, nullptr, 3, true, "b.txt", 0},
        {"zip64-end-dotnet-behind-stub", big, nullptr, nullptr, 3, true, "b.txt", 1},
        // The first Unicode path field of version 1 made for the raw name that holds a name gives it;
        // unzip stops at one of another version, python reads none.
        {"unicode-empty", raw, nullptr, nullptr, 0, true, "raw.txt"},
        {"unicode-empty-then-named", unicode, nullptr, nullptr, 0, true, "b.txt"},
        {"unicode-named", unicode, nullptr, nullptr, 0, true, "b.txt"},
        {"unicode-four", unicode, nullptr, nullptr, 0, true, "b.txt"},
        // A control byte in a name marked UTF-8 is a byte of that name, as in an unmarked one, and as
        // tab, LF and CR are. So is a raw name of bytes 00 to 0f that a Unicode path field names.
        {"marked-control", named("\u00e9\x01.txt"), nullptr, nullptr, 0, true, "b.txt"},
        {"marked-us", named("\u00e9\x1f.txt"), nullptr, nullptr, 0, true, "b.txt"},
        {"marked-tab", named("\u00e9\t.txt"), nullptr, nullptr, 0, true, "b.txt"},
        {"marked-lf", named("\u00e9\n.txt"), nullptr, nullptr, 0, true, "b.txt"},
        {"marked-cr", named("\u00e9\r.txt"), nullptr, nullptr, 0, true, "b.txt"},
        {"unmarked-control", named("\u00e9\x01.txt"), nullptr, nullptr, 0, true, "b.txt"},
        {"marked-comment", raw, nullptr, nullptr, 0, true, "raw.txt"},
        {"marked-controls-unicode", named("\u4e03\u4e2a\u623f\u95f4.txt"), nullptr, nullptr, 0, true, "b.txt"},
        // The old Unix field's times, the extended timestamp's first where both stand, as unzip has them.
        {"times-ux", timed, nullptr, nullptr, 0, true, "t.txt", -1, "t.txt", 1509509517, 1509400000},
        {"times-ux-then-ut", timed, nullptr, nullptr, 0, true, "t.txt", -1, "t.txt", 1000000000},
        {"times-ut-then-ux", timed, nullptr, nullptr, 0, true, "t.txt", -1, "t.txt", 1000000000},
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
                    // The times of the fields, not the DOS time of 1980 (a time field before a stray
                    // byte too, as unzip and bsdtar read it); looked at before reading the file.
                    if (c.timed) {
                        struct stat st;
                        ASSERT_EQ(0, lstat((o / c.timed).c_str(), &st));
                        EXPECT_EQ(c.mtime, st.st_mtime);
                        if (c.atime) {
                            EXPECT_EQ(c.atime, st.st_atime);
                        }
                    }
                    EXPECT_EQ(tree, Tree(o.Path()));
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
            const int unzipUpdated = c.unzipUpdated < 0 ? c.unzip : c.unzipUpdated;
            EXPECT_EQ(unzipUpdated, UnzipTest(z));
            if (c.python) {
                EXPECT_EQ(pythonBefore.substr(0, pythonBefore.size() - 3) + "new.txt\nok\n", PythonNames(z));
            }

            const std::string from = Named(tree, c.renamed);
            CCommands rn;
            ASSERT_EQ(kRunnerExit_Ok, RunCommand({"rn", z, from, "renamed.txt"}, rn)) << rn.errorText;
            CCommands d;
            ASSERT_EQ(kRunnerExit_Ok, RunCommand({"d", z, "new.txt"}, d)) << d.errorText;
            EXPECT_EQ(unzipUpdated, UnzipTest(z));

            tree["renamed.txt"] = tree[from];
            tree.erase(from);
            TempFolder o;
            CCommands x;
            EXPECT_EQ(kRunnerExit_Ok, RunCommand({"x", z, "-o" + o.Path()}, x));
            EXPECT_EQ(tree, Tree(o.Path()));
        }
    }
}

// An empty zip behind a program opens as the empty archive it is, as python and bsdtar read it (and
// unzip, where its directory offset is 0), whether that offset counts from the zip or from the file,
// and whether it was made so or left so by deleting a self-extractor's last entry. An add keeps the
// program in front, the new entry's offset counting from the zip (an empty zip has no offset that
// says otherwise); deleting that entry again leaves the program and an end record whose offset is
// 0, as Info-ZIP leaves it.
TEST_F(ZipOddFields, AnEmptyZipBehindAProgramOpensAndIsUpdated) {
    const std::string stub = "#!/bin/sh\n";
    ASSERT_TRUE(WriteFile(tmp / "stub", stub));
    ASSERT_TRUE(WriteFile(tmp / "one.txt", "one\n"));
    // Where the offsets count from: the end record's directory offset less where the directory is.
    const auto countedFrom = [](const std::string &z) {
        return testsupport::Shell("/usr/bin/python3 -c \"import struct,sys\nd=open(sys.argv[1],'rb').read()\n"
                                  "e=d.rfind(b'PK\\x05\\x06'); size, start = struct.unpack('<II', d[e+12:e+20])\n"
                                  "print(e - size - start)\" '" +
                                  z + "'");
    };
    const struct {
        const char *name;
        std::string make; // e.zip in the work folder
        bool fromFile;    // its directory offset counts from the file's first byte
    } cases[] = {
        {"made empty", "/usr/bin/python3 -c \"open('e.zip','wb').write(b'#!/bin/sh\\n'+b'PK\\x05\\x06'+bytes(18))\"",
         false},
        {"made empty, zip -A",
         "/usr/bin/python3 -c "
         "\"open('e.zip','wb').write(b'#!/bin/sh\\n'+b'PK\\x05\\x06'+bytes(12)+b'\\x0a'+bytes(5))\"",
         true},
        {"left empty", "zip -q p.zip one.txt && cat stub p.zip > e.zip", false},
        {"left empty, zip -A", "zip -q p.zip one.txt && cat stub p.zip > e.zip && zip -qA e.zip", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string z = tmp / "e.zip";
        ASSERT_EQ(0, Sh("cd '" + tmp.Path() + "' && rm -f e.zip p.zip && " + c.make));
        if (std::string(c.name).find("left") == 0) {
            CCommands d;
            ASSERT_EQ(kRunnerExit_Ok, RunCommand({"d", z, "one.txt"}, d)) << d.errorText;
        }
        for (const char *step : {"empty", "added", "deleted"}) {
            SCOPED_TRACE(step);
            const std::string data = ReadFile(z);
            EXPECT_EQ(stub, data.substr(0, stub.size()));
            const bool fromFile = c.fromFile && std::string(step) == "empty";
            EXPECT_EQ(fromFile ? "0\n" : std::to_string(stub.size()) + "\n", countedFrom(z));
            const bool empty = std::string(step) != "added";
            EXPECT_EQ(empty ? "\nok\n" : "new.txt\nok\n", PythonNames(z));
            EXPECT_EQ(0, Sh("bsdtar -tf '" + z + "' >/dev/null 2>&1"));

            std::vector<CItem> items;
            UInt32 errorFlags = 0;
            ASSERT_TRUE(ListItems(z, items, errorFlags));
            EXPECT_EQ(0u, errorFlags);
            EXPECT_EQ(empty ? 0u : 1u, items.size());
            CCommands t;
            EXPECT_EQ(kRunnerExit_Ok, RunCommand({"t", z}, t));
            TempFolder o;
            CCommands x;
            EXPECT_EQ(kRunnerExit_Ok, RunCommand({"x", z, "-o" + o.Path()}, x));
            EXPECT_EQ((empty ? Tree_t{} : Tree_t{{"new.txt", "f:new\n"}}), Tree(o.Path()));

            if (std::string(step) == "empty") {
                CCommands a;
                ASSERT_EQ(kRunnerExit_Ok, RunCommand({"a", z, tmp / "new.txt"}, a)) << a.errorText;
                // unzip warns of the bytes in front, which the offsets leave out.
                EXPECT_EQ(1, UnzipTest(z));
                CCommands rn;
                ASSERT_EQ(kRunnerExit_Ok, RunCommand({"rn", z, "new.txt", "renamed.txt"}, rn)) << rn.errorText;
                ASSERT_EQ(kRunnerExit_Ok, RunCommand({"rn", z, "renamed.txt", "new.txt"}, rn)) << rn.errorText;
            } else if (std::string(step) == "added") {
                CCommands d;
                ASSERT_EQ(kRunnerExit_Ok, RunCommand({"d", z, "new.txt"}, d)) << d.errorText;
            }
        }
    }
}
