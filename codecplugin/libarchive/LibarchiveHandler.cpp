#include "libarchive/LibarchiveHandler.h"

#include "NameDecoder.h"
#include "NameReading.h"
#include "PluginGlobals.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"
#include "Utf8Locale.h"
#include "libarchive/RarHeaderScan.h"
#include "libarchive/XarTocScanner.h"
#include "streams/MultiVolumeInStream.h"
#include "zip/ZipDirectory.h"

#include <algorithm>
#include <map>
#include <archive_entry.h>
#include <string.h>
#include <sys/stat.h>

namespace NPlugin {

namespace {

using namespace NArchive::NExtract;

const size_t kDataChunk = 1 << 18;
const UInt32 kOpenProgressEvery = 256;
const UInt32 kFileAttributeDirectory = 0x10;
const UInt32 kFileAttributeUnixExtension = 0x8000;

const PROPID kItemProps[] = {kpidPath,     kpidIsDir,  kpidSize,        kpidMTime,     kpidCTime,
                             kpidATime,    kpidAttrib, kpidPosixAttrib, kpidEncrypted, kpidSymLink,
                             kpidHardLink, kpidUser,   kpidGroup};
const VARTYPE kItemTypes[] = {VT_BSTR, VT_BOOL, VT_UI8,  VT_FILETIME, VT_FILETIME, VT_FILETIME, VT_UI4,
                              VT_UI4,  VT_BOOL, VT_BSTR, VT_BSTR,     VT_BSTR,     VT_BSTR};
const PROPID kArcProps[] = {kpidPhySize, kpidErrorFlags, kpidError, kpidWarning};
const VARTYPE kArcTypes[] = {VT_UI8, VT_UI4, VT_BSTR, VT_BSTR};

HRESULT WriteZeros(ISequentialOutStream *out, UInt64 count) {
    static const Byte kZeros[1 << 16] = {};
    while (out && count != 0) {
        const size_t n = static_cast<size_t>(std::min<UInt64>(count, sizeof(kZeros)));
        RINOK_PLUGIN(WriteStreamAll(out, kZeros, n));
        count -= n;
    }
    return S_OK;
}

// A hole of a file on disk is sought over, not written: a small archive may declare a sparse file
// of any size, and writing its zeros would fill the disk.
HRESULT WriteHole(ISequentialOutStream *out, UInt64 count) {
    const UInt64 kSeekFrom = 1 << 16;
    if (!out || count == 0) return S_OK;
    if (count >= kSeekFrom) {
        CMyComPtr<IOutStream> seekable;
        out->QueryInterface(IID_IOutStream, reinterpret_cast<void **>(&seekable));
        // The last byte is written, so that a hole at the end still gives the file its size.
        if (seekable && seekable->Seek(static_cast<Int64>(count - 1), STREAM_SEEK_CUR, nullptr) == S_OK)
            return WriteZeros(out, 1);
    }
    return WriteZeros(out, count);
}

// A reader that skipped over bytes to find the next header has lost whatever was there.
bool WarningMeansLostData(const std::string &message) {
    return message.find("Skipped") != std::string::npos || message.find("amaged") != std::string::npos;
}

// libarchive's word for pax records it passed over. It reads the records of pax headers in a row a second
// time, after its first reading has cut them into strings, and warns then of records that are sound.
bool PaxRecordsWarning(const std::string &message) {
    return message.find("malformed pax") != std::string::npos;
}

// The listing stopped here: the entries past this point are missing, which is damage to the archive's structure
// whatever the message names (a header's checksum, say).
UInt32 CutListingFlags(const std::string &message) {
    const UInt32 flag = ErrorFlagFromMessage(message);
    return flag == kpv_ErrorFlags_UnexpectedEnd ? flag : (flag | kpv_ErrorFlags_HeadersError);
}

// A zip is found from the end record of its central directory, whatever lies in front of it (a
// self-extracting program, say). Its offsets may count from the zip itself or, fixed by the
// writer, from the start of the whole file: "start" is where the first entry lies in this stream,
// "leadingZeros" how far in front of this stream the offsets begin.
HRESULT FindZipFromEnd(IInStream *stream, UInt64 streamSize, bool &found, UInt64 &start, UInt64 &leadingZeros,
                       bool &empty) {
    const size_t kEndRecord = 22;
    const size_t kDirHeader = 46;
    found = empty = false;
    start = leadingZeros = 0;
    const size_t span = static_cast<size_t>(std::min<UInt64>(streamSize, kEndRecord + 0xFFFF));
    if (span < kEndRecord) return S_OK;
    const UInt64 spanStart = streamSize - span;
    std::vector<Byte> tail(span);
    RINOK_PLUGIN(stream->Seek(static_cast<Int64>(spanStart), STREAM_SEEK_SET, nullptr));
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamMax(stream, tail.data(), span, got));
    for (size_t i = got >= kEndRecord ? got - kEndRecord + 1 : 0; i-- > 0;) {
        const Byte *p = tail.data() + i;
        if (p[0] != 'P' || p[1] != 'K' || p[2] != 5 || p[3] != 6 || i + kEndRecord + Get16(p + 20) != got) continue;
        found = true;
        const UInt64 endPos = spanStart + i;
        const UInt64 dirSize = Get32(p + 12), dirOffset = Get32(p + 16);
        empty = dirSize == 0 && Get16(p + 8) == 0 && Get16(p + 10) == 0;
        // Zip64 keeps its sizes elsewhere; such an archive is taken only from its own start.
        if (dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF || dirSize > endPos) break;
        const Int64 delta = static_cast<Int64>(endPos - dirSize) - static_cast<Int64>(dirOffset);
        if (delta < 0) leadingZeros = static_cast<UInt64>(-delta);
        if (dirSize == 0) break;
        Byte header[kDirHeader];
        size_t n = 0;
        RINOK_PLUGIN(stream->Seek(static_cast<Int64>(endPos - dirSize), STREAM_SEEK_SET, nullptr));
        RINOK_PLUGIN(ReadStreamMax(stream, header, sizeof(header), n));
        if (n == sizeof(header) && Get32(header) == 0x02014B50) {
            const Int64 first = delta + static_cast<Int64>(Get32(header + 42));
            if (first > 0 && static_cast<UInt64>(first) < endPos) start = static_cast<UInt64>(first);
        }
        break;
    }
    return stream->Seek(0, STREAM_SEEK_SET, nullptr);
}

// Reads an entry's data to its end and past its padding. libarchive skips an entry with a Solaris hole
// map by its data alone, short of the holes' bytes stored with it, but its reads take them.
int ReadThrough(CArchiveReader &reader) {
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = reader.ReadDataBlock(&block, &size, &offset);
        if (r == ARCHIVE_EOF) return reader.SkipData();
        if (r != ARCHIVE_OK) return r;
    }
}

void StripTrailingSlashes(std::wstring &path) {
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
}

} // namespace

namespace {

const UInt32 kMaxVolumes = 100000;

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

wchar_t LowerAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
}

bool EqualNoCase(const std::wstring &s, size_t pos, const wchar_t *what) {
    for (size_t i = 0; what[i]; i++)
        if (pos + i >= s.size() || LowerAscii(s[pos + i]) != what[i]) return false;
    return true;
}

// Adds delta (1 or -1) to the decimal number in name[begin, end); false when it wrapped round (all
// nines going up, zero going down).
bool StepNumber(std::wstring &name, size_t begin, size_t end, int delta) {
    const wchar_t wrapFrom = delta > 0 ? L'9' : L'0', wrapTo = delta > 0 ? L'0' : L'9';
    for (size_t i = end; i-- > begin;) {
        if (name[i] != wrapFrom) {
            name[i] = static_cast<wchar_t>(name[i] + delta);
            return true;
        }
        name[i] = wrapTo;
    }
    return false;
}

