#pragma once

// Writes a new zip straight to the output as the compressor hands over each entry's data, with no
// temporary copy: local headers, data, central directory, zip64 records where sizes, offsets or the
// number of entries need them. An entry that fits one compression job gets its header with the
// final sizes; a larger one gets them afterwards, in place when the output can seek and in a data
// descriptor when it cannot. Everything goes out through a 1 MiB buffer. An update puts the old
// archive's kept entries in front, copied as they stand, with their central records made elsewhere.
#include "zip/ZipCompressor.h"
#include "common/MyCom.h"

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace NPlugin {

// Whether a name is UTF-8 with characters beyond ASCII: such names get the UTF-8 flag.
bool IsUtf8NonAscii(const std::string &s);

class CZipDirectWriter : public IZipEntrySink {
public:
    struct CEntry {
        std::string name; // as stored; a folder's ends in '/'
        Int64 mtime = 0;  // Unix time
        UInt32 externalAttributes = 0;
        bool sizeKnown = false;
        UInt64 sizeHint = 0;

        // Filled as the entry is written.
        UInt16 method = 0;
        UInt16 flags = 0;
        UInt32 crc = 0;
        UInt64 packSize = 0;
        UInt64 size = 0;
        UInt64 offset = 0;
        bool zip64Local = false;
        bool descriptor = false;
    };

private:
    CMyComPtr<ISequentialOutStream> _out;
    CMyComPtr<IOutStream> _outSeek;
    UInt64 _base = 0;
    const CZipCompressor *_compressor = nullptr;
    std::vector<Byte> _buf;
    UInt64 _pos = 0;  // bytes written so far, buffered ones included
    UInt64 _bias = 0; // added to positions to give the offsets the headers record
    std::vector<CEntry> _entries;
    std::unordered_set<std::string> _names;
    std::function<HRESULT()> _writeKept;
    UInt64 _numKept = 0;
    std::string _comment;

    HRESULT Put(const void *data, size_t size);
    HRESULT Flush();
    HRESULT Patch(UInt64 pos, const void *data, size_t size);
    HRESULT WriteLocalHeader(CEntry &e);

public:
    explicit CZipDirectWriter(ISequentialOutStream *out);
    HRESULT Begin(const CZipCompressor *compressor);
    // The next entry, in the compressor's order; E_INVALIDARG for a name already taken.
    HRESULT Expect(CEntry entry);
    // The entry last expected gets no data after all.
    void ForgetLast() {
        _names.erase(_entries.back().name);
        _entries.pop_back();
    }
    HRESULT EntryData(size_t entry, const Byte *data, size_t size, bool first, bool last) override;
    // Where the next byte goes, counted from the archive's start.
    UInt64 Position() const { return _pos; }
    // The offset the headers record for Position(): an archive behind a stub may count its offsets
    // from the start of the file, and an update keeps that.
    UInt64 Offset() const { return _pos + _bias; }
    void SetOffsetBias(UInt64 bias) { _bias = bias; }
    HRESULT Write(const void *data, size_t size) { return Put(data, size); }
    // Copies size bytes of in from pos: in the kernel where both are plain files. step is told the
    // bytes copied so far every few MiB; a result other than S_OK ends the copy.
    HRESULT CopyFrom(IInStream *in, UInt64 pos, UInt64 size, const std::function<HRESULT(UInt64)> &step);
    // A kept entry's name: no new entry may take it. False when another kept entry has it already.
    bool ReserveName(const std::string &name) { return _names.insert(name).second; }
    // Writes the central records of count kept entries (through Write) before those of the new ones.
    void SetKeptRecords(std::function<HRESULT()> write, UInt64 count) {
        _writeKept = std::move(write);
        _numKept = count;
    }
    void SetComment(std::string comment) { _comment = std::move(comment); }
    // Central directory and end records; an archive without entries is the end record alone.
    HRESULT End();
};

} // namespace NPlugin
