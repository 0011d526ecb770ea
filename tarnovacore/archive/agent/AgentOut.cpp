// The update side of an opened archive: every edit becomes one run of the format's writer into a stream that the caller
// supplies. The archive file itself is never touched here.
#include <errno.h>
#include <unistd.h>

#include "Agent.h"
#include "AgentFolder.h"

#include "UpdateCallbackAgent.h"
#include "archive/common/CopyCoder.h"
#include "archive/common/FileStreams.h"
#include "archive/common/StreamUtils.h"
#include "archive/ui-common/DirItem.h"
#include "archive/ui-common/SelfArchiveFilter.h"
#include "archive/ui-common/UpdateCallback.h"
#include "archive/ui-common/UpdateErrorInfo.h"
#include "archive/ui-common/UpdatePair.h"
#include "archive/ui-common/UpdateProduce.h"
#include "common/StringConvert.h"
#include "common/Wildcard.h"
#include "windows/FileName.h"
#include "windows/PropVariant.h"
#include "windows/TimeUtils.h"

using namespace NWindows;

namespace {

// Items that the action set drops are reported as deleted.
class CAgUpCallbackImp : public IUpdateProduceCallback {
    // Points at the listing that the pairing was built from; the arcIndex passed to ShowDeleteFile
    // indexes it.
    const CObjectVector<CArcItem> *_arcItems;
    // May be null, and then drops are not reported.
    IFolderArchiveUpdateCallback *_callback;

public:
    CAgUpCallbackImp(const CObjectVector<CArcItem> *arcItems, IFolderArchiveUpdateCallback *callback)
        : _arcItems(arcItems), _callback(callback) {}

    HRESULT ShowDeleteFile(unsigned arcIndex) override {
        if (!_callback) return S_OK;
        // The name reported is the full name that the enumeration built, such as "docs/a.txt", not
        // the bare item name.
        return _callback->DeleteOperation((*_arcItems)[arcIndex].Name);
    }
};

// Connects the disk scan of DoOperation to the panel's callbacks. When the update callback offers
// a scan-progress interface, that interface gets errors and progress; otherwise only the file
// count goes out.
class CDirItemsCallback_AgentOut : public IDirItemsCallback {
public:
    // Set only when the update callback answers IID_IFolderScanProgress.
    CMyComPtr<IFolderScanProgress> FolderScanProgress;
    IFolderArchiveUpdateCallback *FolderArchiveUpdateCallback;
    // Last scan error, recorded only when no scan-progress interface can be asked; stays S_OK
    // otherwise.
    HRESULT ScanResult;

    CDirItemsCallback_AgentOut() : FolderArchiveUpdateCallback(nullptr), ScanResult(S_OK) {}

    HRESULT ScanError(const UString &name, DWORD systemError) override {
        // The system error number becomes an HRESULT in the Win32 facility, so either path reports
        // the same kind of code.
        const HRESULT hres = HRESULT_FROM_WIN32(systemError);
        // The scan-progress interface decides whether the scan goes on: its result is returned as
        // is, and ScanResult is left untouched.
        if (FolderScanProgress) return FolderScanProgress->ScanError(name, hres);
        ScanResult = hres;
        return hres;
    }

    HRESULT ScanProgress(const CDirItemsStat &st, const UString &path, bool isDir) override {
        // Alternate streams count as files here, so a scan that found 3 files with 2 streams
        // reports 5.
        if (FolderScanProgress)
            return FolderScanProgress->ScanProgress(st.NumDirs, st.NumFiles + st.NumAltStreams, st.GetTotalBytes(),
                                                    path, isDir ? 1 : 0);
        // Without a scan-progress interface only plain files are counted, and the update callback
        // gets that running total.
        if (FolderArchiveUpdateCallback) return FolderArchiveUpdateCallback->SetNumFiles(st.NumFiles);
        return S_OK;
    }
};

} // namespace

// Gives the writer's callback the open archive to copy kept items from. With no archive open, or
// no level opened, Arc and Archive are not set here.
static void SetInArchiveInterfaces(CAgent *agent, CArchiveUpdateCallback *upd) {
    if (agent->_archiveLink.isOpen && !agent->_archiveLink.levels.IsEmpty()) {
        upd->Arc = &agent->GetArc();
        upd->Archive = agent->GetArchive();
    }
}