// Whether a RAR archive's main header says it is a volume of a set, and whether the set is named
// name.partN.rar.
bool IsRarVolume(const Byte *p, size_t size, bool &newNumbering) {
    const UInt32 kVolume = 1, kNewNumbering = 0x10;
    newNumbering = false;
    if (size >= 12 && memcmp(p, "Rar!\x1A\x07\x00", 7) == 0 && p[9] == 0x73) {
        const UInt32 flags = p[10] | (p[11] << 8);
        newNumbering = (flags & kNewNumbering) != 0;
        return (flags & kVolume) != 0;
    }
    if (size < 12 || memcmp(p, "Rar!\x1A\x07\x01\x00", 8) != 0) return false;
    size_t pos = 12; // behind the header's CRC
    UInt64 headerSize, type, flags, archiveFlags, skipped;
    if (!ReadRarVint(p, size, pos, headerSize) || !ReadRarVint(p, size, pos, type) || type != 1 ||
        !ReadRarVint(p, size, pos, flags))
        return false;
    if ((flags & 1) && !ReadRarVint(p, size, pos, skipped)) return false; // extra area size
    if ((flags & 2) && !ReadRarVint(p, size, pos, skipped)) return false; // data size
    if (!ReadRarVint(p, size, pos, archiveFlags)) return false;
    newNumbering = true;
    return (archiveFlags & kVolume) != 0;
}

// Where a RAR volume's number stands in its name: "a.part3.rar" (digits before ".rar"), "a.rar" (the
// first of the old numbering) or "a.r00", "a.s01" (a letter and digits for the extension).
struct CRarVolumeName {
    enum EKind { kNone, kPart, kOldFirst, kOldNumbered } kind = kNone;
    size_t dot = 0;
    size_t digits = 0; // where the number starts
};

CRarVolumeName ParseRarVolumeName(const std::wstring &name, bool newNumbering) {
    CRarVolumeName v;
    v.dot = name.rfind(L'.');
    if (v.dot == std::wstring::npos || v.dot == 0) return v;
    const size_t extLength = name.size() - v.dot - 1;
    if (extLength == 3 && EqualNoCase(name, v.dot + 1, L"rar")) {
        v.digits = v.dot;
        while (v.digits > 0 && IsDigit(name[v.digits - 1]))
            v.digits--;
        const size_t kPart = 5; // ".part"
        v.kind = newNumbering && v.digits < v.dot && v.digits > kPart && EqualNoCase(name, v.digits - kPart, L".part")
                     ? CRarVolumeName::kPart
                     : CRarVolumeName::kOldFirst;
        return v;
    }
    if (extLength < 3) return v;
    const wchar_t letter = LowerAscii(name[v.dot + 1]);
    if (letter < L'a' || letter > L'z') return v;
    for (size_t i = v.dot + 2; i < name.size(); i++)
        if (!IsDigit(name[i])) return v;
    v.kind = CRarVolumeName::kOldNumbered;
    v.digits = v.dot + 2;
    return v;
}

// The name of the RAR volume that follows name ("a.part1.rar", "a.part2.rar", ...; or "a.rar",
// "a.r00", "a.r01", ... "a.r99", "a.s00"); empty when there is none.
std::wstring NextRarVolumeName(const std::wstring &name, bool newNumbering) {
    const CRarVolumeName v = ParseRarVolumeName(name, newNumbering);
    std::wstring next = name;
    switch (v.kind) {
    case CRarVolumeName::kPart:
        if (!StepNumber(next, v.digits, v.dot, 1)) next.insert(v.digits, 1, L'1');
        return next;
    case CRarVolumeName::kOldFirst:
        return name.substr(0, v.dot + 2) + L"00"; // the letter keeps its case
    case CRarVolumeName::kOldNumbered:
        // ".r00" to ".r99", then ".s00" and on.
        if (StepNumber(next, v.digits, next.size(), 1)) return next;
        if (LowerAscii(name[v.dot + 1]) == L'z') return std::wstring();
        next[v.dot + 1]++;
        return next;
    default:
        return std::wstring();
    }
}

// The name of the RAR volume before name, as NextRarVolumeName counts them; empty for the first one or
// a name of no known numbering.
std::wstring PreviousRarVolumeName(const std::wstring &name, bool newNumbering) {
    const CRarVolumeName v = ParseRarVolumeName(name, newNumbering);
    std::wstring previous = name;
    switch (v.kind) {
    case CRarVolumeName::kPart:
        if (!StepNumber(previous, v.digits, v.dot, -1)) return std::wstring();
        // There is no part 0.
        return previous.find_first_not_of(L'0', v.digits) < v.dot ? previous : std::wstring();
    case CRarVolumeName::kOldNumbered: {
        if (StepNumber(previous, v.digits, previous.size(), -1)) return previous;
        const wchar_t letter = LowerAscii(name[v.dot + 1]);
        if (letter == L'r') return name.substr(0, v.dot + 1) + (name[v.dot + 1] == L'R' ? L"RAR" : L"rar");
        if (letter == L'a') return std::wstring();
        previous[v.dot + 1]--; // the number wrapped to nines: ".s00" follows ".r99"
        return previous;
    }
    default:
        return std::wstring(); // "a.rar" comes first
    }
}

} // namespace

// A RAR set is read from its first volume with the others beside it, found through the open
// callback under the names the archiver gives them.
HRESULT CLibarchiveHandler::FindVolumes(IInStream *stream, IArchiveOpenCallback *callback) {
    _volumes.clear();
    _volumeSizes.clear();
    _previousVolume.clear();
    if (strcmp(_format.name, "rar") != 0 && strcmp(_format.name, "rar5") != 0) return S_OK;
    Byte head[64];
    size_t got = 0;
    RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    RINOK_PLUGIN(ReadStreamMax(stream, head, sizeof(head), got));
    RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    bool newNumbering = false;
    if (!IsRarVolume(head, got, newNumbering)) return S_OK;
    CMyComPtr<IArchiveOpenVolumeCallback> volumes;
    std::wstring name;
    RINOK_PLUGIN(GetVolumeCallback(callback, volumes, name));
    if (!volumes) return S_OK;
    _previousVolume = PreviousRarVolumeName(name, newNumbering);
    while (_volumes.size() < kMaxVolumes) {
        name = NextRarVolumeName(name, newNumbering);
        if (name.empty()) break;
        CMyComPtr<IInStream> next;
        const HRESULT res = volumes->GetStream(name.c_str(), &next);
        if (res == S_FALSE || (res == S_OK && !next)) break;
        RINOK_PLUGIN(res);
        UInt64 size = 0;
        RINOK_PLUGIN(GetStreamSize(next, size));
        _volumes.push_back(next);
        _volumeSizes.push_back(size);
    }
    return S_OK;
}

void CLibarchiveHandler::SetUpReader(CArchiveReader &reader, FormatSetupFunc setup) {
    if (setup == _format.setup) reader.SetLeadingZeros(_leadingZeros); // not for the front-to-back reader
    for (size_t i = 0; i < _volumes.size(); i++)
        reader.AddVolume(_volumes[i], _volumeSizes[i]);
    if (strcmp(_format.name, "tar") == 0) reader.MendTarChecksums();
    reader.SetPassphraseSource(&_password);
}

namespace {

bool BeyondAscii(const char *s) {
    for (; s && *s; s++)
        if (static_cast<unsigned char>(*s) >= 0x80) return true;
    return false;
}

} // namespace

CLibarchiveHandler::CLibarchiveHandler(const CFormatInfo &format)
    : CWritableHandlerBase(format, MakePropList(kItemProps, kItemTypes), MakePropList(kArcProps, kArcTypes)),
      _format(format) {}

// Some formats keep tables among their entries that libarchive hands out as entries: the
// long-name table ("//") and symbol table ("/") of an ar archive, the root folder of an ISO. An
// entry without a name (an ar member whose long name is empty, say) is damage, never a table; but a
// tar header with an empty name is an entry all the same, as GNU tar reads it.
EEntryRole CLibarchiveHandler::Role(struct archive_entry *entry) const {
    const char *path = archive_entry_pathname(entry);
    if (!path) path = archive_entry_pathname_utf8(entry);
    if (!path || !*path) {
        const wchar_t *w = archive_entry_pathname_w(entry);
        if (w && *w) return EEntryRole::kMember;
        return path && strcmp(_format.name, "tar") == 0 ? EEntryRole::kMember : EEntryRole::kUnnamed;
    }
    const std::string name(path);
    if (strcmp(_format.name, "ar") == 0 && name.find_first_not_of('/') == std::string::npos) return EEntryRole::kTable;
    if (strcmp(_format.name, "iso") == 0 && (name == "." || name == "./")) return EEntryRole::kTable;
    return EEntryRole::kMember;
}

UInt32 CLibarchiveHandler::NameId(const std::wstring &name) {
    if (name.empty()) return 0;
    const auto it = _nameIds.find(name);
    if (it != _nameIds.end()) return it->second;
    _names.push_back(name);
    const UInt32 id = static_cast<UInt32>(_names.size());
    _nameIds.emplace(name, id);
    return id;
}

