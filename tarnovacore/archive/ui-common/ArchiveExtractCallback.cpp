#include "ArchiveExtractCallback.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wchar.h>

#include <algorithm>
#include <vector>

#include "ExtractingFilePath.h"
#include "archive/common/StdOutFileStream.h"
#include "archive/common/StreamUtils.h"
#include "common/IntToString.h"
#include "common/StringConvert.h"
#include "windows/ErrorMsg.h"
#include "windows/FileDir.h"
#include "windows/FileFind.h"
#include "windows/FileIO.h"
#include "windows/FileName.h"
#include "windows/PropVariant.h"
#include "windows/TimeUtils.h"

using namespace NWindows;
using namespace NFile;

// When set, it is called with the disk path before a new file, symbolic link or hard link is made
// under a name found free; null calls nothing.
void (*g_ExtractNameFoundFree)(const UString &path) = nullptr;

// Turns the client's overwrite answer into a result: E_ABORT stops the run, S_FALSE skips this
// item and S_OK goes on with it. The "to all" answers and auto-rename also change mode, so later
// items get that answer without a question; a plain yes leaves kAsk in place, and the caller then
// takes its overwrite branch for this item only. Any other value gives E_FAIL.
HRESULT ApplyOverwriteAnswer(Int32 answer, NExtract::NOverwriteMode::EEnum &mode) {
    switch (answer) {
    case NOverwriteAnswer::kCancel:
        return E_ABORT;
    case NOverwriteAnswer::kNo:
        return S_FALSE;
    case NOverwriteAnswer::kNoToAll:
        mode = NExtract::NOverwriteMode::kSkip;
        return S_FALSE;
    case NOverwriteAnswer::kYes:
        return S_OK;
    case NOverwriteAnswer::kYesToAll:
        mode = NExtract::NOverwriteMode::kOverwrite;
        return S_OK;
    case NOverwriteAnswer::kAutoRename:
        mode = NExtract::NOverwriteMode::kRename;
        return S_OK;
    default:
        return E_FAIL;
    }
}

namespace {

Int32 BoolToInt(bool v) {
    return v ? 1 : 0;
}

// An archive path without empty and "." parts: the key that hard links name their targets by.
std::wstring NormalizeArcPath(const UString &path) {
    // Each part is cut at a '/' or at the end of the path (the loop runs one step past the last
    // character to flush the last part); empty and "." parts are skipped. Example: "./a//b/."
    // gives the parts ".", "a", "", "b" and ".", and so "a/b". ".." parts are kept as they are.
    std::wstring res;
    unsigned start = 0;
    for (unsigned i = 0; i <= path.Len(); i++) {
        if (i != path.Len() && path[i] != L'/') continue;
        const unsigned len = i - start;
        if (len != 0 && !(len == 1 && path[start] == L'.')) {
            if (!res.empty()) res += L'/';
            res.append(path.Ptr(start), len);
        }
        start = i + 1;
    }
    return res;
}

// Only the modification time is taken; a time the conversion refuses leaves zero, which
// AskOverwriteOf then passes on as the existing entry's time.
void FileTimeFromStat(const struct stat &st, FILETIME &ft) {
    if (!NTime::UnixTime64ToFileTime((Int64)st.st_mtime, ft)) ft.dwLowDateTime = ft.dwHighDateTime = 0;
}

// Tries at a name that others keep taking between our look and our take.
const unsigned kMaxRetakes = 100;

// A relative target that never climbs with "..": followed from its own folder, it stays below it.
bool TargetStaysBelow(const AString &target) {
    // Empty and absolute targets fail at once. Each '/'-separated part is then checked, and a part
    // of exactly ".." fails: "a/../b" and ".." fail, while "a/..b", "./a" and "a/" pass. The loop
    // ends when start passes the length, after the part that ends at the string's end.
    if (target.IsEmpty() || target[0] == '/') return false;
    for (unsigned start = 0; start <= target.Len();) {
        int end = target.Find('/', start);
        if (end < 0) end = (int)target.Len();
        if ((unsigned)end - start == 2 && target[start] == '.' && target[start + 1] == '.') return false;
        start = (unsigned)end + 1;
    }
    return true;
}

// A time given as null goes to the conversion as absent; with neither given no call is made and
// the result is true. Otherwise the result is whether futimens succeeded.
bool SetTimesOnFd(int fd, const FILETIME *aTime, const FILETIME *mTime) {
    if (!aTime && !mTime) return true;
    struct timespec ts[2];
    NTime::FileTimesToTimespecs(aTime, mTime, ts);
    return futimens(fd, ts) == 0;
}

} // namespace

// A stored "./a.txt" is the item a.txt: the name as listed and the bare name both select it.
static UStringVector PartsWithoutDots(const UStringVector &parts) {
    // Example: {".", "a.txt"} becomes {"a.txt"}; {".", "."} would come out empty and so comes back
    // unchanged, leaving a censor something to test.
    UStringVector res;
    for (unsigned i = 0; i < parts.Size(); i++)
        if (!(parts[i].Len() == 1 && parts[i][0] == L'.')) res.Add(parts[i]);
    return res.IsEmpty() ? parts : res;
}

// Returns whether the censor decided on the item, with include telling which way. The stored parts
// are tried first and, only if nothing matched and dot parts were there, the parts without them.
// An exclusion of the main path stands for its alternate streams too. An alternate stream is then
// tested as a file named "last part:stream name" (a nameless part stands in when there are no
// parts, giving ":name"); a match there overrides the main path's answer, else the main path's
// result is returned.
bool CensorNode_CheckPath2(const NWildcard::CCensorNode &node, const CReadArcItem &item, bool &include) {
    UStringVector pathParts = item.pathParts;
    bool found = node.CheckPathVect(pathParts, !item.mainIsDir, include);
    if (!found) {
        UStringVector bare = PartsWithoutDots(item.pathParts);
        if (bare.Size() != pathParts.Size()) {
            pathParts = bare;
            found = node.CheckPathVect(pathParts, !item.mainIsDir, include);
        }
    }
    if (found && !include) return true;
    if (!item.isAltStream) return found;
    UStringVector pathParts2 = pathParts;
    if (pathParts2.IsEmpty()) pathParts2.AddNew();
    UString &back = pathParts2.Back();
    back += L':';
    back += item.altStreamName;
    bool include2;
    if (node.CheckPathVect(pathParts2, true, include2)) {
        include = include2;
        return true;
    }
    return found;
}

// No match counts as exclusion: an item is extracted only if the censor matched it and said
// include.
bool CensorNode_CheckPath(const NWildcard::CCensorNode &node, const CReadArcItem &item) {
    bool include;
    if (CensorNode_CheckPath2(node, item, include)) return include;
    return false;
}

// A BaseParentFolderIndex of (UInt32)-1 means no base folder; the local progress object is held by
// the _localProgress pointer, while _localProgressSpec reaches its members.
CArchiveExtractCallback::CArchiveExtractCallback()
    : _arc(nullptr), _wildcardCensor(nullptr), _pathMode(NExtract::NPathMode::kFullPaths),
      _overwriteMode(NExtract::NOverwriteMode::kAsk), _stdOutMode(false), _testMode(false), _multiArchives(false),
      _extractMode(false), _removePartsForAltStreams(false), _index(0), _diskInRoot(false), _diskPathValid(false),
      _isSplit(false), _position(0), _encrypted(false), _curSize(0), _curSizeDefined(false), _fileWasCreated(false),
      _replaceExisting(false), _isRenamedItem(false), _isLinkPlaceholder(false), _linkFailed(false), _dirSkipped(false),
      _dirError(0), _arcMTimeDefined(false), _outFileStreamSpec(nullptr), _hashStreamSpec(nullptr),
      _hashStreamWasUsed(false), _getPropSpec(nullptr), _packTotal(0), _progressTotal(0), _progressTotal_Defined(false),
      WriteCTime(true), WriteATime(true), WriteMTime(true), BaseParentFolderMode(false),
      BaseParentFolderIndex((UInt32)(Int32)-1), NumFolders(0), NumFiles(0), NumAltStreams(0), UnpackSize(0),
      AltStreams_UnpackSize(0), NumWarnings(0) {
    _fi = CItemProps();
    _arcMTime.dwLowDateTime = _arcMTime.dwHighDateTime = 0;
    _localProgressSpec = new CLocalProgress;
    _localProgress = _localProgressSpec;
}

CArchiveExtractCallback::~CArchiveExtractCallback() {
    // A stream still open here never got its item's result: the run was dropped inside the item,
    // and what it wrote is cut short. Closed and removed without a word (no one to tell by now).
    if (_outFileStream) {
        ReleaseOutFile();
        RemoveCreatedFile();
    }
    // A placeholder must not stay behind as an empty file.
    if (!_delayedLinks.IsEmpty()) CreateDelayedLinks();
}

// The counters are reset here and not in Init, so across the archives of one run they add up,
// while Init resets the per-archive state only.
void CArchiveExtractCallback::InitForMulti(bool multiArchives, NExtract::NPathMode::EEnum pathMode,
                                           NExtract::NOverwriteMode::EEnum overwriteMode) {
    _multiArchives = multiArchives;
    _pathMode = pathMode;
    _overwriteMode = overwriteMode;
    NumFolders = NumFiles = NumAltStreams = UnpackSize = AltStreams_UnpackSize = NumWarnings = 0;
}

// With a hash, GetStream wraps each extracted or tested item's stream in one COutStreamWithHash
// feeding it, and SetOperationResult finalizes the hash per item; null drops the wrapper and
// hashing ends.
void CArchiveExtractCallback::SetHashMethods(IHashCalc *hash) {
    if (!hash) {
        _hashStream.Release();
        _hashStreamSpec = nullptr;
        return;
    }
    _hashStreamSpec = new COutStreamWithHash;
    _hashStream = _hashStreamSpec;
    _hashStreamSpec->_hash = hash;
}

