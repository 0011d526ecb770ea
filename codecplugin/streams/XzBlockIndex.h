#pragma once

// The blocks of an xz file, read from the indexes at its streams' ends. A stream written in several
// blocks (xz -T) can then be decoded from any of its blocks on, so that a seek far ahead or back in
// a large .tar.xz does not decode everything in front of it again.
#include "archive/IStream.h"
#include "streams/StreamDecoder.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace NPlugin {

// The stream a block restart point lies in: what it takes to hand the library a stream made of the
// blocks from that one on.
struct CXzStreamBlocks {
    UInt32 check = 0;                             // the check type in the stream's flags
    UInt64 indexStart = 0;                        // where the stream's own index starts in the source
    UInt64 end = 0;                               // where its footer ends
    std::vector<std::pair<UInt64, UInt64>> sizes; // unpadded and uncompressed size of each block
};

class CXzBlockIndex {
    struct CStream {
        UInt64 inPos = 0;
        UInt64 outPos = 0;
        std::shared_ptr<CXzStreamBlocks> blocks;
        std::vector<std::pair<UInt64, UInt64>> starts; // where each block starts: in the source, decoded
    };
    std::vector<CStream> _streams;
    UInt64 _inSize = 0;
    UInt64 _outSize = 0;

public:
    // Reads the indexes of the streams that fill the first size bytes of source; false when they
    // cannot be read or hold more than the decoder would ever use.
    bool Read(IInStream *source, std::mutex *sourceLock, UInt64 size);
    // Adds the restart points of the streams the open pass decoded through, once the index agrees
    // with that pass: where it started each stream (streamStarts, decoded and source position of all
    // but the first) and, after a clean end, the decoded size and where the data ends. A stream the
    // pass stopped in gets only its start. False, with nothing added, where they disagree.
    bool AddPoints(const std::vector<std::pair<UInt64, UInt64>> &streamStarts, bool clean, UInt64 decodedSize,
                   UInt64 dataEnd, CRestartPoints &points) const;
    // What the library gets in place of the stream around the blocks from `first` on: a stream
    // header, and an index and footer of just those blocks. False when they cannot be made.
    static bool Frame(const CXzStreamBlocks &stream, size_t first, std::vector<Byte> &head, std::vector<Byte> &tail);
};

} // namespace NPlugin
