/*
 * Turns the records of an archive update into CUpdateItem values, and those into libarchive
 * entries. CollectUpdateItems walks the records through ReadUpdateRecord. That function asks the
 * update callback where each record's data and properties come from, reads them through a
 * PropGetter bound to the callback, the old archive or both, and merges them field by field.
 * CUpdateItem works out a permission mode and an entry kind from what was read. FillEntry then
 * sets an entry's name, type, size, permissions, times and owners from it, and FitsPlainTar says
 * whether a plain tar header can hold all of it.
 */
#include "UpdateItem.h"

#include "NameDecoder.h"
#include "PluginGlobals.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"
#include "archive/IPassword.h"
#include "archive/PropID.h"
#include "common/MyCom.h"

#include <archive_entry.h>
#include <string.h>
#include <sys/stat.h>

namespace NPlugin {

namespace {

const UInt32 kAttribReadOnly = 0x1;
const UInt32 kAttribDirectory = 0x10;
const UInt32 kAttribUnixExtension = 0x8000;

// A PROPVARIANT that starts empty, as each getter expects, and is cleared by VariantClear when it
// leaves scope. A BSTR a getter put in it is therefore freed on every return path, early failures
// included. Copying is deleted so that no two holders clear the same string.
struct CPropHolder : PROPVARIANT {
    CPropHolder() {
        vt = VT_EMPTY;
        wReserved1 = wReserved2 = wReserved3 = 0;
        uhVal.QuadPart = 0;
    }
    ~CPropHolder() { VariantClear(this); }
    CPropHolder(const CPropHolder &) = delete;
    CPropHolder &operator=(const CPropHolder &) = delete;
};

// Only a BSTR or nothing is accepted. An empty property, or a null BSTR, leaves out as it was,
// which for a fresh CUpdateItem is the empty string. The length comes from SysStringLen, so zero
// characters inside the string are kept.
HRESULT ReadString(const PropGetter &get, PROPID id, std::wstring &out) {
    CPropHolder v;
    RINOK_PLUGIN(get(id, &v));
    if (v.vt == VT_BSTR && v.bstrVal)
        out.assign(v.bstrVal, SysStringLen(v.bstrVal));
    else if (v.vt != VT_EMPTY)
        return E_INVALIDARG;
    return S_OK;
}

// A property that is either not given or of type vt; any other type is refused.
HRESULT ReadOptional(const PropGetter &get, PROPID id, VARTYPE vt, CPropHolder &v, bool &defined) {
    RINOK_PLUGIN(get(id, &v));
    // defined is false for both an empty and a mistyped property, so on E_INVALIDARG the callers
    // leave their output untouched.
    defined = v.vt == vt;
    return defined || v.vt == VT_EMPTY ? S_OK : E_INVALIDARG;
}

HRESULT ReadTime(const PropGetter &get, PROPID id, bool &defined, FILETIME &out) {
    CPropHolder v;
    RINOK_PLUGIN(ReadOptional(get, id, VT_FILETIME, v, defined));
    if (defined) out = v.filetime;
    return S_OK;
}

HRESULT ReadUInt32(const PropGetter &get, PROPID id, bool &defined, UInt32 &out) {
    CPropHolder v;
    RINOK_PLUGIN(ReadOptional(get, id, VT_UI4, v, defined));
    if (defined) out = v.ulVal;
    return S_OK;
}

// The first len characters of a name as stored, up to a zero character (where a C string of it
// would end). ASCII, the usual case, is the same either way and is copied in one go.
// True when the bytes are all ASCII.
bool NameBytesOf(const wchar_t *name, size_t len, std::string &out) {
    // The fast path writes ASCII units straight into out, which is sized to len ahead. For
    // L"ab\0c" with len 4 the loop stops at index 2 on the zero, and out becomes "ab". For a name
    // whose second unit is above 0x7F the loop stops at index 1, and the whole name goes through
    // NameBytes. The strlen cut after that drops anything past a zero byte the conversion made.
    out.resize(len);
    size_t i = 0;
    for (; i < len; i++) {
        const wchar_t c = name[i];
        // c <= 0 stops the loop on the terminating zero as well as on any unit that is not ASCII.
        if (c <= 0 || c >= 0x80) break;
        out[i] = static_cast<char>(c);
    }
    if (i == len) return true;
    if (name[i] == 0) {
        out.resize(i);
        return true;
    }
    // Returns false even when the converted bytes are valid UTF-8; SetName checks that itself.
    out = NameBytes(std::wstring(name, len));
    out.resize(strlen(out.c_str()));
    return false;
}

// Names go to libarchive as UTF-8; with the program's UTF-16 conversion off each character is a byte.
// asBytes: the name is set as the locale's bytes, as a tar stores it: libarchive converts a name set as
// UTF-8 on the way into a tar, normalizing it (NFD made NFC).
void SetName(archive_entry *entry, const wchar_t *name, size_t len, void (*setUtf8)(archive_entry *, const char *),
             void (*setRaw)(archive_entry *, const char *), bool asBytes) {
    std::string bytes;
    // ascii lets SetName skip validation, since ASCII bytes are always valid UTF-8.
    const bool ascii = NameBytesOf(name, len, bytes);
    // A name from disk that is not UTF-8 goes in as its bytes, as the formats written here keep them.
    const bool utf8 = global_use_utf16_conversion && !asBytes && (ascii || IsValidUtf8(bytes));
    (utf8 ? setUtf8 : setRaw)(entry, bytes.c_str());
}

void SetName(archive_entry *entry, const std::wstring &name, void (*setUtf8)(archive_entry *, const char *),
             void (*setRaw)(archive_entry *, const char *), bool asBytes) {
    SetName(entry, name.data(), name.size(), setUtf8, setRaw, asBytes);
}

// The length of a path without its final slashes.
size_t TrimmedLen(const std::wstring &path) {
    // Example: L"dir//" gives 3, and L"///" gives 0, which FitsPlainTar refuses as an empty name.
    size_t len = path.size();
    while (len != 0 && path[len - 1] == L'/')
        len--;
    return len;
}

} // namespace

void FileTimeToUnix(const FILETIME &ft, Int64 &sec, long &nsec) {
    // FILETIME counts 100 ns ticks since 1601. Dividing by ten million gives whole seconds, and
    // 11644473600 seconds lie between 1601 and 1970. Example: 116444736012345678 ticks gives sec 1
    // and nsec 234567800. A time before 1970 gives a negative sec, while nsec stays within
    // 0..999999900.
    const UInt64 ticks = (static_cast<UInt64>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const Int64 kUnixToFileTimeSeconds = 11644473600LL;
    sec = static_cast<Int64>(ticks / 10000000) - kUnixToFileTimeSeconds;
    nsec = static_cast<long>(ticks % 10000000) * 100;
}

std::string NameBytes(const std::wstring &name) {
    // With the conversion off, only the low eight bits of each UTF-16 unit are kept, one byte per
    // character.
    if (global_use_utf16_conversion) return WideToUtf8(name.c_str());
    std::string bytes;
    for (wchar_t c : name)
        bytes += static_cast<char>(static_cast<unsigned char>(c));
    return bytes;
}

HRESULT ReadBoolProp(const PropGetter &get, PROPID propID, bool &value) {
    CPropHolder v;
    RINOK_PLUGIN(get(propID, &v));
    // An empty property reads as false, and a VT_BOOL is true for any value other than
    // VARIANT_FALSE. value is written before the type is checked, so a refused type leaves it
    // false.
    value = v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
    if (v.vt != VT_BOOL && v.vt != VT_EMPTY) return E_INVALIDARG;
    return S_OK;
}

static HRESULT ReadSize(const PropGetter &get, CUpdateItem &item) {
    CPropHolder v;
    RINOK_PLUGIN(get(kpidSize, &v));
    // Either width of unsigned integer is accepted. For an empty property sizeDefined is false and
    // size keeps what it held.
    item.sizeDefined = v.vt == VT_UI8 || v.vt == VT_UI4;
    if (v.vt == VT_UI8)
        item.size = v.uhVal.QuadPart;
    else if (v.vt == VT_UI4)
        item.size = v.ulVal;
    else if (v.vt != VT_EMPTY)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT ReadItemProps(const PropGetter &get, CUpdateItem &item) {
    // Stops at the first failing or mistyped property; the fields already read keep their values.
    RINOK_PLUGIN(ReadString(get, kpidPath, item.path));
    RINOK_PLUGIN(ReadBoolProp(get, kpidIsDir, item.isDir));
    RINOK_PLUGIN(ReadSize(get, item));
    RINOK_PLUGIN(ReadTime(get, kpidMTime, item.mtimeDefined, item.mtime));
    RINOK_PLUGIN(ReadTime(get, kpidCTime, item.ctimeDefined, item.ctime));
    RINOK_PLUGIN(ReadTime(get, kpidATime, item.atimeDefined, item.atime));
    RINOK_PLUGIN(ReadUInt32(get, kpidAttrib, item.attribDefined, item.attrib));
    RINOK_PLUGIN(ReadUInt32(get, kpidPosixAttrib, item.posixDefined, item.posixAttrib));
    RINOK_PLUGIN(ReadString(get, kpidSymLink, item.symlink));
    RINOK_PLUGIN(ReadString(get, kpidHardLink, item.hardlink));
    RINOK_PLUGIN(ReadString(get, kpidUser, item.user));
    RINOK_PLUGIN(ReadString(get, kpidGroup, item.group));
    RINOK_PLUGIN(ReadUInt32(get, kpidUserId, item.uidDefined, item.uid));
    RINOK_PLUGIN(ReadUInt32(get, kpidGroupId, item.gidDefined, item.gid));
    // The directory attribute bit can mark a folder even when kpidIsDir is false or missing. A set
    // kpidIsDir is never cleared by the attribute.
    if (item.attribDefined && (item.attrib & kAttribDirectory)) item.isDir = true;
    return S_OK;
}

namespace {

// What a writer that copies a kept item as it stands needs of it: its kind and its size.
HRESULT ReadKeptKindAndSize(const PropGetter &get, CUpdateItem &item) {
    // Reads only what Kind, DataSize and Mode look at for a kept item. Path, times and owners stay
    // empty.
    RINOK_PLUGIN(ReadBoolProp(get, kpidIsDir, item.isDir));
    RINOK_PLUGIN(ReadSize(get, item));
    RINOK_PLUGIN(ReadUInt32(get, kpidAttrib, item.attribDefined, item.attrib));
    RINOK_PLUGIN(ReadUInt32(get, kpidPosixAttrib, item.posixDefined, item.posixAttrib));
    RINOK_PLUGIN(ReadString(get, kpidSymLink, item.symlink));
    if (item.attribDefined && (item.attrib & kAttribDirectory)) item.isDir = true;
    return S_OK;
}

} // namespace

HRESULT ReadUpdateRecord(IArchiveUpdateCallback *callback, IInArchive *old, UInt32 numOld, UInt32 i, CUpdateItem &item,
                         bool &skip, bool keptAsTheyStand) {
    skip = false;
    // Resetting item means every field not read below keeps its default value.
    item = CUpdateItem();
    item.index = i;
    Int32 newData = 0, newProps = 0;
    UInt32 indexInArchive = kNoArchiveIndex;
    RINOK_PLUGIN(callback->GetUpdateItemInfo(i, &newData, &newProps, &indexInArchive));
    item.newData = newData != 0;
    item.newProps = newProps != 0;
    item.indexInArchive = indexInArchive;
    // kNoArchiveIndex is the largest UInt32, so it can never be below numOld, and a record without
    // an old item is never inOld.
    const bool inOld = old && indexInArchive < numOld;
    // Without new data or new properties they can only come from the old archive.
    if ((!item.newData || !item.newProps) && !inOld) return E_INVALIDARG;
    // Both getters capture by reference; they are used only within this call, while callback, old,
    // i and indexInArchive are all alive.
    const PropGetter fromCallback = [&](PROPID id, PROPVARIANT *v) { return callback->GetProperty(i, id, v); };
    const PropGetter fromOld = [&](PROPID id, PROPVARIANT *v) { return old->GetProperty(indexInArchive, id, v); };
    if (item.newProps) {
        // kpidIsAnti is read first, so a deletion marker costs one property read.
        RINOK_PLUGIN(ReadBoolProp(fromCallback, kpidIsAnti, item.isAnti));
        // A deletion is done by leaving the item out.
        skip = item.isAnti;
        if (skip) return S_OK;
        RINOK_PLUGIN(ReadItemProps(fromCallback, item));
    }
    if (!item.newData || !item.newProps) {
        CUpdateItem oldItem;
        // With neither new data nor new properties, a writer that copies kept items as they stand
        // needs only kind and size, so the smaller read serves.
        if (keptAsTheyStand && !item.newData && !item.newProps)
            RINOK_PLUGIN(ReadKeptKindAndSize(fromOld, oldItem));
        else
            RINOK_PLUGIN(ReadItemProps(fromOld, oldItem));
        // Whether the old item was encrypted, and whether it is itself a deletion marker, come
        // from the old archive only.
        RINOK_PLUGIN(ReadBoolProp(fromOld, kpidEncrypted, oldItem.encrypted));
        RINOK_PLUGIN(ReadBoolProp(fromOld, kpidIsAnti, oldItem.isAnti));
        // Properties all old: the old item replaces item wholesale, keeping only this record's
        // index, data source and old index. newProps needs no copy because it is false in both. An
        // old item that is a deletion marker is skipped.
        if (!item.newProps) {
            skip = oldItem.isAnti;
            oldItem.index = item.index;
            oldItem.newData = item.newData;
            oldItem.indexInArchive = item.indexInArchive;
            item = oldItem;
        } else if (!item.newData) {
            // Renamed: the data and what describes it stay the old item's.
            item.isDir = oldItem.isDir;
            item.size = oldItem.size;
            item.sizeDefined = oldItem.sizeDefined;
            item.symlink = oldItem.symlink;
            item.hardlink = oldItem.hardlink;
            item.encrypted = oldItem.encrypted;
        }
    }
    return S_OK;
}

UInt32 CUpdateItem::Mode() const {
    // posixAttrib wins. Failing that, an attribute with the Unix extension bit carries the mode in
    // its high 16 bits. Example: attrib 0x81A48020 gives mode 0x81A4, octal 100644, a regular file
    // with rw-r--r--.
    UInt32 mode = 0;
    if (posixDefined)
        mode = posixAttrib;
    else if (attribDefined && (attrib & kAttribUnixExtension))
        mode = attrib >> 16;
    // Neither permissions nor file type are known, so folders get 0755 and files 0644. The
    // read-only attribute then clears every write bit, giving 0555 or 0444.
    if ((mode & 07777) == 0 && (mode & S_IFMT) == 0) {
        mode = isDir ? 0755 : 0644;
        if (attribDefined && (attrib & kAttribReadOnly)) mode &= ~0222u;
    }
    return mode;
}

EEntryKind CUpdateItem::Kind(EWriteFormat format) const {
    // The order decides ties: a folder flag wins over a link target, and a symlink over a hard
    // link.
    if (isDir) return EEntryKind::kDir;
    // A symlink is known by its target or by the mode's file type. An item with S_IFLNK mode and
    // no target is still a link, and FitsPlainTar refuses it because its target is not yet known.
    if (!symlink.empty() || (Mode() & S_IFMT) == S_IFLNK) return EEntryKind::kSymLink;
    // Only tar keeps hard links; other formats store the data again.
    if (!hardlink.empty() && format == EWriteFormat::kTar) return EEntryKind::kHardLink;
    return EEntryKind::kFile;
}

UInt64 CUpdateItem::DataSize(EWriteFormat format) const {
    // Only files carry data. A hard link in tar carries none, while in other formats it is a file
    // and carries size bytes.
    return Kind(format) == EEntryKind::kFile ? size : 0;
}

void CEntryDeleter::operator()(archive_entry *entry) const {
    archive_entry_free(entry);
}

namespace {

// Printable ASCII, short enough for a header field of `room` bytes and its terminator.
bool FitsPlainField(const wchar_t *s, size_t len, size_t room) {
    // len must stay below room so the terminator fits; with room 100 a name can have at most 99
    // characters.
    if (len >= room) return false;
    for (size_t i = 0; i < len; i++)
        if (s[i] < 0x20 || s[i] > 0x7e) return false;
    return true;
}

bool FitsPlainField(const std::wstring &s, size_t room) {
    return FitsPlainField(s.data(), s.size(), room);
}

} // namespace

bool FitsPlainTar(const CUpdateItem &item) {
    const EEntryKind kind = item.Kind(EWriteFormat::kTar);
    // Stored without its final slashes, a folder with one.
    const size_t len = TrimmedLen(item.path);
    // A folder gets one byte less: at most 98 characters, against 99 for other kinds.
    if (len == 0 || !FitsPlainField(item.path.data(), len, kind == EEntryKind::kDir ? 99 : 100)) return false;
    // A link target read only when the item is written is not known here.
    if (kind == EEntryKind::kSymLink && (item.symlink.empty() || !FitsPlainField(item.symlink, 100))) return false;
    if (kind == EEntryKind::kHardLink && !FitsPlainField(item.hardlink, 100)) return false;
    if (!FitsPlainField(item.user, 32) || !FitsPlainField(item.group, 32)) return false;
    // The plain header's owner fields hold six octal digits.
    const UInt32 kMaxOctal6 = 0777777;
    if ((item.uidDefined && item.uid > kMaxOctal6) || (item.gidDefined && item.gid > kMaxOctal6)) return false;
    // Eleven octal digits hold up to 077777777777, which is 8 GiB minus one, for the size and for
    // the mtime seconds.
    const UInt64 kMaxOctal11 = 077777777777ULL;
    // A file of unknown size cannot have its size written in the header.
    if (kind == EEntryKind::kFile && (!item.sizeDefined || item.size > kMaxOctal11)) return false;
    if (item.mtimeDefined) {
        Int64 sec;
        long nsec;
        FileTimeToUnix(item.mtime, sec, nsec);
        // A time before 1970 gives negative seconds, which the plain field cannot hold.
        if (sec < 0 || (UInt64)sec > kMaxOctal11) return false;
    }
    return true;
}

CEntryPtr MakeEntry(const CUpdateItem &item, EWriteFormat format) {
    // archive_entry_new gives null when memory runs out. The null pointer is returned unfilled.
    CEntryPtr entry(archive_entry_new());
    if (entry) FillEntry(entry.get(), item, format);
    return entry;
}

void FillEntry(archive_entry *e, const CUpdateItem &item, EWriteFormat format) {
    const bool tar = format == EWriteFormat::kTar;
    // In tar every name goes in as the locale's bytes (see SetName). The path is cut before its
    // final slashes; the folder type, not a slash, marks a directory.
    SetName(e, item.path.data(), TrimmedLen(item.path), archive_entry_set_pathname_utf8, archive_entry_copy_pathname,
            tar);
    const EEntryKind kind = item.Kind(format);
    // Only the permission bits are kept here. The file type is set from kind below, so an S_IFMT
    // value from Mode never reaches the entry directly.
    const UInt32 perm = item.Mode() & 07777;
    switch (kind) {
    case EEntryKind::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        // Folders and hard links get size 0, so they carry no data.
        archive_entry_set_size(e, 0);
        break;
    case EEntryKind::kSymLink:
        archive_entry_set_filetype(e, AE_IFLNK);
        SetName(e, item.symlink, archive_entry_set_symlink_utf8, archive_entry_copy_symlink, tar);
        break;
    case EEntryKind::kHardLink:
        // A hard link is a regular-file entry with a link target and no data.
        archive_entry_set_filetype(e, AE_IFREG);
        SetName(e, item.hardlink, archive_entry_set_hardlink_utf8, archive_entry_copy_hardlink, tar);
        archive_entry_set_size(e, 0);
        break;
    case EEntryKind::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.size));
        break;
    }
    archive_entry_set_perm(e, perm);
    Int64 sec;
    long nsec;
    // Each time is set only when it is defined. sec and nsec are reused for all three.
    if (item.mtimeDefined) {
        FileTimeToUnix(item.mtime, sec, nsec);
        archive_entry_set_mtime(e, sec, nsec);
    }
    if (item.ctimeDefined) {
        FileTimeToUnix(item.ctime, sec, nsec);
        archive_entry_set_ctime(e, sec, nsec);
    }
    if (item.atimeDefined) {
        FileTimeToUnix(item.atime, sec, nsec);
        archive_entry_set_atime(e, sec, nsec);
    }
    if (item.uidDefined) archive_entry_set_uid(e, item.uid);
    if (item.gidDefined) archive_entry_set_gid(e, item.gid);
    if (!item.user.empty()) SetName(e, item.user, archive_entry_set_uname_utf8, archive_entry_copy_uname, tar);
    if (!item.group.empty()) SetName(e, item.group, archive_entry_set_gname_utf8, archive_entry_copy_gname, tar);
}

HRESULT ReadLinkTarget(ISequentialInStream *in, std::string &target) {
    // The buffer is one byte larger than the limit, so a stream that fills it is known to be too
    // long: 65537 bytes read means a target over 65536.
    const size_t kMaxLinkTarget = 1 << 16;
    target.assign(kMaxLinkTarget + 1, '\0');
    size_t got = 0;
    RINOK_PLUGIN(ReadStreamMax(in, &target[0], target.size(), got));
    if (got > kMaxLinkTarget) return E_INVALIDARG;
    target.resize(got);
    return S_OK;
}

HRESULT AskWritePassword(IArchiveUpdateCallback *callback, bool &defined, std::string &password) {
    defined = false;
    password.clear();
    CMyComPtr<ICryptoGetTextPassword2> getter;
    // The password interface is optional. A callback without it means no password, not an error.
    callback->QueryInterface(IID_ICryptoGetTextPassword2, reinterpret_cast<void **>(&getter));
    if (!getter) return S_OK;
    Int32 isDefined = 0;
    BSTR b = nullptr;
    // The BSTR is copied and freed before the result is checked, so it is freed on failure too.
    const HRESULT res = getter->CryptoGetTextPassword2(&isDefined, &b);
    std::wstring wide(b ? b : L"");
    SysFreeString(b);
    RINOK_PLUGIN(res);
    defined = isDefined != 0;
    if (defined) password = WideToUtf8(wide.c_str());
    // The secret does not linger in freed memory.
    if (!wide.empty()) memset(&wide[0], 0, wide.size() * sizeof(wchar_t));
    return S_OK;
}

HRESULT CollectUpdateItems(IInArchive *old, IArchiveUpdateCallback *callback, UInt32 numItems, EWriteFormat format,
                           std::vector<CUpdateItem> &items, bool keptAsTheyStand,
                           std::vector<CPlainKeptItem> *plainKept) {
    UInt32 numOld = 0;
    // numOld is read once and bounds every record's old index.
    if (old) RINOK_PLUGIN(old->GetNumberOfItems(&numOld));
    // With plainKept given, many records may go there instead, so no room is reserved.
    if (!plainKept) items.reserve(items.size() + numItems);
    for (UInt32 i = 0; i < numItems; i++) {
        CUpdateItem item;
        bool skip = false;
        RINOK_PLUGIN(ReadUpdateRecord(callback, old, numOld, i, item, skip, keptAsTheyStand));
        if (skip) continue;
        if (!item.newData || !item.newProps) {
            // New data with old properties: the data is written fresh, so the old item's
            // encryption does not carry over.
            if (item.newData) item.encrypted = false;
            // A kept file whose size the old archive does not give cannot be copied, and the whole
            // update is refused with E_NOTIMPL.
            if (!item.newData && !item.sizeDefined && item.Kind(format) == EEntryKind::kFile) return E_NOTIMPL;
        }
        // Only records whose data and properties both come from the old archive go to plainKept.
        if (plainKept && !item.newData && !item.newProps) {
            // dataSize is 0 for a folder or a link, as well as when the size is unknown.
            plainKept->push_back({item.index, item.indexInArchive, item.sizeDefined ? item.DataSize(format) : 0});
            continue;
        }
        items.push_back(std::move(item));
    }
    return S_OK;
}

} // namespace NPlugin
