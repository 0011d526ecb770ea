#pragma once

// A seekable stream read through a window of its bytes: many small reads that go forward through
// the stream (the local headers and data of small zip entries) cost one read of the stream per
// window rather than a seek and a read each. Reads of a window's size or more go to the stream as
// they are. The stream must not change while this object reads it.
#include "archive/IStream.h"
#include "common/MyCom.h"

#include <vector>

namespace NPlugin {

class CWindowInStream : public IInStream, public IStreamGetSize, public CMyUnknownImp {
    CMyComPtr<IInStream> _in;
    UInt64 _size;
    UInt64 _pos = 0;
    std::vector<Byte> _window;
    UInt64 _windowStart = 0;
    size_t _windowFill = 0;

public:
    CWindowInStream(IInStream *in, UInt64 size, size_t windowSize = 1 << 18);
    virtual ~CWindowInStream() {}

    COM_UNKNOWN_IMP(IInStream, IStreamGetSize)

    HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override;
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override;
    HRESULT GetSize(UInt64 *size) override;
};

} // namespace NPlugin
