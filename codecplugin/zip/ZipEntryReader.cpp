/*
 * Reads one zip entry's decoded bytes, either through libzip or straight from the archive's
 * stream. Open (libzip) or OpenPlain (stream) fills a stat, the size counters and the decoder
 * choice. Read then either passes libzip's own output through, cut to the declared size
 * (kLibrary), or calls ReadDecoded. ReadDecoded has Decode run the chosen decoder on packed bytes
 * that ReadRaw brings into the input buffer, which may be shared between entries. At the end,
 * Finish compares the running CRC and, for an AES entry opened with a password, reads the entry
 * again raw to verify its authentication code. A decoding failure met after some output is held in
 * _pendingError, so the good bytes are handed out first.
 */
#include "zip/ZipEntryReader.h"

#include "StreamUtils.h"

#include <algorithm>
#include <isa-l/crc.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

namespace NPlugin {

namespace {

// The size of each refill of the input buffer and of each chunk the HMAC is fed: 64 KiB.
const size_t kInputChunk = 1 << 16;
// Compression method numbers as zip headers store them.
const zip_uint16_t kMethodStore = 0;
const zip_uint16_t kMethodDeflate = 8;
const zip_uint16_t kMethodBzip2 = 12;
const zip_uint16_t kMethodLzma = 14;
const zip_uint16_t kMethodZstd = 93;
const zip_uint16_t kMethodXz = 95;

// A stat without the encryption-method field counts as not AES.
bool IsAes(const zip_stat_t &st) {
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
           (st.encryption_method == ZIP_EM_AES_128 || st.encryption_method == ZIP_EM_AES_192 ||
            st.encryption_method == ZIP_EM_AES_256);
}

// Any method other than AES-128 or AES-192 gives 32; every caller in this file reaches it only for
// an entry that IsAes accepts.
unsigned AesKeySize(const zip_stat_t &st) {
    return st.encryption_method == ZIP_EM_AES_128 ? 16 : st.encryption_method == ZIP_EM_AES_192 ? 24 : 32;
}

// libzip leaks the layers it built when it refuses an entry's cipher after being given a password:
// such an entry is refused here before libzip builds anything.
zip_file_t *OpenFile(zip_t *za, zip_uint64_t index, zip_flags_t flags, const char *password, const zip_stat_t &st) {
    // Without a password there is no cipher to check up front, and libzip opens the entry
    // directly.
    if (!password) return zip_fopen_index(za, index, flags);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
        !zip_encryption_method_supported(st.encryption_method, 0)) {
        // The error is set on the archive, so callers read it through zip_get_error as they would
        // any libzip failure.
        zip_error_set(zip_get_error(za), ZIP_ER_ENCRNOTSUPP, 0);
        return nullptr;
    }
    return zip_fopen_index_encrypted(za, index, flags, password);
}

// Reads exactly size bytes; a stored entry read raw is never read past its end, where libzip would
// check the CRC of what it handed out.
bool ReadExactly(zip_file_t *f, Byte *buf, UInt64 size, int &error) {
    // zip_fread may hand back fewer bytes than asked, so it is called until size is reached. A 0
    // before then counts as ZIP_ER_EOF, and a negative return takes the file's libzip error.
    while (size != 0) {
        const zip_int64_t n = zip_fread(f, buf, static_cast<zip_uint64_t>(size));
        if (n <= 0) {
            error = n < 0 ? zip_error_code_zip(zip_file_get_error(f)) : ZIP_ER_EOF;
            return false;
        }
        buf += n;
        size -= static_cast<UInt64>(n);
    }
    return true;
}

// The WinZip AES authentication code: HMAC-SHA1 of the encrypted data under the second key that
// the password gives, its first 10 bytes stored after the data. A ZIP_ER_ code.
int CheckAesAuthentication(zip_t *za, zip_uint64_t index, const zip_stat_t &st, const std::string &password) {
    // The salt is half the key: 8, 12 or 16 bytes. The overhead adds the 2 verifier bytes and the
    // 10-byte code, so AES-256 has 16+2+10 = 28. A comp_size of 100 then leaves 72 ciphertext
    // bytes for the HMAC.
    const unsigned keySize = AesKeySize(st), saltSize = keySize / 2;
    const UInt64 overhead = saltSize + 2 + 10;
    // A size too small for the salt, the verifier and the code cannot be authenticated, and it is
    // reported as damaged data.
    if (!(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size < overhead) return ZIP_ER_COMPRESSED_DATA;
    // Opened with ZIP_FL_ENCRYPTED and no password, so the bytes come in order as stored: salt,
    // verifier, ciphertext, code.
    zip_file_t *f = zip_fopen_index(za, index, ZIP_FL_ENCRYPTED);
    if (!f) {
        const int code = zip_error_code_zip(zip_get_error(za));
        // Cleared so that this failure is not left on za for later libzip calls.
        zip_error_clear(za);
        return code;
    }
    int error = ZIP_ER_OK;
    // Room for the largest salt and the 2 verifier bytes, read in one go.
    Byte salt[16 + 2];
    // PBKDF2 yields the cipher key, the HMAC key and 2 verifier bytes: at most 2*32+2.
    Byte keys[2 * 32 + 2];
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // A failed fetch leaves ctx null as well, and both are reported as a memory error.
    if (!ctx)
        error = ZIP_ER_MEMORY;
    else if (ReadExactly(f, salt, saltSize + 2, error)) {
        // 1000 rounds of PBKDF2-HMAC-SHA1 over the salt. The HMAC key is the second keySize bytes,
        // at keys+keySize.
        if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltSize),
                                   1000, static_cast<int>(2 * keySize + 2), keys) != 1 ||
            EVP_MAC_init(ctx, keys + keySize, keySize, params) != 1)
            error = ZIP_ER_INTERNAL;
    }
    std::vector<Byte> buf(kInputChunk);
    // Runs only while no error is set, so a failed salt read or key setup skips the hashing.
    for (UInt64 left = st.comp_size - overhead; error == ZIP_ER_OK && left != 0;) {
        const size_t chunk = static_cast<size_t>(std::min<UInt64>(left, buf.size()));
        if (!ReadExactly(f, buf.data(), chunk, error)) break;
        if (EVP_MAC_update(ctx, buf.data(), chunk) != 1) error = ZIP_ER_INTERNAL;
        left -= chunk;
    }
    Byte stored[10];
    Byte computed[EVP_MAX_MD_SIZE];
    size_t computedSize = 0;
    // The 10 stored bytes are read only once all the ciphertext is hashed. They are compared in
    // constant time with the start of the SHA-1 HMAC, and a mismatch is reported as ZIP_ER_CRC.
    if (error == ZIP_ER_OK && ReadExactly(f, stored, sizeof(stored), error)) {
        if (EVP_MAC_final(ctx, computed, &computedSize, sizeof(computed)) != 1 || computedSize < sizeof(stored))
            error = ZIP_ER_INTERNAL;
        else if (CRYPTO_memcmp(computed, stored, sizeof(stored)) != 0)
            error = ZIP_ER_CRC;
    }
    // Reached on every path: the key bytes are wiped and the MAC objects and the raw file are
    // freed whether or not an error was set.
    OPENSSL_cleanse(keys, sizeof(keys));
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    zip_fclose(f);
    return error;
}

} // namespace

