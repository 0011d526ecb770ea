#pragma once

// PPMd as one stage of a folder's chain. We have no PPMd decoder of our own: libarchive decodes the
// packed stream, handed to it as a 7z of one folder with this coder alone, so that whatever stands
// above it (a branch filter, which libarchive mishandles behind PPMd) stays our own stage.
#include "sevenzip/SevenZipDecoder.h"

#include <memory>
#include <vector>

struct archive;

namespace NPlugin {

class CSevenZipPpmdSource : public CSevenZipSource {
    std::unique_ptr<CSevenZipSource> _up;
    EDecodeError *_error;
    std::vector<Byte> _start;  // signature header of the made-up archive
    std::vector<Byte> _header; // its header, after the packed stream
    UInt64 _packSize;
    UInt64 _outSize;
    UInt64 _produced = 0;
    UInt64 _pos = 0;   // where libarchive reads in the made-up archive
    UInt64 _upPos = 0; // bytes of the packed stream taken from the stage below
    HRESULT _upResult = S_OK;
    std::vector<Byte> _buf;
    std::vector<Byte> _replay; // the start of the packed stream
    struct archive *_a = nullptr;
    bool _opened = false;
    bool _failed = false;

    HRESULT Fail(EDecodeError e);
    HRESULT OpenArchive();
    long ReadVirtual(const void **buf);
    static long ReadCallback(struct archive *, void *self, const void **buf);
    static Int64 SeekCallback(struct archive *, void *self, Int64 offset, int whence);

public:
    CSevenZipPpmdSource(std::unique_ptr<CSevenZipSource> up, const std::vector<Byte> &props, UInt64 packSize,
                        UInt64 outSize, EDecodeError *error);
    ~CSevenZipPpmdSource() override;
    CSevenZipPpmdSource(const CSevenZipPpmdSource &) = delete;
    CSevenZipPpmdSource &operator=(const CSevenZipPpmdSource &) = delete;

    HRESULT Read(Byte *data, size_t size, size_t &got) override;
};

} // namespace NPlugin
