// Folders of an opened archive as the panel sees them: listings (plain and flat), cells, columns,
// folder properties, sorting, binding, alternate streams and extraction of selected rows.
#include <gtest/gtest.h>

#include "archive/agent_fixture.h"
#include "common/Wildcard.h"
#include "test_support.h"

using namespace agentfx;
using NWindows::NCOM::CPropVariant;

namespace {

// Loads the registry once for the whole suite and gives each test its own TempDir, which is
// removed when the test ends.
class AgentFolder : public ::testing::Test {
protected:
    // The registry is process-wide, so a single load serves every test in the suite.
    static void SetUpTestSuite() { ASSERT_EQ(LoadRegistry(), S_OK); }
    TempDir dir;

    // Writes t.tar into the test's folder and opens it. EXPECT is used instead of ASSERT because
    // this helper returns a value, so a failure is recorded and the test carries on with whatever
    // COpened came back.
    COpened Tar(const std::vector<CEntry> &entries) {
        const std::string arc = dir / "t.tar";
        EXPECT_TRUE(MakeTar(arc, entries));
        COpened o = OpenArchive(arc);
        EXPECT_EQ(o.result, S_OK);
        return o;
    }
};

// Reads each row's kpidPrefix as text; outside flat mode the prefix is VT_EMPTY and shows as
// "<empty>".
std::vector<std::string> Prefixes(IFolderFolder *folder) {
    std::vector<std::string> v;
    UInt32 n = 0;
    folder->GetNumberOfItems(&n);
    for (UInt32 i = 0; i < n; i++)
        v.push_back(StrProp(folder, i, kpidPrefix));
    return v;
}

// Reads a 32-bit or 64-bit number; 999999 marks any other type, including VT_EMPTY or a failed
// read, so the test sees a mismatch rather than a zero.
UInt64 Num(IFolderFolder *folder, UInt32 index, PROPID propID) {
    CPropVariant prop;
    folder->GetProperty(index, propID, &prop);
    if (prop.vt == VT_UI4) return prop.ulVal;
    if (prop.vt == VT_UI8) return prop.uhVal.QuadPart;
    return 999999;
}

// Folder-level counterpart of StrProp, using the same markers.
std::string FolderText(IFolderFolder *folder, PROPID propID) {
    CPropVariant prop;
    if (folder->GetFolderProperty(propID, &prop) != S_OK) return "<fail>";
    if (prop.vt == VT_EMPTY) return "<empty>";
    if (prop.vt != VT_BSTR) return "<type>";
    return A(prop.bstrVal);
}

// Compares rows a and b on propID through IFolderCompare and folds the answer to -1, 0 or 1; the
// folder must answer IFolderCompare.
Int32 Compare(IFolderFolder *folder, UInt32 a, UInt32 b, PROPID propID, Int32 raw = 0) {
    CMyComPtr<IFolderCompare> cmp;
    folder->QueryInterface(IID_IFolderCompare, (void **)&cmp);
    const Int32 r = cmp->CompareItems(a, b, propID, raw);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Builds an item named only by its path, for handlers without a tree; name stays empty, so
// kpidName comes out VT_EMPTY.
CMemItem PathItem(const wchar_t *path, UInt64 size, bool isDir = false) {
    CMemItem it;
    it.path = path;
    it.size = size;
    it.isDir = isDir;
    return it;
}

// Builds an item named by its last part with a parent index, for tree handlers; a parent of -1
// puts it at the top.
CMemItem TreeItem(const wchar_t *name, int parent, bool isDir = false, UInt64 size = 0, bool isAlt = false) {
    CMemItem it;
    it.name = name;
    it.parent = parent;
    it.isDir = isDir;
    it.size = size;
    it.isAlt = isAlt;
    return it;
}

} // namespace

TEST_F(AgentFolder, ListingShowsSubFoldersByNameThenFilesInArchiveOrder) {
    // Folders A and b, which exist only as path parts, come first by name, then zeta.txt and
    // alpha.txt in member order. Row 0 is A: it holds only deep, which holds x, so its size is x's
    // 4 bytes, with one folder and one file below it.
    COpened o = Tar({{"zeta.txt", "1"}, {"b/in", "12"}, {"alpha.txt", "123"}, {"A/deep/x", "1234"}});
    EXPECT_EQ(Listing(o.root), (std::vector<std::string>{"A/", "b/", "zeta.txt", "alpha.txt"}));

    // Folder cells are the tree's sums; file cells come from the handler.
    EXPECT_EQ(Num(o.root, 0, kpidSize), 4u);
    EXPECT_EQ(Num(o.root, 0, kpidNumSubDirs), 1u);
    EXPECT_EQ(Num(o.root, 0, kpidNumSubFiles), 1u);
    EXPECT_EQ(Num(o.root, 3, kpidSize), 3u);
    CPropVariant subDirs;
    o.root->GetProperty(0, kpidNumSubDirs, &subDirs);
    // The count cells come as VT_UI4, not in the 64-bit type the size uses.
    EXPECT_EQ(subDirs.vt, VT_UI4);

    CMyComPtr<IFolderGetItemName> names;
    ASSERT_EQ(o.root->QueryInterface(IID_IFolderGetItemName, (void **)&names), S_OK);
    const wchar_t *name = nullptr;
    unsigned len = 0;
    // Row 3 is alpha.txt; a row in the root has no prefix, which comes back as a null pointer.
    ASSERT_EQ(names->GetItemName(3, &name, &len), S_OK);
    EXPECT_EQ(A(name, len), "alpha.txt");
    ASSERT_EQ(names->GetItemPrefix(3, &name, &len), S_OK);
    EXPECT_EQ(name, nullptr);
    // For folder row 0 this gives the sum below it, 4, matching its size cell.
    EXPECT_EQ(names->GetItemSize(0), 4u);
    EXPECT_EQ(names->GetItemSize(3), 3u);
}

TEST_F(AgentFolder, FlatModeListsFoldersBeforeTheirFilesWithPrefixes) {
    COpened o = Tar({{"a/y", "1"}, {"a/b/x", "2"}});
    CMyComPtr<IFolderSetFlatMode> flat;
    ASSERT_EQ(o.root->QueryInterface(IID_IFolderSetFlatMode, (void **)&flat), S_OK);
    // Before flat mode the root holds only folder a, so there is a single prefix, and it is empty.
    EXPECT_EQ(Prefixes(o.root), (std::vector<std::string>{"<empty>"}));

    UInt32 columns = 0, flatColumns = 0;
    o.root->GetNumberOfProperties(&columns);
    ASSERT_EQ(flat->SetFlatMode(1), S_OK);
    ASSERT_EQ(o.root->LoadItems(), S_OK);
    o.root->GetNumberOfProperties(&flatColumns);
    // Flat mode adds exactly one column, the prefix, as the column test shows.
    EXPECT_EQ(flatColumns, columns + 1);

    // Flat rows list every folder first and then every file; each prefix is the path of the folder
    // that holds the row, so x is under a/b/ and y under a/.
    EXPECT_EQ(Listing(o.root), (std::vector<std::string>{"a/", "b/", "x", "y"}));
    EXPECT_EQ(Prefixes(o.root), (std::vector<std::string>{"", "a/", "a/b/", "a/"}));
    // Folders are sized 0 in flat mode, files keep their size.
    EXPECT_EQ(Compare(o.root, 0, 2, kpidSize), -1);
    CMyComPtr<IFolderGetItemName> names;
    o.root->QueryInterface(IID_IFolderGetItemName, (void **)&names);
    // Row 0 is folder a: its flat size is 0, even though two one-byte files lie below it.
    EXPECT_EQ(names->GetItemSize(0), 0u);

    // A folder bound from a flat listing is a plain one.
    CMyComPtr<IFolderFolder> b;
    // Index 1 in the flat rows is folder b, so the folder bound from it lists x and has the path
    // a/b/.
    ASSERT_EQ(o.root->BindToFolder(1, &b), S_OK);
    EXPECT_EQ(Listing(b), std::vector<std::string>{"x"});
    EXPECT_EQ(FolderText(b, kpidPath), "a/b/");

    // The same listing from below the root: prefixes are relative to the listed folder.
    CMyComPtr<IFolderFolder> a = Bind(o.root, "a");
    CMyComPtr<IFolderSetFlatMode> flatA;
    a->QueryInterface(IID_IFolderSetFlatMode, (void **)&flatA);
    flatA->SetFlatMode(1);
    EXPECT_EQ(Listing(a), (std::vector<std::string>{"b/", "x", "y"}));
    // Relative to a, both b and y sit at the top with an empty prefix, while x sits under b/, so
    // its prefix is "b/" and not "a/b/".
    EXPECT_EQ(Prefixes(a), (std::vector<std::string>{"", "b/", ""}));
}

TEST_F(AgentFolder, FolderPropertiesDescribeTheListedFolder) {
    COpened o = Tar({{"a/b/x", "12"}, {"a/y", "3"}});
    EXPECT_EQ(FolderText(o.root, kpidType), "7-Dud.tar");
    EXPECT_EQ(FolderText(o.root, kpidPath), "");
    CPropVariant rootName;
    // The root's name is a null BSTR typed VT_BSTR, which FolderText would show as "<null>", so
    // the variant is checked directly.
    ASSERT_EQ(o.root->GetFolderProperty(kpidName, &rootName), S_OK);
    EXPECT_EQ(rootName.vt, VT_BSTR);
    EXPECT_EQ(rootName.bstrVal, nullptr);

    CMyComPtr<IFolderFolder> a = Bind(o.root, "a");
    CMyComPtr<IFolderFolder> b = Bind(a, "b");
    EXPECT_EQ(FolderText(b, kpidPath), "a/b/");
    EXPECT_EQ(FolderText(b, kpidName), "b");
    CPropVariant size, subFiles, readOnly;
    a->GetFolderProperty(kpidSize, &size);
    // Folder a holds y (1 byte) and, through b, x (2 bytes): the size is 3 and two files are
    // counted in all.
    EXPECT_EQ(size.uhVal.QuadPart, 3u);
    a->GetFolderProperty(kpidNumSubFiles, &subFiles);
    ASSERT_EQ(subFiles.vt, VT_UI4);
    EXPECT_EQ(subFiles.ulVal, 2u);
    a->GetFolderProperty(kpidReadOnly, &readOnly);
    ASSERT_EQ(readOnly.vt, VT_BOOL);
    EXPECT_FALSE(readOnly.boolVal);

    CMyComPtr<IFolderProperties> props;
    ASSERT_EQ(a->QueryInterface(IID_IFolderProperties, (void **)&props), S_OK);
    UInt32 n = 0;
    props->GetNumberOfFolderProperties(&n);
    // There are five folder-level properties in the order of expected, each with no name and the
    // type that the shared PROPID table gives.
    EXPECT_EQ(n, 5u);
    const PROPID expected[] = {kpidSize, kpidPackSize, kpidNumSubDirs, kpidNumSubFiles, kpidCRC};
    for (UInt32 i = 0; i < 5; i++) {
        BSTR name = (BSTR)1;
        PROPID id = 0;
        VARTYPE vt = 0;
        ASSERT_EQ(props->GetFolderPropertyInfo(i, &name, &id, &vt), S_OK);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(id, expected[i]);
        EXPECT_EQ(vt, k7z_PROPID_To_VARTYPE[id]);
    }
    BSTR name = nullptr;
    PROPID id = 0;
    VARTYPE vt = 0;
    // An index past the fifth property is refused.
    EXPECT_EQ(props->GetFolderPropertyInfo(5, &name, &id, &vt), E_INVALIDARG);

    CMyComPtr<IGetFolderArcProps> getArcProps;
    ASSERT_EQ(a->QueryInterface(IID_IGetFolderArcProps, (void **)&getArcProps), S_OK);
    CMyComPtr<IFolderArcProps> arcProps;
    ASSERT_EQ(getArcProps->GetFolderArcProps(&arcProps), S_OK);
    UInt32 levels = 0;
    arcProps->GetArcNumLevels(&levels);
    // One level, because the tar was opened directly rather than from inside another archive.
    EXPECT_EQ(levels, 1u);
}

TEST_F(AgentFolder, BindingToWhatIsNoFolderIsRefused) {
    COpened o = Tar({{"d/f", "1"}, {"file", "2"}});
    CMyComPtr<IFolderFolder> result;
    // Row 0 is folder d and row 1 the file. Binding the file row, an index past the rows, a file's
    // name or an unknown name each fails with E_INVALIDARG and leaves result null.
    EXPECT_EQ(o.root->BindToFolder(1, &result), E_INVALIDARG);
    EXPECT_EQ(o.root->BindToFolder(7, &result), E_INVALIDARG);
    EXPECT_EQ(o.root->BindToFolder(L"file", &result), E_INVALIDARG);
    EXPECT_EQ(o.root->BindToFolder(L"nothing", &result), E_INVALIDARG);
    EXPECT_EQ(result, nullptr);
    // The root has no parent: the call succeeds and gives a null folder.
    EXPECT_EQ(o.root->BindToParentFolder(&result), S_OK);
    EXPECT_EQ(result, nullptr);
    // Names are compared by the file-name rule.
    const bool caseSensitive = g_CaseSensitive;
    // The global is saved and restored around the bind so that later tests see it unchanged; with
    // case ignored, "D" finds folder d.
    g_CaseSensitive = false;
    EXPECT_EQ(o.root->BindToFolder(L"D", &result), S_OK);
    g_CaseSensitive = caseSensitive;
    EXPECT_NE(result, nullptr);
    // A path tree has no alternate streams.
    CMyComPtr<IFolderAltStreams> alt;
    ASSERT_EQ(o.root->QueryInterface(IID_IFolderAltStreams, (void **)&alt), S_OK);
    Int32 supported = 1;
    // Even for 0xFFFFFFFF the answer is 0, and binding succeeds but gives a null folder.
    alt->AreAltStreamsSupported(0xFFFFFFFF, &supported);
    EXPECT_EQ(supported, 0);
    CMyComPtr<IFolderFolder> streams;
    EXPECT_EQ(alt->BindToAltStreams(0xFFFFFFFF, &streams), S_OK);
    EXPECT_EQ(streams, nullptr);
}

TEST_F(AgentFolder, AnswersItsInterfacesAndNotTheDiskFolderOnes) {
    COpened o = Tar({{"f", "1"}});
    void *p = nullptr;
    for (const GUID *iid :
         {&IID_IFolderWasChanged, &IID_IFolderClone, &IID_IFolderCalcItemFullSize, &IID_IFolderGetSystemIconIndex}) {
        // Each refused interface must also leave p null.
        EXPECT_EQ(o.root->QueryInterface(*iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    for (const GUID *iid :
         {&IID_IUnknown, &IID_IFolderFolder, &IID_IFolderAltStreams, &IID_IFolderProperties, &IID_IArchiveGetRawProps,
          &IID_IGetFolderArcProps, &IID_IFolderCompare, &IID_IFolderGetItemName, &IID_IArchiveFolder,
          &IID_IArchiveFolderInternal, &IID_IInArchiveGetStream, &IID_IFolderOperations, &IID_IFolderSetFlatMode}) {
        ASSERT_EQ(o.root->QueryInterface(*iid, &p), S_OK);
        // Each granted pointer is released at once, so the loop leaves no reference behind.
        static_cast<IUnknown *>(p)->Release();
    }
    // Without raw properties in the handler.
    CMyComPtr<IArchiveGetRawProps> raw;
    o.root->QueryInterface(IID_IArchiveGetRawProps, (void **)&raw);
    UInt32 numRaw = 9, parent, parentType;
    // The tar handler has no raw props: none are listed, kpidName yields no data, and both the
    // info query and the parent query fail with E_FAIL.
    EXPECT_EQ(raw->GetNumRawProps(&numRaw), S_OK);
    EXPECT_EQ(numRaw, 0u);
    const void *data = (const void *)1;
    UInt32 size = 1, type = 1;
    EXPECT_EQ(raw->GetRawProp(0, kpidName, &data, &size, &type), S_OK);
    EXPECT_EQ(data, nullptr);
    BSTR name = nullptr;
    PROPID id;
    EXPECT_EQ(raw->GetRawPropInfo(0, &name, &id), E_FAIL);
    EXPECT_EQ(raw->GetParent(0, &parent, &parentType), E_FAIL);
}

TEST_F(AgentFolder, ColumnsAddFolderCountsAndANameColumnWhenThereIsNoPath) {
    // The real tar handler lists kpidPath: it is shown as kpidName.
    COpened o = Tar({{"f", "1"}});
    UInt32 handlerProps = 0, columns = 0;
    o.archive->GetNumberOfProperties(&handlerProps);
    o.root->GetNumberOfProperties(&columns);
    // kpidPath is swapped one-for-one for kpidName, so the two extra columns are the folder
    // counts.
    EXPECT_EQ(columns, handlerProps + 2);
    for (UInt32 i = 0; i < columns; i++) {
        BSTR name = (BSTR)1;
        PROPID id = 0;
        VARTYPE vt = 0;
        ASSERT_EQ(o.root->GetPropertyInfo(i, &name, &id, &vt), S_OK);
        EXPECT_EQ(name, nullptr);
        EXPECT_NE(id, (PROPID)kpidPath);
    }

    // The in-memory handler has two properties and no path: 2 + 1 + 2, and one more in flat mode.
    CMemHandler *h = new CMemHandler;
    CMyComPtr<IInArchive> holder = h;
    h->items.push_back(PathItem(L"x", 1));
    COpened m = OpenMem(h, false);
    ASSERT_EQ(m.result, S_OK);
    m.root->GetNumberOfProperties(&columns);
    EXPECT_EQ(columns, 5u);
    // Name comes first, then the handler's two properties, then the counts, typed VT_UI8 here even
    // though their cells come as VT_UI4.
    const PROPID ids[] = {kpidName, kpidSize, kpidCRC, kpidNumSubDirs, kpidNumSubFiles};
    const VARTYPE types[] = {VT_BSTR, VT_UI8, VT_UI4, VT_UI8, VT_UI8};
    for (UInt32 i = 0; i < 5; i++) {
        BSTR name = nullptr;
        PROPID id = 0;
        VARTYPE vt = 0;
        ASSERT_EQ(m.root->GetPropertyInfo(i, &name, &id, &vt), S_OK);
        EXPECT_EQ(id, ids[i]) << i;
        EXPECT_EQ(vt, types[i]) << i;
    }
    CMyComPtr<IFolderSetFlatMode> flat;
    m.root->QueryInterface(IID_IFolderSetFlatMode, (void **)&flat);
    flat->SetFlatMode(1);
    m.root->GetNumberOfProperties(&columns);
    EXPECT_EQ(columns, 6u);
    BSTR name = nullptr;
    PROPID id = 0;
    VARTYPE vt = 0;
    ASSERT_EQ(m.root->GetPropertyInfo(5, &name, &id, &vt), S_OK);
    // The flat-mode column is added last, after the counts.
    EXPECT_EQ(id, (PROPID)kpidPrefix);
}

// Sizes come in whatever unsigned width the handler chooses; the panel's size column reads them all.
TEST_F(AgentFolder, ItemSizeTakesEveryUnsignedWidth) {
    struct CCase {
        const wchar_t *name;
        VARTYPE type;
        UInt64 size;
    };
    const CCase cases[] = {
        {L"a", VT_UI1, 200}, {L"b", VT_UI2, 60000}, {L"c", VT_UI4, 4000000000u}, {L"d", VT_UI8, 5000000000u}};
    CMemHandler *h = new CMemHandler;
    CMyComPtr<IInArchive> holder = h;
    for (const CCase &c : cases) {
        h->items.push_back(PathItem(c.name, c.size));
        h->items.back().sizeType = c.type;
    }
    // A fifth row, e, has an undefined size, which reads as 0.
    h->items.push_back(PathItem(L"e", 0));
    h->items.back().sizeDefined = false;
    COpened o = OpenMem(h, false);
    ASSERT_EQ(o.result, S_OK);
    CMyComPtr<IFolderGetItemName> names;
    ASSERT_EQ(o.root->QueryInterface(IID_IFolderGetItemName, (void **)&names), S_OK);
    for (UInt32 i = 0; i < 4; i++)
        EXPECT_EQ(names->GetItemSize(i), cases[i].size) << i;
    EXPECT_EQ(names->GetItemSize(4), 0u);
    EXPECT_EQ(names->GetItemSize(5), 0u); // past the end
}

TEST_F(AgentFolder, SortingByNameIsNaturalAndFoldersComeFirst) {
    COpened o = Tar({{"file10.txt", "1"}, {"file2.txt", "1"}, {"File11.c", "1"}, {"d/x", "123456"}});
    // Rows: d/, file10.txt, file2.txt, File11.c
    EXPECT_EQ(Compare(o.root, 2, 1, kpidName), -1);
    EXPECT_EQ(Compare(o.root, 1, 3, kpidName), -1);
    EXPECT_EQ(Compare(o.root, 1, 1, kpidName), 0);
    // By extension, .c sorts before .txt.
    EXPECT_EQ(Compare(o.root, 3, 1, kpidExtension), -1);
    // Folder row 0 sorts ahead of the files on kpidIsDir, while two files compare equal.
    EXPECT_EQ(Compare(o.root, 0, 1, kpidIsDir), -1);
    EXPECT_EQ(Compare(o.root, 1, 2, kpidIsDir), 0);
    // Outside flat mode a folder sorts by the size of what it holds.
    EXPECT_EQ(Compare(o.root, 1, 0, kpidSize), -1);
    // Folder d holds one file against none for file10.txt, so the file row sorts first by count as
    // well; on kpidPrefix all rows are equal outside flat mode.
    EXPECT_EQ(Compare(o.root, 1, 0, kpidNumSubFiles), -1);
    EXPECT_EQ(Compare(o.root, 0, 1, kpidPrefix), 0);
}

TEST_F(AgentFolder, FailingSizeReadMakesRowsCompareEqual) {
    CMemHandler *h = new CMemHandler;
    CMyComPtr<IInArchive> holder = h;
    h->items.push_back(PathItem(L"a", 1));
    h->items.push_back(PathItem(L"b", 2));
    COpened o = OpenMem(h, false);
    ASSERT_EQ(o.result, S_OK);
    EXPECT_EQ(Compare(o.root, 0, 1, kpidSize), -1);
    // Changing the handler after opening affects the next compare, so sizes are read at the time
    // of comparing rather than kept from the open.
    h->items[1].sizeFails = true;
    EXPECT_EQ(Compare(o.root, 0, 1, kpidSize), 0);
    EXPECT_EQ(Compare(o.root, 1, 0, kpidSize), 0);
}

TEST_F(AgentFolder, FolderCrcIsItsOwnOrTheSumBelowWhenAllAreKnown) {
    CMemHandler *h = new CMemHandler;
    CMyComPtr<IInArchive> holder = h;
    CMemItem one = PathItem(L"sum/one", 1), two = PathItem(L"sum/two", 1);
    one.crcDefined = two.crcDefined = true;
    one.crc = 0x100;
    two.crc = 0x23;
    h->items.push_back(one);
    h->items.push_back(two);
    // Folder own has an item of its own carrying CRC 0xABCD, which it shows even though own/nocrc
    // has no CRC.
    CMemItem own = PathItem(L"own", 0, true);
    own.crcDefined = true;
    own.crc = 0xABCD;
    h->items.push_back(own);
    h->items.push_back(PathItem(L"own/nocrc", 5));
    h->items.push_back(PathItem(L"unknown/nocrc", 5));
    COpened o = OpenMem(h, false);
    ASSERT_EQ(o.result, S_OK);
    // Folders are listed by name; only own has an item of its own (index 2), while sum and unknown
    // exist only as parts of paths.
    EXPECT_EQ(Listing(o.root), (std::vector<std::string>{"own/", "sum/", "unknown/"}));
    EXPECT_EQ(Num(o.root, 0, kpidCRC), 0xABCDu);
    // Folder sum has no item, so its CRC is the sum of its files: 0x100 + 0x23 = 0x123.
    EXPECT_EQ(Num(o.root, 1, kpidCRC), 0x123u);
    CPropVariant none;
    o.root->GetProperty(2, kpidCRC, &none);
    // Folder unknown has a file without a CRC, so it gets none, and the same holds for the root,
    // which contains it.
    EXPECT_EQ(none.vt, VT_EMPTY);
    CPropVariant rootCrc;
    o.root->GetFolderProperty(kpidCRC, &rootCrc);
    EXPECT_EQ(rootCrc.vt, VT_EMPTY);
}

TEST_F(AgentFolder, ExtractingAFolderRowTakesItsItemAndEverythingBelowSorted) {
    CMemHandler *h = new CMemHandler;
    CMyComPtr<IInArchive> holder = h;
    h->items.push_back(PathItem(L"a/z", 1));     // 0
    h->items.push_back(PathItem(L"b", 1));       // 1
    h->items.push_back(PathItem(L"a/s/y", 1));   // 2
    h->items.push_back(PathItem(L"a", 0, true)); // 3
    h->items.push_back(PathItem(L"c/a", 1));     // 4
    COpened o = OpenMem(h, false);
    ASSERT_EQ(o.result, S_OK);
    CMyComPtr<IArchiveFolder> arcFolder;
    ASSERT_EQ(o.root->QueryInterface(IID_IArchiveFolder, (void **)&arcFolder), S_OK);
    CExtractRecorder *rec = new CExtractRecorder;
    CMyComPtr<IFolderArchiveExtractCallback> recHolder = rec;
    // Row 0 is folder a, built from items 0, 2 and 3. Extraction passes the handler a's own item,
    // a/z and a/s/y as 0, 2, 3 in sorted order, and c/a (item 4) stays out.
    const UInt32 rows[] = {0}; // folder a
    ASSERT_EQ(arcFolder->Extract(rows, 1, 0, 0, NExtract::NPathMode::kCurPaths, NExtract::NOverwriteMode::kOverwrite,
                                 W(dir / "out"), 1, rec),
              S_OK);
    EXPECT_EQ(h->extracted, (std::vector<UInt32>{0, 2, 3}));
    // A single total is announced for the whole selection.
    EXPECT_EQ(rec->totals.size(), 1u);
}

TEST_F(AgentFolder, ExtractingFromASubFolderWritesPathsRelativeToIt) {
    COpened o = Tar({{"top/sub/deeper/x.txt", "X"}, {"top/sub/y.txt", "Y"}, {"top/other.txt", "O"}});
    CMyComPtr<IFolderFolder> top = Bind(o.root, "top");
    CMyComPtr<IFolderFolder> sub = Bind(top, "sub");
    ASSERT_TRUE(sub);
    // Loads sub's rows so that indices 0 and 1 are deeper/ and y.txt.
    Listing(sub);
    CMyComPtr<IArchiveFolder> arcFolder;
    sub->QueryInterface(IID_IArchiveFolder, (void **)&arcFolder);
    CExtractRecorder *rec = new CExtractRecorder;
    CMyComPtr<IFolderArchiveExtractCallback> recHolder = rec;
    const UInt32 rows[] = {0, 1}; // deeper/, y.txt
    const std::string out = dir / "out/new";
    ASSERT_EQ(arcFolder->Extract(rows, 2, 0, 0, NExtract::NPathMode::kCurPaths, NExtract::NOverwriteMode::kOverwrite,
                                 W(out), 0, rec),
              S_OK);
    // Paths start below sub, so the files land at out/deeper/x.txt and out/y.txt, and the missing
    // out/new folder was created on the way; other.txt was not selected and is not written.
    EXPECT_EQ(ReadText(out + "/deeper/x.txt"), "X");
    EXPECT_EQ(ReadText(out + "/y.txt"), "Y");
    EXPECT_EQ(ReadText(out + "/other.txt"), "<missing>");
    EXPECT_EQ(ReadText(out + "/top/sub/y.txt"), "<missing>");
}

// Extraction out of an archive folder (the program's way) that stops inside an item, by a cancel or
// by a disk that takes no more, leaves no cut file under the item's name; the item before stays,
// and the refused write names the item.
TEST_F(AgentFolder, ExtractionStoppedInsideAnItemLeavesNoCutFile) {
    const std::string z = dir / "cut.zip";
    // Stored, so that the cut comes in the middle of the big item's data.
    ASSERT_EQ(Sh("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + z +
                 "', 'w'); z.writestr('first.txt', b'first'); z.writestr('big.bin', bytes(range(256)) * 16384); "
                 "z.writestr('last.txt', b'last'); z.close()\""),
              0);
    COpened o = OpenArchive(z);
    ASSERT_EQ(o.result, S_OK);
    ASSERT_EQ(Listing(o.root), (std::vector<std::string>{"first.txt", "big.bin", "last.txt"}));
    CMyComPtr<IArchiveFolder> arcFolder;
    ASSERT_EQ(o.root->QueryInterface(IID_IArchiveFolder, (void **)&arcFolder), S_OK);
    const UInt32 rows[] = {0, 1, 2};
    // Runs the same extraction twice into separate folders: once under a 1 MiB file size limit,
    // and once cancelled by progress past 1 MiB.
    for (const bool fullDisk : {false, true}) {
        SCOPED_TRACE(fullDisk ? "full disk" : "cancel");
        const std::string out = dir / (fullDisk ? "full" : "cancelled");
        CExtractRecorder *rec = new CExtractRecorder;
        CMyComPtr<IFolderArchiveExtractCallback> recHolder = rec;
        HRESULT res;
        if (fullDisk) {
            // The limit lasts only for the Extract call, since its scope ends with this block and
            // so before the checks.
            testsupport::CFileSizeLimit limit(1 << 20);
            res = arcFolder->Extract(rows, 3, 0, 0, NExtract::NPathMode::kCurPaths,
                                     NExtract::NOverwriteMode::kOverwrite, W(out), 0, rec);
        } else {
            rec->cancelAfter = 1 << 20;
            res = arcFolder->Extract(rows, 3, 0, 0, NExtract::NPathMode::kCurPaths,
                                     NExtract::NOverwriteMode::kOverwrite, W(out), 0, rec);
        }
        // In both runs only first.txt is left: the part of big.bin written before the stop is
        // gone, and last.txt was never reached.
        EXPECT_EQ(testsupport::DirEntries(out), (std::set<std::string>{"first.txt"}));
        EXPECT_EQ(ReadText(out + "/first.txt"), "first");
        if (fullDisk) {
            // The write refused with EFBIG comes back as its HRESULT, and exactly one message
            // names big.bin's output path.
            EXPECT_EQ(res, HRESULT_FROM_ERRNO(EFBIG));
            ASSERT_EQ(rec->errors.size(), 1u);
            EXPECT_EQ(rec->errors[0].find("Can not write output file : "), 0u) << rec->errors[0];
            EXPECT_NE(rec->errors[0].find(" : " + out + "/big.bin"), std::string::npos) << rec->errors[0];
        } else {
            // A cancel ends with E_ABORT and produces no error message.
            EXPECT_EQ(res, E_ABORT);
            EXPECT_TRUE(rec->errors.empty());
        }
    }
}

TEST_F(AgentFolder, ParentLinkFoldersBindStreamsAndListFlat) {
    CMemHandler *h = new CMemHandler;
    CMyComPtr<IInArchive> holder = h;
    // Parent indices form the tree: dir holds f and inner, inner holds g, top sits at the root,
    // and ads is a stream of f.
    h->items.push_back(TreeItem(L"dir", -1, true));          // 0
    h->items.push_back(TreeItem(L"f", 0, false, 5));         // 1
    h->items.push_back(TreeItem(L"ads", 1, false, 7, true)); // 2: stream of f
    h->items.push_back(TreeItem(L"top", -1, false, 3));      // 3
    h->items.push_back(TreeItem(L"inner", 0, true));         // 4
    h->items.push_back(TreeItem(L"g", 4, false, 1));         // 5
    COpened o = OpenMem(h, true);
    ASSERT_EQ(o.result, S_OK);
    // A tree level makes the agent build its parent-link tree in _proxy2.
    ASSERT_NE(o.agent->_proxy2, nullptr);

    EXPECT_EQ(Listing(o.root), (std::vector<std::string>{"dir/", "top"}));
    // dir's size of 6 is f (5) plus g (1); the 7 bytes of the stream ads do not count.
    EXPECT_EQ(Num(o.root, 0, kpidSize), 6u);
    CMyComPtr<IFolderFolder> d = Bind(o.root, "dir");
    ASSERT_TRUE(d);
    // Here rows keep item order instead of putting folders first: f (item 1) comes before inner
    // (item 4).
    EXPECT_EQ(Listing(d), (std::vector<std::string>{"f", "inner/"}));
    EXPECT_EQ(FolderText(d, kpidPath), "dir/");
    EXPECT_EQ(FolderText(d, kpidName), "dir");
    CMyComPtr<IFolderFolder> inner;
    ASSERT_EQ(d->BindToFolder(1, &inner), S_OK);
    CMyComPtr<IFolderFolder> up;
    // inner is row 1 of dir, and its parent is found as dir again.
    ASSERT_EQ(inner->BindToParentFolder(&up), S_OK);
    EXPECT_EQ(FolderText(up, kpidPath), "dir/");

    CMyComPtr<IFolderAltStreams> alt;
    d->QueryInterface(IID_IFolderAltStreams, (void **)&alt);
    Int32 supported = 0;
    // Row 0 of dir is f, which has a stream; row 1, inner, has none.
    alt->AreAltStreamsSupported(0, &supported);
    EXPECT_EQ(supported, 1);
    alt->AreAltStreamsSupported(1, &supported);
    EXPECT_EQ(supported, 0);
    CMyComPtr<IFolderFolder> streams;
    // Binding streams by name follows the file-name rule: "F" finds f only when case is ignored.
    ASSERT_EQ(alt->BindToAltStreams(L"F", &streams), g_CaseSensitive ? E_INVALIDARG : S_OK);
    streams.Release();
    // The 0u literal selects the index overload; a plain 0 could also convert to a name pointer.
    ASSERT_EQ(alt->BindToAltStreams(0u, &streams), S_OK);
    ASSERT_TRUE(streams);
    EXPECT_EQ(Listing(streams), std::vector<std::string>{"ads"});
    // The streams folder's path is its file's path followed by ':'.
    EXPECT_EQ(FolderText(streams, kpidPath), "dir/f:");
    // No streams of streams.
    CMyComPtr<IFolderAltStreams> alt2;
    streams->QueryInterface(IID_IFolderAltStreams, (void **)&alt2);
    alt2->AreAltStreamsSupported(0xFFFFFFFF, &supported);
    EXPECT_EQ(supported, 0);
    CMyComPtr<IFolderFolder> none;
    // inner has no streams, so binding them by name fails.
    EXPECT_EQ(alt->BindToAltStreams(L"inner", &none), E_INVALIDARG);

    // Flat from the root: parents first; the prefix is the folder path below the listed folder.
    CMyComPtr<IFolderSetFlatMode> flat;
    o.root->QueryInterface(IID_IFolderSetFlatMode, (void **)&flat);
    flat->SetFlatMode(1);
    // Flat rows follow the tree depth first, with dir, f, inner and g before top; the stream ads
    // is not listed.
    EXPECT_EQ(Listing(o.root), (std::vector<std::string>{"dir/", "f", "inner/", "g", "top"}));
    EXPECT_EQ(Prefixes(o.root), (std::vector<std::string>{"", "dir/", "dir/", "dir/inner/", ""}));
    CMyComPtr<IFolderGetItemName> names;
    o.root->QueryInterface(IID_IFolderGetItemName, (void **)&names);
    const wchar_t *prefix = nullptr;
    unsigned len = 0;
    // Row 3 is g, whose prefix names both folders above it.
    ASSERT_EQ(names->GetItemPrefix(3, &prefix, &len), S_OK);
    EXPECT_EQ(A(prefix, len), "dir/inner/");

    // Selecting a folder and a row below it extracts each item once, in order.
    CMyComPtr<IArchiveFolder> arcFolder;
    o.root->QueryInterface(IID_IArchiveFolder, (void **)&arcFolder);
    // Rows 3 (g) and 0 (dir) overlap, since g lies in dir. The handler gets dir's items 0, 1, 4
    // and 5 once each in sorted order, without the stream ads (2), and no callback is needed.
    const UInt32 rows[] = {3, 0};
    ASSERT_EQ(arcFolder->Extract(rows, 2, 0, 0, NExtract::NPathMode::kNoPaths, NExtract::NOverwriteMode::kOverwrite,
                                 W(dir / "out"), 1, nullptr),
              S_OK);
    EXPECT_EQ(h->extracted, (std::vector<UInt32>{0, 1, 4, 5}));
}

// Folders bound before a reopen find their own path in the new tree, even though the names the old tree borrowed from
// the handler went with the handler's old data.
TEST_F(AgentFolder, ParentLinkFoldersFollowAReopenThatDropsTheHandlersData) {
    CMemHandler *h = new CMemHandler;
    CMyComPtr<IInArchive> holder = h;
    h->items.push_back(TreeItem(L"dir", -1, true));        // 0
    h->items.push_back(TreeItem(L"f", 0));                 // 1
    h->items.push_back(TreeItem(L"inner", 0, true));       // 2
    h->items.push_back(TreeItem(L"g", 2));                 // 3
    h->items.push_back(TreeItem(L"s", 1, false, 1, true)); // 4: stream of f
    COpened o = OpenMem(h, true);
    ASSERT_EQ(o.result, S_OK);
    // Three folders are bound before the reopen: dir, dir/inner and the streams of dir/f.
    CMyComPtr<IFolderFolder> d = Bind(o.root, "dir");
    CMyComPtr<IFolderFolder> inner = Bind(d, "inner");
    CMyComPtr<IFolderAltStreams> alt;
    d->QueryInterface(IID_IFolderAltStreams, (void **)&alt);
    CMyComPtr<IFolderFolder> streams;
    ASSERT_EQ(alt->BindToAltStreams(L"f", &streams), S_OK);
    ASSERT_TRUE(inner && streams);

    // The new tree keeps the same paths under other indices and with other contents: h in inner,
    // stream t on f, and a new top.
    h->itemsOnReopen.push_back(TreeItem(L"top", -1));              // 0
    h->itemsOnReopen.push_back(TreeItem(L"dir", -1, true));        // 1
    h->itemsOnReopen.push_back(TreeItem(L"inner", 1, true));       // 2
    h->itemsOnReopen.push_back(TreeItem(L"h", 2));                 // 3
    h->itemsOnReopen.push_back(TreeItem(L"f", 1));                 // 4
    h->itemsOnReopen.push_back(TreeItem(L"t", 4, false, 1, true)); // 5: stream of f
    // ReOpen goes through _archiveFilePath, so a one-byte file is placed there; the in-memory
    // handler's Open ignores its stream.
    ASSERT_TRUE(WriteText(dir / "arc", "x"));
    o.agent->_archiveFilePath = W(dir / "arc");
    ASSERT_EQ(o.archive->ReOpen(nullptr), S_OK);

    // Each folder bound earlier is found again by its path and lists the new contents in the new
    // item order.
    EXPECT_EQ(FolderText(inner, kpidPath), "dir/inner/");
    EXPECT_EQ(Listing(inner), std::vector<std::string>{"h"});
    EXPECT_EQ(Listing(d), (std::vector<std::string>{"inner/", "f"}));
    EXPECT_EQ(FolderText(streams, kpidPath), "dir/f:");
    EXPECT_EQ(Listing(streams), std::vector<std::string>{"t"});
    // The root lists top before dir, following the new item order.
    EXPECT_EQ(Listing(o.root), (std::vector<std::string>{"top", "dir/"}));
}

TEST_F(AgentFolder, ItemStreamComesFromTheHandlerWhenItHasOne) {
    ASSERT_TRUE(WriteText(dir / "note.txt", "compressed text"));
    // gzip replaces note.txt with note.txt.gz, which is then opened as a single-item archive.
    ASSERT_EQ(Sh("gzip -n '" + dir / "note.txt" + "'"), 0);
    COpened o = OpenArchive(dir / "note.txt.gz");
    ASSERT_EQ(o.result, S_OK);
    ASSERT_EQ(Listing(o.root), std::vector<std::string>{"note.txt"});
    CMyComPtr<IInArchiveGetStream> getStream;
    ASSERT_EQ(o.root->QueryInterface(IID_IInArchiveGetStream, (void **)&getStream), S_OK);
    CMyComPtr<ISequentialInStream> stream;
    ASSERT_EQ(getStream->GetStream(0, &stream), S_OK);
    ASSERT_TRUE(stream);
    char buf[64];
    // The 64-byte buffer is larger than the 15-byte text, so ReadStream stops at the stream's end
    // and size returns the count actually read.
    size_t size = sizeof(buf);
    ASSERT_EQ(ReadStream(stream, buf, &size), S_OK);
    EXPECT_EQ(std::string(buf, size), "compressed text");

    // A tar handler gives no item streams: nothing, and no error.
    COpened t = Tar({{"f", "1"}});
    CMyComPtr<IInArchiveGetStream> tarGetStream;
    t.root->QueryInterface(IID_IInArchiveGetStream, (void **)&tarGetStream);
    CMyComPtr<ISequentialInStream> none;
    EXPECT_EQ(tarGetStream->GetStream(0, &none), S_OK);
    EXPECT_EQ(none, nullptr);
}
