/*
 * Presents one directory of the local file system as a folder of the file manager. LoadItems fills
 * the item list, recursing into subfolders in flat mode, and each nested item keeps an index into
 * subPrefixes that holds its relative prefix. The property, name, compare and size methods all
 * read that list by index, so indices stay valid only until the next LoadItems clears both lists.
 * Comments come from a descript.ion file in the folder: they are loaded lazily on first use and
 * written back after each SetProperty edit. Binding to an item or a name creates a new folder
 * object on the joined path.
 */
#include "FSFolder.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FSDrives.h"
#include "FSFolderSys.h"
#include "common/FolderListCompare.h"
#include "common/Wildcard.h"
#include "windows/FileDir.h"
#include "windows/FileIO.h"
#include "windows/PropVariant.h"

using namespace NWindows;
using namespace NFile;

namespace NFsFolder {

static const wchar_t *const kDescriptionFileName = L"descript.ion";
// 1 << 28 is 268,435,456 bytes; a comments file of that size or larger is not read, and the folder
// then shows no comments.
static const UInt32 kMaxCommentsFileSize = (UInt32)1 << 28;

// The prefix column comes last, so that GetNumberOfProperties can leave it out outside flat mode
// simply by reporting one entry fewer.
static const CPropInfo kProps[] = {
    {kpidName, VT_BSTR},      {kpidSize, VT_UI8},        {kpidMTime, VT_FILETIME}, {kpidCTime, VT_FILETIME},
    {kpidATime, VT_FILETIME}, {kpidAttrib, VT_UI4},      {kpidPackSize, VT_UI8},   {kpidComment, VT_BSTR},
    {kpidNumSubDirs, VT_UI8}, {kpidNumSubFiles, VT_UI8}, {kpidPrefix, VT_BSTR},
};
static const unsigned kNumProps = sizeof(kProps) / sizeof(kProps[0]);

HRESULT CFSFolder::Init(const UString &path) {
    folderPath = path;
    return S_OK;
}

// ---------- listing ----------

static bool IsLinkAttrib(DWORD attrib) {
    // When the POSIX flag is set, Attrib carries the POSIX mode in its high 16 bits, and a symlink
    // is recognised from that mode as it was listed, without following the link.
    return (attrib & FILE_ATTRIBUTE_POSIX_MODE) != 0 && S_ISLNK((mode_t)(attrib >> 16));
}

void CFSFolder::LoadSubItems(int parent, const UString &relPrefix) {
    // The prefixes this call adds begin at this index. They are recursed into only after the whole
    // directory has been listed, so every nested item's parentPrefix already points at an existing
    // entry.
    const unsigned start = subPrefixes.Size();
    const UString dirPath = folderPath + relPrefix;
    NFind::CEnumerator enumerator(dirPath + L'*');
    for (;;) {
        NFind::CFileInfo fi;
        if (!enumerator.Next(fi)) break;
        CDirItem &item = items.AddNew();
        static_cast<NFind::CFileInfo &>(item) = fi;
        item.parentPrefix = parent;
        if (IsLinkAttrib(fi.Attrib)) {
            item.isLink = true;
            // Shown and entered as what it points to when that is a folder.
            struct stat st;
            // A dangling link, or a link to a file, keeps the attributes it was listed with.
            if (StatExisting(dirPath + fi.Name, false, st) && S_ISDIR(st.st_mode))
                item.Attrib |= FILE_ATTRIBUTE_DIRECTORY;
        }
        if (item.IsDir()) {
            // A folder's own size starts at zero; CalcItemFullSize fills it in later on request.
            item.Size = 0;
            // Links are never descended into in flat mode, so a link back to an ancestor cannot
            // make the listing recurse without end.
            if (flatMode && !item.isLink) subPrefixes.Add(relPrefix + fi.Name + L'/');
        }
    }
    if (!flatMode) return;
    const unsigned end = subPrefixes.Size();
    // end is fixed before any recursion: deeper calls append their own prefixes and recurse on
    // those themselves, so each prefix is loaded exactly once.
    for (unsigned i = start; i < end; i++) {
        const UString prefix = subPrefixes[i];
        LoadSubItems((int)i, prefix);
    }
}

HRESULT CFSFolder::LoadItems() {
    COM_TRY_BEGIN
    Int32 dummy;
    WasChanged(&dummy);
    items.Clear();
    subPrefixes.Clear();
    LoadSubItems(-1, UString());
    // The item list has changed, so comments are read again on the next request.
    commentsLoaded = false;
    return S_OK;
    COM_TRY_END
}

HRESULT CFSFolder::GetNumberOfItems(UInt32 *numItems) {
    *numItems = items.Size();
    return S_OK;
}

HRESULT CFSFolder::GetNumberOfProperties(UInt32 *numProperties) {
    *numProperties = flatMode ? kNumProps : kNumProps - 1;
    return S_OK;
}

HRESULT GetPropInfoFromTable(const CPropInfo *props, unsigned numProps, UInt32 index, BSTR *name, PROPID *propID,
                             VARTYPE *varType) {
    if (index >= numProps) return E_INVALIDARG;
    *name = nullptr;
    *propID = props[index].id;
    *varType = props[index].type;
    return S_OK;
}

HRESULT CFSFolder::GetPropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) {
    return GetPropInfoFromTable(kProps, kNumProps, index, name, propID, varType);
}

