// Extraction outcomes beyond clean archives: passwords, encrypted items that cannot be read, damaged
// archives, subsets of items and test mode.
#include "PluginHarness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <locale.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <zlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

using namespace NPluginTest;
using namespace NArchive::NExtract;

namespace {

const char *const kPy = "/usr/bin/python3";

class PluginExtractTest : public ::testing::Test {
protected:
    CPluginLib lib;
    CTempDir dir;

    static void SetUpTestSuite() { setlocale(LC_ALL, "C.UTF-8"); }

    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        std::string big;
        for (int i = 0; i < 200000; i++)
            big += static_cast<char>((i * 7 + i / 251) % 256);
        NPluginTest::Run("mkdir -p '" + dir / "src/d" + "'");
        WriteFile(dir / "src/a.txt", "first file\n");
        WriteFile(dir / "src/d/big.bin", big);
        WriteFile(dir / "src/z.txt", "last file\n");
    }
    // Runs command in the source folder; %o stands for the output file.
    std::string Make(const std::string &name, std::string command) {
        const std::string out = "'" + dir / name + "'";
        for (size_t p; (p = command.find("%o")) != std::string::npos;)
            command.replace(p, 2, out);
        const std::string cmd = "cd '" + dir / "src" + "' && (" + command + ") > /dev/null 2>&1";
        EXPECT_EQ(NPluginTest::Run(cmd), 0) << cmd;
        return ReadFile(dir / name);
    }
    std::string Source(const std::string &path) { return ReadFile(dir / ("src/" + path)); }
    int IndexOf(IInArchive *arc, const std::wstring &path) {
        for (UInt32 i = 0; i < NumItems(arc); i++)
            if (ItemPath(arc, i) == path) return static_cast<int>(i);
        return -1;
    }
};

bool ItemEncrypted(IInArchive *arc, UInt32 index) {
    CProp v;
    arc->GetProperty(index, kpidEncrypted, &v);
    return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
}

} // namespace

namespace {

struct CZipCryptoCase {
    const char *name;
    const char *command;
};

// ZipCrypto's one check byte lets about one wrong password in 256 through to a CRC failure; the
// fixture is remade until the check byte rejects both wrong passwords the test gives ("wrong" and
// the empty one) on every file, so the expected result is stable. libzip takes the byte for either
// the time's or the CRC's, so neither may match.
const CZipCryptoCase kEncryptedZips[] = {
    {"zipcrypto.zip", "for i in 1 2 3 4 5 6 7 8; do rm -f %o; zip -qr -P pass %o a.txt d z.txt; "
                      "/usr/bin/python3 -c \"import sys,zipfile as Z;z=Z.ZipFile(sys.argv[1]);f=z.fp\n"
                      "def H(i):f.seek(i.header_offset);h=f.read(30);"
                      "f.seek(i.header_offset+30+int.from_bytes(h[26:28],'little')+int.from_bytes(h[28:30],'little'));"
                      "return f.read(12)\n"
                      "sys.exit(any(Z._ZipDecrypter(p)(H(i))[11] in ((i._raw_time>>8)&255, i.CRC>>24) "
                      "for i in z.infolist() if not i.is_dir() for p in (b'wrong',b'')))\" %o && break; done"},
    {"aes256.zip", "bsdtar --format zip --options zip:encryption=aes256 --passphrase pass -cf %o a.txt d z.txt"},
    {"aes128.zip", "bsdtar --format zip --options zip:encryption=aes128 --passphrase pass -cf %o a.txt d z.txt"},
};

// A callback that answers the password request as told.
CMyComPtr<CExtractCallback> PasswordCallback(EPasswordAnswer answer, const wchar_t *password = L"") {
    CMyComPtr<CExtractCallback> cb = new CExtractCallback;
    cb->answer = answer;
    cb->password = password;
    return cb;
}

} // namespace

TEST_F(PluginExtractTest, ZipPasswordsRightWrongAndCancelled) {
    for (const CZipCryptoCase &c : kEncryptedZips) {
        SCOPED_TRACE(c.name);
        const std::string data = Make(c.name, c.command);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
        ASSERT_EQ(res, S_OK);
        const int a = IndexOf(arc, L"a.txt"), big = IndexOf(arc, L"d/big.bin"), z = IndexOf(arc, L"z.txt");
        ASSERT_TRUE(a >= 0 && big >= 0 && z >= 0);
        for (int i : {a, big, z})
            EXPECT_TRUE(ItemEncrypted(arc, static_cast<UInt32>(i))) << i;

        // A cancelled request ends the whole extraction with E_ABORT and reports no file as good.
        CMyComPtr<CExtractCallback> cancel = PasswordCallback(EPasswordAnswer::kCancel);
        ExtractItems(arc, nullptr, false, &res, cancel);
        EXPECT_EQ(res, E_ABORT);
        EXPECT_EQ(cancel->passwordRequests, 1);
        for (const auto &item : cancel->items)
            EXPECT_NE(item.second.opRes, NOperationResult::kOK) << item.first;

        // The same open archive asks again; a wrong or empty password fails every file, asked once,
        // with no data written.
        for (const wchar_t *bad : {L"wrong", L""}) {
            CMyComPtr<CExtractCallback> wrong = PasswordCallback(EPasswordAnswer::kGive, bad);
            ExtractItems(arc, nullptr, false, &res, wrong);
            EXPECT_EQ(res, S_OK);
            EXPECT_EQ(wrong->passwordRequests, 1);
            for (int i : {a, big, z}) {
                const CItemResult &r = wrong->items[static_cast<UInt32>(i)];
                EXPECT_EQ(r.opRes, NOperationResult::kWrongPassword) << i;
                EXPECT_TRUE(r.data.empty()) << i;
            }
        }

        // Asked again after the wrong one, the right password gives the data.
        CMyComPtr<CExtractCallback> right = PasswordCallback(EPasswordAnswer::kGive, L"pass");
        ExtractItems(arc, nullptr, false, &res, right);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(right->passwordRequests, 1);
        EXPECT_EQ(right->items[static_cast<UInt32>(a)].data, Source("a.txt"));
        EXPECT_TRUE(right->items[static_cast<UInt32>(big)].data == Source("d/big.bin"));
        EXPECT_EQ(right->items[static_cast<UInt32>(z)].data, Source("z.txt"));
        for (int i : {a, big, z})
            EXPECT_EQ(right->items[static_cast<UInt32>(i)].opRes, NOperationResult::kOK) << i;

        // A good password is kept for later operations on the open archive (test mode here).
        CExtractCallback *kept = new CExtractCallback;
        CMyComPtr<IArchiveExtractCallback> keptRef = kept;
        ExtractItems(arc, nullptr, true, &res, kept);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(kept->passwordRequests, 0);
        for (int i : {a, big, z})
            EXPECT_EQ(kept->items[static_cast<UInt32>(i)].opRes, NOperationResult::kOK) << i;
    }
}

namespace {

enum class EDamage { kTruncateHalf, kCorruptMiddle, kCutTail };

struct CDamageCase {
    const char *format;
    const char *file;
    const char *command;
    EDamage damage;
    HRESULT openResult;
    UInt32 flag;         // error flag the open must raise (0: none)
    const wchar_t *item; // the damaged item, when the archive opens
    Int32 itemResult;
};

std::string Damage(std::string data, EDamage damage) {
    switch (damage) {
    case EDamage::kTruncateHalf:
        data.resize(data.size() / 2);
        break;
    case EDamage::kCorruptMiddle:
        for (size_t i = data.size() / 2; i < data.size() / 2 + 64 && i < data.size(); i++)
            data[i] = static_cast<char>(data[i] ^ 0x55);
        break;
    case EDamage::kCutTail:
        data.resize(data.size() - 5);
        break;
    }
    return data;
}

} // namespace