// Prepares for one archive's items. Links still waiting from the previous archive are made first,
// before their records are cleared, and the lists of renamed files and folders, written files and
// extracted folders start empty, as item indexes and hard-link targets belong to one archive.
void CArchiveExtractCallback::Init(const CExtractNtOptions &ntOptions, const NWildcard::CCensorNode *wildcardCensor,
                                   const CArc *arc, IFolderArchiveExtractCallback *extractCallback2, bool stdOutMode,
                                   bool testMode, const UString &directoryPath, const UStringVector &removePathParts,
                                   bool removePartsForAltStreams, UInt64 packSize) {
    if (!_delayedLinks.IsEmpty()) CreateDelayedLinks();
    _linkFailed = false;
    _extractedDirs.Clear();
    _lastDirPath.Empty();
    _renamedFiles.Clear();
    _renamedDirs.clear();
    _writtenFiles.clear();
    _writtenPaths.clear();

    _ntOptions = ntOptions;
    _wildcardCensor = wildcardCensor;
    _stdOutMode = stdOutMode;
    _testMode = testMode;
    _packTotal = packSize;
    _progressTotal = packSize;
    _progressTotal_Defined = true;

    _extractCallback2 = extractCallback2;
    _compressProgress.Release();
    // Each optional interface stays null when the client does not offer it.
    _extractCallback2.QueryInterface(IID_ICompressProgressInfo, &_compressProgress);
    _callbackMessage.Release();
    _extractCallback2.QueryInterface(IID_IArchiveExtractCallbackMessage, &_callbackMessage);
    _folderArchiveExtractCallback2.Release();
    _extractCallback2.QueryInterface(IID_IFolderArchiveExtractCallback2, &_folderArchiveExtractCallback2);
    // Left null here and asked for only when a handler first wants a password.
    _cryptoGetTextPassword.Release();

    ExtractToStreamCallback.Release();
    _extractCallback2.QueryInterface(IID_IFolderExtractToStreamCallback, &ExtractToStreamCallback);
    // Kept only if the client both answers and asks for streams; while kept, GetStream,
    // PrepareOperation and SetOperationResult hand every item to it, and nothing is written here.
    if (ExtractToStreamCallback) {
        Int32 useStreams = 0;
        if (ExtractToStreamCallback->UseExtractToStream(&useStreams) != S_OK) useStreams = 0;
        if (useStreams == 0) ExtractToStreamCallback.Release();
    }

    // Its InSize is what SetCompleted in multi-archive mode adds this archive's scaled progress
    // to.
    _localProgressSpec->Init(extractCallback2, true);
    _localProgressSpec->SendProgress = false;

    _removePathParts = removePathParts;
    _removePartsForAltStreams = removePartsForAltStreams;
    BaseParentFolderMode = false;
    BaseParentFolderIndex = (UInt32)(Int32)-1;

    _arc = arc;
    // _dirPathPrefix keeps the given form, with a separator appended when it is not empty, and is
    // what ToRelPath strips; an empty one means relative paths are taken as they are.
    // _dirPathPrefix_Full is its absolute form.
    _dirPathPrefix = directoryPath;
    _dirPathPrefix_Full = directoryPath;
    if (!_dirPathPrefix.IsEmpty()) NName::NormalizeDirPathPrefix(_dirPathPrefix);
    NName::GetFullPath(directoryPath, _dirPathPrefix_Full);
    NName::NormalizeDirPathPrefix(_dirPathPrefix_Full);

    // No folder is opened for testing or standard output. The "/" handle serves only absolute-path
    // mode and, once open, is kept for later archives.
    _outDir.Close();
    if (!_stdOutMode && !_testMode) {
        _outDir.Open(_dirPathPrefix);
        if (_pathMode == NExtract::NPathMode::kAbsPaths && !_rootDir.IsOpen()) _rootDir.Open(UString(L"/"));
    }
}

// Multi-archive mode keeps this archive's total only to scale SetCompleted's values and does not
// send it to the client.
HRESULT CArchiveExtractCallback::SetTotal(UInt64 size) {
    _progressTotal = size;
    _progressTotal_Defined = true;
    if (!_multiArchives && _extractCallback2) return _extractCallback2->SetTotal(size);
    return S_OK;
}

// In multi-archive mode the handler's progress, counted against this archive's progress total, is
// turned into packed bytes and added to InSize: packCur = InSize + value * packTotal /
// progressTotal. Both loops halve a factor until it is at most 2^31, halving progressTotal along
// with it so the ratios hold and the product stays below 2^62. Example: packTotal 1000,
// progressTotal 4000 and value 2000 add 500. A total that halves to zero becomes 1, so there is no
// division by zero. Otherwise the value goes on unchanged.
HRESULT CArchiveExtractCallback::SetCompleted(const UInt64 *completeValue) {
    if (!_extractCallback2) return S_OK;
    if (_multiArchives) {
        UInt64 packCur = _localProgressSpec->InSize;
        if (completeValue && _progressTotal_Defined) {
            UInt64 packTotal = _packTotal;
            UInt64 progressTotal = _progressTotal;
            UInt64 value = *completeValue;
            const UInt64 kMax = (UInt64)1 << 31;
            while (packTotal > kMax) {
                packTotal >>= 1;
                progressTotal >>= 1;
            }
            while (value > kMax) {
                value >>= 1;
                progressTotal >>= 1;
            }
            if (progressTotal == 0) progressTotal = 1;
            packCur += value * packTotal / progressTotal;
        }
        return _extractCallback2->SetCompleted(&packCur);
    }
    return _extractCallback2->SetCompleted(completeValue);
}

HRESULT CArchiveExtractCallback::SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) {
    COM_TRY_BEGIN
    return _localProgress->SetRatioInfo(inSize, outSize);
    COM_TRY_END
}

// The password interface is asked for at the first request; a client without it makes RINOK return
// that failure to the handler.
HRESULT CArchiveExtractCallback::CryptoGetTextPassword(BSTR *password) {
    COM_TRY_BEGIN
    if (!_cryptoGetTextPassword)
        RINOK(_extractCallback2.QueryInterface(IID_ICryptoGetTextPassword, &_cryptoGetTextPassword));
    return _cryptoGetTextPassword->CryptoGetTextPassword(password);
    COM_TRY_END
}

// Sends "message : path" to the client; the result is the client's, which callers often return as
// their own.
HRESULT CArchiveExtractCallback::MessageError(const char *message, const UString &path) {
    UString s;
    s.SetFromAscii(message);
    s += L" : ";
    s += path;
    return _extractCallback2->MessageError(s);
}

// Gives "message : system text : path", with the system text only for a nonzero code.
HRESULT CArchiveExtractCallback::SendMessageError_with_Error(DWORD errorCode, const char *message,
                                                             const UString &path) {
    UString s;
    s.SetFromAscii(message);
    if (errorCode != 0) {
        s += L" : ";
        s += NError::MyFormatMessage(errorCode);
    }
    s += L" : ";
    s += path;
    return _extractCallback2->MessageError(s);
}

// Gives "message : path1 : path2".
HRESULT CArchiveExtractCallback::SendMessageError2(const char *message, const UString &path1, const UString &path2) {
    UString s;
    s.SetFromAscii(message);
    s += L" : ";
    s += path1;
    s += L" : ";
    s += path2;
    return _extractCallback2->MessageError(s);
}

// A time is defined only when it is a FILETIME other than zero, so a stored zero reads as no time;
// an empty property is no time, and any other type fails with E_FAIL. The outputs are cleared
// first, so a failing property call leaves no old time behind.
HRESULT CArchiveExtractCallback::GetTime(UInt32 index, PROPID propID, FILETIME &filetime, bool &filetimeIsDefined) {
    filetimeIsDefined = false;
    filetime.dwLowDateTime = filetime.dwHighDateTime = 0;
    NCOM::CPropVariant prop;
    RINOK(_arc->handler->GetProperty(index, propID, &prop));
    if (prop.vt == VT_FILETIME) {
        filetime = prop.filetime;
        filetimeIsDefined = (filetime.dwHighDateTime != 0 || filetime.dwLowDateTime != 0);
    } else if (prop.vt != VT_EMPTY)
        return E_FAIL;
    return S_OK;
}

// Fills _curSize and _curSizeDefined from the archive's size of the current item.
HRESULT CArchiveExtractCallback::GetUnpackSize() {
    return _arc->GetItemSize(_index, _curSize, _curSizeDefined);
}

// Turns a full disk path into a path relative to one of the two open folders. Below the output
// prefix it is the rest, with inRoot false: prefix "/out/" and "/out/a/b" give "a/b", and since
// the prefix keeps its trailing separator, "/outx" does not match. With no prefix a relative path
// is taken whole. Only in absolute-path mode does an absolute path outside the prefix go to "/"
// with its leading slash dropped ("/etc/x" gives "etc/x", inRoot true). Anything else fails with
// errno EPERM.
bool CArchiveExtractCallback::ToRelPath(const UString &fullPath, UString &relPath, bool &inRoot) const {
    if (!_dirPathPrefix.IsEmpty() && fullPath.IsPrefixedBy(_dirPathPrefix)) {
        relPath = fullPath.Ptr(_dirPathPrefix.Len());
        inRoot = false;
        return true;
    }
    if (_dirPathPrefix.IsEmpty() && !NName::IsAbsolutePath(fullPath)) {
        relPath = fullPath;
        inRoot = false;
        return true;
    }
    if (_pathMode == NExtract::NPathMode::kAbsPaths && NName::IsAbsolutePath(fullPath)) {
        relPath = fullPath.Ptr(1);
        inRoot = true;
        return true;
    }
    errno = EPERM;
    return false;
}

// Stamps a folder with the current _fi times: the access time only when WriteATime allows, the
// modification time from the item or else from the archive. The creation time is not set, and a
// failed stamp is not reported.
void CArchiveExtractCallback::SetDirTimes(const CExtractOutDir &dir, const UString &relPath) {
    const int fd = dir.OpenDir(relPath);
    if (fd < 0) return; // not a folder (a file or a link is in its place): its times stay
    const FILETIME *aTime = (WriteATime && _fi.ATimeDefined) ? &_fi.ATime : nullptr;
    const FILETIME *mTime = _fi.MTimeDefined ? &_fi.MTime : (_arcMTimeDefined ? &_arcMTime : nullptr);
    SetTimesOnFd(fd, aTime, mTime);
    close(fd);
}

// Stores the folder as a tree node to keep long paths short: a name relative to the nearest
// recorded folder on the parent chain of the one added before. Example: last "a/b/c", new "a/b/d":
// they share "a/b/" (4 characters); "a/b/c" (length 5) is too long, and its parent "a/b" (length
// 3) is followed by '/' in both, so "d" is stored under it. A folder whose parent is not on that
// chain, or is under the other folder, is stored whole with no parent. NumSlashes gives
// SetDirsTimes its depth order.
void CArchiveExtractCallback::AddExtractedDir(const UString &relPath, bool inRoot, UInt32 index) {
    // The deepest folder on the way to the last one that holds this one: found from the length
    // the two paths share, so a walk back up costs no comparison of names per level.
    int parent = -1;
    if (!_extractedDirs.IsEmpty() && _extractedDirs.Back().InRoot == inRoot) {
        unsigned common = 0;
        while (common < relPath.Len() && common < _lastDirPath.Len() && relPath[common] == _lastDirPath[common])
            common++;
        for (int k = (int)_extractedDirs.Size() - 1; k >= 0; k = _extractedDirs[(unsigned)k].Parent) {
            const unsigned len = _extractedDirs[(unsigned)k].Len;
            if (len <= common && len < relPath.Len() && relPath[len] == L'/' &&
                (len == _lastDirPath.Len() || _lastDirPath[len] == L'/')) {
                parent = k;
                break;
            }
        }
    }
    CExtractedDir &d = _extractedDirs.AddNew();
    d.Parent = parent;
    d.Name = parent < 0 ? relPath : UString(relPath.Ptr(_extractedDirs[(unsigned)parent].Len + 1));
    d.Len = relPath.Len();
    d.InRoot = inRoot;
    d.Index = index;
    d.NumSlashes = 0;
    for (unsigned k = 0; k < relPath.Len(); k++)
        if (relPath[k] == L'/') d.NumSlashes++;
    _lastDirPath = relPath;
}

// Rebuilds a folder's relative path back to front in a buffer of its stored length: each name
// along the parent chain is copied in before the one after it, with a '/' in front unless it is
// the root of the chain. Example: node "d" under node "a/b" gives "d", then "/d", then "a/b/d".
UString CArchiveExtractCallback::ExtractedDirPath(unsigned k) const {
    const CExtractedDir &d = _extractedDirs[k];
    UString path;
    wchar_t *end = path.GetBuf_SetEnd(d.Len) + d.Len;
    for (int i = (int)k; i >= 0; i = _extractedDirs[(unsigned)i].Parent) {
        const UString &name = _extractedDirs[(unsigned)i].Name;
        end -= name.Len();
        wmemcpy(end, name.Ptr(), name.Len());
        if (_extractedDirs[(unsigned)i].Parent >= 0) *--end = L'/';
    }
    return path;
}

