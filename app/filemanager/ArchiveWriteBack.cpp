#include "ArchiveWriteBack.h"

#include <errno.h>

#include "FileMenu.h"
#include "ZipRegistry.h"
#include "archive/agent/Agent.h"
#include "archive/agent/AgentFolder.h"
#include "windows/FileFind.h"
#include "windows/PropVariant.h"

using namespace NWindows::NFile;

static CAgentFolder *AgentFolderOf(IFolderFolder *folder) {
    if (!folder) return nullptr;
    CMyComPtr<IArchiveFolderInternal> internal;
    folder->QueryInterface(IID_IArchiveFolderInternal, reinterpret_cast<void **>(&internal));
    CAgentFolder *agentFolder = nullptr;
    if (!internal || internal->GetAgentFolder(&agentFolder) != S_OK) return nullptr;
    return agentFolder;
}

const void *ArchiveIdentity(IFolderFolder *folder) {
    CAgentFolder *agentFolder = AgentFolderOf(folder);
    if (agentFolder && agentFolder->_agentSpec) return agentFolder->_agentSpec;
    return folder;
}

bool CanWriteIntoFolder(IFolderFolder *folder) {
    if (!folder || IsReadOnlyFolder(folder)) return false;
    CMyComPtr<IFolderOperations> operations;
    if (folder->QueryInterface(IID_IFolderOperations, reinterpret_cast<void **>(&operations)) != S_OK || !operations)
        return false;
    CAgentFolder *agentFolder = AgentFolderOf(folder);
    return !agentFolder || !agentFolder->_agentSpec || agentFolder->_agentSpec->CanUpdate();
}

// A level that cannot be written is refused before anything is written.
static bool IsReadOnly(IFolderOperations *operations) {
    CMyComPtr<IFolderFolder> folder;
    if (operations->QueryInterface(IID_IFolderFolder, reinterpret_cast<void **>(&folder)) != S_OK) return false;
    return !CanWriteIntoFolder(folder);
}

HRESULT WriteBackThroughLevels(const CObjectVector<CWriteBackLevel> &levels, unsigned &numWritten) {
    numWritten = 0;
    if (levels.IsEmpty()) return E_INVALIDARG;
    // Every level must be writable before the first one changes: a chain that breaks half-way
    // would leave the archive on disk without the change and nobody told why.
    FOR_VECTOR(i, levels) {
        const CWriteBackLevel &level = levels[i];
        if (!level.Folder || IsReadOnly(level.Folder)) return E_NOTIMPL;
        // A damaged archive further up would refuse only after the levels inside it were written.
        CMyComPtr<IFolderFolder> folder;
        level.Folder->QueryInterface(IID_IFolderFolder, reinterpret_cast<void **>(&folder));
        CAgentFolder *agentFolder = AgentFolderOf(folder);
        if (agentFolder && agentFolder->_agentSpec && agentFolder->_agentSpec->IsDamaged()) {
            CMyComPtr<IFolderArchiveUpdateCallback> callback;
            if (level.Progress)
                level.Progress->QueryInterface(IID_IFolderArchiveUpdateCallback, reinterpret_cast<void **>(&callback));
            return agentFolder->_agentSpec->RefuseDamaged(callback);
        }
        // An archive further up that another program wrote meanwhile would refuse only after the levels inside it had
        // taken the change.
        if (agentFolder && agentFolder->_agentSpec) {
            const HRESULT res = agentFolder->RefuseChangedArchive(level.Progress);
            if (res != S_OK) return res;
        }
        NFind::CFileInfo fi;
        if (!fi.Find(level.FilePath, true)) return HRESULT_FROM_ERRNO(errno);
        if (fi.IsDir()) return E_INVALIDARG;
    }
    FOR_VECTOR(i, levels) {
        const CWriteBackLevel &level = levels[i];
        PassZipCipher(level.Folder, level.ZipCipher, true);
        const HRESULT res = level.Folder->CopyFromFile(level.ItemIndex, level.FilePath, level.Progress);
        if (res != S_OK) return res;
        numWritten++;
    }
    return S_OK;
}

UString StoredZipCipher() {
    NCompression::CInfo info;
    info.Load();
    FOR_VECTOR(i, info.Formats)
    if (info.Formats[i].FormatID.IsEqualTo_Ascii_NoCase("zip")) return info.Formats[i].EncryptionMethod;
    return UString();
}

void PassZipCipher(IFolderOperations *operations, const UString &cipher, bool replacesOneItem) {
    if (!operations) return;
    CMyComPtr<IFolderFolder> folder;
    operations->QueryInterface(IID_IFolderFolder, reinterpret_cast<void **>(&folder));
    CAgentFolder *agentFolder = AgentFolderOf(folder);
    CAgent *agent = agentFolder ? agentFolder->_agentSpec : nullptr;
    if (!agent || !agent->ArchiveType.IsEqualTo_Ascii_NoCase("zip")) return;
    IInArchive *archive = agent->GetArchive();
    UInt32 numItems = 0;
    if (!archive || archive->GetNumberOfItems(&numItems) != S_OK) return;
    bool encrypted = false;
    for (UInt32 i = 0; i < numItems && !encrypted; i++) {
        NWindows::NCOM::CPropVariant prop;
        encrypted = archive->GetProperty(i, kpidEncrypted, &prop) == S_OK && prop.vt == VT_BOOL &&
                    prop.boolVal != VARIANT_FALSE;
    }
    const wchar_t *name = L"em";
    NWindows::NCOM::CPropVariant value(cipher.Ptr());
    const UInt32 numProps = encrypted || cipher.IsEmpty() ? 0 : 1;
    if (!replacesOneItem) {
        // Files added go through the agent, which hands the writer what it stored, or nothing. An
        // empty list is stored too: a cipher left from a run that stopped early must not override
        // the zip's own.
        agent->SetProperties(&name, &value, numProps);
        return;
    }
    // An item replaced reaches the writer with the properties it has: they are set here, none
    // included, so that nothing of an earlier edit carries over.
    CMyComPtr<ISetProperties> setProperties;
    archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void **>(&setProperties));
    if (setProperties) setProperties->SetProperties(numProps ? &name : nullptr, numProps ? &value : nullptr, numProps);
}
