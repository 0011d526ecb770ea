#pragma once

// libarchive refuses a tar header whose checksum field carries other bytes behind the NUL or space
// that ends its digits; GNU tar reads such a field up to that end. The mender follows the chain of
// headers through the bytes the reader is handed and clears what follows the digits of each header
// whose checksum holds, so that the library reads it as GNU tar does. Entry data is never touched: only
// blocks that stand where the chain puts a header.
#include "common/MyWindows.h"

#include <stddef.h>

namespace NPlugin {

class CTarChecksumMender {
    UInt64 _next = 0;         // where the next header stands
    UInt64 _sizeOverride = 0; // from a pax record, for the header that follows
    bool _haveOverride = false;
    bool _lost = false;       // off the chain: nothing more is touched
    bool _extensions = false; // a GNU sparse extension block comes next
    UInt64 _dataAfter = 0;    // the data behind the extension blocks
    // A pax header's records, looked at for the size of the entry after it.
    bool _pendingPax = false;
    UInt64 _paxStart = 0;
    UInt64 _paxSize = 0;

    void Header(Byte *h, UInt64 pos);

public:
    // The bytes at pos of the stream, just read.
    void Pass(Byte *data, UInt64 pos, size_t size);
};

} // namespace NPlugin
