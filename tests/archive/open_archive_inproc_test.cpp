// Cases that the real plug-in cannot produce, with small handlers of the test's own: parent links in
// a loop, archives nested deeper than the chain goes, signatures away from the archive start, and
// records that a handler places behind the scan position. The test formats are built into this
// program; its registry loads no plug-in library.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/common/BufInStream.h"
#include "archive/common/LimitedStreams.h"
#include "archive/common/RegisterArc.h"
#include "archive/common/StreamUtils.h"
#include "archive/ui-common/ArchiveLink.h"
#include "archive/ui-common/ParserHandler.h"
#include "windows/PropVariant.h"
#include "test_support.h"

using NWindows::NCOM::CPropVariant;
using testsupport::Bracketed;
using testsupport::TempFolder;
using testsupport::W;

namespace {

// Rewinds to offset 0 before reading, so the caller gets the whole stream wherever its position
// was left. It reads 4096-byte chunks until a read returns zero bytes. The first failing HRESULT
// from Seek or Read is passed straight back through RINOK.
HRESULT ReadAll(IInStream *stream, std::string &data) {
    RINOK(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    data.clear();
    char buf[4096];
    for (;;) {
        UInt32 n = 0;
        RINOK(stream->Read(buf, sizeof(buf), &n));
        if (n == 0) return S_OK;
        data.append(buf, n);
    }
}

// Shared plumbing of the test handlers: one stream, a few items, no extraction.
class CTestHandlerBase : public IInArchive, public IInArchiveGetStream, public CMyUnknownImp {
protected:
    // Held only while the handler is open. Close releases it, and GetArchiveProperty reports
    // kpv_ErrorFlags_IsNotArc while it is null, so this pointer doubles as the open/closed flag.
    CMyComPtr<IInStream> _stream;
    // The single item's bytes as a subclass fills them in; GetProperty reports their length as
    // kpidSize.
    std::string _data;
    // Reported as kpidPhySize; it stays zero unless a subclass's Open sets it.
    UInt64 _phySize = 0;
    // Reported as kpidOffset only while _offsetDefined is set, so a handler that never sets the
    // flag reports no offset at all.
    Int64 _offset = 0;
    bool _offsetDefined = false;

public:
    // QueryInterface answers for IInArchive and IInArchiveGetStream; CTreeHandler repeats the
    // macro to add IArchiveGetRawProps.
    COM_UNKNOWN_IMP(IInArchive, IInArchiveGetStream)
    HRESULT Close() override {
        // Dropping the stream is what makes the error-flags property say "not an archive" after a
        // close.
        _stream.Release();
        return S_OK;
    }
    // Always one item, whatever the content; CTreeHandler overrides this with the size of its
    // vector.
    HRESULT GetNumberOfItems(UInt32 *n) override {
        *n = 1;
        return S_OK;
    }
    // The item index is ignored. Only kpidSize gets a value; any other property comes back as an
    // empty variant.
    HRESULT GetProperty(UInt32, PROPID propID, PROPVARIANT *value) override {
        CPropVariant prop;
        if (propID == kpidSize) prop = (UInt64)_data.size();
        prop.Detach(value);
        return S_OK;
    }
    // Extraction succeeds without writing anything: these handlers are only opened and listed in
    // the tests.
    HRESULT Extract(const UInt32 *, UInt32, Int32, IArchiveExtractCallback *) override { return S_OK; }
    // The three tests are independent; a property that matches none of them leaves prop empty.
    HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT *value) override {
        CPropVariant prop;
        if (propID == kpidPhySize) prop = _phySize;
        if (propID == kpidOffset && _offsetDefined) prop = _offset;
        // A handler without a stream reports itself as not an archive.
        if (propID == kpidErrorFlags && !_stream) prop = (UInt32)kpv_ErrorFlags_IsNotArc;
        prop.Detach(value);
        return S_OK;
    }
    HRESULT GetNumberOfProperties(UInt32 *n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetPropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) override { return E_INVALIDARG; }
    HRESULT GetNumberOfArchiveProperties(UInt32 *n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetArchivePropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) override { return E_INVALIDARG; }
    // S_FALSE with a null stream means the item cannot be read as a stream; CNestHandler overrides
    // this to hand out its sub-file.
    HRESULT GetStream(UInt32, ISequentialInStream **stream) override {
        *stream = nullptr;
        return S_FALSE;
    }
};

// "NEST" followed by the data of its one item, which is the main sub-file.
class CNestHandler : public CTestHandlerBase {
public:
    // Reads the whole stream from offset 0 (ReadAll rewinds), not from the current position. It
    // accepts the stream only if it starts with "NEST". For example, 33 copies of "NEST" followed
    // by "payload" leave 32 copies plus "payload" in _data, and _phySize is the full length.
    HRESULT Open(IInStream *stream, const UInt64 *, IArchiveOpenCallback *) override {
        // Closing first drops any stream left from an earlier Open.
        Close();
        std::string all;
        RINOK(ReadAll(stream, all));
        // On input shorter than 4 bytes, compare only sees the shorter prefix and reports a
        // difference, so short streams are rejected rather than read past their end.
        if (all.compare(0, 4, "NEST") != 0) return S_FALSE;
        _stream = stream;
        _data = all.substr(4);
        _phySize = all.size();
        return S_OK;
    }
    HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT *value) override {
        // Names item 0 as the main sub-file only while open; the nesting test depends on this to
        // open the item as the next level.
        if (propID == kpidMainSubfile && _stream) {
            CPropVariant prop;
            prop = (UInt32)0;
            prop.Detach(value);
            return S_OK;
        }
        return CTestHandlerBase::GetArchiveProperty(propID, value);
    }
    HRESULT GetStream(UInt32, ISequentialInStream **stream) override {
        // The item stream is the source limited to the range that starts at offset 4 and runs for
        // the length of _data. It therefore begins with the next "NEST" if there is one.
        return CreateLimitedInStream(_stream, 4, _data.size(), stream);
    }
};

