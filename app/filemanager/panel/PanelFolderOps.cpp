// The panel's commands that change the shown folder in place: new folder, new file, rename and
// delete, on disk folders and archive folders alike.
#include <memory>

#include "CellText.h"
#include "FolderOperations.h"
#include "Panel.h"
#include "combowindow.h"
#include "common/IntToString.h"
#include "dialogcodes.h"
#include "FileMenu.h"
#include "UpdateCallback100.h"
#include "ZipRegistry.h"
#include "archive/agent/Agent.h"
#include "messagebox.h"
#include "progresswindow.h"
#include "windows/FileFind.h"
#include "windows/FileName.h"

using namespace NWindows;

// Only the last component is checked, and only "." and ".." are refused: "a/.." fails, while "a/b"
// and an empty name pass.
bool IsCorrectFsName(const UString &name) {
    const int pos = name.ReverseFind(L'/');
    const UString last = name.Ptr(pos + 1);
    return last != L"." && last != L"..";
}

// Always returns true. Components that exist on disk are kept as they are; from the first empty or
// missing one on, trailing spaces and dots are trimmed. Example: base "/home/u/" and name "new. "
// give "new". An existing component that is not a folder makes the result the name unchanged.
bool CorrectFsPath(const UString &base, const UString &name, UString &result) {
    result.Empty();
    UString prefix = base;
    unsigned start = 0;
    // For an absolute name, the base is dropped and the root prefix is copied, so lookups use the
    // name alone.
    if (NFile::NName::IsAbsolutePath(name)) {
        prefix.Empty();
        start = NFile::NName::GetRootPrefixSize(name);
        result.SetFrom(name, start);
    }
    // A name that is empty or only a root gives that root, or an empty result.
    if (start >= name.Len()) return true;
    const UString rest = name.Ptr(start);
    UStringVector parts;
    {
        UString part;
        for (unsigned i = 0; i < rest.Len(); i++) {
            if (rest[i] == L'/') {
                parts.Add(part);
                part.Empty();
            } else
                part += rest[i];
        }
        parts.Add(part);
    }
    bool checking = true;
    FOR_VECTOR(i, parts) {
        UString part = parts[i];
        if (checking) {
            NFile::NFind::CFileInfo fi;
            if (!part.IsEmpty() && fi.Find(prefix + result + part)) {
                if (!fi.IsDir()) {
                    result = name;
                    return true;
                }
            } else
                checking = false;
        }
        if (!checking)
            while (!part.IsEmpty() && (part.Back() == L' ' || part.Back() == L'.'))
                part.DeleteBack();
        result += part;
        if (i + 1 < parts.Size()) result += L'/';
    }
    return true;
}

HRESULT CThreadFolderOperations::ProcessVirt() {
    // Dispatches on kind. For a delete, an empty index list is passed as a null pointer.
    if (!folderOperations) return E_NOINTERFACE;
    switch (kind) {
    case kCreateFolder:
        return folderOperations->CreateFolder(name, updateCallback);
    case kDelete: {
        const HRESULT res =
            folderOperations->Delete(indices.IsEmpty() ? nullptr : &indices[0], indices.Size(), updateCallback);
        // Only when namesFailedItem is set is the name of the item being deleted at the failure
        // recorded.
        if (res != S_OK && res != E_ABORT && namesFailedItem && !updateCallbackSpec->deletingName.IsEmpty())
            errorPaths.Add(updateCallbackSpec->deletingName);
        return res;
    }
    case kRename:
        if (indices.Size() != 1) return E_INVALIDARG;
        return folderOperations->Rename(indices[0], name, updateCallback);
    default:
        return E_FAIL;
    }
}