// Flattens the first kind of tree into archive items, depth first by recursion: a folder's files,
// then each subfolder and its contents. Names join components with '/', so prefix "a/" and file
// "b" give "a/b".
static HRESULT EnumerateArchiveItems(CAgent *agent, const CProxyDir &item, const UString &prefix,
                                     CObjectVector<CArcItem> &arcItems) {
    const CArc &arc = agent->GetArc();
    for (unsigned i = 0; i < item.SubFiles.Size(); i++) {
        const unsigned arcIndex = item.SubFiles[i];
        // SubFiles holds archive indices, and these also index the tree's Files.
        const CProxyFile &fileItem = agent->_proxy->Files[arcIndex];
        CArcItem ai;
        RINOK(arc.GetItemMTime(arcIndex, ai.MTime, ai.HasMTime));
        RINOK(arc.GetItemSize(arcIndex, ai.Size, ai.HasSize));
        ai.IsDir = false;
        ai.Name = prefix;
        ai.Name += fileItem.Name;
        ai.Selected = true;
        ai.HandlerIndex = arcIndex;
        arcItems.Add(ai);
    }
    for (unsigned i = 0; i < item.SubDirs.Size(); i++) {
        const CProxyDir &dirItem = agent->_proxy->Dirs[item.SubDirs[i]];
        UString fullName = prefix;
        fullName += dirItem.Name;
        // A folder implied only by the paths below it has no archive item and is not listed. Its
        // contents are still listed, under its name.
        if (dirItem.ArcIndex >= 0) {
            CArcItem ai;
            RINOK(arc.GetItemMTime((unsigned)dirItem.ArcIndex, ai.MTime, ai.HasMTime));
            ai.IsDir = true;
            // Folders carry no size; only their time is read.
            ai.HasSize = false;
            ai.Name = fullName;
            ai.Selected = true;
            ai.HandlerIndex = (UInt32)dirItem.ArcIndex;
            arcItems.Add(ai);
        }
        // The recursion goes as deep as the folders in this tree nest.
        RINOK(EnumerateArchiveItems(agent, dirItem, fullName + L'/', arcItems));
    }
    return S_OK;
}

// Each item, then its streams, then its children, in listing order. Parent links from a handler can nest far deeper
// than a worker thread's stack allows, so the walk keeps a stack of its own; a folder's prefix is the name of the item
// already listed for it, not a copy per level.
static HRESULT EnumerateArchiveItems2(const CAgent *agent, unsigned rootDirIndex, const wchar_t *rootPrefix,
                                      CObjectVector<CArcItem> &arcItems) {
    // One frame of the walk: the folder, the next entry to take in it, and how to name the entries
    // there.
    struct CStep {
        unsigned Dir;
        unsigned Position;
        int PrefixItem; // the arcItems entry whose name (then Separator) starts every name here, -1 for rootPrefix
        wchar_t Separator;
    };
    const CArc &arc = agent->GetArc();
    const CProxyArc2 &tree = *agent->_proxy2;
    CRecordVector<CStep> stack;
    // The root frame names its entries with rootPrefix, so its separator is never read.
    stack.Add(CStep{rootDirIndex, 0, -1, 0});
    while (!stack.IsEmpty()) {
        // step refers into stack and is used only before the pushes below, because Add may move
        // the elements.
        CStep &step = stack.Back();
        const CProxyDir2 &dir = tree.Dirs[step.Dir];
        // A frame whose folder is used up is popped; a frame for an empty folder pops at once.
        if (step.Position == dir.Items.Size()) {
            stack.DeleteBack();
            continue;
        }
        // Position advances before any push, so the frame resumes at its next entry once the child
        // frames are done.
        const unsigned arcIndex = dir.Items[step.Position++];
        const CProxyFile2 &file = tree.Files[arcIndex];
        CArcItem ai;
        ai.HandlerIndex = arcIndex;
        // Example: root prefix "" and item "docs" give "docs"; its child "a.txt" gets "docs" + '/'
        // + "a.txt"; a stream "s" of that file gets "docs/a.txt:s". With rootPrefix ":" a stream
        // at the alternate root becomes ":s".
        if (step.PrefixItem < 0) {
            ai.Name = rootPrefix;
        } else {
            // The prefix item is kept as an index rather than a reference: arcItems only grows, so
            // the item stays at its index even when Add moves the storage.
            ai.Name = arcItems[(unsigned)step.PrefixItem].Name;
            ai.Name += step.Separator;
        }
        ai.Name += file.Name;
        ai.Selected = true;
        RINOK(arc.GetItemMTime(arcIndex, ai.MTime, ai.HasMTime));
        ai.IsDir = file.IsDir();
        ai.IsAltStream = file.IsAltStream;
        // No size is read for folders. A failure reading a file's size stops the whole walk.
        if (!ai.IsDir) RINOK(arc.GetItemSize(arcIndex, ai.Size, ai.HasSize));
        // itemIndex becomes the prefix item of the frames pushed for this entry.
        const int itemIndex = (int)arcItems.Add(ai);
        // Pushed in reverse: the streams are listed before the children.
        if (file.IsDir()) stack.Add(CStep{(unsigned)file.DirIndex, 0, itemIndex, L'/'});
        if (file.AltDirIndex >= 0) stack.Add(CStep{(unsigned)file.AltDirIndex, 0, itemIndex, L':'});
    }
    return S_OK;
}

