// The compress dialog's option lists, memory estimate, volume sizes and the writer options made
// from the dialog's choices; and the update callback's own answers.
#include <gtest/gtest.h>

#include <errno.h>

#include "CompressionOptions.h"
#include "ProgressSync.h"
#include "UpdateCallbackGUI.h"
#include "UpdateGUI.h"
#include "app_test_support.h"
#include "test_support.h"
#include "zipwindow.h"

using namespace NCompressDialog;
using testsupport::S;
using testsupport::U;

namespace {

// Registers the shared application environment for the whole test binary; keeping the pointer in a
// namespace-scope constant makes the registration happen during static initialisation, before the
// tests run.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new apptest::CAppEnvironment);

// One mebibyte, 1,048,576 bytes. It is kept 64-bit so that products such as 1536 * kMiB and 650 *
// kMiB do not wrap.
const UInt64 kMiB = (UInt64)1 << 20;

// Builds a dialog choice for a format name. The row and the zip flag come from the format table
// and the rest from the arguments. By default it has one thread, four processors and 16 GiB of
// RAM, which GetRamLimit turns into the limit the option code compares estimates against.
CChoice Choice(const char *format, UInt32 level, EMethodID method, UInt32 threads = 1, UInt32 cpus = 4,
               UInt64 ram = (UInt64)16 << 30) {
    CChoice c;
    c.Row = &FindFormatRow(U(format));
    c.IsZip = IsZipFormat(U(format));
    c.Level = level;
    c.Method = method;
    c.NumThreads = threads;
    c.NumProcessors = cpus;
    c.RamLimit = GetRamLimit(ram);
    return c;
}

// Joins every entry label with commas, so a whole list can be compared as one string; an empty
// list gives "".
std::string Labels(const CList &list) {
    std::string s;
    for (unsigned i = 0; i < list.Entries.Size(); i++)
        s += (s.empty() ? "" : ",") + S(list.Entries[i].Label);
    return s;
}

std::string SelectedLabel(const CList &list) {
    return list.Selected < 0 ? "<none>" : S(list.Entries[(unsigned)list.Selected].Label);
}

} // namespace

// Units scale by powers of 1024 in either case, so "1.5G" is 1.5 × 2^30 = 3 × 2^29. A further
// number after a space is a second size ("100 200k"), while the text after "650M" is dropped.
// 16777215t is (2^24 − 1) · 2^40 and still fits in 64 bits; 16777216t is 2^64 and is refused, as
// is 2^64 written out. Zero, a size under one byte (0.0001k is about 0.1 byte), an unknown unit
// and a fraction without a unit are refused.
TEST(CompressionOptions, VolumeSizesParseWithUnitsAndOverflowChecks) {
    struct {
        const char *text;
        bool ok;
        std::vector<UInt64> sizes;
    } const cases[] = {
        {"650M - CD", true, {650 * kMiB}},
        {"10M", true, {10 * kMiB}},
        {"700m", true, {700 * kMiB}},
        {"1.5G", true, {(UInt64)3 << 29}},
        {"2g", true, {(UInt64)2 << 30}},
        {"100 200k", true, {100, 200 << 10}},
        {"10b", true, {10}},
        {"16777215t", true, {(UInt64)16777215 << 40}},
        {"16777216t", false, {}},
        {"18446744073709551616", false, {}},
        {"0", false, {}},
        {"0.0001k", false, {}},
        {"abc", false, {}},
        {"10x", false, {}},
        {"1.5", false, {}},
    };
    for (const auto &c : cases) {
        CRecordVector<UInt64> sizes;
        EXPECT_EQ(ParseVolumeSizes(U(c.text), sizes), c.ok) << c.text;
        // The test leaves the vector unchecked when a text is refused, so only accepted texts are
        // compared.
        if (!c.ok) continue;
        // Copies the CRecordVector into a std::vector so gtest can compare and print it.
        std::vector<UInt64> got(sizes.ConstData(), sizes.ConstData() + sizes.Size());
        EXPECT_EQ(got, c.sizes) << c.text;
    }
}

