#pragma once

#include <string>

#include "archive/IStream.h"
#include "common/MyCom.h"
#include "common/MyWindows.h"

// An output stream over a descriptor that the extraction opened itself (relative to its output
// folder, without following links). Times and mode go to the descriptor, never to a path.
class COutFdStream : public IOutStream, public CMyUnknownImp {
    int _fd;
    UInt64 _processed;
    int _writeError;
    bool _inMemory;
    std::string _data; // in memory: what was written, up to kMaxInMemory bytes

public:
    // More than any link target the system takes.
    static const unsigned kMaxInMemory = 4096;

    explicit COutFdStream(int fd) : _fd(fd), _processed(0), _writeError(0), _inMemory(false) {}
    // Keeps what is written in memory, no file at all: a link's target, made into the link itself.
    static COutFdStream *InMemory() {
        COutFdStream *s = new COutFdStream(-1);
        s->_inMemory = true;
        return s;
    }
    bool IsInMemory() const { return _inMemory; }
    // All that was written, when it fitted.
    bool GetData(std::string &data) const {
        data = _data;
        return _processed == _data.size();
    }
    ~COutFdStream() override { Close(); }

    COM_UNKNOWN_IMP(ISequentialOutStream, IOutStream)

    HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override;
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override;
    HRESULT SetSize(UInt64 newSize) override;

    int Fd() const { return _fd; }
    UInt64 ProcessedSize() const { return _processed; }
    // The errno of the first write that failed, else 0: the file then holds less than was given.
    int WriteError() const { return _writeError; }
    // Null times are left as they are; the creation time has no place on Linux.
    bool SetTimes(const FILETIME *aTime, const FILETIME *mTime);
    bool Close();
};