// A new name is one path component; anything else would place items elsewhere in the archive.
static bool IsAllowedItemName(const wchar_t *name) {
    // Rejects null, empty, "." and "..". Names such as "..a" or "..." pass, because each is one
    // component.
    if (!name || name[0] == 0) return false;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) return false;
    // Any '/' would split the name into several components; "a/b" would create folder a.
    for (const wchar_t *p = name; *p; p++)
        if (*p == L'/') return false;
    return true;
}

// Whether path is name itself or lies below it.
static bool IsNameOrBelow(const UString &path, const UString &name) {
    // IsPath1PrefixedByPath2 compares only the leading characters; the next character decides
    // whether the match ends at a component boundary.
    if (!IsPath1PrefixedByPath2(path, name)) return false;
    // When path equals name, this reads the string's terminating zero. Example: name "docs"
    // matches "docs" and "docs/a", but not "docs2".
    const wchar_t c = path[name.Len()];
    return c == 0 || c == L'/';
}

// Two items of one name would lose one of them on extraction, and a file beside a folder of its name cannot be
// extracted at all. Items in skipSorted (the ones being renamed) do not count; a folder that only the paths below it
// imply counts as well.
static HRESULT RefuseTakenName(const CArc &arc, UInt32 numItems, const UString &name, const CUIntVector *skipSorted,
                               IFolderArchiveUpdateCallback *callback) {
    // skipSorted must be ascending, because skipPos walks it in step with i. An unsorted list
    // would let skipped items count.
    unsigned skipPos = 0;
    UString path;
    // The path of every archive item is read, so the cost grows with the size of the archive.
    for (UInt32 i = 0; i < numItems; i++) {
        if (skipSorted && skipPos < skipSorted->Size() && (*skipSorted)[skipPos] == i) {
            skipPos++;
            continue;
        }
        RINOK(arc.GetItemPath2(i, path));
        if (!IsNameOrBelow(path, name)) continue;
        if (callback) {
            UString s(L"An item of this name is already in the archive; choose another name: ");
            s += name;
            // A failure from the callback is returned instead of EEXIST.
            RINOK(callback->UpdateErrorMessage(s));
        }
        // The refusal is the errno value EEXIST itself rather than a code from an HRESULT macro.
        return EEXIST;
    }
    return S_OK;
}

// Builds the record that copies archive item arcIndex into the new archive with its data and
// properties unchanged. DiskIndex -1 means no disk item is involved.
static CUpdatePair2 UnchangedPair(UInt32 arcIndex) {
    CUpdatePair2 up;
    up.HasNewData = false;
    up.HasNewProps = false;
    up.KeepArcProps = true;
    up.DiskIndex = -1;
    up.ArchiveIndex = (Int32)arcIndex;
    return up;
}

// Chooses where later edits go: the folder's path in the tree becomes the prefix of new names, and
// a null folder means the archive root.
HRESULT CAgent::SetFolder(IFolderFolder *folder) {
    COM_TRY_BEGIN
    _updatePathPrefix.Empty();
    _updatePathPrefix_is_AltFolder = false;
    _agentFolder = nullptr;
    if (!folder) return S_OK;
    {
        CMyComPtr<IArchiveFolderInternal> afi;
        RINOK(folder->QueryInterface(IID_IArchiveFolderInternal, reinterpret_cast<void **>(&afi)));
        // A folder without this interface leaves _agentFolder null and is refused with E_FAIL.
        if (afi) RINOK(afi->GetAgentFolder(&_agentFolder));
        if (!_agentFolder) return E_FAIL;
        // A folder of another agent reads a different tree, so its indices would name other items
        // here.
        if (_agentFolder->_agentSpec != this) {
            _agentFolder = nullptr;
            return E_INVALIDARG;
        }
        // The edit reads the folder's place and rows in the agent's tree.
        const HRESULT res = _agentFolder->SyncWithAgent(true);
        if (res != S_OK) {
            _agentFolder = nullptr;
            return res;
        }
    }
    // The prefix is read after the sync, because the sync may move the folder to another index.
    // Only the second kind of tree can mark the place as an alternate-stream folder; the first
    // leaves the flag false.
    if (_proxy2)
        _updatePathPrefix = _proxy2->GetDirPath_as_Prefix(_agentFolder->_proxyDirIndex, _updatePathPrefix_is_AltFolder);
    else if (_proxy)
        _updatePathPrefix = _proxy->GetDirPath_as_Prefix(_agentFolder->_proxyDirIndex);
    return S_OK;
    COM_TRY_END
}

// Keeps the disk names, relative to folderPrefix, for the next DoOperation; each call replaces the
// earlier list.
HRESULT CAgent::SetFiles(const wchar_t *folderPrefix, const wchar_t *const *names, UInt32 numNames) {
    COM_TRY_BEGIN
    _folderPrefix = folderPrefix;
    _names.Clear();
    for (UInt32 i = 0; i < numNames; i++)
        _names.Add(UString(names[i]));
    return S_OK;
    COM_TRY_END
}