// An archive of 16 bytes whose signature "OFS" sits at offset 2 of the archive.
class COffsetSigHandler : public CTestHandlerBase {
public:
    // Needs at least 16 bytes with "OFS" at offset 2; bytes 0 and 1 may hold anything. Bytes 4 to
    // 15 become the item data, and the physical size is fixed at 16, however long the stream is.
    HRESULT Open(IInStream *stream, const UInt64 *, IArchiveOpenCallback *) override {
        Close();
        std::string all;
        RINOK(ReadAll(stream, all));
        // The size check runs first, so compare at offset 2 never starts past the end of a short
        // stream.
        if (all.size() < 16 || all.compare(2, 3, "OFS") != 0) return S_FALSE;
        _stream = stream;
        _data = all.substr(4, 12);
        _phySize = 16;
        return S_OK;
    }
};

// Sees the whole file and claims an archive of one byte at its very start, wherever "BKD" was found.
class CBehindHandler : public CTestHandlerBase {
public:
    // Unlike the other handlers, it reads the signature at the current position instead of
    // rewinding. It still records offset 0 and a size of 1, so the record it reports lies behind
    // the position where "BKD" was found.
    HRESULT Open(IInStream *stream, const UInt64 *, IArchiveOpenCallback *) override {
        Close();
        UInt64 pos = 0;
        RINOK(stream->Seek(0, STREAM_SEEK_CUR, &pos));
        char sig[3] = {0, 0, 0};
        size_t n = 3;
        // Near the end of the stream ReadStream can deliver fewer bytes; n then holds the count
        // actually read, and anything short of 3 is rejected.
        RINOK(ReadStream(stream, sig, &n));
        if (n != 3 || sig[0] != 'B' || sig[1] != 'K' || sig[2] != 'D') return S_FALSE;
        _stream = stream;
        _phySize = 1;
        _offset = 0;
        _offsetDefined = true;
        return S_OK;
    }
};

// Factories named in the CArcInfo entries below; each call makes a new handler object.
IInArchive *CreateNest() {
    return new CNestHandler;
}
IInArchive *CreateOffsetSig() {
    return new COffsetSigHandler;
}
IInArchive *CreateBehind() {
    return new CBehindHandler;
}

