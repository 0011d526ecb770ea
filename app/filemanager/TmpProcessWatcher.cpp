#include "TmpProcessWatcher.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "ProcessList.h"
#include "module.h"
#include "windows/FileDir.h"
#include "windows/FileName.h"

using namespace NWindows::NFile;

namespace {

// Sleeps ms in slices; false when stop() held on the way.
bool Wait(unsigned ms, unsigned sliceMs, const std::function<bool()> &stop) {
    if (sliceMs == 0) sliceMs = 1;
    for (unsigned waited = 0;;) {
        if (stop && stop()) return false;
        if (waited >= ms) return true;
        const unsigned step = ms - waited < sliceMs ? ms - waited : sliceMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        waited += step;
    }
}

struct CWatcherStart {
    std::unique_ptr<CTmpProcessInfo> Info;
    CWatchTiming Timing;
    CWatchEndHandler OnEnd;
};

THREAD_FUNC_DECL WatcherThread(void *param) {
    std::unique_ptr<CWatcherStart> start(static_cast<CWatcherStart *>(param));
    try {
        const EWatchEnd end = WatchOpenedItem(*start->Info, start->Timing, [] { return _module.is_shutting_down(); });
        if (start->OnEnd) start->OnEnd(end, std::move(start->Info));
    } catch (...) {
        // The copy stays where it is; nothing else depends on the watch.
    }
    return 0;
}

} // namespace

bool CFileStamp::Read(const UString &path) {
    struct stat st;
    Valid = stat(NName::GetOsPath(path), &st) == 0;
    if (!Valid) return false;
    Size = (UInt64)st.st_size;
    MTimeNs = (Int64)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    CTimeNs = (Int64)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    Device = (UInt64)st.st_dev;
    Inode = (UInt64)st.st_ino;
    return true;
}

bool CFileStamp::operator==(const CFileStamp &o) const {
    return Valid == o.Valid && Size == o.Size && MTimeNs == o.MTimeNs && CTimeNs == o.CTimeNs && Device == o.Device &&
           Inode == o.Inode;
}

bool IsTmpFileUnchanged(const CTmpProcessInfo &info) {
    CFileStamp now;
    return info.Stamp.Valid && now.Read(info.FilePath) && now == info.Stamp;
}

EWatchEnd WatchOpenedItem(const CTmpProcessInfo &info, const CWatchTiming &timing, const std::function<bool()> &stop) {
    // The name as the programs got it: the bytes of the path on disk.
    const AString path = NName::GetOsPath(info.FilePath);
    const AString folder = NName::GetOsPath(info.FolderPath);
    // The opener is not the program: it may hand the file on and end at once. While it runs the
    // file counts as in use, but only another process seen with the file at two looks in a row
    // (not a helper of the opener that came and went) shows that a program had it, so that the
    // moment nothing has it any more is the moment the program let go. Without an opener the
    // program was started directly: one look at it is enough.
    bool programSeen = false;
    int last = -1;
    for (unsigned look = 0;; look++) {
        const unsigned interval = look < timing.LookupAttempts ? timing.LookupIntervalMs : timing.CheckIntervalMs;
        if (!Wait(interval, timing.SliceMs, stop)) return EWatchEnd::KeptStopped;
        const bool openerRuns = info.OpenerPid > 0 && IsProcessRunning(info.OpenerPid);
        const int pid = FindProcessUsing(path, folder, info.OpenerPid);
        if (pid >= 1) {
            if (pid == last || info.OpenerPid <= 0) programSeen = true;
            last = pid;
            continue;
        }
        last = -1;
        if (openerRuns) continue;
        if (programSeen) break;
        // Never seen: the file went to an instance that was already running, or to a program that
        // holds neither its name nor the file; nobody can tell when that one is done with it.
        if (pid == -2 || look + 1 >= timing.LookupAttempts) return EWatchEnd::KeptUnseen;
    }

    if (!info.NeedDelete) return EWatchEnd::KeptByRequest;
    // Changes were never written back into the archive: the copy is all there is of them.
    if (NFind::DoesFileExist(info.FilePath) && !IsTmpFileUnchanged(info)) return EWatchEnd::KeptChanged;
    NDir::DeleteFileAlways(info.FilePath);
    // Only an empty folder goes: anything the program saved beside the copy stays.
    NDir::RemoveDir(info.FolderPath);
    return EWatchEnd::Removed;
}

WRes StartTmpProcessWatcher(std::unique_ptr<CTmpProcessInfo> &info, const CWatchTiming &timing,
                            CWatchEndHandler onEnd) {
    if (!info) return EINVAL;
    CWatcherStart *start = new CWatcherStart{std::move(info), timing, std::move(onEnd)};
    CThreadRecord thread;
    const WRes res = _module.start_thread(&thread, WatcherThread, start);
    if (res != 0) {
        info = std::move(start->Info);
        delete start;
        return res;
    }
    Thread_Close(&thread);
    return 0;
}