// DoOperation, DeleteItems, CreateFolder, RenameItem and UpdateOneFile call this before they build
// any record.
HRESULT CAgent::RefuseDamaged(IFolderArchiveUpdateCallback *callback) const {
    if (!IsDamaged()) return S_OK;
    if (callback) {
        // The message is the damage text, a line break, then the archive path.
        UString s = MultiByteToUnicodeString(AString(kDamagedArchiveText));
        s.Add_LF();
        s += _archiveFilePath;
        RINOK(callback->UpdateErrorMessage(s));
    }
    // Returns E_FAIL unless the callback failed first.
    return E_FAIL;
}

// The pairing throws text exceptions: they pass to the caller, who reports them.
HRESULT CAgent::DoOperation(CObjectVector<UString> *requestedPaths, CObjectVector<UString> *processedPaths,
                            CCodecs *codecs, Int32 formatIndex, ISequentialOutStream *outArchiveStream,
                            const Byte *stateActions, const wchar_t *sfxModule,
                            IFolderArchiveUpdateCallback *updateCallback100) {
    if (!CanUpdate()) return E_NOTIMPL;
    RINOK(RefuseDamaged(updateCallback100));

    // stateActions must hold kNumPairStates entries, one action for each pairing state.
    NUpdateArchive::CActionSet actionSet;
    for (unsigned i = 0; i < NUpdateArchive::kNumPairStates; i++)
        actionSet.StateActions[i] = (NUpdateArchive::EPairAction)stateActions[i];

    CDirItemsCallback_AgentOut enumCallback;
    if (updateCallback100) {
        enumCallback.FolderArchiveUpdateCallback = updateCallback100;
        // The query result is ignored; without the interface only the file count is reported.
        updateCallback100->QueryInterface(IID_IFolderScanProgress,
                                          reinterpret_cast<void **>(&enumCallback.FolderScanProgress));
    }

    CDirItems dirItems;
    dirItems.Callback = &enumCallback;
    {
        UString folderPrefix = _folderPrefix;
        // NormalizeDirPathPrefix makes the prefix end with a separator, so names join under it.
        NFile::NName::NormalizeDirPathPrefix(folderPrefix);
        // Disk items are named in the archive under _updatePathPrefix, so they land in the folder
        // that SetFolder chose.
        RINOK(dirItems.EnumerateItems2(folderPrefix, _updatePathPrefix, _names, requestedPaths));
        {
            UStringVector self;
            self.Add(_archiveFilePath);
            self.Add(_outArchivePath);
            // The archive and the output path are always taken out of the list. Finding either
            // refuses the operation only when processedPaths is given.
            if (RemoveFilesFromDirItems(dirItems, self) != 0 && processedPaths) {
                // Moving the archive into itself would delete it once it is written.
                if (updateCallback100) {
                    UString s(L"The archive cannot be moved into itself: ");
                    s += _archiveFilePath;
                    RINOK(updateCallback100->UpdateErrorMessage(s));
                }
                return E_INVALIDARG;
            }
        }
        if (_updatePathPrefix_is_AltFolder) {
            // In an alternate-stream folder, each added disk file becomes a stream of the folder's
            // item. A folder cannot be a stream, so a single folder refuses the whole operation.
            for (unsigned i = 0; i < dirItems.Items.Size(); i++) {
                CDirItem &item = dirItems.Items[i];
                if (item.IsDir()) return E_NOTIMPL;
                item.IsAltStream = true;
            }
        }
    }

    // With an archive open, its own handler writes the new archive. Otherwise a writer of
    // formatIndex is made, which DoOperation2 cannot ask for because it passes -1.
    const bool isOpen = _archiveLink.isOpen && !_archiveLink.levels.IsEmpty();
    CMyComPtr<IOutArchive> outArchive;
    if (isOpen) {
        RINOK(GetArchive()->QueryInterface(IID_IOutArchive, reinterpret_cast<void **>(&outArchive)));
    } else {
        if (formatIndex < 0 || !codecs) return E_FAIL;
        RINOK(codecs->CreateOutArchive((unsigned)formatIndex, outArchive));
        CMyComPtr<ISetCompressCodecsInfo> setCompressCodecsInfo;
        outArchive.QueryInterface(IID_ISetCompressCodecsInfo, &setCompressCodecsInfo);
        // The new writer receives the codec list before it writes.
        if (setCompressCodecsInfo) RINOK(setCompressCodecsInfo->SetCompressCodecsInfo(codecs));
    }
    if (!outArchive) return E_FAIL;

    UInt32 fileTimeType = 0;
    RINOK(outArchive->GetTimeKind(&fileTimeType));
    // The time kind governs how disk and archive times are compared in the pairing. A kind past
    // kDOS is refused with E_FAIL.
    if (fileTimeType > NFileTimeType::kDOS) return E_FAIL;

    CObjectVector<CArcItem> arcItems;
    // The whole archive is listed, not only the current folder, because pairing matches full
    // names. A new archive starts with no items.
    if (isOpen) {
        RINOK(ReadItems());
        if (_proxy2) {
            // Normal items are named from the root, then alternate-root items with ':' before each
            // name.
            RINOK(EnumerateArchiveItems2(this, k_Proxy2_RootDirIndex, L"", arcItems));
            RINOK(EnumerateArchiveItems2(this, k_Proxy2_AltRootDirIndex, L":", arcItems));
        } else {
            RINOK(EnumerateArchiveItems(this, _proxy->Dirs[0], UString(), arcItems));
        }
    }

    CRecordVector<CUpdatePair2> updatePairs2;
    {
        CRecordVector<CUpdatePair> updatePairs;
        CDirItemNames names;
        names.Fill(dirItems);
        // Disk and archive items are matched by name into pairs. UpdateProduce then turns each
        // pair into one record by the action set and reports drops through upCallback.
        GetUpdatePairInfoList(dirItems, arcItems, (Int32)fileTimeType, updatePairs, &names);
        CAgUpCallbackImp upCallback(&arcItems, updateCallback100);
        UpdateProduce(updatePairs, actionSet, updatePairs2, &upCallback);
        CheckStoredNames(updatePairs2, dirItems, arcItems, &names);
    }

    // Only records with new data count as files for progress; kept items are copied without being
    // counted.
    UInt32 numFiles = 0;
    for (unsigned i = 0; i < updatePairs2.Size(); i++)
        if (updatePairs2[i].HasNewData) numFiles++;
    if (updateCallback100) RINOK(updateCallback100->SetNumFiles(numFiles));

    CUpdateCallbackAgent updateCallbackAgent;
    updateCallbackAgent.SetCallback(updateCallback100);
    // The CMyComPtr on the next line owns this object. It points at the local vectors, so it must
    // not be used after this call returns.
    CArchiveUpdateCallback *updateCallbackImpl = new CArchiveUpdateCallback;
    CMyComPtr<IArchiveUpdateCallback> updateCallback(updateCallbackImpl);

    updateCallbackImpl->DirItems = &dirItems;
    updateCallbackImpl->ArcItems = &arcItems;
    updateCallbackImpl->Records = &updatePairs2;
    SetInArchiveInterfaces(this, updateCallbackImpl);
    updateCallbackImpl->Callback = &updateCallbackAgent;

    // One flag per disk item, all None at the start. The callback writes through the pointer to
    // the first element, so the vector must not grow after this.
    CRecordVector<Byte> processedItems;
    if (processedPaths) {
        for (unsigned i = 0; i < dirItems.Items.Size(); i++)
            processedItems.Add(kProcessed_None);
        // An empty list has no first element to point at, so it gets a null pointer.
        updateCallbackImpl->ProcessedFlags = processedItems.IsEmpty() ? nullptr : &processedItems[0];
    }

    CMyComPtr<ISetProperties> setProperties;
    if (outArchive->QueryInterface(IID_ISetProperties, reinterpret_cast<void **>(&setProperties)) == S_OK &&
        setProperties) {
        // With no stored properties the writer is still called, with a count of zero.
        if (m_PropNames.IsEmpty()) {
            RINOK(setProperties->SetProperties(nullptr, nullptr, 0));
        } else {
            // One contiguous array for the writer; the values stay owned by the stored list.
            CRecordVector<const wchar_t *> names;
            CRecordVector<PROPVARIANT> values;
            for (unsigned i = 0; i < m_PropNames.Size(); i++) {
                names.Add(m_PropNames[i]);
                values.Add(m_PropValues[i]);
            }
            // If the writer refuses the properties, the early return skips the clearing below and
            // the stored list stays for the next update.
            RINOK(setProperties->SetProperties(&names[0], &values[0], names.Size()));
        }
    }
    // Stored properties apply to one update only.
    m_PropNames.Clear();
    m_PropValues.Clear();

    // The self-extracting module is copied whole to the stream ahead of the archive. A module that
    // fails to open gives E_FAIL before the archive is written.
    if (sfxModule) {
        CInFileStream *sfxStreamImpl = new CInFileStream;
        CMyComPtr<IInStream> sfxStream(sfxStreamImpl);
        if (!sfxStreamImpl->Open(sfxModule)) return E_FAIL;
        RINOK(NCompress::CopyStream(sfxStream, outArchiveStream, nullptr));
    }

    const HRESULT res = outArchive->WriteArchive(outArchiveStream, updatePairs2.Size(), updateCallback);
    // Recorded whether or not the write succeeded.
    NoteKeptItemDamage(*updateCallbackImpl);
    // Processed paths are gathered only after a successful write; after a failure none are
    // reported.
    if (res == S_OK && processedPaths) {
        // A writer may report nothing for an empty file; it is in the archive all the same.
        for (unsigned i = 0; i < updatePairs2.Size(); i++) {
            const CUpdatePair2 &up = updatePairs2[i];
            if (up.HasNewData && up.DiskIndex >= 0) {
                const CDirItem &di = dirItems.Items[(unsigned)up.DiskIndex];
                // Example: a new 0-byte file that the writer never opened is still marked Opened,
                // so it appears in processedPaths.
                if (!di.IsDir() && di.Size == 0 && processedItems[(unsigned)up.DiskIndex] == kProcessed_None)
                    processedItems[(unsigned)up.DiskIndex] = kProcessed_Opened;
            }
        }
        // Each Opened item's physical path is added, in disk-list order.
        for (unsigned i = 0; i < dirItems.Items.Size(); i++)
            if (processedItems[i] == kProcessed_Opened) processedPaths->Add(dirItems.GetPhyPath(i));
    }
    return res;
}

