#include "sevenzip/SevenZipPpmdSource.h"

#include "Utf8Locale.h"

#include <archive.h>
#include <archive_entry.h>
#include <string.h>

#include <algorithm>

namespace NPlugin {

using namespace NSevenZip;

namespace {

const size_t kReadBlock = 1 << 16;
// libarchive may read the start of the packed stream ahead of the header and seek back to it later:
// that much is kept to be read again.
const size_t kReplay = 1 << 20;

void PutNumber(std::vector<Byte> &out, UInt64 v) {
    int n = 0;
    while (n < 8 && v >= (static_cast<UInt64>(1) << (7 * (n + 1))))
        n++;
    if (n == 8)
        out.push_back(0xFF);
    else
        out.push_back(static_cast<Byte>(((0xFF00 >> n) & 0xFF) | (n == 7 ? 0 : v >> (8 * n))));
    for (int i = 0; i < n; i++)
        out.push_back(static_cast<Byte>(v >> (8 * i)));
}

void PutLe(std::vector<Byte> &out, UInt64 v, int bytes) {
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<Byte>(v >> (8 * i)));
}

} // namespace

CSevenZipPpmdSource::CSevenZipPpmdSource(std::unique_ptr<CSevenZipSource> up, const std::vector<Byte> &props,
                                         UInt64 packSize, UInt64 outSize, EDecodeError *error)
    : _up(std::move(up)), _error(error), _packSize(packSize), _outSize(outSize) {
    // One packed stream at offset 0, one folder of one PPMd coder, one file without a CRC: the item's
    // own check is made by the caller on what the whole chain gives.
    std::vector<Byte> &h = _header;
    h = {0x01, 0x04, 0x06};
    PutNumber(h, 0);
    PutNumber(h, 1);
    h.push_back(0x09);
    PutNumber(h, packSize);
    h.insert(h.end(), {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x23, 0x03, 0x04, 0x01});
    PutNumber(h, props.size());
    h.insert(h.end(), props.begin(), props.end());
    h.push_back(0x0C);
    PutNumber(h, outSize);
    h.insert(h.end(), {0x00, 0x08, 0x00, 0x00, 0x05, 0x01, 0x11, 0x05, 0x00, 'a', 0x00, 0x00, 0x00, 0x00, 0x00});

    std::vector<Byte> tail;
    PutLe(tail, packSize, 8);
    PutLe(tail, h.size(), 8);
    PutLe(tail, Crc32(h.data(), h.size()), 4);
    _start = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
    PutLe(_start, Crc32(tail.data(), tail.size()), 4);
    _start.insert(_start.end(), tail.begin(), tail.end());
}

CSevenZipPpmdSource::~CSevenZipPpmdSource() {
    if (_a) {
        CUtf8LocaleScope scope;
        archive_read_free(_a);
    }
}

HRESULT CSevenZipPpmdSource::Fail(EDecodeError e) {
    _failed = true;
    if (_upResult != S_OK && _upResult != S_FALSE) return _upResult;
    // The stage below names its own failure (a cut packed stream); ours is only what is left.
    if (*_error == EDecodeError::kNone) *_error = e;
    return S_FALSE;
}

