#pragma once

#include <mutex>

#include "DirItem.h"
#include "OwnerNames.h"
#include "OpenArchive.h"
#include "UpdateCallbackUI.h"
#include "UpdateProduce.h"
#include "archive/IArchive.h"
#include "archive/ICoder.h"
#include "archive/IPassword.h"
#include "archive/common/FileStreams.h"
#include "common/MyCom.h"

// Values of the processed-flag array, one byte per disk item. Only kProcessed_Opened says that the
// archive holds the file; a failure and a renamed copy stick whatever comes after them.
enum {
    kProcessed_None = 0,
    kProcessed_Opened = 1,  // opened for the writer, which stored it whole as it stood on disk
    kProcessed_Failed = 2,  // opening or reading it failed, or it changed: the archive does not hold it as it is
    kProcessed_Reading = 3, // opened for the writer, which has not said yet how it went
    kProcessed_Renamed = 4  // stored, but under a name other than its own
};

// A disk file as it stood when it was read: which file it was, its size and its times to the
// nanosecond. The same stamp later says the file is still what the archive holds.
struct CReadStamp {
    bool Defined = false;
    bool Followed = false; // taken through a link, as a format without links reads it
    UInt64 Dev = 0;
    UInt64 Ino = 0;
    UInt64 Size = 0;
    Int64 MTimeSec = 0;
    Int64 CTimeSec = 0;
    UInt32 MTimeNsec = 0;
    UInt32 CTimeNsec = 0;

    bool IsSameFileAs(const CReadStamp &a) const {
        return Defined && a.Defined && Dev == a.Dev && Ino == a.Ino && Size == a.Size && MTimeSec == a.MTimeSec &&
               MTimeNsec == a.MTimeNsec && CTimeSec == a.CTimeSec && CTimeNsec == a.CTimeNsec;
    }
};

// The stamp of the file at path as it is now; false where it cannot be looked at.
bool GetReadStamp(const UString &path, bool followLinks, CReadStamp &stamp);