// Uses the global codec list and no format index, so it can only update an archive that is already
// open.
HRESULT CAgent::DoOperation2(CObjectVector<UString> *requestedPaths, CObjectVector<UString> *processedPaths,
                             ISequentialOutStream *outArchiveStream, const Byte *stateActions, const wchar_t *sfxModule,
                             IFolderArchiveUpdateCallback *updateCallback100) {
    return DoOperation(requestedPaths, processedPaths, g_CodecsObj, -1, outArchiveStream, stateActions, sfxModule,
                       updateCallback100);
}

// Shared tail of the edits that build their own records: runs the open archive's writer over
// numUpdateItems records.
HRESULT CAgent::CommonUpdate(ISequentialOutStream *outArchiveStream, unsigned numUpdateItems,
                             CArchiveUpdateCallback *updateCallback) {
    if (!CanUpdate()) return E_NOTIMPL;
    if (!GetArchive()) return E_FAIL;
    CMyComPtr<IOutArchive> outArchive;
    RINOK(GetArchive()->QueryInterface(IID_IOutArchive, reinterpret_cast<void **>(&outArchive)));
    const HRESULT res = outArchive->WriteArchive(outArchiveStream, numUpdateItems, updateCallback);
    NoteKeptItemDamage(*updateCallback);
    return res;
}

