#pragma once

// Reads a container format (7z, zip, tar, rar, cab, iso, cpio, ar, rpm, xar, lzh) through
// libarchive. Open lists every entry once into the item table; Extract walks the entries again in
// archive order in a new session, so data is streamed and never held whole.
#include "libarchive/ArchiveReader.h"
#include "libarchive/RarHeaderScan.h"
#include "libarchive/TarRecords.h"
#include "FormatTable.h"
#include "PasswordKeeper.h"
#include "WritableHandlerBase.h"
#include "archive/IArchive.h"
#include "archive/IPassword.h"
#include "common/MyCom.h"

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace NPlugin {

// What only links carry, kept apart so that the many plain items stay small.
struct CArcItemLinks {
    std::wstring symlink;
    std::wstring hardlink;
    std::string symlinkData;    // what extraction writes for a link: its target
    bool emptyHardlink = false; // a tar hard link whose target name is empty
    // The later item whose entry holds this item's data (the first name of a set of hard links
    // whose data was stored with its last name), or that this link waits for; kNoItem for none.
    UInt32 waitFor = kNoItem;
    // Of a RAR5 file copy: the earlier item whose data it repeats, kNoItem when the archive has none.
    UInt32 copyOf = kNoItem;
    static const UInt32 kNoItem = 0xFFFFFFFF;
};

// One entry, kept small: an archive may list hundreds of thousands of them.
struct CArcItem {
    std::string path; // UTF-8
    std::unique_ptr<CArcItemLinks> links;
    UInt64 size = 0;
    FILETIME mtime = {0, 0};
    FILETIME ctime = {0, 0};
    FILETIME atime = {0, 0};
    UInt32 mode = 0;
    UInt32 user = 0; // position in the handler's name table plus one; 0 for none
    UInt32 group = 0;
    UInt32 uid = 0;
    UInt32 gid = 0;
    bool sizeDefined : 1;
    bool mtimeDefined : 1;
    bool ctimeDefined : 1;
    bool atimeDefined : 1;
    bool modeDefined : 1;
    bool isDir : 1;
    bool encrypted : 1;
    bool dataMoved : 1;   // its entry's data belongs to the first name of its hard links
    bool unsupported : 1; // its data is of a method or a cipher the library cannot decode
    bool readThrough : 1; // a tar entry the library can pass only by reading its data
    bool continued : 1;   // its data begins in a volume before the one opened, which is missing
    bool headersOnly : 1; // listed from the RAR headers: the library does not reach it
    bool copy : 1;        // a RAR5 file copy: its data is that of links->copyOf, stored once

    CArcItem()
        : sizeDefined(false), mtimeDefined(false), ctimeDefined(false), atimeDefined(false), modeDefined(false),
          isDir(false), encrypted(false), dataMoved(false), unsupported(false), readThrough(false), continued(false),
          headersOnly(false), copy(false) {}
    bool IsSymlink() const { return links && !links->symlink.empty(); }
    bool IsHardlink() const { return links && !links->hardlink.empty(); }
    UInt32 WaitFor() const { return links ? links->waitFor : CArcItemLinks::kNoItem; }
};

// What an item's data gave, kept for the RAR5 file copies of it.
struct CKeptData {
    std::vector<Byte> data;
    bool whole = true; // all of it is in data; else it is read again
    Int32 result = 0;  // the operation result of its reading
};

// What an entry libarchive hands out is to the item table.
enum class EEntryRole {
    kMember,
    kTable,   // a table of the format, no item
    kUnnamed, // no usable name: a damaged header
};

class CLibarchiveHandler : public CWritableHandlerBase, public CMyUnknownImp {
    const CFormatInfo &_format;
    CMyComPtr<IInStream> _stream;
    UInt64 _streamSize = 0;
    UInt64 _phySize = 0;      // the archive with the zeros that pad it; what follows is no part of it
    UInt64 _readerEnd = 0;    // where the reader met the end marker, 0 when it did not
    UInt64 _bytesInFront = 0; // a program in front of a zip, copied in front of a new archive
    UInt64 _leadingZeros = 0; // for a zip whose offsets count from before this stream
    bool _emptyZip = false;   // a zip's end record says it holds nothing
    FormatSetupFunc _setup = nullptr;
    // The volumes after the first of a multi-volume set, in order, read as its continuation.
    std::vector<CMyComPtr<IInStream>> _volumes;
    std::vector<UInt64> _volumeSizes;
    std::wstring _previousVolume; // the name of the RAR volume before the one opened, when it is one
    // Items in front that the library does not list: a RAR5 item continued from a missing volume.
    UInt32 _unlistedFront = 0;
    std::deque<CArcItem> _items; // no spare capacity, no copy on growth
    // Of a plain tar read without fault, by item: its entries are copied as they stand on an update.
    std::vector<CTarSpan> _tarSpans;
    // User and group names, each kept once.
    std::vector<std::wstring> _names;
    std::unordered_map<std::wstring, UInt32> _nameIds;
    UInt32 _errorFlags = 0;
    UInt32 _warningFlags = 0;
    std::wstring _errorText;
    std::wstring _warningText;
    CPasswordKeeper _password;
    // An extraction has asked for an item's stream and not yet given its result.
    bool _itemUnderWay = false;

    EEntryRole Role(struct archive_entry *entry) const;
    void MoveLinkedData();
    // An entry's name and link target as its headers store them, where they were read.
    struct CStoredNames {
        bool known = false;
        std::string name, link;
    };
    void FillItem(struct archive_entry *entry, CArcItem &item, const CStoredNames &stored);
    void ReadLegacyNames();
    UInt32 NameId(const std::wstring &name);
    HRESULT FindVolumes(IInStream *stream, IArchiveOpenCallback *callback);
    // What every reading of the archive starts from: its volumes, the zeros in front of it, the password.
    void SetUpReader(CArchiveReader &reader, FormatSetupFunc setup);
    HRESULT TryOpen(FormatSetupFunc setup, IArchiveOpenCallback *callback, bool &opened);
    HRESULT ScanRar(CRarHeaderScan &scan);
    void AddRarItems(const CRarHeaderScan &scan, size_t from, size_t end);
    HRESULT ExtractEntry(CArchiveReader &reader, UInt32 index, Int32 testMode, IArchiveExtractCallback *callback,
                         UInt64 &completed, bool &sessionDead, Int32 &deadResult, CKeptData *keep = nullptr);
    HRESULT ReadEntryData(CArchiveReader &reader, const CArcItem &item, ISequentialOutStream *out,
                          IArchiveExtractCallback *callback, UInt64 &completed, Int32 &opRes, bool &sessionDead,
                          Int32 &deadResult);
    HRESULT KeepEntryData(CArchiveReader &reader, const CArcItem &item, CKeptData &keep, bool &sessionDead,
                          Int32 &deadResult);
    HRESULT ReadItemAlone(UInt32 index, ISequentialOutStream *out, IArchiveExtractCallback *callback, UInt64 &completed,
                          Int32 &opRes);
    HRESULT ExtractCopy(UInt32 index, Int32 testMode, IArchiveExtractCallback *callback, UInt64 &completed,
                        const CKeptData &source);

public:
    explicit CLibarchiveHandler(const CFormatInfo &format);
    virtual ~CLibarchiveHandler() {}

    COM_QI_BEGIN
    COM_QI_ENTRY_UNKNOWN(IInArchive)
    COM_QI_ENTRY(IInArchive)
    COM_QI_ENTRY_IF(IOutArchive, _out.CanWrite())
    COM_QI_ENTRY_IF(ISetProperties, _out.CanWrite())
    COM_QI_END
    COM_ADDREF_RELEASE

    HRESULT Open(IInStream *stream, const UInt64 *startLimit, IArchiveOpenCallback *openCallback) override;
    HRESULT Close() override;
    HRESULT WriteArchive(ISequentialOutStream *outStream, UInt32 numItems,
                         IArchiveUpdateCallback *updateCallback) override;
    HRESULT GetNumberOfItems(UInt32 *numItems) override;
    HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override;
    HRESULT Extract(const UInt32 *indices, UInt32 numItems, Int32 testMode,
                    IArchiveExtractCallback *extractCallback) override;
    HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT *value) override;
};

} // namespace NPlugin