// The decoder is ended only when _started, because a failed start leaves nothing to end. Deflate
// needs nothing here, since its inflater belongs to the scratch.
CZipEntryReader::~CZipEntryReader() {
    if (_file) zip_fclose(_file);
    if (_started) {
        switch (_decoder) {
        case EDecoder::kBzip2:
            BZ2_bzDecompressEnd(&_bz);
            break;
        case EDecoder::kLzma:
        case EDecoder::kXz:
            lzma_end(&_lz);
            break;
        case EDecoder::kZstd:
            ZSTD_freeDStream(_zstd);
            break;
        default:
            break;
        }
    }
    // The passwords are overwritten before the strings release their memory.
    if (!_password.empty()) OPENSSL_cleanse(&_password[0], _password.size());
    if (!_reopenPassword.empty()) OPENSSL_cleanse(&_reopenPassword[0], _reopenPassword.size());
}

bool CZipEntryReader::Open(zip_t *za, zip_uint64_t index, const char *password, unsigned aesVersion) {
    _za = za;
    _index = index;
    // Every later choice here (method, sizes, CRC, cipher) rests on this stat.
    if (zip_stat_index(za, index, 0, &_st) != 0) {
        _error = zip_error_code_zip(zip_get_error(za));
        return false;
    }
    const bool aes = IsAes(_st);
    // Version 2 leaves the CRC out; where the version is not known, a CRC of 0 is taken for that.
    const bool crcLeftOut = aes && (aesVersion == 2 || (aesVersion == 0 && _st.crc == 0));
    // A stat without a method is read as Store.
    const zip_uint16_t method = (_st.valid & ZIP_STAT_COMP_METHOD) ? _st.comp_method : kMethodStore;
    // An unknown size leaves _left unbounded, so no read is ever cut.
    _left = (_st.valid & ZIP_STAT_SIZE) ? _st.size : UINT64_MAX;
    // Kept only for AES with a password; a non-empty _password is what makes Finish check the
    // authentication code.
    if (aes && password) _password = password;
    // Deflate is decoded here too, by ISA-L.
    if (!crcLeftOut && method != kMethodDeflate && zip_compression_method_supported(method, 0)) {
        // libzip decodes this entry itself: _decoder stays kLibrary and _checkCrc stays false, so
        // Read goes to zip_fread.
        _file = OpenFile(za, index, 0, password, _st);
        if (_file) return true;
        _error = zip_error_code_zip(zip_get_error(za));
        return false;
    }
    // Only the methods with a decoder here go on; any other is refused.
    if (method != kMethodStore && method != kMethodDeflate && method != kMethodBzip2 && method != kMethodLzma &&
        method != kMethodZstd && method != kMethodXz) {
        _error = ZIP_ER_COMPNOTSUPP;
        return false;
    }
    // Read compressed (still decrypted) and decoded here.
    _file = OpenFile(za, index, ZIP_FL_COMPRESSED, password, _st);
    if (!_file) {
        _error = zip_error_code_zip(zip_get_error(za));
        return false;
    }
    // Only an encrypted Deflate entry can need Reopen, which must open it again with the same
    // password.
    if (method == kMethodDeflate && password) {
        _encrypted = true;
        _reopenPassword = password;
    }
    // The CRC is checked here only where the stat has one and the AES version does not leave it
    // out.
    _checkCrc = (_st.valid & ZIP_STAT_CRC) && !crcLeftOut;
    // Under a cipher, comp_size still counts the cipher's framing. AES-128 adds 8+2+10 = 20, so a
    // comp_size of 120 leaves 100 bytes to copy; other encryption adds 12.
    if (method == kMethodStore) {
        // What the cipher adds in front and behind.
        const UInt64 added = !(_st.valid & ZIP_STAT_ENCRYPTION_METHOD) || _st.encryption_method == ZIP_EM_NONE ? 0
                             : aes ? AesKeySize(_st) / 2 + 2 + 10
                                   : 12;
        // A comp_size no larger than the framing leaves nothing to copy, rather than wrapping
        // below zero.
        _rawLeft = _st.comp_size > added ? _st.comp_size - added : 0;
    }
    return StartDecoder(method);
}

