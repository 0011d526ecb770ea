/*
 * Read runs liblzma's file info decoder over the source, seeking where it asks. It turns the index
 * it returns into a list of streams, each with its source and decoded start, check type, index
 * position and block offsets and sizes. AddPoints checks that list against where the open pass
 * found each stream and then offers stream and block starts as restart points. Frame builds what a
 * block restart needs around its blocks: a new stream header, and an index and footer that list
 * only the blocks from the chosen one on.
 */
#include "streams/XzBlockIndex.h"

#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <lzma.h>

namespace NPlugin {

namespace {
// What the indexes of one file may take in memory; more blocks than this holds are not worth it.
const uint64_t kIndexMemLimit = 16 << 20;
const size_t kReadSize = 1 << 13;

struct CIndexFree {
    void operator()(lzma_index *i) const { lzma_index_end(i, nullptr); }
};
using CIndexPtr = std::unique_ptr<lzma_index, CIndexFree>;
} // namespace

bool CXzBlockIndex::Read(IInStream *source, std::mutex *sourceLock, UInt64 size) {
    _streams.clear();
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_index *decoded = nullptr;
    // The decoder needs the file's size up front because it reads the streams from the end
    // backwards, asking for each position through LZMA_SEEK_NEEDED.
    if (lzma_file_info_decoder(&strm, &decoded, kIndexMemLimit, size) != LZMA_OK) return false;
    std::vector<Byte> buf(kReadSize);
    UInt64 pos = 0;
    lzma_ret ret = LZMA_OK;
    // Each stream takes a few seeks; a file of many tiny streams is given up on early.
    for (unsigned seeks = 0; seeks < 3 * CStreamDecoder::kMaxStreamStarts + 16;) {
        // Input is refilled only once the decoder has used all it was given; after a seek request
        // avail_in is zeroed, so the next turn reads from the new position.
        if (strm.avail_in == 0) {
            size_t got = 0;
            const size_t want = static_cast<size_t>(std::min<UInt64>(buf.size(), size > pos ? size - pos : 0));
            {
                // The lock, when given, is held only around one seek and read, so other decoders
                // of the same source can take turns with this one.
                std::unique_lock<std::mutex> lock;
                if (sourceLock) lock = std::unique_lock<std::mutex>(*sourceLock);
                // A read past size, a failed seek or read, or an empty read ends the loop; ret
                // then holds the last lzma_code result, so Read fails unless that was
                // LZMA_STREAM_END.
                if (want == 0 || source->Seek(static_cast<Int64>(pos), STREAM_SEEK_SET, nullptr) != S_OK ||
                    ReadStreamMax(source, buf.data(), want, got) != S_OK || got == 0)
                    break;
            }
            pos += got;
            strm.next_in = buf.data();
            strm.avail_in = got;
        }
        ret = lzma_code(&strm, LZMA_RUN);
        if (ret == LZMA_SEEK_NEEDED) {
            pos = strm.seek_pos;
            strm.avail_in = 0;
            seeks++;
        } else if (ret != LZMA_OK) {
            break;
        }
    }
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) return false;
    CIndexPtr index(decoded);

    try {
        lzma_index_iter it;
        lzma_index_iter_init(&it, index.get());
        while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_STREAM)) {
            // The check comes before each push, so up to kMaxStreamStarts + 1 streams are
            // accepted.
            if (_streams.size() > CStreamDecoder::kMaxStreamStarts) return false;
            CStream s;
            s.inPos = it.stream.compressed_offset;
            s.outPos = it.stream.uncompressed_offset;
            s.blocks = std::make_shared<CXzStreamBlocks>();
            s.blocks->check = it.stream.flags->check;
            s.blocks->end = it.stream.compressed_offset + it.stream.compressed_size;
            // The stream's index lies just before its footer, which is LZMA_STREAM_HEADER_SIZE
            // long, and backward_size is the index size that footer records.
            s.blocks->indexStart = s.blocks->end - LZMA_STREAM_HEADER_SIZE - it.stream.flags->backward_size;
            _streams.push_back(std::move(s));
        }
        lzma_index_iter_rewind(&it);
        while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
            // Stream numbers count from 1, so each block goes to the stream at its number minus
            // one.
            const size_t n = static_cast<size_t>(it.stream.number - 1);
            if (n >= _streams.size()) return false;
            CStream &s = _streams[n];
            s.blocks->sizes.emplace_back(it.block.unpadded_size, it.block.uncompressed_size);
            s.starts.emplace_back(it.block.compressed_file_offset, it.block.uncompressed_file_offset);
        }
    } catch (...) {
        _streams.clear();
        return false;
    }
    _inSize = lzma_index_file_size(index.get());
    _outSize = lzma_index_uncompressed_size(index.get());
    return !_streams.empty();
}