// Damaged archives are flagged at open and give error results on extraction: items before the damage
// come out whole, the damaged one gets its result, and what cannot be reached any more is reported
// without being created.
TEST_F(PluginExtractTest, DamagedArchivesReportTheirErrors) {
    const UInt32 kEnd = kpv_ErrorFlags_UnexpectedEnd;
    const CDamageCase cases[] = {
        {"tar", "t.tar", "bsdtar -cf %o a.txt d z.txt", EDamage::kTruncateHalf, S_OK, kEnd, L"d/big.bin",
         NOperationResult::kUnexpectedEnd},
        {"cpio", "t.cpio", "printf 'a.txt\\nd\\nd/big.bin\\nz.txt\\n' | cpio -o -H newc > %o", EDamage::kTruncateHalf,
         S_OK, kEnd, L"d/big.bin", NOperationResult::kUnexpectedEnd},
        {"zip", "t.zip", "zip -qr %o a.txt d z.txt", EDamage::kTruncateHalf, S_OK, kEnd, L"d/big.bin",
         NOperationResult::kUnexpectedEnd},
        {"zip", "c.zip", "zip -qr %o a.txt d z.txt", EDamage::kCorruptMiddle, S_OK, 0, L"d/big.bin",
         NOperationResult::kCRCError},
        {"7z", "t.7z", "bsdtar --format 7zip -cf %o a.txt d z.txt", EDamage::kTruncateHalf, S_FALSE,
         kpv_ErrorFlags_HeadersError, nullptr, 0},
        {"7z", "c.7z", "bsdtar --format 7zip -cf %o a.txt d z.txt", EDamage::kCorruptMiddle, S_OK, 0, L"d/big.bin",
         NOperationResult::kDataError},
        {"xar", "t.xar", "bsdtar --format xar -cf %o a.txt d z.txt", EDamage::kTruncateHalf, S_OK, kEnd, L"d/big.bin",
         NOperationResult::kUnexpectedEnd},
        {"xar", "c.xar", "bsdtar --format xar -cf %o a.txt d z.txt", EDamage::kCorruptMiddle, S_OK, 0, L"d/big.bin",
         NOperationResult::kDataError},
        {"iso", "t.iso", "xorriso -as mkisofs -R -no-pad -o %o .", EDamage::kTruncateHalf, S_OK, kEnd, L"d/big.bin",
         NOperationResult::kUnexpectedEnd},
        // libarchive does not check gzip trailers; the handler does.
        {"gzip", "c.gz", "gzip -c d/big.bin > %o", EDamage::kCorruptMiddle, S_OK, kpv_ErrorFlags_CrcError, L"",
         NOperationResult::kCRCError},
        {"gzip", "e.gz", "gzip -c d/big.bin > %o", EDamage::kCutTail, S_OK, kEnd, L"",
         NOperationResult::kUnexpectedEnd},
        {"gzip", "t.gz", "gzip -c d/big.bin > %o", EDamage::kTruncateHalf, S_OK, kEnd, L"",
         NOperationResult::kUnexpectedEnd},
        {"bzip2", "e.bz2", "bzip2 -c d/big.bin > %o", EDamage::kCutTail, S_OK, kEnd, L"",
         NOperationResult::kUnexpectedEnd},
        {"bzip2", "c.bz2", "bzip2 -c d/big.bin > %o", EDamage::kCorruptMiddle, S_OK, kpv_ErrorFlags_DataError, L"",
         NOperationResult::kDataError},
        {"xz", "e.xz", "xz -c d/big.bin > %o", EDamage::kCutTail, S_OK, 0, L"", NOperationResult::kUnexpectedEnd},
        {"zstd", "e.zst", "zstd -q -c d/big.bin > %o", EDamage::kCutTail, S_OK, kEnd, L"",
         NOperationResult::kUnexpectedEnd},
    };
    for (const CDamageCase &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = Damage(Make(c.file, c.command), c.damage);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, data, &res);
        ASSERT_EQ(res, c.openResult);
        const UInt32 flags = ArcErrorFlags(arc);
        EXPECT_EQ(flags & kpv_ErrorFlags_IsNotArc, 0u);
        if (c.flag) {
            EXPECT_NE(flags & c.flag, 0u) << flags;
        }
        if (res != S_OK) {
            EXPECT_NE(flags, 0u);
            continue;
        }
        const int damaged = IndexOf(arc, c.item);
        ASSERT_GE(damaged, 0);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < NumItems(arc); i++) {
            const CItemResult &r = cb->items[i];
            const std::wstring path = ItemPath(arc, i);
            SCOPED_TRACE(Utf8(path));
            if (static_cast<int>(i) == damaged) {
                EXPECT_EQ(r.opRes, c.itemResult);
            } else if (r.reported) {
                // Unreachable after the damage: reported, never handed a stream.
                EXPECT_FALSE(r.gotStream);
                EXPECT_NE(r.opRes, NOperationResult::kOK);
            } else {
                EXPECT_EQ(r.opRes, NOperationResult::kOK);
                // A single stream's item has no name: it holds d/big.bin.
                if (!ItemIsDir(arc, i)) {
                    EXPECT_TRUE(r.data == Source(path.empty() ? "d/big.bin" : Utf8(path)));
                }
            }
        }
    }
}

// A zip whose directory gives a file an unknown file type: the entry is still a file, and what comes
// out is its whole data, never an empty file passed off as the whole one.
TEST_F(PluginExtractTest, UnknownFileTypeInAZipStillGivesTheWholeFile) {
    const std::string data =
        Make("odd.zip", std::string(kPy) + " -c \"import zipfile; z = zipfile.ZipFile(%o, 'w'); "
                                           "i = zipfile.ZipInfo('a.txt'); i.external_attr = 0o030644 << 16; "
                                           "z.writestr(i, open('a.txt', 'rb').read()); z.close()\"");
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 1u);
    for (bool test : {false, true}) {
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, test, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[0].opRes, NOperationResult::kOK);
        if (!test) {
            EXPECT_EQ(cb->items[0].data, Source("a.txt"));
        }
    }
}

// A cpio header that cannot be read is skipped over by libarchive to the next one: the item it held
// is gone, which must show as an error of the archive, not pass as a clean listing.
TEST_F(PluginExtractTest, SkippedHeaderIsAnArchiveError) {
    std::string data = Make("t.cpio", "bsdtar --format newc -cf %o d z.txt");
    ASSERT_EQ(data.compare(0, 6, "070701"), 0);
    data[28] = '/'; // inside the owner field of the header of folder d
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "cpio", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 2u);
    EXPECT_EQ(ItemPath(arc, 0), L"d/big.bin");
    EXPECT_NE(ArcErrorFlags(arc) & kpv_ErrorFlags_HeadersError, 0u);
    CProp error;
    ASSERT_EQ(arc->GetArchiveProperty(kpidError, &error), S_OK);
    ASSERT_EQ(error.vt, VT_BSTR);
    EXPECT_NE(std::wstring(error.bstrVal).find(L"Skipped"), std::wstring::npos);
}

// An entry libarchive hands out without a name cannot be extracted: it is a lost item, an error of
// the archive as bsdtar reports it, and the named entries around it keep their data. (A tar header
// without a name is an entry of its own, as GNU tar reads it: the formats tests.)
TEST_F(PluginExtractTest, UnnamedEntriesAreArchiveErrors) {
    const struct {
        const char *format;
        const char *file;
        const char *script; // writes an archive "a", an unnamed entry and "z" to sys.argv[1]
    } cases[] = {
        // GNU ar: the member "/0" names an empty long name in the "//" table.
        {"ar", "e.a",
         "import sys\n"
         "def m(n,d):\n"
         " h=n.ljust(16).encode()+b'0'.ljust(12)+b'0'.ljust(6)+b'0'.ljust(6)+b'100644'.ljust(8)"
         "+str(len(d)).encode().ljust(10)+b'`\\n'\n"
         " return h+d+b'\\n'*(len(d)%2)\n"
         "open(sys.argv[1],'wb').write(b'!<arch>\\n'+m('//',b'/\\n')+m('a/',b'first\\n')+m('/0',b'lost\\n')"
         "+m('z/',b'last\\n'))\n"},
        {"cpio", "e.cpio",
         "import sys\n"
         "def m(n,d,ino):\n"
         " b=n.encode()+b'\\0'\n"
         " s=b'070701'+b''.join(b'%08X'%v for v in (ino,0o100644,0,0,1,0,len(d),0,0,0,0,len(b),0))+b\n"
         " s+=b'\\0'*(-len(s)%4)\n"
         " return s+d+b'\\0'*(-len(d)%4)\n"
         "open(sys.argv[1],'wb').write(m('a',b'first\\n',1)+m('',b'lost\\n',2)+m('z',b'last\\n',3)"
         "+m('TRAILER!!!',b'',0))\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(dir / "make.py", c.script);
        ASSERT_EQ(NPluginTest::Run(std::string(kPy) + " '" + dir / "make.py" + "' '" + dir / c.file + "'"), 0);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, ReadFile(dir / c.file), &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), 2u);
        EXPECT_EQ(ItemPath(arc, 0), L"a");
        EXPECT_EQ(ItemPath(arc, 1), L"z");
        EXPECT_NE(ArcErrorFlags(arc) & kpv_ErrorFlags_HeadersError, 0u);
        CProp error;
        ASSERT_EQ(arc->GetArchiveProperty(kpidError, &error), S_OK);
        EXPECT_EQ(error.vt, VT_BSTR);

        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[0].data, "first\n");
        EXPECT_EQ(cb->items[1].data, "last\n");
        EXPECT_EQ(cb->items[1].opRes, NOperationResult::kOK);
    }
}

