/*
 * Serves an archive writer's update calls for one update run. Each call looks up an update record
 * in Records, which ties an entry of the disk list (DirItems) and/or an entry of the old archive
 * (ArcItems, Arc, Archive) to one output item, and progress, errors and passwords are passed on to
 * Callback. GetStream2 opens each input file, adds its record to OpenIndexes and marks its
 * processed flag as reading; the stream's destructor later removes that entry through
 * InFileStream_On_Destroy. SetOperationResult then uses the thread-local current record to settle
 * that file's flag as opened or failed, comparing the file with the stamp taken when it was
 * opened. The handler-index map and the hard-link table are each built once, on first use, under
 * their own lock.
 */
#include "UpdateCallback.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <utility>

#include "archive/common/BufInStream.h"
#include "archive/common/StreamUtils.h"
#include "common/IntToString.h"
#include "windows/FileName.h"
#include "windows/PropVariant.h"
#include "windows/Synchronization.h"
#include "windows/TimeUtils.h"

using namespace NWindows;

// The writer may open, read and release input streams on several threads.
static NSynchronization::CCriticalSection g_CriticalSection;   // the open-file lists
static NSynchronization::CCriticalSection CS;                  // the processed flags
static NSynchronization::CCriticalSection g_ArcItemMapSection; // the handler-index look-up
static NSynchronization::CCriticalSection g_HardLinkSection;   // the hard-link look-up

namespace {
// Each writer thread reads one file at a time and reports its result before it asks for the next.
thread_local const void *t_currentOwner = nullptr;
// Paired with t_currentOwner so that TakeCurrentRecord hands the record only to the callback
// object that set it; -1 means this thread has no file whose result is due.
thread_local int t_currentRecord = -1;

// Keeps identity (device and inode), size and both modification and change times to the
// nanosecond; followed notes whether stat or lstat was used, so a later check looks the file up
// the same way.
void StampFrom(const struct stat &st, bool followed, CReadStamp &stamp) {
    stamp.Defined = true;
    stamp.Followed = followed;
    stamp.Dev = (UInt64)st.st_dev;
    stamp.Ino = (UInt64)st.st_ino;
    stamp.Size = (UInt64)st.st_size;
    stamp.MTimeSec = (Int64)st.st_mtim.tv_sec;
    stamp.MTimeNsec = (UInt32)st.st_mtim.tv_nsec;
    stamp.CTimeSec = (Int64)st.st_ctim.tv_sec;
    stamp.CTimeNsec = (UInt32)st.st_ctim.tv_nsec;
}

// Only items whose Attrib carries a POSIX mode in its upper 16 bits are judged; items without one
// and directories are never special, and regular files and symbolic links pass, so a FIFO, socket
// or device node is what returns true.
bool IsSpecialFile(const CDirItem &di) {
    if ((di.Attrib & FILE_ATTRIBUTE_POSIX_MODE) == 0 || di.IsDir()) return false;
    const mode_t type = (mode_t)(di.Attrib >> 16) & S_IFMT;
    return type != S_IFREG && type != S_IFLNK;
}

// Mixes device and inode into one hash for the first-name map; unordered_map still compares the
// whole pair for equality, so two files with the same hash are still told apart.
struct CFileIdHash {
    size_t operator()(const std::pair<UInt64, UInt64> &id) const {
        return std::hash<UInt64>()(id.first * 0x9E3779B97F4A7C15ULL ^ id.second);
    }
};
} // namespace

// The stamp is reset first, so a failed stat or lstat leaves a default stamp rather than the
// values of an earlier file.
bool GetReadStamp(const UString &path, bool followLinks, CReadStamp &stamp) {
    stamp = CReadStamp();
    const AString osPath = NWindows::NFile::NName::GetOsPath(path);
    struct stat st;
    if ((followLinks ? stat(osPath, &st) : lstat(osPath, &st)) != 0) return false;
    StampFrom(st, followLinks, stamp);
    return true;
}

// Most methods below dereference Records and DirItems without checking for null, so the owner must
// set them before the writer calls in.
CArchiveUpdateCallback::CArchiveUpdateCallback()
    : _arcItemMapBuilt(false), _hardLinksFound(false), Callback(nullptr), DirItems(nullptr), ParentDirItem(nullptr),
      Arc(nullptr), ArcItems(nullptr), Records(nullptr), NewNames(nullptr), OpenShared(false), FromStdIn(false),
      KeepArcNames(false), WithNtSecurity(false), WithHardLinks(false), WithSymLinks(false), FollowSymLinks(false),
      ProcessedFlags(nullptr) {}