// The signature bytes the registry matches on; each CArcInfo gives their length (4, 3 and 3).
const Byte kNestSig[] = {'N', 'E', 'S', 'T'};
const Byte kOffsetSig[] = {'O', 'F', 'S'};
const Byte kBehindSig[] = {'B', 'K', 'D'};

// The names and extensions here are the ones the tests look up ("offsig", ".bhd"). Only
// kOffsetInfo has 2 where the others have 0, which matches the two bytes COffsetSigHandler expects
// before "OFS".
const CArcInfo kNestInfo = {0, 0xF1, 4, kNestSig, 0, "nest", "nest", "", CreateNest, nullptr, nullptr};
const CArcInfo kOffsetInfo = {0, 0xF2, 3, kOffsetSig, 2, "offsig", "ofs", "", CreateOffsetSig, nullptr, nullptr};
// The only one of the three formats with kUseGlobalOffset set.
const CArcInfo kBehindInfo = {
    NArcInfoFlags::kUseGlobalOffset, 0xF3, 3, kBehindSig, 0, "behind", "bhd", "", CreateBehind, nullptr, nullptr};

// A static object whose constructor registers the three formats during static initialisation,
// before any test runs, so CCodecs::Load in SetUp finds exactly these three.
const struct CRegistrar {
    CRegistrar() {
        RegisterArc(&kNestInfo);
        RegisterArc(&kOffsetInfo);
        RegisterArc(&kBehindInfo);
    }
} g_registrar;

class BuiltInFormatsTest : public ::testing::Test {
protected:
    TempFolder dir;
    CMyComPtr<ICompressCodecsInfo> codecsRef;
    CCodecs *codecs = nullptr;

    // Points the home folder at the empty temporary folder, with a trailing slash, so Load finds
    // no plug-in library. The count of 3 then confirms that only the formats built into this
    // program are present.
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        // An empty plug-in folder: only the formats built into this test program.
        setenv("TARNOVA_HOME_DIR", (dir.Path() + "/").c_str(), 1);
        // codecsRef holds the COM reference, so the CCodecs object is freed along with the
        // fixture; codecs stays a raw pointer for the calls that need the concrete class.
        codecs = new CCodecs;
        codecsRef = codecs;
        ASSERT_EQ(codecs->Load(), S_OK);
        ASSERT_EQ(codecs->Formats.Size(), 3u);
    }

    // op stores pointers to the local typeList and excluded, so it must not outlive this call;
    // Open2 runs before they go out of scope. With types null the type list stays empty.
    HRESULT OpenLink(CArchiveLink &link, const std::string &name, const wchar_t *types = nullptr) {
        CObjectVector<COpenType> typeList;
        if (types) {
            // A type text that fails to parse is recorded as a test failure, but the open still
            // runs with whatever list resulted.
            EXPECT_TRUE(ParseOpenTypes(*codecs, types, typeList));
        }
        CIntVector excluded;
        COpenOptions op;
        op.registry = codecs;
        op.requestedTypes = &typeList;
        op.excludedFormatIndices = &excluded;
        op.filePath = W(dir / name);
        return link.Open2(op, nullptr);
    }
};