namespace {

// Writes a xar of the table of contents in the file sys.argv[2], whose one data blob "hello\n" lies at heap offset 20
// behind the table's SHA-1.
const char *const kXarScript =
    "import sys,struct,zlib,hashlib\n"
    "toc=('<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n<xar><toc><checksum style=\"sha1\"><offset>0</offset>'"
    "'<size>20</size></checksum>'+open(sys.argv[2]).read()+'</toc></xar>').encode()\n"
    "c=zlib.compress(toc)\n"
    "open(sys.argv[1],'wb').write(struct.pack('>4sHHQQI',b'xar!',28,1,len(c),len(toc),1)+c"
    "+hashlib.sha1(c).digest()+b'hello\\n')\n";

std::string XarFile(const char *id, const char *name, const char *types, bool data) {
    return std::string("<file id=\"") + id + "\"><name>" + name + "</name>" + types + "<mode>0644</mode>" +
           (data ? "<data><length>6</length><offset>20</offset><size>6</size>"
                   "<encoding style=\"application/octet-stream\"/></data>"
                 : "") +
           "</file>";
}

} // namespace

// libarchive's xar reader loops for ever when one file element is an original twice, or links to one
// twice: such a table is refused as damaged before it is handed over. Links made once, and
// look-alikes inside comments, sections and values, are read as bsdtar reads them.
TEST_F(PluginExtractTest, XarFileLinkedTwiceIsRefusedAsDamaged) {
    const std::string original = "<type link=\"original\">file</type>";
    const std::string link = "<type link=\"1\">hardlink</type>";
    const struct {
        const char *file;
        std::string toc;
        bool opens;
    } cases[] = {
        {"orig2.xar", XarFile("1", "a", (original + original).c_str(), true) + XarFile("2", "b", link.c_str(), false),
         false},
        {"link2.xar", XarFile("1", "a", original.c_str(), true) + XarFile("2", "b", (link + link).c_str(), false),
         false},
        {"both.xar", XarFile("1", "a", (original + link).c_str(), true), true},
        {"links.xar",
         XarFile("1", "a", original.c_str(), true) + XarFile("2", "b", link.c_str(), false) +
             XarFile("3", "c", link.c_str(), false),
         true},
        {"quoted.xar",
         "<!-- " + link + " --><![CDATA[" + link + "]]>" +
             XarFile("1", "a", "<type link=\"original\" note='> link=\"1\"'>file</type>", true),
         true},
    };
    WriteFile(dir / "xar.py", kXarScript);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(dir / "toc", c.toc);
        ASSERT_EQ(NPluginTest::Run(std::string(kPy) + " '" + dir / "xar.py" + "' '" + dir / c.file + "' '" +
                                   dir / "toc" + "'"),
                  0);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "xar", ReadFile(dir / c.file), &res);
        if (!c.opens) {
            EXPECT_EQ(res, S_FALSE);
            EXPECT_EQ(ArcErrorFlags(arc), kpv_ErrorFlags_HeadersError);
            continue;
        }
        ASSERT_EQ(res, S_OK);
        const int a = IndexOf(arc, L"a");
        ASSERT_GE(a, 0);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[static_cast<UInt32>(a)].data, "hello\n");
        for (const auto &item : cb->items)
            EXPECT_EQ(item.second.opRes, NOperationResult::kOK) << item.first;
    }
}

namespace {

// A source whose reads from the library's calls wait while it is held, so such a call runs long; the
// handler's own reads on the test's thread (a look at the signature) go through.
class CHeldInStream : public CMemInStream {
    const std::thread::id _caller = std::this_thread::get_id();

public:
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    explicit CHeldInStream(std::string data) : CMemInStream(std::move(data)) {}
    HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override {
        if (std::this_thread::get_id() != _caller) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return !held; });
        }
        return CMemInStream::Read(data, size, processedSize);
    }
    void Let() {
        std::lock_guard<std::mutex> lock(m);
        held = false;
        cv.notify_all();
    }
};

// The user cancels while the source is held; it then lets the reads go.
class CCancellingOpenCallback : public COpenCallback {
public:
    CHeldInStream *stream = nullptr;
    HRESULT SetCompleted(const UInt64 *, const UInt64 *) override {
        stream->Let();
        return E_ABORT;
    }
};

// Here the reads go on only after the cancel has been taken: let at once, the held read could hand
// the library an item before the handler hears of the cancel.
class CCancellingExtractCallback : public CExtractCallback {
    std::thread _letter;

public:
    CHeldInStream *stream = nullptr;
    ~CCancellingExtractCallback() {
        if (_letter.joinable()) _letter.join();
    }
    HRESULT SetCompleted(const UInt64 *) override {
        if (!_letter.joinable())
            _letter = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                stream->Let();
            });
        return E_ABORT;
    }
};

} // namespace

// The progress callback is asked while a call of the library waits, and its cancel ends the open or
// the extraction, though nothing in the call itself would report.
TEST_F(PluginExtractTest, CancelReachesACallThatWaits) {
    CHeldInStream *held = new CHeldInStream(Make("w.tar", "bsdtar -cf %o a.txt d z.txt"));
    CMyComPtr<IInStream> stream = held;
    CMyComPtr<IInArchive> arc = lib.CreateHandler("tar");
    ASSERT_TRUE(arc);
    CCancellingOpenCallback *openCallback = new CCancellingOpenCallback;
    CMyComPtr<IArchiveOpenCallback> openRef = openCallback;
    openCallback->stream = held;
    held->held = true;
    const UInt64 limit = 0;
    EXPECT_EQ(arc->Open(stream, &limit, openCallback), E_ABORT);

    ASSERT_EQ(arc->Open(stream, &limit, nullptr), S_OK);
    CCancellingExtractCallback *extractCallback = new CCancellingExtractCallback;
    CMyComPtr<IArchiveExtractCallback> extractRef = extractCallback;
    extractCallback->stream = held;
    held->held = true;
    EXPECT_EQ(arc->Extract(nullptr, 0xFFFFFFFF, 0, extractCallback), E_ABORT);
    EXPECT_TRUE(extractCallback->order.empty());
}

namespace {

// Hand-built zips of one PPMd entry (method 98) behind ZipCrypto and behind WinZip AES-256, each with
// a header that passes the password check for "pass123"; the payload is noise.
const char kPpmdZipScript[] = R"PY(import hashlib, os, struct, sys, zlib
def crc_table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        t.append(c)
    return t
T = crc_table()
def zipcrypto(pw, data):
    k = [0x12345678, 0x23456789, 0x34567890]
    def upd(c):
        k[0] = (k[0] >> 8) ^ T[(k[0] ^ c) & 0xFF]
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = (k[2] >> 8) ^ T[(k[2] ^ (k[1] >> 24)) & 0xFF]
    for c in pw:
        upd(c)
    out = bytearray()
    for c in data:
        t = (k[2] | 2) & 0xFFFF
        out.append(c ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        upd(c)
    return bytes(out)
def build(name, method, flags, extra, payload, crc, size):
    n = name.encode()
    local = struct.pack('<IHHHHHIIIHH', 0x04034B50, 51 if method == 99 else 63, flags, method, 0, 0x21,
                        crc, len(payload), size, len(n), len(extra)) + n + extra + payload
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 63, 51 if method == 99 else 63, flags, method, 0, 0x21,
                          crc, len(payload), size, len(n), len(extra), 0, 0, 0, 0, 0) + n + extra
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end
pw = b'pass123'
body = os.urandom(300)
crc = 0x1234ABCD
# ZipCrypto: the 12-byte header ends with the CRC's high byte, so the password check passes.
head = os.urandom(11) + bytes([crc >> 24])
zc = build('p.txt', 98, 1, b'', zipcrypto(pw, head + body), crc, 1000)
# WinZip AES-256 with PPMd inside: salt, the password verifier from PBKDF2, the payload, a code.
salt = os.urandom(16)
key = hashlib.pbkdf2_hmac('sha1', pw, salt, 1000, 66)
aes_extra = struct.pack('<HHH2sBH', 0x9901, 7, 2, b'AE', 3, 98)
aes = build('p.txt', 99, 1, aes_extra, salt + key[64:] + body + os.urandom(10), 0, 1000)
open(sys.argv[1], 'wb').write(zc)
open(sys.argv[2], 'wb').write(aes)
)PY";

} // namespace