bool CXzBlockIndex::AddPoints(const std::vector<std::pair<UInt64, UInt64>> &streamStarts, bool clean,
                              UInt64 decodedSize, UInt64 dataEnd, CRestartPoints &points) const {
    const size_t last = streamStarts.size(); // the stream the open pass ended in
    // After a clean end the index must list exactly one stream more than streamStarts, which
    // leaves out the first, and match the decoded size and data end. Example: two later starts
    // need three streams in the index. After a stopped pass it need only reach the stream the pass
    // stopped in.
    if (clean ? (_streams.size() != last + 1 || _outSize != decodedSize || _inSize != dataEnd)
              : _streams.size() <= last)
        return false;
    // Stream i of the index must start where the pass began stream i, which is streamStarts[i -
    // 1].
    for (size_t i = 1; i <= last; i++) {
        if (_streams[i].outPos != streamStarts[i - 1].first || _streams[i].inPos != streamStarts[i - 1].second)
            return false;
    }
    for (size_t i = 0; i <= last; i++) {
        const CStream &s = _streams[i];
        // The first block of a stream starts where the stream does: the stream's own header is read.
        if (i != 0 && points.Wants(s.outPos)) {
            CRestartPoint point;
            point.outPos = s.outPos;
            point.inPos = s.inPos;
            points.Add(std::move(point));
        }
        // Where the pass stopped, only the blocks' own checks could say they are where the index
        // says, and no pass got that far.
        if (i == last && !clean) break;
        for (size_t b = 1; b < s.starts.size(); b++) {
            if (!points.Wants(s.starts[b].second)) continue;
            CRestartPoint point;
            point.inPos = s.starts[b].first;
            point.outPos = s.starts[b].second;
            // A block point carries its stream's shared block list and its block number, from
            // which Frame rebuilds a stream that starts at that block.
            point.xzStream = s.blocks;
            point.xzBlock = b;
            points.Add(std::move(point));
        }
    }
    return true;
}

bool CXzBlockIndex::Frame(const CXzStreamBlocks &stream, size_t first, std::vector<Byte> &head,
                          std::vector<Byte> &tail) {
    lzma_stream_flags flags;
    memset(&flags, 0, sizeof(flags));
    flags.version = 0;
    // The new header carries the original stream's check type, so the blocks' checks are read as
    // they were written.
    flags.check = static_cast<lzma_check>(stream.check);
    head.resize(LZMA_STREAM_HEADER_SIZE);
    if (lzma_stream_header_encode(&flags, head.data()) != LZMA_OK) return false;
    CIndexPtr index(lzma_index_init(nullptr));
    if (!index) return false;
    // The index lists only the blocks from first on, with their unpadded and uncompressed sizes,
    // so it matches a stream that begins at block first.
    for (size_t b = first; b < stream.sizes.size(); b++) {
        if (lzma_index_append(index.get(), nullptr, stream.sizes[b].first, stream.sizes[b].second) != LZMA_OK)
            return false;
    }
    const size_t indexSize = static_cast<size_t>(lzma_index_size(index.get()));
    tail.resize(indexSize + LZMA_STREAM_HEADER_SIZE);
    size_t pos = 0;
    if (lzma_index_buffer_encode(index.get(), tail.data(), &pos, indexSize) != LZMA_OK) return false;
    // tail holds the index followed by a footer whose backward size is that index's size.
    flags.backward_size = indexSize;
    return lzma_stream_footer_encode(&flags, tail.data() + indexSize) == LZMA_OK;
}

} // namespace NPlugin