void CLibarchiveHandler::FillItem(struct archive_entry *entry, CArcItem &item, const CStoredNames &stored) {
    const bool utf16 = global_use_utf16_conversion != 0;
    const bool tar = strcmp(_format.name, "tar") == 0;
    // Unix archivers store a name's bytes as the disk had them, and give them back so.
    const bool rawBytes = tar || strcmp(_format.name, "cpio") == 0 || strcmp(_format.name, "ar") == 0;
    // A tar's names are read as their bytes here; how those that are not UTF-8 read is chosen for the
    // whole archive once it is listed.
    const auto name = [&](const char *raw, std::wstring (*entryName)(archive_entry *, bool, bool)) {
        if (!tar || !raw) return entryName(entry, utf16, rawBytes);
        return utf16 ? Utf8ToWide(raw) : BytesAsChars(raw);
    };
    std::wstring path = name(stored.known ? stored.name.c_str() : archive_entry_pathname(entry), EntryPath);
    const mode_t mode = archive_entry_mode(entry);
    const mode_t type = archive_entry_filetype(entry);
    item.isDir = type == AE_IFDIR;
    // Some writers store a file's permissions alone, without a file type (ar, 7z from Python).
    item.mode = static_cast<UInt32>(type == 0 ? (mode | AE_IFREG) : mode);
    item.modeDefined = true;
    StripTrailingSlashes(path);
    // GNU tar lists a header without a name as ".": the folder it is extracted into.
    if (path.empty() && strcmp(_format.name, "tar") == 0) path = L".";
    item.path = WideToUtf8(path.c_str());
    if (type == AE_IFLNK) {
        item.links.reset(new CArcItemLinks);
        item.links->symlink = name(stored.known ? stored.link.c_str() : archive_entry_symlink(entry), EntrySymlink);
        const char *raw = archive_entry_symlink(entry);
        item.links->symlinkData = utf16                 ? WideToUtf8(item.links->symlink.c_str())
                                  : stored.known && tar ? stored.link
                                                        : std::string(raw ? raw : "");
        item.size = item.links->symlinkData.size();
        item.sizeDefined = true;
    } else if (archive_entry_size_is_set(entry) && !item.isDir) {
        const la_int64_t s = archive_entry_size(entry);
        item.size = s > 0 ? static_cast<UInt64>(s) : 0;
        item.sizeDefined = true;
    } else if (item.isDir) {
        item.size = 0;
        item.sizeDefined = true;
    }
    if (archive_entry_hardlink(entry) || archive_entry_hardlink_w(entry)) {
        if (!item.links) item.links.reset(new CArcItemLinks);
        item.links->hardlink = name(stored.known ? stored.link.c_str() : archive_entry_hardlink(entry), EntryHardlink);
        // Once an entry before it had a link name, libarchive gives a hard link whose target name is
        // empty this type with an empty target: no file either way.
        item.links->emptyHardlink = item.links->hardlink.empty();
    }
    if (archive_entry_mtime_is_set(entry)) {
        item.mtime = UnixTimeToFileTime(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
        item.mtimeDefined = true;
    }
    if (archive_entry_ctime_is_set(entry)) {
        item.ctime = UnixTimeToFileTime(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry));
        item.ctimeDefined = true;
    }
    if (archive_entry_atime_is_set(entry)) {
        item.atime = UnixTimeToFileTime(archive_entry_atime(entry), archive_entry_atime_nsec(entry));
        item.atimeDefined = true;
    }
    const char *uname = archive_entry_uname(entry);
    if (uname && *uname) item.user = NameId(DecodeName(archive_entry_uname_utf8(entry), uname, utf16));
    const char *gname = archive_entry_gname(entry);
    if (gname && *gname) item.group = NameId(DecodeName(archive_entry_gname_utf8(entry), gname, utf16));
    item.uid = static_cast<UInt32>(archive_entry_uid(entry));
    item.gid = static_cast<UInt32>(archive_entry_gid(entry));
    item.encrypted = archive_entry_is_encrypted(entry) != 0;
}

// A tar's names that are not UTF-8 read as GB18030 where that serves them all and makes no two names
// one; else they keep their bytes.
void CLibarchiveHandler::ReadLegacyNames() {
    if (!global_use_utf16_conversion) return;
    CNameReading reading;
    for (const CArcItem &item : _items)
        reading.Add(item.path.c_str(), false, true);
    reading.Choose();
    if (reading.Mode() != CNameReading::EMode::kGb18030) return;
    const auto read = [&](const std::wstring &w) { return reading.Read(WideToUtf8(w.c_str()).c_str(), false, true); };
    for (CArcItem &item : _items) {
        if (!IsValidUtf8(item.path)) item.path = WideToUtf8(reading.Read(item.path.c_str(), false, true).c_str());
        if (!item.links) continue;
        if (HasRawBytes(item.links->symlink)) {
            item.links->symlink = read(item.links->symlink);
            item.links->symlinkData = WideToUtf8(item.links->symlink.c_str());
        }
        if (HasRawBytes(item.links->hardlink)) item.links->hardlink = read(item.links->hardlink);
    }
}

// newc and crc cpio store the data of a set of hard links once, with the last of its names, while
// libarchive makes the first name the target of the others. The data is moved to the first name:
// it is extracted first, when the entry that holds the data is reached, and the other names link
// to it, as a tar's links do.
void CLibarchiveHandler::MoveLinkedData() {
    std::unordered_map<std::string, UInt32> latest;          // the last item of each name so far
    std::unordered_map<UInt32, std::vector<UInt32>> waiting; // links named before their target got data
    for (UInt32 i = 0; i < _items.size(); i++) {
        CArcItem &item = _items[i];
        if (item.IsHardlink()) {
            const auto it = latest.find(WideToUtf8(item.links->hardlink.c_str()));
            if (it != latest.end()) {
                const UInt32 t = it->second;
                CArcItem &target = _items[t];
                const bool plainTarget = !target.isDir && !target.links && target.sizeDefined && target.size == 0;
                if (item.sizeDefined && item.size != 0 && plainTarget) {
                    target.links.reset(new CArcItemLinks);
                    target.links->waitFor = i;
                    target.size = item.size;
                    item.size = 0;
                    item.dataMoved = true;
                    for (UInt32 link : waiting[t])
                        _items[link].links->waitFor = i;
                    waiting.erase(t);
                } else if (plainTarget) {
                    waiting[t].push_back(i);
                }
            }
        }
        latest[item.path] = i;
    }
}

namespace {

// Where the zeros that follow pos end: the padding of the last record belongs to the archive.
HRESULT SkipZeros(IInStream *stream, UInt64 &pos, UInt64 end) {
    RINOK_PLUGIN(stream->Seek(static_cast<Int64>(pos), STREAM_SEEK_SET, nullptr));
    std::vector<Byte> buf(1 << 16);
    while (pos < end) {
        size_t got = 0;
        RINOK_PLUGIN(
            ReadStreamMax(stream, buf.data(), static_cast<size_t>(std::min<UInt64>(buf.size(), end - pos)), got));
        if (got == 0) break;
        for (size_t i = 0; i < got; i++)
            if (buf[i] != 0) {
                pos += i;
                return stream->Seek(0, STREAM_SEEK_SET, nullptr);
            }
        pos += got;
    }
    return stream->Seek(0, STREAM_SEEK_SET, nullptr);
}

} // namespace

namespace {

// What a long call of the library reports while it runs, and where it learns of a cancel.
struct COpenProgressCheck : IReaderProgressCheck {
    IArchiveOpenCallback *callback;
    const CArchiveReader &reader;
    const UInt64 &numFiles;
    COpenProgressCheck(IArchiveOpenCallback *c, const CArchiveReader &r, const UInt64 &n)
        : callback(c), reader(r), numFiles(n) {}
    HRESULT CheckProgress() override {
        const UInt64 bytes = reader.MaxPosition();
        return callback ? callback->SetCompleted(&numFiles, &bytes) : S_OK;
    }
};

struct CExtractProgressCheck : IReaderProgressCheck {
    IArchiveExtractCallback *callback;
    const UInt64 &completed;
    CExtractProgressCheck(IArchiveExtractCallback *c, const UInt64 &done) : callback(c), completed(done) {}
    HRESULT CheckProgress() override { return callback->SetCompleted(&completed); }
};

} // namespace

