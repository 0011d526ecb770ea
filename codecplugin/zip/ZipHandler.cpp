#include "zip/ZipHandler.h"

#include "libarchive/LibarchiveHandler.h"
#include "streams/MultiVolumeInStream.h"
#include "streams/WindowInStream.h"
#include "NameDecoder.h"
#include "PluginGlobals.h"
#include "Prefault.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"
#include "zip/ZipEntryReader.h"
#include "zip/ZipWriter.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string.h>
#include <time.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

namespace NPlugin {

namespace {

using namespace NArchive::NExtract;

const size_t kDataChunk = 1 << 18;
const size_t kMaxLinkTarget = 1 << 16;
const UInt32 kFileAttributeReadOnly = 0x1;
const UInt32 kFileAttributeDirectory = 0x10;
const UInt32 kFileAttributeUnixExtension = 0x8000;
const zip_uint16_t kExtendedTimestamp = 0x5455;
const zip_uint16_t kOldUnixTime = 0x5855;
const zip_uint16_t kWinZipAes = 0x9901;
const zip_uint16_t kMethodPpmd = 98;

const PROPID kItemProps[] = {kpidPath,  kpidIsDir,  kpidSize,        kpidMTime,     kpidCTime,
                             kpidATime, kpidAttrib, kpidPosixAttrib, kpidEncrypted, kpidSymLink};
const VARTYPE kItemTypes[] = {VT_BSTR,     VT_BOOL, VT_UI8, VT_FILETIME, VT_FILETIME,
                              VT_FILETIME, VT_UI4,  VT_UI4, VT_BOOL,     VT_BSTR};
const PROPID kArcProps[] = {kpidPhySize, kpidErrorFlags, kpidError, kpidWarning};
const VARTYPE kArcTypes[] = {VT_UI8, VT_UI4, VT_BSTR, VT_BSTR};

Int32 ResultOfZipError(int code) {
    switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return NOperationResult::kWrongPassword;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
        return NOperationResult::kUnsupportedMethod;
    case ZIP_ER_CRC:
        return NOperationResult::kCRCError;
    case ZIP_ER_EOF:
        return NOperationResult::kUnexpectedEnd;
    case ZIP_ER_INCONS:
    case ZIP_ER_NOZIP:
        return NOperationResult::kHeadersError;
    default:
        return NOperationResult::kDataError;
    }
}

// The year in local time, as a DOS date gives it.
int LocalYear(time_t t) {
    struct tm tm;
    return localtime_r(&t, &tm) ? tm.tm_year + 1900 : 0;
}

// Zips made on DOS or Windows separate folders with backslashes.
bool BackslashSeparates(Byte opsys) {
    return opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT;
}

// A name that ends in a separator is a folder's. A backslash is looked for on the decoded name, as a
// trail byte of a GB18030 character can be 0x5C.
bool DirByName(const char *rawName, Byte opsys, const CNameReading &reading, bool marked) {
    const size_t len = strlen(rawName);
    if (len == 0) return false;
    if (rawName[len - 1] == '/') return true;
    if (rawName[len - 1] != '\\' || !BackslashSeparates(opsys)) return false;
    const std::wstring name = reading.Read(rawName, marked, false);
    return !name.empty() && name.back() == L'\\';
}

// A mode for every entry: Unix attributes where the maker wrote them, else from the DOS attributes.
// Where an entry made on Unix has a mode with a type, that type says what the entry is: the DOS
// folder bit beside it means nothing (some writers set the whole low word). It decides only for
// entries made elsewhere or without a type. A name that ends in a separator is a folder either way. Types
// other than files, folders and links are read as files: their data is still there.
UInt32 EntryMode(zip_uint8_t opsys, zip_uint32_t attributes, bool dirByName) {
    UInt32 mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    UInt32 type = mode & S_IFMT;
    const bool dir = dirByName || (type != 0 ? type == S_IFDIR : (attributes & kFileAttributeDirectory) != 0);
    if (mode == 0 || (type == 0 && (mode & 07777) == 0)) {
        mode = dir ? 0775 : 0664;
        if (attributes & kFileAttributeReadOnly) mode &= ~0222u;
    }
    if (dir)
        type = S_IFDIR;
    else if (type != S_IFLNK)
        type = S_IFREG;
    return (mode & 07777) | type;
}

// On Unix a name's bytes are the name: one that is neither UTF-8 nor GB18030 keeps them, so that a
// file zipped there comes back under the name it had. Names from other hosts read as CP437.
bool NameKeepsBytes(Byte opsys) {
    return opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X;
}

// Backslashes that separate folders are replaced on the decoded name.
std::wstring ListedPath(std::wstring path, Byte opsys) {
    if (BackslashSeparates(opsys)) std::replace(path.begin(), path.end(), L'\\', L'/');
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    return path;
}

// An ASCII name reads the same under every reading: its listed path is made in one step, as
// ListedPath would make it, without the texts on the way. False for any other name.
bool ListedAsciiPath(const char *rawName, Byte opsys, PROPVARIANT *value, HRESULT &res) {
    if (!rawName) return false;
    size_t len = 0;
    for (; rawName[len]; len++)
        if (static_cast<unsigned char>(rawName[len]) >= 0x80) return false;
    const bool backslash = BackslashSeparates(opsys);
    const auto separator = [backslash](char c) { return c == '/' || (backslash && c == '\\'); };
    while (len > 1 && separator(rawName[len - 1]))
        len--;
    wchar_t path[256];
    std::wstring longPath;
    wchar_t *w = path;
    if (len > sizeof(path) / sizeof(path[0])) {
        longPath.resize(len);
        w = &longPath[0];
    }
    for (size_t i = 0; i < len; i++)
        w[i] = separator(rawName[i]) ? L'/' : static_cast<wchar_t>(rawName[i]);
    res = PropSetString(value, w, len);
    return true;
}

// The path of an entry as libarchive's zip reader lists it, which reads every name that is neither
// UTF-8 nor GB18030 as CP437, one name at a time.
std::wstring LibarchivePath(const char *rawName, Byte opsys) {
    return ListedPath(DecodeName(nullptr, rawName, global_use_utf16_conversion != 0), opsys);
}

} // namespace

CZipHandler::CZipHandler(const CFormatInfo &format)
    : CWritableHandlerBase(format, MakePropList(kItemProps, kItemTypes), MakePropList(kArcProps, kArcTypes)),
      _format(format) {}

CZipHandler::~CZipHandler() {
    Close();
}

