/*
 * Writes one seekable stream across numbered volume files, each filled up to its own size. Write
 * writes into the volume that the position falls in, and makes the next volume once the position
 * runs past the last one. Seek and SetSize only reset the position or cut volumes off, and the
 * next Write works out the volume again. Close should run after the last write: it gives the
 * unnamed volumes their names together and closes every stream.
 */
#include "OutMultiVolStream.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "archive/common/StreamUtils.h"
#include "common/IntToString.h"
#include "ArchiveTempFile.h"
#include "windows/FileDir.h"
#include "windows/FileName.h"

using namespace NWindows::NFile;

// Pads index + 1 to three digits: index 0 gives "001", index 41 gives "042", and index 999 gives
// "1000".
static UString GetVolumeName(const UString &prefix, unsigned index) {
    wchar_t temp[16];
    ConvertUInt32ToString(index + 1, temp);
    UString name(prefix);
    for (size_t len = wcslen(temp); len < 3; len++)
        name += L'0';
    name += temp;
    return name;
}

// Removes only the last entry equal to path, searching from the back; with no list or no match it
// does nothing.
static void Unlist(CTempFiles *tempFiles, const UString &path) {
    if (!tempFiles) return;
    UStringVector &paths = tempFiles->Paths;
    for (unsigned k = paths.Size(); k != 0;)
        if (paths[--k] == path) {
            paths.Delete(k);
            return;
        }
}

namespace {
// What the child that names the volumes needs, made before it starts.
struct CVolumeLinks {
    struct CLink {
        char Source[32];
        AString Path;
    };
    std::vector<CLink> Links;
    int Error;
};

// Links every volume, or none: when one fails the ones linked before it go again.
int LinkVolumes(void *arg) {
    CVolumeLinks &v = *static_cast<CVolumeLinks *>(arg);
    for (size_t i = 0; i < v.Links.size(); i++) {
        if (linkat(AT_FDCWD, v.Links[i].Source, AT_FDCWD, v.Links[i].Path.Ptr(), AT_SYMLINK_FOLLOW) == 0) continue;
        v.Error = errno;
        // Removes the links made before index i, so a failure leaves no volume named.
        while (i != 0)
            unlink(v.Links[--i].Path.Ptr());
        return -1;
    }
    return 0;
}
} // namespace

HRESULT COutMultiVolStream::Close() {
    // The volumes get their names together, in a child that a kill of this process does not stop,
    // so a killed run leaves all of them or none.
    CVolumeLinks links;
    // Holds indices into Volumes in the same order as links.Links, so that after a success each
    // new name can be listed.
    std::vector<unsigned> linked;
    for (unsigned i = 0; i < Volumes.Size(); i++) {
        CAltStreamInfo &vol = Volumes[i];
        if (!vol.Unnamed || !vol.FileStream) continue;
        links.Links.emplace_back();
        vol.FileStream->File.UnnamedLinkSource(links.Links.back().Source);
        links.Links.back().Path = NName::GetOsPath(vol.Path);
        linked.push_back(i);
    }
    if (!links.Links.empty()) {
        // This value is reported when the run fails without a link having recorded its own errno.
        links.Error = EIO;
        if (NWindows::NFile::NIO::RunUnsplit(LinkVolumes, &links) != 0) return HRESULT_FROM_ERRNO(links.Error);
        // Once named, the volumes are listed like the other volumes, so a later failure removes
        // them.
        if (TempFiles)
            for (const unsigned i : linked)
                TempFiles->Paths.Add(Volumes[i].Path);
    }
    // Clearing this for every volume means a second Close links nothing, and SetSize deletes these
    // volumes by name.
    for (unsigned i = 0; i < Volumes.Size(); i++)
        Volumes[i].Unnamed = false;
    HRESULT res = S_OK;
    // Every stream is closed even after one fails; the last failing result is returned.
    for (unsigned i = 0; i < Volumes.Size(); i++) {
        COutFileStream *s = Volumes[i].FileStream;
        if (s) {
            const HRESULT res2 = s->Close();
            if (res2 != S_OK) res = res2;
        }
    }
    return res;
}

bool COutMultiVolStream::SetMTime(const FILETIME *mTime) {
    bool res = true;
    for (unsigned i = 0; i < Volumes.Size(); i++) {
        COutFileStream *s = Volumes[i].FileStream;
        if (s && !s->File.SetMTime(mTime)) res = false;
    }
    return res;
}