HRESULT CLibarchiveHandler::ScanRar(CRarHeaderScan &scan) {
    RINOK_PLUGIN(scan.Scan(_stream, _streamSize));
    for (size_t i = 0; i < _volumes.size() && !scan.headersEncrypted; i++)
        RINOK_PLUGIN(scan.Scan(_volumes[i], _volumeSizes[i]));
    return S_OK;
}

void CLibarchiveHandler::AddRarItems(const CRarHeaderScan &scan, size_t from, size_t end) {
    const Byte kHostWindows = 2, kHostMsDos = 0;
    for (size_t i = from; i < end; i++) {
        const CRarEntryInfo &e = scan.entries[i];
        CArcItem item;
        item.path = e.path;
        while (item.path.size() > 1 && item.path.back() == '/')
            item.path.pop_back();
        item.isDir = e.isDir;
        item.size = e.size;
        item.sizeDefined = true;
        item.encrypted = e.encrypted;
        item.unsupported = !e.isDir;
        item.continued = e.continued;
        item.headersOnly = true;
        if (e.unixTime != 0 || e.dosTime != 0) {
            item.mtime = UnixTimeToFileTime(e.unixTime != 0 ? e.unixTime : DosTimeToUnixTime(e.dosTime), 0);
            item.mtimeDefined = true;
        }
        if (e.hostOs != kHostWindows && e.hostOs != kHostMsDos) {
            item.mode = e.attrib;
            item.modeDefined = true;
        }
        _items.push_back(std::move(item));
    }
}

HRESULT CLibarchiveHandler::TryOpen(FormatSetupFunc setup, IArchiveOpenCallback *callback, bool &opened) {
    opened = false;
    _readerEnd = 0;
    _items.clear();
    _tarSpans.clear();
    _unlistedFront = 0;
    const bool tar = strcmp(_format.name, "tar") == 0;
    bool spansHold = tar;
    _errorFlags = 0;
    _errorText.clear();
    _warningText.clear();

    // What libarchive 3.6 does not say of a RAR archive is read from its headers.
    const bool rar = strcmp(_format.name, "rar") == 0 || strcmp(_format.name, "rar5") == 0;
    CRarHeaderScan rarScan;
    if (rar) {
        RINOK_PLUGIN(ScanRar(rarScan));
        if (rarScan.headersEncrypted) {
            // Nothing can be listed without decrypting the headers: an archive of a feature we lack.
            _errorFlags = kpv_ErrorFlags_UnsupportedFeature;
            opened = true;
            return S_OK;
        }
    }
    // A volume opened without the ones before it, whose first item began in one of them.
    const bool startMissing = rar && !rarScan.entries.empty() && rarScan.entries[0].continued;
    if (startMissing && strcmp(_format.name, "rar5") == 0) {
        AddRarItems(rarScan, 0, 1); // the library passes over it
        _unlistedFront = 1;
    }

    CMyComPtr<ICryptoGetTextPassword> getter;
    if (callback && _format.canDecrypt)
        callback->QueryInterface(IID_ICryptoGetTextPassword, reinterpret_cast<void **>(&getter));
    _password.BeginSession(getter);
    CArchiveReader reader(_stream, _streamSize);
    SetUpReader(reader, setup);
    UInt64 numFiles = 0;
    COpenProgressCheck check(callback, reader, numFiles);
    reader.SetProgressCheck(&check);

    // The whole listing runs on the reader's thread, without a hand-over per entry.
    int r = ARCHIVE_OK;
    bool ended = false; // the listing ends the open with endResult
    HRESULT endResult = S_OK;
    // A failure that ended the listing: with no entry read the archive is refused.
    const auto stop = [&](const std::string &msg) {
        if (_items.empty()) {
            // A reader took the data but no entry came out: a damaged archive of this format,
            // unless the format has no signature to go by.
            _errorFlags =
                _format.signatures.empty() && !reader.Stalled() ? kpv_ErrorFlags_IsNotArc : ErrorFlagFromMessage(msg);
            if (!_format.signatures.empty() &&
                (msg.find("assphrase") != std::string::npos || msg.find("encrypted") != std::string::npos))
                _errorFlags |= kpv_ErrorFlags_EncryptedHeadersError;
            _errorText = Utf8ToWide(msg);
            ended = true;
            return;
        }
        _errorFlags |= CutListingFlags(msg);
        _errorText = Utf8ToWide(msg);
    };
    // Of a RAR archive: the last item of each name so far, for the file copies that name it.
    std::unordered_map<std::string, UInt32> rarLatest;
    bool opening = true;          // the reader took the data
    HRESULT streamFailure = S_OK; // of our own reads beside the library's
    const bool ran = reader.Run([&] {
        r = reader.Open(setup);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            opening = false;
            return;
        }
        for (;;) {
            struct archive_entry *entry = nullptr;
            r = reader.NextHeader(&entry);
            if (r == ARCHIVE_EOF) {
                if (_format.endFromReader) _readerEnd = reader.ConsumedBytes();
                break;
            }
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                if (reader.StreamResult() != S_OK || _password.AskResult() != S_OK) return;
                stop(reader.ErrorString());
                break;
            }
            if (r == ARCHIVE_WARN) {
                const std::string msg = reader.ErrorString();
                bool lost = WarningMeansLostData(msg);
                const bool paxRecords = tar && PaxRecordsWarning(msg);
                if (paxRecords) {
                    // Records whose lengths do not add up are lost whole (a size or a name among them), as GNU
                    // tar reads them too; the lengths are checked here, not taken from the warning.
                    std::string headers;
                    const HRESULT hr = ReadTarHeaders(_stream, reader.HeaderPosition(), _streamSize, headers);
                    if (hr != S_OK && hr != S_FALSE) {
                        streamFailure = hr;
                        return;
                    }
                    lost = hr != S_OK || !TarPaxLengthsHold(headers);
                }
                if (lost) {
                    _errorFlags |= kpv_ErrorFlags_HeadersError;
                    if (_errorText.empty()) _errorText = Utf8ToWide(msg);
                } else if (!paxRecords && _warningText.empty() && !msg.empty()) {
                    _warningText = Utf8ToWide(msg);
                }
            }
            EEntryRole role;
            CArcItem item;
            bool sparse = false;
            bool noFileType = false;
            // A name beyond ASCII is taken from the headers as stored: libarchive converts a pax name. An
            // entry without extension records has its names in its header, which libarchive gives as they are.
            bool stored = false;
            {
                CUtf8LocaleScope scope;
                role = Role(entry);
                stored = tar && role == EEntryRole::kMember && reader.ConsumedBytes() > reader.HeaderPosition() + 512 &&
                         (BeyondAscii(archive_entry_pathname(entry)) || BeyondAscii(archive_entry_symlink(entry)) ||
                          BeyondAscii(archive_entry_hardlink(entry)));
            }
            CStoredNames names;
            if (stored) {
                std::string headers;
                const HRESULT hr = ReadTarHeaders(_stream, reader.HeaderPosition(), _streamSize, headers);
                if (hr != S_OK && hr != S_FALSE) {
                    streamFailure = hr;
                    return;
                }
                names.known = hr == S_OK && TarStoredNames(headers, names.name, names.link);
            }
            {
                CUtf8LocaleScope scope;
                if (role == EEntryRole::kMember) FillItem(entry, item, names);
                sparse = tar && role == EEntryRole::kMember && archive_entry_sparse_count(entry) > 0;
                noFileType = archive_entry_filetype(entry) == 0;
            }
            const UInt64 headerPos = tar ? reader.HeaderPosition() : 0;
            // Where an entry read through must end, from its own headers.
            UInt64 entryEnd = 0;
            if (sparse) {
                std::string headers;
                UInt64 dataSize = 0;
                const HRESULT hr = ReadTarHeaders(_stream, headerPos, _streamSize, headers);
                if (hr != S_OK && hr != S_FALSE) {
                    streamFailure = hr;
                    return;
                }
                if (hr == S_OK && TarSolarisHoles(headers, dataSize)) {
                    item.readThrough = true;
                    entryEnd = headerPos + headers.size() + TarPadded(dataSize);
                }
            }
            if (tar && role == EEntryRole::kMember && noFileType && !item.links && item.size == 0) {
                // libarchive gives a hard link whose target name is empty as an entry of no type: its header
                // says what it is.
                std::string headers;
                const HRESULT hr = ReadTarHeaders(_stream, headerPos, _streamSize, headers);
                if (hr != S_OK && hr != S_FALSE) {
                    streamFailure = hr;
                    return;
                }
                if (hr == S_OK && headers.size() >= 512 && headers[headers.size() - 512 + 156] == '1') {
                    item.links.reset(new CArcItemLinks);
                    item.links->emptyHardlink = true;
                }
            }
            if (tar && role == EEntryRole::kMember && reader.FilterCode(0) == ARCHIVE_FILTER_NONE) {
                // A numeric field that is no number: libarchive reads it as far as it goes, but a copy of
                // the entry at an archive's start is a tar no reader opens. Named as GNU tar names it.
                std::string headers, field, text;
                const HRESULT hr = ReadTarHeaders(_stream, headerPos, _streamSize, headers);
                if (hr != S_OK && hr != S_FALSE) {
                    streamFailure = hr;
                    return;
                }
                if (hr == S_OK && headers.size() >= 512 &&
                    FindBadTarNumber(headers.data() + headers.size() - 512, field, text)) {
                    _errorFlags |= kpv_ErrorFlags_HeadersError;
                    if (_errorText.empty())
                        _errorText = Utf8ToWide("Archive contains '" + text + "' where numeric " + field +
                                                " value expected: " + item.path);
                }
            }
            const bool readThrough = item.readThrough;
            if (role == EEntryRole::kMember) {
                if (rar && _items.size() < rarScan.entries.size()) {
                    const CRarEntryInfo &e = rarScan.entries[_items.size()];
                    item.encrypted = item.encrypted || e.encrypted;
                    item.unsupported = !item.isDir && (e.encrypted || e.methodUnsupported);
                    item.continued = e.continued;
                    if (e.isCopy && !item.isDir) {
                        // The library gives a file copy no data: it is the earlier item's of that name, or
                        // that item's source when it is a copy too.
                        std::string name = e.copyOf;
                        while (name.size() > 1 && name.back() == '/')
                            name.pop_back();
                        const auto source = rarLatest.find(name);
                        UInt32 from = CArcItemLinks::kNoItem;
                        if (source != rarLatest.end() && !_items[source->second].isDir) {
                            from = source->second;
                            if (_items[from].copy) from = _items[from].links->copyOf;
                        }
                        if (!item.links) item.links.reset(new CArcItemLinks);
                        item.links->copyOf = from;
                        item.copy = true;
                        item.unsupported = false; // what its source is decides
                        item.size = from != CArcItemLinks::kNoItem ? _items[from].size : e.size;
                        item.sizeDefined = true;
                    }
                }
                if (rar) rarLatest[item.path] = static_cast<UInt32>(_items.size());
                _items.push_back(std::move(item));
                numFiles++;
            } else if (role == EEntryRole::kUnnamed) {
                // Its data cannot be given a name: the item is lost, as a skipped header's is.
                _errorFlags |= kpv_ErrorFlags_HeadersError;
                if (_errorText.empty()) _errorText = L"Entry with an empty or unreadable name";
            }
            const int rs = readThrough ? ReadThrough(reader) : reader.SkipData();
            if (readThrough && rs == ARCHIVE_OK && reader.ConsumedBytes() != entryEnd) {
                // The map took the reader elsewhere than the entry's data ends: what follows is misread.
                _errorFlags |= kpv_ErrorFlags_HeadersError;
                if (_errorText.empty()) _errorText = L"A hole map that does not fit its entry's data";
            }
            if (spansHold) {
                CTarSpan span;
                span.start = headerPos;
                span.end = reader.ConsumedBytes();
                if (role != EEntryRole::kMember || rs != ARCHIVE_OK || span.end < span.start ||
                    (readThrough && span.end != entryEnd) ||
                    (!_tarSpans.empty() && span.start != _tarSpans.back().end)) {
                    spansHold = false;
                    _tarSpans.clear();
                } else {
                    _tarSpans.push_back(span);
                }
            }
            if (rs == ARCHIVE_FATAL) {
                if (reader.StreamResult() != S_OK) return;
                const std::string msg = reader.ErrorString();
                _errorFlags |= CutListingFlags(msg);
                _errorText = Utf8ToWide(msg);
                break;
            }
            if (callback && numFiles % kOpenProgressEvery == 0) {
                const UInt64 bytes = reader.MaxPosition();
                const HRESULT res = callback->SetCompleted(&numFiles, &bytes);
                if (res != S_OK) {
                    ended = true;
                    endResult = res;
                    return;
                }
            }
        }
    });
    _password.EndSession();
    if (reader.StreamResult() != S_OK) return reader.StreamResult();
    if (streamFailure != S_OK) return streamFailure;
    if (_password.AskResult() != S_OK) return _password.AskResult();
    if (!ran) stop(reader.ErrorString()); // a call that stopped making progress
    if (rar && rarScan.solid && _errorFlags != 0 && _items.size() < rarScan.entries.size() &&
        rarScan.entries[_items.size()].solid) {
        // libarchive stops at the first entry that continues a solid block: the rest are listed from
        // their headers, and the archive is one of a feature we lack, not a damaged one.
        AddRarItems(rarScan, _items.size(), rarScan.entries.size());
        _errorFlags = kpv_ErrorFlags_UnsupportedFeature;
        _errorText.clear();
        ended = false;
        endResult = S_OK;
    }
    if (startMissing && (opening || !_items.empty())) {
        _errorFlags |= kpv_ErrorFlags_UnavailableStart;
        if (_errorText.empty())
            _errorText = _previousVolume.empty() ? std::wstring(L"The volumes before this one are needed")
                                                 : L"The earlier volume " + _previousVolume + L" is needed";
    }
    if (ended) return endResult;
    if (!opening) {
        _errorFlags = kpv_ErrorFlags_IsNotArc;
        return S_OK;
    }
    if (strcmp(_format.name, "cpio") == 0) MoveLinkedData();
    if (tar) ReadLegacyNames();
    opened = true;
    if (_errorFlags != 0 || reader.FilterCode(0) != ARCHIVE_FILTER_NONE || _tarSpans.size() != _items.size()) {
        _tarSpans.clear();
        _tarSpans.shrink_to_fit();
    }
    if (callback) {
        const UInt64 bytes = reader.MaxPosition();
        RINOK_PLUGIN(callback->SetCompleted(&numFiles, &bytes));
    }
    return S_OK;
}

