#pragma once

// Reads and writes zip: the listing comes from the central directory alone, items are read at
// random through libzip, and an update copies kept entries as they are. A zip whose central
// directory cannot be read is read front to back by libarchive instead and flagged damaged.
#include "FormatTable.h"
#include "NameReading.h"
#include "PasswordKeeper.h"
#include "WritableHandlerBase.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipEntryReader.h"
#include "zip/ZipStreamSource.h"
#include "archive/IArchive.h"
#include "common/MyCom.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <zip.h>

namespace NPlugin {

// What an update needs of the open archive to read it once more on its own.
struct CZipOldArchive {
    IInArchive *archive;
    IInStream *stream;
    UInt64 size;
    Int64 shift;
    // Kept entries whose local header is copied as it stands, by entry index.
    const std::map<UInt32, CZipLocalHeaderCopy> *localHeaders;
    // The central directory as the plain reading lists it, for a copy without libzip; null where
    // libzip copies (entries that share bytes, a directory only the thorough reading accepts).
    const CZipListing *listing;
    UInt64 bytesInFront; // a program in front, copied already
};

class CZipHandler : public CWritableHandlerBase, public CMyUnknownImp {
    const CFormatInfo &_format;
    CMyComPtr<IInStream> _stream;
    UInt64 _streamSize = 0;
    UInt64 _phySize = 0; // where the zip ends in the stream it was opened from
    Int64 _shift = 0;
    UInt64 _bytesInFront = 0; // a program in front of the zip, handed to us with it
    std::unique_ptr<CZipStreamSource> _source;
    zip_t *_zip = nullptr;
    // A listing read from the central directory alone; libzip is opened once data is wanted.
    CZipListing _listing;
    std::map<UInt32, CZipLocalHeaderCopy> _localHeaderCopies; // found by CheckLocalHeaders
    bool _lean = false;
    UInt32 _numItems = 0;
    std::unordered_map<UInt32, std::string> _linkTargets;
    std::unordered_map<UInt32, std::string> _itemErrors; // what a failed item's headers said, by index
    // Where libzip lists the entries: the names of those with a Unicode path field, by index.
    std::unordered_map<UInt32, std::string> _unicodeNames;
    // Names without the UTF-8 mark are read one way for the whole archive.
    CNameReading _reading;
    std::vector<bool> _markedNames; // by item, where libzip lists them
    void ChooseNameReading();
    void KeepUnicodeNames(const CZipListing &listing);
    CPasswordKeeper _password;
    CMyComPtr<IInArchive> _fallback;
    // Entries of a method that only libarchive decodes (PPMd) are read by a libarchive reader on
    // the same stream, opened once one is wanted; its item of each entry, found by path.
    CMyComPtr<IInArchive> _methodReader;
    std::vector<UInt32> _methodReaderIndex;
    UInt32 _errorFlags = 0;
    UInt32 _numVolumes = 0; // a split zip (name.z01 ... name.zip) read as one stream; 0 otherwise
    std::vector<Byte> _buf;
    // While entries are extracted: a window over _stream that local headers and the data of entries
    // in clear are read through, and the buffers the entries share.
    CMyComPtr<IInStream> _window;
    CZipReadScratch _scratch;
    bool _libraryRefused = false; // OpenLibrary said S_FALSE during this extraction
    // How far the span last looked at by CheckLocalReach reaches: the next entry's check needs it.
    size_t _reachSpan = static_cast<size_t>(-1);
    UInt64 _reachEnd = 0;
    IInStream *HeaderStream() const {
        return _window ? static_cast<IInStream *>(_window) : static_cast<IInStream *>(_stream);
    }
    // The local header times last read: an item's access and creation times are asked one after
    // the other.
    UInt32 _localTimesIndex = 0xFFFFFFFF;
    CLocalTimes _localTimes;
    // Entries whose data shares bytes with another entry or the central directory.
    std::vector<bool> _overlapping;
    // Where the entries lie (local header on, the least each can take) and the directory, by start;
    // each entry's place in it.
    struct CSpan {
        UInt64 start, end;
        size_t index; // the directory's is the number of entries
    };
    std::vector<CSpan> _spans;
    std::vector<UInt32> _spanOf;
    // The same entries by path where libarchive reads the zip.
    std::set<std::wstring> _overlappingNames;

