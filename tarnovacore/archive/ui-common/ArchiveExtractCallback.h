#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExtractMode.h"
#include "ExtractOutDir.h"
#include "GetProp.h"
#include "HashCalc.h"
#include "OpenArchive.h"
#include "OutFdStream.h"
#include "OutStreamWithHash.h"
#include "archive/IArchive.h"
#include "archive/ICoder.h"
#include "archive/IFolder.h"
#include "archive/IPassword.h"
#include "archive/common/LocalProgress.h"
#include "common/MyCom.h"
#include "common/Wildcard.h"

// True when the censor node includes the item (an alternate stream is also checked as
// "path:stream").
bool CensorNode_CheckPath2(const NWildcard::CCensorNode &node, const CReadArcItem &item, bool &include);
bool CensorNode_CheckPath(const NWildcard::CCensorNode &node, const CReadArcItem &item);

// Where set, called with an item's path when its name was found free, just before the item takes it:
// a test puts another run's work there.
extern void (*g_ExtractNameFoundFree)(const UString &path);

// What an answer to the overwrite question means: S_OK write (the mode may change for the clashes
// that follow), S_FALSE skip this file, E_ABORT stop; E_FAIL for an unknown answer.
HRESULT ApplyOverwriteAnswer(Int32 answer, NExtract::NOverwriteMode::EEnum &mode);

