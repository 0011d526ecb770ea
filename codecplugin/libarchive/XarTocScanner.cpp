/*
 * Checks a xar archive's zlib-compressed table of contents before libarchive reads it. CheckXarToc
 * reads the 28-byte header, inflates the contents in 64 KiB chunks and feeds the text to
 * CXarTocScanner. The scanner is a byte-at-a-time XML state machine whose state carries over
 * between Feed calls, so a tag may span chunks. It keeps a stack of open elements; for a "file"
 * element it counts the "type" children with a link attribute. A second "original", a second link
 * of any other value, or nesting past kMaxDepth makes the scan bad, and sound reports that. The
 * stream is left at offset 0.
 */
#include "libarchive/XarTocScanner.h"

#include "PropVariantUtils.h"
#include "StreamUtils.h"

#include <algorithm>
#include <string.h>
#include <zlib.h>

namespace NPlugin {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True when whole begins with part. It is used as Prefix("--", _markup), which asks whether the
// markup could still become "--".
bool Prefix(const char *whole, const std::string &part) {
    return strncmp(whole, part.c_str(), part.size()) == 0;
}

// The last three bytes are packed into 24 bits, so a rolling window can be compared with one test;
// a processing instruction ends after two.
const unsigned kCommentEnd = ('-' << 16) | ('-' << 8) | '>';
const unsigned kCDataEnd = (']' << 16) | (']' << 8) | '>';
const unsigned kPiEnd = ('?' << 8) | '>';
// Longer names and values are cut short, so they can never equal "type", "file", "link" or
// "original".
const size_t kMaxNameLength = 64; // longer names are no names this scan looks for

UInt64 Get64Be(const Byte *p) {
    UInt64 v = 0;
    for (int i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

// An end tag pops one frame whatever its name.
void CXarTocScanner::StartTagEnds() {
    _state = kText;
    if (_endTag) {
        if (!_open.empty()) _open.pop_back();
        return;
    }
    if (_name == "type" && _link != 0 && !_open.empty() && _open.back().isFile) {
        CFrame &file = _open.back();
        // _link is 1 for "original" and 2 for any other value.
        if ((_link == 1 ? ++file.originals : ++file.links) > 1) _bad = true;
    }
    // A self-closing element opens no frame.
    if (_selfClosing) return;
    if (_open.size() >= kMaxDepth) {
        _bad = true;
        return;
    }
    _open.push_back(CFrame{_name == "file", 0, 0});
}

// Scanning stops at the first byte after the scan turns bad.
void CXarTocScanner::Feed(const char *data, size_t size) {
    for (size_t i = 0; i < size && !_bad; i++) {
        const char c = data[i];
        switch (_state) {
        case kText:
            if (c == '<') _state = kTagOpen;
            break;
        case kTagOpen:
            _name.clear();
            // The byte after '<' decides the kind of markup; every tag starts with cleared flags.
            _endTag = _selfClosing = _attrIsLink = false;
            _link = 0;
            if (c == '/') {
                _endTag = true;
                _state = kName;
            } else if (c == '?') {
                _tail = 0;
                _state = kPi;
            } else if (c == '!') {
                _markup.clear();
                _state = kMarkup;
            } else {
                _name.assign(1, c);
                _state = kName;
            }
            break;
        case kName:
            if (c == '>')
                StartTagEnds();
            else if (IsSpace(c))
                _state = kInTag;
            else if (c == '/') {
                _selfClosing = true;
                _state = kInTag;
            } else if (_name.size() < kMaxNameLength)
                _name += c;
            break;
        case kInTag:
            if (c == '>')
                StartTagEnds();
            else if (c == '/')
                _selfClosing = true;
            else if (c == '"' || c == '\'') {
                _quote = c;
                // The flag moves to _valueIsLink at the opening quote, so the value is collected
                // only for a link attribute.
                _valueIsLink = _attrIsLink;
                _attrIsLink = false;
                _value.clear();
                _state = kQuoted;
            } else if (!IsSpace(c) && c != '=') {
                // A new attribute cancels an earlier '/', so only a '/' after the last attribute
                // marks the tag self-closing.
                _selfClosing = _attrIsLink = false;
                _attr.assign(1, c);
                _state = kAttrName;
            }
            break;
        case kAttrName:
            if (c == '=' || IsSpace(c) || c == '>' || c == '/') {
                _attrIsLink = _attr == "link";
                _state = kInTag;
                if (c == '>')
                    StartTagEnds();
                else if (c == '/')
                    _selfClosing = true;
            } else if (_attr.size() < kMaxNameLength) {
                _attr += c;
            }
            break;
        case kQuoted:
            if (c != _quote) {
                if (_valueIsLink && _value.size() < kMaxNameLength) _value += c;
            } else {
                // Any value other than "original" counts as a plain link.
                if (_valueIsLink) _link = _value == "original" ? 1 : 2;
                _state = kInTag;
            }
            break;
        case kMarkup:
            // Collects what follows "<!" until it is "--" or "[CDATA[", or can no longer become
            // either. For example, "<!DOCTYPE" becomes a declaration skipped to '>', and "<!>"
            // goes straight back to text.
            _markup += c;
            _tail = 0;
            if (_markup == "--")
                _state = kComment;
            else if (_markup == "[CDATA[")
                _state = kCData;
            else if (!Prefix("--", _markup) && !Prefix("[CDATA[", _markup))
                _state = c == '>' ? kText : kDecl;
            break;
        case kComment:
        case kCData:
        case kPi:
            // _tail is cleared on entry, so bytes before the comment, CDATA or instruction cannot
            // complete its end. For example, "<!--->" does not close the comment at its first '>'.
            _tail = ((_tail << 8) | static_cast<unsigned char>(c)) & 0xFFFFFF;
            if ((_state == kComment && _tail == kCommentEnd) || (_state == kCData && _tail == kCDataEnd) ||
                (_state == kPi && (_tail & 0xFFFF) == kPiEnd))
                _state = kText;
            break;
        case kDecl:
            if (c == '>') _state = kText;
            break;
        }
    }
}

HRESULT CheckXarToc(IInStream *stream, UInt64 streamSize, IArchiveOpenCallback *callback, bool &sound) {
    const size_t kHeaderSize = 28;
    const size_t kChunk = 1 << 16;
    const UInt64 kReportEvery = 1 << 22;
    sound = true;
    Byte header[kHeaderSize];
    size_t got = 0;
    RINOK_PLUGIN(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    RINOK_PLUGIN(ReadStreamMax(stream, header, sizeof(header), got));
    // The header size is big-endian in bytes 4 and 5; a short read leaves it 0, which fails the
    // check below.
    const UInt64 headerSize = got == sizeof(header) ? (header[4] << 8) | header[5] : 0;
    const UInt64 packed = Get64Be(header + 8), unpacked = Get64Be(header + 16);
    // Whatever does not add up is libarchive's to refuse.
    if (headerSize < kHeaderSize || memcmp(header, "xar!", 4) != 0 || packed == 0 || headerSize > streamSize ||
        packed > streamSize - headerSize)
        return stream->Seek(0, STREAM_SEEK_SET, nullptr);
    RINOK_PLUGIN(stream->Seek(static_cast<Int64>(headerSize), STREAM_SEEK_SET, nullptr));

    z_stream z;
    memset(&z, 0, sizeof(z));
    // An inflateInit failure is reported as out of memory.
    if (inflateInit(&z) != Z_OK) return E_OUTOFMEMORY;
    std::vector<Byte> in(kChunk), out(kChunk);
    CXarTocScanner scanner;
    UInt64 left = packed, produced = 0, reported = 0;
    HRESULT res = S_OK;
    int zr = Z_OK;
    // Inflation also stops once output passes the declared unpacked size.
    while (zr == Z_OK && !scanner.Bad() && produced <= unpacked) {
        if (z.avail_in == 0) {
            if (left == 0) break;
            got = 0;
            res = ReadStreamMax(stream, in.data(), static_cast<size_t>(std::min<UInt64>(left, kChunk)), got);
            // A read error ends the loop and is returned after inflateEnd; end of input just ends
            // the scan.
            if (res != S_OK || got == 0) break;
            left -= got;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        zr = inflate(&z, Z_NO_FLUSH);
        // Other zlib errors end the scan without marking it bad; sound reflects only the scanner.
        if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR) break;
        // Each pass offers a fresh output buffer, so this means the input ran dry, and the loop
        // reads more.
        if (zr == Z_BUF_ERROR) zr = Z_OK; // wants more input
        const size_t n = out.size() - z.avail_out;
        scanner.Feed(reinterpret_cast<const char *>(out.data()), n);
        produced += n;
        const UInt64 done = packed - left;
        // Progress is reported in compressed bytes at most once per 4 MiB, and a callback error
        // stops the scan and is returned.
        if (callback && done - reported >= kReportEvery) {
            reported = done;
            res = callback->SetCompleted(nullptr, &done);
            if (res != S_OK) break;
        }
    }
    inflateEnd(&z);
    RINOK_PLUGIN(res);
    sound = !scanner.Bad();
    return stream->Seek(0, STREAM_SEEK_SET, nullptr);
}

} // namespace NPlugin
