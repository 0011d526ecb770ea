// Which folder the panel shows and how it gets there: binding to a full path (through archive
// files), one level up, into an item, the root and drives levels, and the folder history.
#include <QDir>
#include <QFileDialog>

#include "Panel.h"
#include "FSDrives.h"
#include "RootFolder.h"
#include "PanelHost.h"
#include "windows/FileDir.h"
#include "windows/FileName.h"
#include "windows/PropVariant.h"
#include "WideQString.h"

using namespace NWindows;

// LoadFullPathAndShow trims folderHistory to this many entries, newest first.
static const unsigned kHistoryMax = 10;

// Returns empty for a null folder, a failed GetFolderProperty call, or a kpidPath value that is
// not a string.
UString GetFolderPath(IFolderFolder *folder) {
    if (!folder) return UString();
    NCOM::CPropVariant prop;
    if (folder->GetFolderProperty(kpidPath, &prop) == S_OK && prop.vt == VT_BSTR) return UString(prop.bstrVal);
    return UString();
}

// The file is removed before its folder, so the folder is emptied before RemoveDir runs; each step
// is skipped when its path is empty.
void CTempFileInfo::DeleteDirAndFile() const {
    if (!FilePath.IsEmpty()) NFile::NDir::DeleteFileAlways(FilePath);
    if (!FolderPath.IsEmpty()) NFile::NDir::RemoveDir(FolderPath);
}

// Temporary copies go with the link only when NeedDelete is set.
CFolderLink::~CFolderLink() {
    if (NeedDelete) DeleteDirAndFile();
}

// Everything is released first, so a null folder leaves the panel with no folder and returns S_OK.
// Each optional interface stays null when the folder lacks it; the result is that of the
// IFolderOperations query, so a folder without operations is still set but a failure code comes
// back.
HRESULT CPanel::SetNewFolder(IFolderFolder *folder) {
    ReleaseFolder();
    if (!folder) return S_OK;
    currentFolder = folder;
    currentFolder.QueryInterface(IID_IFolderCompare, &folderCompare);
    currentFolder.QueryInterface(IID_IFolderGetItemName, &folderGetItemName);
    currentFolder.QueryInterface(IID_IArchiveGetRawProps, &folderRawProps);
    currentFolder.QueryInterface(IID_IFolderAltStreams, &folderAltStreams);
    return currentFolder.QueryInterface(IID_IFolderOperations, &folderOperations);
}

// Helper interfaces are released before currentFolder, which they were queried from; the
// deleted-items flag belongs to the old folder and is reset.
void CPanel::ReleaseFolder() {
    folderCompare.Release();
    folderGetItemName.Release();
    folderRawProps.Release();
    folderAltStreams.Release();
    folderOperations.Release();
    currentFolder.Release();
    hasDeletedItems = false;
}

void CPanel::SetToRootFolder() {
    ReleaseFolder();
    CRootFolder *root = new CRootFolder;
    // The smart pointer holds a reference to the root before Init runs and before SetNewFolder
    // takes its own.
    CMyComPtr<IFolderFolder> folder = root;
    root->Init();
    SetNewFolder(folder);
}

// Joins each level's ParentFolderPath, RelPath and '/', then the current folder's own path.
// Example: a link with ParentFolderPath "/home/u/" and RelPath "a.zip", and a current folder path
// "docs/", give "/home/u/a.zip/docs/". Without mainWin the prefix is left as it was.
void CPanel::LoadFullPath() {
    if (!mainWin) return;
    currentFolderPrefix.Empty();
    FOR_VECTOR(i, parentFolders) {
        const CFolderLink &link = parentFolders[i];
        currentFolderPrefix += link.ParentFolderPath;
        currentFolderPrefix += link.RelPath;
        currentFolderPrefix += L'/';
    }
    currentFolderPrefix += GetFolderPath(currentFolder);
    // Up is disabled only when the whole prefix is exactly "/".
    mainWin->set_up_enabled(currentFolderPrefix != L"/");
}

void CPanel::LoadFullPathAndShow() {
    LoadFullPath();
    if (!currentFolderPrefix.IsEmpty()) {
        NSynchronization::CCriticalSectionLock lock(historyLock);
        // Walks backwards so that Delete never shifts an entry not yet checked; duplicates that
        // differ only in case are removed too.
        for (unsigned i = folderHistory.Size(); i != 0;) {
            i--;
            if (folderHistory[i].IsEqualTo_NoCase(currentFolderPrefix)) folderHistory.Delete(i);
        }
        // The shown path goes to the front, so the history runs from newest to oldest.
        folderHistory.Insert(0, currentFolderPrefix);
        while (folderHistory.Size() > kHistoryMax)
            folderHistory.DeleteBack();
    }
    RefreshTitle(false);
}

