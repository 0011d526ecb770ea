/*
 * Presents one folder of an opened archive to the file panel: row counts, cell values, columns,
 * sorting, moves into sub-, parent and alternate-stream folders, and extraction of selected rows.
 * A folder holds shared pointers to the agent's _proxy or _proxy2 tree (at most one exists) and
 * the index of the folder it shows there. The entry points that read rows first call
 * SyncWithAgent. After the agent reopens the archive and replaces its tree, this moves the folder
 * to the same path in the new tree, or onto the empty tree of MoveToStandIn when the build fails.
 * A row is either a position in the shown folder or, in flat mode, an _items entry naming a
 * (folder, position) pair anywhere below it. ResolveRow turns both into that pair, and
 * GetRealIndex_of_Entry maps the pair to the handler's item index used for properties, streams and
 * extraction.
 */
#include "AgentFolder.h"

#include "archive/common/StreamUtils.h"
#include "archive/ui-common/ArchiveExtractCallback.h"
#include "base/Sort.h"
#include "common/FolderListCompare.h"
#include "common/Wildcard.h"
#include "windows/FileDir.h"
#include "windows/FileName.h"
#include "windows/PropVariant.h"
#include "windows/PropVariantConv.h"

using namespace NWindows;

// Columns appended after the handler's own. GetNumberOfProperties counts all but the last,
// kpidPrefix, which it adds only in flat mode, so kpidPrefix must stay last. Example: a handler
// with 5 properties that lists kpidPath gives 7 columns, 8 in flat mode.
static const PROPID kProps[] = {kpidNumSubDirs, kpidNumSubFiles, kpidPrefix};
// Properties describing the shown folder as a whole, reported by GetNumberOfFolderProperties and
// GetFolderPropertyInfo in this order.
static const PROPID kFolderProps[] = {kpidSize, kpidPackSize, kpidNumSubDirs, kpidNumSubFiles, kpidCRC};
static const unsigned kNumFolderProps = sizeof(kFolderProps) / sizeof(kFolderProps[0]);
// Index passed to BindToAltStreams and AreAltStreamsSupported to mean the shown folder itself
// rather than one of its rows.
static const UInt32 kFolderItself = (UInt32)(Int32)-1;

// Takes the trees it is given, not the agent's, so a folder bound from a stale folder starts on
// that tree and moves on at its first SyncWithAgent. Only a _proxy2 tree has alternate-stream
// folders, so without one the flag is false.
void CAgentFolder::Init(const std::shared_ptr<CProxyArc> &proxy, const std::shared_ptr<CProxyArc2> &proxy2,
                        unsigned proxyDirIndex, IInFolderArchive *agentInterface, CAgent *agent) {
    _proxy = proxy;
    _proxy2 = proxy2;
    _proxyDirIndex = proxyDirIndex;
    _isAltStreamFolder = _proxy2 ? _proxy2->IsAltDir(proxyDirIndex) : false;
    _agent = agentInterface;
    _agentSpec = agent;
}

// ---------- following the agent's tree ----------