// Each level strips one "NEST" header. With 33 headers plus a payload, the data nests deeper than
// the 32 levels the link keeps.
TEST_F(BuiltInFormatsTest, NestingStopsAtThirtyTwoLevels) {
    std::string data;
    for (int i = 0; i < 33; i++)
        data += "NEST";
    data += "payload";
    ASSERT_TRUE(testsupport::WriteFile(dir / "deep.nest", data));
    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, "deep.nest"), S_OK);
    // Level 0 is the file itself, and levels 1 to 31 are nested items, so the chain is cut at 32
    // even though more headers remain.
    EXPECT_EQ(link.levels.Size(), 32u);
    // The first nested level is named after the file without its ".nest" extension.
    EXPECT_STREQ(link.levels[1].arcPath.Ptr(), L"deep");
    // Every nested level was opened from item 0, the main sub-file that CNestHandler names.
    EXPECT_EQ(link.levels[31].itemIndexInParent, 0);
    // The level left out is no secret.
    EXPECT_STREQ(link.levels[31].openErrors.warningText.Ptr(), kNestedTooDeepWarning);

    // One level less is opened whole, down to the payload that is no archive.
    ASSERT_TRUE(testsupport::WriteFile(dir / "shallow.nest", data.substr(4 * 2)));
    // Dropping two headers leaves 31. Levels 0 to 30 each strip one, and the last level's item,
    // "payload", is no archive, so the chain ends naturally at 31 with no warning.
    CArchiveLink shallow;
    ASSERT_EQ(OpenLink(shallow, "shallow.nest"), S_OK);
    EXPECT_EQ(shallow.levels.Size(), 31u);
    EXPECT_TRUE(shallow.levels.Back().openErrors.warningText.IsEmpty());
}

// 100 filler bytes, then a 16-byte archive with "OFS" 2 bytes in (file offset 102), then 30 filler
// bytes.
TEST_F(BuiltInFormatsTest, SignatureAwayFromTheArchiveStartIsFoundInTheScan) {
    std::string data(100, '.');
    data += "zzOFS123456789ab";
    data += std::string(30, '.');
    ASSERT_TRUE(testsupport::WriteFile(dir / "x.bin", data));
    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, "x.bin"), S_OK);
    ASSERT_EQ(link.levels.Size(), 1u);
    EXPECT_STREQ(codecs->Formats[(unsigned)link.levels[0].formatIndex].Name.Ptr(), L"offsig");
    // The global offset is the archive start, 100, not the signature position, 102.
    EXPECT_EQ(link.levels[0].GetGlobalOffset(), 100u);
    // After the archive's 100 + 16 bytes, the remaining 30 bytes count as a tail.
    EXPECT_TRUE(link.levels[0].openErrors.hasTail);
    EXPECT_EQ(link.levels[0].openErrors.tailLength, 30u);

    // The signature alone, at the very start of the file, is no archive: the start lies before it.
    ASSERT_TRUE(testsupport::WriteFile(dir / "y.bin", "OFS123456789abcdefgh"));
    CArchiveLink none;
    EXPECT_EQ(OpenLink(none, "y.bin"), S_FALSE);
}

// "BKD" appears at offsets 50 and 103, and each find claims a one-byte record at offset 0, behind
// the scan position. With the "#" type the parser must still move past the first find and list at
// least two items.
TEST_F(BuiltInFormatsTest, RecordBehindTheScanPositionDoesNotStallTheScan) {
    std::string data(50, '.');
    data += "BKD";
    data += std::string(50, '.');
    data += "BKD";
    ASSERT_TRUE(testsupport::WriteFile(dir / "x.bin", data));
    CArchiveLink link;
    ASSERT_EQ(OpenLink(link, "x.bin", L"#"), S_OK);
    ASSERT_EQ(link.levels.Size(), 1u);
    const CArc &arc = link.levels[0];
    // The "#" type makes the single level a parser level rather than a level of one of the three
    // formats.
    ASSERT_TRUE(arc.isParserLevel);
    UInt32 n = 0;
    ASSERT_EQ(arc.handler->GetNumberOfItems(&n), S_OK);
    ASSERT_GE(n, 2u);
    UString path;
    ASSERT_EQ(arc.GetItemPath(0, path), S_OK);
    // Item 0 is a record at offset 0, named by its one-based number plus the format's extension,
    // as in the ParserHandler tests below.
    EXPECT_STREQ(path.Ptr(), L"1.bhd");
}

// Items with parent links, names, deleted and alternate-stream marks, as a tree archive gives them.
struct CTreeItem {
    const wchar_t *path; // null: no path property
    const wchar_t *name;
    // Index of the parent item, or kRoot for top-level items; it is reported unchecked through
    // GetParent.
    UInt32 parent;
    // Set to 1 for the alternate-stream items in these tests and to 0 everywhere else.
    UInt32 parentType;
    bool isDir;
    // Null means the item has no extension property.
    const wchar_t *ext;
    bool deleted;
    bool altStream;
};