HRESULT CLibarchiveHandler::Open(IInStream *stream, const UInt64 *maxCheckStartPosition,
                                 IArchiveOpenCallback *openCallback) {
    COM_TRY_BEGIN
    Close();
    if (!stream) return E_INVALIDARG;
    RINOK_PLUGIN(GetStreamSize(stream, _streamSize));
    // A look at the signature first, so that other formats' data is refused without a session.
    if (!_format.signatures.empty()) {
        std::vector<Byte> head(_format.SignatureSpan());
        size_t got = 0;
        RINOK_PLUGIN(ReadStreamMax(stream, head.data(), head.size(), got));
        RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
        bool matches = _format.SignatureMatches(head.data(), got);
        bool emptyZip = false;
        if (_format.mayFollowStub) {
            bool fromEnd = false;
            UInt64 start = 0;
            RINOK_PLUGIN(FindZipFromEnd(stream, _streamSize, fromEnd, start, _leadingZeros, emptyZip));
            // Asked to search, the engine finds the archive behind other data at its own offset;
            // asked for the start only, what is in front belongs to the archive and is kept on writes.
            const bool search = maxCheckStartPosition && *maxCheckStartPosition != 0;
            _emptyZip = emptyZip && matches;
            if (!matches && fromEnd && start != 0 && !search) {
                matches = true;
                _bytesInFront = start;
            }
        }
        if (!matches) {
            _errorFlags = kpv_ErrorFlags_IsNotArc;
            return S_FALSE;
        }
    } else if (_format.isArc) {
        Byte head[1024];
        size_t got = 0;
        RINOK_PLUGIN(ReadStreamMax(stream, head, sizeof(head), got));
        RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
        if (_format.isArc(head, got) != k_IsArc_Res_YES) {
            _errorFlags = kpv_ErrorFlags_IsNotArc;
            return S_FALSE;
        }
    }
    if (openCallback) RINOK_PLUGIN(openCallback->SetTotal(nullptr, &_streamSize));
    if (strcmp(_format.name, "xar") == 0) {
        bool sound = true;
        RINOK_PLUGIN(CheckXarToc(stream, _streamSize, openCallback, sound));
        if (!sound) {
            _errorFlags = kpv_ErrorFlags_HeadersError;
            _errorText = L"The table of contents links a file more than once";
            return S_FALSE;
        }
    }
    RINOK_PLUGIN(FindVolumes(stream, openCallback));
    _stream = stream;

    bool opened = false;
    HRESULT res = TryOpen(_format.setup, openCallback, opened);
    _setup = _format.setup;
    if (res == S_OK && !opened && _emptyZip) {
        // An end record and nothing else (all items deleted, say) is an empty archive, not a
        // damaged one.
        _errorFlags = 0;
        _errorText.clear();
        _items.clear();
        opened = true;
    }
    if (res == S_OK && !opened && _format.fallbackSetup && (_errorFlags & kpv_ErrorFlags_IsNotArc)) {
        res = TryOpen(_format.fallbackSetup, openCallback, opened);
        _setup = _format.fallbackSetup;
        if (opened) _errorFlags |= kpv_ErrorFlags_HeadersError;
    }
    if (res != S_OK || !opened) {
        _stream.Release();
        _volumes.clear();
        _volumeSizes.clear();
        _items.clear();
        _password.Reset();
        return res != S_OK ? res : S_FALSE;
    }
    _phySize = _streamSize;
    if (_readerEnd != 0 && _readerEnd < _streamSize) {
        _phySize = _readerEnd;
        RINOK_PLUGIN(SkipZeros(stream, _phySize, _streamSize));
    }
    _isOpen = true;
    return S_OK;
    COM_TRY_END
}

