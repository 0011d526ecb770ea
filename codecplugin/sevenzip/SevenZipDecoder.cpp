/*
 * Builds and runs the decoding chain for one 7z folder. Init turns the folder into a simple chain
 * with Chain, then stacks sources from the packed end upward. CPackSource reads the raw packed
 * bytes, and each coder becomes a stage that pulls from the one below it, so
 * CSevenZipDecoder::Read pulls from the top stage. Every stage writes into the one EDecodeError
 * owned by the decoder, and Fail keeps the first kind recorded. DecodeFolderToMemory runs a whole
 * small folder this way and checks its CRC.
 */
#include "sevenzip/SevenZipDecoder.h"

#include "PropVariantUtils.h"
#include "coders/Inflater.h"
#include "coders/LzmaCoder.h"
#include "sevenzip/SevenZipKey.h"
#include "sevenzip/SevenZipPpmdSource.h"
#include "common/MyCom.h"

#include <bzlib.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

namespace NPlugin {

using namespace NSevenZip;

namespace {

// Input buffer of each codec stage, 64 KiB. It is also the largest payload of one uncompressed
// LZMA2 chunk, whose 16-bit size field holds n - 1.
const size_t kInBlock = 1 << 16;

// Gives the packed stream from _pos on, at most _left bytes in all. Once _left reaches 0 it
// returns S_OK with no bytes, which is the normal end. A stream that runs dry before that sets
// kUnexpectedEnd and returns S_FALSE.
class CPackSource : public CSevenZipSource {
    CMyComPtr<IInStream> _stream;
    UInt64 _pos;
    UInt64 _left;
    EDecodeError *_error;

public:
    CPackSource(IInStream *stream, UInt64 pos, UInt64 size, EDecodeError *error)
        : _stream(stream), _pos(pos), _left(size), _error(error) {}
    HRESULT Read(Byte *data, size_t size, size_t &got) override {
        got = 0;
        if (size > _left) size = static_cast<size_t>(_left);
        if (size == 0) return S_OK;
        // Sought every time: nothing else reads this stream meanwhile, but its position is not ours.
        RINOK_PLUGIN(_stream->Seek(static_cast<Int64>(_pos), STREAM_SEEK_SET, nullptr));
        while (got < size) {
            UInt32 n = 0;
            // IInStream::Read takes a UInt32 count, so each call asks for at most 1 GiB.
            const UInt32 want = static_cast<UInt32>(size - got > (1u << 30) ? (1u << 30) : size - got);
            RINOK_PLUGIN(_stream->Read(data + got, want, &n));
            // A zero-byte read ends the loop, and what was got so far is still returned.
            if (n == 0) break;
            got += n;
        }
        _pos += got;
        _left -= got;
        if (got == 0) {
            *_error = EDecodeError::kUnexpectedEnd;
            return S_FALSE;
        }
        return S_OK;
    }
};

// A coder fed from the stage before it, giving at most outSize bytes.
class CCodecSource : public CSevenZipSource {
protected:
    // _up is the stage below. The bytes of _in between _inPos and _inSize are input not yet
    // consumed. _inEnd is set once the stage below has nothing more, and _ended once the codec has
    // reported its own end.
    std::unique_ptr<CSevenZipSource> _up;
    EDecodeError *_error;
    UInt64 _outSize;
    UInt64 _produced = 0;
    Byte _in[kInBlock];
    size_t _inPos = 0, _inSize = 0;
    bool _inEnd = false;
    bool _ended = false;

    // kContinue means the codec can go on, kEnd means its stream is finished, and kBad means the
    // data is broken.
    enum EStep { kContinue, kEnd, kBad };
    virtual EStep Step(const Byte *in, size_t inAvail, size_t &inUsed, Byte *out, size_t outAvail, size_t &outUsed,
                       bool finish) = 0;

    // Only the first error is kept, so a later stage cannot overwrite the cause found lower down.
    HRESULT Fail(EDecodeError e) {
        if (*_error == EDecodeError::kNone) *_error = e;
        return S_FALSE;
    }

public:
    CCodecSource(std::unique_ptr<CSevenZipSource> up, UInt64 outSize, EDecodeError *error)
        : _up(std::move(up)), _error(error), _outSize(outSize) {}