// Joins the first count parts with '/'; in root mode part 0 is the empty part before the leading
// slash and is left out, so {"", "etc", "x"} with count 2 gives "etc". The first loop only sizes
// the buffer.
UString CArchiveExtractCallback::JoinDirParts(const UStringVector &parts, unsigned count, bool inRoot) {
    unsigned len = 0;
    for (unsigned i = inRoot ? 1 : 0; i < count; i++)
        len += parts[i].Len() + 1;
    UString rel;
    rel.GetBuf(len);
    for (unsigned i = inRoot ? 1 : 0; i < count; i++) {
        if (!rel.IsEmpty()) rel += L'/';
        rel += parts[i];
    }
    return rel;
}

// Decides what an existing name means for a file item; needExit true on return means the item gets
// no stream. A path that neither open folder holds ends the item without a message, and a name
// that cannot be stat'ed counts as free. In ask mode S_FALSE skips and other answers may change
// _overwriteMode, so the branches below see the new mode: a plain yes leaves kAsk and reaches the
// replacement branch. Anti items and first parts of split items do not wait for a replacement:
// what stands there is removed now, and for an anti item that removal is all it does.
HRESULT CArchiveExtractCallback::CheckExistFile(const UString &fullPathIn, bool &needExit) {
    needExit = true;
    UString fullPath = fullPathIn;
    UString rel;
    bool inRoot;
    if (!ToRelPath(fullPath, rel, inRoot)) return S_OK;
    const CExtractOutDir &dir = DirFor(inRoot);
    struct stat st;
    if (!dir.Stat(rel, st)) {
        needExit = false;
        return S_OK;
    }

    switch (_overwriteMode) {
    case NExtract::NOverwriteMode::kSkip:
        return S_OK;
    case NExtract::NOverwriteMode::kAsk: {
        const HRESULT res = AskOverwriteOf(fullPath, st, _curSizeDefined ? &_curSize : nullptr);
        if (res == S_FALSE) return S_OK;
        if (res != S_OK) return res;
        break;
    }
    default:
        break;
    }

    // Auto-rename leaves the free name in _diskFilePath for the caller, and the existing entry
    // stays.
    if (_overwriteMode == NExtract::NOverwriteMode::kRename) {
        if (!AutoRenamePath(fullPath)) {
            const HRESULT res = MessageError("Can not create file with auto name", fullPath);
            return res != S_OK ? res : E_FAIL;
        }
        _diskFilePath = fullPath;
        _isRenamedItem = true;
    } else if (_overwriteMode == NExtract::NOverwriteMode::kRenameExisting) {
        RINOK(MoveExistingAside(fullPath, rel, inRoot));
    } else if (!_fi.IsAnti && !_isSplit) {
        // Kept until the item is complete and checked: a wrong password, a damaged or cut item or
        // a cancel must not cost the file it was to replace.
        _replaceExisting = true;
    } else if (S_ISDIR(st.st_mode)) {
        // Only an empty folder makes way for a file.
        if (!dir.RemoveEmptyDir(rel))
            return SendMessageError_with_Error((DWORD)errno, "Can not delete output folder", fullPath);
    } else if (!dir.DeleteFile(rel)) {
        return SendMessageError_with_Error((DWORD)errno, "Can not delete output file", fullPath);
    }
    needExit = false;
    return S_OK;
}

// Records where the item of this archive path went, for hard links that name it. When the disk
// path is in the output folder and equals the normalized archive path, only kWrittenAtArcPath is
// stored; otherwise '/' or '.', the relative path and a terminating zero are appended to
// _writtenPaths, and the offset of that first character is stored. Example: item "./a/b" written
// to "a/b" stores nothing more; renamed to "a/b_1", ".a/b_1" is appended. Entries are keyed by the
// hash of the normalized path, not the path, and a link waiting under the same archive path is
// forgotten, since a file is now the latest item of that path.
void CArchiveExtractCallback::RememberWrittenFile(const UString &itemPath) {
    const std::wstring key = NormalizeArcPath(itemPath);
    UInt32 where = kWrittenAtArcPath;
    if (_diskInRoot || key != _diskRelPath.Ptr()) {
        where = (UInt32)_writtenPaths.size();
        _writtenPaths += _diskInRoot ? L'/' : L'.';
        _writtenPaths += _diskRelPath.Ptr();
        _writtenPaths += L'\0';
    }
    const UInt64 hash = std::hash<std::wstring>()(key);
    _writtenFiles[hash] = where;
    _waitingLinkOfArcPath.erase(hash);
}

// Makes a hard link item from its target's archive path. A target written as a file is found
// through _writtenFiles and its disk path rebuilt; failing that, a link still waiting under that
// archive path gets a delayed hard link instead. A target found nowhere, or under the other of the
// two folders, is refused with a message, and the item makes nothing.
HRESULT CArchiveExtractCallback::MakeHardLink(const UString &target, const UString &fullPath) {
    const std::wstring key = NormalizeArcPath(target);
    const auto it = _writtenFiles.find(std::hash<std::wstring>()(key));
    UString targetRel;
    bool targetInRoot = false;
    if (it != _writtenFiles.end()) {
        if (it->second == kWrittenAtArcPath)
            targetRel = key.c_str();
        else {
            targetInRoot = _writtenPaths[it->second] == L'/';
            targetRel = _writtenPaths.c_str() + it->second + 1;
        }
    }
    if (it == _writtenFiles.end()) {
        const auto waiting = _waitingLinkOfArcPath.find(std::hash<std::wstring>()(key));
        if (waiting != _waitingLinkOfArcPath.end() && !_delayedLinks[waiting->second].Dropped)
            return MakeHardLinkToWaitingLink(waiting->second, fullPath);
    }
    if (it == _writtenFiles.end() || targetInRoot != _diskInRoot) {
        // Only files written from this archive are linked to: never anything outside.
        UString s = target;
        s += L" -> ";
        s += fullPath;
        return MessageError("Hard link target is not a file extracted from this archive", s);
    }
    // NameFoundFree only when the name was found free; a replacement takes an existing name.
    if (!_replaceExisting) NameFoundFree();
    // Each try reads _diskInRoot and _replaceExisting again, as RetakeTakenName may rename the
    // item or turn it into a replacement. A name taken between the look and the link (EEXIST) is
    // settled by the overwrite mode up to kMaxRetakes times; a failed replacement or any other
    // error is reported at once.
    for (unsigned tries = 0;; tries++) {
        const CExtractOutDir &dir = DirFor(_diskInRoot);
        if (_replaceExisting ? dir.ReplaceWithHardLink(targetRel, _diskRelPath) : dir.HardLink(targetRel, _diskRelPath))
            break;
        if (_replaceExisting || errno != EEXIST || tries == kMaxRetakes)
            return SendMessageError_with_Error((DWORD)errno, "Can not create hard link", _diskFilePath);
        bool skip = false;
        RINOK(RetakeTakenName(skip));
        if (skip) return S_OK;
    }
    // The waiting links this item replaced are gone for good now that its entry stands.
    ConfirmDroppedLinks();
    // A later hard link may name this one.
    if (!_item.isAltStream) RememberWrittenFile(_item.itemPath);
    return S_OK;
}

void CArchiveExtractCallback::NameFoundFree() const {
    if (g_ExtractNameFoundFree) g_ExtractNameFoundFree(_diskFilePath);
}

HRESULT CArchiveExtractCallback::RetakeTakenName(bool &skip) {
    // Another process took the name since it was found free: it is an existing name now, and gets
    // the overwrite mode's answer.
    skip = true;
    // Runs the existence check again on the same disk path with the item's flags reset; skip is
    // true when the item is to be skipped or an error comes back. An auto-renamed item gets its
    // new relative path here, and a replacement leaves _replaceExisting set for the caller to
    // switch to.
    _replaceExisting = false;
    _isRenamedItem = false;
    const UString path = _diskFilePath;
    bool needExit = true;
    RINOK(CheckExistFile(path, needExit));
    if (needExit) return S_OK;
    if (_isRenamedItem && !ToRelPath(_diskFilePath, _diskRelPath, _diskInRoot))
        return SendMessageError_with_Error((DWORD)errno, "Can not open output file", _diskFilePath);
    skip = false;
    return S_OK;
}

// The spec pointer goes with the stream, as both name the same object.
void CArchiveExtractCallback::ReleaseOutFile() {
    _outFileStream.Release();
    _outFileStreamSpec = nullptr;
}