HRESULT CLibarchiveHandler::WriteArchive(ISequentialOutStream *outStream, UInt32 numItems,
                                         IArchiveUpdateCallback *updateCallback) {
    COM_TRY_BEGIN
    if (_isOpen && _bytesInFront != 0 && outStream) {
        RINOK_PLUGIN(CopyStreamStart(_stream, _bytesInFront, outStream));
    }
    if (_isOpen && !_tarSpans.empty()) {
        CTarSource source;
        source.stream = _stream;
        source.spans = &_tarSpans;
        return _out.WriteArchive(this, outStream, numItems, updateCallback, &source);
    }
    return CWritableHandlerBase::WriteArchive(outStream, numItems, updateCallback);
    COM_TRY_END
}

HRESULT CLibarchiveHandler::Close() {
    _stream.Release();
    _volumes.clear();
    _volumeSizes.clear();
    _bytesInFront = 0;
    _phySize = 0;
    _readerEnd = 0;
    _leadingZeros = 0;
    _emptyZip = false;
    _items.clear();
    _items.shrink_to_fit();
    _tarSpans.clear();
    _tarSpans.shrink_to_fit();
    _names.clear();
    _nameIds.clear();
    _errorFlags = 0;
    _warningFlags = 0;
    _errorText.clear();
    _warningText.clear();
    _isOpen = false;
    _password.Reset();
    return S_OK;
}

HRESULT CLibarchiveHandler::GetNumberOfItems(UInt32 *numItems) {
    *numItems = static_cast<UInt32>(_items.size());
    return S_OK;
}

HRESULT CLibarchiveHandler::GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    if (index >= _items.size()) return E_INVALIDARG;
    const CArcItem &item = _items[index];
    switch (propID) {
    case kpidPath:
        return PropSetString(value, Utf8ToWide(item.path));
    case kpidIsDir:
        PropSetBool(value, item.isDir);
        break;
    case kpidSize:
        if (item.sizeDefined) PropSetUInt64(value, item.size);
        break;
    case kpidMTime:
        if (item.mtimeDefined) PropSetFileTime(value, item.mtime);
        break;
    case kpidCTime:
        if (item.ctimeDefined) PropSetFileTime(value, item.ctime);
        break;
    case kpidATime:
        if (item.atimeDefined) PropSetFileTime(value, item.atime);
        break;
    case kpidAttrib:
        if (item.modeDefined)
            PropSetUInt32(value,
                          (item.mode << 16) | kFileAttributeUnixExtension | (item.isDir ? kFileAttributeDirectory : 0));
        break;
    case kpidPosixAttrib:
        if (item.modeDefined) PropSetUInt32(value, item.mode);
        break;
    case kpidEncrypted:
        PropSetBool(value, item.encrypted);
        break;
    case kpidSymLink:
        if (item.IsSymlink()) return PropSetString(value, item.links->symlink);
        break;
    case kpidHardLink:
        // An empty target is given as it is: the entry is no file.
        if (item.IsHardlink() || (item.links && item.links->emptyHardlink))
            return PropSetString(value, item.links->hardlink);
        break;
    case kpidUser:
        if (item.user != 0) return PropSetString(value, _names[item.user - 1]);
        break;
    case kpidGroup:
        if (item.group != 0) return PropSetString(value, _names[item.group - 1]);
        break;
    case kpidUserId:
        PropSetUInt32(value, item.uid);
        break;
    case kpidGroupId:
        PropSetUInt32(value, item.gid);
        break;
    default:
        break;
    }
    return S_OK;
    COM_TRY_END
}

HRESULT CLibarchiveHandler::GetArchiveProperty(PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    switch (propID) {
    case kpidPhySize:
        if (_isOpen) PropSetUInt64(value, _phySize);
        break;
    case kpidErrorFlags:
        if (_errorFlags != 0 || _isOpen) PropSetUInt32(value, _errorFlags);
        break;
    case kpidWarningFlags:
        if (_warningFlags != 0) PropSetUInt32(value, _warningFlags);
        break;
    case kpidError:
        if (!_errorText.empty()) return PropSetString(value, _errorText);
        break;
    case kpidWarning:
        if (!_warningText.empty()) return PropSetString(value, _warningText);
        break;
    default:
        break;
    }
    return S_OK;
    COM_TRY_END
}

namespace {

// What a RAR5 file copy's source gives is kept in memory up to this much for the copies that follow
// it; a larger source is read again for each copy.
const size_t kKeptCopyData = 16 << 20;

// Hands the data on, where there is somewhere to, and keeps it for the copies of the item.
class CKeepingOutStream : public ISequentialOutStream, public CMyUnknownImp {
    CMyComPtr<ISequentialOutStream> _next;
    CKeptData &_keep;

public:
    CKeepingOutStream(ISequentialOutStream *next, CKeptData &keep) : _next(next), _keep(keep) {}
    virtual ~CKeepingOutStream() {}
    COM_UNKNOWN_IMP(ISequentialOutStream)
    HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override {
        if (processedSize) *processedSize = 0;
        if (_next) RINOK_PLUGIN(_next->Write(data, size, &size));
        if (_keep.whole && _keep.data.size() + size > kKeptCopyData) {
            _keep.whole = false;
            std::vector<Byte>().swap(_keep.data);
        }
        if (_keep.whole)
            _keep.data.insert(_keep.data.end(), static_cast<const Byte *>(data),
                              static_cast<const Byte *>(data) + size);
        if (processedSize) *processedSize = size;
        return S_OK;
    }
};

} // namespace

