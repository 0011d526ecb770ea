/*
 * Serves a format handler that is opening an archive. Progress and password requests go to the
 * optional user interface. Properties come from the file looked up last. GetStream opens further
 * volumes from the archive's folder. Init must run first. Each opened volume is recorded in three
 * parallel vectors, and its stream clears its in-use flag when destroyed.
 */
#include "archive/common/StreamUtils.h"
#include "ArchiveOpenCallback.h"

#include <errno.h>

#include "ExtractingFilePath.h"
#include "windows/FileName.h"
#include "windows/PropVariant.h"

using namespace NWindows;

void COpenCallbackImp::Init(const UString &folder, const UString &name) {
    archiveFolder = folder;
    // Init has no result, so a missing archive is reported by a throw. Until GetStream finds a
    // volume, lastFileInfo describes the archive itself.
    if (!lastFileInfo.Find(folder + name, true)) throw 20121118;
    volumeNames.Clear();
    volumeInUse.Clear();
    volumeSizes.Clear();
    nestedMode = false;
    passwordAsked = false;
}

HRESULT COpenCallbackImp::SetTotal(const UInt64 *files, const UInt64 *bytes) {
    COM_TRY_BEGIN
    if (ui) return ui->Open_SetTotal(files, bytes);
    return S_OK;
    COM_TRY_END
}

HRESULT COpenCallbackImp::SetCompleted(const UInt64 *files, const UInt64 *bytes) {
    COM_TRY_BEGIN
    if (ui) return ui->Open_SetCompleted(files, bytes);
    return S_OK;
    COM_TRY_END
}

HRESULT COpenCallbackImp::GetProperty(PROPID propID, PROPVARIANT *value) {
    COM_TRY_BEGIN
    NCOM::CPropVariant prop;
    // After SetSubArchiveName only the name is answered; every other property is left empty.
    if (nestedMode) {
        if (propID == kpidName) prop = nestedName;
    } else {
        switch (propID) {
        case kpidName:
            prop = lastFileInfo.Name;
            break;
        case kpidIsDir:
            prop = lastFileInfo.IsDir();
            break;
        case kpidSize:
            prop = lastFileInfo.Size;
            break;
        case kpidAttrib:
            prop = (UInt32)lastFileInfo.Attrib;
            break;
        case kpidCTime:
            prop = lastFileInfo.CTime;
            break;
        case kpidATime:
            prop = lastFileInfo.ATime;
            break;
        case kpidMTime:
            prop = lastFileInfo.MTime;
            break;
        default:
            break;
        }
    }
    prop.Detach(value);
    return S_OK;
    COM_TRY_END
}

HRESULT COpenCallbackImp::GetStream(const wchar_t *name, IInStream **inStream) {
    COM_TRY_BEGIN
    *inStream = nullptr;
    // A nested archive has no sibling files to offer as volumes.
    if (nestedMode) return S_FALSE;
    if (ui) RINOK(ui->Open_CheckBreak());
    const UString volName(name);
    // The handler names the volume; it must stay beside the archive.
    if (!IsSafePath(volName)) return S_FALSE;
    UString fullPath;
    if (!NFile::NName::GetFullPath(archiveFolder, volName, fullPath)) return S_FALSE;
    // A successful Find overwrites lastFileInfo, so later GetProperty calls describe this volume
    // rather than the archive.
    if (!lastFileInfo.Find(fullPath, true)) return S_FALSE;
    if (lastFileInfo.IsDir()) return S_FALSE;
    CInFileStreamVol *streamSpec = new CInFileStreamVol;
    CMyComPtr<IInStream> stream(streamSpec);
    if (!streamSpec->Open(fullPath)) {
        // errno is taken at once, before the string assignment can change it.
        const int error = errno;
        failedVolumePath = fullPath;
        return HRESULT_FROM_ERRNO(error);
    }
    volumeSizes.Add(lastFileInfo.Size);
    volumeNames.Add(volName);
    // The three vectors grow together, so the index Add returns names this volume's entry in each
    // of them.
    streamSpec->volumeIndex = (Int32)volumeInUse.Add(true);
    streamSpec->openCallbackImp = this;
    // This reference keeps the callback alive as long as the stream, so the destructor's write
    // into volumeInUse still has a target.
    streamSpec->openCallbackRef = this;
    *inStream = stream.Detach();
    return S_OK;
    COM_TRY_END
}

HRESULT COpenCallbackImp::SetSubArchiveName(const wchar_t *name) {
    // Nothing here turns nested mode off again; only Init resets it.
    nestedMode = true;
    nestedName = name;
    return S_OK;
}

HRESULT COpenCallbackImp::CryptoGetTextPassword(BSTR *password) {
    COM_TRY_BEGIN
    if (!ui) return E_NOTIMPL;
    // The flag is set before the answer, so a cancelled request still counts as asked.
    passwordAsked = true;
    return ui->Open_CryptoGetTextPassword(password);
    COM_TRY_END
}

CInFileStreamVol::~CInFileStreamVol() {
    // A stream that GetStream never finished keeps volumeIndex at -1 and marks nothing.
    if (openCallbackImp && volumeIndex >= 0) openCallbackImp->volumeInUse[(unsigned)volumeIndex] = false;
}