// Each run overwrites the note, so it reflects only the latest write.
void CAgent::NoteKeptItemDamage(const CArchiveUpdateCallback &updateCallback) {
    _keptItemDamaged = updateCallback.KeptItemDamaged;
    _damagedKeptItem = updateCallback.DamagedItemName;
}

// Reports the note once: taking it clears it, so a second call returns false until a later run
// damages a kept item.
bool CAgent::TakeKeptItemDamage(UString &itemName) {
    if (!_keptItemDamaged) return false;
    _keptItemDamaged = false;
    itemName = _damagedKeptItem;
    return true;
}

HRESULT CAgent::DeleteItems(ISequentialOutStream *outArchiveStream, const UInt32 *indices, UInt32 numItems,
                            IFolderArchiveUpdateCallback *updateCallback100) {
    if (!CanUpdate()) return E_NOTIMPL;
    RINOK(RefuseDamaged(updateCallback100));
    if (!_agentFolder || !GetArchive()) return E_FAIL;
    if (!_agentFolder->AreRows(indices, numItems)) return E_INVALIDARG;
    CRecordVector<CUpdatePair2> updatePairs;
    CUpdateCallbackAgent updateCallbackAgent;
    updateCallbackAgent.SetCallback(updateCallback100);
    CArchiveUpdateCallback *updateCallbackImpl = new CArchiveUpdateCallback;
    CMyComPtr<IArchiveUpdateCallback> updateCallback(updateCallbackImpl);

    // A deleted file takes its alternate streams along; a folder listed in flat mode goes without the items listed
    // beside it.
    CUIntVector realIndices;
    // realIndices must be ascending and free of duplicates, because the walk below steps through
    // it once, in step with the archive indices.
    _agentFolder->GetRealIndices(indices, numItems, true, false, realIndices);
    UInt32 numItemsInArchive;
    RINOK(GetArchive()->GetNumberOfItems(&numItemsInArchive));

    unsigned curIndex = 0;
    UString fullPath;
    // Deleted items get no record; each is reported by its full path. Example: 5 items with
    // realIndices {1,3} give records for 0, 2 and 4, so 3 items are written.
    for (UInt32 i = 0; i < numItemsInArchive; i++) {
        if (curIndex < realIndices.Size() && realIndices[curIndex] == i) {
            RINOK(GetArc().GetItemPath2(i, fullPath));
            if (updateCallback100) RINOK(updateCallback100->DeleteOperation(fullPath));
            curIndex++;
            continue;
        }
        updatePairs.Add(UnchangedPair(i));
    }
    updateCallbackImpl->Records = &updatePairs;
    updateCallbackImpl->Callback = &updateCallbackAgent;
    SetInArchiveInterfaces(this, updateCallbackImpl);
    return CommonUpdate(outArchiveStream, updatePairs.Size(), updateCallbackImpl);
}