HRESULT CLibarchiveHandler::ReadEntryData(CArchiveReader &reader, const CArcItem &item, ISequentialOutStream *out,
                                          IArchiveExtractCallback *callback, UInt64 &completed, Int32 &opRes,
                                          bool &sessionDead, Int32 &deadResult) {
    opRes = NOperationResult::kOK;
    if (item.unsupported) {
        opRes = NOperationResult::kUnsupportedMethod; // its data is left to the next header's skip
    } else if (item.isDir || item.dataMoved) {
        // nothing to write: a moved entry's data went to the first of its names
    } else if (item.IsSymlink()) {
        const std::string &target = item.links->symlinkData;
        if (out) RINOK_PLUGIN(WriteStreamAll(out, target.data(), target.size()));
    } else {
        // Blocks come with their offsets: a gap is a hole of a sparse file. An offset at the end
        // pads a trailing hole, but only up to the item's own size (the xar reader reports its
        // running total over all entries there).
        const UInt64 limit = item.sizeDefined ? item.size : ~static_cast<UInt64>(0);
        UInt64 written = 0;
        reader.ClearHitEnd();
        for (;;) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = reader.ReadDataBlock(&block, &size, &offset);
            // A checksum found wrong at the end comes with the last block: the data is kept, marked.
            if (r == ARCHIVE_WARN && block && size != 0 && offset >= 0 && static_cast<UInt64>(offset) == written &&
                size <= limit - written) {
                if (out) RINOK_PLUGIN(WriteStreamAll(out, block, size));
                written += size;
                completed += size;
            }
            if (r != ARCHIVE_OK && r != ARCHIVE_EOF) {
                if (reader.StreamResult() != S_OK) return reader.StreamResult();
                if (_password.AskResult() != S_OK) return _password.AskResult();
                opRes = OperationResultFromMessage(reader.ErrorString(), item.encrypted, _format.canDecrypt);
                // Readers that run out of input often say no more than that decoding failed.
                if (opRes == NOperationResult::kDataError && reader.HitEnd()) opRes = NOperationResult::kUnexpectedEnd;
                if (r == ARCHIVE_FATAL) {
                    sessionDead = true;
                    deadResult = opRes == NOperationResult::kOK ? NOperationResult::kDataError : opRes;
                    if (deadResult == NOperationResult::kWrongPassword) deadResult = NOperationResult::kUnexpectedEnd;
                }
                break;
            }
            UInt64 start = offset > 0 ? static_cast<UInt64>(offset) : 0;
            if (r == ARCHIVE_EOF) start = std::max(written, std::min(start, limit));
            if (start < written || start > limit || size > limit - start) {
                opRes = NOperationResult::kDataError;
                break;
            }
            if (start > written) {
                RINOK_PLUGIN(WriteHole(out, start - written));
                completed += start - written;
                written = start;
            }
            if (r == ARCHIVE_EOF) break;
            if (out && size != 0) RINOK_PLUGIN(WriteStreamAll(out, block, size));
            written += size;
            completed += size;
            if (callback) RINOK_PLUGIN(callback->SetCompleted(&completed));
        }
        // Readers stop without a word on some damaged headers (an unknown file type, say): data
        // short of the item's size is not a whole file. A hard link's data lives elsewhere.
        if (opRes == NOperationResult::kOK && item.sizeDefined && !item.IsHardlink() && written < item.size)
            opRes = reader.HitEnd() ? NOperationResult::kUnexpectedEnd : NOperationResult::kDataError;
    }
    // ZipCrypto's check byte lets one wrong password in 256 through, and the item then fails its CRC:
    // a password any encrypted item failed with is asked for again, as the zip reader does.
    if (opRes == NOperationResult::kWrongPassword || (item.encrypted && opRes != NOperationResult::kOK))
        _password.Reject();
    return S_OK;
}

// Reads an item that is not extracted itself, only for its copies.
HRESULT CLibarchiveHandler::KeepEntryData(CArchiveReader &reader, const CArcItem &item, CKeptData &keep,
                                          bool &sessionDead, Int32 &deadResult) {
    CMyComPtr<ISequentialOutStream> out = new CKeepingOutStream(nullptr, keep);
    UInt64 unused = 0;
    return ReadEntryData(reader, item, out, nullptr, unused, keep.result, sessionDead, deadResult);
}

HRESULT CLibarchiveHandler::ExtractEntry(CArchiveReader &reader, UInt32 index, Int32 testMode,
                                         IArchiveExtractCallback *callback, UInt64 &completed, bool &sessionDead,
                                         Int32 &deadResult, CKeptData *keep) {
    const CArcItem &item = _items[index];
    // Its start is in a volume that is missing: nothing of it can be made.
    if (item.continued) {
        if (keep) keep->result = NOperationResult::kUnavailable;
        return ReportItemsNotExtracted(callback, &index, 1, NOperationResult::kUnavailable);
    }
    const Int32 askMode = testMode ? NAskMode::kTest : NAskMode::kExtract;
    CMyComPtr<ISequentialOutStream> out;
    RINOK_PLUGIN(callback->GetStream(index, &out, askMode));
    if (!out && !testMode && !item.isDir) {
        // The caller skips this item; its copies still take its data.
        return keep ? KeepEntryData(reader, item, *keep, sessionDead, deadResult) : S_OK;
    }
    if (keep) out = new CKeepingOutStream(out, *keep);
    _itemUnderWay = true;
    RINOK_PLUGIN(callback->PrepareOperation(askMode));
    Int32 opRes = NOperationResult::kOK;
    RINOK_PLUGIN(ReadEntryData(reader, item, out, callback, completed, opRes, sessionDead, deadResult));
    out.Release();
    // A hard link that names no target has nothing to give: its header is broken.
    if (opRes == NOperationResult::kOK && item.links && item.links->emptyHardlink)
        opRes = NOperationResult::kHeadersError;
    if (keep) keep->result = opRes;
    _itemUnderWay = false;
    return callback->SetOperationResult(opRes);
}

// Reads one item's data in a session of its own, from the start of the archive.
HRESULT CLibarchiveHandler::ReadItemAlone(UInt32 index, ISequentialOutStream *out, IArchiveExtractCallback *callback,
                                          UInt64 &completed, Int32 &opRes) {
    CArchiveReader reader(_stream, _streamSize);
    SetUpReader(reader, _setup);
    CExtractProgressCheck check(callback, completed);
    reader.SetProgressCheck(&check);
    opRes = NOperationResult::kUnexpectedEnd;
    HRESULT res = S_OK;
    const bool ran = reader.Run([&] {
        const int opened = reader.Open(_setup);
        if (opened != ARCHIVE_OK && opened != ARCHIVE_WARN) {
            opRes = NOperationResult::kDataError;
            return;
        }
        for (UInt32 i = _unlistedFront; i <= index;) {
            struct archive_entry *entry = nullptr;
            const int r = reader.NextHeader(&entry);
            if (r == ARCHIVE_EOF) return;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                opRes = OperationResultFromMessage(reader.ErrorString(), false, true);
                return;
            }
            {
                CUtf8LocaleScope scope;
                if (Role(entry) != EEntryRole::kMember) continue;
            }
            if (i == index) {
                bool dead = false;
                Int32 deadResult = 0;
                res = ReadEntryData(reader, _items[index], out, callback, completed, opRes, dead, deadResult);
                return;
            }
            i++;
        }
    });
    if (reader.StreamResult() != S_OK) return reader.StreamResult();
    if (!ran) opRes = NOperationResult::kDataError;
    return res;
}

// A RAR5 file copy comes out with its source's data, as its source came out: kept from the source's
// reading, or read again; the copy of a source that failed fails as it did, and nothing is made.
HRESULT CLibarchiveHandler::ExtractCopy(UInt32 index, Int32 testMode, IArchiveExtractCallback *callback,
                                        UInt64 &completed, const CKeptData &source) {
    if (source.result != NOperationResult::kOK) return ReportItemsNotExtracted(callback, &index, 1, source.result);
    const Int32 askMode = testMode ? NAskMode::kTest : NAskMode::kExtract;
    CMyComPtr<ISequentialOutStream> out;
    RINOK_PLUGIN(callback->GetStream(index, &out, askMode));
    if (!out && !testMode) return S_OK;
    _itemUnderWay = true;
    RINOK_PLUGIN(callback->PrepareOperation(askMode));
    Int32 opRes = NOperationResult::kOK;
    if (source.whole) {
        if (out && !source.data.empty()) RINOK_PLUGIN(WriteStreamAll(out, source.data.data(), source.data.size()));
        completed += source.data.size();
        RINOK_PLUGIN(callback->SetCompleted(&completed));
    } else {
        RINOK_PLUGIN(ReadItemAlone(_items[index].links->copyOf, out, callback, completed, opRes));
    }
    out.Release();
    _itemUnderWay = false;
    return callback->SetOperationResult(opRes);
}