// Called by the handler for each item before its data; returning S_OK with a null stream gives the
// handler nowhere to write that item's data. All state of the previous item is reset first, so
// none of it carries into this one.
HRESULT CArchiveExtractCallback::GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askExtractMode) {
    COM_TRY_BEGIN
    *outStream = nullptr;
    // The hash wrapper of the last item lets go of its inner stream.
    if (_hashStreamSpec) _hashStreamSpec->ReleaseStream();
    _hashStreamWasUsed = false;
    ReleaseOutFile();
    _encrypted = false;
    _position = 0;
    _isSplit = false;
    _curSize = 0;
    _curSizeDefined = false;
    _fileWasCreated = false;
    _replaceExisting = false;
    _replacement.Discard();
    _isRenamedItem = false;
    _isLinkPlaceholder = false;
    _droppedByItem.clear();
    _dirSkipped = false;
    _dirError = 0;
    _index = index;
    _diskFilePath.Empty();
    _diskRelPath.Empty();
    _diskPathValid = false;
    _fi = CItemProps();

    CReadArcItem &item = _item;
    // In base-folder mode the item's path is taken relative to BaseParentFolderIndex, except in
    // full and absolute path modes, where the index is cleared and the whole path kept.
    item.relativeToBase = BaseParentFolderMode;
    if (BaseParentFolderMode) {
        item.baseFolderIndex = BaseParentFolderIndex;
        if (_pathMode == NExtract::NPathMode::kFullPaths || _pathMode == NExtract::NPathMode::kAbsPaths)
            item.baseFolderIndex = (UInt32)(Int32)-1;
    }
    item.splitAtColon = _ntOptions.WriteToAltStreamIfColon;
    // Testing makes no path on disk: the parts serve only a censor, a stream callback or a hash.
    item.needParts = (askExtractMode == NArchive::NExtract::NAskMode::kExtract && !_testMode) || _wildcardCensor ||
                     ExtractToStreamCallback || _hashStream;
    RINOK(_arc->GetItem(index, item));

    IInArchive *archive = _arc->handler;
    {
        // A position marks a split item: its data goes at that offset of a file several items
        // write in turn. Only an 8-byte unsigned value is accepted.
        NCOM::CPropVariant prop;
        RINOK(archive->GetProperty(index, kpidPosition, &prop));
        if (prop.vt != VT_EMPTY) {
            if (prop.vt != VT_UI8) return E_FAIL;
            _position = prop.uhVal.QuadPart;
            _isSplit = true;
        }
    }
    RINOK(Archive_GetItemBoolProp(archive, index, kpidEncrypted, _encrypted));
    RINOK(GetUnpackSize());

    // Items left out return S_OK with no stream, so nothing of them is written.
    if (!_ntOptions.AltStreams.Val && item.isAltStream) return S_OK;
    if (_wildcardCensor && !CensorNode_CheckPath(*_wildcardCensor, item)) return S_OK;

    // Nothing reads the item's parts after this: taken, not copied (a deep path has thousands).
    UStringVector pathParts = std::move(item.pathParts);
    // In base-folder mode no prefix is removed; the no-path modes keep only the last part, and
    // kNoPathsAlt drops every part of an alternate stream.
    if (BaseParentFolderMode) {
        if (!pathParts.IsEmpty()) {
            if (_pathMode == NExtract::NPathMode::kNoPathsAlt && item.isAltStream)
                pathParts.Clear();
            else if (_pathMode == NExtract::NPathMode::kNoPaths || _pathMode == NExtract::NPathMode::kNoPathsAlt)
                pathParts.DeleteFrontal(pathParts.Size() - 1);
        }
    } else {
        // A folder item with no path is the output folder itself and makes nothing.
        if (pathParts.IsEmpty() && item.isDir) return S_OK;
        switch (_pathMode) {
        case NExtract::NPathMode::kFullPaths:
        case NExtract::NPathMode::kCurPaths: {
            // The removed parts must match the item's leading parts by file-name comparison. A
            // path of exactly their length is allowed only for the folder they name or, with
            // _removePartsForAltStreams, for an alternate stream of it. Example: removing {"a"}
            // turns "a/b" into "b", while "c/b" keeps its path when testing and fails GetStream
            // with E_FAIL when extracting.
            if (_removePathParts.IsEmpty()) break;
            bool badPrefix = false;
            if (pathParts.Size() < _removePathParts.Size())
                badPrefix = true;
            else if (pathParts.Size() == _removePathParts.Size()) {
                if (_removePartsForAltStreams) {
                    if (!item.isAltStream) badPrefix = true;
                } else if (!item.mainIsDir)
                    badPrefix = true;
            }
            if (!badPrefix)
                for (unsigned i = 0; i < _removePathParts.Size(); i++)
                    if (CompareFileNames(_removePathParts[i], pathParts[i]) != 0) {
                        badPrefix = true;
                        break;
                    }
            if (badPrefix) {
                if (askExtractMode == NArchive::NExtract::NAskMode::kExtract && !_testMode) return E_FAIL;
            } else
                pathParts.DeleteFrontal(_removePathParts.Size());
            break;
        }
        // Only the last part stays: "a/b/c" becomes "c".
        case NExtract::NPathMode::kNoPaths:
            if (!pathParts.IsEmpty()) pathParts.DeleteFrontal(pathParts.Size() - 1);
            break;
        // An alternate stream loses its whole path and is named by its stream name alone further
        // down.
        case NExtract::NPathMode::kNoPathsAlt:
            if (item.isAltStream)
                pathParts.Clear();
            else if (!pathParts.IsEmpty())
                pathParts.DeleteFrontal(pathParts.Size() - 1);
            break;
        default:
            break;
        }
    }

    // The client's stream callback gets the processed path, with ":stream" added for an alternate
    // stream; the colon is left out only when the path is empty and the mode stripped the stream's
    // parts, so the bare stream name is passed. The CGetProp object, made once and reused, lets
    // the client read this item's properties.
    if (ExtractToStreamCallback) {
        if (!_getProp) {
            _getPropSpec = new CGetProp;
            _getProp = _getPropSpec;
        }
        _getPropSpec->Arc = _arc;
        _getPropSpec->IndexInArc = index;
        UString name = MakePathFromParts(pathParts);
        if (item.isAltStream) {
            if (!pathParts.IsEmpty() || (!_removePartsForAltStreams && _pathMode != NExtract::NPathMode::kNoPathsAlt))
                name += L':';
            name += item.altStreamName;
        }
        return ExtractToStreamCallback->GetStream7(name, BoolToInt(item.isDir), outStream, askExtractMode, _getProp);
    }

    CMyComPtr<ISequentialOutStream> outStreamLoc;

    // Only real extraction writes; testing and skipping reach a stream only through the hash
    // below.
    if (askExtractMode == NArchive::NExtract::NAskMode::kExtract && !_testMode) {
        if (_stdOutMode) {
            // Standard output gets every item's data in turn; no properties are read and no
            // existing names are checked.
            outStreamLoc = new CStdOutFileStream;
        } else {
            {
                NCOM::CPropVariant prop;
                // Attributes must be a 32-bit value or absent; anything else fails with E_FAIL.
                RINOK(archive->GetProperty(index, kpidAttrib, &prop));
                if (prop.vt == VT_UI4) {
                    _fi.Attrib = prop.ulVal;
                    _fi.AttribDefined = true;
                } else if (prop.vt != VT_EMPTY)
                    return E_FAIL;
            }
            RINOK(GetTime(index, kpidCTime, _fi.CTime, _fi.CTimeDefined));
            RINOK(GetTime(index, kpidATime, _fi.ATime, _fi.ATimeDefined));
            RINOK(GetTime(index, kpidMTime, _fi.MTime, _fi.MTimeDefined));
            RINOK(Archive_GetItemBoolProp(archive, index, kpidIsAnti, _fi.IsAnti));

            // Devices, FIFOs and sockets are never made: an empty file would pass for the item.
            if (_fi.AttribDefined && (_fi.Attrib & FILE_ATTRIBUTE_POSIX_MODE) && !item.isDir) {
                // With FILE_ATTRIBUTE_POSIX_MODE set, the high 16 bits hold the POSIX mode and
                // file type. The message's result is returned with no stream, so the item is
                // counted as a warning and not written.
                const mode_t m = (mode_t)(_fi.Attrib >> 16);
                if (S_ISCHR(m) || S_ISBLK(m) || S_ISFIFO(m) || S_ISSOCK(m)) {
                    NumWarnings++;
                    return MessageError("special file not extracted", item.itemPath);
                }
            }

            const bool isAbsMode = _pathMode == NExtract::NPathMode::kAbsPaths;
            // Skipped only for an alternate stream whose parts were all stripped: it has no path
            // to correct.
            if (!(item.isAltStream && pathParts.IsEmpty() &&
                  (_removePartsForAltStreams || _pathMode == NExtract::NPathMode::kNoPathsAlt))) {
                // Parts that climb or start at the root are dropped: the user is told the new name.
                bool changed = !isAbsMode && pathParts.Size() > 1 && pathParts.Front().IsEmpty();
                FOR_VECTOR(i, pathParts)
                if (pathParts[i] == L"..") changed = true;
                Correct_FsPath(isAbsMode, pathParts, item.mainIsDir);
                if (changed) {
                    NumWarnings++;
                    UString s(L"path changed to ");
                    s += MakePathFromParts(pathParts);
                    s += L" : ";
                    s += item.itemPath;
                    RINOK(_extractCallback2->MessageError(s));
                }
            }

            // The stream name, made fit for a file name, joins the last part after ':' or, with
            // ReplaceColonForAltStream, '_'. With no parts a nameless part is added and, where the
            // mode stripped the parts, the stream name alone becomes the name. In absolute mode a
            // path that is only a drive prefix gets a part of its own for it.
            if (item.isAltStream) {
                UString s = item.altStreamName;
                Correct_AltStream_Name(s);
                bool needColon = true;
                if (pathParts.IsEmpty()) {
                    pathParts.AddNew();
                    if (_removePartsForAltStreams || _pathMode == NExtract::NPathMode::kNoPathsAlt) needColon = false;
                } else if (isAbsMode && NWildcard::GetNumPrefixParts_if_DrivePath(pathParts) == pathParts.Size())
                    pathParts.AddNew();
                UString &name = pathParts.Back();
                if (needColon) name += (wchar_t)(_ntOptions.ReplaceColonForAltStream ? L'_' : L':');
                name += s;
            }

            // In absolute mode a path that began with '/' is kept below "/": its first part is the
            // empty one before that slash.
            const bool inRootPath = isAbsMode && !pathParts.IsEmpty() && pathParts.Front().IsEmpty();
            // The new names of folders renamed earlier by auto-rename replace their old names
            // here; for a file its own last part is left as it is, for a folder every part is
            // mapped.
            if (!_renamedDirs.empty())
                MapRenamedDirs(pathParts, item.isDir || pathParts.IsEmpty() ? pathParts.Size() : pathParts.Size() - 1,
                               inRootPath);
            const UString processedPath = MakePathFromParts(pathParts);

            if (!_outDir.IsOpen() && !inRootPath) {
                // The agent may extract into a folder that does not exist yet.
                NDir::CreateComplexDir(_dirPathPrefix);
                _outDir.Open(_dirPathPrefix);
            }

            if (!_fi.IsAnti) {
                // The folders above the item; a folder item's own place is looked at below.
                const unsigned numDirParts = pathParts.IsEmpty() ? 0 : pathParts.Size() - 1;
                // Example: parts {"a", "b", "c.txt"} make "a/b"; in root mode {"", "etc", "x"}
                // make "etc".
                if (numDirParts != 0) {
                    const UString relPath = JoinDirParts(pathParts, numDirParts, inRootPath);
                    // Failures show up when the item itself is made.
                    if (!relPath.IsEmpty()) DirFor(inRootPath).CreateDirs(relPath);
                }
            }

            // In root mode an absolute path is used whole; otherwise the processed path goes below
            // the output prefix.
            UString fullPath;
            if (inRootPath && NName::IsAbsolutePath(processedPath))
                fullPath = processedPath;
            else
                fullPath = _dirPathPrefix + processedPath;

            // An alternate stream of a file renamed earlier in this archive follows it: its path
            // is the renamed file's path with ":stream" added. _renamedFiles is sorted by index,
            // so a binary search finds the entry.
            if (item.isAltStream && item.parentIndex != (UInt32)(Int32)-1) {
                const unsigned i = RenamedFileLowerBound(item.parentIndex);
                if (i < _renamedFiles.Size() && _renamedFiles[i].Index == item.parentIndex) {
                    UString s = item.altStreamName;
                    Correct_AltStream_Name(s);
                    fullPath = _renamedFiles[i].Path;
                    fullPath += L':';
                    fullPath += s;
                }
            }

            // A folder item gets no stream; its work is done here. A path outside both folders, or
            // the output folder itself, makes nothing, and an anti folder goes to RemoveEmptyDir
            // and nothing else. A file or link holding the name goes through PlaceDirItem by the
            // overwrite mode; otherwise the folders are made, and a failure is kept in _dirError
            // for SetOperationResult to report. A made folder is recorded for SetDirsTimes and
            // stamped now as well.
            if (item.isDir) {
                _diskFilePath = fullPath;
                _diskPathValid = ToRelPath(fullPath, _diskRelPath, _diskInRoot);
                if (!_diskPathValid || _diskRelPath.IsEmpty()) return S_OK;
                if (_fi.IsAnti) {
                    DirFor(_diskInRoot).RemoveEmptyDir(_diskRelPath);
                    return S_OK;
                }
                struct stat st;
                if (DirFor(_diskInRoot).Stat(_diskRelPath, st) && !S_ISDIR(st.st_mode)) {
                    RINOK(PlaceDirItem(st));
                } else if (!DirFor(_diskInRoot).CreateDirs(_diskRelPath))
                    _dirError = errno != 0 ? errno : EIO;
                if (!_dirSkipped && _dirError == 0) {
                    AddExtractedDir(_diskRelPath, _diskInRoot, index);
                    SetDirTimes(DirFor(_diskInRoot), _diskRelPath);
                }
                return S_OK;
            }

            NCOM::CPropVariant hardLink;
            RINOK(archive->GetProperty(index, kpidHardLink, &hardLink));
            // A hard link is a string property that is not null.
            const bool isHardLink = hardLink.vt == VT_BSTR && hardLink.bstrVal;
            // A hard link that names no target is no file: nothing is made for it, whatever holds its
            // name stays (an empty name would be the output folder, or a nameless item's file).
            if (isHardLink && hardLink.bstrVal[0] == 0) return MessageError("Hard link target is empty", fullPath);

            // A split item is known by its disk path and archive path joined with a newline; a
            // later part with the same key writes into the file its first part made, without a new
            // existence check. Example: parts at positions 0 and 1000 of "big.bin" share one key,
            // and only the first is checked against an existing file.
            const std::wstring splitKey = std::wstring(fullPath.Ptr()) + L'\n' + std::wstring(item.itemPath.Ptr());
            const bool continueSplit = _isSplit && _splitFilesCreated.count(splitKey) != 0;
            if (!continueSplit) {
                bool needExit = true;
                RINOK(CheckExistFile(fullPath, needExit));
                if (needExit) return S_OK;
                // A renamed item continues under the free name CheckExistFile chose.
                if (_isRenamedItem) fullPath = _diskFilePath;
            }

            _diskFilePath = fullPath;
            // A path outside both folders fails here with ToRelPath's EPERM.
            if (!ToRelPath(fullPath, _diskRelPath, _diskInRoot))
                return SendMessageError_with_Error((DWORD)errno, "Can not open output file", fullPath);
            _diskPathValid = true;

            // An anti item gets no stream and makes nothing here.
            if (!_fi.IsAnti) {
                // A later item of the same name, a hard link too, replaces a link still waiting to be made:
                // for good once its entry is in place, at once where the old one was removed before.
                DropWaitingLink(_diskInRoot, _diskRelPath);
                if (!_replaceExisting) ConfirmDroppedLinks();
                // A hard link that carries data of its own is written as an ordinary file.
                if (isHardLink && (!_curSizeDefined || _curSize == 0))
                    return MakeHardLink(UString(hardLink.bstrVal), fullPath);
                // A symbolic link under a free name, not split, is written to memory; one over an
                // existing entry, or split, goes to a file like any other, and ApplyAttribToFile
                // later marks that file as the link's placeholder.
                const bool isLink = _fi.AttribDefined && (_fi.Attrib & FILE_ATTRIBUTE_POSIX_MODE) &&
                                    S_ISLNK((mode_t)(_fi.Attrib >> 16));
                if (isLink && !_replaceExisting && !_isSplit) {
                    // Its target is kept in memory: the link is made from it when the item is complete.
                    _outFileStreamSpec = COutFdStream::InMemory();
                    _outFileStream = _outFileStreamSpec;
                    _isLinkPlaceholder = true;
                } else {
                    RINOK(OpenOutFile(continueSplit, splitKey));
                }
                // May be null: OpenOutFile returns S_OK with no stream when the item is skipped.
                outStreamLoc = _outFileStream;
            }
        }
    } else if (!(askExtractMode == NArchive::NExtract::NAskMode::kExtract ||
                 askExtractMode == NArchive::NExtract::NAskMode::kTest) ||
               !_hashStream) {
        // Any other ask mode, or testing without a hash, gets no stream.
        return S_OK;
    }

    // The hash sees the data on its way to the file, or, in test mode, with a null inner stream.
    if (_hashStream && (askExtractMode == NArchive::NExtract::NAskMode::kExtract ||
                        askExtractMode == NArchive::NExtract::NAskMode::kTest)) {
        _hashStreamSpec->SetStream(outStreamLoc);
        _hashStreamSpec->Init(true);
        outStreamLoc = _hashStream;
        _hashStreamWasUsed = true;
    }
    *outStream = outStreamLoc.Detach();
    return S_OK;
    COM_TRY_END
}