const UString &CFSFolder::GetPrefixOf(const CDirItem &item) const {
    static const UString kEmpty;
    // -1 marks an item of this folder itself, whose prefix is empty. The empty string is static so
    // that a reference to it can be returned.
    return item.parentPrefix < 0 ? kEmpty : subPrefixes[(unsigned)item.parentPrefix];
}

UString CFSFolder::GetRelPath(const CDirItem &item) const {
    if (item.parentPrefix < 0) return item.Name;
    return subPrefixes[(unsigned)item.parentPrefix] + item.Name;
}

UString CFSFolder::GetAbsPath(const wchar_t *name) const {
    // An absolute name is used as it stands instead of being joined to folderPath.
    if (NName::IsAbsolutePath(name)) return name;
    return folderPath + name;
}

HRESULT CFSFolder::GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    NCOM::CPropVariant prop;
    if (index >= items.Size()) return E_INVALIDARG;
    const CDirItem &fi = items[index];
    switch (propID) {
    case kpidIsDir:
        prop = fi.IsDir();
        break;
    case kpidIsAltStream:
        prop = false;
        break;
    case kpidName:
        prop = fi.Name;
        break;
    case kpidSize:
        // A folder's size is given only after CalcItemFullSize has measured it; until then the
        // property stays empty.
        if (!fi.IsDir() || fi.folderStatKnown) prop = fi.Size;
        break;
    case kpidPackSize:
        // Pack size is the plain size, so it is 0 for a folder that has not been measured.
        prop = fi.Size;
        break;
    case kpidNumSubDirs:
        if (fi.IsDir() && fi.folderStatKnown) prop = fi.numSubFolders;
        break;
    case kpidNumSubFiles:
        if (fi.IsDir() && fi.folderStatKnown) prop = fi.numSubFiles;
        break;
    case kpidAttrib:
        prop = (UInt32)fi.Attrib;
        break;
    case kpidCTime:
        prop = fi.CTime;
        break;
    case kpidATime:
        prop = fi.ATime;
        break;
    case kpidMTime:
        prop = fi.MTime;
        break;
    case kpidComment: {
        if (!commentsLoaded) LoadComments();
        UString comment;
        // Looked up by the item's path relative to this folder. Only the text before the first
        // character of code 4 is shown.
        if (comments.GetValue(GetRelPath(fi), comment)) {
            const int pos = comment.Find((wchar_t)4);
            if (pos >= 0) comment.DeleteFrom((unsigned)pos);
            prop = comment;
        }
        break;
    }
    case kpidPrefix:
        prop = GetPrefixOf(fi);
        break;
    default:
        break;
    }
    // Detach hands the value to the caller; a property that none of the cases set is returned
    // empty.
    prop.Detach(value);
    return S_OK;
    COM_TRY_END
}

