#pragma once

// The decompressed data of a single-stream archive as a seekable stream, so that the program can
// open the archive inside it (a tar inside a gzip). Data kept by the open pass is read from there.
// Otherwise a thread of its own decodes ahead of the reader, a bounded number of blocks; a seek
// back, or far ahead, starts decoding again from the nearest restart point the open pass left.
#include "streams/StreamDecoder.h"
#include "archive/IStream.h"
#include "common/MyCom.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace NPlugin {

// Private to the plug-in: a decoded stream hands the keep budget of its open to a stream level
// opened inside it.
struct IDecodedStreamBudget : public IUnknown {
    virtual std::shared_ptr<CKeepBudget> KeepBudget() = 0;
};
inline constexpr GUID IID_IDecodedStreamBudget = {
    0x6A3C90E1, 0x52B7, 0x4D0F, {0x9E, 0x21, 0x7B, 0x44, 0xC5, 0x08, 0xA3, 0x6D}};

class CDecodedInStream : public IInStream, public IStreamGetSize, public IDecodedStreamBudget, public CMyUnknownImp {
public:
    // What the decoding thread keeps ahead of the reader at most: one block, and more as far as the
    // keep budget of the open gives them.
    static const size_t kBlockSize = 1 << 20;
    static const size_t kAheadBlocks = 12;

private:
    struct CBlock {
        UInt64 pos = 0;
        std::vector<Byte> data;
        UInt64 End() const { return pos + data.size(); }
    };
    CMyComPtr<IInStream> _source;
    std::shared_ptr<std::mutex> _sourceLock;
    UInt64 _sourceSize;
    int _filterCode;
    std::shared_ptr<const CDecodedChunks> _kept; // the whole decoded data, when the open pass kept it
    std::shared_ptr<const CRestartPoints> _points;
    std::shared_ptr<CKeepBudget> _budget;
    UInt64 _size;
    UInt64 _pos = 0;
    size_t _aheadBlocks = 1;
    size_t _takenBlocks = 0; // taken from the budget

    // Shared with the decoding thread.
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<CBlock> _ready; // in order and without gaps
    std::vector<std::vector<Byte>> _spare;
    unsigned _generation = 0; // counts the restarts: the thread drops blocks of an older one
    const CRestartPoint *_startPoint = nullptr;
    UInt64 _startPos = 0;
    UInt64 _decodedTo = 0; // where the thread's decoding has got
    UInt64 _wanted = 0;    // decoded bytes before this are dropped rather than queued
    bool _ended = false;   // nothing more comes in this generation
    HRESULT _error = S_OK;
    bool _stop = false;
    bool _started = false;
    std::thread _thread;

    void Decode();
    void RestartAt(UInt64 pos);

public:
    CDecodedInStream(IInStream *source, std::shared_ptr<std::mutex> sourceLock, UInt64 sourceSize, int filterCode,
                     UInt64 size, std::shared_ptr<const CDecodedChunks> kept,
                     std::shared_ptr<const CRestartPoints> points, std::shared_ptr<CKeepBudget> budget);
    virtual ~CDecodedInStream();

    COM_UNKNOWN_IMP(IInStream, IStreamGetSize, IDecodedStreamBudget)

    HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override;
    HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override;
    HRESULT GetSize(UInt64 *size) override;
    std::shared_ptr<CKeepBudget> KeepBudget() override { return _budget; }
};

} // namespace NPlugin