// Opens the file for a file item. A replacement is opened beside the existing entry and committed
// only in SetOperationResult; a later part of a split item reopens the file its first part made. A
// new file is made exclusively, and a name taken meanwhile goes through RetakeTakenName up to
// kMaxRetakes times, switching to a replacement if the overwrite mode now says so; a skip returns
// S_OK with no stream.
HRESULT CArchiveExtractCallback::OpenOutFile(bool continueSplit, const std::wstring &splitKey) {
    int fd;
    if (_replaceExisting || continueSplit) {
        fd = _replaceExisting ? DirFor(_diskInRoot).OpenReplacement(_diskRelPath, _replacement)
                              : DirFor(_diskInRoot).OpenFile(_diskRelPath, true, false);
    } else {
        // Made exclusively: a name another run took meanwhile is an existing name.
        NameFoundFree();
        for (unsigned tries = 0;; tries++) {
            fd = DirFor(_diskInRoot).OpenFile(_diskRelPath, false, false, true);
            if (fd >= 0 || errno != EEXIST || tries == kMaxRetakes) break;
            bool skip = false;
            RINOK(RetakeTakenName(skip));
            if (skip) return S_OK;
            if (_replaceExisting) {
                fd = DirFor(_diskInRoot).OpenReplacement(_diskRelPath, _replacement);
                break;
            }
        }
    }
    if (fd < 0) return SendMessageError_with_Error((DWORD)errno, "Can not open output file", _diskFilePath);
    _outFileStreamSpec = new COutFdStream(fd);
    _outFileStream = _outFileStreamSpec;
    _fileWasCreated = true;
    // A renamed main item is recorded by index in index order (inserted at its lower bound, or
    // updated), so its alternate streams can follow it to the new name.
    if (_isRenamedItem && !_item.isAltStream) {
        const unsigned i = RenamedFileLowerBound(_index);
        if (i < _renamedFiles.Size() && _renamedFiles[i].Index == _index)
            _renamedFiles[i].Path = _diskFilePath;
        else {
            CIndexToPathPair pair;
            pair.Index = _index;
            pair.Path = _diskFilePath;
            _renamedFiles.Insert(i, pair);
        }
    }
    // A split part records its file on first open and then writes from its own position.
    if (_isSplit) {
        if (!continueSplit) _splitFilesCreated.insert(splitKey);
        RINOK(_outFileStreamSpec->Seek((Int64)_position, STREAM_SEEK_SET, nullptr));
    }
    return S_OK;
}

// Announces the item to the client. Extraction in test mode is shown as a test; _extractMode is
// true only when data really goes out, and SetOperationResult applies modes only then. A split
// item shows its position.
HRESULT CArchiveExtractCallback::PrepareOperation(Int32 askExtractMode) {
    COM_TRY_BEGIN
    if (ExtractToStreamCallback) return ExtractToStreamCallback->PrepareOperation7(askExtractMode);
    // A folder item that gives way to what holds its name is shown as skipped.
    if (_dirSkipped) askExtractMode = NArchive::NExtract::NAskMode::kSkip;
    _extractMode = false;
    if (askExtractMode == NArchive::NExtract::NAskMode::kExtract) {
        if (_testMode)
            askExtractMode = NArchive::NExtract::NAskMode::kTest;
        else
            _extractMode = true;
    }
    return _extractCallback2->PrepareOperation(_item.itemPath, BoolToInt(_item.isDir), askExtractMode,
                                               _isSplit ? &_position : nullptr);
    COM_TRY_END
}

// Sets the finished file's mode, masked by gbl_umask.mask: a stored POSIX mode of a regular or
// typeless file, else 0666, less the write bits for a read-only attribute without a POSIX mode
// (0444 before the mask). A stored mode of another type, such as a folder, leaves 0666. A link
// type instead marks the file as the link's placeholder and leaves its mode.
void CArchiveExtractCallback::ApplyAttribToFile() {
    const UInt32 attrib = _fi.AttribDefined ? _fi.Attrib : 0;
    // Made owner-only, the file gets its final mode now that it is complete.
    mode_t m = 0666;
    if (attrib & FILE_ATTRIBUTE_POSIX_MODE) {
        const mode_t stored = (mode_t)(attrib >> 16);
        if (S_ISLNK(stored)) {
            // The content is the link target: the link is made from it, never the file.
            _isLinkPlaceholder = true;
            return;
        }
        // A mode without a file type, as some writers store it, is the file's permissions.
        if (S_ISREG(stored) || (stored & S_IFMT) == 0) m = stored;
    } else if (attrib & FILE_ATTRIBUTE_READONLY)
        m &= ~(mode_t)0222;
    fchmod(_outFileStreamSpec->Fd(), m & (mode_t)gbl_umask.mask);
}

// Sets a made folder's mode through a descriptor. Owner read, write and search are added to a
// stored POSIX folder mode, so 0555 becomes 0755 before the mask; without a POSIX mode the
// folder's current mode is set again through the mask, and a stored mode of another type leaves
// it. Failures are not reported.
void CArchiveExtractCallback::ApplyAttribToDir() {
    if (!_diskPathValid) return;
    const int fd = DirFor(_diskInRoot).OpenDir(_diskRelPath);
    if (fd < 0) return; // a file or a link in the folder's place keeps its mode
    const mode_t mask = (mode_t)gbl_umask.mask;
    const UInt32 attrib = _fi.Attrib;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        if (attrib & FILE_ATTRIBUTE_POSIX_MODE) {
            const mode_t m = (mode_t)(attrib >> 16);
            if (S_ISDIR(m)) fchmod(fd, (m | 0700) & mask);
        } else
            fchmod(fd, st.st_mode & mask);
    }
    close(fd);
}

// Times go on before the close, through the open descriptor, and the processed size becomes the
// item's size. errno is read right after Close, before the release could change it, and a failed
// close with no errno gives E_FAIL.
HRESULT CArchiveExtractCallback::CloseFile() {
    const FILETIME *aTime = (WriteATime && _fi.ATimeDefined) ? &_fi.ATime : nullptr;
    const FILETIME *mTime = _fi.MTimeDefined ? &_fi.MTime : (_arcMTimeDefined ? &_arcMTime : nullptr);
    // A placeholder keeps its stamp: its times go to the link.
    if (!_isLinkPlaceholder) _outFileStreamSpec->SetTimes(aTime, mTime);
    _curSize = _outFileStreamSpec->ProcessedSize();
    _curSizeDefined = true;
    const bool ok = _outFileStreamSpec->Close();
    const int err = errno;
    ReleaseOutFile();
    if (!ok) return err == 0 ? E_FAIL : HRESULT_FROM_ERRNO(err);
    return S_OK;
}