// libarchive asks for the password while it reads an entry's data: the question is answered on the
// thread that asks. A cut encrypted zip gives back what it holds, a wrong password is a wrong
// password, a cancelled request ends the run, and an entry whose method cannot be decoded ends too.
TEST_F(PluginExtractTest, EncryptedZipsThroughTheFallbackReaderEnd) {
    CHangWatch watch(120);
    WriteFile(dir / "src/a.txt", "hello\n");
    std::string seq;
    for (int i = 1; i <= 2000; i++)
        seq += std::to_string(i) + "\n";
    WriteFile(dir / "src/b.txt", seq);
    std::string cut = Make("z.zip", "zip -q -P pass123 %o a.txt b.txt");
    cut.resize(cut.size() - 30);
    // One file, and a wrong password that its check byte lets through: the data then fails its CRC,
    // and the password must still be asked for again.
    std::string cutOne = Make("one.zip", "zip -q -P pass123 %o b.txt");
    const std::string passing = testsupport::ZipCryptoPasswordChecked(dir / "one.zip", true, "wrong");
    ASSERT_FALSE(passing.empty());
    cutOne.resize(cutOne.size() - 30);
    WriteFile(dir / "ppmd.py", kPpmdZipScript);
    Make("zc.zip", std::string(kPy) + " ../ppmd.py %o '" + dir / "aes.zip" + "'");
    const struct {
        const char *name;
        std::string data;
        bool decodes; // the right password gives the files back
        std::string wrong;
    } cases[] = {
        {"cut.zip", cut, true, "wrong"},
        {"cut zip, a wrong password passing the check", cutOne, true, passing},
        {"ppmd-zipcrypto.zip", ReadFile(dir / "zc.zip"), false, "wrong"},
        {"ppmd-aes.zip", ReadFile(dir / "aes.zip"), false, "wrong"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", c.data, &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_GE(NumItems(arc), 1u);

        const std::wstring wrongText(c.wrong.begin(), c.wrong.end()); // ASCII
        CMyComPtr<CExtractCallback> wrong = PasswordCallback(EPasswordAnswer::kGive, wrongText.c_str());
        ExtractItems(arc, nullptr, true, &res, wrong);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < NumItems(arc); i++) {
            // ZipCrypto checks a password against one byte: about one wrong password in 256 passes
            // it, and then the data fails its CRC instead (unzip says "bad CRC" then too).
            const Int32 opRes = wrong->items[i].opRes;
            EXPECT_TRUE(opRes == NOperationResult::kWrongPassword || opRes == NOperationResult::kCRCError ||
                        opRes == NOperationResult::kDataError)
                << i << " " << opRes;
        }

        CMyComPtr<CExtractCallback> cancel = PasswordCallback(EPasswordAnswer::kCancel);
        ExtractItems(arc, nullptr, true, &res, cancel);
        EXPECT_EQ(res, E_ABORT);

        // Asked again after both, the right password gives back what the archive holds.
        CMyComPtr<CExtractCallback> right = PasswordCallback(EPasswordAnswer::kGive, L"pass123");
        ExtractItems(arc, nullptr, false, &res, right);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(right->passwordRequests, 1);
        for (UInt32 i = 0; i < NumItems(arc); i++) {
            const CItemResult &r = right->items[i];
            if (!c.decodes) {
                EXPECT_NE(r.opRes, NOperationResult::kOK);
                EXPECT_NE(r.opRes, NOperationResult::kWrongPassword);
                continue;
            }
            EXPECT_EQ(r.opRes, NOperationResult::kOK) << i;
            EXPECT_TRUE(r.data == Source(Utf8(ItemPath(arc, i)))) << i;
        }
    }
}

