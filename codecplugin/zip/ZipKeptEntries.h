#pragma once

// The entries an update keeps of an old zip, copied as they stand without a zip library: each run
// of neighbouring kept entries in one piece (local headers, data, data descriptors and whatever lies
// up to the next entry), their central records taken over with the offsets they get in the new
// archive. A renamed entry gets a local header and a central record with its new name; the rest of
// both stays as it was.
#include "zip/ZipDirectWriter.h"
#include "zip/ZipDirectory.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace NPlugin {

class CZipKeptEntries {
    struct CPlace {
        UInt64 start; // of the local header in the stream
        UInt64 end;   // where the next entry or the directory starts
        UInt32 index;
    };
    IInStream *_in;
    const CZipListing &_listing;
    Int64 _shift;
    class CRecordReader;
    std::vector<Byte> _buf; // for reading the old central directory
    // The names of entries that the listing has by their Unicode path field, as stored.
    std::unordered_map<UInt32, std::string> _rawNames;
    std::vector<CPlace> _places;  // by start
    std::vector<UInt32> _placeOf; // each entry's place
    std::vector<UInt64> _newOffset;
    std::vector<bool> _copied;
    std::unordered_map<UInt32, std::string> _renames;
    int _aesStrength = 0;

    HRESULT CopyRenamed(const CPlace &place, const std::string &name, CZipDirectWriter &out,
                        const std::function<HRESULT(UInt64)> &step);
    void AppendRecord(UInt32 index, const Byte *record, std::vector<Byte> &records) const;

public:
    CZipKeptEntries(IInStream *in, const CZipListing &listing, Int64 shift)
        : _in(in), _listing(listing), _shift(shift) {}
    // Reads the old central directory. usable is false for an archive this copy does not serve:
    // entries on other volumes, in front of firstByte (a stream position) or after the directory,
    // two entries at one place.
    HRESULT Prepare(UInt64 firstByte, bool &usable);
    // The strongest WinZip AES key of the entries, 1 to 3 for 128 to 256 bits; 0 without AES entries.
    int AesStrength() const { return _aesStrength; }
    // The name as the central record stores it.
    std::string Name(UInt32 index) const;
    // The entry is written under this name (as stored; a folder's ends in '/').
    void Rename(UInt32 index, std::string name) { _renames[index] = std::move(name); }
    // The bytes that copying these entries reads.
    UInt64 Bytes(const std::vector<UInt32> &indices) const;
    // Copies the entries to out in the order they lie, each once over all calls. step is told the
    // bytes copied so far in this call.
    HRESULT Copy(std::vector<UInt32> indices, CZipDirectWriter &out, const std::function<HRESULT(UInt64)> &step);
    UInt64 NumCopied() const;
    // The central records of every entry copied, in the old directory's order.
    HRESULT WriteCentralRecords(CZipDirectWriter &out);
};

} // namespace NPlugin
