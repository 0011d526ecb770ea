#include "ExtractOutDir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "common/StringConvert.h"
#include "windows/FileIO.h"
#include "windows/FileName.h"
#include "windows/TimeUtils.h"

namespace {

const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class CFd {
    int _fd;

public:
    explicit CFd(int fd = -1) : _fd(fd) {}
    ~CFd() {
        if (_fd >= 0) close(_fd);
    }
    CFd(const CFd &) = delete;
    CFd &operator=(const CFd &) = delete;
    int Get() const { return _fd; }
    int Detach() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void Reset(int fd) {
        if (_fd >= 0) close(_fd);
        _fd = fd;
    }
};

// Splits at '/', dropping empty and "." parts; ".." is refused.
bool SplitRelPath(const UString &relPath, CExtractOutDir::CRelParts &parts) {
    parts.bytes.clear();
    parts.starts.clear();
    parts.bytes.reserve(relPath.Len() + 1);
    bool ascii = true;
    for (unsigned i = 0; i < relPath.Len() && ascii; i++)
        ascii = (UInt32)relPath[i] < 0x80;
    unsigned start = 0;
    for (unsigned i = 0; i <= relPath.Len(); i++) {
        if (i != relPath.Len() && relPath[i] != L'/') continue;
        const unsigned len = i - start;
        const wchar_t *p = relPath.Ptr(start);
        start = i + 1;
        if (len == 0 || (len == 1 && p[0] == L'.')) continue;
        if (len == 2 && p[0] == L'.' && p[1] == L'.') {
            errno = EPERM;
            return false;
        }
        parts.starts.push_back((unsigned)parts.bytes.size());
        if (ascii) {
            for (unsigned k = 0; k < len; k++)
                parts.bytes += (char)p[k];
        } else {
            const AString a = UnicodeStringToMultiByte(relPath.Mid((unsigned)(p - relPath.Ptr()), len));
            parts.bytes.append(a.Ptr(), a.Len());
        }
        parts.bytes += '\0';
    }
    if (parts.starts.empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

} // namespace

bool CExtractOutDir::Open(const UString &dirPath) {
    Close();
    AString os = NWindows::NFile::NName::GetOsPath(dirPath);
    if (os.IsEmpty()) os = ".";
    _fd = open(os, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return _fd >= 0;
}

void CExtractOutDir::Close() {
    ReleaseSharedPlaceholder();
    _noShared = false;
    ForgetDirs();
    if (_fd >= 0) close(_fd);
    _fd = -1;
}

namespace {

// Held descriptors: at most about kRecentDirs + kMaxCheckpoints, well below the descriptor limit.
const size_t kRecentDirs = 64;
const size_t kMaxCheckpoints = 64;
const size_t kReleaseAt = kRecentDirs + kMaxCheckpoints + 32;

// Folders made by extraction get what the umask allows; a stored mode is applied at the end.
const mode_t kNewDirMode = 0777;

int OpenOrMakeDir(int parent, const char *name, bool createDirs) {
    if (createDirs && mkdirat(parent, name, kNewDirMode) != 0 && errno != EEXIST) return -1;
    return openat(parent, name, kDirFlags);
}

} // namespace

void CExtractOutDir::ForgetDirs() const {
    TruncateChain(0);
}

void CExtractOutDir::TruncateChain(size_t size) const {
    while (_chain.size() > size) {
        if (_chain.back().fd >= 0) {
            close(_chain.back().fd);
            _numHeld--;
        }
        _chain.pop_back();
    }
}

void CExtractOutDir::ReleaseSomeDirs(size_t depth) const {
    if (_numHeld <= kReleaseAt) return;
    const size_t size = _chain.size();
    // Power-of-two spacing: a checkpoint kept at one depth is still one when the chain grows.
    size_t stride = kRecentDirs;
    while (size / stride > kMaxCheckpoints)
        stride *= 2;
    const size_t recentStart = depth > kRecentDirs ? depth - kRecentDirs : 0;
    for (size_t i = 0; i < size; i++) {
        CLevel &level = _chain[i];
        if (level.fd < 0 || (i + 1) % stride == 0 || (i >= recentStart && i < depth)) continue;
        close(level.fd);
        level.fd = -1;
        _numHeld--;
    }
}

int CExtractOutDir::WalkDirs(const CRelParts &parts, unsigned count, bool createDirs) const {
    // The part shared with the last walk is known; a walk that leaves the chain replaces the rest
    // of it, one that stays on it (a folder above the last one) keeps it.
    size_t common = 0;
    while (common < count && common < _chain.size() && _chain[common].name == parts[(unsigned)common])
        common++;
    if (common < count) TruncateChain(common);

    // From the deepest held folder of the shared part, reopen what was let go.
    size_t start = common;
    while (start > 0 && _chain[start - 1].fd < 0)
        start--;
    int cur = start > 0 ? _chain[start - 1].fd : _fd;
    for (size_t i = start; i < common; i++) {
        const int next = OpenOrMakeDir(cur, _chain[i].name.c_str(), createDirs);
        if (next < 0) {
            TruncateChain(i);
            return -1;
        }
        _chain[i].fd = next;
        _numHeld++;
        cur = next;
    }
    for (unsigned i = (unsigned)common; i < count; i++) {
        const int next = OpenOrMakeDir(cur, parts[i], createDirs);
        if (next < 0) return -1;
        _chain.push_back(CLevel{parts[i], next});
        _numHeld++;
        cur = next;
    }
    ReleaseSomeDirs(count);
    return cur;
}

int CExtractOutDir::OpenParent(const UString &relPath, bool createDirs, AString &leaf) const {
    CRelParts parts;
    if (_fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (!SplitRelPath(relPath, parts)) return -1;
    const int parent = WalkDirs(parts, parts.Size() - 1, createDirs);
    if (parent < 0) return -1;
    leaf = parts[parts.Size() - 1];
    return parent;
}

bool CExtractOutDir::CreateDirs(const UString &relPath) const {
    CRelParts parts;
    if (_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!SplitRelPath(relPath, parts)) return false;
    // Opening it without following a link is the check that it is a folder (ELOOP, ENOTDIR).
    return WalkDirs(parts, parts.Size(), true) >= 0;
}

bool CExtractOutDir::Stat(const UString &relPath, struct stat &st) const {
    AString leaf;
    const int parent = OpenParent(relPath, false, leaf);
    if (parent < 0) return false;
    return fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int CExtractOutDir::OpenFile(const UString &relPath, bool keepData, bool createDirs, bool exclusive) const {
    AString leaf;
    const int parent = OpenParent(relPath, createDirs, leaf);
    if (parent < 0) return -1;
    // Owner-only until the item is complete: it gets its final mode when closed.
    const mode_t mode = 0600;
    // Never through a link; and a FIFO planted in the output folder does not block the run.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (exclusive)
        flags |= O_EXCL;
    else if (!keepData)
        flags |= O_TRUNC;
    int fd = openat(parent, leaf, flags, mode);
    if (fd < 0 && errno == ELOOP && !keepData && !exclusive) {
        // A link in the way is replaced, never written through.
        struct stat st;
        if (fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return -1;
        if (unlinkat(parent, leaf, 0) != 0) return -1;
        fd = openat(parent, leaf, flags, mode);
    }
    if (fd < 0) return -1;
    // A file made just now is a regular file.
    if (exclusive) return fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A device or a FIFO planted in the output folder is no file to extract into.
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd; // O_NONBLOCK changes nothing for a regular file
}

bool CExtractOutDir::MakeSymLink(const UString &relPath, const AString &target, const FILETIME *aTime,
                                 const FILETIME *mTime) const {
    AString leaf;
    const int parent = OpenParent(relPath, false, leaf);
    if (parent < 0) return false;
    if (symlinkat(target, parent, leaf) != 0) return false;
    if (aTime || mTime) {
        // A time that cannot be set costs no link.
        struct timespec ts[2];
        NWindows::NTime::FileTimesToTimespecs(aTime, mTime, ts);
        utimensat(parent, leaf, ts, AT_SYMLINK_NOFOLLOW);
    }
    return true;
}

int CExtractOutDir::OpenDir(const UString &relPath) const {
    AString leaf;
    const int parent = OpenParent(relPath, false, leaf);
    if (parent < 0) return -1;
    return openat(parent, leaf, kDirFlags);
}

namespace {

// For CPlaceSteps::HeldFd: whatever holds the name makes way (an empty folder only); the name must be free.
const int kAnyEntry = -1;
const int kNothingThere = -2;

// What puts a new entry in an old one's place, made before RunUnsplit starts the child that runs
// PlaceSteps: a kill of this process then never leaves the new entry under its temporary name.
struct CPlaceSteps {
    int SrcDirFd;
    const char *Src; // linked from, under the first free temporary name
    int LinkFlags;
    int DirFd;
    const char *Leaf;
    char Temp[32];
    int Error;
    bool RemovedDir;
    const char *SymLinkTarget = nullptr; // set: a symbolic link to it is made instead of a hard link
    const struct timespec *SymLinkTimes = nullptr;
    int HeldFd = kAnyEntry;                // the entry to replace, held open: only it makes way
    const struct stat *HeldStat = nullptr; // the held entry's, where already known
};

// An unnamed file in the folder dirFd, named later through /proc (which needs no privilege that way);
// -1 where the system offers none.
int OpenUnnamed(int dirFd, mode_t mode) {
    return access("/proc/self/fd", X_OK) == 0 ? openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
}

// The path through which linkat names the unnamed file fd.
void FormatFdSource(char (&source)[32], int fd) {
    snprintf(source, sizeof(source), "/proc/self/fd/%d", fd);
}

void FormatTempName(char (&name)[32], unsigned i) {
    static const char kPrefix[] = ".tarnova-new-";
    char *p = name;
    for (const char *c = kPrefix; *c; c++)
        *p++ = *c;
    char digits[12];
    unsigned n = 0;
    do {
        digits[n++] = (char)('0' + i % 10);
        i /= 10;
    } while (i != 0);
    while (n != 0)
        *p++ = digits[--n];
    *p = 0;
}

// A rename between two names of one file does nothing and succeeds: the new name (a hard link to
// the file the entry already is) is left, and goes.
void DropIfSameFile(int dirFd, const char *from, const char *leaf) {
    struct stat a, b;
    if (fstatat(dirFd, from, &a, AT_SYMLINK_NOFOLLOW) == 0 && fstatat(dirFd, leaf, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        unlinkat(dirFd, from, 0);
}

// One rename puts the new entry in place; only an empty folder makes way for it.
bool RenameOver(int dirFd, const char *from, const char *leaf, bool &removedDir) {
    if (renameat(dirFd, from, dirFd, leaf) == 0) {
        DropIfSameFile(dirFd, from, leaf);
        return true;
    }
    if (errno != EISDIR) return false;
    if (unlinkat(dirFd, leaf, AT_REMOVEDIR) != 0) return false;
    removedDir = true;
    return renameat(dirFd, from, dirFd, leaf) == 0;
}

// The name holds the entry held open as held: its numbers cannot have been handed out again.
bool IsHeld(int dirFd, const char *name, const struct stat &held) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (st.st_dev != held.st_dev || st.st_ino != held.st_ino) {
        errno = EPERM;
        return false;
    }
    return true;
}

// The new entry at temp takes the place of the held one at leaf: the two are exchanged, and unless
// what then stands at temp is the held entry (something else took the name in between), they are
// exchanged back. Where the file system cannot exchange, the name is checked once more and the new
// entry renamed over it. On failure the new entry is gone.
bool ExchangeWithHeld(int dirFd, const char *temp, const char *leaf, int heldFd, const struct stat *known,
                      bool &removedDir) {
    struct stat held;
    if (known)
        held = *known;
    else if (fstat(heldFd, &held) != 0)
        return false;
    if (renameat2(dirFd, temp, dirFd, leaf, RENAME_EXCHANGE) != 0) {
        const bool ok = (errno == EINVAL || errno == ENOSYS) && IsHeld(dirFd, leaf, held) &&
                        RenameOver(dirFd, temp, leaf, removedDir);
        const int err = errno;
        if (!ok) unlinkat(dirFd, temp, 0);
        errno = err;
        return ok;
    }
    const bool isDir = S_ISDIR(held.st_mode);
    if (IsHeld(dirFd, temp, held) && unlinkat(dirFd, temp, isDir ? AT_REMOVEDIR : 0) == 0) {
        removedDir = isDir;
        return true;
    }
    const int err = errno;
    // Only once the new entry is back under the free name is it removed from there.
    if (renameat2(dirFd, temp, dirFd, leaf, RENAME_EXCHANGE) == 0) unlinkat(dirFd, temp, 0);
    errno = err;
    return false;
}

// The new entry at temp takes a name that nothing holds.
bool RenameToFree(int dirFd, const char *temp, const char *leaf) {
    if (renameat2(dirFd, temp, dirFd, leaf, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && renameat(dirFd, temp, dirFd, leaf) == 0;
}

// System calls only: it runs in RunUnsplit's child.
int PlaceSteps(void *arg) {
    CPlaceSteps &s = *static_cast<CPlaceSteps *>(arg);
    for (unsigned i = 0;; i++) {
        FormatTempName(s.Temp, i);
        if (s.SymLinkTarget ? symlinkat(s.SymLinkTarget, s.DirFd, s.Temp) == 0
                            : linkat(s.SrcDirFd, s.Src, s.DirFd, s.Temp, s.LinkFlags) == 0)
            break;
        if (errno != EEXIST || i == 65535) {
            s.Error = errno;
            return -1;
        }
    }
    // A time that cannot be set costs no link.
    if (s.SymLinkTimes) utimensat(s.DirFd, s.Temp, s.SymLinkTimes, AT_SYMLINK_NOFOLLOW);
    if (s.HeldFd >= 0) {
        if (ExchangeWithHeld(s.DirFd, s.Temp, s.Leaf, s.HeldFd, s.HeldStat, s.RemovedDir)) return 0;
        s.Error = errno;
        return -1;
    }
    if (s.HeldFd == kNothingThere ? RenameToFree(s.DirFd, s.Temp, s.Leaf)
                                  : RenameOver(s.DirFd, s.Temp, s.Leaf, s.RemovedDir))
        return 0;
    s.Error = errno;
    unlinkat(s.DirFd, s.Temp, 0);
    return -1;
}

// Steps aside the placeholder held as heldFd under a free name and removes it there; anything else
// found under the name goes back. System calls only: it runs in RunUnsplit's child.
struct CDeleteSteps {
    int DirFd;
    const char *Leaf;
    int HeldFd;
    char Temp[32];
    int Error;
};

int DeleteSteps(void *arg) {
    CDeleteSteps &s = *static_cast<CDeleteSteps *>(arg);
    struct stat held;
    if (fstat(s.HeldFd, &held) != 0) {
        s.Error = errno;
        return -1;
    }
    for (unsigned i = 0;; i++) {
        FormatTempName(s.Temp, i);
        if (renameat2(s.DirFd, s.Leaf, s.DirFd, s.Temp, RENAME_NOREPLACE) == 0) break;
        if (errno == EINVAL || errno == ENOSYS) {
            // No such rename here: checked once more and removed by its name.
            if (IsHeld(s.DirFd, s.Leaf, held) && unlinkat(s.DirFd, s.Leaf, 0) == 0) return 0;
            s.Error = errno;
            return -1;
        }
        if (errno != EEXIST || i == 65535) {
            s.Error = errno;
            return -1;
        }
    }
    if (IsHeld(s.DirFd, s.Temp, held) && unlinkat(s.DirFd, s.Temp, 0) == 0) return 0;
    s.Error = errno;
    renameat2(s.DirFd, s.Temp, s.DirFd, s.Leaf, RENAME_NOREPLACE);
    return -1;
}

bool RunPlaceSteps(CPlaceSteps &steps, bool &removedDir) {
    const bool ok = NWindows::NFile::NIO::RunUnsplit(PlaceSteps, &steps) == 0;
    removedDir = steps.RemovedDir;
    if (!ok) errno = steps.Error;
    return ok;
}

bool PlaceByLink(int srcDirFd, const char *src, int linkFlags, int dirFd, const char *leaf, bool &removedDir) {
    CPlaceSteps steps{srcDirFd, src, linkFlags, dirFd, leaf, {}, EIO, false};
    return RunPlaceSteps(steps, removedDir);
}

// The whole content of a placeholder is the link target: not empty, no zero byte, and within what
// Linux takes (4095 bytes).
bool ReadTargetFromFd(int fd, AString &target) {
    char buf[4096];
    size_t len = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf + len, sizeof(buf) - len, (off_t)len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        len += (size_t)n;
        if (len == sizeof(buf)) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    buf[len] = 0;
    if (len == 0 || strlen(buf) != len) {
        errno = EINVAL;
        return false;
    }
    target = buf;
    return true;
}

// The placeholder a waiting link left, opened only if it is still that regular file: looked at before
// it is opened (nothing else is opened), and checked again once open.
int OpenPlaceholder(int dirFd, const char *leaf, const CExtractOutDir::CEntryId &id) {
    struct stat st;
    if (fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode) || !id.Is(st)) {
        errno = EPERM;
        return -1;
    }
    CFd file(openat(dirFd, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) return -1;
    if (fstat(file.Get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || !id.Is(st)) {
        errno = EPERM;
        return -1;
    }
    return file.Detach();
}

// The entry at leaf, held open (never followed) while it is the one with the given id; given none (or
// where its being gone will do), kNothingThere while the name is free.
int HoldEntry(int dirFd, const char *leaf, const CExtractOutDir::CEntryId &id, bool goneWillDo = false,
              struct stat *heldStat = nullptr) {
    CFd entry(openat(dirFd, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.Get() < 0) return errno == ENOENT && (id.IsNone() || goneWillDo) ? kNothingThere : -1;
    struct stat local;
    struct stat &st = heldStat ? *heldStat : local;
    if (fstat(entry.Get(), &st) != 0) return -1;
    if (id.IsNone() || !id.Is(st)) {
        errno = EPERM;
        return -1;
    }
    return entry.Detach();
}

// What puts a new folder in the place of a file or a link, run by RunUnsplit's child as PlaceSteps.
struct CDirSteps {
    int DirFd;
    const char *Leaf;
    UInt64 Dev, Ino; // of the entry to replace
    char Temp[32];
    char OldTemp[32];
    int Error;
};

bool IsEntry(int dirFd, const char *leaf, UInt64 dev, UInt64 ino) {
    struct stat st;
    if (fstatat(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode) || (UInt64)st.st_dev != dev || (UInt64)st.st_ino != ino) {
        errno = EPERM;
        return false;
    }
    return true;
}

// System calls only: it runs in RunUnsplit's child.
int PlaceDirSteps(void *arg) {
    CDirSteps &s = *static_cast<CDirSteps *>(arg);
    for (unsigned i = 0;; i++) {
        FormatTempName(s.Temp, i);
        if (mkdirat(s.DirFd, s.Temp, kNewDirMode) == 0) break;
        if (errno != EEXIST || i == 65535) {
            s.Error = errno;
            return -1;
        }
    }
    if (IsEntry(s.DirFd, s.Leaf, s.Dev, s.Ino)) {
        if (renameat2(s.DirFd, s.Temp, s.DirFd, s.Leaf, RENAME_EXCHANGE) == 0) {
            // The old entry is under the free name now; anything but it (swapped in meanwhile) goes back.
            if (IsEntry(s.DirFd, s.Temp, s.Dev, s.Ino) && unlinkat(s.DirFd, s.Temp, 0) == 0) return 0;
            s.Error = errno;
            renameat2(s.DirFd, s.Temp, s.DirFd, s.Leaf, RENAME_EXCHANGE);
            unlinkat(s.DirFd, s.Temp, AT_REMOVEDIR);
            return -1;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // No exchange on this file system: the old entry steps aside under a free name of its own
            // and comes back if the folder cannot take its place.
            for (unsigned i = 0; i < 65536; i++) {
                FormatTempName(s.OldTemp, i);
                if (renameat2(s.DirFd, s.Leaf, s.DirFd, s.OldTemp, RENAME_NOREPLACE) == 0) {
                    if (renameat2(s.DirFd, s.Temp, s.DirFd, s.Leaf, RENAME_NOREPLACE) == 0) {
                        unlinkat(s.DirFd, s.OldTemp, 0);
                        return 0;
                    }
                    s.Error = errno;
                    renameat2(s.DirFd, s.OldTemp, s.DirFd, s.Leaf, RENAME_NOREPLACE);
                    unlinkat(s.DirFd, s.Temp, AT_REMOVEDIR);
                    return -1;
                }
                if (errno != EEXIST) break;
            }
        }
    }
    s.Error = errno;
    unlinkat(s.DirFd, s.Temp, AT_REMOVEDIR);
    return -1;
}

} // namespace

void CExtractOutDir::CReplacement::Discard() {
    if (_fileFd >= 0) close(_fileFd);
    if (_dirFd >= 0) {
        if (!_tempLeaf.IsEmpty()) unlinkat(_dirFd, _tempLeaf, 0);
        close(_dirFd);
    }
    _fileFd = _dirFd = -1;
    _leaf.Empty();
    _tempLeaf.Empty();
}

int CExtractOutDir::OpenReplacement(const UString &relPath, CReplacement &r) const {
    r.Discard();
    AString leaf;
    const CFd dir(OpenParentHeld(relPath, false, leaf));
    if (dir.Get() < 0) return -1;
    return OpenReplacementAt(dir.Get(), leaf, r);
}

int CExtractOutDir::OpenReplacementAt(int dirFd, const AString &leaf, CReplacement &r) {
    r.Discard();
    CFd dir(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (dir.Get() < 0) return -1;
    // Owner-only until the item is complete: it gets its final mode when closed.
    const mode_t mode = 0600;
    AString tempLeaf;
    // Readable too: a link's target is read back from it.
    int fd = OpenUnnamed(dir.Get(), mode);
    if (fd < 0) {
        // No unnamed files here: a free name beside the old entry, never one that exists.
        for (unsigned i = 0; fd < 0; i++) {
            char name[32];
            FormatTempName(name, i);
            fd = openat(dir.Get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0 && (errno != EEXIST || i == 65535)) return -1;
            tempLeaf = name;
        }
    }
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        const int err = errno;
        close(fd);
        if (!tempLeaf.IsEmpty()) unlinkat(dir.Get(), tempLeaf, 0);
        errno = err;
        return -1;
    }
    r._dirFd = dir.Detach();
    r._fileFd = kept;
    r._leaf = leaf;
    r._tempLeaf = tempLeaf;
    return fd;
}

bool CExtractOutDir::CommitReplacement(CReplacement &r) const {
    bool removedDir = false;
    const bool ok = CommitReplacementAt(r, removedDir);
    if (removedDir) {
        const int err = errno;
        ForgetDirs();
        errno = err;
    }
    return ok;
}

bool CExtractOutDir::CommitReplacementAt(CReplacement &r, bool &removedDir) {
    removedDir = false;
    if (!r.IsActive()) {
        errno = EBADF;
        return false;
    }
    bool ok;
    if (r._tempLeaf.IsEmpty()) {
        char source[32];
        FormatFdSource(source, r._fileFd);
        // A free name is taken in one step that leaves nothing under another name: no child needed.
        ok = linkat(AT_FDCWD, source, r._dirFd, r._leaf, AT_SYMLINK_FOLLOW) == 0 ||
             (errno == EEXIST && PlaceByLink(AT_FDCWD, source, AT_SYMLINK_FOLLOW, r._dirFd, r._leaf, removedDir));
    } else {
        ok = RenameOver(r._dirFd, r._tempLeaf, r._leaf, removedDir);
        if (ok) r._tempLeaf.Empty();
    }
    const int err = errno;
    r.Discard();
    errno = err;
    return ok;
}

bool CExtractOutDir::CReplacement::ReadLinkTarget(AString &target) const {
    if (_fileFd < 0) {
        errno = EBADF;
        return false;
    }
    return ReadTargetFromFd(_fileFd, target);
}

namespace {

// A random stamp: a sequence seeded once from the system (or the clock, the process and a count),
// so that a run of many placeholders does not ask the kernel for each.
UInt64 RandomStamp() {
    static std::atomic<UInt64> state{0};
    UInt64 seed = state.load(std::memory_order_relaxed);
    if (seed == 0) {
        if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) != (ssize_t)sizeof(seed)) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            seed = ((UInt64)now.tv_sec * 1000000000u + (UInt64)now.tv_nsec) ^ ((UInt64)getpid() << 40);
        }
        UInt64 expected = 0;
        if (!state.compare_exchange_strong(expected, seed | 1)) seed = expected;
    }
    UInt64 r = state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
    r = (r ^ (r >> 30)) * 0xBF58476D1CE4E5B9ull;
    r = (r ^ (r >> 27)) * 0x94D049BB133111EBull;
    return r ^ (r >> 31);
}

// Replaces the held entry (or, for kNothingThere, takes the free name) with a symbolic link.
bool PlaceSymLink(int dirFd, const char *leaf, int heldFd, const AString &target, const FILETIME *aTime,
                  const FILETIME *mTime, bool &removedDir) {
    struct timespec ts[2];
    if (aTime || mTime) NWindows::NTime::FileTimesToTimespecs(aTime, mTime, ts);
    CPlaceSteps steps{-1, nullptr, 0, dirFd, leaf, {}, EIO, false};
    steps.SymLinkTarget = target;
    steps.SymLinkTimes = (aTime || mTime) ? ts : nullptr;
    steps.HeldFd = heldFd;
    return RunPlaceSteps(steps, removedDir);
}

} // namespace

CExtractOutDir::CEntryId CExtractOutDir::CEntryId::Of(const struct stat &st) {
    CEntryId id;
    id.Dev = (UInt64)st.st_dev;
    id.Ino = (UInt64)st.st_ino;
    id.MTimeSec = (Int64)st.st_mtim.tv_sec;
    id.MTimeNsec = (Int64)st.st_mtim.tv_nsec;
    return id;
}

bool CExtractOutDir::CEntryId::Is(const struct stat &st) const {
    return (UInt64)st.st_dev == Dev && (UInt64)st.st_ino == Ino && (Int64)st.st_mtim.tv_sec == MTimeSec &&
           (Int64)st.st_mtim.tv_nsec == MTimeNsec;
}

bool CExtractOutDir::StampPlaceholder(int fd, CEntryId &id) {
    // Seconds between 2004 and 2038 and a nanosecond part never 0, which extracted files have.
    const UInt64 r = RandomStamp();
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = (time_t)((1u << 30) + (r & ((1u << 30) - 1)));
    ts[1].tv_nsec = (long)(1 + (r >> 30) % 999999999u);
    struct stat st;
    if (futimens(fd, ts) != 0 || fstat(fd, &st) != 0) return false;
    id = CEntryId::Of(st);
    return true;
}

bool CExtractOutDir::MakeSharedPlaceholder(int parent) const {
    ReleaseSharedPlaceholder();
    if (_noShared) return false;
    const int fd = OpenUnnamed(parent, 0600);
    CEntryId id;
    if (fd < 0 || !StampPlaceholder(fd, id) || fstat(fd, &_sharedStat) != 0) {
        if (fd >= 0) close(fd);
        _noShared = true;
        return false;
    }
    _sharedFd = fd;
    return true;
}

void CExtractOutDir::ReleaseSharedPlaceholder() const {
    if (_sharedFd >= 0) close(_sharedFd);
    _sharedFd = -1;
}

bool CExtractOutDir::IsSharedPlaceholder(const CEntryId &id) const {
    return _sharedFd >= 0 && id.Is(_sharedStat);
}

bool CExtractOutDir::MakePlaceholder(const UString &relPath, CEntryId &id) const {
    AString leaf;
    const int parent = OpenParent(relPath, false, leaf);
    if (parent < 0) return false;
    // A name of the shared unnamed file: one link, where a file of its own takes five calls. Another
    // file system, or one that many names (EMLINK), gets a shared file of its own.
    for (unsigned tries = 0; tries < 2 && (_sharedFd >= 0 || MakeSharedPlaceholder(parent)); tries++) {
        char source[32];
        FormatFdSource(source, _sharedFd);
        if (linkat(AT_FDCWD, source, parent, leaf, AT_SYMLINK_FOLLOW) == 0) {
            id = CEntryId::Of(_sharedStat);
            return true;
        }
        if (errno == EEXIST) return false;
        if (errno != EXDEV && errno != EMLINK) break;
        ReleaseSharedPlaceholder();
    }
    const int fd = OpenFile(relPath, false, false, true);
    if (fd < 0) return false;
    bool ok = StampPlaceholder(fd, id);
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) DeleteFile(relPath);
    errno = err;
    return ok;
}

bool CExtractOutDir::ReplaceWithSymLink(const UString &relPath, const AString &target, const CEntryId &id,
                                        const FILETIME *aTime, const FILETIME *mTime, bool goneWillDo) const {
    AString leaf;
    CFd parent(OpenParentHeld(relPath, false, leaf));
    if (parent.Get() < 0) return false;
    const int heldFd = HoldEntry(parent.Get(), leaf, id, goneWillDo);
    if (heldFd == -1) return false;
    CFd held(heldFd >= 0 ? heldFd : -1);
    bool removedDir = false;
    const bool ok = PlaceSymLink(parent.Get(), leaf, heldFd, target, aTime, mTime, removedDir);
    return removedDir ? ForgetDirsAfter(ok) : ok;
}

bool CExtractOutDir::ReplaceWithHardLink(const UString &targetRelPath, const UString &relPath) const {
    AString targetLeaf, leaf;
    CFd target(OpenParentHeld(targetRelPath, false, targetLeaf));
    if (target.Get() < 0) return false;
    CFd parent(OpenParentHeld(relPath, true, leaf));
    if (parent.Get() < 0) return false;
    bool removedDir = false;
    const bool ok = PlaceByLink(target.Get(), targetLeaf, 0, parent.Get(), leaf, removedDir);
    return removedDir ? ForgetDirsAfter(ok) : ok;
}

bool CExtractOutDir::ReplaceWithHardLinkIf(const UString &targetRelPath, const UString &relPath,
                                           const CEntryId &id) const {
    AString targetLeaf, leaf;
    CFd target(OpenParentHeld(targetRelPath, false, targetLeaf));
    if (target.Get() < 0) return false;
    CFd parent(OpenParentHeld(relPath, false, leaf));
    if (parent.Get() < 0) return false;
    const int heldFd = HoldEntry(parent.Get(), leaf, id);
    if (heldFd == -1) return false;
    CFd held(heldFd >= 0 ? heldFd : -1);
    CPlaceSteps steps{target.Get(), targetLeaf, 0, parent.Get(), leaf, {}, EIO, false};
    steps.HeldFd = heldFd;
    bool removedDir = false;
    const bool ok = RunPlaceSteps(steps, removedDir);
    return removedDir ? ForgetDirsAfter(ok) : ok;
}

bool CExtractOutDir::ReplaceWithDir(const UString &relPath, UInt64 dev, UInt64 ino) const {
    AString leaf;
    CFd parent(OpenParentHeld(relPath, false, leaf));
    if (parent.Get() < 0) return false;
    CDirSteps steps{parent.Get(), leaf, dev, ino, {}, {}, EIO};
    const bool ok = NWindows::NFile::NIO::RunUnsplit(PlaceDirSteps, &steps) == 0;
    if (!ok) errno = steps.Error;
    return ok;
}

bool CExtractOutDir::HoldsPlaceholder(const UString &relPath, const CEntryId &id) const {
    struct stat st;
    return Stat(relPath, st) && S_ISREG(st.st_mode) && id.Is(st);
}

bool CExtractOutDir::ReadPlaceholderTarget(const UString &relPath, const CEntryId &id, AString &target) const {
    AString leaf;
    const int parent = OpenParent(relPath, false, leaf);
    if (parent < 0) return false;
    CFd file(OpenPlaceholder(parent, leaf, id));
    return file.Get() >= 0 && ReadTargetFromFd(file.Get(), target);
}

bool CExtractOutDir::DeletePlaceholder(const UString &relPath, const CEntryId &id) const {
    AString leaf;
    CFd parent(OpenParentHeld(relPath, false, leaf));
    if (parent.Get() < 0) return false;
    CFd file(OpenPlaceholder(parent.Get(), leaf, id));
    if (file.Get() < 0) return false;
    CDeleteSteps steps{parent.Get(), leaf, file.Get(), {}, EIO};
    const bool ok = NWindows::NFile::NIO::RunUnsplit(DeleteSteps, &steps) == 0;
    if (!ok) errno = steps.Error;
    return ok;
}

bool CExtractOutDir::DeleteFile(const UString &relPath) const {
    AString leaf;
    const int parent = OpenParent(relPath, false, leaf);
    if (parent < 0) return false;
    return unlinkat(parent, leaf, 0) == 0;
}

// After a folder may have gone or moved: no descriptor of it is used again.
bool CExtractOutDir::ForgetDirsAfter(bool ok) const {
    const int err = errno;
    ForgetDirs();
    errno = err;
    return ok;
}

int CExtractOutDir::OpenParentHeld(const UString &relPath, bool createDirs, AString &leaf) const {
    const int parent = OpenParent(relPath, createDirs, leaf);
    return parent < 0 ? -1 : fcntl(parent, F_DUPFD_CLOEXEC, 0);
}

bool CExtractOutDir::RemoveEmptyDir(const UString &relPath) const {
    AString leaf;
    const int parent = OpenParent(relPath, false, leaf);
    if (parent < 0) return false;
    return ForgetDirsAfter(unlinkat(parent, leaf, AT_REMOVEDIR) == 0);
}

bool CExtractOutDir::Rename(const UString &fromRelPath, const UString &toRelPath) const {
    AString fromLeaf, toLeaf;
    CFd from(OpenParentHeld(fromRelPath, false, fromLeaf));
    if (from.Get() < 0) return false;
    const int to = OpenParent(toRelPath, false, toLeaf);
    if (to < 0) return false;
    // Never over what another process put there meanwhile.
    if (renameat2(from.Get(), fromLeaf, to, toLeaf, RENAME_NOREPLACE) == 0) return ForgetDirsAfter(true);
    if (errno != EINVAL && errno != ENOSYS) return ForgetDirsAfter(false);
    struct stat st;
    if (fstatat(to, toLeaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ForgetDirsAfter(renameat(from.Get(), fromLeaf, to, toLeaf) == 0);
}

bool CExtractOutDir::HardLink(const UString &targetRelPath, const UString &relPath) const {
    AString targetLeaf, leaf;
    CFd target(OpenParentHeld(targetRelPath, false, targetLeaf));
    if (target.Get() < 0) return false;
    const int parent = OpenParent(relPath, true, leaf);
    if (parent < 0) return false;
    return linkat(target.Get(), targetLeaf, parent, leaf, 0) == 0;
}

void CExtractOutDir::CSymLinkBatch::Clear() {
    for (CStep &step : _steps)
        if (step.HeldFd >= 0 && step.OwnsHeld) close(step.HeldFd);
    for (int fd : _dirFds)
        close(fd);
    _steps.clear();
    _dirFds.clear();
    _lastParent.Empty();
}

int CExtractOutDir::CSymLinkBatch::HoldParent(const CExtractOutDir &dir, const UString &relPath, AString &leaf) {
    const int slash = relPath.ReverseFind_PathSepar();
    const UString parentPath = relPath.Left(slash < 0 ? 0 : (unsigned)slash);
    if (!_dirFds.empty() && parentPath == _lastParent) {
        // The same folder as the step before: only the leaf is needed.
        const int fd = dir.OpenParent(relPath, false, leaf);
        if (fd < 0) return -1;
        return _dirFds.back();
    }
    const int fd = dir.OpenParentHeld(relPath, false, leaf);
    if (fd < 0) return -1;
    _dirFds.push_back(fd);
    _lastParent = parentPath;
    return fd;
}

namespace {

// The placeholder at leaf while it still is the file stamped id, held open from the check to the
// exchange (the name is replaced only while it holds this very file), and the target it holds.
bool HoldPlaceholder(int parentFd, const AString &leaf, const CExtractOutDir::CEntryId &id, CFd &file,
                     AString &target) {
    if (parentFd < 0) return false;
    file.Reset(OpenPlaceholder(parentFd, leaf, id));
    return file.Get() >= 0 && ReadTargetFromFd(file.Get(), target);
}

struct CBatchRun {
    void *Steps; // the batch's steps, laid out before the child starts
    size_t Count;
};

} // namespace

bool CExtractOutDir::AddPlaceholderToLink(CSymLinkBatch &batch, const UString &relPath, const CEntryId &id,
                                          const FILETIME *aTime, const FILETIME *mTime) const {
    AString leaf, target;
    const int parent = batch.HoldParent(*this, relPath, leaf);
    CFd file;
    if (!HoldPlaceholder(parent, leaf, id, file, target)) return false;
    CSymLinkBatch::CStep step{parent, file.Detach(), leaf, target, {}, aTime || mTime, false, false, EIO};
    if (step.HaveTimes) NWindows::NTime::FileTimesToTimespecs(aTime, mTime, step.Times);
    batch._steps.push_back(step);
    return true;
}

bool CExtractOutDir::AddSymLinkOver(CSymLinkBatch &batch, const UString &relPath, const AString &target,
                                    const CEntryId &id, const FILETIME *aTime, const FILETIME *mTime,
                                    bool goneWillDo) const {
    AString leaf;
    const int parent = batch.HoldParent(*this, relPath, leaf);
    if (parent < 0) return false;
    CSymLinkBatch::CStep step{parent, -1, leaf, target, {}, aTime || mTime, false, false, EIO};
    if (!goneWillDo && IsSharedPlaceholder(id)) {
        // Held open already: the exchange itself tells whether the name still holds it.
        step.HeldFd = _sharedFd;
        step.OwnsHeld = false;
        step.HeldStat = _sharedStat;
    } else
        step.HeldFd = HoldEntry(parent, leaf, id, goneWillDo, &step.HeldStat);
    if (step.HeldFd == -1) return false;
    step.HeldStatKnown = step.HeldFd >= 0;
    if (step.HaveTimes) NWindows::NTime::FileTimesToTimespecs(aTime, mTime, step.Times);
    batch._steps.push_back(step);
    return true;
}

namespace {

// System calls only: it runs in RunUnsplit's child, over steps laid out before it started.
int BatchSteps(void *arg) {
    CBatchRun &run = *static_cast<CBatchRun *>(arg);
    CPlaceSteps *all = static_cast<CPlaceSteps *>(run.Steps);
    for (size_t i = 0; i < run.Count; i++) {
        if (PlaceSteps(&all[i]) == 0)
            all[i].Error = 0;
        else if (all[i].Error == 0)
            all[i].Error = EIO;
    }
    return 0;
}

} // namespace

void CExtractOutDir::RunBatch(CSymLinkBatch &batch) const {
    std::vector<CPlaceSteps> steps;
    steps.reserve(batch._steps.size());
    for (const CSymLinkBatch::CStep &b : batch._steps) {
        CPlaceSteps s{-1, nullptr, 0, b.DirFd, b.Leaf, {}, EIO, false};
        s.SymLinkTarget = b.Target;
        s.SymLinkTimes = b.HaveTimes ? b.Times : nullptr;
        s.HeldFd = b.HeldFd >= 0 ? b.HeldFd : kNothingThere;
        s.HeldStat = b.HeldStatKnown ? &b.HeldStat : nullptr;
        steps.push_back(s);
    }
    CBatchRun run{steps.data(), steps.size()};
    if (!steps.empty()) NWindows::NFile::NIO::RunUnsplit(BatchSteps, &run);
    bool removedDir = false;
    for (size_t i = 0; i < steps.size(); i++) {
        CSymLinkBatch::CStep &b = batch._steps[i];
        b.Made = steps[i].Error == 0;
        b.Error = steps[i].Error;
        b.RemovedDir = steps[i].RemovedDir;
        removedDir = removedDir || b.RemovedDir;
    }
    if (removedDir) ForgetDirs();
}

bool CExtractOutDir::ConvertPlaceholderToLink(const UString &relPath, const CEntryId &id, const FILETIME *aTime,
                                              const FILETIME *mTime) const {
    AString leaf, target;
    CFd parent(OpenParentHeld(relPath, false, leaf));
    CFd file;
    if (!HoldPlaceholder(parent.Get(), leaf, id, file, target)) return false;
    bool removedDir = false;
    return PlaceSymLink(parent.Get(), leaf, file.Get(), target, aTime, mTime, removedDir);
}