// Serves items straight from the items vector and needs no stream, so Open accepts anything.
// Parent links come through GetParent, while GetRawProp returns no data for any property.
class CTreeHandler : public CTestHandlerBase, public IArchiveGetRawProps {
public:
    std::vector<CTreeItem> items;

    COM_UNKNOWN_IMP(IInArchive, IInArchiveGetStream, IArchiveGetRawProps)
    HRESULT Open(IInStream *, const UInt64 *, IArchiveOpenCallback *) override { return S_OK; }
    HRESULT GetNumberOfItems(UInt32 *n) override {
        *n = (UInt32)items.size();
        return S_OK;
    }
    // The index is not range-checked, so callers must pass one below items.size(). A null path or
    // extension, or a property not in the switch, leaves the variant empty.
    HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override {
        const CTreeItem &item = items[index];
        CPropVariant prop;
        switch (propID) {
        case kpidPath:
            if (item.path) prop = item.path;
            break;
        case kpidName:
            prop = item.name;
            break;
        case kpidIsDir:
            prop = item.isDir;
            break;
        case kpidExtension:
            if (item.ext) prop = item.ext;
            break;
        case kpidIsDeleted:
            prop = item.deleted;
            break;
        case kpidIsAltStream:
            prop = item.altStream;
            break;
        }
        prop.Detach(value);
        return S_OK;
    }
    // Returns the stored links unchanged, so a loop in the items reaches the caller as it is; the
    // cyclic test depends on this.
    HRESULT GetParent(UInt32 index, UInt32 *parent, UInt32 *parentType) override {
        *parent = items[index].parent;
        *parentType = items[index].parentType;
        return S_OK;
    }
    HRESULT GetRawProp(UInt32, PROPID, const void **data, UInt32 *size, UInt32 *type) override {
        *data = nullptr;
        *size = 0;
        *type = 0;
        return S_OK;
    }
    HRESULT GetNumRawProps(UInt32 *n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetRawPropInfo(UInt32, BSTR *, PROPID *) override { return E_INVALIDARG; }
};

// The value -1 as a UInt32. It marks "no parent" in the items and serves as the stop parent for
// GetItemPathToParent.
const UInt32 kRoot = (UInt32)(Int32)-1;

class ItemAccessTest : public ::testing::Test {
protected:
    // Created with new; after SetUp, arc.handler and arc.rawPropsHandler hold it, so the CArc
    // keeps it alive.
    CTreeHandler *tree = new CTreeHandler;
    CArc arc;