// The panel holds several folders of one agent, and an edit through any of them reopens the archive and builds a new
// tree: the indices of the old one mean nothing to the reopened handler.
HRESULT CAgentFolder::SyncWithAgent(bool buildTree) {
    // Up to date only when the folder reads the very trees the agent holds. The null test keeps a
    // folder with no tree from counting as synced to an agent that has none. A folder on the
    // MoveToStandIn tree never matches, so it comes through here on every call.
    if ((_proxy || _proxy2) && _proxy == _agentSpec->_proxy && _proxy2 == _agentSpec->_proxy2) return S_OK;
    try {
        // The agent has no tree, as after a reopen: it is built here, on the first folder to ask.
        if (!_agentSpec->_proxy && !_agentSpec->_proxy2) {
            // Counts and cells pass buildTree false. Once a build has failed, they get the empty
            // listing at once instead of a new build attempt on every call; navigation, LoadItems
            // and Extract retry the build.
            if (_onStandIn && !buildTree) return E_FAIL;
            HRESULT res;
            try {
                res = _agentSpec->ReadItems();
            } catch (...) {
                res = E_OUTOFMEMORY;
            }
            if (res != S_OK) {
                // A failed build leaves the folder on an empty tree of its own, so later reads
                // index a tree that exists rather than one the agent has dropped.
                MoveToStandIn();
                return res;
            }
        }
        // Reached both when the tree was just built here and when another folder of the same agent
        // built it earlier.
        MoveToAgentTree();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Keeps the path recorded at the first failure. A later failure while already on the empty tree
// must not replace it with that tree's own location, or the folder could not return to its place.
void CAgentFolder::MoveToStandIn() {
    if (!_onStandIn) {
        GetPathParts(_standInPathParts, _standInIsAltFolder);
        _onStandIn = true;
    }
    // A tree with one empty root folder: NumRows reports 0 and _proxyDirIndex 0 stays a valid
    // index.
    std::shared_ptr<CProxyArc> standIn = std::make_shared<CProxyArc>();
    standIn->Dirs.AddNew();
    _proxy = standIn;
    _proxy2.reset();
    _proxyDirIndex = 0;
    _isAltStreamFolder = false;
    // Rows and cached prefixes hold the old tree's indices and must not outlive it.
    _items.Clear();
    _itemPrefixes.clear();
}

// Moves onto the agent's current tree and walks back to the folder's previous path, as far as that
// path still exists.
void CAgentFolder::MoveToAgentTree() {
    UStringVector pathParts;
    bool isAltStreamFolder = false;
    // Read before any field below is reset, so it describes where the folder was: in its old tree
    // or, on the empty tree, as recorded there.
    GetPathParts(pathParts, isAltStreamFolder);
    _onStandIn = false;
    _standInPathParts.Clear();
    _proxy = _agentSpec->_proxy;
    _proxy2 = _agentSpec->_proxy2;
    _proxyDirIndex = 0;
    _isAltStreamFolder = false;
    _itemPrefixes.clear();

    // Descends name by name from the root and stops at the first name that is gone, keeping the
    // deepest folder that still exists. Example: the folder showed a/b/c and an edit removed c, so
    // it lands on a/b; with a gone too, it lands on the root.
    if (_proxy) {
        for (unsigned i = 0; i < pathParts.Size(); i++) {
            const int next = _proxy->FindSubDir(_proxyDirIndex, pathParts[i]);
            if (next < 0) break;
            _proxyDirIndex = (unsigned)next;
        }
    } else if (pathParts.IsEmpty() && isAltStreamFolder) {
        _proxyDirIndex = k_Proxy2_AltRootDirIndex;
        _isAltStreamFolder = true;
    } else {
        for (unsigned i = 0; i < pathParts.Size(); i++) {
            // In a stream folder the last part names the file whose streams were shown, so that
            // part is looked up as any item; every other part must be a folder. Example: parts
            // docs and x.txt with the flag set find folder docs, then item x.txt, then x.txt's
            // stream folder.
            const bool dirOnly = (i + 1 < pathParts.Size() || !isAltStreamFolder);
            const int index = _proxy2->FindItem(_proxyDirIndex, pathParts[i], dirOnly);
            if (index < 0) break;
            const CProxyFile2 &file = _proxy2->Files[_proxy2->Dirs[_proxyDirIndex].Items[(unsigned)index]];
            if (dirOnly) {
                _proxyDirIndex = (unsigned)file.DirIndex;
            } else {
                // If the file has no streams any more, the folder stays at the file's parent
                // folder.
                if (file.AltDirIndex >= 0) _proxyDirIndex = (unsigned)file.AltDirIndex;
                break;
            }
        }
        // Taken from where the walk ended, since a partial match can leave the folder outside any
        // stream folder.
        _isAltStreamFolder = _proxy2->IsAltDir(_proxyDirIndex);
    }
    // Flat rows hold indices of the old tree and are rebuilt from the new one.
    ReloadRows();
}

// Row count as the panel sees it: in flat mode the gathered _items; otherwise the direct children
// of the shown folder, and in a _proxy tree its folders are counted before its files.
UInt32 CAgentFolder::NumRows() const {
    if (_flatMode) return _items.Size();
    if (_proxy2) return _proxy2->Dirs[_proxyDirIndex].Items.Size();
    const CProxyDir &dir = _proxy->Dirs[_proxyDirIndex];
    return dir.SubDirs.Size() + dir.SubFiles.Size();
}

// Every index must be a row; an empty list passes.
bool CAgentFolder::AreRows(const UInt32 *indices, UInt32 numItems) const {
    const UInt32 numRows = NumRows();
    for (UInt32 i = 0; i < numItems; i++)
        if (indices[i] >= numRows) return false;
    return true;
}

// Turns a row into the (folder index, position) pair by which both trees address entries. The
// caller must already have checked the row against NumRows.
void CAgentFolder::ResolveRow(UInt32 index, unsigned &dirIndex, unsigned &position) const {
    if (_flatMode) {
        const CFlatItem &item = _items[index];
        dirIndex = item.DirIndex;
        position = item.Position;
    } else {
        dirIndex = _proxyDirIndex;
        position = index;
    }
}

// The handler's item index for an entry. A _proxy2 folder's item list already holds archive
// indices. A _proxy tree may give a negative value, which callers treat as an entry with no
// archive item.
int CAgentFolder::GetRealIndex_of_Entry(unsigned dirIndex, unsigned position) const {
    if (_proxy2) return (int)_proxy2->Dirs[dirIndex].Items[position];
    return _proxy->GetRealIndex(dirIndex, position);
}

int CAgentFolder::GetRealIndex(unsigned index) const {
    unsigned dirIndex, position;
    ResolveRow(index, dirIndex, position);
    return GetRealIndex_of_Entry(dirIndex, position);
}

// ---------- listing ----------

void CAgentFolder::LoadFolder(unsigned proxyDirIndex) {
    // Depth first with parents before children, on a stack of our own: parent links from a
    // handler can nest far deeper than the call stack allows.
    CRecordVector<CFlatItem> stack;
    // Pushes a folder's rows last to first, so that popping yields them in their listed order.
    auto pushRowsOf = [&](unsigned dirIndex) {
        if (_proxy2) {
            const CProxyDir2 &dir = _proxy2->Dirs[dirIndex];
            for (unsigned i = dir.Items.Size(); i != 0; i--)
                stack.Add(CFlatItem{dirIndex, i - 1});
        } else {
            const CProxyDir &dir = _proxy->Dirs[dirIndex];
            // Sub-folders (with their contents) come before the folder's own files.
            for (unsigned i = dir.SubDirs.Size() + dir.SubFiles.Size(); i != 0; i--)
                stack.Add(CFlatItem{dirIndex, i - 1});
        }
    };
    // Seeds the stack with the start folder's rows; the start folder itself is not a row.
    pushRowsOf(proxyDirIndex);
    while (!stack.IsEmpty()) {
        const CFlatItem item = stack.Back();
        stack.DeleteBack();
        // Each popped entry becomes a row before anything below it is pushed, so a parent always
        // comes before its contents. Example: a root holding folder A (with file a1) and file f
        // pushes f then A, pops A, pushes a1, pops a1, then pops f, giving rows A, a1, f.
        _items.Add(item);
        if (_proxy2) {
            const CProxyFile2 &file = _proxy2->Files[_proxy2->Dirs[item.DirIndex].Items[item.Position]];
            // Streams are pushed before the folder's contents and so pop after them: an item's
            // whole subtree is listed first, then its alternate streams.
            if (_loadAltStreams && file.AltDirIndex >= 0) pushRowsOf((unsigned)file.AltDirIndex);
            if (file.DirIndex >= 0) pushRowsOf((unsigned)file.DirIndex);
        } else {
            const CProxyDir &dir = _proxy->Dirs[item.DirIndex];
            // Only positions below SubDirs.Size() are folders with contents to descend into.
            if (item.Position < dir.SubDirs.Size()) pushRowsOf(dir.SubDirs[item.Position]);
        }
    }
}

// Outside flat mode, rows are read from the tree directly, so _items stays empty.
void CAgentFolder::ReloadRows() {
    _items.Clear();
    if (_flatMode) {
        LoadFolder(_proxyDirIndex);
        // At the root of a _proxy2 tree with streams enabled, flat mode also lists the
        // alternate-stream root, after all ordinary rows.
        if (_proxy2 && _loadAltStreams && _proxyDirIndex == k_Proxy2_RootDirIndex) LoadFolder(k_Proxy2_AltRootDirIndex);
    }
}

HRESULT CAgentFolder::LoadItems() {
    // Fails without touching the tree while the agent has no open archive.
    if (!_agentSpec->_archiveLink.isOpen) return E_FAIL;
    COM_TRY_BEGIN
    RINOK(SyncWithAgent(true));
    // SyncWithAgent returns early, without reloading rows, when the tree is current, so the rows
    // are rebuilt here; this is how a change made by SetFlatMode takes effect.
    ReloadRows();
    return S_OK;
    COM_TRY_END
}

// The sync's result is not checked: after a failed build the folder is on the empty tree and the
// count is 0.
HRESULT CAgentFolder::GetNumberOfItems(UInt32 *numItems) {
    COM_TRY_BEGIN
    SyncWithAgent(false);
    *numItems = NumRows();
    return S_OK;
    COM_TRY_END
}

// A copy of the row's name, empty for a row out of range. GetItemName is not const because it
// syncs the folder first.
UString CAgentFolder::GetName(UInt32 index) const {
    const wchar_t *name = nullptr;
    unsigned len = 0;
    const_cast<CAgentFolder *>(this)->GetItemName(index, &name, &len);
    return UString(name ? name : L"");
}

// The path from the shown folder down to a flat row's folder, with '/' after each name. It is
// empty outside flat mode and for rows lying directly in the shown folder.
void CAgentFolder::GetPrefix(UInt32 index, UString &prefix) const {
    prefix.Empty();
    if (!_flatMode) return;
    const CFlatItem &item = _items[index];

    if (_proxy2) {
        unsigned dirIndex = item.DirIndex;
        // Rows lying directly in the shown folder or in either root get no prefix.
        if (dirIndex == _proxyDirIndex || dirIndex == k_Proxy2_RootDirIndex || dirIndex == k_Proxy2_AltRootDirIndex)
            return;
        // Starts at the archive item that owns the row's folder and climbs its parents, putting
        // each name in front.
        unsigned arcIndex = (unsigned)_proxy2->Dirs[dirIndex].ArcIndex;
        // A crafted cycle of parent links must not walk forever.
        for (unsigned steps = 0; steps <= _proxy2->NumFiles; steps++) {
            const CProxyFile2 &file = _proxy2->Files[arcIndex];
            prefix.Insert(0, UString(file.Name) + L'/');
            if (file.Parent < 0) break;
            // Which of the parent's folders is next depends on whether the current item is a
            // stream. Example: with the root shown and a row in the folder of a/b, the prefix
            // becomes b/; a's folder is not a root, so it becomes a/b/; a has no parent and the
            // climb ends.
            const int next = _proxy2->Files[(unsigned)file.Parent].GetDirIndex(file.IsAltStream);
            if (next < 0 || (unsigned)next == _proxyDirIndex || next == (int)k_Proxy2_RootDirIndex ||
                next == (int)k_Proxy2_AltRootDirIndex)
                break;
            arcIndex = (unsigned)file.Parent;
        }
        return;
    }

    // In a _proxy tree, climbs ParentDir links up to the shown folder; the root, whose ParentDir
    // is negative, adds no name. Example: with folder a shown, a row in a/b/c gets b/c/.
    unsigned dirIndex = item.DirIndex;
    while (dirIndex != _proxyDirIndex) {
        const CProxyDir &dir = _proxy->Dirs[dirIndex];
        if (dir.ParentDir < 0) break;
        prefix.Insert(0, UString(dir.Name) + L'/');
        dirIndex = (unsigned)dir.ParentDir;
    }
}

// Unlike GetPrefix, gives the row's folder path from the archive root, whatever folder is shown
// and in either mode.
UString CAgentFolder::GetFullPrefix(UInt32 index) const {
    unsigned dirIndex, position;
    ResolveRow(index, dirIndex, position);
    if (_proxy2) return _proxy2->GetDirPathPrefix(dirIndex);
    return _proxy->GetDirPath_as_Prefix(dirIndex);
}

// ---------- cells ----------

HRESULT CAgentFolder::GetPropertyImpl(UInt32 index, PROPID propID, PROPVARIANT *value) {
    SyncWithAgent(false);
    // Each index check follows the sync, because the sync can move the folder to a tree with a
    // different number of rows.
    if (index >= NumRows()) return E_INVALIDARG;
    NCOM::CPropVariant prop;
    IInArchive *archive = _agentSpec->GetArchive();

    // Outside flat mode the prefix cell is returned empty.
    if (propID == kpidPrefix) {
        if (_flatMode) {
            UString prefix;
            GetPrefix(index, prefix);
            prop = prefix;
        }
        prop.Detach(value);
        return S_OK;
    }

    unsigned dirIndex, position;
    ResolveRow(index, dirIndex, position);

    if (_proxy2) {
        const unsigned arcIndex = _proxy2->Dirs[dirIndex].Items[position];
        const CProxyFile2 &item = _proxy2->Files[arcIndex];
        // Files take their name from the tree and every other value from the handler, which writes
        // straight into value.
        if (!item.IsDir()) {
            switch (propID) {
            case kpidIsDir:
                prop = false;
                break;
            case kpidName:
                prop = item.Name;
                break;
            default:
                return archive->GetProperty(arcIndex, propID, value);
            }
        } else {
            const CProxyDir2 &dir = _proxy2->Dirs[(unsigned)item.DirIndex];
            // Outside flat mode a folder shows the totals summed in the tree. In flat mode, Size
            // and PackSize fall through to the handler's value for the folder's own item instead.
            if (!_flatMode && propID == kpidSize)
                prop = dir.Size;
            else if (!_flatMode && propID == kpidPackSize)
                prop = dir.PackSize;
            else
                switch (propID) {
                case kpidIsDir:
                    prop = true;
                    break;
                case kpidNumSubDirs:
                    prop = dir.NumSubDirs;
                    break;
                case kpidNumSubFiles:
                    prop = dir.NumSubFiles;
                    break;
                case kpidName:
                    prop = item.Name;
                    break;
                // The handler's CRC for the folder's item wins; the tree's CRC is used only when
                // the handler gives none.
                case kpidCRC: {
                    RINOK(archive->GetProperty(arcIndex, propID, &prop));
                    if (prop.vt == VT_EMPTY && dir.CrcIsDefined) prop = dir.Crc;
                    break;
                }
                default:
                    return archive->GetProperty(arcIndex, propID, value);
                }
        }
        prop.Detach(value);
        return S_OK;
    }

    // In a _proxy tree, positions below SubDirs.Size() are folders and the rest index SubFiles.
    const CProxyDir &parentDir = _proxy->Dirs[dirIndex];
    const unsigned numDirs = parentDir.SubDirs.Size();
    if (position >= numDirs) {
        const unsigned arcIndex = parentDir.SubFiles[position - numDirs];
        switch (propID) {
        case kpidIsDir:
            prop = false;
            break;
        case kpidName:
            prop = _proxy->Files[arcIndex].Name;
            break;
        default:
            return archive->GetProperty(arcIndex, propID, value);
        }
        prop.Detach(value);
        return S_OK;
    }

    const CProxyDir &dir = _proxy->Dirs[parentDir.SubDirs[position]];
    if (!_flatMode && propID == kpidSize)
        prop = dir.Size;
    else if (!_flatMode && propID == kpidPackSize)
        prop = dir.PackSize;
    else
        switch (propID) {
        case kpidIsDir:
            prop = true;
            break;
        case kpidNumSubDirs:
            prop = dir.NumSubDirs;
            break;
        case kpidNumSubFiles:
            prop = dir.NumSubFiles;
            break;
        case kpidName:
            prop = dir.Name;
            break;
        case kpidCRC: {
            // IsLeaf marks a folder that has its own archive item; only such a folder can be asked
            // of the handler. A folder with no item gets its CRC from the tree alone.
            if (dir.IsLeaf()) RINOK(archive->GetProperty((UInt32)dir.ArcIndex, propID, &prop));
            if (prop.vt == VT_EMPTY && dir.CrcIsDefined) prop = dir.Crc;
            break;
        }
        default:
            // A folder with no item has no further values: the cell stays empty.
            if (dir.IsLeaf()) return archive->GetProperty((UInt32)dir.ArcIndex, propID, value);
        }
    prop.Detach(value);
    return S_OK;
}

HRESULT CAgentFolder::GetProperty(UInt32 itemIndex, PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    return GetPropertyImpl(itemIndex, propID, value);
    COM_TRY_END
}

// The returned pointers point into the tree this folder holds, and they stay valid while it holds
// that tree.
HRESULT CAgentFolder::GetItemName(UInt32 index, const wchar_t **name, unsigned *len) {
    *name = nullptr;
    *len = 0;
    SyncWithAgent(false);
    if (index >= NumRows()) return E_INVALIDARG;
    unsigned dirIndex, position;
    ResolveRow(index, dirIndex, position);
    if (_proxy2) {
        const CProxyFile2 &file = _proxy2->Files[_proxy2->Dirs[dirIndex].Items[position]];
        *name = file.Name;
        *len = file.NameLen;
        return S_OK;
    }
    const CProxyDir &dir = _proxy->Dirs[dirIndex];
    if (position < dir.SubDirs.Size()) {
        const CProxyDir &subDir = _proxy->Dirs[dir.SubDirs[position]];
        *name = subDir.Name;
        *len = subDir.NameLen;
    } else {
        const CProxyFile &file = _proxy->Files[dir.SubFiles[position - dir.SubDirs.Size()]];
        *name = file.Name;
        *len = file.NameLen;
    }
    return S_OK;
}

HRESULT CAgentFolder::GetItemPrefix(UInt32 index, const wchar_t **name, unsigned *len) {
    *name = nullptr;
    *len = 0;
    SyncWithAgent(false);
    if (index >= NumRows()) return E_INVALIDARG;
    // Only a flat _proxy2 listing gives per-row prefixes here; in all other cases the name is
    // null.
    if (!_flatMode || !_proxy2) return S_OK;
    COM_TRY_BEGIN
    const unsigned dirIndex = _items[index].DirIndex;
    // The row's folder prefix with the shown folder's prefix cut off. Example: shown prefix a/
    // (length 2) and row folder a/b/c/ give b/c/.
    const unsigned baseLen = _proxy2->Dirs[_proxyDirIndex].PrefixLen;
    if (_proxy2->Dirs[dirIndex].PrefixLen < baseLen) return E_FAIL;
    // Cached per folder index, so the returned pointer stays valid. MoveToStandIn and
    // MoveToAgentTree empty the cache whenever the folder changes trees.
    auto it = _itemPrefixes.find(dirIndex);
    if (it == _itemPrefixes.end()) {
        const UString prefix = _proxy2->GetDirPathPrefix(dirIndex);
        if (prefix.Len() < baseLen) return E_FAIL;
        it = _itemPrefixes.emplace(dirIndex, UString(prefix.Ptr(baseLen))).first;
    }
    *name = it->second;
    *len = it->second.Len();
    return S_OK;
    COM_TRY_END
}

// 0 means out of range, unknown or unreadable. Outside flat mode, folders report the tree's total.
UInt64 CAgentFolder::GetItemSize(UInt32 index) {
    SyncWithAgent(false);
    if (index >= NumRows()) return 0;
    unsigned dirIndex, position;
    ResolveRow(index, dirIndex, position);
    int arcIndex;
    if (_proxy2) {
        arcIndex = (int)_proxy2->Dirs[dirIndex].Items[position];
        const CProxyFile2 &file = _proxy2->Files[(unsigned)arcIndex];
        if (file.IsDir() && !_flatMode) return _proxy2->Dirs[(unsigned)file.DirIndex].Size;
    } else {
        const CProxyDir &dir = _proxy->Dirs[dirIndex];
        if (position < dir.SubDirs.Size()) {
            const CProxyDir &subDir = _proxy->Dirs[dir.SubDirs[position]];
            if (!_flatMode) return subDir.Size;
            // In flat mode, a folder with no item of its own has no size.
            if (!subDir.IsLeaf()) return 0;
            arcIndex = subDir.ArcIndex;
        } else
            arcIndex = (int)dir.SubFiles[position - dir.SubDirs.Size()];
    }
    NCOM::CPropVariant prop;
    UInt64 size = 0;
    // A handler failure, or a value that does not convert to an integer, also gives 0.
    if (_agentSpec->GetArchive()->GetProperty((UInt32)arcIndex, kpidSize, &prop) != S_OK ||
        !ConvertPropVariantToUInt64(prop, size))
        return 0;
    return size;
}

// ---------- columns ----------

HRESULT CAgentFolder::GetNumberOfProperties(UInt32 *numProperties) {
    COM_TRY_BEGIN
    *numProperties = 0;
    RINOK(_agentSpec->GetArchive()->GetNumberOfProperties(numProperties));
    *numProperties += sizeof(kProps) / sizeof(kProps[0]) - 1;
    if (_flatMode) (*numProperties)++;
    if (!_agentSpec->ThereIsPathProp) (*numProperties)++;
    return S_OK;
    COM_TRY_END
}

HRESULT CAgentFolder::GetPropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) {
    COM_TRY_BEGIN
    *name = nullptr;
    UInt32 numProps = 0;
    IInArchive *archive = _agentSpec->GetArchive();
    RINOK(archive->GetNumberOfProperties(&numProps));
    // Without a path property the handler has no name column, so kpidName is put first and every
    // later index shifts down by one.
    if (!_agentSpec->ThereIsPathProp) {
        if (index == 0) {
            *propID = kpidName;
            *varType = VT_BSTR;
            return S_OK;
        }
        index--;
    }
    if (index < numProps) {
        CMyComBSTR handlerName;
        RINOK(archive->GetPropertyInfo(index, &handlerName, propID, varType));
        // The handler's path column becomes the name column, whose cells GetPropertyImpl fills
        // with the tree's names.
        if (*propID == kpidPath) *propID = kpidName;
    } else {
        const UInt32 k = index - numProps;
        // After the handler's columns come the kProps entries, in order.
        if (k >= sizeof(kProps) / sizeof(kProps[0])) return E_INVALIDARG;
        *propID = kProps[k];
        *varType = k7z_PROPID_To_VARTYPE[*propID];
    }
    return S_OK;
    COM_TRY_END
}

HRESULT CAgentFolder::GetFolderProperty(PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    SyncWithAgent(false);
    NCOM::CPropVariant prop;
    // Answered from the agent before any tree record is read.
    if (propID == kpidReadOnly) {
        prop = _agentSpec->IsThereReadOnlyArc();
        prop.Detach(value);
        return S_OK;
    }

    UInt64 size, packSize;
    UInt32 crc, numSubDirs, numSubFiles;
    bool crcIsDefined;
    if (_proxy2) {
        const CProxyDir2 &dir = _proxy2->Dirs[_proxyDirIndex];
        size = dir.Size;
        packSize = dir.PackSize;
        crc = dir.Crc;
        crcIsDefined = dir.CrcIsDefined;
        numSubDirs = dir.NumSubDirs;
        numSubFiles = dir.NumSubFiles;
        // Values of the shown folder come from its tree record. A _proxy2 folder's name is the
        // name of its item, and a folder with no item gets none.
        if (propID == kpidPath)
            prop = _proxy2->GetDirPathPrefix(_proxyDirIndex);
        else if (propID == kpidName) {
            if (dir.ArcIndex >= 0) prop = _proxy2->Files[(unsigned)dir.ArcIndex].Name;
        }
    } else {
        const CProxyDir &dir = _proxy->Dirs[_proxyDirIndex];
        size = dir.Size;
        packSize = dir.PackSize;
        crc = dir.Crc;
        crcIsDefined = dir.CrcIsDefined;
        numSubDirs = dir.NumSubDirs;
        numSubFiles = dir.NumSubFiles;
        if (propID == kpidPath)
            prop = _proxy->GetDirPath_as_Prefix(_proxyDirIndex);
        else if (propID == kpidName) {
            // The root has no name: a null text.
            value->vt = VT_BSTR;
            value->bstrVal = nullptr;
            // A failed allocation must not leave value typed as a string with a null pointer, so
            // the type is reset to VT_EMPTY before the error returns.
            if (dir.Name) {
                value->bstrVal = ::SysAllocString(dir.Name);
                if (!value->bstrVal) {
                    value->vt = VT_EMPTY;
                    return E_OUTOFMEMORY;
                }
            }
            return S_OK;
        }
    }

    switch (propID) {
    case kpidSize:
        prop = size;
        break;
    case kpidPackSize:
        prop = packSize;
        break;
    case kpidCRC:
        // An undefined CRC leaves the value empty rather than 0.
        if (crcIsDefined) prop = crc;
        break;
    case kpidNumSubDirs:
        prop = numSubDirs;
        break;
    case kpidNumSubFiles:
        prop = numSubFiles;
        break;
    case kpidType:
        // A fixed text followed by the innermost level's format name.
        prop = UString(UString(L"7-Dud.") + _agentSpec->ArchiveType);
        break;
    default:
        break;
    }
    prop.Detach(value);
    return S_OK;
    COM_TRY_END
}

HRESULT CAgentFolder::GetNumberOfFolderProperties(UInt32 *numProperties) {
    *numProperties = kNumFolderProps;
    return S_OK;
}

HRESULT CAgentFolder::GetFolderPropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) {
    if (index >= kNumFolderProps) return E_INVALIDARG;
    *name = nullptr;
    *propID = kFolderProps[index];
    *varType = k7z_PROPID_To_VARTYPE[*propID];
    return S_OK;
}

