#pragma once

// Reads one zip entry's data through libzip. libzip decrypts every entry and decodes Store, Deflate
// and BZip2; other methods (LZMA, Zstandard, XZ) are read compressed, still decrypted, and decoded
// here. So is a WinZip AES entry of vendor version 2, whose CRC field is left out (libzip would
// check it): the authentication code stands for it. libzip does not check that code: it is checked
// here for every AES entry. No entry gives more than the size the directory declares. An entry in
// clear, stored or deflated, can be read straight from the archive's stream instead, without libzip.
#include "archive/IStream.h"
#include "coders/Inflater.h"
#include "common/MyWindows.h"

#include <bzlib.h>
#include <memory>
#include <lzma.h>
#include <string>
#include <vector>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

namespace NPlugin {

// What reading entry after entry can share: the input buffer and the inflater, made once for an
// archive rather than once for each of its entries.
struct CZipReadScratch {
    std::vector<Byte> input;
    std::unique_ptr<CInflater> inflater;
};

// An entry in clear as the central directory gives it, its data found behind its local header.
struct CZipPlainEntry {
    UInt64 dataStart = 0; // stream position of the packed data
    UInt64 packSize = 0;
    UInt64 size = 0;
    UInt32 crc = 0;
    zip_uint16_t method = 0;
};

class CZipEntryReader {
    enum class EDecoder { kLibrary, kCopy, kDeflate, kBzip2, kLzma, kXz, kZstd };

    zip_t *_za = nullptr;
    zip_uint64_t _index = 0;
    zip_stat_t _st;
    zip_file_t *_file = nullptr;
    EDecoder _decoder = EDecoder::kLibrary;
    bool _started = false; // the decoder's state is set up (and must be freed)
    CZipReadScratch _ownScratch;
    CZipReadScratch &_scratch;
    std::vector<Byte> &_in;
    bz_stream _bz;
    lzma_stream _lz = LZMA_STREAM_INIT;
    ZSTD_DStream *_zstd = nullptr;
    size_t _inPos = 0;
    size_t _inSize = 0;
    bool _inEnd = false;
    bool _ended = false;    // the decoder reached the end of its stream
    UInt64 _rawLeft = 0;    // what a stored entry has still to give
    UInt64 _left = 0;       // what the directory declares still to come
    bool _finished = false; // the end was reached and checked
    bool _tooLong = false;  // libzip gave more than declared
    UInt32 _crc = 0;
    bool _checkCrc = false;
    std::string _password;       // for the authentication code of an AES entry; empty otherwise
    std::string _reopenPassword; // an encrypted Deflate entry's, to read it again for zlib
    bool _encrypted = false;
    int _error = ZIP_ER_OK;
    int _pendingError = ZIP_ER_OK; // met after data that is still to be handed out
    // Where an entry opened with OpenPlain is read (stream positions), and the stream's failure.
    IInStream *_stream = nullptr;
    UInt64 _streamStart = 0;
    UInt64 _streamPos = 0;
    UInt64 _streamEnd = 0;
    HRESULT _streamResult = S_OK;
    int _rawError = ZIP_ER_OK; // of the last ReadRaw that failed

    zip_int64_t Fail(int code) {
        _error = code;
        return -1;
    }
    bool DecodeFail(int code) {
        _error = code;
        return false;
    }
    // Packed bytes of the entry, from libzip or the stream: 0 at their end, -1 on failure (_rawError).
    zip_int64_t ReadRaw(void *buf, size_t size);
    bool StartDecoder(zip_uint16_t method, UInt64 packSize = UINT64_MAX);
    bool StartLzma();
    bool FillInput();
    bool Reopen();
    // Decodes at most size bytes; produced may be 0 only at the end of the stream or of the input.
    bool Decode(Byte *out, size_t size, size_t &produced);
    zip_int64_t ReadDecoded(Byte *buf, size_t size);
    zip_int64_t Finish();

public:
    // scratch: buffers kept from entry to entry; null: the reader's own.
    explicit CZipEntryReader(CZipReadScratch *scratch = nullptr)
        : _scratch(scratch ? *scratch : _ownScratch), _in(_scratch.input) {
        zip_stat_init(&_st);
    }
    ~CZipEntryReader();
    CZipEntryReader(const CZipEntryReader &) = delete;
    CZipEntryReader &operator=(const CZipEntryReader &) = delete;

    // password: null for an entry in clear. aesVersion: the vendor version of the entry's WinZip AES
    // field, 0 when not known. False with Error() set when the entry cannot be read.
    bool Open(zip_t *za, zip_uint64_t index, const char *password, unsigned aesVersion);
    // An entry in clear, stored (its packed size its size) or deflated, read from stream as the
    // directory describes it. The stream must outlive the reader.
    bool OpenPlain(IInStream *stream, const CZipPlainEntry &entry);
    // Whether OpenPlain can read an entry of that method and sizes.
    static bool ReadsPlain(zip_uint16_t method, UInt64 packSize, UInt64 size);
    // The first failure of the stream an entry opened with OpenPlain is read from, S_OK when none.
    HRESULT StreamResult() const { return _streamResult; }
    // Bytes read, 0 at the end, -1 on failure (Error() tells which).
    zip_int64_t Read(void *buf, size_t size);
    // A ZIP_ER_ code.
    int Error() const { return _error; }
    // The entry's compression method, once Open has looked at it.
    zip_uint16_t Method() const { return (_st.valid & ZIP_STAT_COMP_METHOD) ? _st.comp_method : 0; }
};

} // namespace NPlugin