// Clear Store with equal sizes, or Deflate of any sizes.
bool CZipEntryReader::ReadsPlain(zip_uint16_t method, UInt64 packSize, UInt64 size) {
    return (method == kMethodStore && packSize == size) || method == kMethodDeflate;
}

bool CZipEntryReader::OpenPlain(IInStream *stream, const CZipPlainEntry &entry) {
    // The stat is built from the directory's fields so that Finish and Method behave as for a
    // libzip entry.
    zip_stat_init(&_st);
    _st.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    _st.size = entry.size;
    _st.comp_size = entry.packSize;
    _st.comp_method = entry.method;
    _st.crc = entry.crc;
    _st.encryption_method = ZIP_EM_NONE;
    // Also refuses a data range whose end would overflow 64 bits.
    if (!ReadsPlain(entry.method, entry.packSize, entry.size) || entry.dataStart > UINT64_MAX - entry.packSize) {
        _error = ZIP_ER_INTERNAL;
        return false;
    }
    _stream = stream;
    _streamStart = _streamPos = entry.dataStart;
    _streamEnd = entry.dataStart + entry.packSize;
    _left = entry.size;
    // _rawLeft bounds a Store copy, and for Deflate the packed size is also handed to the
    // inflater.
    _rawLeft = entry.packSize;
    _checkCrc = true;
    return StartDecoder(entry.method, entry.packSize);
}

zip_int64_t CZipEntryReader::ReadRaw(void *buf, size_t size) {
    if (_file) {
        const zip_int64_t n = zip_fread(_file, buf, size);
        if (n < 0) _rawError = zip_error_code_zip(zip_file_get_error(_file));
        return n;
    }
    // Clamped to the entry's packed data, so at its end 0 is returned as the end of the input.
    size = static_cast<size_t>(std::min<UInt64>(size, _streamEnd - _streamPos));
    if (size == 0) return 0;
    size_t got = 0;
    const HRESULT res = ReadStreamAt(_stream, _streamPos, buf, size, got);
    if (res != S_OK) {
        // The stream's HRESULT is kept for StreamResult, and the ZIP_ER_ code for Decode.
        _streamResult = res;
        _rawError = ZIP_ER_READ;
        return -1;
    }
    // The stream ends before the entry's data does.
    if (got == 0) {
        _rawError = ZIP_ER_EOF;
        return -1;
    }
    _streamPos += got;
    return static_cast<zip_int64_t>(got);
}

