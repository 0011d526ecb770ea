/*
 * Opens an archive and then, level by level, the archive found in each level's main subfile,
 * keeping the chain in levels with the outermost first. Open drives this: the first level comes
 * from the file or input stream, and each later one from the stream that the level above gives for
 * its main subfile. Requested types are matched from the end of the list inward. Open2 and Open3
 * wrap Open in an open callback that tracks volumes and passwords, and they tell the user
 * interface when opening is finished. ReOpen reopens a one-level chain from its file, and the
 * parse functions read type lists and sizes given as text.
 */
#include "archive/common/StreamUtils.h"
#include "ArchiveLink.h"

#include <errno.h>

#include "common/StringToInt.h"
#include "windows/FileDir.h"
#include "windows/PropVariant.h"

using namespace NWindows;

// Open keeps at most this many levels; it opens one more only to learn that it exists and warn
// about it.
static const unsigned kMaxLevels = 32;
// A longer list of requested types makes Open fail with E_NOTIMPL before anything is opened.
static const unsigned kMaxRequestedTypes = 31;

const wchar_t *const kNestedTooDeepWarning = L"Archives nested more than 32 levels deep are not opened";

// Open calls this first, so no level, error or failed path carries over from an earlier open.
void CArchiveLink::Release() {
    failedOpenErrors.ClearErrors();
    failedOpenPath.Empty();
    failedVolumePath.Empty();
    while (!levels.IsEmpty())
        levels.DeleteBack();
}

// Goes innermost first, because each inner level reads through a stream of the level above it; a
// failed handler Close returns at once, leaving outer levels and isOpen as they were.
HRESULT CArchiveLink::Close() {
    for (unsigned i = levels.Size(); i != 0;) {
        CArc &arc = levels[--i];
        arc.subRangeStream.Release();
        if (arc.handler) RINOK(arc.handler->Close());
    }
    isOpen = false;
    return S_OK;
}

// Only handlers that expose IArchiveKeepModeForNextOpen are told; the others are passed over
// without notice.
void CArchiveLink::KeepModeForNextOpen() {
    for (unsigned i = levels.Size(); i != 0;) {
        CArc &arc = levels[--i];
        CMyComPtr<IArchiveKeepModeForNextOpen> keep;
        arc.handler.QueryInterface(IID_IArchiveKeepModeForNextOpen, &keep);
        if (keep) keep->KeepModeForNextOpen();
    }
}

// An empty tar is its end blocks and nothing else. Data that merely begins with zeros (a packed
// disk image, say) is the decoded file itself, not an empty archive; data of nothing but zeros
// is both, and only its name (or a tar asked for) makes it a tar.
static bool IsEmptyTar(const CCodecs *codecs, const CArc &arc) {
    // A negative formatIndex means no format, so it is not a tar; a failed GetNumberOfItems also
    // counts as not empty.
    if (arc.formatIndex < 0 || !codecs->Formats[(unsigned)arc.formatIndex].Name.IsEqualTo_Ascii_NoCase("tar"))
        return false;
    UInt32 numItems = 0;
    return arc.handler->GetNumberOfItems(&numItems) == S_OK && numItems == 0;
}

// "e.tar" as the default name of e.tar.gz and e.tgz alike.
static bool NameSaysTar(const UString &path) {
    // The dot must come after the last separator: "dir/e.tar" passes, while "d.tar/e" fails
    // because its dot is in a folder name.
    const int dot = path.ReverseFind_Dot();
    return dot > path.ReverseFind_PathSepar() && StringsAreEqualNoCase_Ascii(path.Ptr((unsigned)dot + 1), "tar");
}