HRESULT CAgentFolder::GetFolderArcProps(IFolderArcProps **object) {
    // The smart pointer adds a reference to the agent, and Detach hands that reference to the
    // caller.
    CMyComPtr<IFolderArcProps> props = _agentSpec;
    *object = props.Detach();
    return S_OK;
}

HRESULT CAgentFolder::SetFlatMode(Int32 flatMode) {
    // Only the flag changes: NumRows keeps using the current rows until LoadItems rebuilds them.
    _flatMode = (flatMode != 0);
    return S_OK;
}

// Hands out this object without adding a reference.
HRESULT CAgentFolder::GetAgentFolder(CAgentFolder **agentFolder) {
    *agentFolder = this;
    return S_OK;
}

// ---------- binding ----------

HRESULT CAgentFolder::BindToFolder_Internal(unsigned proxyDirIndex, IFolderFolder **resultFolder) {
    // The new folder shares this folder's trees. Every caller syncs first, so these are the
    // agent's current trees.
    CAgentFolder *folderSpec = new CAgentFolder;
    CMyComPtr<IFolderFolder> folder = folderSpec;
    folderSpec->Init(_proxy, _proxy2, proxyDirIndex, _agent, _agentSpec);
    *resultFolder = folder.Detach();
    return S_OK;
}

