/*
 * Implements the file manager's extraction callback: the engine calls it to report progress, the
 * result of opening an archive, the start and result of each item, and to ask for passwords,
 * overwrite choices and output streams. Every progress and message call goes through Sync(), which
 * is the progress window's shared state or, with no window, a per-thread one. Error counting ties
 * several methods together: PrepareOperation sets ItemStarted, MessageError counts lines that
 * arrive inside or between items, SetOperationResult clears the flag and counts the item, and
 * ExtractResult uses those counts so that a failure already listed is not listed again.
 * GetStream7, PrepareOperation7 and SetOperationResult7 form the stream path, which sends data
 * into a virtual file system, a hashing stream, or both.
 */
#include "ExtractCallback.h"

#include <sys/stat.h>

#include <memory>

#include "CellText.h"
#include "ExtractErrorText.h"
#include "FSFolder.h"
#include "ProgressSync.h"
#include "ZipRegistry.h"
#include "archive/common/StreamUtils.h"
#include "archive/ui-common/ArchiveExtractCallback.h"
#include "common/IntToString.h"
#include "common/StringConvert.h"
#include "dialogcodes.h"
#include "overwritewindow.h"
#include "passwordwindow.h"
#include "progresswindow.h"
#include "windows/ErrorMsg.h"
#include "windows/FileDir.h"
#include "windows/FileFind.h"
#include "windows/PropVariant.h"

using namespace NWindows;

namespace {

// The state of a callback that has no window (an operation run without progress display).
CProgressSync &DetachedSync() {
    // thread_local gives each thread its own state, so windowless operations on different threads
    // share no counters.
    thread_local CProgressSync sync;
    return sync;
}

} // namespace

CProgressSync &CExtractCallbackImp::Sync() {
    return ProgressDialog ? ProgressDialog->sync : DetachedSync();
}

// Resets the counters and flags before an operation; the status texts are the fixed labels that
// PrepareOperation picks from.
void CExtractCallbackImp::Init() {
    StatusExtracting = L"正在提取";
    StatusTesting = L"正在测试";
    StatusSkipping = L"正在跳过";
    StatusEmpty.Empty();
    NumArchiveErrors = 0;
    NumItemErrors = 0;
    ThereAreMessageErrors = false;
    NumFolders = 0;
    NumFiles = 0;
    NeedAddFile = false;
    ItemStarted = false;
    NumListedBetweenItems = 0;
    NumListedInItems = 0;
}

// Any previous hash stream is dropped first; a null bundle leaves hashing off, and GetStream7
// checks for that through HashStream.
void CExtractCallbackImp::SetHashBundle(CHashBundle *bundle) {
    HashStream.Release();
    HashStreamSpec = nullptr;
    if (!bundle) return;
    HashStreamSpec = new COutStreamWithHash;
    HashStream = HashStreamSpec;
    HashStreamSpec->_hash = bundle;
}

void CExtractCallbackImp::SetVirtFileSystem(CVirtFileSystem *fs) {
    // The raw pointer is used for calls such as AddNewFile and CloseMemFile, and the second
    // pointer is handed out as the output stream in GetStream7.
    VirtFileSystemSpec = fs;
    VirtFileSystem = fs;
}

void CExtractCallbackImp::AddError_Message(const wchar_t *message) {
    ThereAreMessageErrors = true;
    Sync().AddError_Message(message);
}

HRESULT CExtractCallbackImp::MessageError(const char *message, const UString &path) {
    ThereAreMessageErrors = true;
    const UString text = MultiByteToUnicodeString(AString(message));
    Sync().AddError_Message_Name(text, path);
    return S_OK;
}

void CExtractCallbackImp::Add_ArchiveName_Error() {
    // The archive path is written at most once per archive, before its first error, and only when
    // OpenResult armed it; an empty path only disarms it.
    if (!NeedWriteArchivePath) return;
    if (!CurrentArchivePath.IsEmpty()) {
        ThereAreMessageErrors = true;
        Sync().AddNote_Message(MaskedPath(CurrentArchivePath));
    }
    NeedWriteArchivePath = false;
}

HRESULT CExtractCallbackImp::SetTotal(UInt64 total) {
    Sync().Set_NumBytesTotal(total);
    return S_OK;
}

HRESULT CExtractCallbackImp::SetCompleted(const UInt64 *value) {
    // The result of the shared state's update goes straight back to the engine.
    return Sync().Set_NumBytesCur(value);
}

