// Copy and move between the shown folder and the disk, in both directions: out of a disk or
// archive folder to a destination folder, and from disk into the shown archive folder.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "ArchiveWriteBack.h"
#include "CellText.h"
#include "Panel.h"
#include "PanelCopy.h"
#include "PanelRunner.h"
#include "ProgressThreadVirt.h"
#include "copywindow.h"
#include "overwritewindow.h"
#include "dialogcodes.h"
#include "PanelHost.h"
#include "messagebox.h"
#include "archive/agent/Agent.h"
#include "ExtractCallback.h"
#include "HashGUI.h"
#include "UpdateCallback100.h"
#include "ViewSettings.h"
#include "ZipRegistry.h"
#include "FolderOperations.h"
#include "progresswindow.h"
#include "archive/common/StreamUtils.h"
#include "windows/FileDir.h"
#include "windows/FileFind.h"
#include "windows/FileName.h"
#include "windows/PropVariant.h"
#include "windows/PropVariantConv.h"

using namespace NWindows;

namespace {

// Progress-thread job that CopyTo fills in and starts through Create; CopyTo reads its result
// right after Create returns. ProcessVirt runs Run first, then turns the result into error paths,
// the failure flag, the failed-items summary and the hash summary, in that order.
class CPanelCopyThread : public CProgressThreadVirt {
public:
    // Not owned: it points at the caller's options and is dereferenced in both ProcessVirt and
    // Run, so CopyTo sets it before Create.
    const CCopyToOptions *copyOptions = nullptr;
    CMyComPtr<IFolderOperations> folderOperations;
    CMyComPtr<IFolderFolder> folder;
    CRecordVector<UInt32> indices;
    // Raw pointer to the same object extractCallback holds; the CMyComPtr keeps it alive, and the
    // raw pointer reaches members that are not on the interface.
    CExtractCallbackImp *extractCallbackSpec = nullptr;
    CMyComPtr<IFolderOperationsExtractCallback> extractCallback;
    // Filled during the run, either as the bundle of chosen hash methods or, in test mode, as the
    // calculation sink; its results go into finalOk.message.
    CHashBundle hash;
    // Set only when exactly one item is copied, and used as the name in the hash summary.
    UString firstFilePath;