TEST(CompressionOptions, MemoryEstimateIsComputedIn64Bits) {
    const UInt64 d = 1536 * kMiB;
    // Four LZMA2 threads at level 9: two block threads, each far past 4 GiB together.
    const UInt64 usage = GetMemoryUsage(Choice("7z", 9, kLZMA2, 4), d);
    EXPECT_GT(usage, (UInt64)4 << 30);
    // 29 MiB of filter, then two block threads of 4h + 8D + 2 MiB + 6 MiB + 2D each; h is the
    // hash size, 1536 MiB rounded up to a power of two and halved twice.
    const UInt64 h = (UInt64)1 << 29;
    const UInt64 block = 4 * h + 8 * d + 2 * kMiB + 6 * kMiB + 2 * d;
    // Worked out: h = 512 MiB, so one block is 2048 + 12288 + 8 + 3072 = 17416 MiB. The total is
    // 29 + 2 × 17416 = 34861 MiB, about 34 GiB, a sum a 32-bit value could not hold.
    EXPECT_EQ(usage, 29 * kMiB + 2 * block);
    // At level 0 the estimate is a flat 1 MiB, whatever the dictionary is.
    EXPECT_EQ(GetMemoryUsage(Choice("7z", 0, kLZMA2), d), kMiB);
    // Deflate with four threads: 4 × 32 MiB + 3 MiB = 131 MiB.
    EXPECT_EQ(GetMemoryUsage(Choice("zip", 5, kDeflate, 4), 32 << 10), 4 * 32 * kMiB + 3 * kMiB);
    // With no format row and no method, the estimate is all 64 bits set.
    EXPECT_EQ(GetMemoryUsage(Choice("", 5, kNoMethod), d), (UInt64)(Int64)-1);
}

TEST(CompressionOptions, DictionaryListFollowsMethodLevelAndMemory) {
    CList list;
    // Passing kUnset as the stored value means there is no earlier choice, so the level's own
    // default is selected: 16 MB at level 5.
    BuildDictionaryList(Choice("7z", 5, kLZMA2), kUnset, list);
    EXPECT_EQ(S(list.Entries.Front().Label), "64 KB");
    EXPECT_EQ(S(list.Entries.Back().Label), "1536 MB");
    EXPECT_EQ(SelectedLabel(list), "16 MB");

    // With 1 GiB of memory the default stays within 1008 MiB though bigger sizes are listed.
    const CChoice small = Choice("7z", 9, kLZMA2, 1, 4, (UInt64)1 << 30);
    BuildDictionaryList(small, 1536 * kMiB, list);
    EXPECT_EQ(S(list.Entries.Back().Label), "1536 MB");
    // The selected entry is the largest whose estimate stays within 1008 MiB; the next entry up
    // must already go past it.
    EXPECT_LE(GetMemoryUsage(small, list.Value()), 1008 * kMiB);
    EXPECT_GT(GetMemoryUsage(small, (UInt64)list.Entries[(unsigned)list.Selected + 1].Value), 1008 * kMiB);

    BuildDictionaryList(Choice("7z", 9, kPPMd), kUnset, list);
    EXPECT_EQ(S(list.Entries.Back().Label), "1024 MB");
    EXPECT_EQ(SelectedLabel(list), "192 MB");
    BuildDictionaryList(Choice("7z", 3, kBZip2), kUnset, list);
    EXPECT_EQ(Labels(list), "100 KB,200 KB,300 KB,400 KB,500 KB,600 KB,700 KB,800 KB,900 KB");
    EXPECT_EQ(SelectedLabel(list), "500 KB");
    // Deflate lists a single fixed 32 KB window, and no value counts as specified for it.
    BuildDictionaryList(Choice("zip", 5, kDeflate), kUnset, list);
    EXPECT_EQ(Labels(list), "32 KB");
    EXPECT_EQ(list.SpecifiedValue(), kUnset);
    BuildDictionaryList(Choice("zip", 5, kPPMdZip), kUnset, list);
    EXPECT_EQ(SelectedLabel(list), "16 MB");
}