// Only what is asked for is looked up: listing asks for one property at a time.
bool CZipHandler::GetEntry(UInt32 index, CEntry &e, unsigned want) const {
    if (_lean) {
        const CZipListItem &item = _listing.items[index];
        e.rawName = item.name;
        e.opsys = item.opsys;
        e.marked = (item.flags & (CZipListItem::kUtf8Name | CZipListItem::kUnicodeName)) != 0;
        if (want & kWantMode) {
            e.mode = EntryMode(item.opsys, item.attributes, DirByName(item.name, item.opsys, _reading, e.marked));
            e.isDir = (e.mode & S_IFMT) == S_IFDIR;
        }
        e.size = item.size;
        e.encrypted = (item.flags & CZipListItem::kEncrypted) != 0;
        if (want & kWantTime) {
            e.mtime = (item.flags & CZipListItem::kUnixTime)
                          ? ZipUnixTime(item.unixTime, DosDateAfter2038(item.dosTime))
                          : DosTimeToUnixTime(item.dosTime);
            e.mtimeDefined = true;
        }
        return true;
    }
    if (want & (kWantName | kWantMode)) {
        const char *name = zip_get_name(_zip, index, ZIP_FL_ENC_RAW);
        if (!name) return false;
        const auto unicode = _unicodeNames.find(index);
        e.rawName = unicode != _unicodeNames.end() ? unicode->second.c_str() : name;
        e.marked = index < _markedNames.size() && _markedNames[index];
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(_zip, index, 0, &e.opsys, &attributes);
        if (want & kWantMode) {
            e.mode = EntryMode(e.opsys, attributes, DirByName(e.rawName, e.opsys, _reading, e.marked));
            e.isDir = (e.mode & S_IFMT) == S_IFDIR;
        }
    }
    if (want & (kWantData | kWantTime)) {
        zip_stat_t st;
        if (zip_stat_index(_zip, index, ZIP_FL_ENC_RAW, &st) != 0) return false;
        e.size = st.size;
        e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (want & kWantTime) {
            zip_uint16_t extraLen = 0;
            const zip_uint8_t *ut =
                zip_file_extra_field_get_by_id(_zip, index, kExtendedTimestamp, 0, &extraLen, ZIP_FL_CENTRAL);
            zip_uint16_t uxLen = 0;
            const zip_uint8_t *ux =
                zip_file_extra_field_get_by_id(_zip, index, kOldUnixTime, 0, &uxLen, ZIP_FL_CENTRAL);
            const bool dosAfter2038 = (st.valid & ZIP_STAT_MTIME) && LocalYear(st.mtime) >= 2038;
            if (ut && extraLen >= 5 && (ut[0] & 1)) {
                e.mtime = ZipUnixTime(Get32(ut + 1), dosAfter2038);
                e.mtimeDefined = true;
            } else if (ux && uxLen >= 8) {
                e.mtime = ZipUnixTime(Get32(ux + 4), dosAfter2038);
                e.mtimeDefined = true;
            } else if (st.valid & ZIP_STAT_MTIME) {
                e.mtime = st.mtime;
                e.mtimeDefined = true;
            }
        }
    }
    return true;
}

// Access and creation times are kept only in the local header's timestamp field (bits 1 and 2).
// Without that field, the old Unix field's access time.
bool CZipHandler::LocalTime(UInt32 index, unsigned which, Int64 &t) const {
    zip_stat_t st;
    const bool dosAfter2038 = zip_stat_index(_zip, index, ZIP_FL_ENC_RAW, &st) == 0 && (st.valid & ZIP_STAT_MTIME) &&
                              LocalYear(st.mtime) >= 2038;
    zip_uint16_t len = 0;
    const zip_uint8_t *ut = zip_file_extra_field_get_by_id(_zip, index, kExtendedTimestamp, 0, &len, ZIP_FL_LOCAL);
    if (!ut) {
        const zip_uint8_t *ux = zip_file_extra_field_get_by_id(_zip, index, kOldUnixTime, 0, &len, ZIP_FL_LOCAL);
        if (!ux || len < 8 || which != 1) return false;
        t = ZipUnixTime(Get32(ux), dosAfter2038);
        return true;
    }
    if (len < 1 || !(ut[0] & (1u << which))) return false;
    size_t pos = 1;
    for (unsigned bit = 0; bit < which; bit++)
        if (ut[0] & (1u << bit)) pos += 4;
    if (pos + 4 > len) return false;
    const zip_uint8_t *p = ut + pos;
    t = ZipUnixTime(Get32(p), dosAfter2038);
    return true;
}

HRESULT CZipHandler::OpenFallback(IInStream *stream, const UInt64 *startLimit, IArchiveOpenCallback *callback,
                                  bool damaged, bool frontToBackOnly) {
    // libarchive's own directory reader would take a damaged directory for an empty one: a damaged
    // archive is read front to back only.
    static const CFormatInfo frontToBack = [this] {
        CFormatInfo f = _format;
        f.setup = f.fallbackSetup;
        f.fallbackSetup = nullptr;
        f.mayFollowStub = false;
        return f;
    }();
    CMyComPtr<IInArchive> fallback = new CLibarchiveHandler(damaged || frontToBackOnly ? frontToBack : _format);
    RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    const HRESULT res = fallback->Open(stream, startLimit, callback);
    if (res != S_OK) {
        // Its verdict (not an archive, how damaged) is what the caller sees.
        PROPVARIANT flags;
        memset(&flags, 0, sizeof(flags));
        flags.vt = VT_EMPTY;
        if (fallback->GetArchiveProperty(kpidErrorFlags, &flags) == S_OK && flags.vt == VT_UI4)
            _errorFlags = flags.ulVal;
        return res;
    }
    _fallback = fallback;
    if (damaged) _errorFlags = kpv_ErrorFlags_HeadersError;
    _isOpen = true;
    return S_OK;
}

HRESULT CZipHandler::ReadLinkTargets() {
    for (UInt32 i = 0; i < _numItems; i++) {
        CEntry e;
        if (!GetEntry(i, e, kWantMode) || (e.mode & S_IFMT) != S_IFLNK) continue;
        if (!GetEntry(i, e, kWantData) || e.encrypted || e.size > kMaxLinkTarget) continue;
        zip_file_t *f = zip_fopen_index(_zip, i, 0);
        if (!f) {
            if (_source->StreamResult() != S_OK) return _source->StreamResult();
            zip_error_clear(_zip);
            continue;
        }
        std::string target(static_cast<size_t>(e.size), '\0');
        const zip_int64_t n = target.empty() ? 0 : zip_fread(f, &target[0], target.size());
        zip_fclose(f);
        if (_source->StreamResult() != S_OK) return _source->StreamResult();
        if (n == static_cast<zip_int64_t>(target.size())) _linkTargets[i] = std::move(target);
    }
    return S_OK;
}

namespace {

// A stream without its first bytes: the spanning marker in front of a split zip's first entry.
class CSkippedFrontInStream : public IInStream, public IStreamGetSize, public CMyUnknownImp {
    CMyComPtr<IInStream> _in;
    UInt64 _skip;
    UInt64 _size;
    UInt64 _pos = 0;

public:
    CSkippedFrontInStream(IInStream *in, UInt64 skip, UInt64 inSize)
        : _in(in), _skip(skip), _size(inSize > skip ? inSize - skip : 0) {}
    virtual ~CSkippedFrontInStream() {}
    COM_UNKNOWN_IMP(IInStream, IStreamGetSize)

    HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override {
        if (processedSize) *processedSize = 0;
        if (_pos >= _size) return S_OK;
        if (size > _size - _pos) size = static_cast<UInt32>(_size - _pos);
        RINOK_PLUGIN(_in->Seek(static_cast<Int64>(_pos + _skip), STREAM_SEEK_SET, nullptr));
        UInt32 done = 0;
        const HRESULT res = _in->Read(data, size, &done);
        _pos += done;
        if (processedSize) *processedSize = done;
        return res;
    }
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override {
        return SeekPosition(offset, seekOrigin, _size, _pos, newPosition);
    }
    HRESULT GetSize(UInt64 *size) override {
        *size = _size;
        return S_OK;
    }
};

} // namespace