HRESULT GetPathOrTypeProperty(PROPID propID, const wchar_t *path, const wchar_t *type, PROPVARIANT *value) {
    COM_TRY_BEGIN
    NCOM::CPropVariant prop;
    if (propID == kpidPath)
        prop = path;
    else if (propID == kpidType)
        prop = type;
    prop.Detach(value);
    return S_OK;
    COM_TRY_END
}

HRESULT CFSFolder::GetFolderProperty(PROPID propID, PROPVARIANT *value) {
    return GetPathOrTypeProperty(propID, folderPath, L"FSFolder", value);
}

// ---------- binding ----------

HRESULT CreateFsFolder(const UString &path, IFolderFolder **resultFolder) {
    *resultFolder = nullptr;
    CFSFolder *folderImpl = new CFSFolder;
    // The folder is held by a smart pointer before Init runs, so a failed Init releases it. Detach
    // then hands the only reference to the caller.
    CMyComPtr<IFolderFolder> folder = folderImpl;
    RINOK(folderImpl->Init(path));
    *resultFolder = folder.Detach();
    return S_OK;
}

HRESULT CFSFolder::BindToFolder(UInt32 index, IFolderFolder **resultFolder) {
    *resultFolder = nullptr;
    if (index >= items.Size()) return E_INVALIDARG;
    const CDirItem &fi = items[index];
    if (!fi.IsDir()) return E_INVALIDARG;
    // In flat mode a nested item binds through its prefix, so the new folder is the real
    // subdirectory. The trailing slash keeps the path in the form that other methods append names
    // to.
    return CreateFsFolder(folderPath + GetRelPath(fi) + L'/', resultFolder);
}

HRESULT CFSFolder::BindToFolder(const wchar_t *name, IFolderFolder **resultFolder) {
    return CreateFsFolder(folderPath + name + L'/', resultFolder);
}

HRESULT CFSFolder::BindToParentFolder(IFolderFolder **resultFolder) {
    *resultFolder = nullptr;
    if (folderPath.IsEmpty()) return E_INVALIDARG;
    // folderPath is expected to end with a separator, which is removed before the parent is looked
    // for.
    if (folderPath.Back() != L'/') return E_FAIL;
    UString parent = folderPath;
    parent.DeleteBack();
    if (parent.ReverseFind_PathSepar() >= 0) return S_OK;
    // When no separator remains in the path, the parent is the drives list.
    CFSDrives *drivesSpec = new CFSDrives;
    CMyComPtr<IFolderFolder> drives = drivesSpec;
    *resultFolder = drives.Detach();
    return S_OK;
}

HRESULT CFSFolder::Clone(IFolderFolder **resultFolder) {
    return CreateFsFolder(folderPath, resultFolder);
}

// ---------- item access ----------

HRESULT CFSFolder::GetItemName(UInt32 index, const wchar_t **name, unsigned *len) {
    // An index out of range gives an empty name with S_OK rather than an error.
    if (index >= items.Size()) {
        *name = nullptr;
        *len = 0;
        return S_OK;
    }
    const CDirItem &fi = items[index];
    *name = fi.Name;
    *len = fi.Name.Len();
    return S_OK;
}

HRESULT CFSFolder::GetItemPrefix(UInt32 index, const wchar_t **name, unsigned *len) {
    *name = nullptr;
    *len = 0;
    if (index >= items.Size()) return S_OK;
    const CDirItem &fi = items[index];
    if (fi.parentPrefix >= 0) {
        const UString &prefix = subPrefixes[(unsigned)fi.parentPrefix];
        *name = prefix;
        *len = prefix.Len();
    }
    return S_OK;
}

UInt64 CFSFolder::GetItemSize(UInt32 index) {
    if (index >= items.Size()) return 0;
    const CDirItem &fi = items[index];
    // Folders report 0 here even after they have been measured.
    return fi.IsDir() ? 0 : fi.Size;
}

HRESULT CFSFolder::GetParent(UInt32, UInt32 *, UInt32 *) {
    return E_FAIL;
}

HRESULT CFSFolder::GetRawProp(UInt32, PROPID, const void **data, UInt32 *dataSize, UInt32 *propType) {
    *data = nullptr;
    *dataSize = 0;
    *propType = 0;
    return S_OK;
}

HRESULT CFSFolder::GetNumRawProps(UInt32 *numProps) {
    *numProps = 1;
    return S_OK;
}

