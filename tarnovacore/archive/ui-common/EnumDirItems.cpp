/*
 * Builds a CDirItems list by scanning the file system, either from explicit paths
 * (EnumerateItems2) or from a wildcard censor tree (EnumerateItems), recursing folder by folder.
 * Each item stores only its own name and the indices of a physical and a logical prefix. Prefixes
 * chain to their parents, and a path is rebuilt by summing lengths and then writing backwards.
 * While links are followed, ScanPath holds the device/inode pairs of the folders being scanned:
 * one is pushed on entering a folder and cut back on leaving. A folder entry matching one of them
 * is reported as ELOOP instead of being recursed into. Errors and progress go through the optional
 * callback, and any non-S_OK result it returns stops the scan.
 */
#include "EnumDirItems.h"

#include <errno.h>

#include "archive/common/StreamUtils.h"

using namespace NWindows;
using namespace NFile;
using namespace NFind;

void CDirItems::AddDirFileInfo(int phyParent, int logParent, int secureIndex, const CFileInfo &fi) {
    CDirItem &di = Items.AddNew();
    di.Size = fi.Size;
    di.CTime = fi.CTime;
    di.ATime = fi.ATime;
    di.MTime = fi.MTime;
    di.Attrib = fi.Attrib;
    di.IsAltStream = fi.IsAltStream;
    di.Uid = fi.Uid;
    di.Gid = fi.Gid;
    di.OwnerDefined = true;
    di.PhyParent = phyParent;
    di.LogParent = logParent;
    di.SecureIndex = secureIndex;
    di.Name = fi.Name;
    // Folders are counted without size; alternate streams and plain files keep separate counts and
    // byte totals.
    if (fi.IsDir())
        Stat.NumDirs++;
    else if (fi.IsAltStream) {
        Stat.NumAltStreams++;
        Stat.AltStreamsSize += fi.Size;
    } else {
        Stat.NumFiles++;
        Stat.FilesSize += fi.Size;
    }
}

HRESULT CDirItems::AddError(const UString &path, DWORD errorCode) {
    // NumErrors rises even without a callback; only the callback's result decides whether the scan
    // goes on.
    Stat.NumErrors++;
    if (Callback) return Callback->ScanError(path, errorCode);
    return S_OK;
}

HRESULT CDirItems::AddError(const UString &path) {
    // Reads errno, so it must come straight after the failed call.
    return AddError(path, (DWORD)errno);
}

HRESULT CDirItems::ScanProgress(const UString &path) {
    // Progress is reported with a folder path, so isDir is passed as true.
    if (Callback) return Callback->ScanProgress(Stat, path, true);
    return S_OK;
}

// The three vectors stay parallel; the returned index names the prefix in both parent chains.
int CDirItems::AddPrefix(int phyParent, int logParent, const UString &prefix) {
    PhyParents.Add(phyParent);
    LogParents.Add(logParent);
    return (int)Prefixes.Add(prefix);
}

// Takes back the newest prefix only; the caller must ensure that no item or prefix refers to it
// any longer.
void CDirItems::DeleteLastPrefix() {
    PhyParents.DeleteBack();
    LogParents.DeleteBack();
    Prefixes.DeleteBack();
}

// Follows parent links until -1. Example: prefixes "a/" (parent -1) and "b/" (parent 0), index 1,
// name "x": 1 + 2 + 2 = 5.
unsigned CDirItems::PrefixesPathLen(const CIntVector &parents, int index, const UString &name) const {
    unsigned len = name.Len();
    for (int i = index; i >= 0; i = parents[(unsigned)i])
        len += Prefixes[(unsigned)i].Len();
    return len;
}

// p points just past the last character. The name is written first, at the end, then each prefix
// in front of the previous one, innermost first. In the example, "x" goes at 4, "b/" at 2–3 and
// "a/" at 0–1, giving "a/b/x".
void CDirItems::WritePrefixesPath(const CIntVector &parents, int index, const UString &name, wchar_t *p) const {
    p -= name.Len();
    wmemcpy(p, name.Ptr(), name.Len());
    for (int i = index; i >= 0; i = parents[(unsigned)i]) {
        const UString &s = Prefixes[(unsigned)i];
        p -= s.Len();
        wmemcpy(p, s.Ptr(), s.Len());
    }
}

