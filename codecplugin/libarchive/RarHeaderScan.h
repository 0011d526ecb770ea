#pragma once

// What libarchive does not say of a RAR archive, read from its headers: encrypted headers, a solid
// RAR4 archive, and per entry whether its data is encrypted or packed by a method the library
// cannot decode (the RAR 1.5 and 2.x methods, RAR5 packing versions past the first). The entries come
// in the order the library lists them, but for a RAR5 entry continued from a volume before the one
// opened, which the library passes over; an entry names the item a RAR5 file copy repeats, which the
// library does not say; an entry carries what the library cannot list itself (its
// name, size, time and kind) in a solid RAR4 archive or in such a volume.
#include "archive/IStream.h"
#include "common/MyWindows.h"

#include <string>
#include <vector>

namespace NPlugin {

struct CRarEntryInfo {
    std::string path; // UTF-8, "/" between parts
    UInt64 size = 0;
    UInt32 dosTime = 0;
    UInt32 unixTime = 0; // RAR5, 0 when not given
    UInt32 attrib = 0;
    Byte hostOs = 0;
    bool isDir = false;
    bool encrypted = false;
    bool methodUnsupported = false;
    bool solid = false;     // its data continues the entries before it (RAR4)
    bool continued = false; // its data begins in a volume before the one opened, which was not read
    // A RAR5 file copy: its data is that of the earlier item named copyOf, and none is stored with it.
    bool isCopy = false;
    std::string copyOf;
};

// A RAR5 variable-length number at pos, which moves past it; false when it runs past size.
bool ReadRarVint(const Byte *p, size_t size, size_t &pos, UInt64 &value);

struct CRarHeaderScan {
    bool headersEncrypted = false;
    bool solid = false; // the RAR4 main header says so
    std::vector<CRarEntryInfo> entries;
    unsigned volumes = 0; // scanned so far

    // Adds what one volume holds, the volume opened first. Entries continued from an earlier volume are
    // new ones only in the volume opened: there, the volumes they began in were not read.
    HRESULT Scan(IInStream *stream, UInt64 size);
};

} // namespace NPlugin