HRESULT CFSFolder::GetRawPropInfo(UInt32, BSTR *name, PROPID *propID) {
    *name = nullptr;
    *propID = kpidNtReparse;
    return S_OK;
}

HRESULT CFSFolder::WasChanged(Int32 *wasChanged) {
    *wasChanged = 0;
    return S_OK;
}

HRESULT CFSFolder::SetFlatMode(Int32 flatMode_) {
    flatMode = flatMode_ != 0;
    return S_OK;
}

// No icon data is kept on this side; the window draws icons by item type.
HRESULT CFSFolder::GetSystemIconIndex(UInt32 index, Int32 *iconIndex) {
    if (index >= items.Size()) return E_INVALIDARG;
    *iconIndex = 0;
    return S_OK;
}

// ---------- ordering ----------

static const wchar_t *GetExtensionPtr(const UString &name) {
    const int dotPos = name.ReverseFind_Dot();
    // A name without a dot compares as an empty extension; for other names the dot is part of the
    // compared text.
    return name.Ptr(dotPos < 0 ? name.Len() : (unsigned)dotPos);
}

template <class T> static Int32 CompareValues(T a, T b) {
    return a < b ? -1 : (a == b ? 0 : 1);
}

Int32 CFSFolder::CompareItems(UInt32 index1, UInt32 index2, PROPID propID, Int32 /* propIsRaw */) {
    const CDirItem &fi1 = items[index1];
    const CDirItem &fi2 = items[index2];
    switch (propID) {
    case kpidName:
        return CompareFileNames_ForFolderList(fi1.Name, fi2.Name);
    case kpidExtension:
        return CompareFileNames_ForFolderList(GetExtensionPtr(fi1.Name), GetExtensionPtr(fi2.Name));
    case kpidIsDir:
        // Folders sort before files.
        return fi1.IsDir() == fi2.IsDir() ? 0 : (fi1.IsDir() ? -1 : 1);
    case kpidSize:
    case kpidPackSize:
        return CompareValues(fi1.Size, fi2.Size);
    case kpidAttrib:
        return CompareValues((UInt32)fi1.Attrib, (UInt32)fi2.Attrib);
    case kpidCTime:
        return CompareFileTime(&fi1.CTime, &fi2.CTime);
    case kpidATime:
        return CompareFileTime(&fi1.ATime, &fi2.ATime);
    case kpidMTime:
        return CompareFileTime(&fi1.MTime, &fi2.MTime);
    case kpidComment: {
        // Compared without regard to case over the comments as currently held; this method does
        // not load them.
        const UString c1 = comments.GetValue(GetRelPath(fi1));
        const UString c2 = comments.GetValue(GetRelPath(fi2));
        return MyStringCompareNoCase(c1, c2);
    }
    case kpidPrefix:
        // Items of the folder itself, which have no prefix, sort before nested ones.
        if (fi1.parentPrefix < 0) return fi2.parentPrefix < 0 ? 0 : -1;
        if (fi2.parentPrefix < 0) return 1;
        return CompareFileNames_ForFolderList(subPrefixes[(unsigned)fi1.parentPrefix],
                                              subPrefixes[(unsigned)fi2.parentPrefix]);
    default:
        return 0;
    }
}

// ---------- sizes ----------

HRESULT CFsFolderStat::Enumerate() {
    // Progress is notified once for each folder visited, and any result other than S_OK stops the
    // walk.
    if (progress) RINOK(progress->SetCompleted(nullptr));
    path += L'/';
    // path is one string reused for the whole walk: before each child, the text after len is cut
    // and the child's name appended, which undoes whatever a deeper call left there.
    const unsigned len = path.Len();
    NFind::CEnumerator enumerator(path + L'*');
    NFind::CFileInfo fi;
    // Listed without following links: a link is counted as what it is, so a loop of links
    // cannot make the walk endless.
    while (enumerator.Next(fi)) {
        if (fi.IsDir()) {
            path.DeleteFrom(len);
            path += fi.Name;
            RINOK(Enumerate());
            // A subfolder is counted after its contents have been added to the totals.
            numFolders++;
        } else {
            numFiles++;
            size += fi.Size;
        }
    }
    return S_OK;
}