void CDirItems::GetPrefixesPath(const CIntVector &parents, int index, const UString &name, UString &path) const {
    const unsigned len = PrefixesPathLen(parents, index, name);
    // The string is sized to len first, and writing starts from its end.
    WritePrefixesPath(parents, index, name, path.GetBuf_SetEnd(len) + len);
}

UString CDirItems::GetPrefixesPath(const CIntVector &parents, int index, const UString &name) const {
    UString path;
    GetPrefixesPath(parents, index, name, path);
    return path;
}

UString CDirItems::GetPhyPath(unsigned index) const {
    const CDirItem &di = Items[index];
    return GetPrefixesPath(PhyParents, di.PhyParent, di.Name);
}

UString CDirItems::GetLogPath(unsigned index) const {
    const CDirItem &di = Items[index];
    return GetPrefixesPath(LogParents, di.LogParent, di.Name);
}

void CDirItems::GetPhyPath(unsigned index, UString &path) const {
    const CDirItem &di = Items[index];
    GetPrefixesPath(PhyParents, di.PhyParent, di.Name, path);
}

void CDirItems::GetLogPath(unsigned index, UString &path) const {
    const CDirItem &di = Items[index];
    GetPrefixesPath(LogParents, di.LogParent, di.Name, path);
}

unsigned CDirItems::GetLogPathLen(unsigned index) const {
    const CDirItem &di = Items[index];
    return PrefixesPathLen(LogParents, di.LogParent, di.Name);
}

unsigned CDirItems::WriteLogPath(unsigned index, wchar_t *dest) const {
    const CDirItem &di = Items[index];
    const unsigned len = PrefixesPathLen(LogParents, di.LogParent, di.Name);
    // dest must hold len characters; no terminator is written.
    WritePrefixesPath(LogParents, di.LogParent, di.Name, dest + len);
    return len;
}

void CDirItems::ReserveDown() {
    Prefixes.ReserveDown();
    Items.ReserveDown();
}

unsigned CDirItems::EnterScanFolder(const UString &path, const CFileInfo *fi) {
    const unsigned mark = ScanPath.Size();
    // When global_use_lstat is set nothing is recorded, so IsScanLoop never finds a match.
    if (global_use_lstat) return mark;
    CFileInfo found;
    if (ScanPath.IsEmpty()) {
        // A link up to any folder above the first one leads back into it as well. Climb by ".."
        // to the root, its own parent; one that cannot be looked up ends the climb.
        UString up = path;
        if (!up.IsEmpty() && up.Back() != L'/') up.Add_PathSepar();
        up += L'.';
        // Example: for "/a/b" it looks up "/a/b/.", then "/a/b/./..", then "/a/b/./../..", pushing
        // b, a and the root. At the root ".." is the root again and matches the last entry, which
        // stops the loop.
        while (FindExactPath(up, found, ELinkRule::kFollow) && found.IsDir()) {
            if (!ScanPath.IsEmpty() && ScanPath.Back().Dev == found.Dev && ScanPath.Back().Ino == found.Ino) break;
            ScanPath.Add({found.Dev, found.Ino});
            up += L"/..";
        }
        return mark;
    }
    // For later folders the caller's entry info is used when given. A folder that cannot be looked
    // up adds nothing, and the returned mark still lets LeaveScanFolder undo exactly what was
    // done.
    if (!fi) {
        if (!FindExactPath(path, found, ELinkRule::kFollow)) return mark;
        fi = &found;
    }
    ScanPath.Add({fi->Dev, fi->Ino});
    return mark;
}

bool CDirItems::IsScanLoop(const CFileInfo &fi) const {
    // Only a folder can close a loop; any other entry returns false.
    if (!fi.IsDir()) return false;
    for (unsigned i = ScanPath.Size(); i != 0;) {
        const CFolderId &id = ScanPath[--i];
        if (id.Dev == fi.Dev && id.Ino == fi.Ino) return true;
    }
    return false;
}