// Store and LZMA return before the buffer setup below: Store copies into the caller's buffer, and
// StartLzma sizes _in itself.
bool CZipEntryReader::StartDecoder(zip_uint16_t method, UInt64 packSize) {
    switch (method) {
    case kMethodStore:
        _decoder = EDecoder::kCopy;
        return true;
    case kMethodLzma:
        _decoder = EDecoder::kLzma;
        return StartLzma();
    default:
        break;
    }
    // _in refers to the scratch's input, so a buffer grown once is reused by later entries.
    if (_in.size() < kInputChunk) _in.resize(kInputChunk);
    bool ok = false;
    switch (method) {
    case kMethodDeflate:
        _decoder = EDecoder::kDeflate;
        // A scratch inflater is reset with this entry's packed size; a new one is made only the
        // first time.
        if (_scratch.inflater)
            _scratch.inflater->Reset(packSize);
        else {
            _scratch.inflater.reset(new CInflater(CInflater::EFormat::kRaw, true));
            _scratch.inflater->Reset(packSize);
        }
        ok = true;
        break;
    case kMethodBzip2:
        _decoder = EDecoder::kBzip2;
        // Zeroed so that bzip2 uses its default allocators; the two zeros ask for no verbosity and
        // for the normal, not the small, memory mode.
        memset(&_bz, 0, sizeof(_bz));
        ok = BZ2_bzDecompressInit(&_bz, 0, 0) == BZ_OK;
        break;
    case kMethodXz:
        _decoder = EDecoder::kXz;
        // No memory limit and no flags.
        ok = lzma_stream_decoder(&_lz, UINT64_MAX, 0) == LZMA_OK;
        break;
    case kMethodZstd:
        _decoder = EDecoder::kZstd;
        _zstd = ZSTD_createDStream();
        ok = _zstd && !ZSTD_isError(ZSTD_initDStream(_zstd));
        // Freed here because _started stays false, so the destructor will not free it.
        if (!ok && _zstd) ZSTD_freeDStream(_zstd);
        break;
    default:
        break;
    }
    _started = ok;
    // Every failed start is reported as a memory error.
    if (!ok) _error = ZIP_ER_MEMORY;
    return ok;
}

// The zip form of LZMA: two version bytes, the length of the properties, the properties, then the
// raw stream, ended by its end mark or by the entry's size.
bool CZipEntryReader::StartLzma() {
    Byte header[4 + 5];
    // The two version bytes, then the little-endian length of the properties.
    zip_int64_t got = ReadRaw(header, 4);
    if (got != 4) {
        _error = got < 0 ? _rawError : ZIP_ER_EOF;
        return false;
    }
    const unsigned propsSize = header[2] | (header[3] << 8);
    // Only the 5-byte LZMA1 properties are accepted.
    if (propsSize != 5) {
        _error = ZIP_ER_COMPRESSED_DATA;
        return false;
    }
    got = ReadRaw(header + 4, propsSize);
    if (got != static_cast<zip_int64_t>(propsSize)) {
        _error = got < 0 ? _rawError : ZIP_ER_EOF;
        return false;
    }
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header + 4, propsSize) != LZMA_OK) {
        _error = ZIP_ER_COMPRESSED_DATA;
        return false;
    }
    // The options liblzma allocated are freed once the decoder is built.
    const lzma_ret r = lzma_raw_decoder(&_lz, filters);
    free(filters[0].options);
    if (r != LZMA_OK) {
        _error = r == LZMA_MEM_ERROR ? ZIP_ER_MEMORY : ZIP_ER_COMPRESSED_DATA;
        return false;
    }
    _started = true;
    if (_in.size() < kInputChunk) _in.resize(kInputChunk);
    return true;
}

