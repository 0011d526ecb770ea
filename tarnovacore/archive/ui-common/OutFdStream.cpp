/*
 * Sends extracted output either to a descriptor or into a memory buffer. Write loops over partial
 * writes, retries on EINTR and remembers the first errno. In memory it keeps at most kMaxInMemory
 * bytes but counts everything, so GetData can tell whether all of it fitted.
 */
#include "OutFdStream.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "windows/TimeUtils.h"

HRESULT COutFdStream::Write(const void *data, UInt32 size, UInt32 *processedSize) {
    if (processedSize) *processedSize = 0;
    if (_inMemory) {
        // Appends only while nothing has been dropped. Example: with 4000 bytes kept, a 200-byte
        // write is counted but not stored (_processed 4200), and every later write is then skipped
        // too.
        if (_processed == _data.size() && size <= kMaxInMemory - _data.size()) _data.append((const char *)data, size);
        _processed += size;
        if (processedSize) *processedSize = size;
        return S_OK;
    }
    if (_fd < 0) return E_FAIL;
    const Byte *p = (const Byte *)data;
    UInt32 done = 0;
    while (done < size) {
        const ssize_t n = write(_fd, p + done, size - done);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (processedSize) *processedSize = done;
            _processed += done;
            // Only the first failure is kept; an errno of 0 becomes EIO so that WriteError stays
            // nonzero.
            if (_writeError == 0) _writeError = err != 0 ? err : EIO;
            return HRESULT_FROM_ERRNO(err);
        }
        done += (UInt32)n;
    }
    _processed += done;
    if (processedSize) *processedSize = done;
    return S_OK;
}

HRESULT COutFdStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
    if (seekOrigin > 2) return STG_E_INVALIDFUNCTION;
    if (_inMemory) return E_NOTIMPL;
    const off_t res = lseek(_fd, (off_t)offset, (int)seekOrigin);
    if (res < 0) return HRESULT_FROM_ERRNO(errno);
    if (newPosition) *newPosition = (UInt64)res;
    return S_OK;
}

HRESULT COutFdStream::SetSize(UInt64 newSize) {
    if (_inMemory) return E_NOTIMPL;
    if (ftruncate(_fd, (off_t)newSize) != 0) return HRESULT_FROM_ERRNO(errno);
    return S_OK;
}

bool COutFdStream::SetTimes(const FILETIME *aTime, const FILETIME *mTime) {
    if (_inMemory) return true;
    if (_fd < 0) return false;
    if (!aTime && !mTime) return true;
    struct timespec ts[2];
    ts[0].tv_sec = aTime ? (time_t)NWindows::NTime::FileTimeToUnixTime64(*aTime) : 0;
    // UTIME_OMIT leaves that time untouched; a given time loses its sub-second part.
    ts[0].tv_nsec = aTime ? 0 : UTIME_OMIT;
    ts[1].tv_sec = mTime ? (time_t)NWindows::NTime::FileTimeToUnixTime64(*mTime) : 0;
    ts[1].tv_nsec = mTime ? 0 : UTIME_OMIT;
    return futimens(_fd, ts) == 0;
}

bool COutFdStream::Close() {
    if (_fd < 0) return true;
    const int fd = _fd;
    // Cleared before closing, so the destructor's second Close returns true without closing again.
    _fd = -1;
    return close(fd) == 0;
}