HRESULT CFSFolder::CalcItemFullSize(UInt32 index, IProgress *progress) {
    if (index >= items.Size()) return S_OK;
    CDirItem &fi = items[index];
    // Files and links keep their listed data; only a real folder is measured, without descending
    // into links.
    if (!fi.IsDir() || fi.isLink) return S_OK;
    CFsFolderStat stat;
    stat.path = folderPath + GetRelPath(fi);
    stat.progress = progress;
    const HRESULT res = stat.Enumerate();
    // Only a completed walk is stored, so a cancelled or failed walk leaves the folder's size
    // unknown.
    if (res == S_OK) {
        fi.Size = stat.size;
        fi.numSubFolders = stat.numFolders;
        fi.numSubFiles = stat.numFiles;
        fi.folderStatKnown = true;
    }
    return res;
}

HRESULT CFSFolder::GetItemsFullSize(const UInt32 *indices, UInt32 numItems, CFsFolderStat &stat) {
    // Totals accumulate in the caller's stat across all the given indices, and each selected
    // folder also counts itself as one folder.
    for (UInt32 i = 0; i < numItems; i++) {
        const CDirItem &fi = items[indices[i]];
        if (fi.IsDir() && !fi.isLink) {
            stat.path = folderPath + GetRelPath(fi);
            RINOK(stat.Enumerate());
            stat.numFolders++;
        } else {
            stat.numFiles++;
            stat.size += fi.Size;
        }
    }
    return S_OK;
}

// ---------- edits ----------

HRESULT CFSFolder::CreateFolder(const wchar_t *name, IProgress * /* progress */) {
    const UString path = GetAbsPath(name);
    if (NDir::CreateDir(path)) return S_OK;
    // A name that already exists is reported as that error. Any other failure is retried with
    // CreateComplexDir, which can also create missing parent folders.
    if (errno == EEXIST) return HRESULT_FROM_ERRNO(EEXIST);
    if (NDir::CreateComplexDir(path)) return S_OK;
    return LastErrorResult();
}

HRESULT CFSFolder::CreateFile(const wchar_t *name, IProgress * /* progress */) {
    NIO::COutFile outFile;
    if (!outFile.Create(GetAbsPath(name), false)) return LastErrorResult();
    if (!outFile.Close()) return LastErrorResult();
    return S_OK;
}

HRESULT CFSFolder::Rename(UInt32 index, const wchar_t *newName, IProgress * /* progress */) {
    // An index out of range gives E_NOTIMPL.
    if (index >= items.Size()) return E_NOTIMPL;
    const CDirItem &fi = items[index];
    // The item is renamed inside its own directory, which in flat mode is its prefix under this
    // folder.
    const UString prefix = folderPath + GetPrefixOf(fi);
    if (fi.Name == newName) return S_OK;
    // Never over another item: renaming onto an existing name would silently destroy it.
    if (!RenameNoReplace(prefix + fi.Name, prefix + newName)) return LastErrorResult();
    return S_OK;
}

HRESULT CFSFolder::Delete(const UInt32 *indices, UInt32 numItems, IProgress *progress) {
    // The total is the number of items, and each completion value is the index of the item just
    // deleted.
    if (progress) RINOK(progress->SetTotal(numItems));
    // Told the item being deleted, and on a failure the one that could not go, however deep.
    CMyComPtr<IFolderArchiveUpdateCallback> deleteCallback;
    // The update callback is optional; without it no per-path reports are made.
    if (progress) progress->QueryInterface(IID_IFolderArchiveUpdateCallback, (void **)&deleteCallback);
    for (UInt32 i = 0; i < numItems; i++) {
        const UInt32 index = indices[i];
        if (index >= items.Size()) return E_INVALIDARG;
        const CDirItem &fi = items[index];
        const UString path = folderPath + GetRelPath(fi);
        if (deleteCallback) RINOK(deleteCallback->DeleteOperation(path));
        UString failedPath;
        // A link goes as a link, whatever it points to.
        const bool ok = (fi.IsDir() && !fi.isLink) ? NDir::RemoveDirWithSubItems(path, &failedPath)
                                                   : NDir::DeleteFileAlways(path);
        if (!ok) {
            const HRESULT res = LastErrorResult();
            // The deeper path is reported only when it differs from the item itself, so the
            // progress names what actually blocked the removal. The error of the failed removal is
            // returned, not that of the report.
            if (deleteCallback && !failedPath.IsEmpty() && failedPath != path)
                RINOK(deleteCallback->DeleteOperation(failedPath));
            return res;
        }
        const UInt64 completed = i;
        if (progress) RINOK(progress->SetCompleted(&completed));
    }
    return S_OK;
}