HRESULT CExtractCallbackImp::SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) {
    Sync().Set_Ratio(inSize, outSize);
    return S_OK;
}

HRESULT CExtractCallbackImp::SetNumFiles(UInt64 numFiles) {
    Sync().Set_NumFilesTotal(numFiles);
    return S_OK;
}

HRESULT CExtractCallbackImp::Open_CheckBreak() {
    return Sync().CheckStop();
}

HRESULT CExtractCallbackImp::Open_Finished() {
    return Sync().CheckStop();
}

HRESULT CExtractCallbackImp::Open_SetTotal(const UInt64 *files, const UInt64 *bytes) {
    // In multi-archive mode, open totals and counts leave the shared progress alone.
    if (MultiArcMode) return S_OK;
    TotalFilesDefined = files != nullptr;
    if (bytes) {
        TotalBytesDefined = true;
        Sync().Set_NumBytesTotal(*bytes);
    } else {
        TotalBytesDefined = false;
    }
    return S_OK;
}

HRESULT CExtractCallbackImp::Open_SetCompleted(const UInt64 *files, const UInt64 * /*bytes*/) {
    if (!MultiArcMode && files) Sync().Set_NumFilesCur(*files);
    return Sync().CheckStop();
}

HRESULT CExtractCallbackImp::Open_CryptoGetTextPassword(BSTR *password) {
    return CryptoGetTextPassword(password);
}

// Each archive starts with cleared listed-line counters, so lines from an earlier archive cannot
// mark a failure of this one as already listed.
HRESULT CExtractCallbackImp::BeforeOpen(const wchar_t *name, bool /*testMode*/) {
    RINOK(Sync().CheckStop());
    Sync().Set_TitleFileName(name);
    CurrentArchivePath = name;
    NumListedBetweenItems = 0;
    NumListedInItems = 0;
    return S_OK;
}

HRESULT CExtractCallbackImp::OpenResult(const CCodecs *codecs, const CArchiveLink &arcLink, const wchar_t *name,
                                        HRESULT result) {
    // NeedWriteArchivePath is armed so that the first later error names the archive; when the open
    // produced its own message, the flag is dropped so the path is not added again.
    CurrentArchivePath = name;
    NeedWriteArchivePath = true;
    UString s;
    OpenResult_GUI(s, codecs, arcLink, name, result);
    if (!s.IsEmpty()) {
        NumArchiveErrors++;
        AddError_Message(s);
        NeedWriteArchivePath = false;
    }
    return S_OK;
}

HRESULT CExtractCallbackImp::ThereAreNoFiles() {
    return S_OK;
}

HRESULT CExtractCallbackImp::ExtractResult(HRESULT result) {
    // Success passes through unchanged; an abort is counted but adds no message.
    if (result == S_OK) return result;
    NumArchiveErrors++;
    if (result == E_ABORT) return result;
    const UString text = NError::MyFormatMessage((UInt32)result);
    // The run stopped on the failure the engine has just listed for the item, with its full path
    // (a full disk), or failed for the links it listed after the items: one line each is enough.
    const bool listed = !ItemDiskPathOfFailure(result).IsEmpty() || FailureListedBetweenItems(result);
    // ItemMessage is cleared after use, so a later result cannot match the same line again.
    ItemMessage.Empty();
    if (listed) return S_OK;
    Add_ArchiveName_Error();
    ThereAreMessageErrors = true;
    // Otherwise the failure text is listed once, after the archive path if that is still due,
    // together with the path of the item being handled.
    Sync().AddError_Message_Name(text, CurrentFilePath);
    return S_OK;
}

// Example: for a refused write whose message text is T, the item line "... : T : /tmp/a.bin" gives
// "/tmp/a.bin". Without a started item, or without that pattern, the result is empty.
UString CExtractCallbackImp::ItemDiskPathOfFailure(HRESULT result) const {
    if (!ItemStarted) return UString();
    // The engine's line for a refused write ends with the failure's text and the file's full path.
    UString reported = L" : ";
    reported += NError::MyFormatMessage((UInt32)result);
    reported += L" : ";
    const int pos = ItemMessage.Find(reported);
    if (pos < 0) return UString();
    return UString(ItemMessage.Ptr((unsigned)pos + reported.Len()));
}