// Only the wanted items are touched, in archive order, whether the entries before them are skipped in
// a plain container or decoded and dropped inside a solid block.
TEST_F(PluginExtractTest, SubsetsAndTestMode) {
    const struct {
        const char *format;
        const char *file;
        const char *command;
    } cases[] = {
        {"tar", "s.tar", "bsdtar -cf %o a.txt d z.txt"},
        {"zip", "s.zip", "zip -qr %o a.txt d z.txt"},
        {"7z", "s.7z", "bsdtar --format 7zip -cf %o a.txt d z.txt"},
        {"cpio", "s.cpio", "bsdtar --format newc -cf %o a.txt d z.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, Make(c.file, c.command), &res);
        ASSERT_EQ(res, S_OK);
        const int big = IndexOf(arc, L"d/big.bin"), z = IndexOf(arc, L"z.txt");
        ASSERT_TRUE(big >= 0 && z > big);

        const std::vector<UInt32> subset = {static_cast<UInt32>(big), static_cast<UInt32>(z)};
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, &subset, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->order, subset);
        EXPECT_EQ(cb->items.size(), 2u);
        EXPECT_TRUE(cb->items[subset[0]].data == Source("d/big.bin"));
        EXPECT_EQ(cb->items[subset[1]].data, Source("z.txt"));
        EXPECT_EQ(cb->items[subset[0]].opRes, NOperationResult::kOK);
        EXPECT_EQ(cb->items[subset[1]].opRes, NOperationResult::kOK);

        const std::vector<UInt32> none;
        cb = ExtractItems(arc, &none, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_TRUE(cb->protocol.empty());

        // Test mode: every item asked in test mode and checked without a stream.
        cb = ExtractItems(arc, nullptr, true, &res);
        EXPECT_EQ(res, S_OK);
        ASSERT_EQ(cb->items.size(), NumItems(arc));
        for (const auto &item : cb->items) {
            EXPECT_EQ(item.second.askMode, NAskMode::kTest) << item.first;
            EXPECT_FALSE(item.second.gotStream) << item.first;
            EXPECT_EQ(item.second.opRes, NOperationResult::kOK) << item.first;
        }
        EXPECT_EQ(cb->protocol.size(), 3 * cb->items.size());

        // A stream handed out in test mode (to hash the data) still gets the data.
        CExtractCallback *hashing = new CExtractCallback;
        CMyComPtr<IArchiveExtractCallback> hashingRef = hashing;
        hashing->giveStreamsInTest = true;
        ExtractItems(arc, &subset, true, &res, hashing);
        EXPECT_EQ(res, S_OK);
        EXPECT_TRUE(hashing->items[subset[0]].data == Source("d/big.bin"));
    }
}

// A hard link is listed with its target's path as text and extracts as the archive holds it (empty
// for tar), so the program can make the link.
TEST_F(PluginExtractTest, HardLinksNameTheirTarget) {
    NPluginTest::Run("cd '" + dir / "src" + "' && ln d/big.bin hard");
    const struct {
        const char *format;
        const char *file;
        const char *command;
        bool linkCarriesData; // odc stores the data with every name
    } cases[] = {
        {"tar", "h.tar", "bsdtar -cf %o d hard", false},
        {"tar", "gnu.tar", "tar --format=gnu -cf %o d hard", false},
        {"cpio", "odc.cpio", "printf 'd\\nd/big.bin\\nhard\\n' | cpio -o -H odc > %o", true},
        {"cpio", "newc.cpio", "printf 'd\\nd/big.bin\\nhard\\n' | cpio -o -H newc > %o", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, c.format, Make(c.file, c.command), &res);
        ASSERT_EQ(res, S_OK);
        const int link = IndexOf(arc, L"hard"), target = IndexOf(arc, L"d/big.bin");
        ASSERT_TRUE(link >= 0 && target >= 0);
        CProp value, none;
        ASSERT_EQ(arc->GetProperty(static_cast<UInt32>(link), kpidHardLink, &value), S_OK);
        ASSERT_EQ(value.vt, VT_BSTR);
        EXPECT_STREQ(value.bstrVal, L"d/big.bin");
        arc->GetProperty(static_cast<UInt32>(target), kpidHardLink, &none);
        EXPECT_EQ(none.vt, VT_EMPTY);
        EXPECT_FALSE(ItemIsDir(arc, static_cast<UInt32>(link)));

        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        const CItemResult &l = cb->items[static_cast<UInt32>(link)];
        EXPECT_EQ(l.opRes, NOperationResult::kOK);
        EXPECT_TRUE(l.data == (c.linkCarriesData ? Source("d/big.bin") : std::string()));
        EXPECT_TRUE(cb->items[static_cast<UInt32>(target)].data == Source("d/big.bin"));
    }

    // The declared type of the property is text too.
    CMyComPtr<IInArchive> arc = lib.CreateHandler("tar");
    UInt32 n = 0;
    arc->GetNumberOfProperties(&n);
    bool listed = false;
    for (UInt32 i = 0; i < n; i++) {
        BSTR name = nullptr;
        PROPID id = 0;
        VARTYPE type = VT_EMPTY;
        ASSERT_EQ(arc->GetPropertyInfo(i, &name, &id, &type), S_OK);
        SysFreeString(name);
        if (id == kpidHardLink) {
            listed = true;
            EXPECT_EQ(type, VT_BSTR);
        }
    }
    EXPECT_TRUE(listed);
}

// newc and crc cpio keep a hard-linked file's data with its last name only. The first name gets the
// data, extracted when the entry that holds it is reached and before the names that link to it; the
// others are links to it without data, whatever subset is asked for.
TEST_F(PluginExtractTest, CpioLinkSetGivesItsDataToTheFirstName) {
    NPluginTest::Run("cd '" + dir / "src" + "' && ln a.txt a2 && ln a.txt a3 && ln z.txt z2");
    const char *const kList = "printf 'a.txt\\nd\\nz.txt\\nd/big.bin\\na2\\nz2\\na3\\n'";
    const struct {
        const char *file;
        std::string command;
    } cases[] = {
        {"l.newc", std::string(kList) + " | cpio -o -H newc > %o"},
        {"l.crc", std::string(kList) + " | cpio -o -H crc > %o"},
        {"b.newc", "bsdtar --format newc -cf %o a.txt d z.txt a2 z2 a3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "cpio", Make(c.file, c.command), &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), 0u);
        // The first name of each set is the target and carries the size; the others link to it.
        std::map<std::wstring, UInt32> first;
        for (UInt32 i = 0; i < NumItems(arc); i++) {
            const std::wstring path = ItemPath(arc, i);
            if (path == L"d") continue;
            CProp link, size;
            arc->GetProperty(i, kpidHardLink, &link);
            arc->GetProperty(i, kpidSize, &size);
            ASSERT_EQ(size.vt, VT_UI8);
            SCOPED_TRACE(Utf8(path));
            if (link.vt == VT_EMPTY) {
                first[path] = i;
                EXPECT_EQ(size.uhVal.QuadPart, Source(Utf8(path)).size());
            } else {
                ASSERT_EQ(link.vt, VT_BSTR);
                EXPECT_EQ(first.count(link.bstrVal), 1u);
                EXPECT_EQ(size.uhVal.QuadPart, 0u);
            }
        }
        ASSERT_EQ(first.size(), 3u);
        const std::wstring target = first.count(L"a.txt") ? L"a.txt" : L"a2";
        const std::string content = Source("a.txt");

        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        ASSERT_EQ(cb->order.size(), NumItems(arc));
        std::set<UInt32> done;
        for (UInt32 i : cb->order) {
            const std::wstring path = ItemPath(arc, i);
            SCOPED_TRACE(Utf8(path));
            EXPECT_EQ(cb->items[i].opRes, NOperationResult::kOK);
            CProp link;
            arc->GetProperty(i, kpidHardLink, &link);
            if (link.vt == VT_BSTR) {
                EXPECT_EQ(done.count(first[link.bstrVal]), 1u); // the target is out before its links
                EXPECT_TRUE(cb->items[i].data.empty());
            } else if (path != L"d") {
                EXPECT_TRUE(cb->items[i].data == Source(Utf8(path)));
            }
            done.insert(i);
        }

        // The first name alone, and in test mode everything: all of it read, nothing failed.
        const std::vector<UInt32> alone = {first[target]};
        cb = ExtractItems(arc, &alone, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[alone[0]].opRes, NOperationResult::kOK);
        EXPECT_EQ(cb->items[alone[0]].data, content);
        cb = ExtractItems(arc, nullptr, true, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items.size(), NumItems(arc));
        for (const auto &item : cb->items)
            EXPECT_EQ(item.second.opRes, NOperationResult::kOK) << item.first;
    }
}

// Concatenated gzip members read as one item; padding after the last member is ignored; a bad CRC in
// a later member is still found.
TEST_F(PluginExtractTest, GzipMembersAreCheckedOneByOne) {
    const std::string joined = Make("m.gz", "gzip -c a.txt > %o && gzip -c d/big.bin >> %o && gzip -c z.txt >> %o && "
                                            "head -c 100 /dev/zero >> %o");
    const std::string whole = Source("a.txt") + Source("d/big.bin") + Source("z.txt");
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "gzip", joined, &res);
    ASSERT_EQ(res, S_OK);
    EXPECT_EQ(ArcErrorFlags(arc), 0u);
    CProp size;
    arc->GetProperty(0, kpidSize, &size);
    ASSERT_EQ(size.vt, VT_UI8);
    EXPECT_EQ(size.uhVal.QuadPart, whole.size());
    CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
    EXPECT_EQ(res, S_OK);
    EXPECT_EQ(cb->items[0].opRes, NOperationResult::kOK);
    EXPECT_TRUE(cb->items[0].data == whole);

    // The last member ends with its CRC and length (8 bytes), then come the 100 bytes of padding.
    std::string bad = joined;
    bad[bad.size() - 100 - 8] ^= 1;
    arc = OpenArchive(lib, "gzip", bad, &res);
    ASSERT_EQ(res, S_OK);
    EXPECT_NE(ArcErrorFlags(arc) & kpv_ErrorFlags_CrcError, 0u);
    cb = ExtractItems(arc, nullptr, false, &res);
    EXPECT_EQ(res, S_OK);
    EXPECT_EQ(cb->items[0].opRes, NOperationResult::kCRCError);
}

// Highly packed data moves the input slowly: the open reports its progress as the decoded data
// grows, so that a long open never sits still (64 MiB of zeros are 64 kB of gzip).
TEST_F(PluginExtractTest, OpenProgressMovesWithTheDecodedData) {
    const std::string data = Make("zeros.gz", "head -c 64M /dev/zero | gzip -1 > %o");
    ASSERT_LT(data.size(), 1u << 20);
    CMyComPtr<COpenCallback> cb = new COpenCallback;
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "gzip", data, &res, cb);
    ASSERT_EQ(res, S_OK);
    EXPECT_GE(cb->progressCalls, 8);

    // A cancel answered to the first report ends the decoding there.
    struct CCancelling : COpenCallback {
        HRESULT SetCompleted(const UInt64 *, const UInt64 *) override {
            progressCalls++;
            return E_ABORT;
        }
    };
    CMyComPtr<CCancelling> cancel = new CCancelling;
    CMyComPtr<IInArchive> cancelled = OpenArchive(lib, "gzip", data, &res, cancel);
    EXPECT_EQ(res, E_ABORT);
    EXPECT_EQ(cancel->progressCalls, 1);
    EXPECT_EQ(NumItems(cancelled), 0u);
}

