#pragma once

// Zips as other writers leave them, run through the engine's archive command line (list, test,
// extract, add, delete, rename) beside what unzip and python's zipfile make of the same file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/extract_fixture.h"
#include "archive/ui-common/ArchiveLink.h"
#include "archive/ui-common/CommandRunner.h"
#include "archive/ui-common/Update.h"
#include "archive/update_ui_fixture.h"
#include "windows/PropVariant.h"

namespace zippeer {

// One command line: extraction reports what the engine said, an update its result and error text.
class CCommands : public IArcCommandCallbacks {
public:
    CMyComPtr<IExtractCallbackUI> holder;
    extracttest::CRecordingCallback *extract = nullptr;
    HRESULT result = E_FAIL;
    std::string errorText;

    void ShowRunnerMessage(ERunnerMessage) override {}
    int RunHash(CArcCommandRun &) override { return kRunnerExit_Error; }
    int RunExtract(CArcCommandRun &run) override {
        extract = new extracttest::CRecordingCallback;
        holder = extract;
        UString errorMessage;
        CDecompressStat stat;
        NWildcard::CCensorNode all;
        all.AddItem(true, UString(L"*"), true, true, true, true);
        const NWildcard::CCensorNode &censor =
            run.Options.Censor.Pairs.IsEmpty() ? all : run.Options.Censor.Pairs.Front().Head;
        result = Extract(run.Codecs, run.Types, run.ExcludedFormats, run.ArchivePaths, run.ArchivePathsFull, censor,
                         run.ExtractOptions, extract, extract, nullptr, errorMessage, stat);
        bool ok = result == S_OK && extract->reported.empty();
        for (Int32 r : extract->opResults)
            ok = ok && r == NArchive::NExtract::NOperationResult::kOK;
        for (UInt32 f : extract->openErrorFlags)
            ok = ok && f == 0;
        return ok ? kRunnerExit_Ok : kRunnerExit_Error;
    }
    int RunUpdate(CArcCommandRun &run) override {
        updatetest::CQuietUpdateUi ui;
        CUpdateErrorInfo errorInfo;
        result = UpdateArchive(run.Codecs, run.Types, run.Options.ArchiveName, run.Options.Censor,
                               run.Options.UpdateSettings, errorInfo, &ui, &ui, false);
        errorText = errorInfo.Text.Ptr();
        return result == S_OK ? kRunnerExit_Ok : kRunnerExit_Error;
    }
};

// The exit code of the command line given as words, as `engine_command` gives it.
inline int RunCommand(const std::vector<std::string> &words, CCommands &commands) {
    const CArcCommandResult r = RunArchiveCommandWords(testsupport::Words(words), commands);
    return r.Failed ? kRunnerExit_Error : r.ExitCode;
}

// An item as the engine lists it.
struct CItem {
    std::string path;
    bool isDir = false;
    UInt32 attrib = 0;
    UInt32 posixAttrib = 0;
};

// Lists the archive through the engine's open; errorFlags are the open's, ok whether it opened.
inline bool ListItems(const std::string &arc, std::vector<CItem> &items, UInt32 &errorFlags) {
    items.clear();
    errorFlags = 0;
    CArchiveLink link;
    COpenOptions op;
    op.registry = enginetest::Registry().Codecs;
    CIntVector excluded;
    op.excludedFormatIndices = &excluded;
    op.filePath = testsupport::W(arc);
    extracttest::CRecordingCallback cb;
    cb.AddRef();
    if (link.Open3(op, &cb) != S_OK || !link.GetArchive()) return false;
    errorFlags = link.GetArc()->openErrors.errorFlags;
    IInArchive *archive = link.GetArchive();
    UInt32 n = 0;
    if (archive->GetNumberOfItems(&n) != S_OK) return false;
    for (UInt32 i = 0; i < n; i++) {
        CItem item;
        NWindows::NCOM::CPropVariant path, isDir, attrib, posix;
        archive->GetProperty(i, kpidPath, &path);
        archive->GetProperty(i, kpidIsDir, &isDir);
        archive->GetProperty(i, kpidAttrib, &attrib);
        archive->GetProperty(i, kpidPosixAttrib, &posix);
        if (path.vt == VT_BSTR) item.path = testsupport::A(path.bstrVal);
        item.isDir = isDir.vt == VT_BOOL && isDir.boolVal != VARIANT_FALSE;
        if (attrib.vt == VT_UI4) item.attrib = attrib.ulVal;
        if (posix.vt == VT_UI4) item.posixAttrib = posix.ulVal;
        items.push_back(item);
    }
    return true;
}

// The names python's zipfile reads, one a line in the directory's order, then the result of its
// test; "!" where it cannot open the archive.
inline std::string PythonNames(const std::string &arc) {
    return testsupport::Shell("/usr/bin/python3 -c \"import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "print('\\n'.join(z.namelist()))\n"
                              "print('bad' if z.testzip() else 'ok')\" '" +
                              arc + "' 2>/dev/null || echo '!'");
}

// unzip's verdict on the archive: the exit code of `unzip -tq`.
inline int UnzipTest(const std::string &arc) {
    return testsupport::Sh("unzip -tq '" + arc + "' >/dev/null 2>&1");
}

} // namespace zippeer