// Adds one empty folder named folderName inside the folder that SetFolder chose, keeping every
// existing item.
HRESULT CAgent::CreateFolder(ISequentialOutStream *outArchiveStream, const wchar_t *folderName,
                             IFolderArchiveUpdateCallback *updateCallback100) {
    if (!CanUpdate()) return E_NOTIMPL;
    RINOK(RefuseDamaged(updateCallback100));
    if (!IsAllowedItemName(folderName)) return E_INVALIDARG;
    if (!_agentFolder || !GetArchive()) return E_FAIL;
    CRecordVector<CUpdatePair2> updatePairs;
    CDirItems dirItems;
    CUpdateCallbackAgent updateCallbackAgent;
    updateCallbackAgent.SetCallback(updateCallback100);
    CArchiveUpdateCallback *updateCallbackImpl = new CArchiveUpdateCallback;
    CMyComPtr<IArchiveUpdateCallback> updateCallback(updateCallbackImpl);

    UInt32 numItemsInArchive;
    RINOK(GetArchive()->GetNumberOfItems(&numItemsInArchive));
    UString newFolderPath;
    {
        bool isAltStreamFolder = false;
        if (_proxy2)
            newFolderPath = _proxy2->GetDirPath_as_Prefix(_agentFolder->_proxyDirIndex, isAltStreamFolder);
        else
            newFolderPath = _proxy->GetDirPath_as_Prefix(_agentFolder->_proxyDirIndex);
        newFolderPath += folderName;
    }
    // Checked against all items before any record is built: an existing item at newFolderPath, or
    // one below it, refuses the name.
    RINOK(RefuseTakenName(GetArc(), numItemsInArchive, newFolderPath, nullptr, updateCallback100));
    for (UInt32 i = 0; i < numItemsInArchive; i++)
        updatePairs.Add(UnchangedPair(i));
    {
        // The added record comes after all the kept ones. DiskIndex 0 is the single item placed in
        // dirItems below.
        CUpdatePair2 up;
        up.HasNewData = true;
        up.HasNewProps = true;
        up.KeepArcProps = false;
        up.DiskIndex = 0;
        updatePairs.Add(up);
    }

    {
        CDirItem di;
        di.Attrib = FILE_ATTRIBUTE_DIRECTORY;
        di.Size = 0;
        // The name is the full path in the archive; no disk file stands behind this item.
        di.Name = newFolderPath;
        // Made now, by whoever runs the program, as mkdir would make it.
        di.Uid = (UInt32)geteuid();
        di.Gid = (UInt32)getegid();
        di.OwnerDefined = true;
        FILETIME ft;
        NTime::GetCurUtcFileTime(ft);
        di.CTime = di.ATime = di.MTime = ft;
        dirItems.Items.Add(di);
    }

    updateCallbackImpl->Callback = &updateCallbackAgent;
    updateCallbackImpl->DirItems = &dirItems;
    updateCallbackImpl->Records = &updatePairs;
    SetInArchiveInterfaces(this, updateCallbackImpl);
    return CommonUpdate(outArchiveStream, updatePairs.Size(), updateCallbackImpl);
}

HRESULT CAgent::RenameItem(ISequentialOutStream *outArchiveStream, const UInt32 *indices, UInt32 numItems,
                           const wchar_t *newItemName, IFolderArchiveUpdateCallback *updateCallback100) {
    if (!CanUpdate()) return E_NOTIMPL;
    RINOK(RefuseDamaged(updateCallback100));
    // Exactly one row is allowed, because the new name is one component applied to one path.
    if (numItems != 1) return E_INVALIDARG;
    if (!IsAllowedItemName(newItemName)) return E_INVALIDARG;
    if (!_archiveLink.isOpen || !_agentFolder || !GetArchive()) return E_FAIL;
    if (!_agentFolder->AreRows(indices, numItems)) return E_INVALIDARG;
    CRecordVector<CUpdatePair2> updatePairs;
    CUpdateCallbackAgent updateCallbackAgent;
    updateCallbackAgent.SetCallback(updateCallback100);
    CArchiveUpdateCallback *updateCallbackImpl = new CArchiveUpdateCallback;
    CMyComPtr<IArchiveUpdateCallback> updateCallback(updateCallbackImpl);

    CUIntVector realIndices;
    // Besides the row, this takes its streams and, in flat mode, the contents of a folder row, so
    // they all move with it.
    _agentFolder->GetRealIndices(indices, numItems, true, true, realIndices);
    // The row's own archive index. It is -1 for a folder without an item of its own, and then no
    // record is the rename target.
    const int mainRealIndex = _agentFolder->GetRealIndex(indices[0]);

    const UString fullPrefix = _agentFolder->GetFullPrefix(indices[0]);
    const UString oldItemPath = fullPrefix + _agentFolder->GetName(indices[0]);
    // Example: prefix "docs/", old name "old" and new name "new" give "docs/old" and "docs/new".
    const UString newItemPath = fullPrefix + newItemName;

    UStringVector newNames;
    unsigned curIndex = 0;
    UInt32 numItemsInArchive;
    RINOK(GetArchive()->GetNumberOfItems(&numItemsInArchive));
    // The item and everything below it move along, so they never stand in the way.
    RINOK(RefuseTakenName(GetArc(), numItemsInArchive, newItemPath, &realIndices, updateCallback100));

    for (UInt32 i = 0; i < numItemsInArchive; i++) {
        CUpdatePair2 up = UnchangedPair(i);
        // Same ascending walk as in DeleteItems. Matched items keep their data but get new
        // properties.
        if (curIndex < realIndices.Size() && realIndices[curIndex] == i) {
            up.HasNewProps = true;
            // The anti flag is carried over from the old item.
            RINOK(Archive_GetItemBoolProp(GetArchive(), i, kpidIsAnti, up.Anti));
            UString oldFullPath;
            RINOK(GetArc().GetItemPath2(i, oldFullPath));
            // Every moved item must start with the old path; one that does not stops the rename.
            if (!IsPath1PrefixedByPath2(oldFullPath, oldItemPath)) return E_INVALIDARG;
            // The rest of the old path is kept: "docs/old/a.txt" becomes "docs/new/a.txt", and a
            // stream "docs/old:s" becomes "docs/new:s". RenameIndex is that name's position in
            // newNames.
            up.RenameIndex = (Int32)newNames.Add(newItemPath + oldFullPath.Ptr(oldItemPath.Len()));
            // Marks the row itself among the moved items.
            up.IsRenameTarget = ((Int32)i == mainRealIndex);
            curIndex++;
        }
        updatePairs.Add(up);
    }

    updateCallbackImpl->Callback = &updateCallbackAgent;
    updateCallbackImpl->Records = &updatePairs;
    updateCallbackImpl->NewNames = &newNames;
    SetInArchiveInterfaces(this, updateCallbackImpl);
    return CommonUpdate(outArchiveStream, updatePairs.Size(), updateCallbackImpl);
}

