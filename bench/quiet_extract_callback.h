#pragma once

// An extraction user interface for benchmark programs: it answers every overwrite question with
// "yes", answers a password request with the password it was given (else cancels it) and counts
// failures (printing them when asked to).
#include "archive/IPassword.h"
#include "archive/ui-common/Extract.h"
#include "common/MyCom.h"
#include "common/StringConvert.h"

#include <stdio.h>

namespace benchsupport {

// A user interface that answers nothing and counts failures.
class CQuietCallback : public IExtractCallbackUI,
                       public IFolderArchiveExtractCallback2,
                       public IOpenCallbackUI,
                       public ICryptoGetTextPassword,
                       public CMyUnknownImp {
    UString _item;

    void Fail(Int32 opRes, const wchar_t *name) {
        failures++;
        if (printFailures)
            fprintf(stderr, "%s: result %d\n", UnicodeStringToMultiByte(UString(name ? name : L"")).Ptr(),
                    static_cast<int>(opRes));
    }

public:
    unsigned failures = 0;
    bool printFailures = false;
    bool passwordGiven = false;
    UString password;

    COM_QI_BEGIN
    COM_QI_ENTRY_UNKNOWN(IFolderArchiveExtractCallback)
    COM_QI_ENTRY(IFolderArchiveExtractCallback2)
    COM_QI_ENTRY(ICryptoGetTextPassword)
    COM_QI_END
    COM_ADDREF_RELEASE

    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64 *) override { return S_OK; }
    HRESULT AskOverwrite(const wchar_t *, const FILETIME *, const UInt64 *, const wchar_t *, const FILETIME *,
                         const UInt64 *, Int32 *answer) override {
        *answer = NOverwriteAnswer::kYes;
        return S_OK;
    }
    HRESULT PrepareOperation(const wchar_t *name, Int32, Int32, const UInt64 *) override {
        _item = name ? name : L"";
        return S_OK;
    }
    HRESULT MessageError(const wchar_t *message) override {
        Fail(0, message);
        return S_OK;
    }
    HRESULT SetOperationResult(Int32 opRes, Int32) override {
        if (opRes != 0) Fail(opRes, _item.Ptr());
        return S_OK;
    }
    // Items the handler refuses without extracting them.
    HRESULT ReportExtractResult(Int32 opRes, Int32, const wchar_t *name) override {
        if (opRes != 0) Fail(opRes, name);
        return S_OK;
    }
    HRESULT BeforeOpen(const wchar_t *, bool) override { return S_OK; }
    HRESULT OpenResult(const CCodecs *, const CArchiveLink &link, const wchar_t *name, HRESULT result) override {
        if (result != S_OK) Fail(result, name);
        // An archive that opened damaged (headers lost, say) is a failure too, as the program shows it;
        // a warning (a level left unopened, say) is printed.
        for (unsigned i = 0; result == S_OK && i < link.levels.Size(); i++) {
            const CArcErrorInfo &e = link.levels[i].openErrors;
            if (e.errorFlags != 0) {
                Fail(static_cast<Int32>(e.errorFlags), name);
                if (printFailures && !e.errorText.IsEmpty())
                    fprintf(stderr, "  %s\n", UnicodeStringToMultiByte(e.errorText).Ptr());
            }
            if (printFailures && !e.warningText.IsEmpty())
                fprintf(stderr, "%s: warning: %s\n", UnicodeStringToMultiByte(link.levels[i].arcPath).Ptr(),
                        UnicodeStringToMultiByte(e.warningText).Ptr());
        }
        return S_OK;
    }
    HRESULT ThereAreNoFiles() override { return S_OK; }
    HRESULT ExtractResult(HRESULT result) override {
        if (result != S_OK) failures++;
        return S_OK;
    }
    HRESULT SetPassword(const UString &) override { return S_OK; }
    HRESULT Open_CheckBreak() override { return S_OK; }
    HRESULT Open_SetTotal(const UInt64 *, const UInt64 *) override { return S_OK; }
    HRESULT Open_SetCompleted(const UInt64 *, const UInt64 *) override { return S_OK; }
    HRESULT Open_Finished() override { return S_OK; }
    HRESULT Open_CryptoGetTextPassword(BSTR *) override { return E_ABORT; }
    HRESULT CryptoGetTextPassword(BSTR *out) override {
        if (!passwordGiven) return E_ABORT;
        *out = ::SysAllocString(password.Ptr());
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

} // namespace benchsupport