// Zips as other tools write them read back byte for byte: names with and without the UTF-8 mark,
// zip64 records, entries streamed with data descriptors, and a stub in front whose bytes the
// offsets count (`zip -A`) or not.
TEST_F(PluginExtractTest, ZipsOfOtherToolsReadByteExact) {
    WriteFile(dir / "src/中文.txt", "chinese name\n");
    WriteFile(dir / "stub", std::string(777, 's'));
    const std::string py = std::string(kPy) + " -c \"import zipfile,sys; ";
    const struct {
        const char *file;
        std::string command;
        size_t skip; // bytes in front that the engine would not hand over
    } cases[] = {
        {"info.zip", "zip -qr %o a.txt d 中文.txt z.txt", 0},
        {"py.zip",
         py + "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
              "[z.write(p) for p in ['a.txt','d','d/big.bin','中文.txt','z.txt']]; z.close()\" %o",
         0},
        {"lzma.zip",
         py + "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_LZMA); "
              "[z.write(p) for p in ['a.txt','d','d/big.bin','中文.txt','z.txt']]; z.close()\" %o",
         0},
        {"bzip2.zip",
         py + "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_BZIP2); "
              "[z.write(p) for p in ['a.txt','d','d/big.bin','中文.txt','z.txt']]; z.close()\" %o",
         0},
        {"zip64.zip",
         py + "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
              "[z.open(p,'w',force_zip64=True).write(open(p,'rb').read()) for p in "
              "['a.txt','d/big.bin','中文.txt','z.txt']]; z.close()\" %o",
         0},
        {"streamed.zip",
         py + "z=zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED); "
              "[z.write(p) for p in ['a.txt','d/big.bin','中文.txt','z.txt']]; z.close()\" | cat > %o",
         0},
        {"bsdtar.zip", "bsdtar --format zip -cf %o a.txt d 中文.txt z.txt", 0},
        {"stub.zip", "zip -qr in.zip a.txt d z.txt && cat ../stub in.zip > %o && rm in.zip", 777},
        {"stubA.zip", "zip -qr in.zip a.txt d z.txt && cat ../stub in.zip > %o && rm in.zip && zip -qA %o", 777},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = Make(c.file, c.command).substr(c.skip);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
        ASSERT_EQ(res, S_OK);
        EXPECT_EQ(ArcErrorFlags(arc), 0u);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        size_t files = 0;
        for (UInt32 i = 0; i < NumItems(arc); i++) {
            if (ItemIsDir(arc, i)) continue;
            const std::string path = Utf8(ItemPath(arc, i));
            EXPECT_EQ(cb->items[i].opRes, NOperationResult::kOK) << path;
            EXPECT_TRUE(cb->items[i].data == Source(path)) << path;
            files++;
        }
        EXPECT_EQ(files, c.skip ? 3u : 4u);
    }
}

// The central directory is the index of a zip; when it cannot be read the entries are still read
// front to back, and the archive is flagged damaged.
TEST_F(PluginExtractTest, ZipWithADamagedCentralDirectoryIsReadFrontToBack) {
    std::string data = Make("cd.zip", "zip -qr %o a.txt d z.txt");
    for (size_t p = 0; (p = data.find("PK\x01\x02", p)) != std::string::npos; p += 4)
        data[p] = 'X';
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
    ASSERT_EQ(res, S_OK);
    EXPECT_NE(ArcErrorFlags(arc) & kpv_ErrorFlags_HeadersError, 0u);
    const int big = IndexOf(arc, L"d/big.bin");
    ASSERT_GE(big, 0);
    CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
    EXPECT_EQ(res, S_OK);
    EXPECT_EQ(cb->items[static_cast<UInt32>(big)].opRes, NOperationResult::kOK);
    EXPECT_TRUE(cb->items[static_cast<UInt32>(big)].data == Source("d/big.bin"));
}

// An entry whose stored CRC is wrong while its data is whole: reported as a CRC error, and the data
// still comes out (not an empty file), stored or deflated.
TEST_F(PluginExtractTest, ZipCrcMismatchKeepsTheDecodedData) {
    for (const char *method : {"ZIP_STORED", "ZIP_DEFLATED"}) {
        SCOPED_TRACE(method);
        const std::string data = Make(
            std::string(method) + ".zip",
            std::string(kPy) + " -c \"import zipfile,sys,struct; z=zipfile.ZipFile(sys.argv[1],'w',zipfile." + method +
                "); z.write('d/big.bin'); z.close(); z=zipfile.ZipFile(sys.argv[1]); "
                "i=z.infolist()[0]; d=bytearray(open(sys.argv[1],'rb').read()); "
                "c=struct.pack('<I', i.CRC ^ 1); d[i.header_offset+14:i.header_offset+18]=c; "
                "p=d.find(b'PK\\\\x01\\\\x02'); d[p+16:p+20]=c; open(sys.argv[1],'wb').write(d)\" %o");
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), 1u);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[0].opRes, NOperationResult::kCRCError);
        EXPECT_TRUE(cb->items[0].gotStream);
        EXPECT_TRUE(cb->items[0].data == Source("d/big.bin"));
    }
}

// Many small entries are read in runs of the archive, behind their local headers; entries larger
// than a run, stored or deflated, empty ones and a bad CRC in between come out as unzip gives them,
// in extraction and in test alike.
TEST_F(PluginExtractTest, ZipOfManyEntriesReadsEachAsItsDirectorySays) {
    // f/303.bin (deflated) has a wrong CRC in both headers, f/304.bin (stored) a changed byte.
    WriteFile(dir / "many.py", R"(import random,struct,sys,zipfile
r=random.Random(5); z=zipfile.ZipFile(sys.argv[1],'w')
for i in range(600):
    n=[0,1,40,700,70000,300000][i%6] if i%50 else 600000
    b=r.randbytes(n) if i%5==0 else (b'line %d ' % i)*(n//8+1)
    z.writestr(zipfile.ZipInfo('f/%03d.bin' % i), b[:n], [zipfile.ZIP_STORED,zipfile.ZIP_DEFLATED][i%2])
z.close(); d=bytearray(open(sys.argv[1],'rb').read())
for i in z.infolist():
    h=i.header_offset; n,x=struct.unpack_from('<HH',d,h+26)
    if i.filename=='f/304.bin': d[h+30+n+x+5]^=1
    if i.filename=='f/303.bin': d[h+14:h+18]=struct.pack('<I',i.CRC^1)
e=d.rfind(b'PK\x05\x06'); p=struct.unpack_from('<I',d,e+16)[0]
while d[p:p+4]==b'PK\x01\x02':
    n,x,c=struct.unpack_from('<HHH',d,p+28)
    if d[p+46:p+46+n]==b'f/303.bin': d[p+16:p+20]=struct.pack('<I',struct.unpack_from('<I',d,p+16)[0]^1)
    p+=46+n+x+c
open(sys.argv[1],'wb').write(d)
)");
    const std::string data =
        Make("many.zip", std::string(kPy) + " ../many.py %o && mkdir -p out && cd out && (unzip -qo %o; true)");
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_EQ(NumItems(arc), 600u);
    for (bool test : {false, true}) {
        SCOPED_TRACE(test ? "test" : "extract");
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, test, &res);
        EXPECT_EQ(res, S_OK);
        for (UInt32 i = 0; i < 600; i++) {
            const std::string path = Utf8(ItemPath(arc, i));
            const bool damaged = path == "f/303.bin" || path == "f/304.bin";
            EXPECT_EQ(cb->items[i].opRes, damaged ? NOperationResult::kCRCError : NOperationResult::kOK) << path;
            if (!test) {
                EXPECT_TRUE(cb->items[i].data == Source("out/" + path)) << path;
            }
        }
    }
}

namespace {

// Turns a WinZip AES zip of bsdtar's into what other makers write or what damage leaves, each word
// one change: "ae2" marks every entry vendor version 2 and leaves its CRC out (0 in both headers and
// the data descriptor), "crc0" leaves the CRC out but keeps the version, "data" flips one encrypted
// byte of d/big.bin, "mac" one byte of its authentication code.
const char *const kAesPatch = R"(import sys,struct,zipfile
path=sys.argv[1]; d=bytearray(open(path,'rb').read()); z=zipfile.ZipFile(path); infos=z.infolist()
e=d.rfind(b'PK\x05\x06'); p=struct.unpack_from('<I',d,e+16)[0]; heads=[]
for i in infos:
    heads.append((p,46,28,16)); n,x,c=struct.unpack_from('<HHH',d,p+28); p+=46+n+x+c
for i in infos:
    h=i.header_offset; n,x=struct.unpack_from('<HH',d,h+26); start=h+30+n+x; end=start+i.compress_size
    heads.append((h,30,26,14))
    if 'ae2' in sys.argv or 'crc0' in sys.argv:
        if i.flag_bits&8: d[end+4 if d[end:end+4]==b'PK\x07\x08' else end:][:4]=bytes(4)
    if i.filename=='d/big.bin':
        if 'data' in sys.argv: d[start+1000]^=1
        if 'mac' in sys.argv: d[end-3]^=1
for h,fixed,lens,crc in heads:
    if 'ae2' not in sys.argv and 'crc0' not in sys.argv: continue
    d[h+crc:h+crc+4]=bytes(4); n,x=struct.unpack_from('<HH',d,h+lens); q=h+fixed+n
    while q<h+fixed+n+x:
        i,l=struct.unpack_from('<HH',d,q)
        if i==0x9901 and 'ae2' in sys.argv: d[q+4:q+6]=struct.pack('<H',2)
        q+=4+l
open(path,'wb').write(d)
)";

} // namespace

