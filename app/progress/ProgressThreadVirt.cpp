#include "ProgressThreadVirt.h"

#include "CellText.h"
#include "ErrorText.h"
#include "module.h"
#include "progresswindow.h"

CProgressThreadVirt::CProgressThreadVirt() : progressWindow(get_progresswindow()) {}

CProgressThreadVirt::~CProgressThreadVirt() {
    progresswindow::release(progressWindow);
}

int CProgressThreadVirt::Create(const UString &title, QWidget *parent) {
    if (!progressWindow) return E_FAIL;
    NWindows::CThread thread;
    const WRes res = _module.start_thread(&thread, MyThreadFunction, this);
    if (res != 0) return res;
    progressWindow->Create(title, thread, parent);
    thread.Close();
    return 0;
}

THREAD_FUNC_DECL CProgressThreadVirt::MyThreadFunction(void *param) {
    CProgressThreadVirt *worker = static_cast<CProgressThreadVirt *>(param);
    worker->progressWindow->WaitUntilWindowRuns();
    try {
        worker->Process();
        worker->finishedOk = true;
    } catch (...) {
        worker->result = E_FAIL;
    }
    return 0;
}

static void AddLine(UString &m, const UString &line) {
    if (!m.IsEmpty()) m.Add_LF();
    m += line;
}

void CProgressThreadVirt::Process() {
    progresswindow *window = progressWindow;
    UString m;
    try {
        result = ProcessVirt();
    } catch (...) {
        // The engine throws its refusals in English, some with the path they are about.
        m = CurrentExceptionMessage();
    }
    try {
        if (result != E_ABORT && m.IsEmpty() && result != S_OK && !failureListed) m = HResultToMessage(result);
        // One line that may end in a path ("Can not create output directory: c:/x/"): masked as a
        // whole before it is translated, so the drive mark is still found after its blank.
        if (!finalError.message.IsEmpty()) AddLine(m, EngineMessageText(MaskedMessageLine(finalError.message)));
        for (unsigned i = 0; i < errorPaths.Size() && i < 32; i++)
            if (!errorPaths[i].IsEmpty()) AddLine(m, MaskedPath(errorPaths[i]));
        CProgressSync &sync = window->sync;
        std::lock_guard<std::mutex> lock(sync.mutex);
        if (!m.IsEmpty()) {
            sync.finalError.message = m;
            if (result == S_OK) result = E_FAIL;
        } else if (!finalOk.message.IsEmpty()) {
            sync.finalOk = finalOk;
        }
    } catch (...) {
        window->ProcessWasFinished();
        throw;
    }
    window->ProcessWasFinished();
}