    void SetUp() override {
        arc.handler = tree;
        arc.rawPropsHandler = tree;
        // The name that items without any path receive, as the third test checks ("data",
        // "data.txt").
        arc.defaultItemName = L"data";
        arc.formatIndex = 0;
    }
};

// Items 0 and 1 name each other as parent, and item 2 is its own parent. A walk up to kRoot would
// never end, so each call has to return E_FAIL.
TEST_F(ItemAccessTest, CyclicParentLinksFailInsteadOfLooping) {
    tree->items = {{L"a", L"a", 1, 0, true, nullptr, false, false},
                   {L"b", L"b", 0, 0, true, nullptr, false, false},
                   {L"c", L"c", 2, 0, false, nullptr, false, false}};
    UStringVector parts;
    EXPECT_EQ(arc.GetItemPathToParent(0, kRoot, parts), E_FAIL);
    parts.Clear();
    EXPECT_EQ(arc.GetItemPathToParent(2, kRoot, parts), E_FAIL);
    // With relativeToBase set, GetItem walks the same parent links and fails the same way.
    CReadArcItem item;
    item.relativeToBase = true;
    item.baseFolderIndex = kRoot;
    EXPECT_EQ(arc.GetItem(0, item), E_FAIL);
}

// Item 2 is a stream of file 1 (parentType 1), and item 3 is a stream whose parent is the archive
// root.
TEST_F(ItemAccessTest, ParentLinksBuildThePathWithAlternateStreams) {
    tree->items = {{L"dir", L"dir", kRoot, 0, true, nullptr, false, false},
                   {L"dir/f", L"f", 0, 0, false, nullptr, false, false},
                   {L"dir/f:s1", L"s1", 1, 1, false, nullptr, false, true},
                   {L":root", L"root", kRoot, 1, false, nullptr, false, true}};
    arc.mayHaveAltStreams = true;
    UStringVector parts;
    ASSERT_EQ(arc.GetItemPathToParent(2, kRoot, parts), S_OK);
    // Walking up from item 2 gives "f:s1" and then "dir": the stream name joins its file's name
    // with a colon in a single part.
    EXPECT_EQ(Bracketed(parts), L"[dir][f:s1]");
    parts.Clear();
    // Stopping at parent 0 leaves "dir" out of the parts.
    ASSERT_EQ(arc.GetItemPathToParent(1, 0, parts), S_OK);
    EXPECT_EQ(Bracketed(parts), L"[f]");

    CReadArcItem item;
    ASSERT_EQ(arc.GetItem(2, item), S_OK);
    EXPECT_TRUE(item.isAltStream);
    EXPECT_STREQ(item.mainPath.Ptr(), L"dir/f");
    EXPECT_STREQ(item.altStreamName.Ptr(), L"s1");
    // parentIndex points at the main file, item 1, and pathParts end at that file without the
    // stream name.
    EXPECT_EQ(item.parentIndex, 1u);
    EXPECT_FALSE(item.mainIsDir);
    EXPECT_EQ(Bracketed(item.pathParts), L"[dir][f]");

    // A stream of the archive root has no main file.
    ASSERT_EQ(arc.GetItem(3, item), S_OK);
    EXPECT_TRUE(item.mainPath.IsEmpty());
    EXPECT_TRUE(item.mainIsDir);
    EXPECT_STREQ(item.altStreamName.Ptr(), L"root");
}

// With rawPropsHandler released there are no parent links, so paths come from kpidPath alone.
// Nameless items fall back to defaultItemName plus their extension.
TEST_F(ItemAccessTest, PathsWithoutNamesDeletedItemsAndColons) {
    arc.rawPropsHandler.Release();
    tree->items = {{nullptr, L"", kRoot, 0, false, nullptr, false, false},
                   {nullptr, L"", kRoot, 0, false, L"txt", false, false},
                   {nullptr, L"", kRoot, 0, true, L"txt", false, false},
                   {nullptr, L"", kRoot, 0, false, L"../../etc/x", false, false},
                   {L"old.txt", L"", kRoot, 0, false, nullptr, true, false},
                   {L"dir/file:s1", L"", kRoot, 0, false, nullptr, false, false},
                   {L":s1", L"", kRoot, 0, false, nullptr, false, false},
                   {L"a:b/c", L"", kRoot, 0, false, nullptr, false, false}};
    arc.mayHaveDeleted = true;
    // Item 2 is a directory and gets an empty path despite its extension. Item 3 becomes "data." +
    // "../../etc/x" with every slash turned into an underscore. Deleted item 4 gets the
    // "[DELETED]/" prefix because mayHaveDeleted is set.
    const wchar_t *const expected[] = {L"data", L"data.txt", L"", L"data..._.._etc_x", L"[DELETED]/old.txt"};
    for (UInt32 i = 0; i < 5; i++) {
        UString path;
        ASSERT_EQ(arc.GetItemPath2(i, path), S_OK);
        EXPECT_STREQ(path.Ptr(), expected[i]) << i;
    }

    CReadArcItem item;
    // With no raw properties, splitAtColon makes the colon in the path itself separate the main
    // file from the stream name.
    item.splitAtColon = true;
    ASSERT_EQ(arc.GetItem(5, item), S_OK);
    EXPECT_STREQ(item.mainPath.Ptr(), L"dir/file");
    EXPECT_STREQ(item.altStreamName.Ptr(), L"s1");
    EXPECT_FALSE(item.mainIsDir);
    EXPECT_TRUE(item.isAltStream);
    ASSERT_EQ(arc.GetItem(6, item), S_OK);
    EXPECT_TRUE(item.mainPath.IsEmpty());
    EXPECT_TRUE(item.mainIsDir);
    // In "a:b/c" the text after the colon holds a slash, so FindAltStreamColon_in_Path finds no
    // stream colon and the whole path stays the main path.
    ASSERT_EQ(arc.GetItem(7, item), S_OK);
    EXPECT_FALSE(item.isAltStream);
    EXPECT_STREQ(item.mainPath.Ptr(), L"a:b/c");
    EXPECT_EQ(FindAltStreamColon_in_Path(L"a:b/c"), -1);
}

// The parser's records: order, gaps, cut unknown lengths, and extraction of the raw bytes.
class CMemOut : public ISequentialOutStream, public CMyUnknownImp {
public:
    // Accumulates every byte written. Write never fails and always reports the full size as
    // processed.
    std::string data;
    COM_UNKNOWN_IMP(ISequentialOutStream)
    HRESULT Write(const void *p, UInt32 size, UInt32 *processed) override {
        data.append((const char *)p, size);
        if (processed) *processed = size;
        return S_OK;
    }
};

// GetStream makes a fresh CMemOut for each item, and SetOperationResult saves its bytes and the
// result code in call order. It expects a GetStream before every SetOperationResult, since that is
// where currentSpec is set.
class CCollectCallback : public IArchiveExtractCallback, public CMyUnknownImp {
public:
    std::vector<std::string> outputs;
    std::vector<Int32> results;
    CMyComPtr<ISequentialOutStream> current;
    CMemOut *currentSpec = nullptr;
    COM_UNKNOWN_IMP(IArchiveExtractCallback)
    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64 *) override { return S_OK; }
    HRESULT GetStream(UInt32, ISequentialOutStream **out, Int32) override {
        currentSpec = new CMemOut;
        current = currentSpec;
        // The detached copy becomes the caller's reference, while current keeps the callback's
        // own; SetOperationResult releases only the callback's.
        CMyComPtr<ISequentialOutStream> copy = current;
        *out = copy.Detach();
        return S_OK;
    }
    HRESULT PrepareOperation(Int32) override { return S_OK; }
    HRESULT SetOperationResult(Int32 r) override {
        outputs.push_back(currentSpec->data);
        results.push_back(r);
        current.Release();
        return S_OK;
    }
};