// The entry read again from its first byte, for zlib to take over from ISA-L.
bool CZipEntryReader::Reopen() {
    // An entry read from the stream just goes back to its data's start and drops any buffered
    // input.
    if (!_file) {
        _streamPos = _streamStart;
        _inPos = _inSize = 0;
        _inEnd = false;
        return true;
    }
    zip_fclose(_file);
    // libzip's file is closed and opened again with the same flags and password, which gives the
    // packed bytes from their first byte again.
    _file = OpenFile(_za, _index, ZIP_FL_COMPRESSED, _encrypted ? _reopenPassword.c_str() : nullptr, _st);
    if (!_file) return DecodeFail(zip_error_code_zip(zip_get_error(_za)));
    _inPos = _inSize = 0;
    _inEnd = false;
    return true;
}

// Refills the whole buffer from its start; a 0-byte read marks the end of the input for the
// decoders.
bool CZipEntryReader::FillInput() {
    const zip_int64_t n = ReadRaw(_in.data(), _in.size());
    if (n < 0) return DecodeFail(_rawError);
    _inPos = 0;
    _inSize = static_cast<size_t>(n);
    _inEnd = n == 0;
    return true;
}

bool CZipEntryReader::Decode(Byte *out, size_t size, size_t &produced) {
    produced = 0;
    // An error held back in an earlier call is returned before anything else.
    if (_pendingError != ZIP_ER_OK) return DecodeFail(_pendingError);
    if (_ended) return true;
    // Store copies packed bytes straight to out, at most _rawLeft of them.
    if (_decoder == EDecoder::kCopy) {
        if (_rawLeft == 0) {
            _ended = true;
            return true;
        }
        const zip_int64_t n = ReadRaw(out, static_cast<size_t>(std::min<UInt64>(size, _rawLeft)));
        if (n < 0) return DecodeFail(_rawError);
        produced = static_cast<size_t>(n);
        _rawLeft -= produced;
        _ended = _rawLeft == 0;
        return true;
    }
    while (produced < size) {
        // Refilled only once all input is used; after the input's end, the decoders run on empty
        // input to flush.
        if (_inPos == _inSize && !_inEnd && !FillInput()) return false;
        const Byte *in = _in.data() + _inPos;
        const size_t inSize = _inSize - _inPos;
        size_t used = 0, made = 0;
        bool end = false, failed = false, memory = false;
        switch (_decoder) {
        case EDecoder::kDeflate: {
            using EResult = CInflater::EResult;
            const EResult r =
                _scratch.inflater->Inflate(in, inSize, used, out + produced, size - produced, made, _inEnd);
            // The inflater asks to start over: the packed bytes are fed again from their first,
            // and the loop resumes.
            if (r == EResult::kRestart) {
                if (!Reopen()) return false;
                continue;
            }
            end = r == EResult::kStreamEnd;
            failed = r == EResult::kDataError || r == EResult::kCrcError || r == EResult::kMemError;
            memory = r == EResult::kMemError;
            break;
        }
        case EDecoder::kBzip2: {
            _bz.next_in = reinterpret_cast<char *>(const_cast<Byte *>(in));
            _bz.avail_in = static_cast<unsigned>(inSize);
            _bz.next_out = reinterpret_cast<char *>(out + produced);
            _bz.avail_out = static_cast<unsigned>(size - produced);
            const int r = BZ2_bzDecompress(&_bz);
            used = inSize - _bz.avail_in;
            made = size - produced - _bz.avail_out;
            end = r == BZ_STREAM_END;
            failed = r != BZ_OK && r != BZ_STREAM_END;
            memory = r == BZ_MEM_ERROR;
            break;
        }
        case EDecoder::kLzma:
        case EDecoder::kXz: {
            _lz.next_in = in;
            _lz.avail_in = inSize;
            _lz.next_out = out + produced;
            _lz.avail_out = size - produced;
            const lzma_ret r = lzma_code(&_lz, LZMA_RUN);
            used = inSize - _lz.avail_in;
            made = size - produced - _lz.avail_out;
            end = r == LZMA_STREAM_END;
            // LZMA_BUF_ERROR means no progress was possible, and it is left to the checks below,
            // which go by used, made and the input's end.
            failed = r != LZMA_OK && r != LZMA_STREAM_END && r != LZMA_BUF_ERROR;
            memory = r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR;
            break;
        }
        case EDecoder::kZstd: {
            ZSTD_inBuffer zin = {in, inSize, 0};
            ZSTD_outBuffer zout = {out + produced, size - produced, 0};
            const size_t r = ZSTD_decompressStream(_zstd, &zout, &zin);
            used = zin.pos;
            made = zout.pos;
            failed = ZSTD_isError(r);
            // An r of 0 means the frame is complete and flushed.
            if (!failed && r == 0 && zin.pos == zin.size) {
                // A frame ends here: the entry ends with it unless another frame follows.
                _inPos += used;
                produced += made;
                if (!_inEnd && !FillInput()) return false;
                // Only an input that ends right after a frame ends the entry; more bytes are
                // decoded as the next frame.
                if (_inPos == _inSize && _inEnd) _ended = true;
                if (_ended) return true;
                continue;
            }
            break;
        }
        default:
            break;
        }
        _inPos += used;
        produced += made;
        if (failed) {
            // What was decoded before the damage is handed out first.
            _pendingError = memory ? ZIP_ER_MEMORY : ZIP_ER_COMPRESSED_DATA;
            // With output in hand the call succeeds and the next one returns the held error; with
            // none, it fails now.
            return produced != 0 || DecodeFail(_pendingError);
        }
        if (end) {
            _ended = true;
            return true;
        }
        // The input has run out before the stream's end.
        if (used == 0 && made == 0 && _inPos == _inSize && _inEnd) return true;
        // No progress although input remains: the decoder is stuck on bad data.
        if (used == 0 && made == 0 && _inPos != _inSize) return DecodeFail(ZIP_ER_COMPRESSED_DATA);
    }
    return true;
}

