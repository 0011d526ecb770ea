// The engine's archive command line as a program of its own, without windows: the words after the
// program name are one command ("a -ttar out.tar tree", "x -oout in.tar"). Its exit status is the
// run's. "l archive" lists the item paths one a line through the engine's open, as a listing peer
// prints them. Benchmarks start it as a whole process beside the reference tools, so that both sides
// pay the same start-up: loading the plug-in, the registry and the process itself.
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include "archive/ui-common/ArchiveLink.h"
#include "archive/ui-common/CommandRunner.h"
#include "archive/ui-common/LoadCodecs.h"
#include "archive/update_ui_fixture.h"
#include "bench_support.h"
#include "common/StringConvert.h"
#include "quiet_extract_callback.h"

namespace {

// Updates with the password given by -p, printing what could not be read and why a run failed.
class CCommandUpdateUi : public updatetest::CQuietUpdateUi {
    const CArcCmdLineOptions &_options;

public:
    unsigned warnings = 0;

    explicit CCommandUpdateUi(const CArcCmdLineOptions &options) : _options(options) {}
    HRESULT CryptoGetTextPassword2(Int32 *defined, BSTR *password) override {
        if (defined) *defined = _options.PasswordGiven ? 1 : 0;
        *password = ::SysAllocString(_options.PasswordGiven ? _options.Password.Ptr() : L"");
        return S_OK;
    }
    HRESULT Open_CryptoGetTextPassword(BSTR *password) override {
        if (!_options.PasswordGiven) return E_ABORT;
        return CryptoGetTextPassword2(nullptr, password);
    }
    HRESULT ScanError(const UString &path, DWORD error) override { return Warn(path, error); }
    HRESULT OpenFileError(const UString &path, DWORD error) override {
        // Adding refuses to read anything but a regular file with this error.
        if (error == EOPNOTSUPP)
            Warn(path, "not a regular file (a FIFO, socket or device): left out");
        else
            Warn(path, error);
        return S_FALSE;
    }
    HRESULT ReadingFileError(const UString &path, DWORD error) override { return Warn(path, error); }
    HRESULT NameStoredOtherwise(const UString &path, const UString &storedName) override {
        warnings++;
        fprintf(stderr, "warning: %s: stored as %s: the archive cannot hold the name as it is\n",
                UnicodeStringToMultiByte(path).Ptr(), UnicodeStringToMultiByte(storedName).Ptr());
        return S_OK;
    }
    HRESULT ArchiveOwnerNotKept(const UString &path, DWORD error) override {
        warnings++;
        fprintf(stderr, "warning: %s: the old archive's owner and group could not be kept: %s\n",
                UnicodeStringToMultiByte(path).Ptr(), strerror((int)error));
        return S_OK;
    }
    HRESULT GetStream(const wchar_t *name, bool, bool, UInt32) override {
        _current = name ? name : L"";
        return S_OK;
    }
    HRESULT SetOperationResult(Int32 result) override {
        if (result != NArchive::NUpdate::NOperationResult::kOK) {
            warnings++;
            fprintf(stderr, "warning: %s: changed while it was read\n", UnicodeStringToMultiByte(_current).Ptr());
        }
        return S_OK;
    }

private:
    UString _current;