// Finishes the item after the handler is done with its data. The hash is finalized and its size
// taken first. A write error drops the file whatever opRes says. Otherwise the file's mode is set
// and the file closed, and then, by case: a replacement is committed only on kOK, a target from
// memory becomes a link, a placeholder joins the delayed links, a file with nothing decoded is
// removed and a good file is remembered for hard links. Sizes and counts follow, then the folder's
// mode, a folder error and the handler's error text.
HRESULT CArchiveExtractCallback::SetOperationResult(Int32 opRes) {
    COM_TRY_BEGIN
    if (ExtractToStreamCallback) return ExtractToStreamCallback->SetOperationResult7(opRes, BoolToInt(_encrypted));

    if (_hashStreamWasUsed) {
        _hashStreamSpec->_hash->Final(_item.isDir, _item.isAltStream, _item.itemPath);
        _curSize = _hashStreamSpec->GetSize();
        _curSizeDefined = true;
        _hashStreamSpec->ReleaseStream();
        _hashStreamWasUsed = false;
    }

    if (_outFileStream && _outFileStreamSpec->WriteError() != 0) {
        // The disk took only part of the item: whatever the handler says, this file is not it.
        RINOK(DropCutFile((DWORD)_outFileStreamSpec->WriteError()));
    } else if (_outFileStream) {
        if (!_stdOutMode && _extractMode && !_outFileStreamSpec->IsInMemory()) ApplyAttribToFile();
        std::string linkTarget;
        // A false GetData counts as a target that was not whole, which PlaceLink reports as too
        // long.
        const bool linkTargetWhole = _outFileStreamSpec->IsInMemory() && _outFileStreamSpec->GetData(linkTarget);
        const bool linkInMemory = _outFileStreamSpec->IsInMemory();
        // A link placeholder gets a stamp of its own, by which it is known at the end.
        CExtractOutDir::CEntryId placeholderId;
        // Only a link written to a file under a new name, such as a split link, is stamped: that
        // file stays in place as its placeholder.
        const bool haveStat = _isLinkPlaceholder && !_replaceExisting && !linkInMemory &&
                              CExtractOutDir::StampPlaceholder(_outFileStreamSpec->Fd(), placeholderId);
        const HRESULT closeResult = CloseFile();
        if (closeResult != S_OK) {
            // A failed close can be data written before that never reached the disk.
            DropCutFile((DWORD)closeResult);
            return closeResult;
        }
        // A replacement takes the old file's place only when complete and checked; else the old
        // file stays as it was.
        bool inPlace = true;
        if (_replaceExisting) {
            inPlace = opRes == NArchive::NExtract::NOperationResult::kOK;
            if (!inPlace)
                _replacement.Discard();
            else if (_isLinkPlaceholder) {
                // The old entry goes only when the link itself takes its place.
                inPlace = false;
                // The link over the old entry is only recorded: its target is read out of the
                // replacement, which then goes, and the link is made at the end.
                AddLinkOverExisting();
                _replacement.Discard();
            } else if (!DirFor(_diskInRoot).CommitReplacement(_replacement)) {
                inPlace = false;
                const int err = errno;
                // ENOTEMPTY means a folder with content held the name.
                RINOK(SendMessageError_with_Error(
                    (DWORD)err, err == ENOTEMPTY ? "Can not delete output folder" : "Can not delete output file",
                    _diskFilePath));
            } else
                ConfirmDroppedLinks();
        }
        if (!inPlace) {
            // nothing of this item is on disk
        } else if (linkInMemory) {
            // Only a complete link item becomes a link.
            if (opRes == NArchive::NExtract::NOperationResult::kOK) RINOK(PlaceLink(linkTarget, linkTargetWhole));
        } else if (_isLinkPlaceholder) {
            // A stamped placeholder waits for the end with no target kept: the link is then made
            // from the placeholder's own content.
            if (opRes == NArchive::NExtract::NOperationResult::kOK && haveStat)
                AddDelayedLink(placeholderId);
            else
                DirFor(_diskInRoot).DeleteFile(_diskRelPath); // a damaged link target is no file to keep
        } else if (_fileWasCreated && !_isSplit &&
                   (opRes == NArchive::NExtract::NOperationResult::kWrongPassword ||
                    opRes == NArchive::NExtract::NOperationResult::kUnsupportedMethod)) {
            // Nothing of the item could be decoded: an empty file would only stand in the way of
            // the next try.
            DirFor(_diskInRoot).DeleteFile(_diskRelPath);
        } else if (_fileWasCreated && !_item.isAltStream && opRes == NArchive::NExtract::NOperationResult::kOK)
            RememberWrittenFile(_item.itemPath);
    }

    // The size from the stream, else from the archive, goes into the totals of main items or of
    // alternate streams.
    if (!_curSizeDefined) GetUnpackSize();
    if (_curSizeDefined) {
        if (_item.isAltStream)
            AltStreams_UnpackSize += _curSize;
        else
            UnpackSize += _curSize;
    }
    // A folder counts only if it was made, neither skipped nor failed; files and streams count
    // whatever opRes says.
    const bool dirMade = _item.isDir && !_dirSkipped && _dirError == 0;
    if (_item.isDir) {
        if (dirMade) NumFolders++;
    } else if (_item.isAltStream)
        NumAltStreams++;
    else
        NumFiles++;

    if (!_stdOutMode && _extractMode && _fi.AttribDefined && dirMade) ApplyAttribToDir();
    if (_item.isDir && _dirError != 0)
        RINOK(SendMessageError_with_Error((DWORD)_dirError, "Can not create output folder", _diskFilePath));

    // The handler's own text for a failed item goes out before its result.
    if (opRes != NArchive::NExtract::NOperationResult::kOK) RINOK(ReportItemErrorText());
    return _extractCallback2->SetOperationResult(opRes, BoolToInt(_encrypted));
    COM_TRY_END
}

// Registers a delayed link for the current item under its disk key and archive path, and returns
// it for the caller to fill in. Times are copied now, as _fi is reset for the next item: the
// access time only when WriteATime allows, the modification time from the item or else from the
// archive. The archive path no longer leads to a written file, so a hard link naming it is made to
// this link instead.
CArchiveExtractCallback::CDelayedLink &CArchiveExtractCallback::AddDelayedLink(const CExtractOutDir::CEntryId &id) {
    _delayedLinkOfPath[DelayedLinkKey(_diskInRoot, _diskRelPath)] = _delayedLinks.Size();
    CDelayedLink &link = _delayedLinks.AddNew();
    link.RelPath = _diskRelPath;
    link.InRoot = _diskInRoot;
    link.Dropped = false;
    link.Gone = false;
    link.OverExisting = false;
    link.TargetError = 0;
    link.LinkOf = -1;
    link.Made = false;
    link.MadeId = CExtractOutDir::CEntryId();
    link.Id = id;
    link.ATimeDefined = WriteATime && _fi.ATimeDefined;
    link.ATime = _fi.ATime;
    link.MTimeDefined = _fi.MTimeDefined || _arcMTimeDefined;
    link.MTime = _fi.MTimeDefined ? _fi.MTime : _arcMTime;
    // Hard links name it by its archive path, as the latest item of that path.
    const UInt64 hash = std::hash<std::wstring>()(NormalizeArcPath(_item.itemPath));
    _writtenFiles.erase(hash);
    _waitingLinkOfArcPath[hash] = _delayedLinks.Size() - 1;
    return link;
}

// Records a link meant to take an existing entry's place, with that entry's identity at this
// moment, so the end makes the link only over that same entry; an entry that cannot be stat'ed
// gets an empty identity. A target that cannot be read is kept as an error and reported when the
// links are made.
void CArchiveExtractCallback::AddLinkOverExisting() {
    // The target is kept in memory, not in a file beside the old entry: nothing is left under a
    // temporary name whatever happens before the links are made.
    struct stat st;
    CDelayedLink &link = AddDelayedLink(DirFor(_diskInRoot).Stat(_diskRelPath, st) ? CExtractOutDir::CEntryId::Of(st)
                                                                                   : CExtractOutDir::CEntryId());
    link.OverExisting = true;
    if (!_replacement.ReadLinkTarget(link.Target)) link.TargetError = errno != 0 ? errno : EINVAL;
}

// Makes a symbolic link from a complete item's target held in memory. A target that is not whole
// or too long gives ENAMETOOLONG, an empty one or one with a zero byte EINVAL; either fails at
// once with a message, as the error is not EEXIST. A target that stays below its folder makes the
// link now, and any other waits in a placeholder. A name taken meanwhile goes through
// RetakeTakenName, and if that chose a replacement the link is recorded over the existing entry,
// with its target error kept for the end.
HRESULT CArchiveExtractCallback::PlaceLink(const std::string &target, bool whole) {
    // The whole content is the target: not empty, no zero byte, and within what Linux takes.
    int targetError = 0;
    if (!whole || target.size() >= COutFdStream::kMaxInMemory)
        targetError = ENAMETOOLONG;
    else if (target.empty() || target.find('\0') != std::string::npos)
        targetError = EINVAL;
    // With an error no target text is kept.
    const AString t(targetError == 0 ? target.c_str() : "");
    const FILETIME *aTime = (WriteATime && _fi.ATimeDefined) ? &_fi.ATime : nullptr;
    const FILETIME *mTime = _fi.MTimeDefined ? &_fi.MTime : (_arcMTimeDefined ? &_arcMTime : nullptr);
    NameFoundFree();
    for (unsigned tries = 0;; tries++) {
        const CExtractOutDir &dir = DirFor(_diskInRoot);
        if (_replaceExisting) {
            // Taken meanwhile and to be replaced: the entry there stays until the link takes its place.
            struct stat st;
            CDelayedLink &link = AddDelayedLink(dir.Stat(_diskRelPath, st) ? CExtractOutDir::CEntryId::Of(st)
                                                                           : CExtractOutDir::CEntryId());
            link.OverExisting = true;
            link.Target = t;
            link.TargetError = targetError;
            return S_OK;
        }
        bool made;
        if (targetError != 0) {
            made = false;
            // errno carries the target error to the message below.
            errno = targetError;
        } else if (TargetStaysBelow(t)) {
            // Made at once: nothing this run writes goes through a link (no walk follows one), and
            // where the link leads stays below its own folder.
            made = dir.MakeSymLink(_diskRelPath, t, aTime, mTime);
            if (made) {
                ConfirmDroppedLinks();
                // A later hard link may name it.
                if (!_item.isAltStream) RememberWrittenFile(_item.itemPath);
                return S_OK;
            }
        } else {
            // A target that leads anywhere waits in its placeholder until the archive's end.
            CExtractOutDir::CEntryId id;
            made = dir.MakePlaceholder(_diskRelPath, id);
            if (made) {
                AddDelayedLink(id).Target = t;
                return S_OK;
            }
        }
        // Only EEXIST gets another try: the name was taken between the look and the make.
        if (errno != EEXIST || tries == kMaxRetakes) {
            _linkFailed = true;
            return SendMessageError_with_Error((DWORD)errno, "Can not create symbolic link", _diskFilePath);
        }
        bool skip = false;
        RINOK(RetakeTakenName(skip));
        if (skip) return S_OK;
    }
}

// A handler may say what was wrong with a failed item (property kpidError): a message per line.
HRESULT CArchiveExtractCallback::ReportItemErrorText() {
    // A handler's text such as "bad CRC\nbad header" gives two messages, each followed by " : "
    // and the item path; empty lines are skipped, and no text, or text of another type, sends
    // nothing.
    if (!_arc || !_arc->handler) return S_OK;
    NWindows::NCOM::CPropVariant prop;
    if (_arc->handler->GetProperty(_index, kpidError, &prop) != S_OK || prop.vt != VT_BSTR || !prop.bstrVal)
        return S_OK;
    const UString text(prop.bstrVal);
    for (unsigned start = 0; start < text.Len();) {
        int end = text.Find(L'\n', start);
        if (end < 0) end = (int)text.Len();
        if ((unsigned)end > start) {
            UString s = text.Mid(start, (unsigned)end - start);
            s += L" : ";
            s += _item.itemPath;
            RINOK(_extractCallback2->MessageError(s));
        }
        start = (unsigned)end + 1;
    }
    return S_OK;
}