HRESULT CAgent::UpdateOneFile(ISequentialOutStream *outArchiveStream, const UInt32 *indices, UInt32 numItems,
                              const wchar_t *diskFilePath, IFolderArchiveUpdateCallback *updateCallback100) {
    if (!CanUpdate()) return E_NOTIMPL;
    RINOK(RefuseDamaged(updateCallback100));
    if (!_agentFolder || !GetArchive()) return E_FAIL;
    if (!_agentFolder->AreRows(indices, numItems)) return E_INVALIDARG;
    CRecordVector<CUpdatePair2> updatePairs;
    CDirItems dirItems;
    CUpdateCallbackAgent updateCallbackAgent;
    updateCallbackAgent.SetCallback(updateCallback100);
    CArchiveUpdateCallback *updateCallbackImpl = new CArchiveUpdateCallback;
    CMyComPtr<IArchiveUpdateCallback> updateCallback(updateCallbackImpl);

    CUIntVector realIndices;
    // Neither streams nor folder contents are taken, so exactly one archive item must result. A
    // folder row without an item yields none and gets E_FAIL.
    _agentFolder->GetRealIndices(indices, numItems, false, false, realIndices);
    if (realIndices.Size() != 1) return E_FAIL;
    const UInt32 realIndex = realIndices[0];

    {
        UStringVector filePaths;
        filePaths.Add(UString(diskFilePath));
        // A scan that fails or finds other than one item is caught by the count check on the next
        // line.
        dirItems.EnumerateItems2(UString(), UString(), filePaths, nullptr);
        if (dirItems.Items.Size() != 1) return E_FAIL;
    }

    UInt32 numItemsInArchive;
    RINOK(GetArchive()->GetNumberOfItems(&numItemsInArchive));
    for (UInt32 i = 0; i < numItemsInArchive; i++) {
        CUpdatePair2 up = UnchangedPair(i);
        // Only the replaced item takes its data from disk item 0; all others are copied.
        if (realIndex == i) {
            up.DiskIndex = 0;
            up.HasNewData = true;
            up.HasNewProps = true;
            up.KeepArcProps = false;
        }
        updatePairs.Add(up);
    }
    updateCallbackImpl->DirItems = &dirItems;
    updateCallbackImpl->Callback = &updateCallbackAgent;
    updateCallbackImpl->Records = &updatePairs;
    SetInArchiveInterfaces(this, updateCallbackImpl);
    // The replaced item keeps its name and place in the archive.
    updateCallbackImpl->KeepArcNames = true;
    return CommonUpdate(outArchiveStream, updatePairs.Size(), updateCallbackImpl);
}

// Stores properties for the writer of the next DoOperation, replacing earlier ones. Values are
// copied into CPropVariant, so the caller's arrays need not outlive the call.
HRESULT CAgent::SetProperties(const wchar_t *const *names, const PROPVARIANT *values, UInt32 numProps) {
    COM_TRY_BEGIN
    m_PropNames.Clear();
    m_PropValues.Clear();
    for (UInt32 i = 0; i < numProps; i++) {
        m_PropNames.Add(UString(names[i]));
        m_PropValues.Add(NCOM::CPropVariant(values[i]));
    }
    return S_OK;
    COM_TRY_END
}