HRESULT CAgentFolder::BindToFolder(UInt32 index, IFolderFolder **resultFolder) {
    COM_TRY_BEGIN
    *resultFolder = nullptr;
    RINOK(SyncWithAgent(true));
    UInt32 numItems = 0;
    GetNumberOfItems(&numItems);
    // In flat mode the row may lie deep below the shown folder; ResolveRow finds the folder it
    // really belongs to.
    if (index >= numItems) return E_INVALIDARG;
    unsigned dirIndex, position;
    ResolveRow(index, dirIndex, position);
    if (_proxy2) {
        const CProxyFile2 &file = _proxy2->Files[_proxy2->Dirs[dirIndex].Items[position]];
        // Only folder rows can be entered.
        if (!file.IsDir()) return E_INVALIDARG;
        return BindToFolder_Internal((unsigned)file.DirIndex, resultFolder);
    }
    const CProxyDir &dir = _proxy->Dirs[dirIndex];
    if (position >= dir.SubDirs.Size()) return E_INVALIDARG;
    return BindToFolder_Internal(dir.SubDirs[position], resultFolder);
    COM_TRY_END
}

HRESULT CAgentFolder::BindToFolder(const wchar_t *name, IFolderFolder **resultFolder) {
    COM_TRY_BEGIN
    *resultFolder = nullptr;
    RINOK(SyncWithAgent(true));
    if (_proxy2) {
        // FindItem gives a position in the shown folder's item list, which is turned into an
        // archive index and then into that item's folder.
        const int index = _proxy2->FindItem(_proxyDirIndex, name, true);
        if (index < 0) return E_INVALIDARG;
        const unsigned arcIndex = _proxy2->Dirs[_proxyDirIndex].Items[(unsigned)index];
        return BindToFolder_Internal((unsigned)_proxy2->Files[arcIndex].DirIndex, resultFolder);
    }
    // In a _proxy tree FindSubDir returns a folder index of the tree, the same kind of index
    // MoveToAgentTree walks with.
    const int index = _proxy->FindSubDir(_proxyDirIndex, name);
    if (index < 0) return E_INVALIDARG;
    return BindToFolder_Internal((unsigned)index, resultFolder);
    COM_TRY_END
}