// What a format handler's writer calls while it writes an archive: the records' data and
// properties, progress, per-item results and passwords.
class CArchiveUpdateCallback : public IArchiveUpdateCallback2,
                               public IArchiveUpdateCallbackFile,
                               public IArchiveExtractCallbackMessage,
                               public IArchiveGetRawProps,
                               public IArchiveGetRootProps,
                               public ICryptoGetTextPassword2,
                               public ICryptoGetTextPassword,
                               public ICompressProgressInfo,
                               public IInFileStream_Callback,
                               public CMyUnknownImp {
    UInt32 ArcIndexOf(const CUpdatePair2 &up) const {
        return ArcItems ? (*ArcItems)[(unsigned)up.ArchiveIndex].HandlerIndex : (UInt32)up.ArchiveIndex;
    }
    void SetProcessedFlag(int diskIndex, Byte value);
    Byte GetProcessedFlag(int diskIndex) const;

    // Position in ArcItems of each handler index, -1 where there is none. The writer reports archive items by the
    // handler's index, while the list may be in another order (the agent lists it in tree order) and may leave some
    // out; built on the first report.
    CRecordVector<int> _arcItemOfHandlerIndex;
    bool _arcItemMapBuilt;
    const CArcItem *FindArcItem(UInt32 handlerIndex);

    // With WithHardLinks: for each record, the earlier record whose disk file is the same file
    // (device and inode), -1 where there is none; built on the first question.
    CIntVector _hardLinkOf;
    bool _hardLinksFound;
    int FindHardLinkTarget(UInt32 index);

    // The folder of the last file read, held open so that the next file of the same folder is
    // opened by its name alone. _heldFolder: its prefix index, -1 for none; _heldFolderFd is -1
    // where the folder could not be opened.
    std::mutex _heldFolderLock;
    int _heldFolder = -1;
    int _heldFolderFd = -1;
    bool OpenInHeldFolder(CInFileStream &stream, const CDirItem &di);

    COwnerNames _ownerNames;

    // The record whose file this thread opened last, for the writer's result that follows it.
    void SetCurrentRecord(int index);
    int TakeCurrentRecord();
    // Whether the disk file of a record read with a result of OK is still as it stood when opened.
    bool IsUnchangedSinceOpened(int diskIndex);
    bool HasShrunk(int diskIndex) const;

public:
    // The writer was given a password to encrypt with.
    bool PasswordWasGiven = false;
    // The writer asked for the password of the archive it changes and got none.
    bool ArcPasswordMissing = false;
    // The password given does not open the archive's encrypted items.
    bool ArcPasswordWrong = false;
    // An item of the old archive that the writer could not copy because its data is damaged.
    bool KeptItemDamaged = false;
    UString DamagedItemName;
    // A file that ended before its listed size while it was read: a torn copy is never stored, so the
    // run fails and names it.
    UString ShrunkFilePath;
    // Input files handed to the writer and not yet released, by record index.
    CRecordVector<UInt32> OpenIndexes;
    // Their paths on disk, for the message that names them.
    UStringVector GetOpenPaths() const;

    CRecordVector<UInt64> VolumeSizes;
    UString VolumeName;
    UString VolumeExt;

    IUpdateCallbackUI *Callback;

    const CDirItems *DirItems;
    const CDirItem *ParentDirItem;

    const CArc *Arc;
    CMyComPtr<IInArchive> Archive;
    const CObjectVector<CArcItem> *ArcItems;
    const CRecordVector<CUpdatePair2> *Records;
    const UStringVector *NewNames;

    bool OpenShared; // kept for the caller; the file layer decides how files are shared
    bool FromStdIn;
    bool KeepArcNames;
    bool WithNtSecurity;
    bool WithHardLinks;
    bool WithSymLinks;
    // The format holds no links: files are read through a link, as the scan described them.
    bool FollowSymLinks;

    Byte *ProcessedFlags; // one per disk item, or null
    // One per disk item, or null: each file as it stood when it was opened, where the flags must
    // also say that it did not change while it was read.
    CReadStamp *ReadStamps = nullptr;

    CArchiveUpdateCallback();
    ~CArchiveUpdateCallback();

    bool AreAllFilesClosed() const;

    COM_UNKNOWN_IMP(IArchiveUpdateCallback2, IArchiveUpdateCallbackFile, IArchiveExtractCallbackMessage,
                    IArchiveGetRawProps, IArchiveGetRootProps, ICryptoGetTextPassword2, ICryptoGetTextPassword,
                    ICompressProgressInfo)

    HRESULT SetTotal(UInt64 size) override;
    HRESULT SetCompleted(const UInt64 *completeValue) override;
    HRESULT GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProps, UInt32 *indexInArchive) override;
    HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override;
    HRESULT GetStream(UInt32 index, ISequentialInStream **inStream) override;
    HRESULT SetOperationResult(Int32 operationResult) override;
    HRESULT GetVolumeSize(UInt32 index, UInt64 *size) override;
    HRESULT GetVolumeStream(UInt32 index, ISequentialOutStream **volumeStream) override;
    HRESULT SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override;
    HRESULT GetStream2(UInt32 index, ISequentialInStream **inStream, UInt32 notifyOp) override;
    HRESULT ReportOperation(UInt32 indexType, UInt32 index, UInt32 notifyOp) override;
    HRESULT ReportExtractResult(UInt32 indexType, UInt32 index, Int32 opRes) override;
    HRESULT GetParent(UInt32 index, UInt32 *parent, UInt32 *parentType) override;
    HRESULT GetRawProp(UInt32 index, PROPID propID, const void **data, UInt32 *dataSize, UInt32 *propType) override;
    HRESULT GetNumRawProps(UInt32 *numProps) override;
    HRESULT GetRawPropInfo(UInt32 index, BSTR *name, PROPID *propID) override;
    HRESULT GetRootProp(PROPID propID, PROPVARIANT *value) override;
    HRESULT GetRootRawProp(PROPID propID, const void **data, UInt32 *dataSize, UInt32 *propType) override;
    HRESULT CryptoGetTextPassword2(Int32 *passwordIsDefined, BSTR *password) override;
    HRESULT CryptoGetTextPassword(BSTR *password) override;

    HRESULT InFileStream_On_Error(UInt64 val, UInt32 error) override;
    void InFileStream_On_Destroy(UInt64 val) override;
};
