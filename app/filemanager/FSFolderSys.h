#pragma once

// The disk side of the file-system folder: paths in the operating system's form, the last
// error as a result, and files replaced whole through a temporary name beside them.
#include <sys/stat.h>

#include "archive/ui-common/ExtractOutDir.h"
#include "common/MyString.h"
#include "common/MyWindows.h"

namespace NFsFolder {

// The last system error number as a folder result; E_FAIL when none is set.
HRESULT LastErrorResult();

// The operating system's form of a path that should exist: names listed from disk that the
// locale could not decode come back as one unit per byte, and are tried in that form too.
AString GetExistingOsPath(const UString &path);
bool StatExisting(const UString &path, bool noFollow, struct stat &st);

// rename() that fails with EEXIST instead of replacing an existing target.
bool RenameNoReplace(const UString &from, const UString &to);
bool RenameNoReplaceOs(const AString &fromOs, const AString &toOs);

// Creates a fresh temporary file in the folder of destOs (mode 0600); -1 on failure.
int CreateTempFileBeside(const AString &destOs, AString &tempOs);
// Creates a fresh private folder in the folder of destOs; false on failure.
bool CreateTempFolderBeside(const AString &destOs, AString &tempOs);

// A new file that takes a name only once it is complete, as extraction makes one: without a name in
// the target's folder while it is written, so that a failure, a cancel or a kill leaves nothing
// behind (where the file system has no unnamed files, under a free temporary name there, removed
// on failure). The target's folder is the one the caller chose: a link to it is followed.
class CNewFile {
    int _dirFd = -1;
    AString _leaf;
    CExtractOutDir::CReplacement _file;

public:
    CNewFile() = default;
    CNewFile(const CNewFile &) = delete;
    CNewFile &operator=(const CNewFile &) = delete;
    ~CNewFile();
    // A descriptor for writing the file for destOs, the caller's to close; -1 with errno.
    int Create(const AString &destOs);
    // Puts the complete file in destOs's place in one step, replacing what file or link holds the
    // name (a link is never followed; a folder there stays and fails it). On failure what held the
    // name stays and the new file is gone.
    bool Place();
    // Gives the new file up.
    void Discard() { _file.Discard(); }
};

// Writes data to a new file (CNewFile) that takes the path's place, keeping the old file's
// permissions. On failure the old file stays untouched and errno tells why.
bool ReplaceFileContents(const UString &path, const char *data, size_t size);

} // namespace NFsFolder