// Entries whose local header and data overlap another's or the central directory: one block
// listed many times is how a small zip claims gigabytes. Each span is the least an entry can
// take (its local header without name or extra, and its packed data), so no sound zip is caught;
// the local header's own lengths are looked at as entries are read.
void CZipHandler::FindOverlaps(const CZipListing &listing, Int64 shift, bool markBeforeStart) {
    const size_t n = listing.items.size();
    _spans.clear();
    _spans.reserve(n + 1);
    Prefault(_spans.data(), _spans.capacity() * sizeof(CSpan));
    std::vector<bool> marked(n, false);
    bool any = false;
    for (size_t i = 0; i < n; i++) {
        const CZipListItem &item = listing.items[i];
        const Int64 start = static_cast<Int64>(item.headerOffset) + shift;
        // An offset that puts the entry before the start of the stream: the directory's offsets do
        // not fit the file, and whatever stands there is no part of it.
        if (start < 0 || item.headerOffset > UINT64_MAX / 4) {
            if (!markBeforeStart) continue;
            marked[i] = true;
            any = true;
            _errorFlags |= kpv_ErrorFlags_HeadersError;
            continue;
        }
        const UInt64 s = static_cast<UInt64>(start);
        const UInt64 len = 30 + std::min<UInt64>(item.packSize, UINT64_MAX / 2);
        _spans.push_back({s, s + len, i});
    }
    if (listing.directoryEnd > listing.directoryStart)
        _spans.push_back({listing.directoryStart, listing.directoryEnd, n});
    const auto before = [](const CSpan &a, const CSpan &b) { return a.start < b.start; };
    // Most archives keep their entries in directory order: nothing to sort.
    if (!std::is_sorted(_spans.begin(), _spans.end(), before)) std::sort(_spans.begin(), _spans.end(), before);
    _spanOf.assign(n, 0xFFFFFFFF);
    for (size_t k = 0; k < _spans.size(); k++)
        if (_spans[k].index < n) _spanOf[_spans[k].index] = static_cast<UInt32>(k);
    UInt64 reach = 0;
    size_t reachIndex = n;
    for (size_t k = 0; k < _spans.size(); k++) {
        const CSpan &sp = _spans[k];
        if (k != 0 && sp.start < reach) {
            if (sp.index < n) marked[sp.index] = true;
            if (reachIndex < n) marked[reachIndex] = true;
            any = true;
        }
        if (k == 0 || sp.end > reach) {
            reach = sp.end;
            reachIndex = sp.index;
        }
    }
    if (!any) marked.clear();
    _overlapping = std::move(marked);
}

namespace {
// Reads the fixed part of the local header at pos; found: it is there and signed as one.
HRESULT ReadLocalHeader(IInStream *in, UInt64 pos, Byte (&h)[30], bool &found) {
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamAt(in, pos, h, sizeof(h), got));
    found = got == sizeof(h) && memcmp(h, "PK\x03\x04", 4) == 0;
    return S_OK;
}
} // namespace

HRESULT CZipHandler::CheckLocalReach(UInt32 index, bool &overlaps) {
    overlaps = index < _overlapping.size() && _overlapping[index];
    if (overlaps || index >= _spanOf.size() || _spanOf[index] >= _spans.size() || !_stream) return S_OK;
    const size_t k = _spanOf[index];
    // How far a local header with its name and extra field as they stand, and its data, reach.
    const auto reachOf = [this](size_t span, UInt64 &end) -> HRESULT {
        if (span == _reachSpan) {
            end = _reachEnd;
            return S_OK;
        }
        const CSpan &sp = _spans[span];
        end = sp.end;
        Byte h[30];
        bool found = false;
        RINOK_PLUGIN(ReadLocalHeader(HeaderStream(), sp.start, h, found));
        if (found) end += Get16(h + 26) + Get16(h + 28);
        // Entries are mostly taken in order: the next one looks back at this one.
        _reachSpan = span;
        _reachEnd = end;
        return S_OK;
    };
    const size_t n = _spanOf.size();
    bool found = false;
    size_t other = n; // the directory, when it is what is reached
    UInt64 end = 0;
    RINOK_PLUGIN(reachOf(k, end));
    if (k + 1 < _spans.size() && _spans[k + 1].start < end) {
        found = true;
        other = _spans[k + 1].index;
    }
    // The one before reaches this one only through its own name and extra field, 128 KiB at most.
    if (!found && k != 0 && _spans[k - 1].end <= _spans[k].start && _spans[k].start - _spans[k - 1].end < 2 * 0xFFFF) {
        UInt64 before = 0;
        RINOK_PLUGIN(reachOf(k - 1, before));
        if (before > _spans[k].start) {
            found = true;
            other = _spans[k - 1].index;
        }
    }
    if (!found) return S_OK;
    overlaps = true;
    _overlapping.resize(n, false);
    _overlapping[index] = true;
    if (other < n) _overlapping[other] = true;
    return S_OK;
}

HRESULT CZipHandler::FindOverlapsAnyway(IInStream *stream, UInt64 size, const std::vector<Int64> *volumeStarts) {
    _overlapping.clear();
    _overlappingNames.clear();
    bool ok = false;
    RINOK_PLUGIN(_listing.ReadAnyway(stream, size, volumeStarts ? 0 : _shift, ok));
    Int64 shift = _shift;
    if (ok && volumeStarts) {
        shift = 0;
        for (CZipListItem &item : _listing.items) {
            const Int64 pos = item.disk < volumeStarts->size() && item.headerOffset <= UINT64_MAX / 4
                                  ? (*volumeStarts)[item.disk] + static_cast<Int64>(item.headerOffset)
                                  : -1;
            // A header before the joined stream is left out of the check.
            item.headerOffset = static_cast<UInt64>(pos);
        }
    }
    _spans.clear();
    _spanOf.clear();
    // A split set's entries on a volume that is not there are left to libarchive's scan.
    if (ok) FindOverlaps(_listing, shift, volumeStarts == nullptr);
    if (ok && !_fallback && _listing.items.size() == _numItems) KeepUnicodeNames(_listing);
    // The libarchive reader lists its entries in an order of its own: they are found by name.
    if (!_overlapping.empty() && _fallback)
        for (size_t i = 0; i < _listing.items.size(); i++)
            if (_overlapping[i])
                _overlappingNames.insert(LibarchivePath(_listing.items[i].name, _listing.items[i].opsys));
    if (_fallback) {
        // libarchive reads the local headers itself.
        _spans.clear();
        _spanOf.clear();
    }
    _listing.Clear();
    return S_OK;
}

// libzip takes the first Unicode path field or none: the name of an entry that has one comes from
// the listing, which takes the first that holds a name for the name it was made for.
void CZipHandler::KeepUnicodeNames(const CZipListing &listing) {
    _unicodeNames.clear();
    for (size_t i = 0; i < listing.items.size() && i < 0xFFFFFFFF; i++)
        if (listing.items[i].flags & CZipListItem::kUnicodeField)
            _unicodeNames[static_cast<UInt32>(i)] = listing.items[i].name;
}

HRESULT CZipHandler::JoinSplitVolumes(IInStream *stream, IArchiveOpenCallback *callback, CMyComPtr<IInStream> &joined,
                                      std::vector<Int64> &volumeStarts) {
    joined.Release();
    volumeStarts.clear();
    CMyComPtr<IArchiveOpenVolumeCallback> volumes;
    std::wstring name;
    RINOK_PLUGIN(GetVolumeCallback(callback, volumes, name));
    if (!volumes) return S_OK;
    if (name.size() <= 4) return S_OK;
    std::wstring ext = name.substr(name.size() - 4);
    for (wchar_t &c : ext)
        c = static_cast<wchar_t>(towlower(c));
    if (ext != L".z01") return S_OK;
    const std::wstring base = name.substr(0, name.size() - 4);

    std::vector<CVolume> found;
    UInt64 total = 0;
    auto add = [&](IInStream *volume) { return AddVolume(found, total, volume); };
    {
        UInt64 firstSize = 0;
        RINOK_PLUGIN(GetStreamSize(stream, firstSize));
        CMyComPtr<IInStream> first = new CSkippedFrontInStream(stream, 4, firstSize);
        RINOK_PLUGIN(add(first));
    }
    // name.z02, name.z03, ... and last name.zip; a set without its last volume is not joined.
    for (unsigned number = 2; number <= 99; number++) {
        const std::wstring next = base + (number < 10 ? L".z0" : L".z") + std::to_wstring(number);
        CMyComPtr<IInStream> volume;
        const HRESULT res = volumes->GetStream(next.c_str(), &volume);
        if (res == S_FALSE || (res == S_OK && !volume)) break;
        if (res != S_OK) return res;
        RINOK_PLUGIN(add(volume));
    }
    CMyComPtr<IInStream> last;
    const HRESULT res = volumes->GetStream((base + L".zip").c_str(), &last);
    if (res == S_FALSE || (res == S_OK && !last)) return S_OK;
    if (res != S_OK) return res;
    RINOK_PLUGIN(add(last));
    _numVolumes = static_cast<UInt32>(found.size());
    // Offsets in the first volume count the spanning marker, which the joined stream leaves out.
    for (const CVolume &v : found)
        volumeStarts.push_back(volumeStarts.empty() ? -4 : static_cast<Int64>(v.start));
    joined = new CMultiVolumeInStream(found);
    return S_OK;
}