HRESULT CThreadFolderOperations::DoOperation(CPanel &panel, const UString &title, const UString &errorTitle) {
    // The callback reports through the progress window; the password of the innermost archive
    // level is used, so an encrypted archive can be rewritten.
    updateCallbackSpec = new CUpdateCallback100Imp;
    updateCallback = updateCallbackSpec;
    updateCallbackSpec->progress = progressWindow;
    updateCallbackSpec->Init();
    if (!panel.parentFolders.IsEmpty()) {
        const CFolderLink &link = panel.parentFolders.Back();
        updateCallbackSpec->password_defined = link.UsePassword;
        updateCallbackSpec->password = link.Password;
    }
    // The callback is already built but not used when there is no progress window.
    if (!progressWindow) return E_FAIL;
    progressWindow->sync.Set_FinalError(errorTitle, UString());
    CPanelBusyGuard busy(panel);
    // A nonzero return from Create gives E_FAIL; otherwise the operation's result is returned.
    const int res = Create(title, nullptr);
    // The caller reloads the list with a fresh selection; a reload that keeps the old selection
    // would read the items by indices the operation has just changed.
    panel.refreshPending = false;
    if (res != 0) return E_FAIL;
    return result;
}

bool CPanel::CorrectFsPath(const UString &path, UString &result) {
    // Resolves the name against the shown disk folder.
    return ::CorrectFsPath(GetFsPath(), path, result);
}

bool CPanel::CheckBeforeUpdate(const wchar_t *operationName) {
    if (!folderOperations) {
        MessageBoxErrorLang(L"不支持当前操作");
        return false;
    }
    // From the shown folder outwards: level n is the shown folder, level i < n the folder that
    // holds the archive of entry i.
    for (int i = (int)parentFolders.Size(); i >= 0; i--) {
        // Example with one level open: first currentFolder, reported with that level's
        // VirtualPath, then the folder that holds the archive, reported with its own path. The
        // first read-only folder stops the update.
        IFolderFolder *folder =
            i == (int)parentFolders.Size() ? currentFolder : parentFolders[(unsigned)i].ParentFolder;
        if (!IsReadOnlyFolder(folder)) continue;
        UString m(operationName);
        m.Add_LF();
        m += L"不支持当前操作";
        m.Add_LF();
        m += MaskedPath(i == 0 ? GetFolderPath(folder) : parentFolders[(unsigned)i - 1].VirtualPath);
        m.Add_LF();
        m += L"只读";
        MessageBoxMyError(m);
        return false;
    }
    return true;
}

bool CPanel::CanChangeFolder(const wchar_t *errorText) {
    return CheckBeforeUpdate(errorText);
}

namespace {

// Failures reach the user through the progress window's final error box.
HRESULT RunFolderOperation(CPanel &panel, int kind, const CRecordVector<UInt32> &indices, const UString &name,
                           const wchar_t *title, const wchar_t *errorTitle) {
    CSwitchesSaver off(panel);
    CThreadFolderOperations op;
    op.kind = kind;
    op.folderOperations = panel.folderOperations;
    op.indices = indices;
    op.name = name;
    // Failed item names are collected only for deletes in a disk folder.
    op.namesFailedItem = kind == CThreadFolderOperations::kDelete && panel.IsFSFolder();
    return op.DoOperation(panel, UString(title), UString(errorTitle));
}

bool AskName(const wchar_t *title, const wchar_t *prompt, const UString &proposed, UString &name) {
    auto info = std::make_shared<combo_info>();
    info->title = title;
    info->prompt = prompt;
    info->value = proposed;
    // On cancel, false is returned and name is left as it was.
    if (show_combowindow(info) != dialog_result::ok) return false;
    name = info->value;
    return true;
}

} // namespace