// Adds every entry below phyPrefix and recurses into each folder. One new prefix index serves as
// both physical and logical parent, so below the starting parents the archive path mirrors the
// disk path.
HRESULT CDirItems::EnumerateDir(int phyParent, int logParent, const UString &phyPrefix) {
    RINOK(ScanProgress(phyPrefix));
    CEnumerator enumerator(phyPrefix + L'*');
    CFileInfo fi; // one for all entries: its name buffer is reused
    for (unsigned ttt = 0;; ttt++) {
        bool found;
        if (!enumerator.Next(fi, found)) {
            // One entry that cannot be described (a link followed to nowhere) is its own error.
            if (enumerator.EntryFailed()) {
                // errno is saved before the path string is built.
                const DWORD error = (DWORD)errno;
                RINOK(AddError(phyPrefix + fi.Name, error));
                continue;
            }
            // Any other failure ends this folder with one error for the whole folder, and the
            // callback's answer becomes the result.
            return AddError(phyPrefix);
        }
        // found false means the listing is complete.
        if (!found) return S_OK;
        // A link back up to a folder being scanned would be followed without end.
        if (IsScanLoop(fi)) {
            RINOK(AddError(phyPrefix + fi.Name, ELOOP));
            continue;
        }
        // The entry is added before its contents, so a folder always precedes its items.
        AddDirFileInfo(phyParent, logParent, -1, fi);
        // The test is true on entries 4095, 8191 and so on: progress is reported once every 4096
        // entries.
        if (Callback && (ttt & 0xFFF) == 0xFFF) RINOK(ScanProgress(phyPrefix));
        if (fi.IsDir()) {
            const UString name = fi.Name + L'/';
            const int parent = AddPrefix(phyParent, logParent, name);
            const unsigned mark = EnterScanFolder(phyPrefix + name, &fi);
            const HRESULT res = EnumerateDir(parent, parent, phyPrefix + name);
            // The scan path is restored before RINOK, so a failing subtree still leaves ScanPath
            // as it was.
            LeaveScanFolder(mark);
            RINOK(res);
        }
    }
}

HRESULT CDirItems::FollowSymLinks() {
    CUIntVector dropped;
    // A link was counted as a plain file when it was added. Its count and size come off first, and
    // are added back as a folder or a file according to the target. A link to a folder becomes a
    // folder item, but its contents are not scanned here.
    for (unsigned i = 0; i < Items.Size(); i++) {
        CDirItem &di = Items[i];
        if (!di.IsSymLink() || di.IsAltStream) continue;
        const UString path = GetPhyPath(i);
        Stat.NumFiles--;
        Stat.FilesSize -= di.Size;
        CFileInfo fi;
        if (!FindExactPath(path, fi, ELinkRule::kFollow)) {
            dropped.Add(i);
            RINOK(AddError(path));
            continue;
        }
        di.Size = fi.Size;
        di.CTime = fi.CTime;
        di.ATime = fi.ATime;
        di.MTime = fi.MTime;
        di.Attrib = fi.Attrib;
        di.Uid = fi.Uid;
        di.Gid = fi.Gid;
        if (di.IsDir()) {
            Stat.NumDirs++;
        } else {
            Stat.NumFiles++;
            Stat.FilesSize += di.Size;
        }
    }
    // Deleting from the back keeps the indices still waiting in dropped valid.
    for (unsigned k = dropped.Size(); k != 0;)
        Items.Delete(dropped[--k]);
    return S_OK;
}

HRESULT CDirItems::EnumerateItems2(const UString &phyPrefix, const UString &logPrefix, const UStringVector &filePaths,
                                   UStringVector *requestedPaths) {
    // Each path's own folder part becomes a physical prefix under phyPrefix, while its logical
    // parent stays logPrefix. Example: "d/e/f.txt" is read from phyPrefix + "d/e/f.txt" and stored
    // as logPrefix + "f.txt".
    const int phyParent = phyPrefix.IsEmpty() ? -1 : AddPrefix(-1, -1, phyPrefix);
    const int logParent = logPrefix.IsEmpty() ? -1 : AddPrefix(-1, -1, logPrefix);

    for (unsigned i = 0; i < filePaths.Size(); i++) {
        const UString &filePath = filePaths[i];
        const UString phyPath = phyPrefix + filePath;
        CFileInfo fi;
        // A path that is not found is only an error; the list goes on unless the callback says
        // stop.
        if (!fi.Find(phyPath)) {
            const HRESULT res = AddError(phyPath);
            if (res != S_OK) return res;
            continue;
        }
        // Only paths that were found are reported back.
        if (requestedPaths) requestedPaths->Add(phyPath);

        const int delimiter = filePath.ReverseFind_PathSepar();
        int phyParentCur = phyParent;
        UString phyPrefixCur;
        if (delimiter >= 0) {
            phyPrefixCur = filePath.Left((unsigned)delimiter + 1);
            phyParentCur = AddPrefix(phyParent, logParent, phyPrefixCur);
        }
        AddDirFileInfo(phyParentCur, logParent, -1, fi);
        if (fi.IsDir()) {
            const UString name = fi.Name + L'/';
            // Below a named folder the physical parent is the path's folder part, but the logical
            // parent is logPrefix, so the tree keeps its shape inside the archive.
            const int parent = AddPrefix(phyParentCur, logParent, name);
            const unsigned mark = EnterScanFolder(phyPrefix + phyPrefixCur + name, &fi);
            const HRESULT res = EnumerateDir(parent, parent, phyPrefix + phyPrefixCur + name);
            LeaveScanFolder(mark);
            RINOK(res);
        }
    }
    ReserveDown();
    return S_OK;
}