HRESULT COutMultiVolStream::Write(const void *data, UInt32 size, UInt32 *processedSize) {
    if (processedSize) *processedSize = 0;
    if (size == 0) return S_OK;
    if (Sizes.IsEmpty()) return E_FAIL;
    for (;;) {
        // After Seek or SetSize the offset is counted from volume 0, so whole volumes are skipped:
        // with 100-byte volumes, offset 250 lands at offset 50 of the third.
        while (_streamIndex < Volumes.Size()) {
            const UInt64 volSize = VolumeSize(_streamIndex);
            if (_offsetInVolume >= volSize) {
                _offsetInVolume -= volSize;
                _streamIndex++;
                continue;
            }
            CAltStreamInfo &vol = Volumes[_streamIndex];
            if (_offsetInVolume != vol.FilePos) {
                RINOK(vol.Stream->Seek((Int64)_offsetInVolume, STREAM_SEEK_SET, nullptr))
                vol.FilePos = _offsetInVolume;
            }
            // One call writes into one volume only, up to its end: with volSize 100, FilePos 90
            // and size 30, 10 bytes go out and processedSize is 10.
            UInt32 cur = size;
            const UInt64 rem = volSize - vol.FilePos;
            if (cur > rem) cur = (UInt32)rem;
            UInt32 done = 0;
            RINOK(vol.Stream->Write(data, cur, &done))
            vol.FilePos += done;
            _offsetInVolume += done;
            _absPos += done;
            if (_length < _absPos) _length = _absPos;
            if (vol.DataSize < _offsetInVolume) vol.DataSize = _offsetInVolume;
            if (processedSize) *processedSize += done;
            if (vol.FilePos == volSize) {
                _streamIndex++;
                _offsetInVolume = 0;
            }
            // A write that moves nothing fails rather than report success.
            if (cur != 0 && done == 0) return E_FAIL;
            return S_OK;
        }

        // This is reached only past the last volume, so the new volume's index equals
        // _streamIndex; the loop then runs again and adds more volumes if the position lies beyond
        // this one too.
        CAltStreamInfo &vol = Volumes.AddNew();
        vol.Path = GetVolumeName(Prefix, _streamIndex);
        COutFileStream *impl = new COutFileStream;
        CMyComPtr<IOutStream> holder = impl;
        // A name that is taken is refused now, not after the whole archive was written.
        struct stat st;
        const AString osPath = NName::GetOsPath(vol.Path);
        // lstat also finds a dangling symbolic link under the name.
        if (lstat(osPath, &st) == 0) {
            Volumes.DeleteBack();
            return HRESULT_FROM_ERRNO(EEXIST);
        }
        UString folder = vol.Path;
        folder.DeleteFrom((unsigned)(folder.ReverseFind_PathSepar() + 1));
        // With no separator in the path the folder is empty. If an unnamed file cannot be made,
        // the volume is created under its name and listed for removal.
        if (CArchiveTempFile::CreateUnnamedFile(impl->File, folder)) {
            vol.Unnamed = true;
        } else {
            if (!impl->File.Create(vol.Path, false)) {
                const int e = errno;
                Volumes.DeleteBack();
                return HRESULT_FROM_ERRNO(e);
            }
            if (TempFiles) TempFiles->Paths.Add(vol.Path);
        }
        vol.FileStream = impl;
        vol.Stream = holder;
    }
}

HRESULT COutMultiVolStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
    UInt64 pos = 0;
    // A refused position leaves everything as it was; taking it would send the next write
    // through endless empty volumes.
    RINOK(ComputeSeekPosition(offset, seekOrigin, _absPos, _length, pos))
    _absPos = pos;
    _offsetInVolume = pos;
    _streamIndex = 0;
    if (newPosition) *newPosition = pos;
    return S_OK;
}

HRESULT COutMultiVolStream::SetSize(UInt64 newSize) {
    unsigned i = 0;
    UInt64 rem = newSize;
    // With data sizes 100, 100 and 100 and a newSize of 150, the first volume stays, the second is
    // cut to 50 and the third is deleted; a newSize at or past the total changes no volume.
    while (i < Volumes.Size()) {
        CAltStreamInfo &vol = Volumes[i];
        if (rem < vol.DataSize) {
            RINOK(vol.Stream->SetSize(rem))
            vol.DataSize = rem;
            i++;
            while (i < Volumes.Size()) {
                CAltStreamInfo &last = Volumes.Back();
                // An unnamed volume has no name on disk, so only its stream is released.
                last.Stream.Release();
                if (!last.Unnamed) NDir::DeleteFileAlways(last.Path);
                Unlist(TempFiles, last.Path);
                Volumes.DeleteBack();
            }
            break;
        }
        rem -= vol.DataSize;
        i++;
    }
    // The position stays where it was and is counted again from volume 0 on the next Write.
    _offsetInVolume = _absPos;
    _streamIndex = 0;
    _length = newSize;
    return S_OK;
}