// Tells the optional client interface the result of an event: an archive item is named by its path
// and given its encryption flag, anything else is named by '#' and its number, such as "#5".
// Without the interface nothing is sent.
HRESULT CArchiveExtractCallback::ReportExtractResult(UInt32 indexType, UInt32 index, Int32 opRes) {
    COM_TRY_BEGIN
    if (!_folderArchiveExtractCallback2) return S_OK;
    bool isEncrypted = false;
    UString s;
    if (indexType == NArchive::NEventIndexType::kInArcIndex && index != (UInt32)(Int32)-1) {
        CReadArcItem item;
        RINOK(_arc->GetItem(index, item));
        s = item.itemPath;
        RINOK(Archive_GetItemBoolProp(_arc->handler, index, kpidEncrypted, isEncrypted));
    } else {
        s = L"#";
        wchar_t temp[16];
        ConvertUInt32ToString(index, temp);
        s += temp;
    }
    return _folderArchiveExtractCallback2->ReportExtractResult(opRes, BoolToInt(isEncrypted), s);
    COM_TRY_END
}

HRESULT CArchiveExtractCallback::SetDirsTimes() {
    // Links first: making one changes its folder's time.
    const HRESULT linksResult = CreateDelayedLinks();
    if (!_arc) return linksResult;
    // Deepest first, so that setting a folder's time is not undone by work on its children.
    std::vector<unsigned> order(_extractedDirs.Size());
    for (unsigned i = 0; i < order.size(); i++)
        order[i] = i;
    // stable_sort keeps archive order among folders of equal depth.
    std::stable_sort(order.begin(), order.end(), [this](unsigned a, unsigned b) {
        return _extractedDirs[a].NumSlashes > _extractedDirs[b].NumSlashes;
    });
    // Each folder's times are read from the archive again into _fi, which is restored afterwards,
    // because SetDirTimes reads _fi; a failing read returns at once and leaves the records.
    for (unsigned k : order) {
        const CExtractedDir &d = _extractedDirs[k];
        CItemProps saved = _fi;
        RINOK(GetTime(d.Index, kpidCTime, _fi.CTime, _fi.CTimeDefined));
        RINOK(GetTime(d.Index, kpidATime, _fi.ATime, _fi.ATimeDefined));
        RINOK(GetTime(d.Index, kpidMTime, _fi.MTime, _fi.MTimeDefined));
        SetDirTimes(DirFor(d.InRoot), ExtractedDirPath(k));
        _fi = saved;
    }
    _extractedDirs.Clear();
    _lastDirPath.Empty();
    // The links' result is returned even when every folder time was set.
    return linksResult;
}

void CArchiveExtractCallback::DiscardUnfinishedFile(bool runFailed) {
    // The handler stopped inside an item (a cancel, a cancelled password prompt, a full disk): the
    // file it was writing is not left behind empty, nor cut short as if it were the item.
    if (!_outFileStream) return;
    // A file with data, no write error and no failed run is kept as written; an empty file, a
    // write error, a failed run or an active replacement drops it, and a replacement's old entry
    // keeps its place.
    const int writeError = _outFileStreamSpec->WriteError();
    if (runFailed || writeError != 0 || _outFileStreamSpec->ProcessedSize() == 0 || _replacement.IsActive())
        DropCutFile((DWORD)writeError);
    else
        ReleaseOutFile();
}

void CArchiveExtractCallback::RemoveCreatedFile() {
    // Only a file this run made is removed; one that existed was moved away before, or is still in
    // its place beside the unfinished replacement.
    if (_replacement.IsActive())
        _replacement.Discard();
    else if (_fileWasCreated && !_isSplit && _diskPathValid)
        DirFor(_diskInRoot).DeleteFile(_diskRelPath);
}

// Closes and removes the current file; a message goes out only for a nonzero error, and its result
// is returned.
HRESULT CArchiveExtractCallback::DropCutFile(DWORD writeError) {
    ReleaseOutFile();
    RemoveCreatedFile();
    if (writeError == 0 || !_extractCallback2) return S_OK;
    return SendMessageError_with_Error(writeError, "Can not write output file", _diskFilePath);
}

// A link under a new name still has its place while its own placeholder stands; one over an
// existing entry while that same entry, by identity, holds the name.
bool CArchiveExtractCallback::DelayedLinkHasItsPlace(const CDelayedLink &link) const {
    if (!link.OverExisting) return DirFor(link.InRoot).HoldsPlaceholder(link.RelPath, link.Id);
    struct stat st;
    return DirFor(link.InRoot).Stat(link.RelPath, st) && link.Id.Is(st);
}

void CArchiveExtractCallback::DelayedLinkFailed(const CDelayedLink &link, int err) {
    // Never leave the target text behind as if it were the link; but only remove the file if
    // it is still the placeholder. An entry the link was to replace stays as it is.
    if (!link.OverExisting) DirFor(link.InRoot).DeletePlaceholder(link.RelPath, link.Id);
    if (_extractCallback2) {
        // The message names the link by its full path under "/" or under the output prefix.
        const UString path = link.InRoot ? UString(L"/") + link.RelPath : _dirPathPrefix + link.RelPath;
        SendMessageError_with_Error((DWORD)err, "Can not create symbolic link", path);
    }
}

// Marks the link made. Only when some delayed link is a hard link of another is the made link
// stat'ed and its identity kept, so a hard link of it can check that it still stands; a failed
// stat then counts it as not made.
void CArchiveExtractCallback::DelayedLinkMade(CDelayedLink &link) {
    link.Made = true;
    // What it is made as matters only to hard links of it.
    if (!_delayedLinksHaveNames) return;
    struct stat st;
    link.Made = false;
    if (DirFor(link.InRoot).Stat(link.RelPath, st)) {
        link.Made = true;
        link.MadeId = CExtractOutDir::CEntryId::Of(st);
    }
}

// Makes every delayed link that is not dropped, not gone and not a hard-link name, in two passes:
// the output folder's links, then those under "/". Each is marked in tried, so CreateDelayedLinks
// does not take it again. A new-name link with its target in memory is made over its held
// placeholder, one without from the placeholder's content, one over an existing entry from its
// kept target or error. Members stay in order, so result k of a batch belongs to members[k]; any
// failure, on adding or in the batch, is reported and makes the result E_FAIL.
HRESULT CArchiveExtractCallback::MakeStandAloneLinks(std::vector<bool> &tried) {
    // The links that stand on their own (not dropped, not names of other links) many at a time: one
    // child makes a batch of them, not one child each.
    const size_t kBatch = 128; // two descriptors held for each
    HRESULT res = S_OK;
    const unsigned num = _delayedLinks.Size();
    tried.assign(num, false);
    _delayedLinksHaveNames = false;
    for (unsigned i = 0; i < num; i++)
        if (_delayedLinks[i].LinkOf >= 0) _delayedLinksHaveNames = true;
    for (const bool inRoot : {false, true}) {
        const CExtractOutDir &dir = DirFor(inRoot);
        CExtractOutDir::CSymLinkBatch batch;
        std::vector<unsigned> members;
        const auto run = [&] {
            dir.RunBatch(batch);
            for (size_t k = 0; k < members.size(); k++) {
                CDelayedLink &link = _delayedLinks[members[k]];
                if (batch.Made(k))
                    DelayedLinkMade(link);
                else {
                    DelayedLinkFailed(link, batch.Error(k));
                    res = E_FAIL;
                }
            }
            batch.Clear();
            members.clear();
        };
        for (unsigned i = 0; i < num; i++) {
            CDelayedLink &link = _delayedLinks[i];
            if (link.InRoot != inRoot || link.Gone || link.Dropped || link.LinkOf >= 0) continue;
            tried[i] = true;
            const FILETIME *aTime = link.ATimeDefined ? &link.ATime : nullptr;
            const FILETIME *mTime = link.MTimeDefined ? &link.MTime : nullptr;
            bool added;
            if (!link.OverExisting && !link.Target.IsEmpty()) {
                // The target is known: the placeholder is only held, not read.
                added = dir.AddSymLinkOver(batch, link.RelPath, link.Target, link.Id, aTime, mTime, false);
            } else if (!link.OverExisting)
                added = dir.AddPlaceholderToLink(batch, link.RelPath, link.Id, aTime, mTime);
            else {
                added = link.TargetError == 0 &&
                        dir.AddSymLinkOver(batch, link.RelPath, link.Target, link.Id, aTime, mTime);
                if (link.TargetError != 0) errno = link.TargetError;
            }
            if (!added) {
                DelayedLinkFailed(link, errno);
                res = E_FAIL;
                continue;
            }
            members.push_back(i);
            if (members.size() == kBatch) run();
        }
        if (!members.empty()) run();
    }
    return res;
}

// Makes all waiting links and then forgets them; the file of an item left unfinished is discarded
// first. The loop runs four sweeps of num steps: k below 2*num takes links of their own, the rest
// hard-link names, and within each half the first sweep goes up over links not dropped and the
// second down over dropped ones, latest first. Example with num 3: k from 0 to 5 visits 0, 1, 2,
// 2, 1, 0, and k from 6 to 11 does the same again for names. A dropped link is made only where its
// place is still as it was.
HRESULT CArchiveExtractCallback::CreateDelayedLinks() {
    DiscardUnfinishedFile();
    std::vector<bool> tried;
    HRESULT res = MakeStandAloneLinks(tried);
    // Then the links a later item of their name was to replace, latest first: one whose place is
    // still as it was (that item failed) is made after all; the others give way without a word.
    // Hard links of links come after all the links they name.
    const unsigned num = _delayedLinks.Size();
    for (unsigned k = 0; k < 4 * num; k++) {
        const bool names = k >= 2 * num;
        const unsigned pass = k % (2 * num);
        const unsigned index = pass < num ? pass : 2 * num - 1 - pass;
        CDelayedLink &link = _delayedLinks[index];
        // Gone links, links already tried in the batches and links of the other half are passed
        // over.
        if ((link.LinkOf >= 0) != names || link.Gone || tried[index]) continue;
        if (link.Dropped != (pass >= num)) continue;
        // A dropped link whose place changed has given way to the item that took it.
        if (link.Dropped && !DelayedLinkHasItsPlace(link)) continue;
        const CExtractOutDir &dir = DirFor(link.InRoot);
        const FILETIME *aTime = link.ATimeDefined ? &link.ATime : nullptr;
        const FILETIME *mTime = link.MTimeDefined ? &link.MTime : nullptr;
        bool made = false;
        if (link.LinkOf >= 0) {
            // Another name of the link made here, while that still stands as made; else a link of its own.
            const CDelayedLink &of = _delayedLinks[(unsigned)link.LinkOf];
            struct stat st;
            // Made as a hard link only while the named link stands where it was made, as a
            // symbolic link with the identity it was made with; ReplaceWithHardLinkIf is also
            // given this link's own identity.
            made = of.Made && of.InRoot == link.InRoot && dir.Stat(of.RelPath, st) && S_ISLNK(st.st_mode) &&
                   of.MadeId.Is(st) && dir.ReplaceWithHardLinkIf(of.RelPath, link.RelPath, link.Id);
        }
        if (!made) {
            if (link.OverExisting) {
                made =
                    link.TargetError == 0 && dir.ReplaceWithSymLink(link.RelPath, link.Target, link.Id, aTime, mTime);
                if (link.TargetError != 0) errno = link.TargetError;
            } else if (!link.Target.IsEmpty())
                made = dir.ReplaceWithSymLink(link.RelPath, link.Target, link.Id, aTime, mTime, false);
            else
                made = dir.ConvertPlaceholderToLink(link.RelPath, link.Id, aTime, mTime);
        }
        if (made) {
            DelayedLinkMade(link);
            continue;
        }
        // Any failure here is reported and makes the result E_FAIL.
        DelayedLinkFailed(link, errno);
        res = E_FAIL;
    }
    // Link failures met while the items were extracted count here too, and the flag starts clear
    // for the next archive.
    if (_linkFailed) res = E_FAIL;
    _linkFailed = false;
    _delayedLinks.Clear();
    _delayedLinkOfPath.clear();
    _waitingLinkOfArcPath.clear();
    return res;
}