void CPanel::FoldersHistory(UStringVector &list) {
    NSynchronization::CCriticalSectionLock lock(historyLock);
    // Copies the list under the same lock that the writers take.
    list = folderHistory;
}

void CPanel::ClearFoldersHistory() {
    NSynchronization::CCriticalSectionLock lock(historyLock);
    folderHistory.Clear();
}

// Changed copies of this level are offered for write-back before the folder that holds them is
// released. When no level is open, the panel is simply left with no folder.
void CPanel::CloseOneLevel() {
    OfferChangedCopiesOfLevel();
    ReleaseFolder();
    if (parentFolders.IsEmpty()) return;
    {
        CFolderLink &link = parentFolders.Back();
        // The folder that holds the archive is restored; when outer archive levels remain,
        // OpenParentArchiveFolder is called as well.
        if (link.ParentFolder) {
            SetNewFolder(link.ParentFolder);
            if (parentFolders.Size() > 1) OpenParentArchiveFolder();
        } else if (parentFolders.Size() >= 2) {
            OpenParentArchiveFolder();
        }
    }
    // The link goes last, after the folder it held has been rebound; leaving the last level
    // restores the disk flat-mode setting.
    parentFolders.DeleteBack();
    if (parentFolders.IsEmpty()) flatMode = flatModeForFs;
}

void CPanel::CloseOpenFolders() {
    // Innermost level first, so each level is offered for write-back while its parent is still
    // open.
    while (!parentFolders.IsEmpty())
        CloseOneLevel();
    flatMode = flatModeForFs;
    ReleaseFolder();
}

// The index of the item of the folder with this name that is not a folder; -1 for none.
static int FindFileItem(IFolderFolder *folder, const UString &name) {
    // The name must match exactly. An item whose IsDir property cannot be read as a boolean counts
    // as a file.
    UInt32 num = 0;
    if (!folder || folder->GetNumberOfItems(&num) != S_OK) return -1;
    for (UInt32 i = 0; i < num; i++) {
        NCOM::CPropVariant prop;
        if (folder->GetProperty(i, kpidName, &prop) != S_OK || prop.vt != VT_BSTR || name != prop.bstrVal) continue;
        NCOM::CPropVariant dir;
        if (folder->GetProperty(i, kpidIsDir, &dir) == S_OK && dir.vt == VT_BOOL && dir.boolVal != VARIANT_FALSE)
            continue;
        return (int)i;
    }
    return -1;
}

// Binds the current folder by name, component by component; stops at the first that fails.
static void WalkDown(CPanel &panel, const UString &path) {
    // pos is the start of the next component; empty components, from doubled or trailing slashes,
    // are skipped.
    unsigned pos = 0;
    while (pos < path.Len()) {
        int slash = path.Find(L'/', pos);
        if (slash < 0) slash = (int)path.Len();
        const UString part = path.Mid(pos, (unsigned)slash - pos);
        pos = (unsigned)slash + 1;
        if (part.IsEmpty()) continue;
        CMyComPtr<IFolderFolder> next;
        panel.currentFolder->BindToFolder(part, &next);
        // A component with a colon is tried as the alternate streams of the name before the colon;
        // on success the position moves back into this component so its remainder is walked in the
        // streams folder.
        if (!next && panel.folderAltStreams) {
            const int colon = part.Find(L':');
            if (colon >= 0) {
                panel.folderAltStreams->BindToAltStreams(part.Left((unsigned)colon), &next);
                if (next) pos -= part.Len() - (unsigned)colon - 1;
            }
        }
        if (!next) {
            // An archive inside the archive (a history entry such as outer.zip/inner.zip/): it is
            // opened as the next level, as opening the item does, and the walk goes on in it.
            const int index = FindFileItem(panel.currentFolder, part);
            // No file of that name: the walk stops, and the panel stays at the last level it
            // bound.
            if (index < 0) break;
            const unsigned levels = panel.parentFolders.Size();
            // currentFolderPrefix is rebuilt for the folder reached so far before the item is
            // opened from it.
            panel.LoadFullPath();
            panel.OpenItemInArchive(index, true, false, false, false, nullptr);
            // The item did not open as a new level, so the walk stops there.
            if (panel.parentFolders.Size() == levels) break;
            continue;
        }
        panel.SetNewFolder(next);
    }
}