// Serves the made-up archive: the two headers from memory, the packed stream from the stage below,
// forward only (libarchive reads the header at the end first, then the packed stream once).
long CSevenZipPpmdSource::ReadVirtual(const void **buf) {
    const UInt64 packStart = _start.size(), headerStart = packStart + _packSize;
    if (_pos < packStart) {
        *buf = _start.data() + _pos;
        const long n = static_cast<long>(packStart - _pos);
        _pos = packStart;
        return n;
    }
    if (_pos >= headerStart) {
        if (_pos >= headerStart + _header.size()) return 0;
        *buf = _header.data() + (_pos - headerStart);
        const long n = static_cast<long>(headerStart + _header.size() - _pos);
        _pos += static_cast<UInt64>(n);
        return n;
    }
    const UInt64 want = _pos - packStart;
    if (want < _upPos) {
        if (want >= _replay.size()) return -1;
        *buf = _replay.data() + want;
        const long n = static_cast<long>(_replay.size() - want);
        _pos += static_cast<UInt64>(n);
        return n;
    }
    if (_upResult != S_OK) return -1;
    _buf.resize(kReadBlock);
    for (;;) {
        const UInt64 left = _packSize - _upPos;
        const size_t ask = static_cast<size_t>(left < kReadBlock ? left : kReadBlock);
        size_t got = 0;
        _upResult = _up->Read(_buf.data(), ask, got);
        if (_upResult != S_OK || got == 0) {
            if (_upResult == S_OK) _upResult = S_FALSE;
            if (*_error == EDecodeError::kNone) *_error = EDecodeError::kUnexpectedEnd;
            return got == 0 ? 0 : -1;
        }
        const UInt64 from = _upPos;
        // Reserved whole, so that a block handed out of it earlier never moves.
        if (from == 0) _replay.reserve(kReplay);
        if (from == _replay.size() && from < kReplay)
            _replay.insert(_replay.end(), _buf.data(), _buf.data() + std::min<size_t>(got, kReplay - from));
        _upPos += got;
        if (_upPos <= want) continue; // skipped forward
        const size_t skip = static_cast<size_t>(want - from);
        *buf = _buf.data() + skip;
        _pos += got - skip;
        return static_cast<long>(got - skip);
    }
}

long CSevenZipPpmdSource::ReadCallback(struct archive *, void *self, const void **buf) {
    return static_cast<CSevenZipPpmdSource *>(self)->ReadVirtual(buf);
}

Int64 CSevenZipPpmdSource::SeekCallback(struct archive *, void *self, Int64 offset, int whence) {
    CSevenZipPpmdSource &s = *static_cast<CSevenZipPpmdSource *>(self);
    const Int64 size = static_cast<Int64>(s._start.size() + s._packSize + s._header.size());
    Int64 base = 0;
    if (whence == SEEK_CUR) base = static_cast<Int64>(s._pos);
    if (whence == SEEK_END) base = size;
    Int64 pos = base + offset;
    if (pos < 0) return ARCHIVE_FATAL;
    if (pos > size) pos = size;
    s._pos = static_cast<UInt64>(pos);
    return pos;
}

HRESULT CSevenZipPpmdSource::OpenArchive() {
    _opened = true;
    _a = archive_read_new();
    if (!_a) return E_OUTOFMEMORY;
    archive_read_support_format_7zip(_a);
    archive_read_set_read_callback(_a, ReadCallback);
    archive_read_set_seek_callback(_a, SeekCallback);
    archive_read_set_callback_data(_a, this);
    struct archive_entry *entry = nullptr;
    if (archive_read_open1(_a) != ARCHIVE_OK || archive_read_next_header(_a, &entry) != ARCHIVE_OK)
        return Fail(EDecodeError::kData);
    return S_OK;
}

HRESULT CSevenZipPpmdSource::Read(Byte *data, size_t size, size_t &got) {
    got = 0;
    if (_failed) return Fail(EDecodeError::kData);
    if (size > _outSize - _produced) size = static_cast<size_t>(_outSize - _produced);
    if (size == 0) return S_OK;
    CUtf8LocaleScope scope;
    if (!_opened) {
        const HRESULT r = OpenArchive();
        if (r != S_OK) return r;
    }
    while (got < size) {
        const la_ssize_t n = archive_read_data(_a, data + got, size - got);
        // Failing with all the packed stream taken, the decoder ran out of it.
        if (n <= 0) return Fail(n == 0 || _upPos >= _packSize ? EDecodeError::kUnexpectedEnd : EDecodeError::kData);
        got += static_cast<size_t>(n);
        _produced += static_cast<UInt64>(n);
    }
    return S_OK;
}

} // namespace NPlugin