    HRESULT Warn(const UString &path, DWORD error) { return Warn(path, strerror((int)error)); }
    HRESULT Warn(const UString &path, const char *text) {
        warnings++;
        fprintf(stderr, "warning: %s: %s\n", UnicodeStringToMultiByte(path).Ptr(), text);
        return S_OK;
    }
};

class CQuietCommands : public IArcCommandCallbacks {
public:
    void ShowRunnerMessage(ERunnerMessage message) override {
        fprintf(stderr, "%s\n", UnicodeStringToMultiByte(UString(GetRunnerMessageText(message))).Ptr());
    }
    int RunExtract(CArcCommandRun &run) override {
        benchsupport::CQuietCallback *cb = new benchsupport::CQuietCallback;
        CMyComPtr<IExtractCallbackUI> holder = cb;
        cb->printFailures = true;
        cb->passwordGiven = run.Options.PasswordGiven;
        cb->password = run.Options.Password;
        NWildcard::CCensorNode all;
        all.AddItem(true, UString(L"*"), true, true, true, true);
        const NWildcard::CCensorNode &censor =
            run.Options.Censor.Pairs.IsEmpty() ? all : run.Options.Censor.Pairs.Front().Head;
        UString errorMessage;
        CDecompressStat stat;
        const HRESULT res = Extract(run.Codecs, run.Types, run.ExcludedFormats, run.ArchivePaths, run.ArchivePathsFull,
                                    censor, run.ExtractOptions, cb, cb, nullptr, errorMessage, stat);
        return res == S_OK && cb->failures == 0 ? kRunnerExit_Ok : kRunnerExit_Error;
    }
    int RunUpdate(CArcCommandRun &run) override {
        CCommandUpdateUi ui(run.Options);
        CUpdateErrorInfo errorInfo;
        const HRESULT res = UpdateArchive(run.Codecs, run.Types, run.Options.ArchiveName, run.Options.Censor,
                                          run.Options.UpdateSettings, errorInfo, &ui, &ui, false);
        if (res != S_OK) {
            fprintf(stderr, "error %#x %s\n", static_cast<unsigned>(res), errorInfo.Text.Ptr());
            for (unsigned i = 0; i < errorInfo.Paths.Size(); i++)
                fprintf(stderr, "  %s\n", UnicodeStringToMultiByte(errorInfo.Paths[i]).Ptr());
            return kRunnerExit_Error;
        }
        return ui.warnings != 0 ? kRunnerExit_Warning : kRunnerExit_Ok;
    }
    int RunHash(CArcCommandRun &) override { return kRunnerExit_Error; }
};

// Opens the archive through the engine and prints its item paths; 2 when it does not open whole.
int List(const char *path) {
    CCodecs *codecs = new CCodecs;
    CMyComPtr<ICompressCodecsInfo> holder = codecs;
    if (codecs->Load() != S_OK) return 2;
    CArchiveLink link;
    COpenOptions op;
    op.registry = codecs;
    CIntVector excluded;
    op.excludedFormatIndices = &excluded;
    op.filePath = MultiByteToUnicodeString(AString(path));
    // The open throws where the file is gone, as the engine's callers check for it first.
    HRESULT res = E_FAIL;
    try {
        res = link.Open3(op, nullptr);
    } catch (...) {
    }
    if (res != S_OK || !link.GetArchive()) {
        fprintf(stderr, "%s: cannot open\n", path);
        return 2;
    }
    IInArchive *arc = link.GetArchive();
    UInt32 n = 0;
    arc->GetNumberOfItems(&n);
    for (UInt32 i = 0; i < n; i++) {
        NWindows::NCOM::CPropVariant prop;
        if (arc->GetProperty(i, kpidPath, &prop) == S_OK && prop.vt == VT_BSTR)
            printf("%s\n", UnicodeStringToMultiByte(UString(prop.bstrVal)).Ptr());
    }
    return link.GetArc()->openErrors.errorFlags != 0 ? 2 : 0;
}

} // namespace

int main(int argc, char **argv) {
    setlocale(LC_ALL, "C.UTF-8");
    // Names go through the locale, as the program's start-up sets it under a UTF-8 locale.
    global_use_utf16_conversion = 1;
    benchsupport::UsePluginFromBinFolder();
    if (argc == 3 && strcmp(argv[1], "l") == 0) return List(argv[2]);
    UStringVector words;
    for (int i = 1; i < argc; i++)
        words.Add(MultiByteToUnicodeString(AString(argv[i])));
    CQuietCommands commands;
    const CArcCommandResult result = RunArchiveCommandWords(words, commands);
    if (result.Failed)
        fprintf(stderr, "error %#x %s\n", static_cast<unsigned>(result.ErrorCode),
                UnicodeStringToMultiByte(result.ErrorText).Ptr());
    return result.ExitCode;
}