// Example: "a/b" in the output folder gives ".a/b" and "etc/x" under "/" gives "/etc/x", so the
// same relative path under the two folders never shares a key.
std::wstring CArchiveExtractCallback::DelayedLinkKey(bool inRoot, const UString &relPath) {
    std::wstring key(1, inRoot ? L'/' : L'.');
    key += relPath.Ptr();
    return key;
}

// Index of the first entry whose Index is not below index, or the size when there is none;
// OpenOutFile's inserts keep the list in index order for this search.
unsigned CArchiveExtractCallback::RenamedFileLowerBound(UInt32 index) const {
    unsigned lo = 0, hi = _renamedFiles.Size();
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (_renamedFiles[mid].Index < index)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Builds the path part by part and, where it names a folder renamed earlier, puts the new last
// name in place of that part and goes on from the renamed path, so deeper renames, stored under
// renamed paths, are found too. Example: with "a" renamed to "a_1", the parts of "a/b/c" become
// "a_1", "b" and "c". In root mode part 0, the empty one before the slash, is skipped.
void CArchiveExtractCallback::MapRenamedDirs(UStringVector &parts, unsigned count, bool inRoot) const {
    UString prefix;
    for (unsigned i = inRoot ? 1 : 0; i < count; i++) {
        if (!prefix.IsEmpty()) prefix += L'/';
        prefix += parts[i];
        const auto it = _renamedDirs.find(DelayedLinkKey(inRoot, prefix));
        if (it == _renamedDirs.end()) continue;
        // Only the last name differs: the free name is found beside the folder's own.
        prefix = it->second;
        const int slash = prefix.ReverseFind(L'/');
        parts[i] = prefix.Ptr((unsigned)(slash + 1));
    }
}

// Asks the client about an existing entry, giving its modification time and size from stat against
// this item's time and size (no size for a folder). The answer goes through ApplyOverwriteAnswer,
// so it may change _overwriteMode.
HRESULT CArchiveExtractCallback::AskOverwriteOf(const UString &existPath, const struct stat &existing,
                                                const UInt64 *newSize) {
    FILETIME existTime;
    FileTimeFromStat(existing, existTime);
    // A link still waiting in its placeholder is shown with its own time, not the placeholder's stamp.
    UString rel;
    bool inRoot;
    if (ToRelPath(existPath, rel, inRoot)) {
        const auto waiting = _delayedLinkOfPath.find(DelayedLinkKey(inRoot, rel));
        if (waiting != _delayedLinkOfPath.end()) {
            const CDelayedLink &link = _delayedLinks[waiting->second];
            if (!link.OverExisting && link.MTimeDefined) existTime = link.MTime;
        }
    }
    const UInt64 existSize = (UInt64)existing.st_size;
    Int32 answer;
    RINOK(_extractCallback2->AskOverwrite(existPath, &existTime, &existSize, _item.itemPath,
                                          _fi.MTimeDefined ? &_fi.MTime : nullptr, newSize, &answer));
    return ApplyOverwriteAnswer(answer, _overwriteMode);
}

// Renames the existing entry to a free auto name within the same folder handle, leaving the name
// to the item. A waiting link at that name moves with it: its record and its key follow the new
// name. Either failure returns E_FAIL unless the message call itself returns an error.
HRESULT CArchiveExtractCallback::MoveExistingAside(const UString &fullPath, const UString &rel, bool inRoot) {
    UString existPath = fullPath;
    UString existRel;
    bool existInRoot;
    if (!AutoRenamePath(existPath) || !ToRelPath(existPath, existRel, existInRoot)) {
        const HRESULT res = MessageError("Can not create file with auto name", fullPath);
        return res != S_OK ? res : E_FAIL;
    }
    if (existInRoot != inRoot || !DirFor(inRoot).Rename(rel, existRel)) {
        const HRESULT res = SendMessageError2("Can not rename existing file", existPath, fullPath);
        return res != S_OK ? res : E_FAIL;
    }
    const auto waiting = _delayedLinkOfPath.find(DelayedLinkKey(inRoot, rel));
    if (waiting != _delayedLinkOfPath.end()) {
        // Renamed aside, an item keeps its kind: the link is still made, under the new name.
        const unsigned k = waiting->second;
        _delayedLinkOfPath.erase(waiting);
        _delayedLinks[k].RelPath = existRel;
        _delayedLinkOfPath[DelayedLinkKey(inRoot, existRel)] = k;
    }
    return S_OK;
}

// Marks the link waiting at this disk path as dropped by the current item and takes it out of the
// path map. ConfirmDroppedLinks makes it gone once the item's entry stands; until then
// CreateDelayedLinks may still make it where its place is unchanged.
void CArchiveExtractCallback::DropWaitingLink(bool inRoot, const UString &rel) {
    const auto waiting = _delayedLinkOfPath.find(DelayedLinkKey(inRoot, rel));
    if (waiting == _delayedLinkOfPath.end()) return;
    _delayedLinks[waiting->second].Dropped = true;
    _droppedByItem.push_back(waiting->second);
    _delayedLinkOfPath.erase(waiting);
}

void CArchiveExtractCallback::ConfirmDroppedLinks() {
    // Judged here, by what this run did, not at the end by what then holds the name.
    for (unsigned k : _droppedByItem)
        _delayedLinks[k].Gone = true;
    _droppedByItem.clear();
}

// Places a folder item where a file or link holds its name. In ask mode S_FALSE skips the folder,
// and other answers may change the mode. Skip leaves the entry; rename makes the folder under a
// free name and records it in _renamedDirs, so MapRenamedDirs moves the items below it along;
// rename-existing moves the entry aside. Otherwise the entry, known by its device and inode, is
// replaced by the folder, and a link waiting at that name is dropped. Errors land in _dirError.
HRESULT CArchiveExtractCallback::PlaceDirItem(const struct stat &existing) {
    if (_overwriteMode == NExtract::NOverwriteMode::kAsk) {
        const HRESULT res = AskOverwriteOf(_diskFilePath, existing, nullptr);
        if (res == S_FALSE) {
            _dirSkipped = true;
            return S_OK;
        }
        if (res != S_OK) return res;
    }
    const CExtractOutDir &dir = DirFor(_diskInRoot);
    switch (_overwriteMode) {
    case NExtract::NOverwriteMode::kSkip:
        _dirSkipped = true;
        return S_OK;
    case NExtract::NOverwriteMode::kRename: {
        UString path = _diskFilePath;
        UString rel;
        bool inRoot;
        if (!AutoRenamePath(path) || !ToRelPath(path, rel, inRoot) || inRoot != _diskInRoot) {
            const HRESULT res = MessageError("Can not create file with auto name", _diskFilePath);
            return res != S_OK ? res : E_FAIL;
        }
        _renamedDirs[DelayedLinkKey(_diskInRoot, _diskRelPath)] = rel;
        _diskFilePath = path;
        _diskRelPath = rel;
        break;
    }
    case NExtract::NOverwriteMode::kRenameExisting:
        RINOK(MoveExistingAside(_diskFilePath, _diskRelPath, _diskInRoot));
        break;
    default:
        // The folder takes the place of the file or link, a link still waiting to be made too.
        DropWaitingLink(_diskInRoot, _diskRelPath);
        if (!dir.ReplaceWithDir(_diskRelPath, (UInt64)existing.st_dev, (UInt64)existing.st_ino))
            _dirError = errno != 0 ? errno : EIO;
        else
            ConfirmDroppedLinks();
        return S_OK;
    }
    if (!dir.CreateDirs(_diskRelPath)) _dirError = errno != 0 ? errno : EIO;
    return S_OK;
}

// Makes a hard link item whose target is a link still waiting; the new record names the first link
// of the chain, so LinkOf never points at another name. The target text comes from the kept
// target, from memory while the placeholder still stands as the same regular file, or out of the
// placeholder. A target that cannot be had, or one under the other folder (EXDEV), is reported and
// nothing is made. Over an existing entry it waits as a link over that entry; otherwise it waits
// in a placeholder of its own, carrying the target so it can still be made as a link of its own.
HRESULT CArchiveExtractCallback::MakeHardLinkToWaitingLink(unsigned linkIndex, const UString &fullPath) {
    const CDelayedLink &of = _delayedLinks[linkIndex];
    const int root = of.LinkOf >= 0 ? of.LinkOf : (int)linkIndex;
    AString target;
    bool haveTarget;
    if (of.OverExisting) {
        haveTarget = of.TargetError == 0;
        target = of.Target;
        errno = of.TargetError;
    } else if (!of.Target.IsEmpty()) {
        // The target is kept here; the placeholder must still stand for it.
        struct stat st;
        haveTarget = DirFor(of.InRoot).Stat(of.RelPath, st);
        if (haveTarget && (!S_ISREG(st.st_mode) || !of.Id.Is(st))) {
            haveTarget = false;
            errno = EPERM;
        }
        if (haveTarget) target = of.Target;
    } else
        haveTarget = DirFor(of.InRoot).ReadPlaceholderTarget(of.RelPath, of.Id, target);
    if (!haveTarget || _diskInRoot != of.InRoot)
        return SendMessageError_with_Error(haveTarget ? EXDEV : (DWORD)errno, "Can not create hard link", fullPath);
    const CExtractOutDir &dir = DirFor(_diskInRoot);
    if (_replaceExisting) {
        // The entry there stays until the link takes its place.
        struct stat st;
        CDelayedLink &link =
            AddDelayedLink(dir.Stat(_diskRelPath, st) ? CExtractOutDir::CEntryId::Of(st) : CExtractOutDir::CEntryId());
        link.OverExisting = true;
        link.Target = target;
        link.LinkOf = root;
        return S_OK;
    }
    // A placeholder, as for a link of its own.
    CExtractOutDir::CEntryId id;
    if (!dir.MakePlaceholder(_diskRelPath, id))
        return SendMessageError_with_Error((DWORD)errno, "Can not create hard link", fullPath);
    CDelayedLink &link = AddDelayedLink(id);
    link.LinkOf = root;
    link.Target = target;
    return S_OK;
}