// Builds a parser record with the given range; every other field keeps its default.
NArchive::NParser::CParseItem Record(UInt64 offset, UInt64 size, bool lengthUnknown = false) {
    NArchive::NParser::CParseItem pi;
    pi.offset = offset;
    pi.size = size;
    pi.lengthUnknown = lengthUnknown;
    return pi;
}

// Two records at offset 1000, of 500 and then 200 bytes. The list becomes a gap 0..1000 followed
// by the 200-byte and then the 500-byte record, so at the same offset the smaller one comes first.
TEST(ParserHandler, RecordsAreOrderedAndGapsFilled) {
    NArchive::NParser::CHandler *impl = new NArchive::NParser::CHandler;
    CMyComPtr<IInArchive> parser = impl;
    impl->AddItem(Record(1000, 500));
    impl->AddItem(Record(1000, 200));
    ASSERT_EQ(impl->NumItems(), 3u);
    EXPECT_EQ(impl->Item(0).offset, 0u);
    EXPECT_EQ(impl->Item(0).size, 1000u);
    EXPECT_EQ(impl->Item(1).size, 200u);
    EXPECT_EQ(impl->Item(2).size, 500u);
    // The unknown range runs from 1500, the end of the 500-byte record at 1000, up to 2000, giving
    // a 500-byte item.
    impl->AddUnknownItem(2000);
    ASSERT_EQ(impl->NumItems(), 4u);
    EXPECT_EQ(impl->Item(3).offset, 1500u);
    EXPECT_EQ(impl->Item(3).size, 500u);

    NArchive::NParser::CParseItem named = Record(2000, 10);
    named.name = L"../evil";
    named.extension = L"zip";
    impl->AddItem(named);
    CPropVariant path;
    ASSERT_EQ(parser->GetProperty(4, kpidPath, &path), S_OK);
    // Item 4 is named with its one-based number 5, then "." + "../evil" with the slash turned into
    // an underscore, then ".zip".
    EXPECT_STREQ(path.bstrVal, L"5..._evil.zip");
    CPropVariant gapPath;
    ASSERT_EQ(parser->GetProperty(0, kpidPath, &gapPath), S_OK);
    // A gap gets only its one-based number, with no extension.
    EXPECT_STREQ(gapPath.bstrVal, L"1");
}

