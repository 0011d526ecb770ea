/*
 * Gives files a Windows-style open, read, write, seek and time interface on top of POSIX
 * descriptors. CFileBase holds one descriptor, or the value kLinkFd (-2), in which case the text
 * of a symbolic link sits in _linkText and the read, seek and length calls serve it from there.
 * Times given to SetTime are only recorded, and ApplyTimes writes them to the descriptor, either
 * when called or from Close. New files get their mode from the umask, which is read once before
 * main into gbl_umask. RunUnsplit runs a sequence of system calls in a vfork child so that a kill
 * cannot split them.
 */
#include "FileIO.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileFind.h"
#include "TimeUtils.h"

// These defaults (no umask bits, every permission bit left) hold until the static reader below
// runs.
CUmaskInfo gbl_umask = {0, 0777};

namespace {
// Runs during static initialisation, before main. umask() can only be read by setting it, so the
// call sets 0 and then restores the old value at once.
struct CUmaskReader {
    CUmaskReader() {
        const mode_t m = umask(0);
        umask(m);
        gbl_umask.current_umask = (int)m;
        // The permission bits the umask leaves. For example, umask 022 gives a mask of 0755.
        gbl_umask.mask = (int)(~m & 0777);
    }
} g_umaskReader;
} // namespace

namespace NWindows {
namespace NFile {
namespace NIO {

// A closed file still drops any pending times, so they cannot carry over to the next open.
bool CFileBase::Close() throw() {
    if (_fd == -1) {
        _aTimeDefined = _mTimeDefined = false;
        return true;
    }
    // A link opened as text has no descriptor to close.
    if (_fd == kLinkFd) {
        _aTimeDefined = _mTimeDefined = false;
        _fd = -1;
        return true;
    }
    // Times go first, because futimens needs the descriptor that is about to be closed.
    ApplyTimes();
    const int fd = _fd;
    _fd = -1;
    return close(fd) == 0;
}

// The flags are cleared before anything else, so each recorded time is applied at most once.
// UTIME_OMIT leaves the other time untouched: with only mTime set, ts[0] is skipped and the access
// time stays as it was.
void CFileBase::ApplyTimes() throw() {
    const bool aDefined = _aTimeDefined;
    const bool mDefined = _mTimeDefined;
    _aTimeDefined = _mTimeDefined = false;
    if (_fd < 0) return;
    if (aDefined || mDefined) {
        // Set on the descriptor, before it goes: no second look-up of the name, which could by
        // now be a symbolic link. A time that cannot be set leaves the file as it is.
        struct timespec ts[2];
        ts[0].tv_sec = aDefined ? (time_t)_aTime : 0;
        ts[0].tv_nsec = aDefined ? 0 : UTIME_OMIT;
        ts[1].tv_sec = mDefined ? (time_t)_mTime : 0;
        ts[1].tv_nsec = mDefined ? 0 : UTIME_OMIT;
        futimens(_fd, ts);
    }
}

// GENERIC_READ|GENERIC_WRITE gives O_RDWR and write alone gives O_WRONLY. Anything else, including
// neither bit, gives O_RDONLY. OPEN_EXISTING and unknown dispositions add no creation flags.
bool CFileBase::OpenOs(const AString &osPath, DWORD desiredAccess, DWORD creationDisposition, bool followLink,
                       int extraOpenFlags) {
    Close();
    const bool canWrite = (desiredAccess & GENERIC_WRITE) != 0;
    const bool canRead = (desiredAccess & GENERIC_READ) != 0;
    int flags = canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (creationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    default:
        break;
    }
    flags |= extraOpenFlags;
    // Only the umask's group and other bits are taken out here, and open() applies the umask again
    // itself. For example, umask 022 gives 0644.
    const mode_t mode = (mode_t)(0666 & ~(gbl_umask.current_umask & 077));

    if (global_use_lstat && !followLink) {
        // Not following: whatever happens below, open() never goes through a link.
        flags |= O_NOFOLLOW;
        // With O_NOFOLLOW set, a read-only open of a link fails (ELOOP), and the code then falls
        // to readlink below.
        if (canRead && !canWrite) {
            // Most entries are no links: the open alone answers for them, without a readlink each.
            const int fd = open(osPath, flags, mode);
            if (fd >= 0) {
                _fd = fd;
                _name = osPath;
                return true;
            }
        }
        // readlink fails on a non-link, and that case falls through to the plain open. One byte is
        // kept for the terminator. Text that fills the remaining 4096 bytes may have been cut, so
        // it is refused.
        const ssize_t n = readlink(osPath, _linkText, sizeof(_linkText) - 1);
        if (n >= 0) {
            if ((size_t)n >= sizeof(_linkText) - 1) {
                errno = ENAMETOOLONG;
                return false;
            }
            // A reader gets the link's text in place of a descriptor.
            if (canRead) {
                _linkText[n] = 0;
                _linkLen = (int)n;
                _linkPos = 0;
                _fd = kLinkFd;
                _name = osPath;
                return true;
            }
            // Only a disposition that replaces the file replaces the link; the others fail on
            // it (EEXIST or ELOOP) rather than write through it.
            if (creationDisposition == CREATE_ALWAYS && unlink(osPath) != 0) return false;
        }
    }

    int fd = open(osPath, flags, mode);
    AString used = osPath;
    // The retry uses the Latin-1 form of the name. If that fails too, the first errno is put back
    // so the caller sees the original cause.
    if (fd < 0) {
        const int err = errno;
        AString latin1;
        if (NName::GetLatin1RetryPath(osPath, latin1)) {
            fd = open(latin1, flags, mode);
            if (fd >= 0) used = latin1;
        }
        if (fd < 0) {
            errno = err;
            return false;
        }
    }
    _fd = fd;
    // The name kept is the one that actually opened.
    _name = used;
    return true;
}

bool CFileBase::Create(CFSTR path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                       DWORD flagsAndAttributes, bool followLink) {
    return Create(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes, followLink, 0);
}

// shareMode and the attributes have no POSIX counterpart. A null path closes any open file and
// fails with ENOENT.
bool CFileBase::Create(CFSTR path, DWORD desiredAccess, DWORD /* shareMode */, DWORD creationDisposition,
                       DWORD /* flagsAndAttributes */, bool followLink, int extraOpenFlags) {
    if (!path) {
        Close();
        errno = ENOENT;
        return false;
    }
    return OpenOs(NName::GetOsPath(path), desiredAccess, creationDisposition, followLink, extraOpenFlags);
}

const int CInFile::kNonBlockOpenFlag = O_NONBLOCK;

// The name is looked up relative to folderFd, and KeepOnlyRegular then decides whether the result
// stays open.
bool CInFile::OpenInFolder(int folderFd, const AString &osName, bool followLink) throw() {
    Close();
    // Non-blocking: a FIFO swapped in since the scan must not hold the open.
    int flags = O_RDONLY | O_NONBLOCK;
    if (global_use_lstat && !followLink) flags |= O_NOFOLLOW;
    const int fd = openat(folderFd, osName, flags);
    if (fd < 0) return false;
    _fd = fd;
    _name = osName;
    return KeepOnlyRegular();
}

// fstat works on the open descriptor, not on the name, so it checks the very file that was opened.
// errno is saved around Close, which could overwrite it.
bool CInFile::KeepOnlyRegular() throw() {
    if (_fd == kLinkFd) return true;
    struct stat st;
    if (fstat(_fd, &st) != 0) {
        const int err = errno;
        Close();
        errno = err;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Close();
        errno = EOPNOTSUPP;
        return false;
    }
    const int flags = fcntl(_fd, F_GETFL);
    // Once the file is known to be regular, O_NONBLOCK is cleared so that later reads behave
    // normally.
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

// The current position is noted, the size is taken by seeking to the end, and the position is
// restored. A successful call leaves the position unchanged.
bool CFileBase::GetLength(UInt64 &length) const throw() {
    length = 0;
    if (_fd == -1) {
        errno = EBADF;
        return false;
    }
    if (_fd == kLinkFd) {
        length = (UInt64)_linkLen;
        return true;
    }
    const off_t cur = lseek(_fd, 0, SEEK_CUR);
    if (cur < 0) return false;
    const off_t end = lseek(_fd, 0, SEEK_END);
    if (end < 0) return false;
    if (lseek(_fd, cur, SEEK_SET) != cur) return false;
    length = (UInt64)end;
    return true;
}

// moveMethod is 0, 1 or 2 for the start, the current position or the end. Example with link text
// of length 10 at position 5: +20 from the current position gives 25, clamped to 10; -6 gives -1,
// which fails with EINVAL.
bool CFileBase::Seek(Int64 distanceToMove, UInt32 moveMethod, UInt64 &newPosition) throw() {
    if (_fd == -1) {
        errno = EBADF;
        return false;
    }
    if (_fd == kLinkFd) {
        Int64 base;
        switch (moveMethod) {
        case 0:
            base = 0;
            break;
        case 1:
            base = _linkPos;
            break;
        case 2:
            base = _linkLen;
            break;
        default:
            errno = EINVAL;
            return false;
        }
        // base is at most a few thousand, so only the far ends of the offset need care.
        Int64 pos;
        // Distances beyond ±0x7FFFFFFF are settled before the add, which keeps the sum within
        // bounds.
        if (distanceToMove > (Int64)0x7FFFFFFF)
            pos = _linkLen;
        else if (distanceToMove < -(Int64)0x7FFFFFFF)
            pos = -1;
        else
            pos = base + distanceToMove;
        if (pos < 0) {
            errno = EINVAL;
            return false;
        }
        if (pos > _linkLen) pos = _linkLen;
        _linkPos = (int)pos;
        newPosition = (UInt64)pos;
        return true;
    }
    // moveMethod is passed straight as whence; 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END.
    const off_t res = lseek(_fd, (off_t)distanceToMove, (int)moveMethod);
    if (res < 0) return false;
    newPosition = (UInt64)res;
    return true;
}

// The result is true with processedSize 0 at end of file, and for a zero size the file is not
// touched at all.
bool CInFile::Read(void *data, UInt32 size, UInt32 &processedSize) throw() {
    processedSize = 0;
    if (_fd == -1) {
        errno = EBADF;
        return false;
    }
    if (size == 0) return true;
    if (_fd == kLinkFd) {
        const int rem = _linkLen - _linkPos;
        // A position at or past the end of the text yields 0 bytes.
        UInt32 n = rem > 0 ? (UInt32)rem : 0;
        if (n > size) n = size;
        memcpy(data, _linkText + _linkPos, n);
        _linkPos += (int)n;
        processedSize = n;
        return true;
    }
    // A signal that interrupts the read before any data arrives does not count as an error.
    ssize_t res;
    do
        res = read(_fd, data, size);
    while (res < 0 && errno == EINTR);
    if (res < 0) return false;
    processedSize = (UInt32)res;
    return true;
}

// One write() call, which may be short; processedSize reports how much of the data went out.
bool COutFile::Write(const void *data, UInt32 size, UInt32 &processedSize) throw() {
    processedSize = 0;
    if (_fd == -1) {
        errno = EBADF;
        return false;
    }
    ssize_t res;
    do
        res = write(_fd, data, size);
    while (res < 0 && errno == EINTR);
    if (res < 0) return false;
    processedSize = (UInt32)res;
    return true;
}

// A null or empty folder means ".". O_TMPFILE makes the file inside that folder with no name.
bool COutFile::CreateUnnamed(CFSTR folder) {
    Close();
    const AString osFolder = NName::GetOsPath(folder && *folder ? folder : L".");
    const int fd = open(osFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, (mode_t)(0666 & ~(gbl_umask.current_umask & 077)));
    if (fd < 0) return false;
    _fd = fd;
    _name = osFolder;
    return true;
}

// The buffer of 32 bytes holds the prefix and any int.
void COutFile::UnnamedLinkSource(char (&source)[32]) const {
    snprintf(source, sizeof(source), "/proc/self/fd/%d", _fd);
}

// AT_SYMLINK_FOLLOW makes linkat go through the /proc entry to the open file itself. If path
// already exists, the call fails.
bool COutFile::LinkUnnamed(CFSTR path) {
    char procPath[32];
    UnnamedLinkSource(procPath);
    return linkat(AT_FDCWD, procPath, AT_FDCWD, NName::GetOsPath(path), AT_SYMLINK_FOLLOW) == 0;
}

int RunUnsplit(int (*steps)(void *), void *arg) {
    struct CRun {
        int (*Steps)(void *);
        void *Arg;
        volatile int Result;
    };
    // The record is on the heap and the result is volatile because the vfork child writes into
    // this process's own memory, and the parent reads the value only after the child has gone.
    CRun *run = new CRun{steps, arg, -1};
    // No handler of this process may run in the child: signals wait until the child is done.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // vfork suspends this thread until the child exits.
    const pid_t pid = vfork();
    if (pid == 0) {
        run->Result = run->Steps(run->Arg);
        _exit(0);
    }
    int result;
    if (pid < 0) {
        // If vfork fails, steps run here, in this process.
        result = steps(arg);
    } else {
        // waitpid is retried across signals; the exit status is not needed, because the result
        // travels through run.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        result = run->Result;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    delete run;
    return result;
}

// Only records the times; Close or ApplyTimes applies them.
bool COutFile::SetTime(const FILETIME * /* cTime */, const FILETIME *aTime, const FILETIME *mTime) throw() {
    if (_fd == -1) {
        errno = EBADF;
        return false;
    }
    // Signed seconds: times before 1970 and after 2106 are kept as they are.
    if (aTime) {
        _aTime = NTime::FileTimeToUnixTime64(*aTime);
        _aTimeDefined = true;
    }
    if (mTime) {
        _mTime = NTime::FileTimeToUnixTime64(*mTime);
        _mTimeDefined = true;
    }
    return true;
}

// Truncates or extends the file to the current position, which Seek(0, 1) reports.
bool COutFile::SetEndOfFile() throw() {
    UInt64 pos;
    if (!Seek(0, 1, pos)) return false;
    return ftruncate(_fd, (off_t)pos) == 0;
}

// Seeks to length and cuts the file there, leaving the position at length.
bool COutFile::SetLength(UInt64 length) throw() {
    UInt64 pos;
    if (!Seek(length, pos)) return false;
    if (pos != length) {
        errno = EINVAL;
        return false;
    }
    return ftruncate(_fd, (off_t)pos) == 0;
}

} // namespace NIO
} // namespace NFile
} // namespace NWindows