TEST(CompressionOptions, LevelMethodSolidThreadAndEncryptionLists) {
    CList list;
    // GZip offers four levels; tar offers only storing.
    BuildLevelList(FindFormatRow(U("GZip")), kUnset, list);
    EXPECT_EQ(Labels(list), "最快,标准,较好,最好");
    BuildLevelList(FindFormatRow(U("tar")), kUnset, list);
    EXPECT_EQ(Labels(list), "存储");
    // A stored level of 12 is not a listed level, yet it still selects the "最好" entry.
    BuildLevelList(FindFormatRow(U("7z")), 12, list);
    EXPECT_EQ(SelectedLabel(list), "最好");

    // At level 0 the 7z method list is empty.
    BuildMethodList(Choice("7z", 0, kNoMethod), UString(), list);
    EXPECT_TRUE(list.Entries.IsEmpty());
    // The stored name "lzma" selects "LZMA", so the stored name is matched without regard to case.
    BuildMethodList(Choice("zip", 5, kNoMethod), UString(L"lzma"), list);
    EXPECT_EQ(Labels(list), "Deflate,BZip2,LZMA");
    EXPECT_EQ(list.Value(), (UInt32)kLZMA);
    // A stored choice that is no longer offered falls back to the first method.
    for (const wchar_t *gone : {L"PPMd", L"Deflate64"}) {
        BuildMethodList(Choice("zip", 5, kNoMethod), UString(gone), list);
        EXPECT_EQ(list.Value(), (UInt32)kDeflate);
    }

    // A 16 MiB dictionary with no stored solid choice selects 2 GB, which SolidBlockSize turns
    // into 2^31 bytes.
    BuildSolidList(Choice("7z", 5, kLZMA2), 16 << 20, kUnset, list);
    EXPECT_EQ(SelectedLabel(list), "2 GB");
    EXPECT_EQ(SolidBlockSize(list.Value()), (UInt64)1 << 31);
    // With an unset dictionary the default is fully solid, and the block size is all 64 bits set.
    BuildSolidList(Choice("7z", 5, kLZMA2), kUnset, kUnset, list);
    EXPECT_EQ(SelectedLabel(list), "固实");
    EXPECT_EQ(SolidBlockSize(list.Value()), (UInt64)(Int64)-1);
    // A stored 0 selects the non-solid entry.
    BuildSolidList(Choice("7z", 5, kLZMA2), kUnset, 0, list);
    EXPECT_EQ(SelectedLabel(list), "非固实");
    BuildSolidList(Choice("7z", 0, kNoMethod), kUnset, kUnset, list);
    EXPECT_TRUE(list.Entries.IsEmpty());

    struct {
        const char *format;
        EMethodID method;
        const char *last;
    } const threads[] = {{"7z", kLZMA2, "8"}, {"7z", kLZMA, "2"}, {"7z", kPPMd, "1"}, {"zip", kDeflate, "8"}};
    for (const auto &t : threads) {
        BuildThreadList(Choice(t.format, 5, t.method, 1, 4), kUnset, list);
        EXPECT_EQ(S(list.Entries.Back().Label), t.last) << t.format << " " << t.method;
    }
    // GZip offers no thread list at all.
    BuildThreadList(Choice("GZip", 5, kDeflate), kUnset, list);
    EXPECT_TRUE(list.Entries.IsEmpty());

    // EncryptionMethodText returns the stored zip method, and returns "" when nothing is stored or
    // when the format is 7z.
    BuildEncryptionList(U("zip"), U("AES256"), list);
    EXPECT_EQ(S(EncryptionMethodText(list)), "AES256");
    BuildEncryptionList(U("zip"), UString(), list);
    EXPECT_EQ(S(EncryptionMethodText(list)), "");
    BuildEncryptionList(U("7z"), UString(), list);
    EXPECT_EQ(S(EncryptionMethodText(list)), "");
}

TEST(CompressionOptions, WriterOptionsFromTheDialogsChoices) {
    struct {
        const char *name;
        bool is7z;
        std::function<void(zip_info &)> set;
        const char *props;
    } const cases[] = {
        {"7z defaults", true,
         [](zip_info &i) {
             // The comma operator chains the assignments. Order 32 goes out as "0fb" for LZMA2,
             // the dictionary goes out in bytes with a B suffix, and a solid block size of 0 goes
             // out as "s=0B".
             i.level = 5, i.method = L"LZMA2", i.dictionary = 16 << 20, i.order = 32;
             i.solid_allowed = i.multithread_allowed = i.encrypt_headers_allowed = true;
             i.solid_block_size = 0, i.num_threads = 2;
         },
         "x=5 0=LZMA2 0d=16777216B 0fb=32 s=0B mt=2"},
        // Names are encrypted only by a choice; no choice leaves an archive's names as they are.
        {"7z names encrypted", true, [](zip_info &i) { i.encrypt_headers_allowed = i.encrypt_headers = true; },
         "he=on"},
        {"7z method in the parameters", true,
         [](zip_info &i) {
             i.level = 9, i.method = L"LZMA2", i.dictionary = 1 << 20, i.multithread_allowed = true, i.num_threads = 4;
             // When the parameters name method 0 themselves, the dialog's method and dictionary
             // are left out. The parameters follow the dialog's own properties, so their "mt=1"
             // comes after "mt=4".
             i.parameters = L"0=BZip2 mt=1 qs";
         },
         "x=9 mt=4 0=BZip2 mt=1 qs"},
        {"zip PPMd", false,
         [](zip_info &i) {
             // With order_mode set, zip PPMd writes the dictionary as "mem" and the order as "o".
             i.level = 5, i.method = L"PPMd", i.order_mode = true, i.dictionary = 16 << 20, i.order = 8;
             i.encryption_method = L"AES256";
         },
         "x=5 m=PPMd mem=16777216B o=8 em=AES256"},
        {"zip Deflate", false, [](zip_info &i) { i.method = L"Deflate", i.order = 64; }, "m=Deflate fb=64"},
        {"tar", false, [](zip_info &) {}, ""},
    };
    for (const auto &c : cases) {
        zip_info info;
        c.set(info);
        CObjectVector<CProperty> props;
        SetOutProperties(props, info, c.is7z);
        std::string s;
        for (unsigned i = 0; i < props.Size(); i++)
            s += (s.empty() ? "" : " ") + S(props[i].Name) + (props[i].Value.IsEmpty() ? "" : "=" + S(props[i].Value));
        EXPECT_EQ(s, c.props) << c.name;
    }
}