// A record at 100 of unknown length 900 (ending at 1000) is followed by a known record at 400. The
// unknown one is cut to 300 bytes so that it ends where the next one starts.
TEST(ParserHandler, UnknownLengthIsCutOnlyAfterItsStart) {
    NArchive::NParser::CHandler *impl = new NArchive::NParser::CHandler;
    CMyComPtr<IInArchive> parser = impl;
    impl->AddItem(Record(100, 900, true));
    impl->AddItem(Record(400, 50));
    ASSERT_EQ(impl->NumItems(), 3u);
    EXPECT_EQ(impl->Item(1).size, 300u);

    NArchive::NParser::CHandler *spec2 = new NArchive::NParser::CHandler;
    CMyComPtr<IInArchive> parser2 = spec2;
    spec2->AddItem(Record(100, 900, true));
    // An end before the record's start would make its size wrap round.
    spec2->AddUnknownItem(60);
    // The end at 60 lies before the start at 100, so the record keeps offset 100 and its size of
    // 900 instead of being cut.
    EXPECT_EQ(spec2->Item(1).offset, 100u);
    EXPECT_EQ(spec2->Item(1).size, 900u);
}

// A 24-byte file with a record of 13 bytes at offset 6. AddUnknownItem then asks for an end at 29,
// 5 bytes past the file. Extraction yields the gap "GAPGAP", the record, and a gap 19..29 of which
// only 5 bytes exist, so that item gets kDataError.
TEST(ParserHandler, ExtractWritesTheRawBytesOfEachRecord) {
    const std::string file = "GAPGAParchive-bytes-tail";
    CBufInStream *streamSpec = new CBufInStream;
    CMyComPtr<IInStream> stream = streamSpec;
    streamSpec->Init((const Byte *)file.data(), file.size());

    NArchive::NParser::CHandler *impl = new NArchive::NParser::CHandler;
    CMyComPtr<IInArchive> parser = impl;
    ASSERT_EQ(parser->Open(stream, nullptr, nullptr), S_OK);
    impl->AddItem(Record(6, 13));
    impl->AddUnknownItem(file.size() + 5); // claims more than the file holds

    CCollectCallback *cbSpec = new CCollectCallback;
    CMyComPtr<IArchiveExtractCallback> cb = cbSpec;
    // A null index list with a count of (UInt32)-1 asks Extract for every item.
    ASSERT_EQ(parser->Extract(nullptr, (UInt32)(Int32)-1, 0, cb), S_OK);
    ASSERT_EQ(cbSpec->outputs.size(), 3u);
    EXPECT_EQ(cbSpec->outputs[0], "GAPGAP");
    EXPECT_EQ(cbSpec->outputs[1], "archive-bytes");
    EXPECT_EQ(cbSpec->outputs[2], "-tail");
    EXPECT_EQ(cbSpec->results[0], 0);
    EXPECT_EQ(cbSpec->results[1], 0);
    EXPECT_EQ(cbSpec->results[2], NArchive::NExtract::NOperationResult::kDataError);

    // A reopen empties the list.
    ASSERT_EQ(parser->Open(stream, nullptr, nullptr), S_OK);
    // n starts at 1, so a zero can only come from the call.
    UInt32 n = 1;
    ASSERT_EQ(parser->GetNumberOfItems(&n), S_OK);
    EXPECT_EQ(n, 0u);
}

} // namespace