HRESULT CZipHandler::Open(IInStream *stream, const UInt64 *startLimit, IArchiveOpenCallback *openCallback) {
    COM_TRY_BEGIN
    Close();
    if (!stream) return E_INVALIDARG;
    {
        // The first volume of a split zip starts with the spanning marker; its entries run on
        // through the other volumes, and its directory counts per volume: read front to back.
        Byte marker[8];
        size_t got = 0;
        RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
        RINOK_PLUGIN(ReadStreamMax(stream, marker, sizeof(marker), got));
        if (got == sizeof(marker) && memcmp(marker, "PK\x07\x08PK\x03\x04", 8) == 0) {
            CMyComPtr<IInStream> joined;
            std::vector<Int64> volumeStarts;
            RINOK_PLUGIN(JoinSplitVolumes(stream, openCallback, joined, volumeStarts));
            if (joined) {
                // The other volumes are not part of this file: it ends where the file does.
                RINOK_PLUGIN(GetStreamSize(stream, _phySize));
                RINOK_PLUGIN(GetStreamSize(joined, _streamSize));
                const HRESULT res = OpenFallback(joined, startLimit, openCallback, false, true);
                if (res != S_OK) _numVolumes = 0;
                if (res == S_OK) RINOK_PLUGIN(FindOverlapsAnyway(joined, _streamSize, &volumeStarts));
                return res;
            }
        }
    }
    RINOK_PLUGIN(GetStreamSize(stream, _streamSize));
    CZipPlacement placement;
    RINOK_PLUGIN(FindZipPlacement(stream, _streamSize, placement));
    {
        std::vector<Byte> head(_format.SignatureSpan());
        size_t got = 0;
        RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
        RINOK_PLUGIN(ReadStreamMax(stream, head.data(), head.size(), got));
        bool matches = _format.SignatureMatches(head.data(), got);
        // Asked to search, the engine finds a zip behind other data at its own offset; asked for
        // the start only, what is in front belongs to the archive and is kept on writes.
        const bool search = startLimit && *startLimit != 0;
        if (!matches && _format.mayFollowStub && !search && placement.found && placement.firstEntry != 0) {
            matches = true;
            _bytesInFront = placement.firstEntry;
        }
        // A directory that puts its first entry at the very start, where no local header stands:
        // a zip whose first local header is damaged, named so by the checks of that entry.
        if (!matches && _format.mayFollowStub && !search && placement.directory && placement.shift == 0 &&
            placement.firstEntry == 0)
            matches = true;
        if (!matches) {
            _errorFlags = kpv_ErrorFlags_IsNotArc;
            return S_FALSE;
        }
    }
    if (openCallback) RINOK_PLUGIN(openCallback->SetTotal(nullptr, &_streamSize));
    _shift = placement.shift;
    _phySize = placement.found && placement.end != 0 ? placement.end : _streamSize;

    _stream = stream;
    bool overlapsChecked = false;
    size_t listed = 0;
    {
        bool lean = false;
        // Bytes after the end record are no part of the zip.
        RINOK_PLUGIN(_listing.Read(stream, _phySize, lean));
        if (lean) FindOverlaps(_listing, _shift);
        overlapsChecked = lean;
        // Link targets are data: an archive with links is read by libzip from the start, on a
        // directory made fit for it where it refuses the archive's own.
        bool links = false;
        if (lean)
            for (UInt32 i = 0; i < _listing.items.size() && !links; i++) {
                const CZipListItem &item = _listing.items[i];
                links = item.opsys == ZIP_OPSYS_UNIX && ((item.attributes >> 16) & S_IFMT) == S_IFLNK;
            }
        if (lean && links && _listing.libraryRefuses) RINOK_PLUGIN(PrepareLibraryDirectory());
        lean = lean && !links;
        if (lean) {
            _lean = true;
            _numItems = static_cast<UInt32>(std::min<size_t>(_listing.items.size(), 0xFFFFFFFF));
            if (openCallback) {
                const UInt64 files = _numItems;
                RINOK_PLUGIN(openCallback->SetCompleted(&files, &_streamSize));
            }
            ChooseNameReading();
            _isOpen = true;
            return S_OK;
        }
        if (links) KeepUnicodeNames(_listing);
        listed = _listing.items.size();
        _listing.Clear();
    }
    _stream.Release();

    const int code = OpenLibzip(stream);
    if (!_zip) {
        const HRESULT streamResult = _source->StreamResult();
        _source.reset();
        if (streamResult != S_OK) return streamResult;
        if (code == ZIP_ER_MEMORY) return E_OUTOFMEMORY;
        const HRESULT res = OpenFallback(stream, startLimit, openCallback, code != ZIP_ER_MULTIDISK);
        if (res == S_OK) RINOK_PLUGIN(FindOverlapsAnyway(stream, _phySize, nullptr));
        return res;
    }
    _stream = stream;
    const zip_int64_t n = zip_get_num_entries(_zip, 0);
    _numItems = n > 0 ? static_cast<UInt32>(std::min<zip_int64_t>(n, 0xFFFFFFFF)) : 0;
    if (listed != _numItems) _unicodeNames.clear();
    // libzip lists the entries in the order of the directory, which is read here once more for
    // where they lie.
    if (!overlapsChecked) RINOK_PLUGIN(FindOverlapsAnyway(stream, _phySize, nullptr));
    RINOK_PLUGIN(ReadLinkTargets());
    ChooseNameReading();
    if (openCallback) {
        const UInt64 files = _numItems;
        RINOK_PLUGIN(openCallback->SetCompleted(&files, &_streamSize));
    }
    _isOpen = true;
    return S_OK;
    COM_TRY_END
}

void CZipHandler::ChooseNameReading() {
    _reading.Clear();
    _markedNames.clear();
    if (!_lean) {
        // libzip tells a marked name by giving it as it stands where it reads the others as CP437.
        _markedNames.assign(_numItems, false);
        for (UInt32 i = 0; i < _numItems; i++) {
            const char *raw = zip_get_name(_zip, i, ZIP_FL_ENC_RAW);
            const char *strict = zip_get_name(_zip, i, ZIP_FL_ENC_STRICT);
            const auto unicode = _unicodeNames.find(i);
            const bool fromField = unicode != _unicodeNames.end() && raw && unicode->second != raw;
            _markedNames[i] = fromField || (raw && strict && strcmp(raw, strict) == 0 && IsValidUtf8(raw));
        }
    }
    for (UInt32 i = 0; i < _numItems; i++) {
        CEntry e;
        if (!GetEntry(i, e, kWantName) || !e.rawName) continue;
        _reading.Add(e.rawName, e.marked, NameKeepsBytes(e.opsys));
    }
    _reading.Choose();
}

HRESULT CZipHandler::PrepareLibraryDirectory() {
    _libraryDirectory.clear();
    _haveLibraryDirectory = false;
    const HRESULT res = MakeLibraryDirectory(_stream, _listing, _shift, _libraryDirectory, _libraryDirectoryAt);
    if (res != S_OK) _libraryDirectory.clear();
    _haveLibraryDirectory = res == S_OK;
    return res == S_FALSE ? S_OK : res;
}