void CPanel::DeleteItems(bool) {
    CRecordVector<UInt32> indices;
    GetOperatedItemIndices(indices);
    if (indices.IsEmpty()) return;
    if (!CheckBeforeUpdate(L"无法删除文件或文件夹.")) return;
    UString title, text;
    // One item is named in the prompt, with different wording for a folder and a file; several are
    // given only as a count.
    if (indices.Size() == 1) {
        const int index = (int)indices[0];
        const UString path = MaskedItemName(GetItemRelPath2(index));
        if (IsItem_Folder(index)) {
            title = L"确认文件夹删除";
            text = MyFormatNew(UString(L"确实要删除文件夹{0}以及全部内容吗？"), path);
        } else {
            title = L"确认文件删除";
            text = MyFormatNew(UString(L"确实要删除 {0}吗？"), path);
        }
    } else {
        title = L"确认删除多个文件";
        wchar_t num[32];
        ConvertUInt32ToString(indices.Size(), num);
        text = MyFormatNew(UString(L"确实要删除这 {0} 项？"), UString(num));
    }
    // Only the OK answer goes on to the delete.
    if (::MessageBoxW(GetParent(), text, title, 1044) != dialog_result::ok) return;
    CSelectedState before;
    SaveSelectedState(before);
    const HRESULT res = RunFolderOperation(*this, CThreadFolderOperations::kDelete, indices, UString(), L"正在删除...",
                                           L"无法删除文件或文件夹.");
    RefreshTitle(true);
    // Not made on an archive another program changed: what is still there stays selected, to do it again.
    RefreshListCtrl(res == k_ArchiveChangedOnDisk ? before : CSelectedState());
}

void CPanel::CreateFolder() {
    if (!CheckBeforeUpdate(L"无法创建文件夹")) return;
    UString name;
    if (!AskName(L"新建文件夹", L"文件夹名称：", UString(L"新建文件夹"), name)) return;
    // Refused names stop before any change; in a disk folder, the name is then corrected against
    // existing folders.
    if (!IsCorrectFsName(name)) {
        MessageBoxError(E_INVALIDARG);
        return;
    }
    if (IsFSFolder()) {
        UString corrected;
        CorrectFsPath(name, corrected);
        name = corrected;
    }
    CSelectedState before;
    SaveSelectedState(before);
    const HRESULT res = RunFolderOperation(*this, CThreadFolderOperations::kCreateFolder, CRecordVector<UInt32>(), name,
                                           L"新建文件夹", L"无法创建文件夹");
    RefreshTitle(true);
    RefreshListCtrl(res == k_ArchiveChangedOnDisk ? before : CSelectedState());
}

void CPanel::CreateFile() {
    if (!CheckBeforeUpdate(L"无法新建文件")) return;
    // An archive takes no empty new file: refused before the name is asked.
    if (!parentFolders.IsEmpty()) {
        MessageBoxErrorLang(L"不支持当前操作");
        return;
    }
    UString name;
    if (!AskName(L"新建文件", L"文件名：", UString(L"新建文件.txt"), name)) return;
    CSwitchesSaver off(*this);
    if (IsFSFolder()) {
        UString corrected;
        CorrectFsPath(name, corrected);
        name = corrected;
    }
    // Runs directly, with no progress window or callback; on success, the list reloads with no
    // selection kept.
    const HRESULT res = folderOperations->CreateFile(name, nullptr);
    if (res == S_OK)
        RefreshListCtrl(CSelectedState());
    else
        MessageBoxError(res, L"无法新建文件");
}

// Renames the focused item in place; inside an archive the archive is rewritten behind the
// progress window.
void CPanel::RenameFile() {
    CRecordVector<UInt32> indices;
    GetOperatedItemIndices(indices);
    if (indices.Size() != 1) return;
    if (!CheckBeforeUpdate(L"无法重命名文件")) return;
    const int index = (int)indices[0];
    UString name;
    if (!AskName(L"重命名", L"新名称：", GetItemName(index), name)) return;
    // An empty or unchanged name ends quietly.
    if (name.IsEmpty() || name == GetItemName(index)) return;
    if (name.Find(L'/') >= 0 || !IsCorrectFsName(name)) {
        MessageBoxError(E_INVALIDARG);
        return;
    }
    CSelectedState state;
    SaveSelectedState(state);
    const HRESULT res =
        RunFolderOperation(*this, CThreadFolderOperations::kRename, indices, name, L"正在重命名...", L"无法重命名文件");
    // After a rename, the new name is focused and selected; if the archive was changed by another
    // program, the old selection is kept.
    if (res != k_ArchiveChangedOnDisk) {
        state = CSelectedState();
        state.FocusedName = name;
        state.SelectedNames.Add(name);
    }
    RefreshTitle(true);
    RefreshListCtrl(state);
}