bool CExtractCallbackImp::FailureListedBetweenItems(HRESULT result) {
    // Not the item shown last: it had ended, and may have come out whole.
    if (result == S_OK || ItemStarted) return false;
    // The items that listed why they failed have counted themselves.
    if (NumListedBetweenItems == 0) return result == E_FAIL && NumListedInItems != 0;
    // Lines listed between items were not counted by any item, so they are added to the item
    // errors here, and the counter is reset so that a second call does not add them again.
    NumItemErrors += NumListedBetweenItems;
    NumListedBetweenItems = 0;
    return true;
}

HRESULT CExtractCallbackImp::SetPassword(const UString &password) {
    PasswordIsDefined = true;
    Password = password;
    return S_OK;
}

HRESULT CExtractCallbackImp::PrepareOperation(const wchar_t *name, Int32 isFolder, Int32 askExtractMode,
                                              const UInt64 * /*position*/) {
    // ItemStarted stays set until SetOperationResult, so every MessageError line until then
    // belongs to this item.
    IsFolder = isFolder != 0;
    CurrentFilePath = name;
    ItemStarted = true;
    ItemMessage.Empty();
    NumListedBetweenItems = 0;
    const UString *status = &StatusEmpty;
    // askExtractMode 0, 1 and 2 pick the extracting, testing and skipping labels; any other value
    // shows an empty status.
    switch (askExtractMode) {
    case 0:
        status = &StatusExtracting;
        break;
    case 1:
        status = &StatusTesting;
        break;
    case 2:
        status = &StatusSkipping;
        break;
    default:
        break;
    }
    return Sync().Set_Status2(*status, name, IsFolder);
}

HRESULT CExtractCallbackImp::SetOperationResult(Int32 opRes, Int32 encrypted) {
    ItemStarted = false;
    NumListedBetweenItems = 0;
    // A nonzero opRes becomes a message naming the item, placed after the archive path if that is
    // still due.
    if (opRes != 0) {
        UString s;
        NumItemErrors++;
        SetExtractErrorMessage(opRes, encrypted, CurrentFilePath, s);
        Add_ArchiveName_Error();
        AddError_Message(s);
    } else if (!ItemMessage.IsEmpty()) {
        // Read whole, the item was still not made (a folder in a file's place, a write the disk
        // refused): the engine listed why.
        NumItemErrors++;
    }
    // Folders and files are counted separately, but the progress shows only the file count.
    if (IsFolder)
        NumFolders++;
    else
        NumFiles++;
    Sync().Set_NumFilesCur(NumFiles);
    return S_OK;
}

// Unlike SetOperationResult, this touches neither ItemStarted nor the file counts; it only counts
// and lists a failure under the name given.
HRESULT CExtractCallbackImp::ReportExtractResult(Int32 opRes, Int32 encrypted, const wchar_t *name) {
    if (opRes != 0) {
        UString s;
        NumItemErrors++;
        SetExtractErrorMessage(opRes, encrypted, name, s);
        Add_ArchiveName_Error();
        AddError_Message(s);
    }
    return S_OK;
}

// Adds a single note that formats the failure count into its text; when no item failed, nothing is
// added.
void CExtractCallbackImp::AddFailedItemsSummary() {
    if (NumItemErrors == 0) return;
    wchar_t number[32];
    ConvertUInt64ToString(NumItemErrors, number);
    Sync().AddNote_Message(MyFormatNew(UString(L"{0} 个项目失败"), UString(number)));
}

// Inside an item the line is kept as ItemMessage, which ExtractResult and SetOperationResult read;
// outside an item it is only counted, for FailureListedBetweenItems.
HRESULT CExtractCallbackImp::MessageError(const wchar_t *message) {
    ThereAreMessageErrors = true;
    if (ItemStarted) {
        ItemMessage = message;
        NumListedInItems++;
    } else
        NumListedBetweenItems++;
    Sync().AddError_MessageLine(message);
    return S_OK;
}

HRESULT CExtractCallbackImp::ShowMessage(const wchar_t *message) {
    ThereAreMessageErrors = true;
    Sync().AddError_MessageLine(message);
    return S_OK;
}

// NeedAddFile delays the count: the first call counts nothing, and each later call counts the file
// before it.
HRESULT CExtractCallbackImp::SetCurrentFilePath(const wchar_t *path) {
    if (NeedAddFile) NumFiles++;
    NeedAddFile = true;
    Sync().Set_NumFilesCur(NumFiles);
    CurrentFilePath = path;
    Sync().Set_FilePath(path, false);
    return S_OK;
}