// Open archive levels are closed from the inside until one contains fullPath; inside it, the panel
// climbs to a common folder and then walks down. If no level contains the path, it is looked up on
// disk from the longest part that exists.
HRESULT CPanel::BindToPath(const UString &fullPath, const UString &arcFormat, bool &archiveIsOpened,
                           bool &encrypted) {
    archiveIsOpened = false;
    encrypted = false;
    CSwitchesSaver saver(*this);

    while (!parentFolders.IsEmpty()) {
        const CFolderLink &link = parentFolders.Back();
        // test.zip2 beside test.zip is not inside it: the archive's path must end there or at a separator.
        const unsigned len = link.VirtualPath.Len();
        // Example: with VirtualPath "/a/test.zip", the path "/a/test.zip/x" stays in the archive,
        // but "/a/test.zip2" does not, because the character after the prefix is '2'.
        if (fullPath.IsPrefixedBy(link.VirtualPath) &&
            (fullPath.Len() == len || fullPath[len] == L'/' || (len != 0 && link.VirtualPath[len - 1] == L'/'))) {
            UString rest = fullPath.Ptr(link.VirtualPath.Len());
            if (!rest.IsEmpty() && rest[0] == L'/') rest.DeleteFrontal(1);
            // The remainder is normalized to the archive's folder-path form: "/x/y" becomes
            // "x/y/".
            if (!rest.IsEmpty() && rest.Back() != L'/') rest += L'/';
            for (;;) {
                const UString path = GetFolderPath(currentFolder);
                // An empty folder path prefixes any rest, so the climb stops at the archive root
                // at the latest.
                if (path == rest || rest.IsPrefixedBy(path)) break;
                CMyComPtr<IFolderFolder> parent;
                if (!currentFolder || currentFolder->BindToParentFolder(&parent) != S_OK || !parent)
                    throw panel_error::climb_failed;
                SetNewFolder(parent);
            }
            rest.DeleteFrontal(GetFolderPath(currentFolder).Len());
            WalkDown(*this, rest);
            return S_OK;
        }
        // This level does not hold the path: it is closed and the next outer level is checked.
        CloseOneLevel();
    }

    CloseOpenFolders();
    UString sysPath = fullPath;
    // Only absolute paths longer than "/" are looked up on disk; any other path, "/" itself
    // included, goes to the root folder as is.
    if (sysPath.IsEmpty() || sysPath[0] != L'/' || sysPath.Len() == 1) sysPath.Empty();

    NFile::NFind::CFileInfo fileInfo;
    // Trailing components are cut until an existing path with a non-empty last name is found.
    // Example: "/home/u/a.zip/docs/x" becomes "/home/u/a.zip" when only the archive file exists.
    while (!sysPath.IsEmpty()) {
        if (fileInfo.Find(sysPath)) {
            UString dir, name;
            NFile::NDir::GetFullPathAndSplit(sysPath, dir, name);
            if (!name.IsEmpty()) break;
        }
        const int slash = sysPath.ReverseFind_PathSepar();
        if (slash < 0)
            sysPath.Empty();
        else
            sysPath.DeleteFrom((unsigned)slash);
    }

    SetToRootFolder();
    CMyComPtr<IFolderFolder> newFolder;
    UString rest;
    // Nothing was found on disk: the whole path is handed to the root folder.
    if (sysPath.IsEmpty()) {
        currentFolder->BindToFolder(fullPath, &newFolder);
    } else if (fileInfo.IsDir()) {
        NFile::NName::NormalizeDirPathPrefix(sysPath);
        currentFolder->BindToFolder(sysPath, &newFolder);
    } else {
        UString dir, name;
        NFile::NDir::GetFullPathAndSplit(sysPath, dir, name);
        CTempFileInfo info;
        info.RelPath = name;
        info.FolderPath = dir;
        info.FilePath = sysPath;
        const HRESULT res = OpenItemAsArchive(nullptr, info, sysPath, arcFormat, encrypted);
        if (res == S_FALSE) {
            currentFolder->BindToFolder(dir, &newFolder);
        } else if (res != S_OK) {
            return res;
        } else {
            archiveIsOpened = true;
            parentFolders.Back().ParentFolderPath = dir;
            // The part inside the archive is walked from its root: "/home/u/a.zip/docs" leaves
            // "docs".
            rest = fullPath.Ptr(sysPath.Len());
            if (!rest.IsEmpty() && rest[0] == L'/') rest.DeleteFrontal(1);
        }
    }
    if (newFolder) {
        SetNewFolder(newFolder);
        LoadFullPath();
        return S_OK;
    }
    // Also reached when a bind failed; an empty rest then leaves the panel at the root folder.
    WalkDown(*this, rest);
    return S_OK;
}

// The list is refreshed only on S_OK; a failure code is returned with nothing refreshed.
HRESULT CPanel::BindToPathAndRefresh(const UString &path) {
    CSwitchesSaver saver(*this);
    bool archiveIsOpened = false, encrypted = false;
    const HRESULT res = BindToPath(path, UString(), archiveIsOpened, encrypted);
    if (res == S_OK) RefreshListCtrl(UString(), -1, true, UStringVector());
    return res;
}