// Reads from the start in 64 KiB blocks and returns at the first non-zero byte with onlyZeros
// still false; a read error returns that error, also with false.
static HRESULT HoldsOnlyZeros(IInStream *stream, bool &onlyZeros) {
    onlyZeros = false;
    RINOK(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    CByteBuffer buf(1 << 16);
    for (;;) {
        UInt32 processed = 0;
        RINOK(stream->Read(buf, (UInt32)buf.Size(), &processed));
        if (processed == 0) break;
        for (UInt32 i = 0; i < processed; i++)
            if (buf[i] != 0) return S_OK;
    }
    onlyZeros = true;
    return S_OK;
}

HRESULT CArchiveLink::Open(COpenOptions &op) {
    Release();
    const unsigned numTypes = op.requestedTypes ? op.requestedTypes->Size() : 0;
    // The count is checked here, before any level is opened.
    if (numTypes > kMaxRequestedTypes) return E_NOTIMPL;

    HRESULT resSpec;
    // Each pass either adds one level and goes on, or breaks with the chain as it stands.
    for (;;) {
        resSpec = S_OK;
        op.currentType = COpenType();
        // A crafted file can nest without end (data that decodes to itself): no chain grows past
        // the level limit. One level more is tried, so that the user learns what was left out.
        if (levels.Size() > kMaxLevels) break;
        // With types "tar.gz" as [tar, gz]: with no level yet, index 2-0-1 picks gz for the file;
        // with one level, index 0 picks tar; after that, type 0 applies again only if it was given
        // 'r'.
        if (numTypes != 0) {
            if (levels.Size() < numTypes) {
                op.currentType = (*op.requestedTypes)[numTypes - levels.Size() - 1];
            } else {
                op.currentType = (*op.requestedTypes)[0];
                if (!op.currentType.descend) break;
            }
        }

        // A failure to open the outermost level fails the whole open; only S_FALSE records the
        // errors and the path.
        if (levels.IsEmpty()) {
            CArc &arc = levels.AddNew();
            arc.filePath = op.filePath;
            arc.arcPath = op.filePath;
            arc.itemIndexInParent = -1;
            const HRESULT result = arc.OpenStreamOrFile(op);
            if (result != S_OK) {
                if (result == S_FALSE) {
                    failedOpenErrors = arc.failedOpenErrors;
                    failedOpenPath = arc.filePath;
                }
                levels.DeleteBack();
                return result;
            }
            continue;
        }

        // A requested inner type that can't even be tried (no main subfile or no stream) gives
        // E_NOTIMPL; from 488 on, a failed try gives S_FALSE instead.
        if (levels.Size() < numTypes) resSpec = E_NOTIMPL;

        CArc &arc = levels.Back();
        UInt32 mainSubfile;
        {
            NCOM::CPropVariant prop;
            RINOK(arc.handler->GetArchiveProperty(kpidMainSubfile, &prop));
            // A handler without a main subfile ends the chain here, and the levels found so far
            // stay open.
            if (prop.vt != VT_UI4) break;
            mainSubfile = prop.ulVal;
            UInt32 numItems = 0;
            RINOK(arc.handler->GetNumberOfItems(&numItems));
            if (mainSubfile >= numItems) break;
        }

        CMyComPtr<IInArchiveGetStream> getStream;
        if (arc.handler.QueryInterface(IID_IInArchiveGetStream, &getStream) != S_OK || !getStream) break;
        CMyComPtr<ISequentialInStream> subSeqStream;
        if (getStream->GetStream(mainSubfile, &subSeqStream) != S_OK || !subSeqStream) break;
        CMyComPtr<IInStream> subStream;
        // The next level needs a stream it can seek in; a stream that only reads forward ends the
        // chain.
        if (subSeqStream.QueryInterface(IID_IInStream, &subStream) != S_OK || !subStream) break;

        UString itemPath;
        RINOK(arc.GetItemPath(mainSubfile, itemPath));
        bool zerosTailIsAllowed = false;
        // Whether the subfile may end in zeros is passed to the next level's type as
        // allowZeroTail.
        RINOK(Archive_GetItemBoolProp(arc.handler, mainSubfile, kpidZerosTailIsAllowed, zerosTailIsAllowed));
        if (op.openCallback) {
            CMyComPtr<IArchiveOpenSetSubArchiveName> setSubArchiveName;
            op.openCallback.QueryInterface(IID_IArchiveOpenSetSubArchiveName, &setSubArchiveName);
            if (setSubArchiveName) setSubArchiveName->SetSubArchiveName(itemPath);
        }

        // The outer level's excluded formats don't apply inside: the inner open gets an empty
        // list.
        CIntVector noExcluded;
        COpenOptions op2;
        op2.registry = op.registry;
        op2.handlerProps = op.handlerProps;
        op2.openCallback = op.openCallback;
        op2.callbackImp = op.callbackImp;
        op2.currentType = op.currentType;
        op2.currentType.allowZeroTail = zerosTailIsAllowed;
        // A decoded stream is an archive only when one begins at its first byte: signatures further in
        // are the stream's own data (an installer script with its payload, a disk image).
        op2.currentType.startLimitDefined = true;
        op2.currentType.startLimit = 0;
        op2.excludedFormatIndices = &noExcluded;
        op2.readStdIn = false;
        op2.inputStream = subStream;
        op2.filePath = itemPath;

        // Reset to S_OK at 409 once this level opens, so this value only stands if the open below
        // fails.
        resSpec = numTypes == 0 ? S_OK : S_FALSE;

        CArc &arc2 = levels.AddNew();
        arc2.arcPath = itemPath;
        arc2.filePath = itemPath;
        arc2.itemIndexInParent = (Int32)mainSubfile;
        const HRESULT result = arc2.OpenStream(op2);
        // A stream that is no archive of the type asked for ends the chain; its open errors are
        // kept for the user.
        if (result == S_FALSE) {
            failedOpenErrors = arc2.openErrors;
            failedOpenPath = arc2.arcPath;
            levels.DeleteBack();
            break;
        }
        if (result != S_OK) {
            levels.DeleteBack();
            // The stream stays the item it is: a level that cannot be read keeps it from nothing.
            if (result == E_ABORT) return result;
            break;
        }
        // An empty tar is kept as a level only if its name says tar or tar was asked for, and its
        // whole stream is zeros; otherwise the subfile stays the innermost item.
        if (IsEmptyTar(op.registry, arc2)) {
            bool onlyZeros = false;
            HRESULT res = S_OK;
            if (NameSaysTar(itemPath) || op2.currentType.formatIndex == arc2.formatIndex)
                res = HoldsOnlyZeros(subStream, onlyZeros);
            if (res != S_OK || !onlyZeros) {
                levels.DeleteBack();
                if (res == E_ABORT) return res;
                break;
            }
        }
        // The level just opened is one beyond the limit: it is removed, and the level holding it
        // gets the warning while the result stays S_OK.
        if (levels.Size() > kMaxLevels) {
            levels.DeleteBack();
            UString &warning = levels.Back().openErrors.warningText;
            if (!warning.IsEmpty()) warning.Add_LF();
            warning += kNestedTooDeepWarning;
            resSpec = S_OK;
            break;
        }
        {
            // levels holds pointers: the outer level stays where it was.
            const CArc &outer = levels[levels.Size() - 2];
            // The new level takes the time of its item in the level above; failing to read that
            // time removes the new level and returns the error.
            const HRESULT res = outer.GetItemMTime(mainSubfile, arc2.itemTime, arc2.itemTimeDefined);
            if (res != S_OK) {
                levels.DeleteBack();
                return res;
            }
        }
    }
    // Even a failed inner open leaves isOpen true, since the outermost level is still there.
    isOpen = !levels.IsEmpty();
    return resSpec;
}

HRESULT CArchiveLink::Open2(COpenOptions &op, IOpenCallbackUI *callbackUI) {
    volumeFilesSize = 0;
    COpenCallbackImp *openCallbackSpec = new COpenCallbackImp;
    CMyComPtr<IArchiveOpenCallback> openCallback = openCallbackSpec;
    openCallbackSpec->ui = callbackUI;

    UString prefix, name;
    // A stream has no folder prefix, so its volume paths below are bare names.
    if (op.inputStream || op.readStdIn) {
        openCallbackSpec->SetSubArchiveName(op.filePath);
    } else {
        NFile::NDir::GetFullPathAndSplit(op.filePath, prefix, name);
        openCallbackSpec->Init(prefix, name);
    }
    op.callbackImp = openCallbackSpec;
    op.openCallback = openCallback;

    const HRESULT res = Open(op);
    // Kept even when the open fails, so the caller can tell whether a password was asked for.
    passwordRequested = openCallbackSpec->passwordAsked;
    if (res != S_OK) {
        failedVolumePath = openCallbackSpec->failedVolumePath;
        return res;
    }
    // Only volumes that the handler used are listed, each with the folder prefix, and their sizes
    // are summed.
    FOR_VECTOR(i, openCallbackSpec->volumeNames) {
        if (openCallbackSpec->volumeInUse[i]) {
            volumeFilePaths.Add(prefix + openCallbackSpec->volumeNames[i]);
            volumeFilesSize += openCallbackSpec->volumeSizes[i];
        }
    }
    return res;
}

// Open_Finished is called whatever Open2 returned, and its own failure replaces even a successful
// result.
HRESULT CArchiveLink::Open3(COpenOptions &op, IOpenCallbackUI *callbackUI) {
    HRESULT res = Open2(op, callbackUI);
    if (callbackUI) {
        const HRESULT res2 = callbackUI->Open_Finished();
        if (res2 != S_OK) res = res2;
    }
    return res;
}

HRESULT CArchiveLink::ReOpen(COpenOptions &op) {
    // Only a chain of one level can be reopened; with none, this is a fresh Open2 with no user
    // interface.
    if (levels.Size() > 1) return E_NOTIMPL;
    op.requestedTypes = nullptr;
    op.excludedFormatIndices = nullptr;
    op.readStdIn = false;
    op.inputStream.Release();
    if (levels.IsEmpty()) return Open2(op, nullptr);

    COpenCallbackImp *openCallbackSpec = new COpenCallbackImp;
    CMyComPtr<IArchiveOpenCallback> openCallbackNew = openCallbackSpec;
    UString dirPrefix, fileName;
    NFile::NDir::GetFullPathAndSplit(op.filePath, dirPrefix, fileName);
    openCallbackSpec->Init(dirPrefix, fileName);

    CInFileStream *fileStreamSpec = new CInFileStream(true);
    CMyComPtr<IInStream> stream(fileStreamSpec);
    // A file that can't be opened gives the errno of the failed open as an HRESULT.
    if (!fileStreamSpec->Open(op.filePath)) return HRESULT_FROM_ERRNO(errno);
    op.inputStream = stream;

    CArc &arc = levels[0];
    const HRESULT res = arc.ReOpen(op);
    // A reopen never counts as having asked for a password.
    passwordRequested = false;
    isOpen = (res == S_OK);
    return res;
}

// "10" and "10b" give 10, "4k" gives 4096, and "4kb" fails because only one letter may follow the
// number.
bool ParseComplexSize(const wchar_t *s, UInt64 &result) {
    result = 0;
    const wchar_t *end;
    const UInt64 number = ConvertStringToUInt64(s, &end);
    if (end == s) return false;
    if (*end == 0) {
        result = number;
        return true;
    }
    if (end[1] != 0) return false;
    unsigned numBits;
    switch (MyCharLower_Ascii(*end)) {
    case 'b':
        result = number;
        return true;
    case 'k':
        numBits = 10;
        break;
    case 'm':
        numBits = 20;
        break;
    case 'g':
        numBits = 30;
        break;
    case 't':
        numBits = 40;
        break;
    default:
        return false;
    }
    // Rejects a shift that would overflow: with 'k', any number from 2^54 up fails.
    if (number >= ((UInt64)1 << (64 - numBits))) return false;
    result = number << numBits;
    return true;
}

// "zip:e:s1m" gives zip with tryEveryPosition and startLimit 1048576; "*" is any format, "#"
// accepts parsers only, and descend stays false unless 'r' is given.
bool ParseType(CCodecs &codecs, const UString &s, COpenType &type) {
    const int pos2 = s.Find(L':');
    UString name;
    if (pos2 < 0) {
        name = s;
    } else {
        name = s.Left((unsigned)pos2);
    }
    const int index = codecs.FindFormatForArchiveType(name);
    if (index >= 0) {
        type.formatIndex = index;
    } else if (name == L"*") {
        type.formatIndex = -1;
    } else if (name == L"#") {
        type.formatIndex = -1;
        type.acceptArc = false;
        type.acceptParser = true;
    } else {
        return false;
    }
    type.descend = false;
    if (pos2 < 0) return true;

    UString rest = s.Ptr((unsigned)pos2 + 1);
    for (;;) {
        const int next = rest.Find(L':');
        UString param = next < 0 ? rest : rest.Left((unsigned)next);
        if (param.IsEmpty()) return false;
        if (param.Len() == 1) {
            switch ((Byte)param[0]) {
            case 'e':
                type.tryEveryPosition = true;
                break;
            case 'a':
                type.acceptArc = true;
                break;
            case 'r':
                type.descend = true;
                break;
            default:
                return false;
            }
        } else {
            // A parameter longer than one letter must be 's' followed by a size in the form that
            // ParseComplexSize reads.
            if (param[0] != L's') return false;
            UInt64 limit;
            if (!ParseComplexSize(param.Ptr(1), limit)) return false;
            type.startLimit = limit;
            type.startLimitDefined = true;
        }
        if (next < 0) return true;
        rest.DeleteFrontal((unsigned)next + 1);
    }
}

// Parts are split at '.', so "tar.gz" gives [tar, gz]; an empty part, as in "tar..gz" or a
// trailing dot, fails and leaves the types parsed before it in the vector.
bool ParseOpenTypes(CCodecs &codecs, const UString &s, CObjectVector<COpenType> &types) {
    types.Clear();
    UString rest = s;
    for (;;) {
        const int pos = rest.Find(L'.');
        const UString part = pos < 0 ? rest : rest.Left((unsigned)pos);
        if (part.IsEmpty()) return false;
        COpenType type;
        if (!ParseType(codecs, part, type)) return false;
        types.Add(type);
        if (pos < 0) return true;
        rest.DeleteFrontal((unsigned)pos + 1);
    }
}
