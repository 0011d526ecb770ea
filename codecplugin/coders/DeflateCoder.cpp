#include "coders/DeflateCoder.h"

#include <string.h>

namespace NPlugin {

HRESULT CDeflateCoder::Begin() {
    if (!_encode) {
        // The input is a sequential stream: the inflater keeps what it needs to read it again.
        _inflater.reset(new CInflater(CInflater::EFormat::kRaw, false));
        return S_OK;
    }
    memset(&_z, 0, sizeof(_z));
    if (deflateInit2(&_z, _level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return E_OUTOFMEMORY;
    _active = true;
    return S_OK;
}

CCoderBase::EStep CDeflateCoder::Step(const Byte *in, size_t inAvail, size_t &inUsed, Byte *out, size_t outAvail,
                                      size_t &outUsed, bool finish) {
    if (!_encode) {
        using EResult = CInflater::EResult;
        const EResult r = _inflater->Inflate(in, inAvail, inUsed, out, outAvail, outUsed, finish);
        if (r == EResult::kStreamEnd) return kStepEnd;
        // A cut stream ends with no progress; what came before damage is written before the error.
        if (r == EResult::kOk || r == EResult::kUnexpectedEnd || outUsed != 0) return kStepContinue;
        return kStepError;
    }
    _z.next_in = const_cast<Bytef *>(in);
    _z.avail_in = static_cast<uInt>(inAvail);
    _z.next_out = out;
    _z.avail_out = static_cast<uInt>(outAvail);
    const int r = deflate(&_z, finish ? Z_FINISH : Z_NO_FLUSH);
    inUsed = inAvail - _z.avail_in;
    outUsed = outAvail - _z.avail_out;
    if (r == Z_STREAM_END) return kStepEnd;
    if (r == Z_OK || r == Z_BUF_ERROR) return kStepContinue;
    return kStepError;
}

void CDeflateCoder::End() {
    if (!_active) return;
    deflateEnd(&_z);
    _active = false;
}

// Where the deflate data ended, which the inflater knows to the byte.
HRESULT CDeflateCoder::GetInStreamProcessedSize(UInt64 *value) {
    if (_encode || !_inflater) return CCoderBase::GetInStreamProcessedSize(value);
    *value = _inflater->InProcessed();
    return S_OK;
}

HRESULT CDeflateCoder::SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *props, UInt32 numProps) {
    return ForEachUInt32Prop(propIDs, props, numProps, {NCoderPropID::kLevel},
                             [this](PROPID, UInt32 level) { _level = level > 9 ? 9 : static_cast<int>(level); });
}

} // namespace NPlugin