void CPanel::OpenRootFolder() {
    CSwitchesSaver saver(*this);
    // Level by level, so a nested archive changed since it was opened is offered for write-back
    // instead of being dropped with its temporary copy.
    CloseOpenFolders();
    SetToRootFolder();
}

// Unlike OpenRootFolder, the new list is shown at once.
void CPanel::OpenDrivesFolder() {
    CloseOpenFolders();
    CFSDrives *drives = new CFSDrives;
    CMyComPtr<IFolderFolder> folder = drives;
    SetNewFolder(folder);
    RefreshListCtrl();
}

void CPanel::OpenAltStreams() {
    CRecordVector<UInt32> indices;
    GetOperatedItemIndices(indices);
    // Works for zero or one operated item; with none, the index -1 asks for the current folder's
    // own streams. Neither the path nor the list is reloaded here.
    if (indices.Size() > 1 || !folderAltStreams) return;
    CMyComPtr<IFolderFolder> newFolder;
    folderAltStreams->BindToAltStreams(indices.IsEmpty() ? (UInt32)(Int32)-1 : indices[0], &newFolder);
    if (newFolder) {
        CSwitchesSaver saver(*this);
        SetNewFolder(newFolder);
    }
}

void CPanel::OpenFolder(int index) {
    // -1 stands for the parent entry; a failed bind leaves the panel unchanged.
    if (index == -1) {
        OpenParentFolder();
        return;
    }
    CMyComPtr<IFolderFolder> newFolder;
    currentFolder->BindToFolder((UInt32)index, &newFolder);
    if (!newFolder) return;
    SetNewFolder(newFolder);
    LoadFullPath();
    RefreshListCtrl();
}

void CPanel::OpenParentFolder() {
    LoadFullPath();
    UString focusName, parentPath;
    // Example: "/home/u/docs/" gives parentPath "/home/u/" and focusName "docs". A prefix that
    // does not end in '/' or ':', has no separator, or equals one of the two special prefixes
    // tested here leaves parentPath empty, and nothing happens.
    if (!currentFolderPrefix.IsEmpty() && (currentFolderPrefix.Back() == L'/' || currentFolderPrefix.Back() == L':')) {
        focusName = currentFolderPrefix;
        focusName.DeleteBack();
        if (focusName != L"\\\\." && focusName != L"\\\\?") {
            const int slash = focusName.ReverseFind_PathSepar();
            if (slash >= 0) {
                parentPath = focusName.Left((unsigned)slash + 1);
                focusName.DeleteFrontal((unsigned)slash + 1);
            }
        }
    }
    if (parentPath.IsEmpty()) return;

    {
        CSwitchesSaver saver(*this);
        CMyComPtr<IFolderFolder> parent;
        if (currentFolder) currentFolder->BindToParentFolder(&parent);
        // The folder's own parent comes first; at an archive root, the level is closed and the
        // archive file becomes the name to focus.
        if (parent) {
            SetNewFolder(parent);
        } else {
            const bool linkWasOpen = !parentFolders.IsEmpty();
            if (linkWasOpen) {
                const CFolderLink &link = parentFolders.Back();
                parentPath = link.ParentFolderPath;
                focusName = link.RelPath;
                CloseOneLevel();
            }
            // Binding by path is needed only when no level was open or closing it left no folder.
            if (!currentFolder || !linkWasOpen) {
                bool archiveIsOpened = false, encrypted = false;
                BindToPath(parentPath, UString(), archiveIsOpened, encrypted);
            }
        }
    }
    LoadFullPath();
    UStringVector selected;
    if (!focusName.IsEmpty()) selected.Add(focusName);
    // The folder just left is focused and selected in its parent.
    RefreshListCtrl(focusName, -1, true, selected);
}

void CPanel::OpenFileName() {
    const QString file = QFileDialog::getOpenFileName(GetParent(), QObject::tr("打开文件"), QDir::homePath(),
                                                      QObject::tr("所有文件 (*.*)"));
    // The chosen file goes through BindToPath, so an archive file is opened.
    if (!file.isEmpty()) BindToPathAndRefresh(QStringToWide(file));
}

void CPanel::SetBookmark(unsigned i) {
    NSynchronization::CCriticalSectionLock lock(fastFoldersLock);
    // The list grows with empty entries up to i: setting 3 on an empty list adds four.
    while (fastFolders.Size() <= i)
        fastFolders.Add(UString());
    fastFolders[i] = currentFolderPrefix;
}

void CPanel::OpenBookmark(unsigned i) {
    UString path;
    {
        NSynchronization::CCriticalSectionLock lock(fastFoldersLock);
        // Copied under the lock, so the slow bind runs without holding it; an index never set
        // gives an empty path.
        if (i < fastFolders.Size()) path = fastFolders[i];
    }
    BindToPathAndRefresh(path);
}