HRESULT CAgentFolder::BindToParentFolder(IFolderFolder **resultFolder) {
    COM_TRY_BEGIN
    *resultFolder = nullptr;
    RINOK(SyncWithAgent(true));
    if (_proxy2) {
        unsigned parentIndex;
        // The root has no parent: success with no folder.
        if (_proxyDirIndex == k_Proxy2_RootDirIndex) return S_OK;
        // The parent of the alternate-stream root is the root.
        if (_proxyDirIndex == k_Proxy2_AltRootDirIndex)
            parentIndex = k_Proxy2_RootDirIndex;
        else {
            const CProxyDir2 &dir = _proxy2->Dirs[_proxyDirIndex];
            const CProxyFile2 &file = _proxy2->Files[(unsigned)dir.ArcIndex];
            // Otherwise the parent is the folder of the item that contains this folder's item. A
            // top-level item, or a parent item with no folder, leads to the root.
            const int parentArcIndex = file.Parent;
            if (parentArcIndex < 0)
                parentIndex = k_Proxy2_RootDirIndex;
            else {
                const int d = _proxy2->Files[(unsigned)parentArcIndex].DirIndex;
                parentIndex = d < 0 ? k_Proxy2_RootDirIndex : (unsigned)d;
            }
        }
        return BindToFolder_Internal(parentIndex, resultFolder);
    }
    const int parentIndex = _proxy->Dirs[_proxyDirIndex].ParentDir;
    // The root has no parent: success with no folder.
    if (parentIndex < 0) return S_OK;
    return BindToFolder_Internal((unsigned)parentIndex, resultFolder);
    COM_TRY_END
}