// Vendor version 2 of WinZip AES leaves the CRC out on purpose: the authentication code checks the
// data, for every entry whatever its size. A wrong password, a changed byte of the data or of the
// code fails the entry; version 1 keeps its CRC check as well.
TEST_F(PluginExtractTest, ZipAesEntriesAreCheckedByTheirAuthenticationCode) {
    WriteFile(dir / "patch.py", kAesPatch);
    const struct {
        const char *patch;
        const wchar_t *password;
        Int32 big;   // the result of d/big.bin
        Int32 other; // of a.txt and z.txt
    } cases[] = {
        {"ae2", L"pass", NOperationResult::kOK, NOperationResult::kOK},
        {"ae2", L"wrong", NOperationResult::kWrongPassword, NOperationResult::kWrongPassword},
        {"ae2 data", L"pass", NOperationResult::kCRCError, NOperationResult::kOK},
        {"ae2 mac", L"pass", NOperationResult::kCRCError, NOperationResult::kOK},
        {"mac", L"pass", NOperationResult::kCRCError, NOperationResult::kOK},
        {"crc0", L"pass", NOperationResult::kCRCError, NOperationResult::kOK},
    };
    for (const char *method : {"store", "deflate"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(method) + " " + c.patch);
            const std::string name = std::string(method) + "-" + c.patch + ".zip";
            const std::string data = Make(
                name, std::string("bsdtar --format zip --options zip:encryption=aes256,zip:compression=") + method +
                          " --passphrase pass -cf %o a.txt d z.txt && " + kPy + " ../patch.py %o " + c.patch);
            HRESULT res;
            CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
            ASSERT_EQ(res, S_OK);
            const int a = IndexOf(arc, L"a.txt"), big = IndexOf(arc, L"d/big.bin"), z = IndexOf(arc, L"z.txt");
            ASSERT_TRUE(a >= 0 && big >= 0 && z >= 0);
            CMyComPtr<CExtractCallback> cb = PasswordCallback(EPasswordAnswer::kGive, c.password);
            ExtractItems(arc, nullptr, true, &res, cb);
            EXPECT_EQ(res, S_OK);
            EXPECT_EQ(cb->items[static_cast<UInt32>(big)].opRes, c.big);
            for (int i : {a, z})
                EXPECT_EQ(cb->items[static_cast<UInt32>(i)].opRes, c.other) << i;
            if (c.big != NOperationResult::kOK) continue;
            cb = PasswordCallback(EPasswordAnswer::kGive, c.password);
            ExtractItems(arc, nullptr, false, &res, cb);
            EXPECT_EQ(cb->items[static_cast<UInt32>(a)].data, Source("a.txt"));
            EXPECT_TRUE(cb->items[static_cast<UInt32>(big)].data == Source("d/big.bin"));
            EXPECT_EQ(cb->items[static_cast<UInt32>(z)].data, Source("z.txt"));
        }
    }
}

namespace {

// Writes a zip of entries packed by other tools where no archiver here writes them. Each argument
// after the output is name:method:source:flags; method 93 is Zstandard (two frames with flag 2), 95
// XZ, 98 PPMd (a header and no model's output: nothing here writes PPMd). Flags: p encrypts with
// ZipCrypto and the password "pass", c spoils the CRC, t cuts the last 8 bytes of the packed data,
// x spoils a byte three quarters into it, s declares 10 bytes.
const char *const kZipBuilder = R"(import os,sys,struct,zlib,lzma,subprocess
def zipcrypto(data,check):
    k=[0x12345678,0x23456789,0x34567890]
    crc=lambda v,c:zlib.crc32(bytes([c]),v^0xffffffff)^0xffffffff
    def upd(c):
        k[0]=crc(k[0],c); k[1]=((k[1]+(k[0]&255))*134775813+1)&0xffffffff; k[2]=crc(k[2],k[1]>>24)
    for c in b'pass': upd(c)
    out=bytearray()
    for p in bytes(11)+bytes([check])+data:
        t=(k[2]|2)&0xffff; out.append(p^((t*(t^1))>>8)&255); upd(p)
    return bytes(out)
zstd=lambda d:subprocess.run(['zstd','-q','-c'],input=d,stdout=subprocess.PIPE,check=True).stdout
out=bytearray(); cd=bytearray(); entries=sys.argv[2:]
for entry in entries:
    name,method,src,flags=entry.split(':'); method=int(method); raw=open(src,'rb').read()
    half=len(raw)//2
    comp={93:lambda:zstd(raw[:half])+zstd(raw[half:]) if '2' in flags else zstd(raw),
          95:lambda:lzma.compress(raw),98:lambda:struct.pack('<H',0xF5)+raw[:8],
          8:lambda:(lambda o:o.compress(raw)+o.flush())(zlib.compressobj(0 if '0' in flags else 6,8,-15))}[method]()
    c=zlib.crc32(raw)^(1 if 'c' in flags else 0); size=10 if 's' in flags else len(raw)
    if 't' in flags: comp=comp[:-8]
    if 'x' in flags: comp=comp[:len(comp)*3//4]+bytes([comp[len(comp)*3//4]^0x55])+comp[len(comp)*3//4+1:]
    if os.environ.get('RAW'): open(os.environ['RAW']+'/'+name,'wb').write(comp)
    if 'p' in flags: comp=zipcrypto(comp,c>>24)
    n=name.encode(); h=(63,1 if 'p' in flags else 0,method,0,0x21,c,len(comp),size,len(n))
    cd+=struct.pack('<IHHHHHHIIIHHHHHII',0x02014b50,0x31e,*h,0,0,0,0,0o100644<<16,len(out))+n
    out+=struct.pack('<IHHHHHIIIHH',0x04034b50,*h,0)+n+comp
end=struct.pack('<IHHHHIIH',0x06054b50,0,0,len(entries),len(entries),len(cd),len(out),0)
open(sys.argv[1],'wb').write(out+cd+end)
)";

} // namespace

