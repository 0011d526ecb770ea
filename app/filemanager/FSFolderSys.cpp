/*
 * Helpers for the file-system folder that turn Unicode paths into operating-system byte paths,
 * rename without replacing, and make temporary files and folders beside a target. CNewFile and
 * ReplaceFileContents work together to replace a file whole. Create opens the target's folder and
 * a replacement file in it. The caller writes through the returned descriptor and closes it. Place
 * then commits the file under the target's name, or refuses when a folder holds that name.
 */
#include "FSFolderSys.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "windows/FileIO.h"
#include "windows/FileName.h"

using namespace NWindows::NFile;

namespace NFsFolder {

HRESULT LastErrorResult() {
    const int err = errno;
    return HRESULT_FROM_ERRNO(err);
}

AString GetExistingOsPath(const UString &path) {
    const AString osPath = NName::GetOsPath(path);
    struct stat st;
    // lstat, not stat, so a dangling link still counts as existing under its plain form.
    if (lstat(osPath, &st) == 0) return osPath;
    const int err = errno;
    AString latin1;
    // The alternate form from GetLatin1RetryPath is tried only when the plain form is absent, and
    // it is returned only if it exists.
    if (NName::GetLatin1RetryPath(osPath, latin1) && lstat(latin1, &st) == 0) return latin1;
    // When neither form exists, the caller sees the error of the first lstat, not that of the
    // retry.
    errno = err;
    return osPath;
}

bool StatExisting(const UString &path, bool noFollow, struct stat &st) {
    const AString osPath = GetExistingOsPath(path);
    return (noFollow ? lstat(osPath, &st) : stat(osPath, &st)) == 0;
}

bool RenameNoReplace(const UString &from, const UString &to) {
    return RenameNoReplaceOs(GetExistingOsPath(from), NName::GetOsPath(to));
}

bool RenameNoReplaceOs(const AString &fromOs, const AString &toOs) {
    if (renameat2(AT_FDCWD, fromOs, AT_FDCWD, toOs, RENAME_NOREPLACE) == 0) return true;
    // Only a file system or kernel that rejects RENAME_NOREPLACE falls back; any other error is
    // returned with errno as renameat2 set it.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: check first, then rename.
    struct stat st;
    if (lstat(toOs, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(fromOs, toOs) == 0;
}

int CreateTempFileBeside(const AString &destOs, AString &tempOs) {
    const int slash = destOs.ReverseFind_PathSepar();
    // A path without a separator gives a template in the current folder, for example "x" becomes a
    // name with no folder part.
    tempOs = slash < 0 ? AString() : destOs.Left((unsigned)slash + 1);
    tempOs += ".tarnova-XXXXXX";
    std::string name(tempOs.Ptr(), tempOs.Len());
    // mkostemp rewrites the trailing XXXXXX in place, hence the writable std::string copy; on
    // failure tempOs keeps the template and -1 is returned.
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0) tempOs = name.c_str();
    return fd;
}

CNewFile::~CNewFile() {
    _file.Discard();
    if (_dirFd >= 0) close(_dirFd);
}

int CNewFile::Create(const AString &destOs) {
    _file.Discard();
    if (_dirFd >= 0) close(_dirFd);
    const int slash = destOs.ReverseFind_PathSepar();
    // For example "a" opens ".", "/a" opens "/" and "/x/y" opens "/x"; the leaf is "a", "a" and
    // "y".
    const AString folder = slash < 0 ? AString(".") : slash == 0 ? AString("/") : destOs.Left((unsigned)slash);
    _leaf = destOs.Ptr((unsigned)(slash + 1));
    // Opening the folder by name follows a link to it, so the new file lands in the folder the
    // link points at.
    _dirFd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (_dirFd < 0) return -1;
    return CExtractOutDir::OpenReplacementAt(_dirFd, _leaf, _file);
}

bool CNewFile::Place() {
    struct stat st;
    if (fstatat(_dirFd, _leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        // Not even an empty folder makes way for a file here.
        _file.Discard();
        errno = EISDIR;
        return false;
    }
    bool removedDir = false;
    // removedDir is required by CommitReplacementAt, and its value is not used here.
    return CExtractOutDir::CommitReplacementAt(_file, removedDir);
}

bool CreateTempFolderBeside(const AString &destOs, AString &tempOs) {
    const int slash = destOs.ReverseFind_PathSepar();
    tempOs = slash < 0 ? AString() : destOs.Left((unsigned)slash + 1);
    tempOs += ".tarnova-XXXXXX";
    std::string name(tempOs.Ptr(), tempOs.Len());
    if (!mkdtemp(&name[0])) return false;
    tempOs = name.c_str();
    return true;
}

static bool WriteAll(int fd, const char *data, size_t size) {
    while (size != 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write advances past what was written and loops for the rest; EINTR retries
        // without moving.
        data += n;
        size -= (size_t)n;
    }
    return true;
}

bool ReplaceFileContents(const UString &path, const char *data, size_t size) {
    const AString osPath = GetExistingOsPath(path);
    // The mode for a new file when nothing exists at the path yet.
    mode_t mode = (mode_t)(0666 & gbl_umask.mask);
    struct stat st;
    // stat follows links, so an existing link's target supplies the bits, set-id and sticky bits
    // included.
    if (stat(osPath, &st) == 0) mode = st.st_mode & 07777;
    CNewFile file;
    const int fd = file.Create(osPath);
    if (fd < 0) return false;
    // fchmod sets the old file's permissions on the new file before it takes the name.
    bool ok = WriteAll(fd, data, size) && fchmod(fd, mode) == 0;
    // A failed close can be the first report of a full disk.
    if (close(fd) != 0) ok = false;
    // Place runs only after a successful write and close, so a failure leaves the old file in
    // place.
    return ok && file.Place();
}

} // namespace NFsFolder