    HRESULT ProcessVirt() override {
        const HRESULT res = Run();
        // A run that failed inside an item (a full disk) names that item in its box: by the file's
        // full path where the engine gave it.
        if (res != S_OK && res != E_ABORT && extractCallbackSpec->ItemStarted) {
            const UString diskPath = extractCallbackSpec->ItemDiskPathOfFailure(res);
            errorPaths.Add(diskPath.IsEmpty() ? extractCallbackSpec->CurrentFilePath : diskPath);
        }
        // Failures listed outside any item (links not made at the end) name their entries: no box repeats them.
        if (res != E_ABORT && extractCallbackSpec->FailureListedBetweenItems(res)) failureListed = true;
        // Runs on every outcome, a cancelled run included.
        extractCallbackSpec->AddFailedItemsSummary();
        const CCopyToOptions &o = *copyOptions;
        // The summary needs a fully clean run: for example, res S_OK with one message error adds
        // no hash lines.
        if (res == S_OK && !extractCallbackSpec->ThereAreMessageErrors && (!o.hashMethods.IsEmpty() || o.testMode))
            AddHashBundleRes(finalOk.message, hash, firstFilePath);
        return res;
    }

private:
    // Test mode extracts the items in place through IArchiveFolder with current paths and
    // ask-on-overwrite, and a folder that is not an archive gives E_NOTIMPL; any other run is a
    // plain CopyTo, copy or move, on the folder operations.
    HRESULT Run() {
        const CCopyToOptions &o = *copyOptions;
        // An empty list must not be indexed, so it passes a null pointer with a count of zero.
        const UInt32 *items = indices.IsEmpty() ? nullptr : &indices[0];
        if (o.testMode) {
            CMyComPtr<IArchiveFolder> archiveFolder;
            folder.QueryInterface(IID_IArchiveFolder, &archiveFolder);
            if (!archiveFolder) return E_NOTIMPL;
            CMyComPtr<IFolderArchiveExtractCallback> callback;
            // The extract callback must also offer IFolderArchiveExtractCallback; a failed query
            // is returned unchanged.
            const HRESULT res = extractCallback.QueryInterface(IID_IFolderArchiveExtractCallback, &callback);
            if (res != S_OK) return res;
            return archiveFolder->Extract(items, indices.Size(), o.includeAltStreams, o.replaceAltStreamChars,
                                          NExtract::NPathMode::kCurPaths, NExtract::NOverwriteMode::kAsk, o.destFolder,
                                          1, callback);
        }
        return folderOperations->CopyTo(o.moveMode, items, indices.Size(), o.includeAltStreams, o.replaceAltStreamChars,
                                        o.destFolder, extractCallback);
    }
};

// The smallest encrypted file of an archive level: the item a password is checked on.
struct CEncryptedItem {
    // The reference keeps the item's folder bound after the recursive search has left it; found
    // stays false until the first encrypted file is seen.
    CMyComPtr<IFolderFolder> folder;
    UInt32 index = 0;
    UInt64 size = 0;
    bool found = false;
};

// True only when the read succeeds, the value is VT_BOOL and it is not false; an unreadable item
// therefore counts as neither a folder nor encrypted.
bool GetBoolProp(IFolderFolder *folder, UInt32 index, PROPID id) {
    NCOM::CPropVariant prop;
    return folder->GetProperty(index, id, &prop) == S_OK && prop.vt == VT_BOOL && prop.boolVal != VARIANT_FALSE;
}

// One pass over the tree below the folder; abort stops it (the run was cancelled).
HRESULT FindSmallestEncryptedItem(IFolderFolder *folder, CEncryptedItem &best, CProgressSync &sync, int depth = 0) {
    // A null folder, or a depth past 256, ends that branch quietly, and the search keeps what it
    // found so far.
    if (!folder || depth > 256) return S_OK;
    UInt32 num = 0;
    // A folder whose count cannot be read is treated as empty.
    if (folder->GetNumberOfItems(&num) != S_OK) return S_OK;
    for (UInt32 i = 0; i < num; i++) {
        if (GetBoolProp(folder, i, kpidIsDir)) {
            // Cancellation is polled once per subfolder, and E_ABORT climbs out of every recursion
            // level through RINOK.
            RINOK(sync.CheckStop());
            CMyComPtr<IFolderFolder> sub;
            // A subfolder that cannot be bound or loaded is skipped, not reported.
            if (folder->BindToFolder(i, &sub) != S_OK || !sub) continue;
            if (sub->LoadItems() != S_OK) continue;
            RINOK(FindSmallestEncryptedItem(sub, best, sync, depth + 1));
            continue;
        }
        if (!GetBoolProp(folder, i, kpidEncrypted)) continue;
        UInt64 size = 0;
        NCOM::CPropVariant prop;
        // An unknown size becomes the largest UInt64, so any known size beats it; with sizes 500,
        // unknown and 200 the pick goes 500, stays 500, then becomes 200.
        if (folder->GetProperty(i, kpidSize, &prop) != S_OK || !ConvertPropVariantToUInt64(prop, size))
            size = (UInt64)(Int64)-1;
        // The strict comparison keeps the first item found when two sizes tie.
        if (!best.found || size < best.size) {
            best.folder = folder;
            best.index = i;
            best.size = size;
            best.found = true;
        }
    }
    return S_OK;
}

// The root folder of the archive level the folder belongs to.
CMyComPtr<IFolderFolder> ArchiveRoot(IFolderFolder *folder) {
    // Climbs parent by parent until BindToParentFolder fails or yields null, capped at 4096 steps;
    // it returns the last folder reached, which is null for null input.
    CMyComPtr<IFolderFolder> cur = folder;
    for (unsigned i = 0; i < 4096 && cur; i++) {
        CMyComPtr<IFolderFolder> parent;
        if (cur->BindToParentFolder(&parent) != S_OK || !parent) break;
        cur = parent;
    }
    return cur;
}

// Tests one item with the password: only a clean decode counts as the right password.
class CPasswordCheckCallback : public IFolderArchiveExtractCallback,
                               public ICryptoGetTextPassword,
                               public CMyUnknownImp {
public:
    COM_UNKNOWN_IMP(IFolderArchiveExtractCallback, ICryptoGetTextPassword)

    UString password;
    // Left null, progress never stops the test.
    CProgressSync *sync = nullptr;
    bool tested = false;
    bool failed = false;

    HRESULT SetTotal(UInt64) override { return S_OK; }
    // Each progress report polls the stop flag, so a cancel aborts the test extraction.
    HRESULT SetCompleted(const UInt64 *) override { return sync ? sync->CheckStop() : S_OK; }
    HRESULT AskOverwrite(const wchar_t *, const FILETIME *, const UInt64 *, const wchar_t *, const FILETIME *,
                         const UInt64 *, Int32 *answer) override {
        *answer = NOverwriteAnswer::kNo;
        return S_OK;
    }
    HRESULT PrepareOperation(const wchar_t *, Int32, Int32, const UInt64 *) override { return S_OK; }
    // Any error message during the test counts as a failed decode.
    HRESULT MessageError(const wchar_t *) override {
        failed = true;
        return S_OK;
    }
    // tested shows that the item reached a result, and any result other than kOK marks it failed.
    HRESULT SetOperationResult(Int32 opRes, Int32) override {
        tested = true;
        if (opRes != NArchive::NExtract::NOperationResult::kOK) failed = true;
        return S_OK;
    }
    HRESULT CryptoGetTextPassword(BSTR *out) override {
        *out = ::SysAllocString(password.Ptr());
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    virtual ~CPasswordCheckCallback() = default;
};

// S_OK: the password decodes the item; S_FALSE: it does not; E_ABORT: cancelled.
HRESULT CheckPassword(const CEncryptedItem &item, const UString &password, CProgressSync &sync) {
    // A folder that is not an archive folder cannot test, and that is reported as a wrong
    // password.
    CMyComPtr<IArchiveFolder> archiveFolder;
    item.folder.QueryInterface(IID_IArchiveFolder, &archiveFolder);
    if (!archiveFolder) return S_FALSE;
    // The CMyComPtr below owns the object, so checker stays valid after Extract for reading its
    // flags.
    CPasswordCheckCallback *checker = new CPasswordCheckCallback;
    CMyComPtr<IFolderArchiveExtractCallback> callback = checker;
    checker->password = password;
    checker->sync = &sync;
    // Extracts only this one item, with no destination folder and skip-on-overwrite.
    const HRESULT res = archiveFolder->Extract(&item.index, 1, 0, 0, NExtract::NPathMode::kCurPaths,
                                               NExtract::NOverwriteMode::kSkip, nullptr, 1, callback);
    // The stop flag is checked too, so a cancel that Extract reported as some other error still
    // counts as E_ABORT.
    if (res == E_ABORT || sync.Get_Stopped()) return E_ABORT;
    // All three must hold: Extract succeeded, a result arrived and nothing failed. An Extract that
    // returns S_OK without reaching the item counts as a wrong password.
    return res == S_OK && checker->tested && !checker->failed ? S_OK : S_FALSE;
}

// Progress-thread job for adding files to the shown folder. It may first check the level password,
// then passes the file names to CopyFrom; an unsupported folder becomes E_ABORT with notSupported
// set.
class CPanelCopyFromThread : public CProgressThreadVirt {
public:
    CMyComPtr<IFolderOperations> folderOperations;
    UString folderPrefix;
    UStringVector fileNames;
    CMyComPtr<IFolderArchiveUpdateCallback> updateCallback;
    // Raw pointer to the callback updateCallback owns, used for its password fields and dialog.
    CUpdateCallback100Imp *updateSpec = nullptr;
    bool moveMode = false;
    // Set when the archive level was opened without a password: its encrypted items decide
    // whether the new ones need one.
    CMyComPtr<IFolderFolder> archiveRoot;
    // Shown masked in the wrong-password message.
    UString archivePath;
    bool notSupported = false; // the folder cannot take files: the panel says so, once
    UString zipCipher;         // the stored zip cipher, read before the run

    HRESULT ProcessVirt() override {
        // Only set by CopyFrom when the level has no password yet.
        if (archiveRoot) {
            const HRESULT res = AskAndCheckPassword();
            if (res != S_OK) return res == S_FALSE ? S_OK : res; // S_FALSE: finalError says why
        }
        // The pointers point into fileNames, which stays unchanged for the whole CopyFrom call.
        std::vector<const wchar_t *> pointers;
        FOR_VECTOR(i, fileNames)
        pointers.push_back(fileNames[i]);
        PassZipCipher(folderOperations, zipCipher, false);
        const HRESULT res = folderOperations->CopyFrom(moveMode, folderPrefix, pointers.data(), (UInt32)pointers.size(),
                                                       updateCallback);
        // For E_NOINTERFACE the run ends as E_ABORT, so the progress run shows no error of its
        // own, and CopyFrom reads notSupported to show its single message.
        if (res != E_NOINTERFACE) return res;
        notSupported = true;
        return E_ABORT;
    }

private:
    // New items of an archive with encrypted items must not go in unencrypted, nor under another
    // password: the password is asked for and tried on the smallest encrypted item first.
    HRESULT AskAndCheckPassword() {
        CProgressSync &sync = progressWindow->sync;
        CEncryptedItem item;
        // A cancelled search returns E_ABORT here.
        RINOK(FindSmallestEncryptedItem(archiveRoot, item, sync));
        // With no encrypted items the files go in without a password prompt.
        if (!item.found) return S_OK;
        updateSpec->archive_encrypted = true;
        // A cancelled or failed dialog is returned as it stands.
        RINOK(updateSpec->ShowAskPasswordDialog());
        const HRESULT res = CheckPassword(item, updateSpec->password, sync);
        // A right password or a cancel returns at once.
        if (res == S_OK || res == E_ABORT) return res;
        // A wrong one is cleared from the callback, so nothing can be added under it, and S_FALSE
        // ends the run before CopyFrom is ever called.
        updateSpec->password_defined = false;
        updateSpec->password.Empty();
        finalError.message = MyFormatNew(UString(L"无法添加文件到加密压缩包{0}：密码错误"), MaskedPath(archivePath));
        return S_FALSE;
    }
};

// Extraction names an item after itself: a single item copied out of an archive under a typed
// name goes into a private folder beside the target first and is renamed to that name from there.
// dest is the full typed path, destFolder the existing folder it lies in.
HRESULT CopyOutUnderName(CPanel &panel, CCopyToOptions &options, UInt32 index, UString &dest,
                         const UString &destFolder) {
    // An existing target is offered for overwrite, with the old file's size and time from disk and
    // the new file's from the item's properties.
    NFile::NFind::CFileInfo existing;
    if (existing.Find(dest)) {
        auto info = std::make_shared<overwrite_info>();
        info->parent = panel.GetParent();
        info->old_file.name = dest;
        info->old_file.sizeDefined = info->old_file.timeDefined = true;
        info->old_file.size = existing.Size;
        info->old_file.time = existing.MTime;
        info->new_file.name = panel.GetItemRelPath((int)index);
        NCOM::CPropVariant prop;
        // The new file's size and time count as known only when their properties read and convert.
        if (panel.currentFolder->GetProperty(index, kpidSize, &prop) == S_OK &&
            ConvertPropVariantToUInt64(prop, info->new_file.size))
            info->new_file.sizeDefined = true;
        prop.Clear();
        if (panel.currentFolder->GetProperty(index, kpidMTime, &prop) == S_OK && prop.vt == VT_FILETIME) {
            info->new_file.time = prop.filetime;
            info->new_file.timeDefined = true;
        }
        // Yes or yes-to-all overwrites, because rename replaces an existing file. No or no-to-all
        // returns S_OK with nothing copied. Auto-rename changes dest in place, or gives EEXIST
        // when it finds no free name. Any other answer cancels.
        switch (show_overwritewindow(info)) {
        case dialog_result::yes:
        case dialog_result::yes_to_all:
            break;
        case dialog_result::no:
        case dialog_result::no_to_all:
            return S_OK;
        case dialog_result::auto_rename:
            if (!AutoRenamePath(dest)) return HRESULT_FROM_ERRNO(EEXIST);
            break;
        default:
            return E_ABORT;
        }
    }
    UString temp;
    // The temporary folder lies inside destFolder, beside the target, so the final rename stays
    // within one filesystem.
    if (!NFile::NDir::CreateTempName(destFolder + L".tarnova", true, temp, nullptr)) return HRESULT_FROM_ERRNO(errno);
    // Owner-only access while the extraction writes into it; the chmod result is not checked.
    chmod(NFile::NName::GetOsPath(temp), 0700);
    CRecordVector<UInt32> indices;
    indices.Add(index);
    // Redirects the caller's options into the temporary folder; the trailing slash marks it as a
    // folder.
    options.destFolder = temp + L"/";
    HRESULT res = panel.CopyToWithLevelPassword(options, indices);
    // A cancelled extraction renames nothing, but the temporary folder is still removed below.
    if (res != E_ABORT) {
        // Whatever the extraction wrote, a damaged item's data included, goes under the typed name.
        UStringVector names;
        {
            NFile::NFind::CEnumerator enumerator(temp + L"/*");
            NFile::NFind::CFileInfo fi;
            while (enumerator.Next(fi))
                names.Add(fi.Name);
        }
        // Only a single entry is renamed; for example, one extracted file named a.txt becomes
        // dest. No entry, or several, are removed along with the folder.
        if (names.Size() == 1 &&
            rename(NFile::NName::GetOsPath(temp + L"/" + names[0]), NFile::NName::GetOsPath(dest)) != 0) {
            res = HRESULT_FROM_ERRNO(errno);
            // Shown here: the caller must not show it a second time.
            panel.MessageBoxError2Lines(MaskedPath(dest), res);
            options.failureShown = true;
        }
    }
    // Runs on every path after the temporary folder is made.
    NFile::NDir::RemoveDirWithSubItems(temp);
    return res;
}

} // namespace

// Runs CopyTo with the password of the innermost archive level, which it copies into locals.
// CopyTo may update them, and they are written back to the level only when keepPassword is set.
// With no parent level the run starts without a password.
HRESULT CPanel::CopyToWithLevelPassword(CCopyToOptions &options, const CRecordVector<UInt32> &indices,
                                        UStringVector *messages, bool keepPassword) {
    bool usePassword = false;
    UString password;
    if (!parentFolders.IsEmpty()) {
        usePassword = parentFolders.Back().UsePassword;
        password = parentFolders.Back().Password;
    }
    // CopyTo changes the two only after a run without errors.
    const HRESULT res = CopyTo(options, indices, messages, usePassword, password);
    if (keepPassword && !parentFolders.IsEmpty()) {
        parentFolders.Back().UsePassword = usePassword;
        parentFolders.Back().Password = password;
    }
    return res;
}

HRESULT CPanel::CopyTo(CCopyToOptions &options, const CRecordVector<UInt32> &indices, UStringVector *messages,
                       bool &usePassword, UString &password) {
    // Without folder operations the message goes to a box, to the message list, or nowhere,
    // depending on the options and on messages.
    if (!folderOperations) {
        const UString text(L"不支持当前操作");
        if (options.showErrorMessages)
            MessageBoxW(text);
        else if (messages)
            messages->Add(text);
        return E_FAIL;
    }
    CPanelCopyThread extracter;
    // A copy thread that failed to make its progress window cannot run.
    if (!extracter.progressWindow) return E_FAIL;
    extracter.extractCallbackSpec = new CExtractCallbackImp;
    extracter.extractCallback = extracter.extractCallbackSpec;
    CExtractCallbackImp *cb = extracter.extractCallbackSpec;
    cb->ProgressDialog = extracter.progressWindow;
    extracter.progressWindow->compress_mode = false;
    cb->StreamMode = options.streamMode;
    // With a memory target, the callback writes into the given virtual file system instead of the
    // disk.
    if (options.memoryTarget) cb->SetVirtFileSystem(options.memoryTargetSpec);
    cb->ProcessAltStreams = options.includeAltStreams;

    if (indices.Size() == 1) extracter.firstFilePath = GetItemRelPath((int)indices[0]);
    if (!options.hashMethods.IsEmpty()) {
        // A hasher that cannot be loaded is a failure, never a run that checks nothing.
        const HRESULT res = extracter.hash.SetMethods(&g_ExternalCodecs_tarnova, options.hashMethods);
        // A failed SetMethods returns its own code, and a success that loaded no hasher gives
        // E_NOTIMPL.
        if (res != S_OK || extracter.hash.Hashers.IsEmpty()) return res != S_OK ? res : E_NOTIMPL;
        cb->SetHashBundle(&extracter.hash);
    } else if (options.testMode) {
        cb->HashCalcSink = &extracter.hash;
    }
    extracter.hash.Init();

    // Out of an archive a copy is an extraction: the window says so.
    const bool fromArchive = IsArcFolder();
    UString title = fromArchive ? L"正在提取..." : L"正在复制...";
    progresswindow::work_kind work = fromArchive ? progresswindow::work_kind::extract : progresswindow::work_kind::copy;
    // Move outranks checksum, and checksum outranks test for the title. For example, the single
    // method SHA256 in stream mode titles the window SHA256, while "*" keeps the generic checksum
    // title.
    if (options.moveMode)
        title = L"正在移动...";
    else if (!options.hashMethods.IsEmpty() && options.streamMode) {
        title = L"正在校验...";
        work = progresswindow::work_kind::checksum;
        if (options.hashMethods.Size() == 1 && options.hashMethods[0] != L"*") title = options.hashMethods[0];
    } else if (options.testMode) {
        title = L"正在测试";
        work = progresswindow::work_kind::test;
    }
    extracter.progressWindow->work = work;
    extracter.progressWindow->sync.Set_TitleFileName(UString());

    cb->OverwriteMode = NExtract::NOverwriteMode::kAsk;
    cb->Init();
    extracter.indices = indices;
    extracter.folderOperations = folderOperations;
    extracter.folder = currentFolder;
    extracter.copyOptions = &options;
    // Seeds the callback with the level password, so a known password is not asked for again.
    cb->PasswordIsDefined = usePassword;
    cb->Password = password;

    HRESULT res;
    {
        // The panel is busy only for the run: Create returns nonzero when the run cannot start,
        // and the guard ends with the block.
        CPanelBusyGuard busy(*this);
        if (extracter.Create(title + L" ", nullptr) != 0) return E_FAIL;
        res = extracter.result;
    }
    // The progress window has reported whatever happened, so callers must not show the failure
    // again.
    options.failureShown = true;
    if (messages) {
        messages->Clear();
        // The messages are copied under the sync mutex.
        std::lock_guard<std::mutex> lock(extracter.progressWindow->sync.mutex);
        *messages = extracter.progressWindow->sync.messages;
    }
    // A password entered during the run is handed back only after a run without errors.
    if (res == S_OK && cb->IsOK()) {
        usePassword = cb->PasswordIsDefined;
        password = cb->Password;
    }
    RefreshTitle(true);
    return res;
}

// Adds filePaths to the shown folder through CPanelCopyFromThread. An unsupported folder ends in
// one "not supported" message and E_ABORT, and failureShown tells the caller whether the progress
// window already reported the outcome.
HRESULT CPanel::CopyFrom(bool moveMode, const UString &folderPrefix, const UStringVector &filePaths,
                         bool showErrorMessages, UStringVector *messages, bool *failureShown) {
    if (failureShown) *failureShown = false;
    // With no folder operations the code goes straight to the unsupported message below.
    HRESULT res = E_NOINTERFACE;
    if (folderOperations) {
        CPanelCopyFromThread updater;
        if (!updater.progressWindow) return E_FAIL;
        CUpdateCallback100Imp *updateSpec = new CUpdateCallback100Imp;
        updater.updateCallback = updateSpec;
        updater.updateSpec = updateSpec;
        updateSpec->progress = updater.progressWindow;
        updateSpec->Init();
        // The innermost level supplies the password; when it has none, the archive root and path
        // go to the thread, so encrypted items can demand one.
        if (!parentFolders.IsEmpty()) {
            const CFolderLink &link = parentFolders.Back();
            updateSpec->password_defined = link.UsePassword;
            updateSpec->password = link.Password;
            if (!updateSpec->password_defined) {
                updater.archiveRoot = ArchiveRoot(currentFolder);
                updater.archivePath = link.VirtualPath;
            }
        }
        updater.folderOperations = folderOperations;
        updater.folderPrefix = folderPrefix;
        updater.fileNames = filePaths;
        updater.moveMode = moveMode;
        // Read on this thread before the run starts.
        updater.zipCipher = StoredZipCipher();
        {
            CPanelBusyGuard busy(*this);
            if (updater.Create(UString(L"正在复制... "), nullptr) != 0) return E_FAIL;
        }
        // notSupported turns the thread's E_ABORT back into E_NOINTERFACE.
        res = updater.notSupported ? E_NOINTERFACE : updater.result;
        // Every outcome except unsupported was shown by the progress window.
        if (failureShown) *failureShown = res != E_NOINTERFACE;
        if (messages) {
            std::lock_guard<std::mutex> lock(updater.progressWindow->sync.mutex);
            *messages = updater.progressWindow->sync.messages;
        }
        // A password given during the run holds for the rest of the session on this level.
        if (res == S_OK && updateSpec->password_asked && !parentFolders.IsEmpty()) {
            parentFolders.Back().UsePassword = true;
            parentFolders.Back().Password = updateSpec->password;
        }
        // Only the unsupported case falls through, and it returns E_ABORT, which callers such as
        // CopyFromNoAsk do not show again.
        if (res != E_NOINTERFACE) {
            RefreshTitle(true);
            return res;
        }
    }
    const UString text(L"不支持当前操作");
    if (showErrorMessages)
        MessageBoxW(text);
    else if (messages)
        messages->Add(text);
    return E_ABORT;
}

void CPanel::CopyFromNoAsk(const UStringVector &filePaths) {
    // The timer stays off for the copy and is restored at the end; the saved selection is restored
    // by the list refresh.
    const bool timer = timerEnabled;
    timerEnabled = false;
    CSelectedState state;
    SaveSelectedState(state);
    bool failureShown = false;
    const HRESULT res = CopyFrom(false, UString(), filePaths, true, nullptr, &failureShown);
    {
        CSwitchesSaver off(*this);
        // An archive that another program changed was opened again: the list shows what it now holds.
        if (res == S_OK || res == k_ArchiveChangedOnDisk) RefreshListCtrl(state);
    }
    SetFocusToList();
    // A box appears only for a real failure that no window has shown yet.
    if (res != S_OK && res != E_ABORT && !failureShown) MessageBoxError(res);
    timerEnabled = timer;
}

void CPanel::CopyFromAsk(const UStringVector &filePaths) {
    UString text(L"您确定复制文件到压缩包");
    text.Add_LF();
    text += L'\'';
    text += currentFolderPrefix;
    text += L"\' ?";
    // Only an OK answer goes on to the copy.
    if (::MessageBoxW(GetParent(), text, L"确认文件复制", 1050) != dialog_result::ok) return;
    CopyFromNoAsk(filePaths);
}

// Inside an archive the operated items are tested in place through CopyTo in test mode. In a disk
// folder the selected files go to the runner as a test command; any other folder kind is refused.
void CPanel::TestArchives() {
    CRecordVector<UInt32> indices;
    GetOperatedIndicesSmart(indices);
    CMyComPtr<IArchiveFolder> archiveFolder;
    currentFolder.QueryInterface(IID_IArchiveFolder, &archiveFolder);
    if (archiveFolder) {
        // Nothing selected means nothing is tested.
        if (indices.IsEmpty()) return;
        CCopyToOptions options;
        options.testMode = true;
        options.streamMode = true; // the tested items are counted through the stream callbacks
        options.includeAltStreams = true;
        options.showErrorMessages = true;
        const HRESULT res = CopyToWithLevelPassword(options, indices);
        if (res != S_OK && res != E_ABORT && !options.failureShown) MessageBoxError(res);
        return;
    }
    if (!IsFSFolder()) {
        MessageBoxErrorLang(L"不支持当前操作");
        return;
    }
    UStringVector paths;
    GetFilePaths(indices, paths, false);
    if (paths.IsEmpty()) return;
    // The test command of the runner, on its own thread like extraction.
    UStringVector words = ExtractCommandWords(paths, UString(), false);
    // The first word that ExtractCommandWords gives is replaced with the test command.
    words[0] = L"t";
    StartRunnerThread(words, mainWin);
}

// Asks for a destination, defaulting to the nearest existing folder of the shown path. It creates
// that folder and records it in the history, then copies or moves there. A single item under a
// typed file name inside an archive goes through CopyOutUnderName.
void CPanel::OnCopy(bool move, bool) {
    CSwitchesSaver switches(*this);
    if (move) {
        // A move must pass CheckBeforeUpdate first.
        if (!CheckBeforeUpdate(L"移动")) return;
        // Nothing moves items out of an archive: refused before a folder is made or recorded.
        if (!parentFolders.IsEmpty()) {
            MessageBoxErrorLang(L"不支持当前操作");
            return;
        }
    } else if (!folderOperations) {
        MessageBoxErrorLang(L"不支持当前操作");
        return;
    }
    CRecordVector<UInt32> indices;
    GetOperatedIndicesSmart(indices);
    if (indices.IsEmpty()) return;

    // Walks up from the shown path to the nearest existing folder. For example, /home/u/a.zip/dir:
    // the path inside the archive does not exist as a folder, and a.zip is a file, so /home/u is
    // proposed.
    UString proposed = GetFsPath();
    while (!proposed.IsEmpty()) {
        // Strips a trailing slash, but never from the root itself.
        if (proposed.Back() == L'/' && proposed.Len() > 1) proposed.DeleteBack();
        if (NFile::NFind::DoesDirExist(proposed)) break;
        const int slash = proposed.ReverseFind(L'/');
        // No slash past the start is left, so the root is proposed.
        if (slash <= 0) {
            proposed = L"/";
            break;
        }
        proposed.DeleteFrom((unsigned)slash);
    }
    NFile::NName::NormalizeDirPathPrefix(proposed);

    CObjectVector<UString> history;
    ReadCopyHistory(history);
    auto info = std::make_shared<copy_info>();
    info->title = move ? L"移动文件" : L"复制文件";
    info->prompt = move ? L"移动到：" : L"复制到：";
    info->value = proposed;
    info->info = GetItemsInfoString(indices);
    info->history = history;
    if (show_copywindow(info) != dialog_result::ok) return;

    UString dest = info->value;
    // An empty answer is refused.
    if (dest.IsEmpty()) {
        MessageBoxErrorLang(L"不支持当前操作");
        return;
    }
    {
        UString corrected;
        CorrectFsPath(dest, corrected);
        dest = corrected;
        // A relative answer is taken from the shown folder's path.
        if (!NFile::NName::IsAbsolutePath(dest)) dest.Insert(0, GetFsPath());
    }
    // A destination typed without a trailing "/" that names an existing folder means that folder.
    if (dest.Back() != L'/' && NFile::NFind::DoesDirExist(dest)) dest += L'/';
    {
        UString shown = GetFsPath();
        // Refuses the shown folder itself, whether or not the typed path ends in a slash.
        if (CompareFileNames(dest, shown) == 0 || (dest + L"/" == shown)) {
            MessageBoxMyError(move ? L"不能移动文件到同一目录中" : L"不能复制文件到同一目录中");
            return;
        }
    }
    UString destFolder = dest;
    // One item with no trailing slash means a typed file name, and destFolder keeps everything up
    // to and including the last slash: /tmp/out/new.txt gives /tmp/out/.
    const bool underTypedName = indices.Size() == 1 && dest.Back() != L'/';
    if (underTypedName) {
        const int slash = dest.ReverseFind(L'/');
        if (slash < 0) {
            MessageBoxErrorLang(L"不支持当前操作");
            return;
        }
        destFolder.DeleteFrom((unsigned)slash + 1);
    } else {
        NFile::NName::NormalizeDirPathPrefix(dest);
        destFolder = dest;
    }
    // Creates the whole folder chain; on failure errno is shown with the masked folder path.
    if (!NFile::NDir::CreateComplexDir(destFolder)) {
        MessageBoxError2Lines(MaskedPath(destFolder), (HRESULT)errno);
        return;
    }
    // Newest entry first, at most 20 kept, saved before the copy runs.
    AddUniqueStringToHeadOfList(history, dest);
    while (history.Size() > 20)
        history.DeleteBack();
    SaveCopyHistory(history);

    CSelectedState state;
    SaveSelectedState(state);
    CCopyToOptions options;
    options.moveMode = move;
    options.includeAltStreams = true;
    options.replaceAltStreamChars = false;
    options.showErrorMessages = true;
    options.destFolder = dest;
    HRESULT res;
    // A typed name on disk is passed as the destination itself; only out of an archive does the
    // item go through the rename route.
    if (underTypedName && !parentFolders.IsEmpty())
        res = CopyOutUnderName(*this, options, indices[0], dest, destFolder);
    else
        res = CopyToWithLevelPassword(options, indices);
    // Shown only when the operation was not cancelled and nothing reported it already.
    if (res != S_OK && res != E_ABORT && !options.failureShown) MessageBoxError(res, L"错误");
    RefreshTitle(true);
    RefreshListCtrl(state);
}