namespace {

// A missing time or size is marked undefined rather than set to zero; a null name becomes an empty
// one.
void FillFileInfo(NOverwriteDialog::CFileInfo &info, const wchar_t *name, const FILETIME *time, const UInt64 *size) {
    info.sizeDefined = size != nullptr;
    if (size) info.size = *size;
    info.timeDefined = time != nullptr;
    if (time) info.time = *time;
    info.name = name ? name : L"";
}

} // namespace

HRESULT CExtractCallbackImp::AskOverwrite(const wchar_t *existName, const FILETIME *existTime, const UInt64 *existSize,
                                          const wchar_t *newName, const FILETIME *newTime, const UInt64 *newSize,
                                          Int32 *answer) {
    auto info = std::make_shared<overwrite_info>();
    info->parent = ProgressDialog;
    FillFileInfo(info->old_file, existName, existTime, existSize);
    FillFileInfo(info->new_file, newName, newTime, newSize);
    // Each dialog result maps to an engine overwrite answer. Closing or cancelling also returns
    // E_ABORT so the run stops, and any other result gives E_FAIL with answer left unset.
    switch (show_overwritewindow(info)) {
    case dialog_result::yes:
        *answer = NOverwriteAnswer::kYes;
        return S_OK;
    case dialog_result::yes_to_all:
        *answer = NOverwriteAnswer::kYesToAll;
        return S_OK;
    case dialog_result::no:
        *answer = NOverwriteAnswer::kNo;
        return S_OK;
    case dialog_result::no_to_all:
        *answer = NOverwriteAnswer::kNoToAll;
        return S_OK;
    case dialog_result::auto_rename:
        *answer = NOverwriteAnswer::kAutoRename;
        return S_OK;
    case dialog_result::closed:
    case dialog_result::cancel:
        *answer = NOverwriteAnswer::kCancel;
        return E_ABORT;
    default:
        return E_FAIL;
    }
}

HRESULT CExtractCallbackImp::AskWrite(const wchar_t *srcPath, Int32 srcIsFolder, const FILETIME *srcTime,
                                      const UInt64 *srcSize, const wchar_t *destPath, BSTR *destPathResult,
                                      Int32 *writeAnswer) {
    // By default the given path is returned with answer 1, which is what happens when nothing
    // exists at the destination.
    UString destPathResultTemp = destPath;
    *destPathResult = nullptr;
    *writeAnswer = 0;
    Int32 answer = 1;

    // The entry of that name itself: a link there is never followed, it is what gets replaced.
    NFile::NFind::CFileInfo destInfo;
    // kNever inspects the entry itself, so a link that points to a folder is seen as a link, not
    // as a folder.
    if (NFile::NFind::FindExactPath(destPath, destInfo, NFile::NFind::ELinkRule::kNever)) {
        // When FILE_ATTRIBUTE_POSIX_MODE is set, the POSIX mode bits are carried in the high 16
        // bits of Attrib.
        const bool isLink = (destInfo.Attrib & FILE_ATTRIBUTE_POSIX_MODE) != 0 && S_ISLNK(destInfo.Attrib >> 16);
        if (destInfo.IsDir()) {
            // An existing folder is merged.
            if (srcIsFolder) return S_OK;
            // A file over an existing folder is reported, but the run continues, with writeAnswer
            // 0 and no path returned.
            RINOK(MessageError("can not replace folder with file with same name", UString(destPath)));
            return S_OK;
        }
        // A folder over a file stops the run; a folder may still take the place of a link.
        if (srcIsFolder && !isLink) {
            RINOK(MessageError("can not replace file with folder with same name", UString(destPath)));
            return E_ABORT;
        }

        switch (OverwriteMode) {
        // kSkip keeps the existing entry: writeAnswer stays 0 and no path is returned.
        case NExtract::NOverwriteMode::kSkip:
            return S_OK;
        case NExtract::NOverwriteMode::kAsk: {
            Int32 overwriteResult = NOverwriteAnswer::kCancel;
            RINOK(AskOverwrite(destPath, &destInfo.MTime, &destInfo.Size, srcPath, srcTime, srcSize, &overwriteResult));
            // The mode goes in by reference and is stored back, so an answer can change
            // OverwriteMode for the items that follow; S_FALSE ends like kSkip.
            NExtract::NOverwriteMode::EEnum mode = (NExtract::NOverwriteMode::EEnum)OverwriteMode;
            const HRESULT res = ApplyOverwriteAnswer(overwriteResult, mode);
            OverwriteMode = mode;
            if (res == S_FALSE) return S_OK;
            if (res != S_OK) return res;
            break;
        }
        default:
            break;
        }

        if (OverwriteMode == NExtract::NOverwriteMode::kRename) {
            // AutoRenamePath rewrites destPathResultTemp to a free name; if no name can be made,
            // the run stops.
            if (!AutoRenamePath(destPathResultTemp)) {
                RINOK(MessageError("can not create name for file", UString(destPath)));
                return E_ABORT;
            }
        } else if (OverwriteMode == NExtract::NOverwriteMode::kRenameExisting) {
            // The old entry is kept under a free name, moved there by the copy once the new item
            // is complete; it is never deleted.
            if (!AutoRenamePath(destPathResultTemp)) {
                RINOK(MessageError("can not create name for file", UString(destPath)));
                return E_ABORT;
            }
            answer = NFsFolder::kWriteAnswer_KeepExistingAs;
        }
        // Replacing: the copy renames the complete new item over the old one, which stays until then.
    }
    *writeAnswer = answer;
    *destPathResult = SysAllocString(destPathResultTemp);
    // The caller receives the allocated string; a failed allocation gives E_OUTOFMEMORY.
    return *destPathResult ? S_OK : E_OUTOFMEMORY;
}