// The held folder descriptor is the only descriptor this object closes itself; input streams close
// their own files.
CArchiveUpdateCallback::~CArchiveUpdateCallback() {
    if (_heldFolderFd >= 0) close(_heldFolderFd);
}

// Keeps one directory descriptor open for the folder of the last file opened, so consecutive files
// of one folder are opened relative to it without resolving the folder path again. Items with no
// physical parent, alternate streams and empty names return false, and the caller opens them by
// full path. The mutex is needed because several writer threads share the one descriptor.
bool CArchiveUpdateCallback::OpenInHeldFolder(CInFileStream &stream, const CDirItem &di) {
    // A name the path conversion would change on its own is left to the open by path.
    if (di.PhyParent < 0 || di.IsAltStream || di.Name.IsEmpty() ||
        (di.Name.Len() >= 2 && di.Name[0] == L'c' && di.Name[1] == L':'))
        return false;
    std::lock_guard<std::mutex> lock(_heldFolderLock);
    // _heldFolder changes even when the open below fails, so the next files of that same folder
    // return false at the descriptor check without trying the open again.
    if (di.PhyParent != _heldFolder) {
        if (_heldFolderFd >= 0) close(_heldFolderFd);
        _heldFolder = di.PhyParent;
        // The folder's path resolves as it would inside the file's whole path.
        const UString folder = DirItems->GetPhyPrefixPath(di.PhyParent);
        _heldFolderFd = open(NFile::NName::GetOsPath(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (_heldFolderFd < 0) return false;
    return stream.File.OpenInFolder(_heldFolderFd, NFile::NName::GetOsPath(di.Name), FollowSymLinks);
}

// True once every stream handed out by GetStream2 has been destroyed.
bool CArchiveUpdateCallback::AreAllFilesClosed() const {
    NSynchronization::CCriticalSectionLock lock(g_CriticalSection);
    return OpenIndexes.IsEmpty();
}

// Takes the same lock as InFileStream_On_Destroy, so the list cannot shrink while it is being
// turned into paths.
UStringVector CArchiveUpdateCallback::GetOpenPaths() const {
    NSynchronization::CCriticalSectionLock lock(g_CriticalSection);
    UStringVector paths;
    for (unsigned i = 0; i < OpenIndexes.Size(); i++)
        paths.Add(DirItems->GetPhyPath((unsigned)(*Records)[OpenIndexes[i]].DiskIndex));
    return paths;
}

// Records without a disk item (negative index) and runs without a flag array are ignored. Example:
// GetStream2 marks a file failed after a stamp mismatch; the later reading mark is then ignored,
// and SetOperationResult reads failed and reports an error even if the writer said OK.
void CArchiveUpdateCallback::SetProcessedFlag(int diskIndex, Byte value) {
    if (!ProcessedFlags || diskIndex < 0) return;
    NSynchronization::CCriticalSectionLock lock(CS);
    Byte &flag = ProcessedFlags[(unsigned)diskIndex];
    // A failure or a renamed copy sticks: a later successful open does not make a damaged copy whole.
    if (flag == kProcessed_Failed || flag == kProcessed_Renamed) return;
    // Only the file being read is stored by its result; a result without a read stores nothing.
    if (value == kProcessed_Opened && flag != kProcessed_Reading) return;
    flag = value;
}

// Unlike the setter, no null or negative check is made: callers must pass a valid disk index and
// have ProcessedFlags set, as SetOperationResult does.
Byte CArchiveUpdateCallback::GetProcessedFlag(int diskIndex) const {
    NSynchronization::CCriticalSectionLock lock(CS);
    return ProcessedFlags[(unsigned)diskIndex];
}

// GetStream2 calls this with -1 when it starts and with the record index only after a successful
// open, so a failed open leaves no record for the next result.
void CArchiveUpdateCallback::SetCurrentRecord(int index) {
    t_currentOwner = this;
    t_currentRecord = index;
}

// One-shot: the record is cleared on every call, so a second result report on this thread without
// a new stream gets -1 and touches no file's flag.
int CArchiveUpdateCallback::TakeCurrentRecord() {
    const int index = t_currentOwner == this ? t_currentRecord : -1;
    t_currentRecord = -1;
    return index;
}

// The writer read less than the size it was given (it says the file changed) and the file is
// shorter now than when it was listed.
bool CArchiveUpdateCallback::HasShrunk(int diskIndex) const {
    const CDirItem &di = DirItems->Items[(unsigned)diskIndex];
    // A directory has no data, and an all-ones size is unknown, so neither can be compared.
    if (di.IsDir() || di.Size == (UInt64)(Int64)-1) return false;
    CReadStamp now;
    // A file that cannot be stat'ed any more is not counted as shrunk.
    return GetReadStamp(DirItems->GetPhyPath((unsigned)diskIndex), FollowSymLinks, now) && now.Size < di.Size;
}

// With no stamp array every file counts as unchanged; otherwise the file is looked up the way it
// was at open, and a file that is gone counts as changed.
bool CArchiveUpdateCallback::IsUnchangedSinceOpened(int diskIndex) {
    if (!ReadStamps) return true;
    const CReadStamp &then = ReadStamps[(unsigned)diskIndex];
    CReadStamp now;
    return GetReadStamp(DirItems->GetPhyPath((unsigned)diskIndex), then.Followed, now) && now.IsSameFileAs(then);
}

// On the first call, builds a table from handler index to position in ArcItems, sized to the
// largest handler index plus one, with -1 in slots that have no item. Example: handler indices 0
// and 3 give a table of 4, [0, -1, -1, 1]. When two items share a handler index, the later one
// wins. The pointer returned points into ArcItems.
const CArcItem *CArchiveUpdateCallback::FindArcItem(UInt32 handlerIndex) {
    if (!ArcItems) return nullptr;
    NSynchronization::CCriticalSectionLock lock(g_ArcItemMapSection);
    if (!_arcItemMapBuilt) {
        const CObjectVector<CArcItem> &items = *ArcItems;
        UInt32 numIndices = 0;
        for (unsigned i = 0; i < items.Size(); i++)
            if (items[i].HandlerIndex >= numIndices) numIndices = items[i].HandlerIndex + 1;
        _arcItemOfHandlerIndex.ClearAndSetSize(numIndices);
        for (UInt32 i = 0; i < numIndices; i++)
            _arcItemOfHandlerIndex[i] = -1;
        for (unsigned i = 0; i < items.Size(); i++)
            _arcItemOfHandlerIndex[items[i].HandlerIndex] = (int)i;
        _arcItemMapBuilt = true;
    }
    if (handlerIndex >= _arcItemOfHandlerIndex.Size()) return nullptr;
    const int pos = _arcItemOfHandlerIndex[handlerIndex];
    return pos < 0 ? nullptr : &(*ArcItems)[(unsigned)pos];
}

// On the first call, goes through every record that brings new disk data and is not an anti item,
// a directory or an alternate stream, keyed by device and inode of regular files with two or more
// links. The first record of each key keeps -1 and later ones point to it: records 2 and 5 naming
// one inode give _hardLinkOf[5] = 2. Record order therefore decides which name carries the data.
int CArchiveUpdateCallback::FindHardLinkTarget(UInt32 index) {
    NSynchronization::CCriticalSectionLock lock(g_HardLinkSection);
    if (!_hardLinksFound) {
        const CRecordVector<CUpdatePair2> &records = *Records;
        _hardLinkOf.ClearAndSetSize(records.Size());
        std::unordered_map<std::pair<UInt64, UInt64>, int, CFileIdHash> first;
        for (unsigned i = 0; i < records.Size(); i++) {
            _hardLinkOf[i] = -1;
            const CUpdatePair2 &up = records[i];
            if (!up.HasNewData || up.Anti || !up.ExistOnDisk()) continue;
            const CDirItem &di = DirItems->Items[(unsigned)up.DiskIndex];
            if (di.IsDir() || di.IsAltStream) continue;
            // Only the file itself counts: a link read through, as a format without links does,
            // is the data of its target and stays a copy.
            struct stat st;
            // A file that fails lstat is left as a plain copy, not an error.
            if (lstat(NWindows::NFile::NName::GetOsPath(DirItems->GetPhyPath((unsigned)up.DiskIndex)), &st) != 0 ||
                !S_ISREG(st.st_mode) || st.st_nlink < 2)
                continue;
            const auto ins = first.emplace(std::make_pair((UInt64)st.st_dev, (UInt64)st.st_ino), (int)i);
            if (!ins.second) _hardLinkOf[i] = ins.first->second;
        }
        _hardLinksFound = true;
    }
    return index < _hardLinkOf.Size() ? _hardLinkOf[index] : -1;
}

// Progress calls go straight to Callback; the COM_TRY pair wraps each one.
HRESULT CArchiveUpdateCallback::SetTotal(UInt64 size) {
    COM_TRY_BEGIN
    return Callback->SetTotal(size);
    COM_TRY_END
}

HRESULT CArchiveUpdateCallback::SetCompleted(const UInt64 *completeValue) {
    COM_TRY_BEGIN
    return Callback->SetCompleted(completeValue);
    COM_TRY_END
}

HRESULT CArchiveUpdateCallback::SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) {
    COM_TRY_BEGIN
    return Callback->SetRatioInfo(inSize, outSize);
    COM_TRY_END
}

// Takes this thread's current record first, so the result is matched to the file this thread last
// opened.
HRESULT CArchiveUpdateCallback::SetOperationResult(Int32 operationResult) {
    COM_TRY_BEGIN
    const int index = TakeCurrentRecord();
    if (index >= 0 && operationResult != NArchive::NUpdate::NOperationResult::kOK && DirItems) {
        const int diskIndex = (*Records)[(unsigned)index].DiskIndex;
        // A file that failed to read in full and is now shorter than when it was listed is marked
        // failed and its path kept in ShrunkFilePath, and the whole update is stopped with E_FAIL.
        if (diskIndex >= 0 && HasShrunk(diskIndex)) {
            if (ProcessedFlags) SetProcessedFlag(diskIndex, kProcessed_Failed);
            ShrunkFilePath = DirItems->GetPhyPath((unsigned)diskIndex);
            // The result is passed on before stopping, so the user still sees this item's outcome;
            // an error returned there is returned in place of E_FAIL.
            RINOK(Callback->SetOperationResult(operationResult))
            return E_FAIL;
        }
    }
    if (index >= 0 && ProcessedFlags) {
        const int diskIndex = (*Records)[(unsigned)index].DiskIndex;
        if (diskIndex >= 0) {
            // Stored as read, but the file changed since it was listed or opened: the user hears of it as
            // of a change the writer saw itself.
            if (operationResult == NArchive::NUpdate::NOperationResult::kOK &&
                (GetProcessedFlag(diskIndex) == kProcessed_Failed || !IsUnchangedSinceOpened(diskIndex)))
                operationResult = NArchive::NUpdate::NOperationResult::kError;
            // After any downgrade, OK marks the file opened (which takes effect only from reading)
            // and anything else marks it failed.
            SetProcessedFlag(diskIndex, operationResult == NArchive::NUpdate::NOperationResult::kOK
                                            ? kProcessed_Opened
                                            : kProcessed_Failed);
        }
    }
    return Callback->SetOperationResult(operationResult);
    COM_TRY_END
}

HRESULT CArchiveUpdateCallback::CryptoGetTextPassword2(Int32 *passwordIsDefined, BSTR *password) {
    COM_TRY_BEGIN
    const HRESULT res = Callback->CryptoGetTextPassword2(passwordIsDefined, password);
    // Only a successful answer that defines a password sets PasswordWasGiven.
    if (res == S_OK && passwordIsDefined && *passwordIsDefined) PasswordWasGiven = true;
    return res;
    COM_TRY_END
}

HRESULT CArchiveUpdateCallback::CryptoGetTextPassword(BSTR *password) {
    COM_TRY_BEGIN
    const HRESULT res = Callback->CryptoGetTextPassword(password);
    // A successful answer with a null or empty password counts as a missing archive password.
    if (res == S_OK && (!*password || (*password)[0] == 0)) ArcPasswordMissing = true;
    return res;
    COM_TRY_END
}

// A user break is checked before each item, so cancelling stops the writer at the next item it
// asks about.
HRESULT CArchiveUpdateCallback::GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProps,
                                                  UInt32 *indexInArchive) {
    COM_TRY_BEGIN
    RINOK(Callback->CheckBreak())
    const CUpdatePair2 &up = (*Records)[index];
    if (newData) *newData = up.HasNewData ? 1 : 0;
    if (newProps) *newProps = up.HasNewProps ? 1 : 0;
    if (indexInArchive) {
        *indexInArchive = (UInt32)(Int32)-1;
        if (up.ExistInArchive()) *indexInArchive = ArcIndexOf(up);
    }
    return S_OK;
    COM_TRY_END
}

// The root is always reported as a directory; its attributes and times come from ParentDirItem
// when one is set, and any other property is left empty.
HRESULT CArchiveUpdateCallback::GetRootProp(PROPID propID, PROPVARIANT *value) {
    NCOM::CPropVariant prop;
    switch (propID) {
    case kpidIsDir:
        prop = true;
        break;
    case kpidAttrib:
        if (ParentDirItem) prop = ParentDirItem->Attrib;
        break;
    case kpidCTime:
        if (ParentDirItem) prop = ParentDirItem->CTime;
        break;
    case kpidATime:
        if (ParentDirItem) prop = ParentDirItem->ATime;
        break;
    case kpidMTime:
        if (ParentDirItem) prop = ParentDirItem->MTime;
        break;
    }
    return prop.Detach(value);
}

// No item has a parent, so the writer places every item by its path alone.
HRESULT CArchiveUpdateCallback::GetParent(UInt32, UInt32 *parent, UInt32 *parentType) {
    *parentType = 0;
    *parent = (UInt32)(Int32)-1;
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetNumRawProps(UInt32 *numProps) {
    *numProps = WithNtSecurity ? 1 : 0;
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetRawPropInfo(UInt32, BSTR *name, PROPID *propID) {
    *name = nullptr;
    *propID = kpidNtSecure;
    return S_OK;
}

HRESULT CArchiveUpdateCallback::GetRootRawProp(PROPID, const void **data, UInt32 *dataSize, UInt32 *propType) {
    *data = nullptr;
    *dataSize = 0;
    *propType = 0;
    return S_OK;
}

// Only security and reparse data are given, and only from the old archive for a record that keeps
// its archive properties; disk items and standard input get empty data.
HRESULT CArchiveUpdateCallback::GetRawProp(UInt32 index, PROPID propID, const void **data, UInt32 *dataSize,
                                           UInt32 *propType) {
    *data = nullptr;
    *dataSize = 0;
    *propType = 0;
    if (propID != kpidNtSecure && propID != kpidNtReparse) return S_OK;
    if (FromStdIn) return S_OK;
    const CUpdatePair2 &up = (*Records)[index];
    if (up.KeepArcProps && up.ExistInArchive() && Arc && Arc->rawPropsHandler)
        return Arc->rawPropsHandler->GetRawProp(ArcIndexOf(up), propID, data, dataSize, propType);
    return S_OK;
}

// Answered in order: symbolic and hard link rules for new data, anti items, renamed paths,
// old-archive properties, and last the disk item. A property none of these sets goes back empty.
HRESULT CArchiveUpdateCallback::GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    const CUpdatePair2 &up = (*Records)[index];
    NCOM::CPropVariant prop;
    bool skipToArchive = false;

    if (up.HasNewData) {
        // A non-anti link property skips the anti and rename checks; since the disk switch has no
        // link case, a link target comes only from a kept archive property.
        if (propID == kpidSymLink) {
            if (!up.Anti) skipToArchive = true;
        } else if (propID == kpidHardLink) {
            // Any record that is on disk or is anti returns here, empty unless a hard link was
            // found; only an archive-only record goes on to the archive.
            if (up.ExistOnDisk() && WithHardLinks && !up.Anti) {
                // A second name of a file already stored is stored as a link to the first name.
                const int target = FindHardLinkTarget(index);
                if (target >= 0) prop = DirItems->GetLogPath((unsigned)(*Records)[(unsigned)target].DiskIndex);
            }
            if (up.ExistOnDisk() || up.Anti) return prop.Detach(value);
            skipToArchive = true;
        }
    }

    if (!skipToArchive) {
        // An anti item answers only path, directory and alternate-stream questions from below;
        // size is 0, the anti flag true, and everything else empty.
        if (up.Anti && propID != kpidPath && propID != kpidIsDir && propID != kpidIsAltStream) {
            if (propID == kpidSize)
                prop = (UInt64)0;
            else if (propID == kpidIsAnti)
                prop = true;
            return prop.Detach(value);
        }
        // A renamed record takes its path from NewNames, and a rename target gets no short name.
        if (up.RenameIndex >= 0) {
            if (propID == kpidPath) {
                prop = (*NewNames)[(unsigned)up.RenameIndex];
                return prop.Detach(value);
            }
            if (propID == kpidShortName && up.IsRenameTarget) return prop.Detach(value);
        }
    }

    // Old-archive properties are used for a record that keeps them, or for path and
    // alternate-stream flag only when KeepArcNames is set, and only if Archive is set.
    if ((up.KeepArcProps || (KeepArcNames && (propID == kpidPath || propID == kpidIsAltStream))) &&
        up.ExistInArchive() && Archive)
        return Archive->GetProperty(ArcIndexOf(up), propID, value);

    if (up.ExistOnDisk()) {
        const CDirItem &di = DirItems->Items[(unsigned)up.DiskIndex];
        switch (propID) {
        case kpidPath: {
            // Straight into the value's string: one allocation per item.
            BSTR path = prop.AllocBstr(DirItems->GetLogPathLen((unsigned)up.DiskIndex));
            DirItems->WriteLogPath((unsigned)up.DiskIndex, path);
            break;
        }
        case kpidIsDir:
            prop = di.IsDir();
            break;
        case kpidSize:
            // All ones is an unknown size (standard input): the writer gets none rather than 16 EiB.
            if (di.IsDir())
                prop = (UInt64)0;
            else if (di.Size != (UInt64)(Int64)-1)
                prop = di.Size;
            break;
        case kpidAttrib:
            prop = di.Attrib;
            break;
        case kpidCTime:
            prop = di.CTime;
            break;
        case kpidATime:
            prop = di.ATime;
            break;
        case kpidMTime:
            prop = di.MTime;
            break;
        case kpidIsAltStream:
            prop = di.IsAltStream;
            break;
        case kpidUserId:
            if (di.OwnerDefined) prop = di.Uid;
            break;
        case kpidGroupId:
            if (di.OwnerDefined) prop = di.Gid;
            break;
        case kpidUser:
            if (di.OwnerDefined) {
                // A user or group id with no name leaves the name out, so only the numeric id is
                // stored.
                const UString name = _ownerNames.UserName(di.Uid);
                if (!name.IsEmpty()) prop = name;
            }
            break;
        case kpidGroup:
            if (di.OwnerDefined) {
                const UString name = _ownerNames.GroupName(di.Gid);
                if (!name.IsEmpty()) prop = name;
            }
            break;
        }
    }
    return prop.Detach(value);
    COM_TRY_END
}

// Hands the writer a stream for one record's new data: nothing for directories, an empty stream
// for anti files, standard input when FromStdIn, or the disk file opened as a regular file.
HRESULT CArchiveUpdateCallback::GetStream2(UInt32 index, ISequentialInStream **inStream, UInt32 notifyOp) {
    COM_TRY_BEGIN
    *inStream = nullptr;
    const CUpdatePair2 &up = (*Records)[index];
    if (!up.HasNewData) return E_FAIL;
    RINOK(Callback->CheckBreak())
    SetCurrentRecord(-1);

    bool isDir = false;
    if (up.DiskIndex >= 0)
        isDir = DirItems->Items[(unsigned)up.DiskIndex].IsDir();
    else if (up.ArchiveIndex >= 0 && ArcItems)
        isDir = (*ArcItems)[(unsigned)up.ArchiveIndex].IsDir;

    // An anti item is reported as a deletion under its archive name, or its disk name when it has
    // none in the archive.
    if (up.Anti) {
        UString name;
        if (up.ArchiveIndex >= 0 && ArcItems)
            name = (*ArcItems)[(unsigned)up.ArchiveIndex].Name;
        else if (up.DiskIndex >= 0)
            name = DirItems->GetLogPath((unsigned)up.DiskIndex);
        RINOK(Callback->GetStream(name, isDir, true, notifyOp))
        if (!isDir) {
            CBufInStream *impl = new CBufInStream;
            CMyComPtr<ISequentialInStream> stream = impl;
            impl->Init(nullptr, 0);
            *inStream = stream.Detach();
        }
        return S_OK;
    }

    // New data without a disk item cannot be read, so the writer gets E_FAIL.
    if (up.DiskIndex < 0) return E_FAIL;
    RINOK(Callback->GetStream(DirItems->GetLogPath((unsigned)up.DiskIndex), isDir, false, notifyOp))
    if (isDir) return S_OK;

    if (FromStdIn) {
        // A stream is only given for add and update; any other operation gets none.
        if (notifyOp == NArchive::NUpdateNotifyOp::kAdd || notifyOp == NArchive::NUpdateNotifyOp::kUpdate) {
            CStdInFileStream *impl = new CStdInFileStream;
            CMyComPtr<ISequentialInStream> stream = impl;
            *inStream = stream.Detach();
        }
        return S_OK;
    }

    const CDirItem &di = DirItems->Items[(unsigned)up.DiskIndex];
    // A FIFO, socket or device would wait or never end: it is left out as a file that cannot be
    // opened, without being opened at all.
    if (IsSpecialFile(di)) {
        SetProcessedFlag(up.DiskIndex, kProcessed_Failed);
        return Callback->OpenFileError(DirItems->GetPhyPath((unsigned)up.DiskIndex), EOPNOTSUPP);
    }

    // The stream reports errors and its destruction back here with CallbackRef, the record index,
    // as the value.
    CInFileStream *impl = new CInFileStream(FollowSymLinks);
    CMyComPtr<ISequentialInStream> stream = impl;
    impl->SupportHardLinks = WithHardLinks;
    impl->Callback = this;
    impl->CallbackRef = index;
    {
        // Listed before the open, so every stream that later calls InFileStream_On_Destroy has an
        // entry to remove.
        NSynchronization::CCriticalSectionLock lock(g_CriticalSection);
        OpenIndexes.Add(index);
    }
    // Only a regular file is read, whatever stands under the name by now.
    errno = 0;
    bool opened = OpenInHeldFolder(*impl, di);
    if (!opened && errno != EOPNOTSUPP) opened = impl->OpenRegular(DirItems->GetPhyPath((unsigned)up.DiskIndex));
    if (!opened) {
        // errno is read before the path is built, so later calls cannot change the error reported.
        const DWORD error = (DWORD)errno;
        const UString path = DirItems->GetPhyPath((unsigned)up.DiskIndex);
        SetProcessedFlag(up.DiskIndex, kProcessed_Failed);
        // Releasing the stream takes it off the open list.
        stream.Release();
        return Callback->OpenFileError(path, error);
    }
    // The stamp is taken from the open descriptor when there is one, so it describes the file
    // actually opened. Example: listed at 100 bytes but 120 now, or a different modification
    // second, marks the file failed; that mark sticks, so the result for it becomes an error.
    if (ReadStamps) {
        // What is read is the file as it stands now; one that changed since the scan is not the
        // file the writer was told about.
        CReadStamp &stamp = ReadStamps[(unsigned)up.DiskIndex];
        struct stat st;
        const int fd = impl->File.Fd();
        bool ok;
        if (fd >= 0) {
            ok = fstat(fd, &st) == 0;
            if (ok) StampFrom(st, FollowSymLinks, stamp);
        } else {
            ok = GetReadStamp(DirItems->GetPhyPath((unsigned)up.DiskIndex), FollowSymLinks, stamp);
        }
        if (!ok || stamp.Size != di.Size || stamp.MTimeSec != NTime::FileTimeToUnixTime64(di.MTime))
            SetProcessedFlag(up.DiskIndex, kProcessed_Failed);
    }
    // Takes effect only if no failure was marked above.
    SetProcessedFlag(up.DiskIndex, kProcessed_Reading);
    SetCurrentRecord((int)index);
    *inStream = stream.Detach();
    return S_OK;
    COM_TRY_END
}

// The operation reported is update when the record has a copy in the old archive, add otherwise.
HRESULT CArchiveUpdateCallback::GetStream(UInt32 index, ISequentialInStream **inStream) {
    const CUpdatePair2 &up = (*Records)[index];
    return GetStream2(index, inStream,
                      up.ArchiveIndex >= 0 ? NArchive::NUpdateNotifyOp::kUpdate : NArchive::NUpdateNotifyOp::kAdd);
}

// Output items are named from their disk item only; an archive-only or unknown record gets a null
// name.
HRESULT CArchiveUpdateCallback::ReportOperation(UInt32 indexType, UInt32 index, UInt32 notifyOp) {
    COM_TRY_BEGIN
    bool isDir = false;
    if (indexType == NArchive::NEventIndexType::kOutArcIndex) {
        UString name;
        if (index != (UInt32)(Int32)-1) {
            const CUpdatePair2 &up = (*Records)[index];
            if (up.ExistOnDisk()) {
                name = DirItems->GetLogPath((unsigned)up.DiskIndex);
                isDir = DirItems->Items[(unsigned)up.DiskIndex].IsDir();
            }
        }
        return Callback->ReportUpdateOpeartion(notifyOp, name.IsEmpty() ? nullptr : name.Ptr(), isDir);
    }

    UString name;
    // Old-archive items are named from the ArcItems list when the handler index is found there,
    // otherwise by asking the archive handler.
    if (indexType == NArchive::NEventIndexType::kInArcIndex) {
        if (index != (UInt32)(Int32)-1) {
            const CArcItem *ai = FindArcItem(index);
            if (ai) {
                name = ai->Name;
                isDir = ai->IsDir;
            } else if (Arc) {
                RINOK(Arc->GetItemPath(index, name))
                RINOK(Archive_IsItem_Dir(Arc->handler, index, isDir))
            }
        }
    } else if (indexType == NArchive::NEventIndexType::kBlockIndex) {
        wchar_t temp[16];
        ConvertUInt32ToString(index, temp);
        name = L"#";
        name += temp;
    }
    return Callback->ReportUpdateOpeartion(notifyOp, name, isDir);
    COM_TRY_END
}

// Output-archive indexes are not supported here. Names come as in ReportOperation, and the
// encrypted flag from Archive when it is set.
HRESULT CArchiveUpdateCallback::ReportExtractResult(UInt32 indexType, UInt32 index, Int32 opRes) {
    COM_TRY_BEGIN
    bool isEncrypted = false;
    UString name;
    bool haveName = false;
    if (indexType == NArchive::NEventIndexType::kOutArcIndex) return E_FAIL;
    if (indexType == NArchive::NEventIndexType::kInArcIndex) {
        if (index != (UInt32)(Int32)-1) {
            const CArcItem *ai = FindArcItem(index);
            if (ai) {
                name = ai->Name;
                haveName = true;
            } else if (Arc) {
                RINOK(Arc->GetItemPath(index, name))
                haveName = true;
            }
            if (Archive) RINOK(Archive_GetItemBoolProp(Archive, index, kpidEncrypted, isEncrypted))
        }
    } else if (indexType == NArchive::NEventIndexType::kBlockIndex) {
        wchar_t temp[16];
        ConvertUInt32ToString(index, temp);
        name = L"#";
        name += temp;
        haveName = true;
    }
    if (opRes == NArchive::NExtract::NOperationResult::kWrongPassword) ArcPasswordWrong = true;
    // Bad data of an item that is not encrypted is damage (with a password it may be the wrong password).
    if (!isEncrypted && !KeptItemDamaged &&
        (opRes == NArchive::NExtract::NOperationResult::kDataError ||
         opRes == NArchive::NExtract::NOperationResult::kCRCError ||
         opRes == NArchive::NExtract::NOperationResult::kUnexpectedEnd ||
         opRes == NArchive::NExtract::NOperationResult::kHeadersError)) {
        KeptItemDamaged = true;
        DamagedItemName = name;
    }
    return Callback->ReportExtractResult(opRes, isEncrypted ? 1 : 0, haveName ? name.Ptr() : nullptr);
    COM_TRY_END
}

// With no sizes given, S_FALSE leaves the volume size to the writer; past the end of the list the
// last size repeats, so sizes [10, 20] give 20 for volume 5.
HRESULT CArchiveUpdateCallback::GetVolumeSize(UInt32 index, UInt64 *size) {
    if (VolumeSizes.IsEmpty()) return S_FALSE;
    *size = index < VolumeSizes.Size() ? VolumeSizes[index] : VolumeSizes.Back();
    return S_OK;
}

// Volumes are numbered from one and padded to at least two digits: index 0 gives "01", index 99
// gives "100", placed between VolumeName plus a dot and VolumeExt.
HRESULT CArchiveUpdateCallback::GetVolumeStream(UInt32 index, ISequentialOutStream **volumeStream) {
    COM_TRY_BEGIN
    *volumeStream = nullptr;
    wchar_t temp[16];
    ConvertUInt32ToString(index + 1, temp);
    UString num;
    for (size_t len = wcslen(temp); len < 2; len++)
        num += L'0';
    num += temp;
    const UString path = VolumeName + L'.' + num + VolumeExt;
    COutFileStream *impl = new COutFileStream;
    CMyComPtr<ISequentialOutStream> stream = impl;
    if (!impl->Create(path, false)) return HRESULT_FROM_ERRNO(errno);
    *volumeStream = stream.Detach();
    return S_OK;
    COM_TRY_END
}

// val is the record index the stream was given in GetStream2; a record with no disk item reaches
// SetProcessedFlag with a negative index, which it ignores.
HRESULT CArchiveUpdateCallback::InFileStream_On_Error(UInt64 val, UInt32 error) {
    // A file that could not be read whole is not in the archive as it is on disk.
    if (Records && val < Records->Size()) {
        const int diskIndex = (*Records)[(unsigned)val].DiskIndex;
        SetProcessedFlag(diskIndex, kProcessed_Failed);
        // The user is told which file it was: the writer leaves it out or gives up on the archive.
        if (Callback && DirItems && diskIndex >= 0) {
            const HRESULT res = Callback->ReadingFileError(DirItems->GetPhyPath((unsigned)diskIndex), error);
            // S_OK and S_FALSE from the user fall through to the error below; any other result is
            // returned as it is.
            if (res != S_OK && res != S_FALSE) return res;
        }
    }
    // Zero or a negative code is returned unchanged; a positive one keeps its low 16 bits under a
    // fixed high part, so 2 becomes 0x80070002.
    if ((Int32)error <= 0) return (HRESULT)error;
    return (HRESULT)(0x80070000u | (error & 0xFFFF));
}

// Removes one entry per destroyed stream; GetStream2 adds one per stream, so two streams of the
// same record still balance.
void CArchiveUpdateCallback::InFileStream_On_Destroy(UInt64 val) {
    NSynchronization::CCriticalSectionLock lock(g_CriticalSection);
    for (unsigned i = 0; i < OpenIndexes.Size(); i++)
        if (OpenIndexes[i] == val) {
            OpenIndexes.Delete(i);
            return;
        }
    // Every stream of GetStream2 is listed; this runs inside a stream's destructor, so an unknown
    // value is ignored rather than thrown.
}
