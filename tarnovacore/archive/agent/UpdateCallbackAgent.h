/*
 * Declares an adapter that implements IUpdateCallbackUI. SetCallback stores an
 * IFolderArchiveUpdateCallback and asks it for the second-version callback and compress-progress
 * interfaces. Each report then goes to the richest of these interfaces that is present, or is
 * answered with S_OK. GetStream records the current item name, which SetOperationResult reads and
 * then clears.
 */
#pragma once

// Carries the reports of an archive edit from the update engine to the panel's folder callbacks.
#include "archive/ICoder.h"
#include "archive/IFolder.h"
#include "archive/IPassword.h"
#include "archive/ui-common/UpdateCallbackUI.h"
#include "common/MyCom.h"

class CUpdateCallbackAgent : public IUpdateCallbackUI {
    // This is queried from _callback on the first CryptoGetTextPassword2 call and kept, unlike the
    // query in CryptoGetTextPassword, which is repeated on every call.
    CMyComPtr<ICryptoGetTextPassword2> _cryptoGetTextPassword;
    CMyComPtr<IFolderArchiveUpdateCallback> _callback;
    CMyComPtr<IFolderArchiveUpdateCallback2> _callback2;
    CMyComPtr<ICompressProgressInfo> _compressProgress;
    UString _current; // the item whose data the writer reads now

public:
    CUpdateCallbackAgent() = default;
    // Copies are refused, so each instance alone holds its COM references.
    CUpdateCallbackAgent(const CUpdateCallbackAgent &) = delete;
    CUpdateCallbackAgent &operator=(const CUpdateCallbackAgent &) = delete;
    ~CUpdateCallbackAgent() {
        _compressProgress.Release();
        _callback2.Release();
        _callback.Release();
        _cryptoGetTextPassword.Release();
    }

    // callback may be null: every report is then answered without one.
    void SetCallback(IFolderArchiveUpdateCallback *callback);

    HRESULT WriteSfx(const wchar_t *name, UInt64 size) override;
    HRESULT SetTotal(UInt64 size) override;
    HRESULT SetCompleted(const UInt64 *completeValue) override;
    HRESULT SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override;
    HRESULT CheckBreak() override;
    HRESULT SetNumItems(UInt64 numItems) override;
    // It records name for a later SetOperationResult warning, then reports it through _callback2
    // when present, otherwise through _callback.
    HRESULT GetStream(const wchar_t *name, bool isDir, bool isAnti, UInt32 mode) override;
    HRESULT OpenFileError(const UString &path, DWORD systemError) override;
    HRESULT ReadingFileError(const UString &path, DWORD systemError) override;
    HRESULT SetOperationResult(Int32 opRes) override;
    HRESULT ReportExtractResult(Int32 opRes, Int32 isEncrypted, const wchar_t *name) override;
    HRESULT ReportUpdateOpeartion(UInt32 op, const wchar_t *name, bool isDir) override;
    HRESULT CryptoGetTextPassword2(Int32 *passwordIsDefined, BSTR *password) override;
    HRESULT CryptoGetTextPassword(BSTR *password) override;
    HRESULT ShowDeleteFile(const wchar_t *name, bool isDir) override;
};