int CZipHandler::OpenLibzip(IInStream *stream) {
    _source.reset(new CZipStreamSource(stream, _streamSize, _shift, nullptr));
    // libzip refuses the directory as it stands: it reads one made fit for it.
    if (_haveLibraryDirectory) {
        _source->ReplaceDirectory(_libraryDirectoryAt, std::move(_libraryDirectory));
        _libraryDirectory.clear();
        _haveLibraryDirectory = false;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *src = _source->Create(&error);
    if (src) {
        _zip = zip_open_from_source(src, ZIP_RDONLY, &error);
        if (!_zip) zip_source_free(src);
    }
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return code;
}

HRESULT CZipHandler::OpenLibrary() {
    if (_zip) return S_OK;
    if (!_lean || !_stream) return S_FALSE;
    if (_listing.libraryRefuses) RINOK_PLUGIN(PrepareLibraryDirectory());
    const int code = OpenLibzip(_stream);
    if (_zip && zip_get_num_entries(_zip, 0) == static_cast<zip_int64_t>(_numItems)) return S_OK;
    const HRESULT streamResult = _source->StreamResult();
    if (_zip) zip_discard(_zip);
    _zip = nullptr;
    _source.reset();
    if (streamResult != S_OK) return streamResult;
    return code == ZIP_ER_MEMORY ? E_OUTOFMEMORY : S_FALSE;
}

HRESULT CZipHandler::Close() {
    if (_zip) zip_discard(_zip);
    _zip = nullptr;
    _listing.Clear();
    _libraryDirectory.clear();
    _haveLibraryDirectory = false;
    _lean = false;
    _source.reset();
    _stream.Release();
    _fallback.Release();
    _methodReader.Release();
    _methodReaderIndex.clear();
    _linkTargets.clear();
    _unicodeNames.clear();
    _reading.Clear();
    _markedNames.clear();
    _itemErrors.clear();
    _numItems = 0;
    _shift = 0;
    _localTimesIndex = 0xFFFFFFFF;
    _bytesInFront = 0;
    _phySize = 0;
    _errorFlags = 0;
    _numVolumes = 0;
    _overlapping.clear();
    _overlappingNames.clear();
    _spans.clear();
    _spanOf.clear();
    _isOpen = false;
    _password.Reset();
    return S_OK;
}

HRESULT CZipHandler::GetNumberOfItems(UInt32 *numItems) {
    if (_fallback) return _fallback->GetNumberOfItems(numItems);
    *numItems = _numItems;
    return S_OK;
}

HRESULT CZipHandler::GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    if (_fallback) return _fallback->GetProperty(index, propID, value);
    if (index >= _numItems) return E_INVALIDARG;
    unsigned want = 0;
    switch (propID) {
    case kpidPath:
        want = kWantName;
        break;
    case kpidIsDir:
    case kpidAttrib:
    case kpidPosixAttrib:
        want = kWantMode;
        break;
    case kpidSize:
        want = kWantMode | kWantData;
        break;
    case kpidEncrypted:
        want = kWantData;
        break;
    case kpidMTime:
        want = kWantTime;
        break;
    default:
        break;
    }
    CEntry e;
    if (want && !GetEntry(index, e, want)) return E_FAIL;
    switch (propID) {
    case kpidPath: {
        HRESULT res = S_OK;
        if (ListedAsciiPath(e.rawName, e.opsys, value, res)) return res;
        return PropSetString(value, ListedPath(_reading.Read(e.rawName, e.marked, NameKeepsBytes(e.opsys)), e.opsys));
    }
    case kpidIsDir:
        PropSetBool(value, e.isDir);
        break;
    case kpidSize: {
        const auto link = _linkTargets.find(index);
        PropSetUInt64(value, link != _linkTargets.end() ? link->second.size() : e.isDir ? 0 : e.size);
        break;
    }
    case kpidMTime:
        if (e.mtimeDefined) PropSetFileTime(value, UnixTimeToFileTime(e.mtime, 0));
        break;
    case kpidATime:
    case kpidCTime: {
        Int64 t = 0;
        if (_lean) {
            if (_localTimesIndex != index) {
                const Int64 pos = static_cast<Int64>(_listing.items[index].headerOffset) + _shift;
                _localTimesIndex = 0xFFFFFFFF;
                _localTimes = CLocalTimes();
                const bool dosAfter2038 = DosDateAfter2038(_listing.items[index].dosTime);
                if (pos >= 0)
                    RINOK_PLUGIN(
                        ReadLocalHeaderTimes(HeaderStream(), static_cast<UInt64>(pos), dosAfter2038, _localTimes));
                _localTimesIndex = index;
            }
            const bool atime = propID == kpidATime;
            if (atime ? _localTimes.atimeDefined : _localTimes.ctimeDefined)
                PropSetFileTime(value, UnixTimeToFileTime(atime ? _localTimes.atime : _localTimes.ctime, 0));
        } else if (LocalTime(index, propID == kpidATime ? 1 : 2, t))
            PropSetFileTime(value, UnixTimeToFileTime(t, 0));
        break;
    }
    case kpidAttrib:
        PropSetUInt32(value, (e.mode << 16) | kFileAttributeUnixExtension | (e.isDir ? kFileAttributeDirectory : 0));
        break;
    case kpidPosixAttrib:
        PropSetUInt32(value, e.mode);
        break;
    case kpidEncrypted:
        PropSetBool(value, e.encrypted);
        break;
    case kpidError: {
        const auto error = _itemErrors.find(index);
        if (error != _itemErrors.end()) return PropSetString(value, Utf8ToWide(error->second));
        break;
    }
    case kpidSymLink: {
        const auto link = _linkTargets.find(index);
        // Only an entry made on Unix is a link: its target keeps its bytes as its name does.
        if (link != _linkTargets.end()) return PropSetString(value, _reading.Read(link->second.c_str(), false, true));
        break;
    }
    default:
        break;
    }
    return S_OK;
    COM_TRY_END
}

HRESULT CZipHandler::GetArchiveProperty(PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    if (_fallback) {
        // A split set is not rewritten as one file: it is read only.
        if (_numVolumes != 0 && propID == kpidReadOnly) {
            PropSetBool(value, true);
            return S_OK;
        }
        if (_numVolumes != 0 && propID == kpidNumVolumes) {
            PropSetUInt32(value, _numVolumes);
            return S_OK;
        }
        if (_numVolumes != 0 && propID == kpidPhySize) {
            PropSetUInt64(value, _phySize);
            return S_OK;
        }
        RINOK_PLUGIN(_fallback->GetArchiveProperty(propID, value));
        if (propID == kpidErrorFlags && value->vt == VT_UI4) value->ulVal |= _errorFlags;
        return S_OK;
    }
    switch (propID) {
    case kpidPhySize:
        if (_isOpen) PropSetUInt64(value, _phySize);
        break;
    case kpidErrorFlags:
        if (_errorFlags != 0 || _isOpen) PropSetUInt32(value, _errorFlags);
        break;
    default:
        break;
    }
    return S_OK;
    COM_TRY_END
}

// An item of which nothing could be decoded: announced and given its result with no data written, so
// that the caller drops the output it made.
HRESULT CZipHandler::FailItem(UInt32 index, Int32 askMode, IArchiveExtractCallback *callback, Int32 opRes) {
    CMyComPtr<ISequentialOutStream> out;
    RINOK_PLUGIN(callback->GetStream(index, &out, askMode));
    if (!out && askMode == NAskMode::kExtract) return S_OK;
    RINOK_PLUGIN(callback->PrepareOperation(askMode));
    out.Release();
    return callback->SetOperationResult(opRes);
}