HRESULT CExtractCallbackImp::CryptoGetTextPassword(BSTR *password) {
    *password = nullptr;
    PasswordWasAsked = true;
    // A password set by SetPassword or entered earlier is reused without asking; only the first
    // request opens the dialog, and cancelling it aborts.
    if (!PasswordIsDefined) {
        const bool storedShow = NExtract::Read_ShowPassword();
        auto info = std::make_shared<password_info>();
        info->parent = ProgressDialog;
        info->show_password = storedShow;
        if (show_passwordwindow(info) != dialog_result::ok) return E_ABORT;
        Password = info->password;
        PasswordIsDefined = true;
        // The show-password choice is saved only when the user changed it in the dialog.
        if (info->show_password != storedShow) NExtract::Save_ShowPassword(info->show_password);
    }
    *password = SysAllocString(Password);
    return *password ? S_OK : E_OUTOFMEMORY;
}

HRESULT CExtractCallbackImp::UseExtractToStream(Int32 *res) {
    *res = StreamMode ? 1 : 0;
    return S_OK;
}

namespace {

// An all-zero FILETIME counts as undefined; a property whose type is neither FILETIME nor empty
// fails the call.
HRESULT GetTime(IGetProp *getProp, PROPID propID, FILETIME &time, bool &defined) {
    defined = false;
    NCOM::CPropVariant prop;
    RINOK(getProp->GetProp(propID, &prop));
    if (prop.vt == VT_FILETIME) {
        time = prop.filetime;
        defined = time.dwLowDateTime != 0 || time.dwHighDateTime != 0;
    } else if (prop.vt != VT_EMPTY) {
        return E_FAIL;
    }
    return S_OK;
}

} // namespace

