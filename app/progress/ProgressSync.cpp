/*
 * Implements CProgressSync: each setter takes the mutex only to copy its values, and those
 * returning HRESULT also call WaitWhilePaused, so the worker's progress reports double as its
 * pause and cancel points. Set_Paused and Set_Stopped change their flag under the lock and wake
 * waiting threads after releasing it. Error texts are translated line by line outside the lock,
 * then appended together with an isNote entry, so messages and isNote stay the same length; only
 * errors raise numFailures.
 */
#include "ProgressSync.h"

#include "CellText.h"
#include "ErrorText.h"
#include "windows/ErrorMsg.h"

typedef std::unique_lock<std::mutex> CLock;

HRESULT CProgressSync::WaitWhilePaused(CLock &lock) {
    // The predicate form copes with spurious wakeups and with a notify that came before the wait;
    // stopped ends the wait even while paused is still set.
    resumed.wait(lock, [this] { return stopped || !paused; });
    // E_ABORT from here on, whether or not the worker was paused.
    return stopped ? E_ABORT : S_OK;
}

bool CProgressSync::Get_Paused() {
    CLock lock(mutex);
    return paused;
}

bool CProgressSync::Get_Stopped() {
    CLock lock(mutex);
    return stopped;
}

void CProgressSync::Set_Stopped() {
    {
        CLock lock(mutex);
        stopped = true;
    }
    // Notified after the lock is released, so a woken worker does not block at once on the mutex.
    resumed.notify_all();
}

void CProgressSync::Set_Paused(bool value) {
    {
        CLock lock(mutex);
        paused = value;
    }
    resumed.notify_all();
}

HRESULT CProgressSync::CheckStop() {
    CLock lock(mutex);
    return WaitWhilePaused(lock);
}

// Totals, current path and folder flag are set together under one lock, then the worker may pause
// here.
HRESULT CProgressSync::ScanProgress(UInt64 numFiles, UInt64 numBytes, const UString &path, bool dir) {
    CLock lock(mutex);
    numFilesTotal = numFiles;
    numBytesTotal = numBytes;
    filePath = path;
    isDir = dir;
    return WaitWhilePaused(lock);
}

HRESULT CProgressSync::Set_NumFilesTotal(UInt64 value) {
    CLock lock(mutex);
    numFilesTotal = value;
    return WaitWhilePaused(lock);
}

// Setters without an HRESULT never wait: only the HRESULT ones are pause and cancel points.
void CProgressSync::Set_NumBytesTotal(UInt64 value) {
    CLock lock(mutex);
    numBytesTotal = value;
}

void CProgressSync::Set_NumFilesCur(UInt64 value) {
    CLock lock(mutex);
    numFilesCur = value;
}

HRESULT CProgressSync::Set_NumBytesCur(const UInt64 *value) {
    CLock lock(mutex);
    // A null pointer leaves the count but still checks for pause and stop.
    if (value) numBytesCur = *value;
    return WaitWhilePaused(lock);
}

HRESULT CProgressSync::Set_NumBytesCur(UInt64 value) {
    return Set_NumBytesCur(&value);
}

void CProgressSync::Set_Ratio(const UInt64 *in, const UInt64 *out) {
    CLock lock(mutex);
    // A null side leaves its stored size unchanged.
    if (in) inSize = *in;
    if (out) outSize = *out;
}

void CProgressSync::Set_TitleFileName(const UString &value) {
    CLock lock(mutex);
    titleFileName = value;
}

void CProgressSync::Set_Status(const UString &value) {
    CLock lock(mutex);
    status = value;
}

HRESULT CProgressSync::Set_Status2(const UString &value, const wchar_t *path, bool dir) {
    CLock lock(mutex);
    status = value;
    // A null path clears the shown path.
    filePath = path ? path : L"";
    isDir = dir;
    return WaitWhilePaused(lock);
}

void CProgressSync::Set_FilePath(const wchar_t *path, bool dir) {
    CLock lock(mutex);
    filePath = path ? path : L"";
    isDir = dir;
}

void CProgressSync::Set_BytesProgressMode(bool value) {
    CLock lock(mutex);
    bytesProgressMode = value;
}

void CProgressSync::Set_FinalError(const UString &title, const UString &message) {
    CLock lock(mutex);
    finalError.title = title;
    finalError.message = message;
}

void CProgressSync::AddError_Message(const wchar_t *message) {
    // Each line on its own: an engine text may follow a name or stand on a line of its own.
    UString line;
    // A null or empty text still yields one empty message and counts as a failure.
    const UString text(message ? message : L"");
    for (unsigned start = 0;;) {
        // Example: "x\nDuplicate filename on disk:" becomes "x" and "磁盘上有重复的文件名：" joined by a line
        // feed; a trailing line feed stays.
        int end = text.Find(L'\n', start);
        if (end < 0) end = (int)text.Len();
        if (start != 0) line.Add_LF();
        line += EngineMessageText(text.Mid(start, (unsigned)end - start));
        if ((unsigned)end >= text.Len()) break;
        start = (unsigned)end + 1;
    }
    // The lock is taken only after translation, so regex work never holds up the window reading
    // the state.
    CLock lock(mutex);
    messages.Add(line);
    isNote.push_back(false);
    numFailures++;
}

void CProgressSync::AddError_MessageLine(const wchar_t *message) {
    // Masked as one line first, then split and translated by AddError_Message.
    AddError_Message(MaskedMessageLine(UString(message ? message : L"")));
}

// Notes are stored untranslated and raise no failure count.
void CProgressSync::AddNote_Message(const wchar_t *message) {
    const UString line(message ? message : L"");
    CLock lock(mutex);
    messages.Add(line);
    isNote.push_back(true);
}

void CProgressSync::AddError_Message_Name(const wchar_t *message, const wchar_t *name) {
    UString line;
    // The list shows names as the item list does: no name can hide its extension or split its line.
    if (name && *name) line += MaskedPath(UString(name));
    if (message && *message) {
        if (!line.IsEmpty()) line.Add_LF();
        line += message;
    }
    // One trailing line feed is dropped so the entry ends with text.
    if (!line.IsEmpty() && line.Back() == L'\n') line.DeleteBack();
    AddError_Message(line);
}

void CProgressSync::AddError_Code_Name(DWORD code, const wchar_t *name) {
    UString message;
    // Code 0 has no system text, so a generic word stands in.
    if (code == 0)
        message = L"错误";
    else
        message = NWindows::NError::MyFormatMessage(code);
    AddError_Message_Name(message, name);
}