// Stream folders are ordinary folders of the _proxy2 tree, so binding to one is the same as
// binding to any other folder.
HRESULT CAgentFolder::BindToAltStreams_Internal(unsigned proxyDirIndex, IFolderFolder **resultFolder) {
    return BindToFolder_Internal(proxyDirIndex, resultFolder);
}

HRESULT CAgentFolder::BindToAltStreams(UInt32 index, IFolderFolder **resultFolder) {
    COM_TRY_BEGIN
    *resultFolder = nullptr;
    RINOK(SyncWithAgent(true));
    // Only a _proxy2 tree has streams, and a stream folder has no streams of its own: both cases
    // succeed with no folder.
    if (!_proxy2 || _isAltStreamFolder) return S_OK;

    // At the root, the streams are those of the archive root itself, kept in their own root
    // folder.
    if (index == kFolderItself) {
        if (_proxyDirIndex == k_Proxy2_RootDirIndex)
            return BindToAltStreams_Internal(k_Proxy2_AltRootDirIndex, resultFolder);
        const CProxyDir2 &dir = _proxy2->Dirs[_proxyDirIndex];
        // A folder with no item, or whose item has no streams, yields no folder.
        if (dir.ArcIndex < 0) return S_OK;
        const int altDirIndex = _proxy2->Files[(unsigned)dir.ArcIndex].AltDirIndex;
        if (altDirIndex < 0) return S_OK;
        return BindToAltStreams_Internal((unsigned)altDirIndex, resultFolder);
    }

    UInt32 numItems = 0;
    GetNumberOfItems(&numItems);
    if (index >= numItems) return E_INVALIDARG;
    unsigned dirIndex, position;
    ResolveRow(index, dirIndex, position);
    const int altDirIndex = _proxy2->Files[_proxy2->Dirs[dirIndex].Items[position]].AltDirIndex;
    if (altDirIndex < 0) return S_OK;
    return BindToAltStreams_Internal((unsigned)altDirIndex, resultFolder);
    COM_TRY_END
}

HRESULT CAgentFolder::BindToAltStreams(const wchar_t *name, IFolderFolder **resultFolder) {
    COM_TRY_BEGIN
    *resultFolder = nullptr;
    RINOK(SyncWithAgent(true));
    if (!_proxy2 || _isAltStreamFolder) return S_OK;
    // A null or empty name asks for the shown folder's own streams.
    if (!name || name[0] == 0) return BindToAltStreams(kFolderItself, resultFolder);

    const CProxyDir2 &dir = _proxy2->Dirs[_proxyDirIndex];
    // Searches only the shown folder. The first item with a matching name that has streams wins;
    // with no match the name is invalid.
    for (unsigned i = 0; i < dir.Items.Size(); i++) {
        const CProxyFile2 &file = _proxy2->Files[dir.Items[i]];
        if (file.AltDirIndex >= 0 && CompareFileNames(file.Name, name) == 0)
            return BindToAltStreams_Internal((unsigned)file.AltDirIndex, resultFolder);
    }
    return E_INVALIDARG;
    COM_TRY_END
}

HRESULT CAgentFolder::AreAltStreamsSupported(UInt32 index, Int32 *isSupported) {
    *isSupported = 0;
    SyncWithAgent(false);
    // Follows the same rules as BindToAltStreams, so 1 means the bind would give a folder.
    if (!_proxy2 || _isAltStreamFolder) return S_OK;
    if (index == kFolderItself) {
        if (_proxyDirIndex == k_Proxy2_RootDirIndex) {
            *isSupported = 1;
            return S_OK;
        }
        const CProxyDir2 &dir = _proxy2->Dirs[_proxyDirIndex];
        if (dir.ArcIndex >= 0 && _proxy2->Files[(unsigned)dir.ArcIndex].AltDirIndex >= 0) *isSupported = 1;
        return S_OK;
    }
    UInt32 numItems = 0;
    GetNumberOfItems(&numItems);
    if (index >= numItems) return E_INVALIDARG;
    unsigned dirIndex, position;
    ResolveRow(index, dirIndex, position);
    if (_proxy2->Files[_proxy2->Dirs[dirIndex].Items[position]].AltDirIndex >= 0) *isSupported = 1;
    return S_OK;
}

// ---------- raw properties and streams ----------

HRESULT CAgentFolder::GetParent(UInt32, UInt32 *, UInt32 *) {
    return E_FAIL;
}

HRESULT CAgentFolder::GetRawProp(UInt32 index, PROPID propID, const void **data, UInt32 *dataSize, UInt32 *propType) {
    COM_TRY_BEGIN
    *data = nullptr;
    *dataSize = 0;
    *propType = 0;
    SyncWithAgent(false);
    if (index >= NumRows()) return E_INVALIDARG;
    // Raw properties come from the innermost level's handler when it has that interface; without
    // it every row reads as empty. The returned data stays owned by the handler.
    IArchiveGetRawProps *rawProps = _agentSpec->GetArc().rawPropsHandler;
    if (!rawProps) return S_OK;
    const int arcIndex = GetRealIndex(index);
    // A _proxy folder with no archive item has no raw data.
    if (arcIndex < 0) return S_OK;
    return rawProps->GetRawProp((UInt32)arcIndex, propID, data, dataSize, propType);
    COM_TRY_END
}

HRESULT CAgentFolder::GetNumRawProps(UInt32 *numProps) {
    COM_TRY_BEGIN
    *numProps = 0;
    IArchiveGetRawProps *rawProps = _agentSpec->GetArc().rawPropsHandler;
    if (!rawProps) return S_OK;
    return rawProps->GetNumRawProps(numProps);
    COM_TRY_END
}

HRESULT CAgentFolder::GetRawPropInfo(UInt32 index, BSTR *name, PROPID *propID) {
    COM_TRY_BEGIN
    IArchiveGetRawProps *rawProps = _agentSpec->GetArc().rawPropsHandler;
    // Here a missing interface is a failure, not an empty answer.
    if (!rawProps) return E_FAIL;
    return rawProps->GetRawPropInfo(index, name, propID);
    COM_TRY_END
}

HRESULT CAgentFolder::GetStream(UInt32 index, ISequentialInStream **stream) {
    COM_TRY_BEGIN
    *stream = nullptr;
    SyncWithAgent(false);
    if (index >= NumRows()) return E_INVALIDARG;
    CMyComPtr<IInArchiveGetStream> getStream;
    // A handler that cannot open item streams gives success with no stream.
    _agentSpec->GetArc().handler.QueryInterface(IID_IInArchiveGetStream, &getStream);
    if (!getStream) return S_OK;
    const int arcIndex = GetRealIndex(index);
    if (arcIndex < 0) return S_OK;
    return getStream->GetStream((UInt32)arcIndex, stream);
    COM_TRY_END
}

// ---------- sorting ----------

UInt64 CAgentFolder::GetEntryValue(unsigned dirIndex, unsigned position, PROPID propID) const {
    // An entry with no item counts as 0. Otherwise the value from Proxy_GetSize is used, and its
    // defined flag is dropped.
    const int arcIndex = GetRealIndex_of_Entry(dirIndex, position);
    if (arcIndex < 0) return 0;
    bool defined;
    return Proxy_GetSize(_agentSpec->GetArchive(), (UInt32)arcIndex, propID, defined);
}