namespace {

// Declared ahead, because this function and EnumerateDirItems_Spec call each other.
HRESULT EnumerateDirItems(const NWildcard::CCensorNode &curNode, int phyParent, int logParent, const UString &phyPrefix,
                          const UStringVector &addArchivePrefix, CDirItems &dirItems, bool enterToSubFolders);

// folderInfo describes the folder entered (nullptr: looked up when needed).
HRESULT EnumerateDirItems_Spec(const NWildcard::CCensorNode &curNode, int phyParent, int logParent,
                               const UString &curFolderName, const UString &phyPrefix,
                               const UStringVector &addArchivePrefix, CDirItems &dirItems, bool enterToSubFolders,
                               const CFileInfo *folderInfo) {
    const UString name = curFolderName + L'/';
    // The folder's prefix goes under both parents, and the scan inside uses that one index for
    // both.
    const int parent = dirItems.AddPrefix(phyParent, logParent, name);
    const unsigned numItems = dirItems.Items.Size();
    const unsigned mark = dirItems.EnterScanFolder(phyPrefix + name, folderInfo);
    const HRESULT res =
        EnumerateDirItems(curNode, parent, parent, phyPrefix + name, addArchivePrefix, dirItems, enterToSubFolders);
    dirItems.LeaveScanFolder(mark);
    // A folder that gave nothing keeps no prefix: deeper empty folders have dropped theirs already.
    if (numItems == dirItems.Items.Size()) dirItems.DeleteLastPrefix();
    return res;
}

// True when every include item is a single, non-recursive name without wildcards, so each can be
// looked up directly; a node with no include items also qualifies.
bool CanUseDirectNames(const NWildcard::CCensorNode &curNode) {
    for (unsigned i = 0; i < curNode.IncludeItems.Size(); i++) {
        const NWildcard::CItem &item = curNode.IncludeItems[i];
        if (item.Recursive || item.PathParts.Size() != 1) return false;
        if (DoesNameContainWildcard(item.PathParts.Front())) return false;
    }
    return true;
}

HRESULT EnumerateDirectNames(const NWildcard::CCensorNode &curNode, int phyParent, int logParent,
                             const UString &phyPrefix, CDirItems &dirItems) {
    // Sub nodes entered through an include item are marked off here, so the second loop does not
    // scan them again.
    CBoolVector needEnterVector;
    for (unsigned i = 0; i < curNode.SubNodes.Size(); i++)
        needEnterVector.Add(true);

    for (unsigned i = 0; i < curNode.IncludeItems.Size(); i++) {
        const NWildcard::CItem &item = curNode.IncludeItems[i];
        const UString &name = item.PathParts.Front();
        UString fullPath = phyPrefix + name;
        // With no prefix, an empty name on a folder-only item means the root folder.
        if (phyPrefix.IsEmpty() && name.IsEmpty() && !item.ForFile) fullPath = L"/";
        // A name that may be a file is taken as it is, so a named link is stored as the link a
        // folder scan would find (unless links are followed); a name that must be a folder
        // ("name/") goes through a link to the folder.
        CFileInfo fi;
        if (!fi.Find(fullPath, !item.ForFile)) {
            RINOK(dirItems.AddError(fullPath));
            continue;
        }
        const bool isDir = fi.IsDir();
        if ((isDir && !item.ForDir) || (!isDir && !item.ForFile)) {
            // A match of the wrong kind is an error with E_FAIL as its code.
            RINOK(dirItems.AddError(fullPath, (DWORD)E_FAIL));
            continue;
        }
        {
            UStringVector pathParts;
            pathParts.Add(fi.Name);
            // An item that the censor excludes, checked as a one-part path, is skipped without an
            // error.
            if (curNode.CheckPathToRoot(false, pathParts, !isDir)) continue;
        }
        dirItems.AddDirFileInfo(phyParent, logParent, -1, fi);
        if (!isDir) continue;

        UStringVector addArchivePrefixNew;
        const NWildcard::CCensorNode *nextNode = nullptr;
        // A sub node of the same name guides the scan inside. Otherwise the current node goes on,
        // with the name kept as an archive prefix part that later checks put in front of each
        // entry's name.
        const int index = curNode.FindSubNode(name);
        if (index >= 0) {
            needEnterVector[(unsigned)index] = false;
            nextNode = &curNode.SubNodes[(unsigned)index];
        } else {
            nextNode = &curNode;
            addArchivePrefixNew.Add(name);
        }
        RINOK(EnumerateDirItems_Spec(*nextNode, phyParent, logParent, fi.Name, phyPrefix, addArchivePrefixNew, dirItems,
                                     true, &fi));
    }

    // Sub nodes not reached through an include item name folders to scan. A missing one is an
    // error only when that node includes something itself.
    for (unsigned i = 0; i < curNode.SubNodes.Size(); i++) {
        if (!needEnterVector[i]) continue;
        const NWildcard::CCensorNode &nextNode = curNode.SubNodes[i];
        const UString fullPath = phyPrefix + nextNode.Name;
        CFileInfo fi;
        const CFileInfo *folderInfo = nullptr; // none for the root
        if (!(phyPrefix.IsEmpty() && nextNode.Name.IsEmpty())) {
            folderInfo = &fi;
            if (!fi.Find(fullPath, true)) {
                if (!nextNode.AreThereIncludeItems()) continue;
                RINOK(dirItems.AddError(fullPath));
                continue;
            }
            // A sub node that turns out to be a file is an error with E_FAIL.
            if (!fi.IsDir()) {
                RINOK(dirItems.AddError(fullPath, (DWORD)E_FAIL));
                continue;
            }
        }
        RINOK(EnumerateDirItems_Spec(nextNode, phyParent, logParent, nextNode.Name, phyPrefix, UStringVector(),
                                     dirItems, false, folderInfo));
    }
    return S_OK;
}

HRESULT EnumerateDirItems(const NWildcard::CCensorNode &curNode, int phyParent, int logParent, const UString &phyPrefix,
                          const UStringVector &addArchivePrefix, CDirItems &dirItems, bool enterToSubFolders) {
    // Once a node's patterns need sub folders, recursion stays on for everything below.
    if (!enterToSubFolders && curNode.NeedCheckSubDirs()) enterToSubFolders = true;
    RINOK(dirItems.ScanProgress(phyPrefix));

    // Names without wildcards are looked up one by one: the folder itself may be huge or unreadable.
    if (addArchivePrefix.IsEmpty() && !enterToSubFolders && CanUseDirectNames(curNode))
        return EnumerateDirectNames(curNode, phyParent, logParent, phyPrefix, dirItems);

    // A scan that begins by listing this folder starts its scan path here.
    const unsigned scanMark = dirItems.ScanPath.Size();
    if (dirItems.ScanPath.IsEmpty()) dirItems.EnterScanFolder(phyPrefix, nullptr);
    CEnumerator enumerator(phyPrefix + L'*');
    // The archive prefix parts come first, then the entry name is appended for each check.
    UStringVector parts = addArchivePrefix;
    CFileInfo fi; // one for all entries: its name buffer is reused
    // One vector of path parts serves every entry: the entry's name goes on its end and comes
    // off again, and what the censor check puts in front for the parent nodes is taken back.
    const auto checkToRoot = [&](bool include, bool isDir) {
        const unsigned size = parts.Size();
        const bool matched = curNode.CheckPathToRoot(include, parts, !isDir);
        parts.DeleteFrontal(parts.Size() - size);
        return matched;
    };
    for (unsigned ttt = 0;; ttt++) {
        bool found;
        if (!enumerator.Next(fi, found)) {
            if (!enumerator.EntryFailed()) {
                RINOK(dirItems.AddError(phyPrefix));
                break;
            }
            // Only this entry failed (a link followed to nowhere): an error when it was wanted.
            const DWORD error = (DWORD)errno;
            parts.Add(fi.Name);
            // An entry is wanted when it is not excluded, and it is either included or names a sub
            // node that could lead to more.
            const bool wanted =
                !checkToRoot(false, false) &&
                (checkToRoot(true, false) || (addArchivePrefix.IsEmpty() && curNode.FindSubNode(fi.Name) >= 0));
            parts.DeleteBack();
            if (wanted) RINOK(dirItems.AddError(phyPrefix + fi.Name, error));
            continue;
        }
        if (!found) break;
        if (dirItems.Callback && (ttt & 0xFFF) == 0xFFF) RINOK(dirItems.ScanProgress(phyPrefix));

        const bool isDir = fi.IsDir();
        parts.Add(fi.Name);
        // An excluded entry is dropped together with its whole subtree.
        if (checkToRoot(false, isDir)) {
            parts.DeleteBack();
            continue;
        }
        const bool include = checkToRoot(true, isDir);
        // An included folder is scanned whole, whatever the deeper patterns say.
        const bool enterToSubFolders2 = enterToSubFolders || include;
        const NWildcard::CCensorNode *nextNode = nullptr;
        // Sub nodes are looked up only while no archive prefix is pending, that is, while curNode
        // belongs to this very folder.
        if (isDir && addArchivePrefix.IsEmpty()) {
            const int index = curNode.FindSubNode(fi.Name);
            if (index >= 0) nextNode = &curNode.SubNodes[(unsigned)index];
        }
        // A link back up to a folder being scanned would be followed without end.
        if ((include || nextNode || (isDir && enterToSubFolders2)) && dirItems.IsScanLoop(fi)) {
            parts.DeleteBack();
            RINOK(dirItems.AddError(phyPrefix + fi.Name, ELOOP));
            continue;
        }
        // A folder entered only to reach deeper matches is not added itself;
        // EnumerateDirItems_Spec drops its prefix if nothing was found under it.
        if (include) dirItems.AddDirFileInfo(phyParent, logParent, -1, fi);
        HRESULT res = S_OK;
        if (nextNode)
            res = EnumerateDirItems_Spec(*nextNode, phyParent, logParent, fi.Name, phyPrefix, UStringVector(), dirItems,
                                         enterToSubFolders2, &fi);
        else if (isDir && enterToSubFolders2)
            res = EnumerateDirItems_Spec(curNode, phyParent, logParent, fi.Name, phyPrefix, parts, dirItems,
                                         enterToSubFolders2, &fi);
        parts.DeleteBack();
        RINOK(res);
    }
    // Takes ScanPath back to its size on entry, dropping the folders that were added for the start
    // of this scan.
    dirItems.LeaveScanFolder(scanMark);
    return S_OK;
}

} // namespace

HRESULT EnumerateItems(const NWildcard::CCensor &censor, NWildcard::ECensorPathMode pathMode,
                       const UString &addPathPrefix, CDirItems &dirItems) {
    for (unsigned i = 0; i < censor.Pairs.Size(); i++) {
        const NWildcard::CPair &pair = censor.Pairs[i];
        const int phyParent = pair.Prefix.IsEmpty() ? -1 : dirItems.AddPrefix(-1, -1, pair.Prefix);
        int logParent = -1;
        // With absolute paths the logical parent is the physical prefix itself, so archive paths
        // keep it. Otherwise only addPathPrefix, if any, goes in front.
        if (pathMode == NWildcard::k_AbsPath)
            logParent = phyParent;
        else if (!addPathPrefix.IsEmpty())
            logParent = dirItems.AddPrefix(-1, -1, addPathPrefix);
        RINOK(EnumerateDirItems(pair.Head, phyParent, logParent, pair.Prefix, UStringVector(), dirItems, false));
    }
    // Runs once, after every censor pair has been scanned.
    dirItems.ReserveDown();
    return S_OK;
}