static void TrimBlanks(UString &s) {
    s.Trim();
}

HRESULT CFSFolder::SetProperty(UInt32 index, PROPID propID, const PROPVARIANT *value, IProgress * /* progress */) {
    COM_TRY_BEGIN
    if (index >= items.Size()) return E_INVALIDARG;
    const CDirItem &fi = items[index];
    // Only items of this folder itself take comments, keyed by their bare name; nested flat-mode
    // items and every other property are refused.
    if (fi.parentPrefix >= 0 || propID != kpidComment) return E_NOTIMPL;
    if (!commentsLoaded) LoadComments();
    UString key = fi.Name;
    // Keys and values are trimmed, so names that differ only by surrounding blanks share one
    // comment.
    TrimBlanks(key);
    // An empty value, or text that is blank after trimming, deletes the comment. Any other variant
    // type is refused before anything is written.
    if (value->vt == VT_EMPTY)
        comments.DeletePair(key);
    else if (value->vt == VT_BSTR) {
        CTextPair pair;
        pair.key = key;
        pair.value = value->bstrVal;
        TrimBlanks(pair.value);
        if (pair.value.IsEmpty())
            comments.DeletePair(key);
        else
            comments.AddPair(pair);
    } else
        return E_INVALIDARG;
    // Every change is saved at once.
    SaveComments();
    return S_OK;
    COM_TRY_END
}

HRESULT CFSFolder::CopyFrom(Int32, const wchar_t *, const wchar_t *const *, UInt32, IProgress *) {
    return E_NOTIMPL;
}

HRESULT CFSFolder::CopyFromFile(UInt32, const wchar_t *, IProgress *) {
    return E_NOTIMPL;
}

// ---------- comments file ----------

bool CFSFolder::LoadComments() {
    comments.Clear();
    commentsLoaded = true;
    NIO::CInFile file;
    // A missing or unreadable file leaves the map empty but marked as loaded, so it is not tried
    // again until LoadItems or a save clears the flag.
    if (!file.Open(folderPath + kDescriptionFileName, true)) return false;
    UInt64 length;
    if (!file.GetLength(length) || length >= kMaxCommentsFileSize) return false;
    AString data;
    char *buf = data.GetBuf((unsigned)length);
    UInt32 total = 0;
    // Reads repeat until the full length is reached; a file that comes up short ends the loop
    // early and is rejected below.
    while (total < (UInt32)length) {
        UInt32 processed = 0;
        if (!file.Read(buf + total, (UInt32)length - total, processed)) {
            data.ReleaseBuf_SetEnd(0);
            return false;
        }
        if (processed == 0) break;
        total += processed;
    }
    data.ReleaseBuf_SetEnd(total);
    if (total != (UInt32)length) return false;
    file.Close();
    // The text ends at the first NUL byte.
    const char *nul = (const char *)memchr(data.Ptr(), 0, data.Len());
    const size_t size = nul ? (size_t)(nul - data.Ptr()) : data.Len();
    UString text;
    // A text that cannot be decoded leaves the map empty.
    if (!DecodeCommentsText(data.Ptr(), size, text)) return false;
    return comments.ReadFromString(text);
}

bool CFSFolder::SaveComments() {
    AString data;
    EncodeCommentsText(comments, data);
    // Written under a temporary name and renamed over the old file: every save replaces it,
    // and a failed write leaves the old comments in place.
    if (!ReplaceFileContents(folderPath + kDescriptionFileName, data.Ptr(), data.Len())) return false;
    // The flag is cleared so that the next read reloads from disk what was just written.
    commentsLoaded = false;
    return true;
}

} // namespace NFsFolder