    struct CEntry {
        const char *rawName = nullptr;
        bool marked = false; // the name is UTF-8 by the entry's own word
        Byte opsys = 0;
        UInt64 size = 0;
        UInt32 mode = 0;
        bool isDir = false;
        bool encrypted = false;
        bool mtimeDefined = false;
        Int64 mtime = 0;
    };
    enum : unsigned { kWantName = 1, kWantMode = 2, kWantData = 4, kWantTime = 8 };
    bool GetEntry(UInt32 index, CEntry &e, unsigned want) const;
    bool LocalTime(UInt32 index, unsigned which, Int64 &t) const;
    // Opens libzip on the archive listed lean; S_FALSE when it cannot read what was listed.
    HRESULT OpenLibrary();
    // A directory libzip reads in place of the archive's own where it refuses that one (see
    // CZipListing::libraryRefuses); made from _listing, handed to the next OpenLibzip.
    std::vector<Byte> _libraryDirectory;
    UInt64 _libraryDirectoryAt = 0;
    bool _haveLibraryDirectory = false;
    HRESULT PrepareLibraryDirectory();
    // Opens libzip on the stream (sets _source and _zip); returns libzip's error code.
    int OpenLibzip(IInStream *stream);
    HRESULT OpenFallback(IInStream *stream, const UInt64 *startLimit, IArchiveOpenCallback *callback, bool damaged,
                         bool frontToBackOnly = false);
    // The volumes of a split zip whose first volume is stream, joined in order; null when the
    // others are not there.
    HRESULT JoinSplitVolumes(IInStream *stream, IArchiveOpenCallback *callback, CMyComPtr<IInStream> &joined,
                             std::vector<Int64> &volumeStarts);
    // Marks the entries that share their data, from the directory read however unusual it is; the
    // offsets of a split set count from the start of each volume in the joined stream.
    HRESULT FindOverlapsAnyway(IInStream *stream, UInt64 size, const std::vector<Int64> *volumeStarts);
    // Entries placed before the start of the stream are marked too, and the archive is damaged.
    void FindOverlaps(const CZipListing &listing, Int64 shift, bool markBeforeStart = true);
    // Whether the entry's local header, with its name and extra field as they stand, and its data
    // reach another entry, or another's reach it: a long extra field can lead many local headers
    // to one block. Such entries are marked.
    HRESULT CheckLocalReach(UInt32 index, bool &overlaps);
    HRESULT ReadLinkTargets();
    // Before a rewrite: an entry whose local header is not where the directory says, or whose name
    // length or sizes differ from the directory's, would be copied with other data than it holds.
    // Such an archive is damaged: its error flags say so from then on.
    HRESULT CheckLocalHeaders();
    // Compares the entry's local header with the directory; what disagrees is kept as the item's error.
    HRESULT CheckLocalFields(UInt32 index, bool &disagrees);
    HRESULT FailItem(UInt32 index, Int32 askMode, IArchiveExtractCallback *callback, Int32 opRes);
    HRESULT ExtractThroughLibarchive(UInt32 index, Int32 testMode, IArchiveExtractCallback *callback,
                                     UInt64 &completed);
    HRESULT ExtractOne(UInt32 index, Int32 testMode, IArchiveExtractCallback *callback, UInt64 &completed);
    // Hands the entry's data to the caller and gives its result.
    HRESULT ReadEntryData(UInt32 index, CZipEntryReader &reader, bool encrypted, Int32 askMode, Int32 testMode,
                          Int32 soundResult, IArchiveExtractCallback *callback, UInt64 &completed);

public:
    explicit CZipHandler(const CFormatInfo &format);
    virtual ~CZipHandler();

    COM_QI_BEGIN
    COM_QI_ENTRY_UNKNOWN(IInArchive)
    COM_QI_ENTRY(IInArchive)
    COM_QI_ENTRY(IOutArchive)
    COM_QI_ENTRY(ISetProperties)
    COM_QI_END
    COM_ADDREF_RELEASE

    HRESULT Open(IInStream *stream, const UInt64 *startLimit, IArchiveOpenCallback *openCallback) override;
    HRESULT Close() override;
    HRESULT GetNumberOfItems(UInt32 *numItems) override;
    HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override;
    HRESULT Extract(const UInt32 *indices, UInt32 numItems, Int32 testMode,
                    IArchiveExtractCallback *extractCallback) override;
    HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT *value) override;
    HRESULT WriteArchive(ISequentialOutStream *outStream, UInt32 numItems,
                         IArchiveUpdateCallback *updateCallback) override;
};

} // namespace NPlugin