zip_int64_t CZipEntryReader::ReadDecoded(Byte *buf, size_t size) {
    size_t produced = 0;
    // Once every declared byte has been handed out, one more byte is asked for, to tell a clean
    // end from an excess.
    if (_left == 0) {
        // Zip LZMA may end by the size alone. Other streams must end here: more is more than declared.
        if (_decoder != EDecoder::kLzma && !_ended) {
            Byte extra;
            if (!Decode(&extra, 1, produced)) return -1;
            // Any byte beyond the declared size fails the entry.
            if (produced != 0) return Fail(ZIP_ER_COMPRESSED_DATA);
            // Not at its end mark and with nothing more to give: the stream is cut short.
            if (!_ended) return Fail(ZIP_ER_EOF);
        }
        return Finish();
    }
    // Never asks for more than _left, so output stops exactly at the declared size.
    if (!Decode(buf, static_cast<size_t>(std::min<UInt64>(size, _left)), produced)) return -1;
    // The data ends before the declared size. A Deflate stream that ends there fails its CRC, as
    // unzip and libzip have it.
    if (produced == 0) return Fail(_ended && _decoder == EDecoder::kDeflate && _checkCrc ? ZIP_ER_CRC : ZIP_ER_EOF);
    // ISA-L's CRC-32 is zlib's, several times faster.
    if (_checkCrc) _crc = crc32_gzip_refl(_crc, buf, produced);
    _left -= produced;
    return static_cast<zip_int64_t>(produced);
}

zip_int64_t CZipEntryReader::Finish() {
    // Set first, so every later Read returns 0, even after a failure here.
    _finished = true;
    if (_checkCrc && _crc != _st.crc) return Fail(ZIP_ER_CRC);
    // Checked only after the CRC has passed, by reading the entry again raw.
    if (!_password.empty()) {
        const int code = CheckAesAuthentication(_za, _index, _st, _password);
        if (code != ZIP_ER_OK) return Fail(code);
    }
    return 0;
}

zip_int64_t CZipEntryReader::Read(void *buf, size_t size) {
    if (_finished) return 0;
    // Every decoder this reader runs, Store and stream reading included, goes through ReadDecoded.
    if (_decoder != EDecoder::kLibrary) return ReadDecoded(static_cast<Byte *>(buf), size);
    // libzip decodes past the declared size: the rest is cut off and the entry failed.
    if (_left == 0 && _tooLong) return Fail(ZIP_ER_COMPRESSED_DATA);
    const zip_int64_t n = zip_fread(_file, buf, size);
    if (n < 0) return Fail(zip_error_code_zip(zip_file_get_error(_file)));
    // On this path _checkCrc is false, so Finish checks only the AES code, where a password was
    // kept.
    if (n == 0) return Finish();
    // With _left at 10 and 16 bytes from libzip, 10 are returned and _tooLong is set, so the next
    // Read fails.
    if (static_cast<UInt64>(n) > _left) {
        _tooLong = true;
        if (_left == 0) return Fail(ZIP_ER_COMPRESSED_DATA);
        const zip_int64_t cut = static_cast<zip_int64_t>(_left);
        _left = 0;
        return cut;
    }
    _left -= static_cast<UInt64>(n);
    return n;
}

} // namespace NPlugin