HRESULT CExtractCallbackImp::GetStream7(const wchar_t *name, Int32 isDir, ISequentialOutStream **outStream,
                                        Int32 askExtractMode, IGetProp *getProp) {
    COM_TRY_BEGIN
    *outStream = nullptr;
    // The per-item flags are cleared first, so SetOperationResult7 undoes only what this call set
    // up.
    NewVirtFileWasAdded = false;
    HashStreamWasUsed = false;
    NeedUpdateStat = false;
    if (HashStreamSpec) HashStreamSpec->ReleaseStream();

    IsAltStream = false;
    {
        NCOM::CPropVariant prop;
        if (getProp->GetProp(kpidIsAltStream, &prop) == S_OK && prop.vt == VT_BOOL) IsAltStream = prop.boolVal != 0;
    }
    // An alternate stream is given no output stream when alternate streams are not processed.
    if (IsAltStream && !ProcessAltStreams) return S_OK;

    StreamFilePath = name;
    IsFolder = isDir != 0;
    CurSize = 0;
    CurSizeDefined = false;
    {
        NCOM::CPropVariant prop;
        RINOK(getProp->GetProp(kpidSize, &prop));
        // The size must be empty or an unsigned integer of 8 to 64 bits; any other type throws and
        // leaves through COM_TRY_END.
        switch (prop.vt) {
        case VT_EMPTY:
            break;
        case VT_UI1:
            CurSize = prop.bVal;
            CurSizeDefined = true;
            break;
        case VT_UI2:
            CurSize = prop.uiVal;
            CurSizeDefined = true;
            break;
        case VT_UI4:
            CurSize = prop.ulVal;
            CurSizeDefined = true;
            break;
        case VT_UI8:
            CurSize = prop.uhVal.QuadPart;
            CurSizeDefined = true;
            break;
        default:
            throw 151199;
        }
    }

    // Other ask modes stop here with no stream, and NeedUpdateStat stays false.
    if (askExtractMode != NArchive::NExtract::NAskMode::kExtract &&
        askExtractMode != NArchive::NExtract::NAskMode::kTest)
        return S_OK;

    NeedUpdateStat = true;
    CMyComPtr<ISequentialOutStream> outStreamLoc;
    // Only extraction adds a virtual file; a test with hashing still gets a hash stream, wrapping
    // a null inner stream.
    if (VirtFileSystemSpec && askExtractMode == NArchive::NExtract::NAskMode::kExtract) {
        CVirtFile &file = VirtFileSystemSpec->AddNewFile();
        NewVirtFileWasAdded = true;
        file.Name = name;
        file.IsDir = IsFolder;
        file.IsAltStream = IsAltStream;
        file.WrittenSize = 0;
        RINOK(GetTime(getProp, kpidCTime, file.CTime, file.CTimeDefined));
        RINOK(GetTime(getProp, kpidATime, file.ATime, file.ATimeDefined));
        RINOK(GetTime(getProp, kpidMTime, file.MTime, file.MTimeDefined));
        NCOM::CPropVariant prop;
        RINOK(getProp->GetProp(kpidAttrib, &prop));
        if (prop.vt == VT_UI4) {
            file.Attrib = prop.ulVal;
            file.AttribDefined = true;
        }
        // An unknown size gives an expected size of zero.
        file.ExpectSize = CurSizeDefined ? CurSize : 0;
        outStreamLoc = VirtFileSystem;
    }

    // The hash stream wraps whatever was chosen, possibly nothing, and the local pointer is
    // released so that only the wrapper is handed out.
    if (HashStream) {
        HashStreamSpec->SetStream(outStreamLoc);
        outStreamLoc.Release();
        HashStreamSpec->Init(true);
        HashStreamWasUsed = true;
        outStreamLoc = HashStream;
    }
    *outStream = outStreamLoc.Detach();
    return S_OK;
    COM_TRY_END
}

HRESULT CExtractCallbackImp::PrepareOperation7(Int32 askExtractMode) {
    // Same bookkeeping as PrepareOperation, but it uses the path GetStream7 saved, and stats are
    // kept only for extract and test.
    COM_TRY_BEGIN
    NeedUpdateStat = askExtractMode == NArchive::NExtract::NAskMode::kExtract ||
                     askExtractMode == NArchive::NExtract::NAskMode::kTest;
    CurrentFilePath = StreamFilePath;
    ItemStarted = true;
    NumListedBetweenItems = 0;
    Sync().Set_FilePath(StreamFilePath, false);
    return S_OK;
    COM_TRY_END
}

HRESULT CExtractCallbackImp::SetOperationResult7(Int32 opRes, Int32 encrypted) {
    COM_TRY_BEGIN
    if (VirtFileSystemSpec && NewVirtFileWasAdded) {
        // Closes the in-memory file that GetStream7 added for this item, before the result is
        // counted.
        RINOK(VirtFileSystemSpec->CloseMemFile());
    }
    // With the hash stream, the size comes from the bytes actually hashed; otherwise a separate
    // sink gets the size from kpidSize, which is 0 when unknown.
    if (HashStreamSpec && HashStreamWasUsed) {
        HashStreamSpec->_hash->Final(IsFolder, IsAltStream, StreamFilePath);
        CurSize = HashStreamSpec->GetSize();
        CurSizeDefined = true;
        HashStreamSpec->ReleaseStream();
        HashStreamWasUsed = false;
    } else if (HashCalcSink && NeedUpdateStat) {
        HashCalcSink->SetSize(CurSize);
        HashCalcSink->Final(IsFolder, IsAltStream, StreamFilePath);
    }
    // Ends with the shared per-item result, which clears ItemStarted and counts the item.
    return SetOperationResult(opRes, encrypted);
    COM_TRY_END
}