    // Loops until size bytes are given or _outSize bytes have been produced in all. A codec that
    // could produce more still stops exactly at the folder's declared size.
    HRESULT Read(Byte *data, size_t size, size_t &got) override {
        got = 0;
        while (got < size && _produced < _outSize) {
            if (_ended) return Fail(EDecodeError::kData); // the coder's data ended short of its size
            // Refilled before it runs dry: AES needs whole blocks of 16 bytes.
            if (_inSize - _inPos < 16 && !_inEnd) {
                // The unread tail moves to the front of _in, and the read fills the rest of the
                // buffer behind it.
                const size_t left = _inSize - _inPos;
                memmove(_in, _in + _inPos, left);
                _inPos = 0;
                size_t n = 0;
                const HRESULT r = _up->Read(_in + left, sizeof(_in) - left, n);
                if (r != S_OK && r != S_FALSE) return r;
                _inSize = left + n;
                // Bad data before us ends our input: what came before it is still decoded.
                if (n == 0 || r == S_FALSE) _inEnd = true;
            }
            size_t outAvail = size - got;
            // Example: _outSize 100, _produced 90, size 50: outAvail becomes 10.
            if (outAvail > _outSize - _produced) outAvail = static_cast<size_t>(_outSize - _produced);
            size_t inUsed = 0, outUsed = 0;
            const EStep s = Step(_in + _inPos, _inSize - _inPos, inUsed, data + got, outAvail, outUsed, _inEnd);
            _inPos += inUsed;
            got += outUsed;
            _produced += outUsed;
            // Broken data seen after the input has ended is reported as a cut stream, not as bad
            // data.
            if (s == kBad) return Fail(_inEnd ? EDecodeError::kUnexpectedEnd : EDecodeError::kData);
            if (s == kEnd) _ended = true;
            // With no progress, no more input and a codec still waiting, the loop could never
            // finish, so this is reported as unexpected end.
            if (inUsed == 0 && outUsed == 0 && _inEnd && s == kContinue) return Fail(EDecodeError::kUnexpectedEnd);
        }
        return S_OK;
    }
};

// liblzma raw decoder over a filter chain. Init must succeed before the first Read, and _active
// tells the destructor whether there is a decoder to free.
class CLzmaSource : public CCodecSource {
    lzma_stream _strm = LZMA_STREAM_INIT;
    bool _active = false;

public:
    CLzmaSource(std::unique_ptr<CSevenZipSource> up, UInt64 outSize, EDecodeError *error)
        : CCodecSource(std::move(up), outSize, error) {}
    ~CLzmaSource() override {
        if (_active) lzma_end(&_strm);
    }
    HRESULT Init(const lzma_filter *filters) {
        const lzma_ret r = lzma_raw_decoder(&_strm, filters);
        if (r == LZMA_MEM_ERROR) return E_OUTOFMEMORY;
        if (r != LZMA_OK) return Fail(EDecodeError::kUnsupported);
        _active = true;
        return S_OK;
    }
    EStep Step(const Byte *in, size_t inAvail, size_t &inUsed, Byte *out, size_t outAvail, size_t &outUsed,
               bool finish) override {
        _strm.next_in = in;
        _strm.avail_in = inAvail;
        _strm.next_out = out;
        _strm.avail_out = outAvail;
        // LZMA_FINISH is passed once the stage below has ended, so liblzma knows no more input
        // will come.
        const lzma_ret r = lzma_code(&_strm, finish ? LZMA_FINISH : LZMA_RUN);
        inUsed = inAvail - _strm.avail_in;
        outUsed = outAvail - _strm.avail_out;
        if (r == LZMA_STREAM_END) return kEnd;
        if (r == LZMA_OK) return kContinue;
        // Buffer error: no progress possible, which at the end of input means it ran out.
        if (r == LZMA_BUF_ERROR && finish) return kBad;
        // Before the input has ended, LZMA_BUF_ERROR only means it is waiting for more input.
        return r == LZMA_BUF_ERROR ? kContinue : kBad;
    }
};

// Raw Deflate through CInflater. A cut stream is left to the no-progress check in
// CCodecSource::Read.
class CDeflateSource : public CCodecSource {
    // The stage before may not be read twice: the inflater keeps what zlib would need to take over.
    CInflater _inflater{CInflater::EFormat::kRaw, false};

public:
    CDeflateSource(std::unique_ptr<CSevenZipSource> up, UInt64 outSize, EDecodeError *error)
        : CCodecSource(std::move(up), outSize, error) {}
    bool Ok() const { return true; }
    EStep Step(const Byte *in, size_t inAvail, size_t &inUsed, Byte *out, size_t outAvail, size_t &outUsed,
               bool finish) override {
        using EResult = CInflater::EResult;
        const EResult r = _inflater.Inflate(in, inAvail, inUsed, out, outAvail, outUsed, finish);
        if (r == EResult::kStreamEnd) return kEnd;
        // A cut stream shows as no progress at the end of the input.
        if (r == EResult::kOk || r == EResult::kUnexpectedEnd) return kContinue;
        return kBad;
    }
};

// libbz2 decompressor. If the init in the constructor fails, _active stays false, Ok reports it,
// and Init returns E_OUTOFMEMORY.
class CBzip2Source : public CCodecSource {
    bz_stream _bz;
    bool _active = false;

public:
    CBzip2Source(std::unique_ptr<CSevenZipSource> up, UInt64 outSize, EDecodeError *error)
        : CCodecSource(std::move(up), outSize, error) {
        memset(&_bz, 0, sizeof(_bz));
        _active = BZ2_bzDecompressInit(&_bz, 0, 0) == BZ_OK;
    }
    ~CBzip2Source() override {
        if (_active) BZ2_bzDecompressEnd(&_bz);
    }
    bool Ok() const { return _active; }
    EStep Step(const Byte *in, size_t inAvail, size_t &inUsed, Byte *out, size_t outAvail, size_t &outUsed,
               bool) override {
        _bz.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
        _bz.avail_in = static_cast<unsigned>(inAvail);
        _bz.next_out = reinterpret_cast<char *>(out);
        _bz.avail_out = static_cast<unsigned>(outAvail);
        const int r = BZ2_bzDecompress(&_bz);
        inUsed = inAvail - _bz.avail_in;
        outUsed = outAvail - _bz.avail_out;
        if (r == BZ_STREAM_END) {
            // Streams one after another (parallel writers join them so): the next one starts anew.
            BZ2_bzDecompressEnd(&_bz);
            memset(&_bz, 0, sizeof(_bz));
            _active = BZ2_bzDecompressInit(&_bz, 0, 0) == BZ_OK;
            if (!_active) return kBad;
            return kContinue;
        }
        // Every other libbz2 code, including errors about the data or memory, stops the stage as
        // bad data.
        return r == BZ_OK ? kContinue : kBad;
    }
};

// Passes bytes through unchanged. It never returns kEnd, so it stops when outSize bytes are given;
// input that runs out earlier leads to kUnexpectedEnd through the no-progress check.
class CCopySource : public CCodecSource {
public:
    using CCodecSource::CCodecSource;
    EStep Step(const Byte *in, size_t inAvail, size_t &inUsed, Byte *out, size_t outAvail, size_t &outUsed,
               bool) override {
        const size_t n = inAvail < outAvail ? inAvail : outAvail;
        memcpy(out, in, n);
        inUsed = outUsed = n;
        return kContinue;
    }
};

// AES-256-CBC decryption with padding turned off, so each whole 16-byte block of input gives
// exactly 16 bytes of output.
class CAesSource : public CCodecSource {
    EVP_CIPHER_CTX *_ctx;

public:
    CAesSource(std::unique_ptr<CSevenZipSource> up, UInt64 outSize, EDecodeError *error, const Byte key[32],
               const Byte iv[16])
        : CCodecSource(std::move(up), outSize, error), _ctx(EVP_CIPHER_CTX_new()) {
        if (_ctx && EVP_DecryptInit_ex(_ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1)
            EVP_CIPHER_CTX_set_padding(_ctx, 0);
    }
    ~CAesSource() override { EVP_CIPHER_CTX_free(_ctx); }
    bool Ok() const { return _ctx != nullptr; }
    EStep Step(const Byte *in, size_t inAvail, size_t &inUsed, Byte *out, size_t outAvail, size_t &outUsed,
               bool finish) override {
        inUsed = outUsed = 0;
        // Whole blocks only; a tail shorter than a block waits for more input.
        size_t n = (inAvail < outAvail ? inAvail : outAvail) & ~static_cast<size_t>(15);
        if (n == 0) {
            // Example: the folder needs only 5 more bytes and 16 are buffered. One block is
            // decrypted into block, 5 bytes are copied out and the other 11 are dropped. The
            // refill rule in CCodecSource keeps at least 16 bytes buffered whenever more input
            // exists.
            if (outAvail < 16 && inAvail >= 16) {
                // The caller wants the last few bytes: decrypt one block aside.
                Byte block[16];
                int len = 0;
                if (EVP_DecryptUpdate(_ctx, block, &len, in, 16) != 1 || len != 16) return kBad;
                memcpy(out, block, outAvail);
                inUsed = 16;
                outUsed = outAvail;
                return kContinue;
            }
            // A partial block left over after the input has ended cannot be decrypted. As kBad
            // with _inEnd set, it is reported as unexpected end.
            return finish && inAvail != 0 ? kBad : kContinue;
        }
        int len = 0;
        if (EVP_DecryptUpdate(_ctx, out, &len, in, static_cast<int>(n)) != 1 || static_cast<size_t>(len) != n)
            return kBad;
        inUsed = outUsed = n;
        return kContinue;
    }
};

// Feeds a branch filter or Delta standing on its own: liblzma runs filters only in front of LZMA2, so
// the input is framed as uncompressed LZMA2 chunks.
class CLzma2FrameSource : public CSevenZipSource {
    // _chunk holds a 3-byte LZMA2 chunk header followed by its payload. _first marks the chunk
    // that must reset the dictionary, and _done marks that the end byte has been queued.
    std::unique_ptr<CSevenZipSource> _up;
    Byte _chunk[3 + kInBlock];
    size_t _pos = 0, _size = 0;
    bool _first = true, _done = false;
    HRESULT _upResult = S_OK; // given once the end chunk is out, so the filter flushes first

public:
    explicit CLzma2FrameSource(std::unique_ptr<CSevenZipSource> up) : _up(std::move(up)) {}
    HRESULT Read(Byte *data, size_t size, size_t &got) override {
        got = 0;
        while (got < size) {
            if (_pos == _size) {
                // Once the end chunk has been handed out, the result of the stage below is
                // returned, S_FALSE included, but only from a call that gave no bytes.
                if (_done) return got == 0 ? _upResult : S_OK;
                size_t n = 0;
                // After the stage below has returned S_FALSE it is not read again. n stays 0,
                // which produces the end chunk.
                if (_upResult == S_OK) {
                    _upResult = _up->Read(_chunk + 3, kInBlock, n);
                    if (_upResult != S_OK && _upResult != S_FALSE) return _upResult;
                }
                _pos = 0;
                if (n == 0) {
                    // In LZMA2, control byte 0 ends the stream.
                    _chunk[0] = 0;
                    _size = 1;
                    _done = true;
                } else {
                    // Control byte 1 is an uncompressed chunk that resets the dictionary, and 2 is
                    // one that keeps it. The size follows big-endian as n - 1; for example, n =
                    // 65536 gives the bytes 0xFF 0xFF.
                    _chunk[0] = _first ? 1 : 2;
                    _chunk[1] = static_cast<Byte>((n - 1) >> 8);
                    _chunk[2] = static_cast<Byte>(n - 1);
                    _size = 3 + n;
                    _first = false;
                }
            }
            const size_t n = size - got < _size - _pos ? size - got : _size - _pos;
            memcpy(data + got, _chunk + _pos, n);
            got += n;
            _pos += n;
        }
        return S_OK;
    }
};

// Maps a 7z method id to its liblzma filter id. It also accepts LZMA and LZMA2, which Init checks
// to find the coder that compresses. ARM64 is mapped only when liblzma defines that filter.
bool IsLzmaFilter(UInt64 id, lzma_vli &out) {
    switch (id) {
    case kMethodX86:
        out = LZMA_FILTER_X86;
        return true;
    case kMethodPpc:
        out = LZMA_FILTER_POWERPC;
        return true;
    case kMethodIa64:
        out = LZMA_FILTER_IA64;
        return true;
    case kMethodArm:
        out = LZMA_FILTER_ARM;
        return true;
    case kMethodArmt:
        out = LZMA_FILTER_ARMTHUMB;
        return true;
    case kMethodSparc:
        out = LZMA_FILTER_SPARC;
        return true;
#ifdef LZMA_FILTER_ARM64
    case kMethodArm64:
        out = LZMA_FILTER_ARM64;
        return true;
#endif
    case kMethodDelta:
        out = LZMA_FILTER_DELTA;
        return true;
    case kMethodLzma:
        out = LZMA_FILTER_LZMA1;
        return true;
    case kMethodLzma2:
        out = LZMA_FILTER_LZMA2;
        return true;
    default:
        return false;
    }
}

// The methods Init can build a stage for. Any other id, BCJ2 and Deflate64 among them, makes
// Supports false.
bool IsKnown(UInt64 id) {
    lzma_vli v;
    return IsLzmaFilter(id, v) || id == kMethodCopy || id == kMethodDeflate || id == kMethodBzip2 || id == kMethodAes ||
           id == kMethodPpmd;
}

// The coders of a folder from the one giving its data down to the packed stream; empty when the
// folder is not a simple chain.
bool Chain(const CFolder &f, std::vector<size_t> &coders, std::vector<UInt64> &outSizes, UInt32 &packIndex) {
    // Walks down from the folder's main output. Each coder's in stream is followed through the
    // bind pairs to the out stream of the coder below, until the in stream is the packed one.
    // Example: coder 0 is BCJ and coder 1 is LZMA, with in 0 bound to out 1 and packed stream 1:
    // coders becomes {0, 1}. guard allows at most coders.size() + 1 steps, so a cycle in the bind
    // pairs returns false.
    coders.clear();
    outSizes.clear();
    if (f.packedStreams.size() != 1) return false;
    for (const CCoder &c : f.coders)
        if (c.numInStreams != 1 || c.numOutStreams != 1) return false;
    // With one in and one out each, coder i has in stream i and out stream i.
    size_t out = static_cast<size_t>(f.MainOutStream());
    for (size_t guard = 0; guard <= f.coders.size(); guard++) {
        if (out >= f.coders.size() || out >= f.unpackSizes.size()) return false;
        coders.push_back(out);
        outSizes.push_back(f.unpackSizes[out]);
        const UInt32 in = static_cast<UInt32>(out);
        if (f.packedStreams[0] == in) {
            packIndex = 0;
            return true;
        }
        bool found = false;
        for (const CBindPair &bp : f.bindPairs)
            if (bp.inIndex == in) {
                out = bp.outIndex;
                found = true;
                break;
            }
        if (!found) return false;
    }
    return false;
}

// A liblzma filter array that always ends in LZMA_VLI_UNKNOWN. It owns the options, which liblzma
// allocates with its default allocator and the destructor frees (free of a null pointer does
// nothing).
struct CFilterOptions {
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    size_t count = 0;
    CFilterOptions() {
        for (lzma_filter &f : filters) {
            f.id = LZMA_VLI_UNKNOWN;
            f.options = nullptr;
        }
    }
    ~CFilterOptions() {
        for (lzma_filter &f : filters)
            free(f.options);
    }
    bool Add(lzma_vli id, const std::vector<Byte> &props) {
        if (count >= LZMA_FILTERS_MAX) return false;
        lzma_filter &f = filters[count];
        f.id = id;
        if (lzma_properties_decode(&f, nullptr, props.data(), props.size()) != LZMA_OK) {
            // The id is reset so that the failed slot still ends the array.
            f.id = LZMA_VLI_UNKNOWN;
            return false;
        }
        count++;
        return true;
    }
    // Adds the LZMA2 decoder that unpacks the chunks CLzma2FrameSource makes. Its options are
    // zeroed by calloc, apart from a 1 MiB dictionary.
    bool AddFramingLzma2() {
        if (count >= LZMA_FILTERS_MAX) return false;
        lzma_options_lzma *opt = static_cast<lzma_options_lzma *>(calloc(1, sizeof(lzma_options_lzma)));
        if (!opt) return false;
        opt->dict_size = 1 << 20;
        filters[count].id = LZMA_FILTER_LZMA2;
        filters[count].options = opt;
        count++;
        return true;
    }
};

} // namespace

// True only for a simple chain in which every coder of the folder, not just those on the chain, is
// one that IsKnown accepts.
bool CSevenZipDecoder::Supports(const CFolder &folder) {
    std::vector<size_t> coders;
    std::vector<UInt64> sizes;
    UInt32 pack = 0;
    if (!Chain(folder, coders, sizes, pack)) return false;
    for (const CCoder &c : folder.coders)
        if (!IsKnown(c.methodId)) return false;
    return true;
}

bool CSevenZipDecoder::IsEncrypted(const CFolder &folder) {
    return folder.Uses(kMethodAes);
}

// Any earlier chain is dropped first. A folder that is not a simple chain, or whose pack stream
// lies past the pack table, fails as kUnsupported.
HRESULT CSevenZipDecoder::Init(IInStream *stream, const CDatabase &db, size_t folderIndex, const AesKeyFunc &key) {
    _error = EDecodeError::kNone;
    _top.reset();
    const CFolder &f = db.folders[folderIndex];
    std::vector<size_t> coders;
    std::vector<UInt64> outSizes;
    UInt32 pack = 0;
    if (!Chain(f, coders, outSizes, pack) || f.firstPackStream + pack >= db.packSizes.size()) {
        _error = EDecodeError::kUnsupported;
        return S_FALSE;
    }
    const UInt32 packStream = f.firstPackStream + pack;
    std::unique_ptr<CSevenZipSource> src(
        new CPackSource(stream, db.packStreamOffsets[packStream], db.packSizes[packStream], &_error));

    // From the packed end up; a run of filters ending in LZMA or LZMA2 becomes one liblzma chain.
    for (size_t k = coders.size(); k-- > 0;) {
        const CCoder &c = f.coders[coders[k]];
        const UInt64 outSize = outSizes[k];
        lzma_vli lid;
        if (IsLzmaFilter(c.methodId, lid)) {
            CFilterOptions opts;
            const bool compressing = lid == LZMA_FILTER_LZMA1 || lid == LZMA_FILTER_LZMA2;
            // Filters standing above LZMA2 join its chain (outermost first in liblzma). Not above LZMA:
            // its stream may end without a marker, so only its size tells it is done, and the filters
            // give their last bytes only once their input has ended.
            size_t top = k;
            // Example: LZMA2 at position k with Delta and BCJ above it gives top = k - 2. The test
            // on top - 1 + 4 stops the run at four filters in all, which is what LZMA_FILTERS_MAX
            // allows.
            if (lid == LZMA_FILTER_LZMA2)
                while (top > 0) {
                    lzma_vli next;
                    const CCoder &above = f.coders[coders[top - 1]];
                    if (!IsLzmaFilter(above.methodId, next) || next == LZMA_FILTER_LZMA1 || next == LZMA_FILTER_LZMA2 ||
                        top - 1 + 4 <= k)
                        break;
                    top--;
                }
            for (size_t j = top; j <= k; j++) {
                lzma_vli id = LZMA_VLI_UNKNOWN;
                IsLzmaFilter(f.coders[coders[j]].methodId, id);
                if (!opts.Add(id, f.coders[coders[j]].props)) {
                    _error = EDecodeError::kUnsupported;
                    return S_FALSE;
                }
            }
            // The compressing coder is the last of the chain; its output is outSizes[k].
            if (compressing) CapDecoderDictionary(opts.filters[opts.count - 1], outSize);
            // A filter alone, or over LZMA1, cannot run as it is, so a frame source wraps its
            // input and an LZMA2 decoder is added at the end of the chain.
            if (!compressing) {
                if (!opts.AddFramingLzma2()) return E_OUTOFMEMORY;
                src.reset(new CLzma2FrameSource(std::move(src)));
            }
            // The whole run decodes as one stage, so its size is that of its top coder's output.
            CLzmaSource *lz = new CLzmaSource(std::move(src), outSizes[top], &_error);
            src.reset(lz);
            RINOK_PLUGIN(lz->Init(opts.filters));
            // The loop's k-- then moves on to the coder just above the run.
            k = top;
            continue;
        }
        switch (c.methodId) {
        case kMethodCopy:
            src.reset(new CCopySource(std::move(src), outSize, &_error));
            break;
        case kMethodDeflate: {
            CDeflateSource *d = new CDeflateSource(std::move(src), outSize, &_error);
            src.reset(d);
            if (!d->Ok()) return E_OUTOFMEMORY;
            break;
        }
        case kMethodBzip2: {
            CBzip2Source *b = new CBzip2Source(std::move(src), outSize, &_error);
            src.reset(b);
            if (!b->Ok()) return E_OUTOFMEMORY;
            break;
        }
        case kMethodPpmd: {
            // Its input is what the coder below gives, or the packed stream.
            const UInt64 inSize = k + 1 < coders.size() ? outSizes[k + 1] : db.packSizes[packStream];
            src.reset(new CSevenZipPpmdSource(std::move(src), c.props, inSize, outSize, &_error));
            break;
        }
        case kMethodAes: {
            CSevenZipAesProps props;
            if (!props.Parse(c.props)) {
                _error = EDecodeError::kUnsupported;
                return S_FALSE;
            }
            // The key is cleared once the cipher context has been set up with it.
            Byte k32[32];
            const HRESULT res = key(c, k32);
            // S_FALSE from the key function means there is no password. Any other failure, such as
            // E_ABORT, is returned as it is.
            if (res == S_FALSE) {
                _error = EDecodeError::kNoPassword;
                return S_FALSE;
            }
            RINOK_PLUGIN(res);
            CAesSource *a = new CAesSource(std::move(src), outSize, &_error, k32, props.iv);
            memset(k32, 0, sizeof(k32));
            src.reset(a);
            if (!a->Ok()) return E_OUTOFMEMORY;
            break;
        }
        default:
            _error = EDecodeError::kUnsupported;
            return S_FALSE;
        }
    }
    // _top is set only when the whole chain was built. After any early return it stays empty, and
    // Read gives S_FALSE.
    _top = std::move(src);
    return S_OK;
}

HRESULT CSevenZipDecoder::Read(Byte *data, size_t size, size_t &got) {
    got = 0;
    if (!_top) return S_FALSE;
    return _top->Read(data, size, got);
}

HRESULT DecodeFolderToMemory(IInStream *stream, const CDatabase &db, size_t folderIndex, const AesKeyFunc &key,
                             std::vector<Byte> &out, EDecodeError &error) {
    const CFolder &f = db.folders[folderIndex];
    const UInt64 size = f.UnpackSize();
    error = EDecodeError::kNone;
    // Folders over 2 GiB are refused as unsupported rather than allocated.
    if (size > (static_cast<UInt64>(1) << 31)) {
        error = EDecodeError::kUnsupported;
        return S_FALSE;
    }
    CSevenZipDecoder decoder;
    HRESULT res = decoder.Init(stream, db, folderIndex, key);
    if (res == S_OK) {
        out.resize(static_cast<size_t>(size));
        size_t got = 0;
        res = decoder.Read(out.data(), out.size(), got);
        // A short read without an error still means the data ended early. The kind is put in the
        // decoder's own slot so that Error() reports it below.
        if (res == S_OK && got != out.size()) {
            res = S_FALSE;
            *decoder.ErrorSlot() = EDecodeError::kUnexpectedEnd;
        }
    }
    error = decoder.Error();
    if (res != S_OK) return res;
    // The CRC is checked only when the folder defines one.
    if (f.crcDefined && Crc32(out.data(), out.size()) != f.crc) {
        error = EDecodeError::kData;
        return S_FALSE;
    }
    return S_OK;
}

} // namespace NPlugin
