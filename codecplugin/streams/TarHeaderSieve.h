#pragma once

// Follows the chain of tar headers through a stream's decoded bytes as they pass at open, and keeps
// each header block with the records that ride on it (pax, long names), which the tar's reader reads
// when it lists. Nothing depends on the data being a tar: what is kept are the stream's own bytes at
// their own places, so a wrong guess costs memory and nothing else. The chain is left at the first
// block that is no header, at the end of the archive, or when the limit is reached.
#include "streams/DecodedExcerpts.h"

namespace NPlugin {

class CTarHeaderSieve {
    CDecodedExcerpts &_out;
    size_t _limit;
    UInt64 _next = 0;    // where the next header stands
    UInt64 _keepEnd = 0; // the records of the last header end here
    bool _stopped = false;
    Byte _block[512];
    size_t _have = 0; // of the header at _next
    bool _inPax = false;
    std::vector<Byte> _pax; // the records of a pax header, for the size of the entry after it
    UInt64 _sizeOverride = 0;
    bool _haveOverride = false;
    unsigned _zeroBlocks = 0;

    void Header(UInt64 pos);

public:
    CTarHeaderSieve(CDecodedExcerpts &out, size_t limit) : _out(out), _limit(limit) {}
    // The next size decoded bytes, which start at pos.
    void Feed(UInt64 pos, const Byte *data, size_t size);
};

} // namespace NPlugin