// What a format handler talks to while it extracts: decides where each item goes, writes it
// below the output folder, and reports to the user interface.
class CArchiveExtractCallback : public IArchiveExtractCallback,
                                public IArchiveExtractCallbackMessage,
                                public ICryptoGetTextPassword,
                                public ICompressProgressInfo,
                                public CMyUnknownImp {
    struct CIndexToPathPair {
        UInt32 Index;
        UString Path;
    };

    // A folder written by this archive, for its times at the end. Its path is kept as the part
    // below an earlier folder of the list (its parent, when the archive lists folders top down):
    // a tree thousands of levels deep then holds each name once, not once per folder below it.
    struct CExtractedDir {
        UString Name; // the path below Parent's, or the whole path when Parent is -1
        int Parent;   // index in _extractedDirs
        unsigned Len; // of the whole path
        bool InRoot;  // relative to "/" (absolute paths mode), not to the output folder
        UInt32 Index;
        unsigned NumSlashes;
    };
    UString _lastDirPath; // the whole path of the last folder of _extractedDirs
    void AddExtractedDir(const UString &relPath, bool inRoot, UInt32 index);
    UString ExtractedDirPath(unsigned k) const;

    // A placeholder file holding a link target, made into the link at the end. A link that is to
    // replace an existing entry has no placeholder: that entry stays until the link takes its place.
    struct CDelayedLink {
        UString RelPath;
        bool InRoot;
        bool Dropped; // a later item of the same name is taking its place
        bool Gone;    // and took it: the link is never made
        bool OverExisting;
        AString Target;              // the link target (a placeholder holds none; a file to turn into a link does)
        int TargetError;             // why no link can hold that target; 0: none
        CExtractOutDir::CEntryId Id; // of the placeholder, or of the entry to replace
        int LinkOf;                  // a hard link of that earlier link: made as a name of it; -1: none
        bool Made;                   // the link is in place, as MadeId
        CExtractOutDir::CEntryId MadeId;
        FILETIME ATime, MTime;
        bool ATimeDefined, MTimeDefined;
    };

    const CArc *_arc;
    CExtractNtOptions _ntOptions;
    const NWildcard::CCensorNode *_wildcardCensor;

    CMyComPtr<IFolderArchiveExtractCallback> _extractCallback2;
    CMyComPtr<ICompressProgressInfo> _compressProgress;
    CMyComPtr<ICryptoGetTextPassword> _cryptoGetTextPassword;
    CMyComPtr<IArchiveExtractCallbackMessage> _callbackMessage;
    CMyComPtr<IFolderArchiveExtractCallback2> _folderArchiveExtractCallback2;

    NExtract::NPathMode::EEnum _pathMode;
    NExtract::NOverwriteMode::EEnum _overwriteMode;
    bool _stdOutMode;
    bool _testMode;
    bool _multiArchives;
    bool _extractMode;

    UString _dirPathPrefix;
    UString _dirPathPrefix_Full;
    CExtractOutDir _outDir;
    CExtractOutDir _rootDir;

    UStringVector _removePathParts;
    bool _removePartsForAltStreams;

    // The current item.
    UInt32 _index;
    CReadArcItem _item;
    UString _diskFilePath;
    UString _diskRelPath;
    bool _diskInRoot;
    bool _diskPathValid;
    bool _isSplit;
    UInt64 _position;
    bool _encrypted;
    UInt64 _curSize;
    bool _curSizeDefined;
    bool _fileWasCreated;
    // An existing entry is in the item's place: the item is written beside it and takes its place
    // only when complete and checked.
    bool _replaceExisting;
    CExtractOutDir::CReplacement _replacement;
    bool _isRenamedItem;
    bool _isLinkPlaceholder;
    // A link of this archive could not be made: the archive's run is not a success.
    bool _linkFailed;
    // A folder item whose name is held by something else that stays (skip), or that could not be
    // made (the error number).
    bool _dirSkipped;
    int _dirError;

    struct CItemProps {
        UInt32 Attrib;
        bool AttribDefined;
        FILETIME CTime, ATime, MTime;
        bool CTimeDefined, ATimeDefined, MTimeDefined;
        bool IsAnti;
    } _fi;

    FILETIME _arcMTime;
    bool _arcMTimeDefined;

    COutFdStream *_outFileStreamSpec;
    CMyComPtr<ISequentialOutStream> _outFileStream;

    COutStreamWithHash *_hashStreamSpec;
    CMyComPtr<ISequentialOutStream> _hashStream;
    bool _hashStreamWasUsed;

    CGetProp *_getPropSpec;
    CMyComPtr<IGetProp> _getProp;

    UInt64 _packTotal;
    UInt64 _progressTotal;
    bool _progressTotal_Defined;

    CLocalProgress *_localProgressSpec;
    CMyComPtr<ICompressProgressInfo> _localProgress;

    CObjectVector<CExtractedDir> _extractedDirs;
    CObjectVector<CDelayedLink> _delayedLinks;
    // The waiting link of each output path, by DelayedLinkKey: one look-up per written file.
    std::unordered_map<std::wstring, unsigned> _delayedLinkOfPath;
    CObjectVector<CIndexToPathPair> _renamedFiles; // sorted by index
    // The waiting link of each archive path, by the hash of its normalized path, for hard links that
    // name it; never an archive path of _writtenFiles too (the later item of a name wins).
    std::unordered_map<UInt64, unsigned> _waitingLinkOfArcPath;
    // Folders written under a free name (their own was held by a file), by DelayedLinkKey: what the
    // archive puts below them goes there too.
    std::unordered_map<std::wstring, UString> _renamedDirs;
    void MapRenamedDirs(UStringVector &parts, unsigned count, bool inRoot) const;

    // Files that this run created for split items: only those are continued in place.
    std::set<std::wstring> _splitFilesCreated;
    // Archive paths of the regular files written from this archive, for its hard links.
    // Kept small for archives of many files: a hash of the normalized archive path gives
    // kWrittenAtArcPath when the file went to that very path below the output folder, else the
    // place in _writtenPaths of its folder flag ('/' below the root, '.' below the output folder)
    // and path, ended by a zero.
    std::unordered_map<UInt64, UInt32> _writtenFiles;
    std::wstring _writtenPaths;
    static const UInt32 kWrittenAtArcPath = (UInt32)(Int32)-1;
    void RememberWrittenFile(const UString &itemPath);

    const CExtractOutDir &DirFor(bool inRoot) const { return inRoot ? _rootDir : _outDir; }
    static std::wstring DelayedLinkKey(bool inRoot, const UString &relPath);
    // Position of the first renamed file whose index is not below the given one.
    unsigned RenamedFileLowerBound(UInt32 index) const;
    bool ToRelPath(const UString &fullPath, UString &relPath, bool &inRoot) const;

    HRESULT MessageError(const char *message, const UString &path);
    HRESULT ReportItemErrorText();
    HRESULT SendMessageError_with_Error(DWORD errorCode, const char *message, const UString &path);
    HRESULT SendMessageError2(const char *message, const UString &path1, const UString &path2);

    HRESULT GetTime(UInt32 index, PROPID propID, FILETIME &filetime, bool &filetimeIsDefined);
    HRESULT GetUnpackSize();
    void SetDirTimes(const CExtractOutDir &dir, const UString &relPath);
    // The first count parts joined by '/' (without the root part in absolute paths mode).
    static UString JoinDirParts(const UStringVector &parts, unsigned count, bool inRoot);
    HRESULT CheckExistFile(const UString &fullPath, bool &needExit);
    HRESULT GetExtractStream(const UString &fullPath, CMyComPtr<ISequentialOutStream> &outStreamLoc, bool &needExit);
    HRESULT MakeHardLink(const UString &target, const UString &fullPath);
    void NameFoundFree() const;
    // The current item's name, found free, was taken by another process before the item could take
    // it: now an existing name, it gets the overwrite mode's answer (skip, or go on with a new name or
    // _replaceExisting).
    HRESULT RetakeTakenName(bool &skip);
    // The output file of the current item, made exclusively where its name was found free.
    HRESULT OpenOutFile(bool continueSplit, const std::wstring &splitKey);
    // The current item as a symbolic link to target (whole: all of it was kept): made at once where
    // that is safe, else from a placeholder at the end.
    HRESULT PlaceLink(const std::string &target, bool whole);
    // A hard link to a link still waiting to be made: it waits too, and is made as another name of it.
    HRESULT MakeHardLinkToWaitingLink(unsigned linkIndex, const UString &fullPath);
    // Asks what to do with the existing entry: S_FALSE to skip the item, S_OK to go on by the mode
    // the answer set.
    HRESULT AskOverwriteOf(const UString &existPath, const struct stat &existing, const UInt64 *newSize);
    // Rename-existing: the entry at rel steps aside under a free name, or the failure is reported; a
    // waiting link there goes along and is still made, under the new name.
    HRESULT MoveExistingAside(const UString &fullPath, const UString &rel, bool inRoot);
    // A later item is to take the place of a link waiting at that path; once its entry is there,
    // ConfirmDroppedLinks makes that final (until then, a failed item leaves the link to be made).
    void DropWaitingLink(bool inRoot, const UString &rel);
    void ConfirmDroppedLinks();
    std::vector<unsigned> _droppedByItem; // of the current item
    // A folder item whose name is held by a file or a link: replaced, moved aside, skipped or the
    // folder made under a free name, by the overwrite mode.
    HRESULT PlaceDirItem(const struct stat &existing);
    void ApplyAttribToFile();
    // The current item as a link waiting to be made at the end: from its placeholder (id), or
    // from its replacement's content, to take the place of the existing entry.
    CDelayedLink &AddDelayedLink(const CExtractOutDir::CEntryId &id);
    void AddLinkOverExisting();
    bool _delayedLinksHaveNames = false; // some waiting link is a hard link of another
    void DelayedLinkMade(CDelayedLink &link);
    // Named as not made; its placeholder goes.
    void DelayedLinkFailed(const CDelayedLink &link, int err);
    // Part of CreateDelayedLinks: the links that are no other link's name and that no later item
    // dropped, in batches; tried marks them.
    HRESULT MakeStandAloneLinks(std::vector<bool> &tried);
    // Still the placeholder, or still the entry the link is to replace.
    bool DelayedLinkHasItsPlace(const CDelayedLink &link) const;
    void ApplyAttribToDir();
    HRESULT CloseFile();
    void ReleaseOutFile();
    // Removes the current item's file if this run created it.
    void RemoveCreatedFile();
    // Lets go of the output file of an item that did not all reach it and removes the file; a
    // write error (not 0) is named in a message, whose result is returned.
    HRESULT DropCutFile(DWORD writeError);

public:
    // Removes the file of an item the handler stopped inside: an empty one or one the disk refused
    // data for always (the latter named in a message), one with data only when the run failed or
    // was cancelled (it is cut short, not the item).
    void DiscardUnfinishedFile(bool runFailed = false);
    CMyComPtr<IFolderExtractToStreamCallback> ExtractToStreamCallback;

    bool WriteCTime;
    bool WriteATime;
    bool WriteMTime;

    // Set by the agent after Init: paths become relative to that folder item.
    bool BaseParentFolderMode;
    UInt32 BaseParentFolderIndex;

    UInt64 NumFolders;
    UInt64 NumFiles;
    UInt64 NumAltStreams;
    UInt64 UnpackSize;
    UInt64 AltStreams_UnpackSize;
    // Items written other than stored (a changed name) or not written (a special file); each was
    // named in a message. A run with warnings does not end as a plain success.
    UInt64 NumWarnings;

    CArchiveExtractCallback();
    ~CArchiveExtractCallback() override;

    COM_QI_BEGIN
    COM_QI_ENTRY_UNKNOWN(IArchiveExtractCallback)
    COM_QI_ENTRY(IArchiveExtractCallbackMessage)
    COM_QI_ENTRY(ICryptoGetTextPassword)
    COM_QI_ENTRY(ICompressProgressInfo)
    COM_QI_END
    COM_ADDREF_RELEASE

    HRESULT SetTotal(UInt64 size) override;
    HRESULT SetCompleted(const UInt64 *completeValue) override;
    HRESULT GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askExtractMode) override;
    HRESULT PrepareOperation(Int32 askExtractMode) override;
    HRESULT SetOperationResult(Int32 opRes) override;
    HRESULT ReportExtractResult(UInt32 indexType, UInt32 index, Int32 opRes) override;
    HRESULT SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override;
    HRESULT CryptoGetTextPassword(BSTR *password) override;

    void InitForMulti(bool multiArchives, NExtract::NPathMode::EEnum pathMode,
                      NExtract::NOverwriteMode::EEnum overwriteMode);
    void SetHashMethods(IHashCalc *hash);

    void Init(const CExtractNtOptions &ntOptions, const NWildcard::CCensorNode *wildcardCensor, const CArc *arc,
              IFolderArchiveExtractCallback *extractCallback2, bool stdOutMode, bool testMode,
              const UString &directoryPath, const UStringVector &removePathParts, bool removePartsForAltStreams,
              UInt64 packSize);

    // The archive file's own time, for items that carry none.
    void SetArcMTime(const FILETIME *mTime) {
        _arcMTimeDefined = (mTime != nullptr);
        if (mTime) _arcMTime = *mTime;
    }

    UInt64 GetProgressInBase() const { return _localProgressSpec->InSize; }
    void SetProgressBases(UInt64 inBase, UInt64 outBase) {
        _localProgressSpec->InSize = inBase;
        _localProgressSpec->OutSize = outBase;
    }
    UInt64 GetProgressOutBase() const { return _localProgressSpec->OutSize; }

    // The symbolic links of this archive, then folder times, deepest first.
    HRESULT SetDirsTimes();
    // Turns this archive's link placeholders into links (or removes them); part of SetDirsTimes,
    // and also needed when the handler stopped early.
    HRESULT CreateDelayedLinks();
};