// A file the writer could not read as it was listed is named in a warning, and the run ends with
// the exit value of files that could not be read.
TEST(UpdateCallback, FileChangedWhileReadIsAWarningNamingIt) {
    CUpdateCallbackGUI cb;
    cb.Init();
    // The first item ends with result 0 and the second with result 1. Only the second is recorded
    // as failed, but both count in files_done.
    EXPECT_EQ(cb.GetStream(L"dir/a.txt", false, false, 0), S_OK);
    EXPECT_EQ(cb.SetOperationResult(0), S_OK);
    EXPECT_EQ(cb.GetStream(L"dir/变了.txt", false, false, 0), S_OK);
    EXPECT_EQ(cb.SetOperationResult(1), S_OK);
    ASSERT_EQ(cb.failed_files.Size(), 1u);
    EXPECT_EQ(S(cb.failed_files[0]), "dir/变了.txt");
    ASSERT_EQ(cb.Sync().messages.Size(), 1u);
    EXPECT_EQ(S(cb.Sync().messages[0]), "dir/变了.txt\n文件在读取时被更改");
    EXPECT_EQ(cb.files_done, 2u);
}

// A special file left out and a name stored otherwise are each a warning naming the file and saying
// what happened to it, and the run ends with the exit value of a warning.
TEST(UpdateCallback, ItemsLeftOutOrRenamedAreWarningsNamingThem) {
    CUpdateCallbackGUI cb;
    cb.Init();
    // Counts are taken relative to whatever messages exist after Init.
    const unsigned before = cb.Sync().messages.Size();
    // A file that cannot be opened with EOPNOTSUPP is skipped with S_FALSE, and the file is still
    // listed as failed.
    EXPECT_EQ(cb.OpenFileError(U("/d/p"), EOPNOTSUPP), S_FALSE);
    // The name stored in the archive holds U+FFFD where the original could not be kept.
    EXPECT_EQ(cb.NameStoredOtherwise(U("/d/bad.txt"), U("d/b\uFFFD.txt")), S_OK);
    ASSERT_EQ(cb.failed_files.Size(), 2u);
    ASSERT_EQ(cb.Sync().messages.Size(), before + 2);
    EXPECT_EQ(S(cb.Sync().messages[before]), "/d/p\n不是普通文件（管道、套接字或设备），未添加");
    EXPECT_EQ(S(cb.Sync().messages[before + 1]), "/d/bad.txt\n文件名无法原样存入压缩包，已存为：d/b\uFFFD.txt");
}

TEST(UpdateCallback, OperationTextsAndPasswordWithoutAPrompt) {
    CUpdateCallbackGUI cb;
    cb.Init();
    // Operation 7 shows its own status text. Operation 8 clears the status and shows the given
    // name as the file path.
    EXPECT_EQ(cb.SetOperation_Base(7, L"x", false), S_OK);
    EXPECT_EQ(S(cb.Sync().status), "正在创建文件头");
    EXPECT_EQ(cb.SetOperation_Base(8, L"name", false), S_OK);
    EXPECT_EQ(S(cb.Sync().status), "");
    EXPECT_EQ(S(cb.Sync().filePath), "name");

    // Both outputs start with values that must be overwritten: with no password, the flag becomes
    // 0 and the string is empty but allocated.
    Int32 defined = 5;
    BSTR pw = nullptr;
    EXPECT_EQ(cb.CryptoGetTextPassword2(&defined, &pw), S_OK);
    EXPECT_EQ(defined, 0);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(std::wstring(pw), L"");
    // The caller owns the returned BSTR.
    SysFreeString(pw);

    // No main window: the prompt cannot open and counts as cancelled; the state stays.
    cb.ask_password = true;
    EXPECT_EQ(cb.CryptoGetTextPassword2(&defined, &pw), E_ABORT);
    EXPECT_FALSE(cb.password_defined);

    // A missing file (errno 2) is skipped with S_FALSE and listed as failed.
    EXPECT_EQ(cb.OpenFileError(U("/gone"), 2), S_FALSE);
    ASSERT_EQ(cb.failed_files.Size(), 1u);
    // An extract result of 0 adds no message, so only the open error's message is there.
    EXPECT_EQ(cb.ReportExtractResult(0, 0, L"x"), S_OK);
    EXPECT_EQ(cb.Sync().messages.Size(), 1u);
}