namespace {

// Hands the one item a libarchive reader extracts to the caller under the zip handler's index, with
// the password the zip handler keeps.
class CRelayExtractCallback : public IArchiveExtractCallback,
                              public ICryptoGetTextPassword,
                              public IArchiveExtractCallbackMessage,
                              public CMyUnknownImp {
    CMyComPtr<IArchiveExtractCallback> _callback;
    UInt32 _index;
    UInt64 _base;
    CPasswordKeeper &_password;
    bool _encrypted;

    // A password an encrypted item failed with, whatever the failure, is asked for again.
    void Judge(Int32 opRes) {
        if (opRes == NOperationResult::kWrongPassword || (_encrypted && opRes != NOperationResult::kOK))
            _password.Reject();
    }

public:
    CRelayExtractCallback(IArchiveExtractCallback *callback, UInt32 index, UInt64 base, CPasswordKeeper &password,
                          bool encrypted)
        : _callback(callback), _index(index), _base(base), _password(password), _encrypted(encrypted) {}
    virtual ~CRelayExtractCallback() {}
    COM_UNKNOWN_IMP(IArchiveExtractCallback, ICryptoGetTextPassword, IArchiveExtractCallbackMessage)

    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64 *value) override {
        const UInt64 completed = _base + (value ? *value : 0);
        return _callback->SetCompleted(&completed);
    }
    HRESULT GetStream(UInt32, ISequentialOutStream **out, Int32 askMode) override {
        return _callback->GetStream(_index, out, askMode);
    }
    HRESULT PrepareOperation(Int32 askMode) override { return _callback->PrepareOperation(askMode); }
    HRESULT SetOperationResult(Int32 opRes) override {
        Judge(opRes);
        return _callback->SetOperationResult(opRes);
    }
    HRESULT ReportExtractResult(UInt32, UInt32, Int32 opRes) override {
        Judge(opRes);
        return ReportItemsNotExtracted(_callback, &_index, 1, opRes);
    }
    HRESULT CryptoGetTextPassword(BSTR *out) override {
        const char *password = _password.Password();
        if (_password.AskResult() != S_OK) return _password.AskResult();
        if (!password) return E_ABORT;
        *out = SysAllocString(Utf8ToWide(password).c_str());
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

} // namespace

HRESULT CZipHandler::ExtractThroughLibarchive(UInt32 index, Int32 testMode, IArchiveExtractCallback *callback,
                                              UInt64 &completed) {
    const Int32 askMode = testMode ? NAskMode::kTest : NAskMode::kExtract;
    if (!_methodReader) {
        CMyComPtr<IInArchive> reader = new CLibarchiveHandler(_format);
        RINOK_PLUGIN(_stream->Seek(0, STREAM_SEEK_SET, nullptr));
        const HRESULT res = reader->Open(_stream, nullptr, nullptr);
        if (res != S_OK && res != S_FALSE) return res;
        if (res != S_OK) return FailItem(index, askMode, callback, NOperationResult::kUnsupportedMethod);
        // The n-th entry of a path is the n-th item of that path there.
        UInt32 count = 0;
        RINOK_PLUGIN(reader->GetNumberOfItems(&count));
        std::map<std::wstring, std::deque<UInt32>> byPath;
        for (UInt32 i = 0; i < count; i++) {
            PROPVARIANT path;
            memset(&path, 0, sizeof(path));
            path.vt = VT_EMPTY;
            RINOK_PLUGIN(reader->GetProperty(i, kpidPath, &path));
            if (path.vt == VT_BSTR && path.bstrVal) byPath[path.bstrVal].push_back(i);
            VariantClear(&path);
        }
        _methodReaderIndex.assign(_numItems, 0xFFFFFFFF);
        for (UInt32 i = 0; i < _numItems; i++) {
            CEntry e;
            if (!GetEntry(i, e, kWantName)) continue;
            const auto found = byPath.find(LibarchivePath(e.rawName, e.opsys));
            if (found == byPath.end() || found->second.empty()) continue;
            _methodReaderIndex[i] = found->second.front();
            found->second.pop_front();
        }
        _methodReader = reader;
    }
    UInt32 item = _methodReaderIndex[index];
    if (item == 0xFFFFFFFF) return FailItem(index, askMode, callback, NOperationResult::kUnsupportedMethod);
    CEntry e;
    const bool haveEntry = GetEntry(index, e, kWantData);
    CMyComPtr<IArchiveExtractCallback> relay =
        new CRelayExtractCallback(callback, index, completed, _password, haveEntry && e.encrypted);
    RINOK_PLUGIN(_methodReader->Extract(&item, 1, testMode, relay));
    if (haveEntry) completed += e.size;
    return S_OK;
}

HRESULT CZipHandler::CheckLocalFields(UInt32 index, bool &disagrees) {
    disagrees = false;
    if (index >= _spanOf.size() || _spanOf[index] >= _spans.size() || !_stream) return S_OK;
    CZipCentralFields central;
    if (_lean) {
        const CZipListItem &item = _listing.items[index];
        central.method = item.method;
        central.crc = item.crc;
        central.packSize = item.packSize;
        central.size = item.size;
    } else {
        zip_stat_t st;
        if (zip_stat_index(_zip, index, ZIP_FL_ENC_RAW, &st) != 0) return S_OK;
        const zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        if ((st.valid & need) != need) return S_OK;
        central.method = st.comp_method;
        central.crc = st.crc;
        central.packSize = st.comp_size;
        central.size = st.size;
        central.aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
                      st.encryption_method != ZIP_EM_TRAD_PKWARE;
    }
    std::vector<const char *> found;
    RINOK_PLUGIN(FindLocalHeaderDisagreements(HeaderStream(), _spans[_spanOf[index]].start, central, found));
    if (found.empty()) return S_OK;
    disagrees = true;
    std::string text;
    for (const char *f : found) {
        if (!text.empty()) text += '\n';
        text += f;
    }
    _itemErrors[index] = std::move(text);
    return S_OK;
}

HRESULT CZipHandler::ExtractOne(UInt32 index, Int32 testMode, IArchiveExtractCallback *callback, UInt64 &completed) {
    CEntry e;
    bool overlaps = false;
    RINOK_PLUGIN(CheckLocalReach(index, overlaps));
    if (overlaps) return ReportItemsNotExtracted(callback, &index, 1, NOperationResult::kHeadersError);
    if (!GetEntry(index, e, kWantMode | kWantData))
        return ReportItemsNotExtracted(callback, &index, 1, NOperationResult::kHeadersError);
    // A local header that says otherwise than the directory marks a damaged entry, as the peers read
    // it; its data is still given back as the directory describes it.
    bool disagrees = false;
    RINOK_PLUGIN(CheckLocalFields(index, disagrees));
    const Int32 soundResult = disagrees ? NOperationResult::kHeadersError : NOperationResult::kOK;
    const Int32 askMode = testMode ? NAskMode::kTest : NAskMode::kExtract;
    CMyComPtr<ISequentialOutStream> out;
    const auto link = _linkTargets.find(index);
    if (e.isDir || link != _linkTargets.end()) {
        RINOK_PLUGIN(callback->GetStream(index, &out, askMode));
        if (!out && !testMode && !e.isDir) return S_OK; // the caller skips this item
        RINOK_PLUGIN(callback->PrepareOperation(askMode));
        if (out && !e.isDir) RINOK_PLUGIN(WriteStreamAll(out, link->second.data(), link->second.size()));
        out.Release();
        return callback->SetOperationResult(soundResult);
    }

    const char *password = nullptr;
    if (e.encrypted) {
        password = _password.Password();
        if (_password.AskResult() != S_OK) return _password.AskResult();
        // No password, or an empty one, cannot be right.
        if (!password || !*password) {
            _password.Reject();
            return FailItem(index, askMode, callback, NOperationResult::kWrongPassword);
        }
    }
    // libzip keeps the WinZip AES field to itself: its vendor version is read from the local header.
    unsigned aesVersion = 0;
    if (e.encrypted && index < _spanOf.size() && _spanOf[index] < _spans.size()) {
        std::vector<Byte> field;
        bool found = false;
        RINOK_PLUGIN(ReadLocalExtraField(HeaderStream(), _spans[_spanOf[index]].start, kWinZipAes, field, found));
        if (found && field.size() >= 2) aesVersion = Get16(field.data());
    }
    CZipEntryReader reader(&_scratch);
    const bool checked = index < _spanOf.size() && _spanOf[index] < _spans.size();
    if (_lean && !e.encrypted && checked) {
        const CZipListItem &item = _listing.items[index];
        const UInt64 at = _spans[_spanOf[index]].start;
        Byte h[30];
        size_t got = 0;
        if (CZipEntryReader::ReadsPlain(item.method, item.packSize, item.size))
            RINOK_PLUGIN(ReadStreamAt(HeaderStream(), at, h, sizeof(h), got));
        // Read straight from the archive behind the local header, its lengths taken whatever its
        // signature says (the checks above named a wrong one), as libzip reads it.
        if (got == sizeof(h)) {
            CZipPlainEntry plain;
            plain.dataStart = at + 30 + Get16(h + 26) + Get16(h + 28);
            plain.packSize = item.packSize;
            plain.size = item.size;
            plain.crc = item.crc;
            plain.method = item.method;
            if (!reader.OpenPlain(HeaderStream(), plain)) {
                const Int32 opRes = ResultOfZipError(reader.Error());
                return FailItem(index, askMode, callback, opRes);
            }
            return ReadEntryData(index, reader, e.encrypted, askMode, testMode, soundResult, callback, completed);
        }
    }
    if (!_zip) {
        // libzip reads what the plain path does not.
        const HRESULT opened = _libraryRefused ? S_FALSE : OpenLibrary();
        _libraryRefused = opened == S_FALSE;
        if (opened == S_FALSE) return ReportItemsNotExtracted(callback, &index, 1, NOperationResult::kHeadersError);
        RINOK_PLUGIN(opened);
    }
    _source->WatchReads();
    if (!reader.Open(_zip, index, password, aesVersion)) {
        if (_source->StreamResult() != S_OK) return _source->StreamResult();
        zip_error_clear(_zip);
        if (reader.Error() == ZIP_ER_COMPNOTSUPP && reader.Method() == kMethodPpmd)
            return ExtractThroughLibarchive(index, testMode, callback, completed);
        const Int32 opRes = ResultOfZipError(reader.Error());
        if (opRes == NOperationResult::kWrongPassword) _password.Reject();
        return FailItem(index, askMode, callback, opRes);
    }
    // libzip found the entry through a directory of its own choice: its data is read only where
    // the check above looked. Opening it, libzip reads the lengths in its local header.
    Int64 localHeader = 0;
    if (_source->FirstRead(localHeader) && localHeader >= 0) {
        const UInt64 at = static_cast<UInt64>(localHeader);
        const bool checked = index < _spanOf.size() && _spanOf[index] < _spans.size() &&
                             at >= _spans[_spanOf[index]].start && at - _spans[_spanOf[index]].start < 30;
        if (!checked) return ReportItemsNotExtracted(callback, &index, 1, NOperationResult::kHeadersError);
    }
    return ReadEntryData(index, reader, e.encrypted, askMode, testMode, soundResult, callback, completed);
}

HRESULT CZipHandler::ReadEntryData(UInt32 index, CZipEntryReader &reader, bool encrypted, Int32 askMode, Int32 testMode,
                                   Int32 soundResult, IArchiveExtractCallback *callback, UInt64 &completed) {
    // A failure of the archive's stream stops the whole extraction.
    const auto streamResult = [&]() {
        if (reader.StreamResult() != S_OK) return reader.StreamResult();
        return _source ? _source->StreamResult() : S_OK;
    };
    if (_buf.size() < kDataChunk) _buf.resize(kDataChunk);
    CMyComPtr<ISequentialOutStream> out;
    zip_int64_t n = 0;
    bool havePending = false;
    if (encrypted) {
        // A wrong password can pass the check bytes; it shows in the first block, before anything
        // is written.
        n = reader.Read(_buf.data(), _buf.size());
        if (n < 0) {
            if (streamResult() != S_OK) return streamResult();
            if (reader.Error() != ZIP_ER_EOF && reader.Error() != ZIP_ER_READ) {
                _password.Reject();
                return FailItem(index, askMode, callback, NOperationResult::kWrongPassword);
            }
        }
        havePending = true;
    }
    RINOK_PLUGIN(callback->GetStream(index, &out, askMode));
    if (!out && !testMode) return S_OK;
    RINOK_PLUGIN(callback->PrepareOperation(askMode));
    Int32 opRes = NOperationResult::kOK;
    for (;;) {
        if (!havePending) n = reader.Read(_buf.data(), _buf.size());
        havePending = false;
        if (n < 0) {
            if (streamResult() != S_OK) return streamResult();
            opRes = ResultOfZipError(reader.Error());
            break;
        }
        if (n == 0) break;
        if (out) RINOK_PLUGIN(WriteStreamAll(out, _buf.data(), static_cast<size_t>(n)));
        completed += static_cast<UInt64>(n);
        RINOK_PLUGIN(callback->SetCompleted(&completed));
    }
    out.Release();
    // A wrong ZipCrypto password passes the one-byte check once in 256 and shows only as bad data:
    // it is not kept for the next operation either.
    if (encrypted && opRes != NOperationResult::kOK) _password.Reject();
    if (opRes == NOperationResult::kOK) opRes = soundResult;
    return callback->SetOperationResult(opRes);
}

HRESULT CZipHandler::Extract(const UInt32 *indices, UInt32 numItems, Int32 testMode,
                             IArchiveExtractCallback *extractCallback) {
    COM_TRY_BEGIN
    if (_fallback && _overlappingNames.empty()) return _fallback->Extract(indices, numItems, testMode, extractCallback);
    if (!extractCallback) return E_INVALIDARG;
    if (_fallback) {
        // Entries that share their data with others are refused, the rest read as usual.
        UInt32 count = 0;
        RINOK_PLUGIN(_fallback->GetNumberOfItems(&count));
        std::vector<UInt32> wanted, sound, refused;
        RINOK_PLUGIN(WantedIndices(indices, numItems, count, wanted));
        for (UInt32 i : wanted) {
            PROPVARIANT path;
            memset(&path, 0, sizeof(path));
            path.vt = VT_EMPTY;
            RINOK_PLUGIN(_fallback->GetProperty(i, kpidPath, &path));
            const bool shared = path.vt == VT_BSTR && path.bstrVal && _overlappingNames.count(path.bstrVal) != 0;
            VariantClear(&path);
            (shared ? refused : sound).push_back(i);
        }
        RINOK_PLUGIN(
            ReportItemsNotExtracted(extractCallback, refused.data(), refused.size(), NOperationResult::kHeadersError));
        if (sound.empty()) return S_OK;
        return _fallback->Extract(sound.data(), static_cast<UInt32>(sound.size()), testMode, extractCallback);
    }
    std::vector<UInt32> wanted;
    RINOK_PLUGIN(WantedIndices(indices, numItems, _numItems, wanted));
    if (wanted.empty()) return S_OK;
    if (!_isOpen) return E_FAIL;

    UInt64 total = 0;
    for (UInt32 i : wanted) {
        CEntry e;
        if (GetEntry(i, e, kWantData)) total += e.size;
    }
    RINOK_PLUGIN(extractCallback->SetTotal(total));
    // An archive listed lean opens libzip only for an entry that the plain path does not read.
    if (!_lean) {
        const HRESULT opened = OpenLibrary();
        if (opened == S_FALSE)
            return ReportItemsNotExtracted(extractCallback, wanted.data(), wanted.size(),
                                           NOperationResult::kHeadersError);
        RINOK_PLUGIN(opened);
    }
    _libraryRefused = false;
    _reachSpan = static_cast<size_t>(-1);
    // Local headers, and the data of entries in clear, are read in runs through one window.
    if (_stream) _window = new CWindowInStream(_stream, _streamSize);
    struct CDropWindow {
        CMyComPtr<IInStream> &window;
        ~CDropWindow() { window.Release(); }
    } dropWindow{_window};

    CMyComPtr<ICryptoGetTextPassword> getter;
    extractCallback->QueryInterface(IID_ICryptoGetTextPassword, reinterpret_cast<void **>(&getter));
    _password.BeginSession(getter);
    struct CEndSession {
        CPasswordKeeper &keeper;
        ~CEndSession() { keeper.EndSession(); }
    } endSession{_password};

    UInt64 completed = 0;
    for (UInt32 index : wanted)
        RINOK_PLUGIN(ExtractOne(index, testMode, extractCallback, completed));
    return S_OK;
    COM_TRY_END
}

HRESULT CZipHandler::CheckLocalHeaders() {
    _localHeaderCopies.clear();
    // A plain archive was listed from its directory at open; any other is read again however unusual.
    CZipListing reread;
    const CZipListing *listingRead = &_listing;
    if (!_lean) {
        bool ok = false;
        RINOK_PLUGIN(reread.ReadAnyway(_stream, _phySize, _shift, ok));
        if (!ok) return S_OK;
        listingRead = &reread;
    }
    const CZipListing &listing = *listingRead;
    // Where each entry must end at the latest: the next local header, or the directory.
    std::vector<UInt64> starts;
    starts.reserve(listing.items.size() + 1);
    for (const CZipListItem &item : listing.items) {
        const Int64 at = static_cast<Int64>(item.headerOffset) + _shift;
        if (at >= 0 && item.headerOffset <= UINT64_MAX / 4) starts.push_back(static_cast<UInt64>(at));
    }
    starts.push_back(listing.directoryStart);
    std::sort(starts.begin(), starts.end());
    // One read per entry for its header, name and extra field, straight from the file where there is one.
    const int fd = StreamFileDescriptor(_stream);
    const auto readAt = [this, fd](UInt64 pos, Byte *data, size_t len, size_t &got) -> HRESULT {
        if (fd < 0) return ReadStreamAt(_stream, pos, data, len, got);
        got = 0;
        while (got < len) {
            const ssize_t n = pread(fd, data + got, len - got, static_cast<off_t>(pos + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return HRESULT_FROM_ERRNO(errno);
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        return S_OK;
    };
    const size_t kHeader = 30;
    const size_t kExtraGuess = 64;
    std::vector<Byte> local;
    for (size_t index = 0; index < listing.items.size(); index++) {
        const CZipListItem &item = listing.items[index];
        if (item.disk != 0) return S_OK;
        const Int64 pos = static_cast<Int64>(item.headerOffset) + _shift;
        bool found = false;
        size_t got = 0;
        if (pos >= 0 && item.headerOffset <= UINT64_MAX / 4) {
            local.resize(kHeader + item.rawNameLen + kExtraGuess);
            RINOK_PLUGIN(readAt(static_cast<UInt64>(pos), local.data(), local.size(), got));
            found = got >= kHeader && memcmp(local.data(), "PK\x03\x04", 4) == 0;
        }
        if (!found) local.assign(kHeader, 0);
        const size_t localLen = kHeader + Get16(local.data() + 26) + Get16(local.data() + 28);
        if (found && got < localLen) {
            // A long extra field: the rest of it.
            local.resize(localLen);
            size_t more = 0;
            RINOK_PLUGIN(readAt(static_cast<UInt64>(pos) + got, local.data() + got, localLen - got, more));
            got += more;
        }
        const Byte *h = local.data();
        const UInt64 dataStart = static_cast<UInt64>(pos) + localLen;
        // The local name and extra field, whatever they say, must leave the data where it ends before the next
        // entry: a name length that reaches into the data is damage.
        const auto next = std::upper_bound(starts.begin(), starts.end(), static_cast<UInt64>(pos));
        bool intact = found && item.packSize <= _phySize && dataStart <= _phySize - item.packSize &&
                      (next == starts.end() || dataStart + item.packSize <= *next);
        // The copy gets a local header made from the directory: where the two disagree on what readers
        // that trust the local one go by, it would read differently than before. The verdict is the one
        // test and extraction give.
        const bool descriptor = found && LocalHeaderLeavesSizesOpen(h);
        if (intact) {
            Byte d[8];
            size_t dGot = 0;
            if (descriptor) RINOK_PLUGIN(readAt(dataStart + item.packSize, d, sizeof(d), dGot));
            CZipCentralFields central;
            central.method = item.method;
            central.crc = item.crc;
            central.packSize = item.packSize;
            central.size = item.size;
            std::vector<const char *> disagreements;
            FindLocalHeaderDisagreements(h, std::min(got, localLen), central, dGot == sizeof(d) ? d : nullptr,
                                         disagreements);
            intact = disagreements.empty();
        }
        // A local name other than the directory's is kept as it stands, where libzip would write the
        // directory's: the header is copied whole (without the data descriptor flag, as libzip does,
        // since the descriptor stays behind).
        if (intact && !(item.flags & CZipListItem::kUnicodeName)) {
            intact = got >= localLen;
            const Byte *localName = h + kHeader;
            if (intact && (Get16(h + 26) != item.rawNameLen || memcmp(localName, item.name, item.rawNameLen) != 0)) {
                CZipLocalHeaderCopy copy;
                copy.bytes.assign(h, h + localLen);
                if (descriptor) {
                    intact = item.packSize < 0xFFFFFFFF && item.size < 0xFFFFFFFF;
                    Byte *p = copy.bytes.data();
                    const auto put32 = [](Byte *at, UInt64 v) {
                        for (int i = 0; i < 4; i++)
                            at[i] = static_cast<Byte>(v >> (8 * i));
                    };
                    p[6] = static_cast<Byte>(p[6] & ~8);
                    put32(p + 14, item.crc);
                    put32(p + 18, item.packSize);
                    put32(p + 22, item.size);
                }
                copy.dataStart = static_cast<UInt64>(static_cast<Int64>(dataStart) - _shift);
                _localHeaderCopies[static_cast<UInt32>(index)] = std::move(copy);
            }
        }
        if (!intact) {
            _errorFlags |= kpv_ErrorFlags_HeadersError;
            _localHeaderCopies.clear();
            return S_OK;
        }
    }
    return S_OK;
}

HRESULT CZipHandler::WriteArchive(ISequentialOutStream *outStream, UInt32 numItems,
                                  IArchiveUpdateCallback *updateCallback) {
    COM_TRY_BEGIN
    // Its other volumes would stay behind beside a new single file.
    if (_numVolumes != 0) return E_NOTIMPL;
    // A damaged archive read front to back has no entries to copy as they are: libarchive writes it.
    if (_fallback) {
        CMyComPtr<IOutArchive> writer;
        RINOK_PLUGIN(_fallback->QueryInterface(IID_IOutArchive, reinterpret_cast<void **>(&writer)));
        return writer->WriteArchive(outStream, numItems, updateCallback);
    }
    if (!outStream || !updateCallback) return E_INVALIDARG;
    _localHeaderCopies.clear();
    if (_isOpen) {
        RINOK_PLUGIN(CheckLocalHeaders());
        if ((_errorFlags & kpv_ErrorFlags_HeadersError) != 0) return E_FAIL;
    }
    if (_isOpen && _bytesInFront != 0) {
        // A program in front of the archive stays in front of the new one.
        RINOK_PLUGIN(CopyStreamStart(_stream, _bytesInFront, outStream));
    }
    // Kept entries are copied without libzip from a plain directory with nothing shared between entries.
    CZipListing strict;
    const CZipListing *listing = nullptr;
    if (_isOpen && std::find(_overlapping.begin(), _overlapping.end(), true) == _overlapping.end()) {
        if (_lean) {
            listing = &_listing;
        } else {
            bool ok = false;
            RINOK_PLUGIN(strict.Read(_stream, _phySize, ok));
            if (ok && strict.items.size() == _numItems) listing = &strict;
        }
    }
    CZipOldArchive old = {this, _stream, _streamSize, _shift, &_localHeaderCopies, listing, _bytesInFront};
    return WriteZipArchive(_isOpen ? &old : nullptr, _out.Props(), outStream, numItems, updateCallback);
    COM_TRY_END
}

} // namespace NPlugin