HRESULT CLibarchiveHandler::Extract(const UInt32 *indices, UInt32 numItems, Int32 testMode,
                                    IArchiveExtractCallback *extractCallback) {
    COM_TRY_BEGIN
    if (!extractCallback) return E_INVALIDARG;
    std::vector<UInt32> wanted;
    RINOK_PLUGIN(WantedIndices(indices, numItems, static_cast<UInt32>(_items.size()), wanted));
    if (wanted.empty()) return S_OK;
    if (!_isOpen) return E_FAIL;

    UInt64 total = 0;
    for (UInt32 i : wanted)
        if (!_items[i].continued) total += _items[i].size;
    RINOK_PLUGIN(extractCallback->SetTotal(total));

    CMyComPtr<ICryptoGetTextPassword> getter;
    if (_format.canDecrypt)
        extractCallback->QueryInterface(IID_ICryptoGetTextPassword, reinterpret_cast<void **>(&getter));
    _password.BeginSession(getter);
    struct CEndSession {
        CPasswordKeeper &keeper;
        ~CEndSession() { keeper.EndSession(); }
    } endSession{_password};

    CArchiveReader reader(_stream, _streamSize);
    SetUpReader(reader, _setup);
    UInt64 completed = 0;
    CExtractProgressCheck check(extractCallback, completed);
    reader.SetProgressCheck(&check);
    size_t w = 0;
    UInt32 index = _unlistedFront;
    Int32 deadResult = NOperationResult::kUnexpectedEnd;
    bool sessionDead = false;
    // RAR5 file copies come out when the walk reaches their source, by its reading; those whose source
    // has nothing to give fail at once.
    std::map<UInt32, std::vector<UInt32>> copiesOf;
    {
        std::vector<UInt32> plain;
        plain.reserve(wanted.size());
        for (const UInt32 i : wanted) {
            if (!_items[i].copy) {
                plain.push_back(i);
                continue;
            }
            const UInt32 from = _items[i].links->copyOf;
            if (from != CArcItemLinks::kNoItem && !_items[from].continued && !_items[from].unsupported) {
                copiesOf[from].push_back(i);
                continue;
            }
            CKeptData none;
            none.result = from != CArcItemLinks::kNoItem && _items[from].unsupported
                              ? NOperationResult::kUnsupportedMethod
                              : NOperationResult::kUnavailable;
            RINOK_PLUGIN(ExtractCopy(i, testMode, extractCallback, completed, none));
        }
        wanted.swap(plain);
    }
    // Items the library does not list have nothing it could give: they are reported first.
    for (; w < wanted.size() && wanted[w] < _unlistedFront; w++) {
        bool unused = false;
        Int32 unusedResult = 0;
        RINOK_PLUGIN(ExtractEntry(reader, wanted[w], testMode, extractCallback, completed, unused, unusedResult));
    }
    // Items whose data (or whose target's data) comes with a later entry, by that entry's item.
    std::map<UInt32, std::vector<UInt32>> deferred;
    int opened = ARCHIVE_OK;
    _itemUnderWay = false;
    // The whole walk runs on the reader's thread, without a hand-over per entry.
    const auto walk = [&]() -> HRESULT {
        opened = reader.Open(_setup);
        if (opened != ARCHIVE_OK && opened != ARCHIVE_WARN) return S_OK;
        while ((w < wanted.size() || !deferred.empty() || !copiesOf.empty()) && !sessionDead) {
            struct archive_entry *entry = nullptr;
            const int r = reader.NextHeader(&entry);
            if (r == ARCHIVE_EOF) {
                sessionDead = true;
                deadResult = NOperationResult::kUnexpectedEnd;
                break;
            }
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                if (reader.StreamResult() != S_OK) return reader.StreamResult();
                if (_password.AskResult() != S_OK) return _password.AskResult();
                sessionDead = true;
                const Int32 res = OperationResultFromMessage(reader.ErrorString(), false, true);
                deadResult = res == NOperationResult::kWrongPassword ? NOperationResult::kHeadersError : res;
                break;
            }
            {
                CUtf8LocaleScope scope;
                if (Role(entry) != EEntryRole::kMember) continue;
            }
            if (index >= _items.size()) {
                sessionDead = true;
                deadResult = NOperationResult::kUnexpectedEnd;
                break;
            }
            const auto waiting = deferred.find(index);
            if (waiting != deferred.end()) {
                const std::vector<UInt32> now = std::move(waiting->second);
                deferred.erase(waiting);
                for (UInt32 d : now) {
                    if (sessionDead) {
                        deferred[index].push_back(d); // reported below
                        continue;
                    }
                    RINOK_PLUGIN(
                        ExtractEntry(reader, d, testMode, extractCallback, completed, sessionDead, deadResult));
                }
            }
            const auto copies = copiesOf.find(index);
            if (copies != copiesOf.end()) {
                // A source of copies: read whether it was asked for or not, what it gives kept for them.
                const std::vector<UInt32> copyList = std::move(copies->second);
                copiesOf.erase(copies);
                CKeptData kept;
                if (w < wanted.size() && index == wanted[w]) {
                    w++;
                    RINOK_PLUGIN(ExtractEntry(reader, index, testMode, extractCallback, completed, sessionDead,
                                              deadResult, &kept));
                } else {
                    RINOK_PLUGIN(KeepEntryData(reader, _items[index], kept, sessionDead, deadResult));
                }
                for (const UInt32 c : copyList)
                    RINOK_PLUGIN(ExtractCopy(c, testMode, extractCallback, completed, kept));
            } else if (w < wanted.size() && index == wanted[w]) {
                const UInt32 waitFor = _items[index].WaitFor();
                if (waitFor != CArcItemLinks::kNoItem && waitFor > index)
                    deferred[waitFor].push_back(index);
                else if (!sessionDead)
                    RINOK_PLUGIN(
                        ExtractEntry(reader, index, testMode, extractCallback, completed, sessionDead, deadResult));
                else
                    deferred[index].push_back(index);
                w++;
            }
            if (_items[index].readThrough && !sessionDead) {
                const int rt = ReadThrough(reader);
                if (rt == ARCHIVE_FATAL) {
                    if (reader.StreamResult() != S_OK) return reader.StreamResult();
                    sessionDead = true;
                    deadResult = OperationResultFromMessage(reader.ErrorString(), false, true);
                }
            }
            index++;
        }
        return S_OK;
    };
    HRESULT walked = S_OK;
    if (!reader.Run([&] { walked = walk(); })) {
        if (reader.StreamResult() != S_OK) return reader.StreamResult();
        // A call that stopped making progress: the item under way fails, the rest cannot be reached.
        if (_itemUnderWay) RINOK_PLUGIN(extractCallback->SetOperationResult(NOperationResult::kDataError));
        sessionDead = true;
        deadResult = NOperationResult::kHeadersError;
    } else {
        RINOK_PLUGIN(walked);
        if (opened != ARCHIVE_OK && opened != ARCHIVE_WARN) {
            if (reader.StreamResult() != S_OK) return reader.StreamResult();
            for (const auto &c : copiesOf)
                wanted.insert(wanted.end(), c.second.begin(), c.second.end());
            return ReportItemsNotExtracted(extractCallback, wanted.data(), wanted.size(), NOperationResult::kDataError);
        }
    }
    // What could not be reached is reported, never created; but a folder that the library cannot reach,
    // listed from the headers alone, has no data to lose.
    std::vector<UInt32> missed(wanted.begin() + static_cast<std::ptrdiff_t>(w), wanted.end());
    for (const auto &d : deferred)
        missed.insert(missed.end(), d.second.begin(), d.second.end());
    for (const auto &c : copiesOf)
        missed.insert(missed.end(), c.second.begin(), c.second.end());
    std::sort(missed.begin(), missed.end());
    const auto folders = std::stable_partition(
        missed.begin(), missed.end(), [this](UInt32 i) { return !(_items[i].isDir && _items[i].headersOnly); });
    for (auto it = folders; it != missed.end(); ++it) {
        bool unused = false;
        Int32 unusedResult = 0;
        RINOK_PLUGIN(ExtractEntry(reader, *it, testMode, extractCallback, completed, unused, unusedResult));
    }
    missed.erase(folders, missed.end());
    // Items whose data the library cannot decode are that, however far the reader came.
    const auto unsupported =
        std::stable_partition(missed.begin(), missed.end(), [this](UInt32 i) { return !_items[i].unsupported; });
    if (unsupported != missed.end()) {
        const std::vector<UInt32> lacking(unsupported, missed.end());
        missed.erase(unsupported, missed.end());
        if (!missed.empty())
            RINOK_PLUGIN(ReportItemsNotExtracted(extractCallback, missed.data(), missed.size(), deadResult));
        return ReportItemsNotExtracted(extractCallback, lacking.data(), lacking.size(),
                                       NOperationResult::kUnsupportedMethod);
    }
    if (!missed.empty()) return ReportItemsNotExtracted(extractCallback, missed.data(), missed.size(), deadResult);
    return S_OK;
    COM_TRY_END
}

} // namespace NPlugin
