/*
 * Writes a replacement file to a temporary file in the work folder and later moves it over its
 * target. CreateTempFile resolves the target, opens the temporary file and exposes it through
 * FileStream and Stream. MoveToOriginal drops those streams and commits the file to TargetPath, so
 * it follows a successful CreateTempFile.
 */
#include "WorkDirTempFile.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "WorkDir.h"
#include "archive/common/StreamUtils.h"
#include "common/StringConvert.h"
#include "windows/FileDir.h"
#include "windows/FileName.h"

using namespace NWindows;
using namespace NFile;

HRESULT CWorkDirTempFile::CreateTempFile(const UString &targetPath0) {
    // An archive reached through a symbolic link is replaced where the link points; the link stays.
    UString targetPath = targetPath0;
    {
        const AString osPath = NName::GetOsPath(targetPath0);
        struct stat st;
        // lstat, not stat, sees the link itself; a plain file or a missing path keeps the given
        // name.
        if (lstat(osPath, &st) == 0 && S_ISLNK(st.st_mode)) {
            char *real = realpath(osPath, nullptr);
            // realpath can fail with errno still 0; ENOENT is reported then.
            if (!real) return HRESULT_FROM_ERRNO(errno != 0 ? errno : ENOENT);
            targetPath = MultiByteToUnicodeString(AString(real));
            free(real);
        }
    }
    NWorkDir::CInfo workDirInfo;
    workDirInfo.Load();
    UString namePart;
    const UString workDir = GetWorkDir(workDirInfo, targetPath, namePart);
    NDir::CreateComplexDir(workDir);
    // Streams from an earlier call are released first, so a failed creation leaves both members
    // empty.
    Stream.Release();
    FileStream = nullptr;
    UString failedPath;
    RINOK(TempFile.Create(workDir, namePart, failedPath))
    FileStream = TempFile.FileStream();
    Stream = TempFile.Stream();
    TargetPath = targetPath;
    return S_OK;
}

HRESULT CWorkDirTempFile::MoveToOriginal(bool deleteTarget) {
    Stream.Release();
    FileStream = nullptr;
    return TempFile.Commit(TargetPath, deleteTarget);
}