// An entry that decodes to more than the directory declares gives the declared bytes and a data
// error, whoever decodes it and wherever its sizes stand.
TEST_F(PluginExtractTest, ZipEntryLongerThanDeclaredIsCutAndFailed) {
    WriteFile(dir / "build.py", kZipBuilder);
    // Python writes the entry, then its uncompressed size becomes 10 in both headers (or the data
    // descriptor of a streamed entry).
    const std::string shrink =
        std::string(kPy) +
        " -c \"import sys,struct,zipfile; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); "
        "i=zipfile.ZipFile(p).infolist()[0]; h=i.header_offset; n,x=struct.unpack_from('<HH',d,h+26); "
        "e=h+30+n+x+i.compress_size; e+=4 if d[e:e+4]==b'PK\\\\x07\\\\x08' else 0; "
        "d[(e+8 if i.flag_bits&8 else h+22):][:4]=struct.pack('<I',10); c=d.rfind(b'PK\\\\x01\\\\x02'); "
        "d[c+24:c+28]=struct.pack('<I',10); open(p,'wb').write(d)\" %o";
    const std::string write = std::string(kPy) + " -c \"import sys,zipfile; z=zipfile.ZipFile(";
    const struct {
        const char *file;
        std::string command;
    } cases[] = {
        {"deflate.zip",
         write + "sys.argv[1],'w',zipfile.ZIP_DEFLATED); z.write('d/big.bin'); z.close()\" %o && " + shrink},
        {"streamed.zip",
         write + "sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED); z.write('d/big.bin'); z.close()\" | cat > %o && " +
             shrink},
        {"zstd.zip", std::string(kPy) + " ../build.py %o d/big.bin:93:d/big.bin:s"},
        {"xz.zip", std::string(kPy) + " ../build.py %o d/big.bin:95:d/big.bin:s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = Make(c.file, c.command);
        HRESULT res;
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
        ASSERT_EQ(res, S_OK);
        ASSERT_EQ(NumItems(arc), 1u);
        CProp size;
        arc->GetProperty(0, kpidSize, &size);
        EXPECT_EQ(size.vt == VT_UI8 ? size.uhVal.QuadPart : 0, 10u);
        CMyComPtr<CExtractCallback> cb = ExtractItems(arc, nullptr, false, &res);
        EXPECT_EQ(res, S_OK);
        EXPECT_EQ(cb->items[0].opRes, NOperationResult::kDataError);
        EXPECT_EQ(cb->items[0].data, Source("d/big.bin").substr(0, 10));
    }
}

// Zstandard and XZ entries are decoded here (libzip reads neither), also behind ZipCrypto, a
// Zstandard entry of several frames too; their CRC is checked, and a cut or damaged stream fails
// with what was decoded before the damage. PPMd entries go to libarchive, whose verdict on a
// stream that is none is a data error, not a method it lacks; the entries after it read on.
TEST_F(PluginExtractTest, ZipZstdXzAndPpmdEntriesAreDecoded) {
    WriteFile(dir / "build.py", kZipBuilder);
    const std::string data = Make(
        "methods.zip", std::string(kPy) +
                           " ../build.py %o a.zst:93:a.txt: big.zst:93:d/big.bin:2 "
                           "a.xz:95:a.txt: big.xz:95:d/big.bin: enc.zst:93:d/big.bin:p "
                           "enc.xz:95:d/big.bin:p crc.zst:93:d/big.bin:c cut.zst:93:d/"
                           "big.bin:t cut.xz:95:d/big.bin:t ppmd:98:a.txt: a2.zst:93:a.txt: bad.xz:95:d/big.bin:x");
    HRESULT res;
    CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
    ASSERT_EQ(res, S_OK);
    CMyComPtr<CExtractCallback> cb =
        ExtractItems(arc, nullptr, false, &res, PasswordCallback(EPasswordAnswer::kGive, L"pass"));
    EXPECT_EQ(res, S_OK);
    const struct {
        const wchar_t *name;
        const char *source;
        Int32 result;
    } expected[] = {
        {L"a.zst", "a.txt", NOperationResult::kOK},
        {L"big.zst", "d/big.bin", NOperationResult::kOK},
        {L"a.xz", "a.txt", NOperationResult::kOK},
        {L"big.xz", "d/big.bin", NOperationResult::kOK},
        {L"enc.zst", "d/big.bin", NOperationResult::kOK},
        {L"enc.xz", "d/big.bin", NOperationResult::kOK},
        // The data comes out whole all the same.
        {L"crc.zst", "d/big.bin", NOperationResult::kCRCError},
        {L"cut.zst", nullptr, NOperationResult::kUnexpectedEnd},
        {L"cut.xz", nullptr, NOperationResult::kUnexpectedEnd},
        {L"ppmd", nullptr, NOperationResult::kDataError},
        {L"a2.zst", "a.txt", NOperationResult::kOK},
        {L"bad.xz", nullptr, NOperationResult::kDataError},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(Utf8(e.name));
        const int i = IndexOf(arc, e.name);
        ASSERT_GE(i, 0);
        const CItemResult &r = cb->items[static_cast<UInt32>(i)];
        EXPECT_EQ(r.opRes, e.result);
        if (e.source) {
            EXPECT_TRUE(r.data == Source(e.source));
        }
    }
    // What was decoded before the damage comes out.
    const std::string &bad = cb->items[static_cast<UInt32>(IndexOf(arc, L"bad.xz"))].data;
    EXPECT_GE(bad.size(), 100000u);
    EXPECT_TRUE(bad.compare(0, 100000, Source("d/big.bin"), 0, 100000) == 0);
}

namespace {

struct CZlibRead {
    std::string out;
    int result; // Z_STREAM_END, Z_DATA_ERROR, or Z_BUF_ERROR for a cut stream
};

// zlib's own reading of raw deflate data: the yardstick for every Deflate entry.
CZlibRead ZlibReads(const std::string &raw) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    inflateInit2(&z, -15);
    CZlibRead r;
    std::string buf(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    do {
        z.next_out = reinterpret_cast<Bytef *>(&buf[0]);
        z.avail_out = static_cast<uInt>(buf.size());
        r.result = inflate(&z, Z_NO_FLUSH);
        r.out.append(buf.data(), buf.size() - z.avail_out);
    } while (r.result == Z_OK);
    inflateEnd(&z);
    return r;
}

class CInflateWay {
public:
    explicit CInflateWay(const char *way) {
        if (way)
            setenv("TARNOVA_INFLATE", way, 1);
        else
            unsetenv("TARNOVA_INFLATE");
    }
    ~CInflateWay() { unsetenv("TARNOVA_INFLATE"); }
};

} // namespace

// Deflate entries give zlib's bytes and zlib's verdict, whether ISA-L decodes them (zlib taking over
// where it gives up, behind ZipCrypto too) or zlib alone: whole, zero-led, empty and stored streams,
// a wrong CRC, a cut stream and damaged ones.
TEST_F(PluginExtractTest, ZipDeflateEntriesReadAsZlibReadsThem) {
    WriteFile(dir / "build.py", kZipBuilder);
    std::string mixed, zeros(100000, '\0');
    unsigned x = 7;
    while (mixed.size() < 400000) {
        x = x * 1103515245u + 12345u;
        if (x % 4 == 0)
            for (unsigned n = (x >> 8) % 3000; n-- > 0;)
                mixed += static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
        else
            mixed += "line " + std::to_string((x >> 8) % 997) + " of the mixed text\n";
    }
    zeros += mixed.substr(0, 50000);
    WriteFile(dir / "src/mixed.bin", mixed);
    WriteFile(dir / "src/zeros.bin", zeros);
    WriteFile(dir / "src/empty", "");
    NPluginTest::Run("mkdir -p '" + dir / "raw" + "'");
    const std::string data = Make("deflate.zip", "RAW=../raw " + std::string(kPy) +
                                                     " ../build.py %o ok:8:mixed.bin: zeros:8:zeros.bin: "
                                                     "empty:8:empty: stored:8:mixed.bin:0 crc:8:mixed.bin:c "
                                                     "cut:8:mixed.bin:t bad:8:mixed.bin:x enc:8:mixed.bin:p "
                                                     "badenc:8:mixed.bin:xp");
    const struct {
        const wchar_t *name;
        const char *source;
    } entries[] = {{L"ok", "mixed.bin"},     {L"zeros", "zeros.bin"}, {L"empty", "empty"},
                   {L"stored", "mixed.bin"}, {L"crc", "mixed.bin"},   {L"cut", "mixed.bin"},
                   {L"bad", "mixed.bin"},    {L"enc", "mixed.bin"},   {L"badenc", "mixed.bin"}};
    for (const char *way : {static_cast<const char *>(nullptr), "zlib"}) {
        SCOPED_TRACE(way ? way : "ISA-L");
        CInflateWay inflateWay(way);
        for (bool test : {false, true}) {
            HRESULT res;
            CMyComPtr<IInArchive> arc = OpenArchive(lib, "zip", data, &res);
            ASSERT_EQ(res, S_OK);
            CMyComPtr<CExtractCallback> cb =
                ExtractItems(arc, nullptr, test, &res, PasswordCallback(EPasswordAnswer::kGive, L"pass"));
            EXPECT_EQ(res, S_OK);
            for (const auto &e : entries) {
                SCOPED_TRACE(Utf8(e.name) + (test ? " tested" : ""));
                const std::string source = Source(e.source);
                const CZlibRead want = ZlibReads(ReadFile(dir / ("raw/" + Utf8(e.name))));
                const Int32 result = want.result == Z_BUF_ERROR    ? NOperationResult::kUnexpectedEnd
                                     : want.result != Z_STREAM_END ? NOperationResult::kDataError
                                     : want.out != source || std::wstring(e.name) == L"crc"
                                         ? NOperationResult::kCRCError
                                         : NOperationResult::kOK;
                const int i = IndexOf(arc, e.name);
                ASSERT_GE(i, 0);
                const CItemResult &got = cb->items[static_cast<UInt32>(i)];
                EXPECT_EQ(got.opRes, result);
                if (!test) {
                    EXPECT_EQ(got.data.size(), std::min(want.out.size(), source.size()));
                    EXPECT_TRUE(got.data == want.out.substr(0, source.size()));
                }
            }
        }
    }
}