// Compares byte by byte. When one value is a prefix of the other, the shorter sorts first, and a
// failed read counts as equal. Example: bytes 01 02 against 01 02 00 gives -1.
int CAgentFolder::CompareRawProps(UInt32 realIndex1, UInt32 realIndex2, PROPID propID) const {
    IArchiveGetRawProps *rawProps = _agentSpec->GetArc().rawPropsHandler;
    if (!rawProps) return 0;
    const void *p1 = nullptr, *p2 = nullptr;
    UInt32 size1 = 0, size2 = 0, type1 = 0, type2 = 0;
    if (rawProps->GetRawProp(realIndex1, propID, &p1, &size1, &type1) != S_OK) return 0;
    if (rawProps->GetRawProp(realIndex2, propID, &p2, &size2, &type2) != S_OK) return 0;
    const UInt32 common = size1 < size2 ? size1 : size2;
    const Byte *b1 = (const Byte *)p1;
    const Byte *b2 = (const Byte *)p2;
    for (UInt32 i = 0; i < common; i++)
        if (b1[i] != b2[i]) return b1[i] < b2[i] ? -1 : 1;
    if (size1 != size2) return size1 < size2 ? -1 : 1;
    return 0;
}

// Returns -1, 0 or 1 without subtracting, so unsigned or 64-bit values cannot overflow into a
// wrong sign.
template <class T> static int CompareValues(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Everything from the last dot, dot included; a name without a dot has an empty extension.
// Example: a.tar.gz gives .gz.
static const wchar_t *ExtensionOf(const wchar_t *name) {
    const wchar_t *dot = wcsrchr(name, L'.');
    return dot ? dot : L"";
}

// Rows out of range compare as equal, and so does anything that throws, so no exception escapes
// into the panel's sort.
Int32 CAgentFolder::CompareItems(UInt32 index1, UInt32 index2, PROPID propID, Int32 propIsRaw) {
    SyncWithAgent(false);
    const UInt32 numRows = NumRows();
    if (index1 >= numRows || index2 >= numRows) return 0;
    try {
        unsigned dir1, pos1, dir2, pos2;
        ResolveRow(index1, dir1, pos1);
        ResolveRow(index2, dir2, pos2);

        // What an entry is: a folder (with its tree record) or a file.
        struct CEntry {
            bool IsDir;
            bool DirWithoutItem; // path tree only
            UInt64 Size, PackSize;
            UInt32 Crc;
            UInt32 NumSubDirs, NumSubFiles;
        };
        // Folder fields are filled only for folder entries; a file gets IsDir false and zeros.
        // DirWithoutItem can be true only in a _proxy tree.
        auto describe = [&](unsigned dirIndex, unsigned position) {
            CEntry e = {false, false, 0, 0, 0, 0, 0};
            if (_proxy2) {
                const CProxyFile2 &file = _proxy2->Files[_proxy2->Dirs[dirIndex].Items[position]];
                if (file.IsDir()) {
                    const CProxyDir2 &d = _proxy2->Dirs[(unsigned)file.DirIndex];
                    e = {true, false, d.Size, d.PackSize, d.Crc, d.NumSubDirs, d.NumSubFiles};
                }
            } else {
                const CProxyDir &dir = _proxy->Dirs[dirIndex];
                if (position < dir.SubDirs.Size()) {
                    const CProxyDir &d = _proxy->Dirs[dir.SubDirs[position]];
                    e = {true, !d.IsLeaf(), d.Size, d.PackSize, d.Crc, d.NumSubDirs, d.NumSubFiles};
                }
            }
            return e;
        };
        const CEntry e1 = describe(dir1, pos1);
        const CEntry e2 = describe(dir2, pos2);

        switch (propID) {
        case kpidName:
        case kpidExtension: {
            // The tree's own names: no copies while a large folder is sorted.
            const wchar_t *n1 = nullptr, *n2 = nullptr;
            unsigned len1 = 0, len2 = 0;
            GetItemName(index1, &n1, &len1);
            GetItemName(index2, &n2, &len2);
            if (!n1) n1 = L"";
            if (!n2) n2 = L"";
            if (propID == kpidName) return CompareFileNames_ForFolderList(n1, n2);
            return CompareFileNames_ForFolderList(ExtensionOf(n1), ExtensionOf(n2));
        }
        // Prefixes sort only in flat mode. A _proxy2 tree compares full folder prefixes, and rows
        // in the same folder are equal without any string being built.
        case kpidPrefix: {
            if (!_flatMode) return 0;
            if (_proxy2) {
                if (dir1 == dir2) return 0;
                return CompareFileNames_ForFolderList(_proxy2->GetDirPathPrefix(dir1), _proxy2->GetDirPathPrefix(dir2));
            }
            UString p1, p2;
            GetPrefix(index1, p1);
            GetPrefix(index2, p2);
            return CompareFileNames_ForFolderList(p1, p2);
        }
        // Folders sort before files.
        case kpidIsDir:
            if (e1.IsDir == e2.IsDir) return 0;
            return e1.IsDir ? -1 : 1;
        case kpidSize:
        case kpidPackSize: {
            auto key = [&](const CEntry &e, unsigned dirIndex, unsigned position) -> UInt64 {
                // Outside flat mode a folder sorts by the tree's total and in flat mode as 0;
                // files sort by the handler's value.
                if (e.IsDir) return _flatMode ? 0 : (propID == kpidSize ? e.Size : e.PackSize);
                return GetEntryValue(dirIndex, position, propID);
            };
            return CompareValues(key(e1, dir1, pos1), key(e2, dir2, pos2));
        }
        case kpidCRC: {
            auto key = [&](const CEntry &e, unsigned dirIndex, unsigned position) -> UInt64 {
                // Only a folder with no item of its own uses the tree's CRC; every other entry
                // asks the handler.
                if (e.DirWithoutItem) return e.Crc;
                return GetEntryValue(dirIndex, position, kpidCRC);
            };
            return CompareValues(key(e1, dir1, pos1), key(e2, dir2, pos2));
        }
        case kpidNumSubDirs:
            // Files count as having no sub-items.
            return CompareValues(e1.IsDir ? e1.NumSubDirs : 0, e2.IsDir ? e2.NumSubDirs : 0);
        case kpidNumSubFiles:
            return CompareValues(e1.IsDir ? e1.NumSubFiles : 0, e2.IsDir ? e2.NumSubFiles : 0);
        default:
            break;
        }

        // For a raw property, folders with no item have no data and sort before everything else.
        if (propIsRaw) {
            if (e1.DirWithoutItem || e2.DirWithoutItem) {
                if (e1.DirWithoutItem && e2.DirWithoutItem) return 0;
                return e1.DirWithoutItem ? -1 : 1;
            }
            return CompareRawProps((UInt32)GetRealIndex_of_Entry(dir1, pos1), (UInt32)GetRealIndex_of_Entry(dir2, pos2),
                                   propID);
        }

        // Any other property compares the cell values. Values of different types order by type
        // code, and strings compare without case.
        NCOM::CPropVariant prop1, prop2;
        GetProperty(index1, propID, &prop1);
        GetProperty(index2, propID, &prop2);
        if (prop1.vt != prop2.vt) return CompareValues(prop1.vt, prop2.vt);
        if (prop1.vt == VT_BSTR)
            return MyStringCompareNoCase(prop1.bstrVal ? prop1.bstrVal : L"", prop2.bstrVal ? prop2.bstrVal : L"");
        return prop1.Compare(prop2);
    } catch (...) {
        return 0;
    }
}

// ---------- extraction ----------

void CAgentFolder::GetRealIndices(const UInt32 *indices, UInt32 numItems, bool includeAltStreams,
                                  bool includeFolderSubItemsInFlatMode, CUIntVector &realIndices) const {
    // Outside flat mode the rows are positions in the shown folder, and the tree resolves them
    // itself.
    if (!_flatMode) {
        if (_proxy2)
            _proxy2->GetRealIndices(_proxyDirIndex, indices, numItems, includeAltStreams, realIndices);
        else
            _proxy->GetRealIndices(_proxyDirIndex, indices, numItems, realIndices);
        return;
    }

    realIndices.Clear();
    for (UInt32 i = 0; i < numItems; i++) {
        const CFlatItem &item = _items[indices[i]];
        if (_proxy2) {
            // A _proxy2 row adds whatever AddRealIndices_of_ArcItem gathers for its item,
            // including streams only when asked.
            _proxy2->AddRealIndices_of_ArcItem(_proxy2->Dirs[item.DirIndex].Items[item.Position], includeAltStreams,
                                               realIndices);
            continue;
        }
        const CProxyDir &dir = _proxy->Dirs[item.DirIndex];
        const unsigned numDirs = dir.SubDirs.Size();
        if (item.Position >= numDirs) {
            realIndices.Add(dir.SubFiles[item.Position - numDirs]);
            continue;
        }
        const unsigned subDirIndex = dir.SubDirs[item.Position];
        // A flat folder row adds either its whole subtree or only its own item; with neither flag
        // nor item, it adds nothing.
        if (includeFolderSubItemsInFlatMode)
            _proxy->AddRealIndices(subDirIndex, realIndices);
        else if (_proxy->Dirs[subDirIndex].IsLeaf())
            realIndices.Add((unsigned)_proxy->Dirs[subDirIndex].ArcIndex);
    }
    // Sorting and then compacting in place removes duplicates. Example: 7, 3, 7, 5 becomes 3, 5,
    // 7.
    HeapSort(realIndices.NonConstData(), realIndices.Size());
    // In flat mode a folder and rows below it can be selected together: each item once.
    unsigned numUnique = 0;
    for (unsigned i = 0; i < realIndices.Size(); i++)
        if (numUnique == 0 || realIndices[numUnique - 1] != realIndices[i]) realIndices[numUnique++] = realIndices[i];
    realIndices.DeleteFrom(numUnique);
}

HRESULT CAgentFolder::Extract(const UInt32 *indices, UInt32 numItems, Int32 includeAltStreams,
                              Int32 replaceAltStreamCharsMode, NExtract::NPathMode::EEnum pathMode,
                              NExtract::NOverwriteMode::EEnum overwriteMode, const wchar_t *path, Int32 testMode,
                              IFolderArchiveExtractCallback *extractCallback2) {
    COM_TRY_BEGIN
    RINOK(SyncWithAgent(true));
    // Rows are checked after the sync, against the tree that the extraction will use.
    if (!AreRows(indices, numItems)) return E_INVALIDARG;
    CArchiveExtractCallback *extractCallbackSpec = new CArchiveExtractCallback;
    CMyComPtr<IArchiveExtractCallback> extractCallback = extractCallbackSpec;

    UStringVector pathParts;
    bool isAltStreamFolder = false;
    // The shown folder's path parts, and whether it is a stream folder, go to the callback
    // together with the destination.
    if (_proxy2)
        _proxy2->GetDirPathParts(_proxyDirIndex, pathParts, isAltStreamFolder);
    else
        _proxy->GetDirPathParts(_proxyDirIndex, pathParts);

    extractCallbackSpec->InitForMulti(false, pathMode, overwriteMode);

    const CArc &arc = _agentSpec->GetArc();
    // The progress total is the archive's physical size when known, otherwise its input size.
    if (extractCallback2) extractCallback2->SetTotal(arc.physicalSizeDefined ? arc.physicalSize : arc.inputSize);

    UString pathU;
    if (path) {
        pathU = path;
        // A null or empty path leaves the destination empty and creates nothing. Otherwise the
        // path gets a trailing separator and is created, parents included, before extraction.
        if (!pathU.IsEmpty()) {
            NFile::NName::NormalizeDirPathPrefix(pathU);
            NFile::NDir::CreateComplexDir(pathU);
        }
    }

    // Security data is not restored and links are. Streams are written only when asked, and a
    // colon in a stream name is replaced only when asked.
    CExtractNtOptions extractNtOptions;
    extractNtOptions.NtSecurity.Val = false;
    extractNtOptions.SymLinks.Val = true;
    extractNtOptions.HardLinks.Val = true;
    extractNtOptions.AltStreams.Val = (includeAltStreams != 0);
    extractNtOptions.AltStreams.Def = true;
    extractNtOptions.ReplaceColonForAltStream = (replaceAltStreamCharsMode != 0);
    extractNtOptions.WriteToAltStreamIfColon = false;

    extractCallbackSpec->Init(extractNtOptions, nullptr, &arc, extractCallback2, false, testMode != 0, pathU, pathParts,
                              isAltStreamFolder, (UInt64)(Int64)-1);

    // With a _proxy2 tree the callback is given the shown folder's own archive item; a negative
    // ArcIndex becomes 0xFFFFFFFF through the cast.
    if (_proxy2) {
        extractCallbackSpec->BaseParentFolderMode = true;
        extractCallbackSpec->BaseParentFolderIndex = (UInt32)_proxy2->Dirs[_proxyDirIndex].ArcIndex;
    }

    CUIntVector realIndices;
    // The flat-mode flag is false: in a flat _proxy listing a selected folder row adds only its
    // own item, so rows below it are extracted only if they are selected too.
    GetRealIndices(indices, numItems, includeAltStreams != 0, false, realIndices);
    HRESULT result =
        _agentSpec->GetArchive()->Extract(realIndices.ConstData(), realIndices.Size(), testMode, extractCallback);
    // On success, folder times are set after their contents are written. On failure, the links
    // still waiting for their targets are made, and the handler's error is what returns.
    if (result == S_OK)
        result = extractCallbackSpec->SetDirsTimes();
    else {
        // A cancel or a full disk: the item being written is not left cut short under its name.
        extractCallbackSpec->DiscardUnfinishedFile(true);
        extractCallbackSpec->CreateDelayedLinks();
    }
    return result;
    COM_TRY_END
}
