/*
 * Writes a new archive from an update callback: each requested item becomes a record, old blocks
 * whose every item is kept are copied byte for byte, kept items from broken-up blocks are
 * extracted and coded again, and new data is coded into solid blocks. A packed header follows, and
 * a start header points at it. Run fixes the order: CollectItems, AskPassword, method setup,
 * CopyRawFolders, ReencodeKept, WriteNewItems, KeepOldCopies, then WriteHeaderAndClose. Every
 * packed byte passes through WritePacked, and its running count _packed gives the header its
 * offsets. On a seekable output the start header is reserved as zeros and patched at the end;
 * otherwise everything waits in a temporary file.
 */
#include "sevenzip/SevenZipWriter.h"

#include "NameDecoder.h"
#include "PropVariantUtils.h"
#include "StreamUtils.h"
#include "archive/IPassword.h"

#include <algorithm>
#include <errno.h>
#include <map>
#include <openssl/rand.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NPlugin {

using namespace NSevenZip;

namespace {

// Bytes read from a new item's stream per call, and from the temporary file per call when it is
// copied out.
const size_t kChunk = 1 << 18;
// Output leaves in pieces of this size; kept packed blocks are copied in pieces of it too.
const size_t kOutBuffer = 1 << 22;
// Kept packed data copied inside the kernel goes in pieces of this size, with a progress call
// (the chance to pause or cancel) between them.
const UInt64 kKernelCopyPiece = 64 << 20;
// Attribute bit that marks a directory in the low, Windows-style half of the attribute word.
const UInt32 kAttribDirectory = 0x10;
// When set, the high 16 bits of the attribute hold a POSIX mode, as MakeRecord fills them.
const UInt32 kAttribUnixExtension = 0x8000;
// Given to the key derivation as numCyclesPower of the AES parameters.
const UInt32 kKeyRounds = 19;

// Lowercases ASCII only; any other character becomes '?', and a null pointer gives an empty
// string, so option names and values compare as plain ASCII.
std::string Lower(const wchar_t *s) {
    std::string out;
    for (; s && *s; s++)
        out += static_cast<char>(*s < 128 ? tolower(static_cast<int>(*s)) : '?');
    return out;
}

// "24" (a power of two), "16m", "65536b", "1g".
bool ParseSize(const std::string &text, UInt64 &size) {
    size_t i = 0;
    UInt64 v = 0;
    // At most 19 digits are read, so v fits in 64 bits; a 20th digit becomes part of the unit, and
    // the parse fails.
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i])) && i < 19)
        v = v * 10 + static_cast<UInt64>(text[i++] - '0');
    if (i == 0) return false;
    const std::string unit = text.substr(i);
    if (unit.empty()) {
        if (v > 63) return false;
        size = static_cast<UInt64>(1) << v;
        return true;
    }
    const int shift = unit == "b" ? 0 : unit == "k" ? 10 : unit == "m" ? 20 : unit == "g" ? 30 : -1;
    if (shift < 0) return false;
    size = v << shift;
    return true;
}

// Turns a property value into the text Set matches on; any other type gives an empty string, which
// Set treats as no value.
std::string ValueText(const PROPVARIANT &v) {
    if (v.vt == VT_BSTR) return Lower(v.bstrVal);
    if (v.vt == VT_UI4) return std::to_string(v.ulVal);
    if (v.vt == VT_BOOL) return v.boolVal != VARIANT_FALSE ? "on" : "off";
    return std::string();
}

// The sink the encoders write into: the writer's output.
class CPackSink : public CSevenZipSink {
    // The writer whose WritePacked receives every byte the encoder produces.
    CSevenZipWriter *_writer;

public:
    // Packed bytes that passed through this sink, used as the block's (or the header's) pack size.
    UInt64 count = 0;
    explicit CPackSink(CSevenZipWriter *writer) : _writer(writer) {}
    HRESULT Write(const Byte *data, size_t size) override {
        count += size;
        return _writer->WritePacked(data, size);
    }
    // Nothing is held back here: each Write has already gone to the writer.
    HRESULT Finish() override { return S_OK; }
};

// Errors that say the kernel cannot copy between these two files (other file systems, an old
// kernel, a file opened for appending): the copy goes on through the buffers.
bool KernelCopyRefused(int error) {
    // On any of these, KernelCopy turns kernel copying off for the rest of the update and
    // CopyPacked goes on from where it stopped.
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}

// No larger than the data it will see, in powers of two from 4 KiB: the coder's tables grow with
// the dictionary, and setting them up costs more than coding a small input.
// The header's names go to its coder in pieces of about this size.
const size_t kNamesPiece = 1 << 20;

// The dictionary starts at the liblzma minimum and doubles until it covers the expected size or
// reaches the configured one. For 100000 expected bytes and a 16 MiB setting it stops at 128 KiB;
// zero expected keeps the setting as it is.
UInt64 DictionaryFor(UInt64 dictionary, UInt64 expected) {
    if (expected == 0) return dictionary;
    UInt64 d = LZMA_DICT_SIZE_MIN;
    while (d < expected && d < dictionary)
        d <<= 1;
    return std::min(d, dictionary);
}

// The start header's fields are little-endian; these write them byte by byte, whatever the host's
// order.
void StoreLe32(Byte *p, UInt32 v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<Byte>(v >> (8 * i));
}

void StoreLe64(Byte *p, UInt64 v) {
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<Byte>(v >> (8 * i));
}

// Decodes one item of the old archive in test mode with a given password.
class CPasswordProbe : public IArchiveExtractCallback, public ICryptoGetTextPassword, public CMyUnknownImp {
    // A reference only: the probe lives inside CheckOldPassword, while the password it was given
    // is still in scope.
    const std::wstring &_password;

public:
    // Set when any result arrives, so that an extraction that tested nothing does not count as a
    // right password.
    bool tested = false;
    // Keeps the latest result that was not OK; it stays OK only while every result was OK.
    Int32 result = NArchive::NExtract::NOperationResult::kOK;
    explicit CPasswordProbe(const std::wstring &password) : _password(password) {}
    virtual ~CPasswordProbe() {}
    COM_UNKNOWN_IMP(IArchiveExtractCallback, ICryptoGetTextPassword)
    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64 *) override { return S_OK; }
    // No stream is handed out: the item is decoded and checked in test mode, and nothing is
    // stored.
    HRESULT GetStream(UInt32, ISequentialOutStream **out, Int32) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT PrepareOperation(Int32) override { return S_OK; }
    // Called after each item is tested: marks that a result came and records any failure.
    HRESULT SetOperationResult(Int32 opRes) override {
        tested = true;
        if (opRes != NArchive::NExtract::NOperationResult::kOK) result = opRes;
        return S_OK;
    }
    // Gives the decoder the candidate password; a failed copy is reported as out of memory.
    HRESULT CryptoGetTextPassword(BSTR *password) override {
        *password = SysAllocString(_password.c_str());
        return *password ? S_OK : E_OUTOFMEMORY;
    }
};

} // namespace

// Options not given fall back to their defaults, since Reset runs before each call. Leading digits
// in a name mark a coder property ("0" in "0=LZMA2") and are stripped. A name with a non-letter
// tail and no value is split, so "d24" becomes name "d" with value "24".
void CSevenZipOptions::Set(const wchar_t *const *names, const PROPVARIANT *values, UInt32 numProps) {
    Reset();
    for (UInt32 i = 0; i < numProps; i++) {
        std::string name = Lower(names[i]);
        size_t p = 0;
        while (p < name.size() && isdigit(static_cast<unsigned char>(name[p])))
            p++;
        const bool coder = p != 0;
        name.erase(0, p);
        std::string value = ValueText(values[i]);
        size_t alpha = 0;
        while (alpha < name.size() && name[alpha] >= 'a' && name[alpha] <= 'z')
            alpha++;
        if (alpha < name.size() && value.empty()) {
            value = name.substr(alpha);
            name.erase(alpha);
        }
        // A number value of at most 63 is an exponent (24 gives 16 MiB). A larger number turns
        // into decimal text, which ParseSize rejects as an exponent over 63, so the dictionary
        // stays as it was.
        if (name == "d") {
            UInt64 d = 0;
            if (values[i].vt == VT_UI4 && values[i].ulVal <= 63)
                dictionary = static_cast<UInt64>(1) << values[i].ulVal;
            else if (ParseSize(value, d))
                dictionary = d;
        } else if ((name.empty() && coder) || name == "m") {
            // "LZMA2:d=24:mt=2": the parameters after the method name.
            size_t at = 0;
            // Walks each ':'-separated parameter after the method name. Only those starting with
            // 'd' are used, with or without '=': "LZMA2:d=64m" sets 64 MiB, and "d24" sets 16 MiB.
            while ((at = value.find(':', at)) != std::string::npos) {
                at++;
                const size_t end = value.find(':', at);
                const std::string param = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
                UInt64 d = 0;
                if (param.compare(0, 1, "d") == 0) {
                    const std::string v = param.substr(param.size() > 1 && param[1] == '=' ? 2 : 1);
                    if (ParseSize(v, d)) dictionary = d;
                }
            }
        } else if (name == "s") {
            // An empty value, "on" or "+" turns solid on; a boolean property arrives here as "on"
            // or "off".
            if (value.empty() || value == "on" || value == "+") {
                solid = true;
            } else if (value == "off" || value == "-") {
                solid = false;
            } else {
                // Parts like "2g", "100f", "e"; a size of 0 means no solid blocks.
                size_t at = 0;
                // Each part is a run of digits followed by one unit letter, and the index moves
                // past that letter. "2g100f" sets solidBytes to 2 << 30 and then solidFiles to
                // 100.
                while (at < value.size()) {
                    size_t end = at;
                    while (end < value.size() && isdigit(static_cast<unsigned char>(value[end])))
                        end++;
                    const std::string digits = value.substr(at, end - at);
                    // Digits at the end with no letter are bytes, so "4096" means 4096 bytes here,
                    // not an exponent as in ParseSize.
                    const char unit = end < value.size() ? value[end] : 'b';
                    // Only the first 19 digits go to stoull, so it cannot overflow.
                    const UInt64 n = digits.empty() ? 0 : std::stoull(digits.substr(0, 19));
                    if (unit == 'f') {
                        solidFiles = n;
                    } else if (unit != 'e' && digits.size() > 18) {
                        solidBytes = ~static_cast<UInt64>(0); // all in one block
                    } else if (unit != 'e' && !digits.empty()) {
                        UInt64 bytes = 0;
                        if (ParseSize(digits + unit, bytes)) solidBytes = bytes;
                        if (bytes == 0) solid = false;
                    }
                    at = end + 1;
                }
            }
        }
    }
}

// Only stores its arguments; all work starts in Run.
CSevenZipWriter::CSevenZipWriter(const CWriteProps &props, const CSevenZipOptions &options, IInArchive *old,
                                 const CDatabase *oldDb, IInStream *oldStream, ISequentialOutStream *out,
                                 IArchiveUpdateCallback *callback)
    : _props(props), _options(options), _old(old), _oldDb(oldDb), _oldStream(oldStream), _out(out),
      _callback(callback) {}

// The password and both copies of the derived key are zeroed before the memory is released.
CSevenZipWriter::~CSevenZipWriter() {
    _encoder.reset();
    if (_spool) fclose(_spool);
    if (!_password.empty()) memset(&_password[0], 0, _password.size());
    memset(_key, 0, sizeof(_key));
    memset(_method.key, 0, sizeof(_method.key));
}

// Builds the header item for one update record and drops the record's own copy of the path.
CSevenZipWriter::CItemRecord CSevenZipWriter::MakeRecord(CUpdateItem &&update) {
    CItemRecord rec;
    rec.update = std::move(update);
    const CUpdateItem &item = rec.update;
    CItem &h = rec.item;
    // Names are UTF-16 here: a byte that was not text on disk is stored as U+FFFD (the program has
    // warned about it). The second half of a surrogate pair is a character's, not such a byte.
    std::wstring &path = rec.update.path;
    // Each raw byte marker in the path becomes U+FFFD before the name is converted.
    for (size_t i = 0; i < path.size(); i++)
        if (IsRawByteAt(path, i)) path[i] = 0xFFFD;
    h.name = NameFromWide(path);
    // The header's copy is the one kept: an update of many long names holds each once.
    std::wstring().swap(rec.update.path);
    h.isDir = item.isDir;
    h.isAnti = item.isAnti;
    h.mtimeDefined = item.mtimeDefined;
    h.mtime = item.mtime;
    h.ctimeDefined = item.ctimeDefined;
    h.ctime = item.ctime;
    h.atimeDefined = item.atimeDefined;
    h.atime = item.atime;
    // A symlink whose mode does not say so is stored as a link with mode 0777.
    UInt32 mode = item.posixDefined ? item.posixAttrib : 0;
    if (!item.symlink.empty() && (mode & S_IFMT) != S_IFLNK) mode = S_IFLNK | 0777;
    if (item.attribDefined || mode != 0) {
        h.attribDefined = true;
        h.attrib = item.attribDefined ? item.attrib : 0;
        // The POSIX mode goes into the high half only if the attribute does not already carry one.
        // A regular file with mode 0100644 and attribute 0x20 ends as 0x20 | 0x8000 | (0100644 <<
        // 16).
        if (mode != 0 && !(h.attrib & kAttribUnixExtension)) h.attrib |= kAttribUnixExtension | (mode << 16);
        // For a symlink the high half is always replaced by the link mode; the low 16 bits are
        // kept.
        if (!item.symlink.empty()) h.attrib = (h.attrib & 0xFFFF) | kAttribUnixExtension | (mode << 16);
        if (item.isDir) h.attrib |= kAttribDirectory;
    } else if (item.isDir) {
        h.attribDefined = true;
        h.attrib = kAttribDirectory;
    }
    return rec;
}

// Reads every update record from the callback; items the reader marks to skip get no record and so
// are left out of the new archive.
HRESULT CSevenZipWriter::CollectItems(UInt32 numItems) {
    UInt32 numOld = 0;
    if (_old) RINOK_PLUGIN(_old->GetNumberOfItems(&numOld));
    // Each old item may be kept by at most one record; a second claim on the same index fails with
    // E_INVALIDARG.
    std::vector<bool> taken(numOld, false);
    // Records are large: grown one by one, every earlier one would be moved again and again.
    _records.reserve(numItems);
    for (UInt32 i = 0; i < numItems; i++) {
        CUpdateItem item;
        bool skip = false;
        RINOK_PLUGIN(ReadUpdateRecord(_callback, _old, numOld, i, item, skip));
        if (skip) continue;
        if (!item.newData) {
            if (taken[item.indexInArchive]) return E_INVALIDARG;
            taken[item.indexInArchive] = true;
        }
        _records.push_back(MakeRecord(std::move(item)));
        // A name that stays as the old archive has it is held there alone.
        CItem &h = _records.back().item;
        const UInt32 old = _records.back().update.indexInArchive;
        // The shared name points into the old database, which must therefore outlive the writer
        // and its header.
        if (_oldDb && old < _oldDb->items.size() && _oldDb->items[old].name == h.name) {
            h.sharedName = &_oldDb->items[old].name;
            std::u16string().swap(h.name);
        }
    }
    return S_OK;
}

// Tests the password on one kept encrypted item of the old archive.
HRESULT CSevenZipWriter::CheckOldPassword(const std::wstring &password) {
    // A password asked for now was typed, not taken from the archive: the new items are encrypted
    // with it, so it must be the one the kept items need, or the archive would need two.
    UInt32 index = kNoArchiveIndex;
    // The smallest kept, encrypted, non-empty file is chosen, so the test decodes as little as
    // possible.
    UInt64 smallest = 0;
    for (const CItemRecord &r : _records) {
        const CUpdateItem &u = r.update;
        if (u.newData || !u.encrypted || u.isDir || !u.sizeDefined || u.size == 0) continue;
        if (index == kNoArchiveIndex || u.size < smallest) {
            index = u.indexInArchive;
            smallest = u.size;
        }
    }
    // With no such item, or no old archive, there is nothing to test against, and the password is
    // accepted.
    if (index == kNoArchiveIndex || !_old) return S_OK;
    CPasswordProbe *probeRaw = new CPasswordProbe(password);
    CMyComPtr<IArchiveExtractCallback> probe = probeRaw;
    // Extracts the one item in test mode (the third argument is 1), with the probe as callback.
    const HRESULT res = _old->Extract(&index, 1, 1, probe);
    // A cancel is passed on as it is, not turned into a password failure.
    if (res == E_ABORT) return res;
    if (res == S_OK && probeRaw->tested && probeRaw->result == NArchive::NExtract::NOperationResult::kOK) return S_OK;
    CMyComPtr<IArchiveExtractCallbackMessage> message;
    // The caller learns that the chosen item failed with a wrong password; the update then fails.
    _callback->QueryInterface(IID_IArchiveExtractCallbackMessage, reinterpret_cast<void **>(&message));
    if (message)
        message->ReportExtractResult(NArchive::NEventIndexType::kInArcIndex, index,
                                     NArchive::NExtract::NOperationResult::kWrongPassword);
    return E_FAIL;
}

// Picks the password for the update, derives the AES key once, and sets _encrypt.
HRESULT CSevenZipWriter::AskPassword() {
    CMyComPtr<ICryptoGetTextPassword2> getter;
    _callback->QueryInterface(IID_ICryptoGetTextPassword2, reinterpret_cast<void **>(&getter));
    std::wstring password;
    if (getter) {
        Int32 defined = 0;
        BSTR b = nullptr;
        // The string is copied and freed before the result is checked, so it is released on
        // failure too.
        const HRESULT res = getter->CryptoGetTextPassword2(&defined, &b);
        password.assign(b ? b : L"");
        SysFreeString(b);
        RINOK_PLUGIN(res);
        // A password marked as given but empty is refused.
        if (defined && password.empty()) return E_INVALIDARG;
    }
    // With no new password, one is needed only if something must stay encrypted; otherwise the
    // archive is written in clear.
    if (password.empty()) {
        // Encrypted items are never written out in clear: they are encrypted again with the old password.
        // Encrypted names likewise stay encrypted, with the password the archive was opened with.
        bool keepsEncrypted = _props.oldHeadersEncrypted && _props.encryptHeaders;
        for (const CItemRecord &r : _records)
            keepsEncrypted = keepsEncrypted || (!r.update.newData && r.update.encrypted);
        if (!keepsEncrypted) return S_OK;
        CMyComPtr<ICryptoGetTextPassword> old;
        _callback->QueryInterface(IID_ICryptoGetTextPassword, reinterpret_cast<void **>(&old));
        // The old password cannot be asked for, so the update cannot keep the encrypted items.
        if (!old) return E_NOTIMPL;
        BSTR b = nullptr;
        const HRESULT res = old->CryptoGetTextPassword(&b);
        password.assign(b ? b : L"");
        SysFreeString(b);
        // S_FALSE from the getter becomes E_ABORT.
        if (res != S_OK) return res == S_FALSE ? E_ABORT : res;
        if (password.empty()) return E_INVALIDARG;
        RINOK_PLUGIN(CheckOldPassword(password));
    }
    // Kept as UTF-8 for the key derivation; the wide copy is zeroed at once.
    _password = WideToUtf8(password.c_str());
    memset(&password[0], 0, password.size() * sizeof(wchar_t));
    _encrypt = true;
    _aes.numCyclesPower = kKeyRounds;
    // A fresh random 16-byte salt per archive. The key derived here serves every block and the
    // header; each block gets its own IV in BeginItem.
    _aes.salt.resize(16);
    if (RAND_bytes(_aes.salt.data(), 16) != 1) return E_FAIL;
    CSevenZipKey key;
    key.Derive(_password, _aes, _key);
    return S_OK;
}

// _packed counts every packed byte wherever it goes, because the start header and the header's
// pack position are taken from it.
HRESULT CSevenZipWriter::WritePacked(const Byte *data, size_t size) {
    _packed += size;
    if (_spool) return fwrite(data, 1, size, _spool) == size ? S_OK : E_FAIL;
    // The buffer is flushed before it would pass kOutBuffer. A write of kOutBuffer or more then
    // goes straight out, after the flush, so the byte order is kept. With 1 MiB buffered and 5 MiB
    // coming: the buffer is flushed and the 5 MiB is written directly.
    if (_outBuf.size() + size > kOutBuffer) RINOK_PLUGIN(FlushOut());
    if (size >= kOutBuffer) return WriteStreamAll(_out, data, size);
    _outBuf.insert(_outBuf.end(), data, data + size);
    return S_OK;
}

// The buffer is emptied even when the write fails.
HRESULT CSevenZipWriter::FlushOut() {
    if (_outBuf.empty()) return S_OK;
    const HRESULT res = WriteStreamAll(_out, _outBuf.data(), _outBuf.size());
    _outBuf.clear();
    return res;
}

// coded moves the overall progress and written the ratio's input. The ahead values are added only
// to the ratio shown, not to the running totals.
HRESULT CSevenZipWriter::EncodeProgress(UInt64 coded, UInt64 written, UInt64 aheadIn, UInt64 aheadOut) {
    _completed += coded;
    _ratioIn += written;
    RINOK_PLUGIN(_callback->SetCompleted(&_completed));
    if (!_ratio) return S_OK;
    const UInt64 in = _ratioIn + aheadIn;
    const UInt64 packed = _packed + aheadOut;
    return _ratio->SetRatioInfo(&in, &packed);
}

HRESULT CSevenZipWriter::BeginItem(UInt64 sizeHint, bool encrypt) {
    // Without a size given, as the compress dialog proposes: 128 dictionaries per block.
    const UInt64 limit =
        _options.solidBytes ? _options.solidBytes : std::max<UInt64>(_method.dictionary * 128, 1ull << 26);
    // The open block is closed when solid is off, when this item would pass the limit, when
    // encryption changes between items, or when the file count is reached.
    if (_encoder && (!_options.solid || _blockBytes + sizeHint > limit || _blockEncrypted != encrypt ||
                     (_options.solidFiles && _blockFiles >= _options.solidFiles)))
        RINOK_PLUGIN(CloseBlock());
    if (_encoder) return S_OK;
    // A per-block copy of the method, holding the key; its key is zeroed once the encoder is set
    // up.
    CSevenZipMethod m = _method;
    m.encrypt = encrypt;
    // Every encrypted block gets its own random IV.
    if (encrypt && RAND_bytes(m.aes.iv, 16) != 1) return E_FAIL;
    _blockEncrypted = encrypt;
    // What this block will likely hold, so that the coder can give every thread a part of it.
    const UInt64 left = _total > _fed ? _total - _fed : 0;
    // In solid mode the guess is what is still to come, at least this item and at most the block
    // limit: with 300 MiB left, a 1 MiB item and a 64 MiB limit it is 64 MiB.
    m.expectedSize = _options.solid ? std::min(std::max(left, sizeHint), limit) : sizeHint;
    if (m.method == EWriteMethod::kLzma || m.method == EWriteMethod::kLzma2)
        m.dictionary = DictionaryFor(m.dictionary, m.expectedSize);
    // A new sink per block, so its count is that block's pack size alone.
    _packSink.reset(new CPackSink(this));
    _encoder.reset(new CSevenZipEncoder);
    RINOK_PLUGIN(_encoder->Init(m, _packSink.get(), this));
    memset(m.key, 0, sizeof(m.key));
    _blockBytes = 0;
    _blockFiles = 0;
    // Index of the block's first substream entry in _db.
    _blockFirstSub = static_cast<UInt32>(_db.substreamSizes.size());
    return S_OK;
}

// Needs an open block: BeginItem must have run for this item.
HRESULT CSevenZipWriter::WriteItemData(const Byte *data, size_t size) {
    _blockBytes += size;
    _fed += size;
    return _encoder->Write(data, size);
}

// Appends the item's substream entry and puts the record in _order, so header items line up with
// substreams in block order.
HRESULT CSevenZipWriter::EndItem(size_t record, UInt64 size, UInt32 crc) {
    CItemRecord &r = _records[record];
    r.item.hasStream = true;
    r.item.size = size;
    r.item.crcDefined = true;
    r.item.crc = crc;
    r.written = true;
    _db.substreamSizes.push_back(size);
    _db.substreamCrcDefined.push_back(true);
    _db.substreamCrcs.push_back(crc);
    _order.push_back(record);
    _blockFiles++;
    return S_OK;
}

// Closing with no open block does nothing; CloseBlock is called both when a block fills and at the
// end.
HRESULT CSevenZipWriter::CloseBlock() {
    if (!_encoder) return S_OK;
    CFolder folder;
    RINOK_PLUGIN(_encoder->Finish(folder));
    // The substream count is the number of items ended since BeginItem opened the block.
    folder.numSubstreams = _blockFiles;
    _db.packSizes.push_back(static_cast<CPackSink *>(_packSink.get())->count);
    _db.folders.push_back(folder);
    _encoder.reset();
    _packSink.reset();
    return S_OK;
}

// Copies each old block whose every item is kept unchanged; copied[f] tells later steps which old
// blocks are already in place.
HRESULT CSevenZipWriter::CopyRawFolders(std::vector<bool> &copied) {
    copied.clear();
    if (!_oldDb) return S_OK;
    const CDatabase &old = *_oldDb;
    // Which record keeps each old item's data.
    std::vector<size_t> recordOf(old.items.size(), static_cast<size_t>(-1));
    for (size_t i = 0; i < _records.size(); i++)
        if (!_records[i].update.newData && _records[i].update.indexInArchive < old.items.size())
            recordOf[_records[i].update.indexInArchive] = i;
    copied.assign(old.folders.size(), false);
    std::vector<bool> whole(old.folders.size(), true);
    std::vector<std::vector<size_t>> itemsOf(old.folders.size());
    for (size_t i = 0; i < old.items.size(); i++) {
        // Items with no block (folders, empty files) have no data to copy.
        if (old.items[i].folder < 0) continue;
        itemsOf[static_cast<size_t>(old.items[i].folder)].push_back(i);
        if (recordOf[i] == static_cast<size_t>(-1)) whole[static_cast<size_t>(old.items[i].folder)] = false;
    }
    std::vector<Byte> buf;
    // Kernel copying is set up only for a seekable output with no temporary file, because it
    // writes at explicit file positions.
    if (!_spool && _seekOut) {
        _oldFd = StreamFileDescriptor(_oldStream);
        _outFd = StreamFileDescriptor(_out);
    }
    for (size_t f = 0; f < old.folders.size(); f++) {
        const CFolder &folder = old.folders[f];
        // A kept block is copied as it stands, in clear or encrypted: a password given to the update
        // is for what it writes anew.
        if (!whole[f] || folder.numFiles == 0) continue;
        copied[f] = true;
        CFolder copy = folder;
        // Each of the block's packed streams is copied from its old offset, and its size is added
        // to the new pack sizes in the same order.
        for (size_t s = 0; s < folder.packedStreams.size(); s++) {
            const UInt32 ps = folder.firstPackStream + static_cast<UInt32>(s);
            RINOK_PLUGIN(CopyPacked(old.packStreamOffsets[ps], old.packSizes[ps], buf));
            _db.packSizes.push_back(old.packSizes[ps]);
        }
        // Recounted from the kept items, each giving a substream entry with its old size and CRC.
        copy.numSubstreams = 0;
        for (size_t i : itemsOf[f]) {
            const CItem &oi = old.items[i];
            const size_t rec = recordOf[i];
            CItemRecord &r = _records[rec];
            r.item.hasStream = true;
            r.item.size = oi.size;
            r.item.crcDefined = oi.crcDefined;
            r.item.crc = oi.crc;
            r.written = true;
            _db.substreamSizes.push_back(oi.size);
            _db.substreamCrcDefined.push_back(oi.crcDefined);
            _db.substreamCrcs.push_back(oi.crc);
            _order.push_back(rec);
            copy.numSubstreams++;
            // Counted as fed so the expected sizes of later blocks are guessed from what is left.
            _fed += oi.size;
            RINOK_PLUGIN(AddProgress(oi.size));
        }
        _db.folders.push_back(copy);
    }
    return S_OK;
}

// Copies from the old file to the output inside the kernel. offset and left are updated as data
// moves, so the caller can go on from where it stops.
HRESULT CSevenZipWriter::KernelCopy(UInt64 &offset, UInt64 &left) {
    // Buffered bytes go out first, so the output position read next is where the copy belongs.
    RINOK_PLUGIN(FlushOut());
    UInt64 start = 0;
    RINOK_PLUGIN(_seekOut->Seek(0, STREAM_SEEK_CUR, &start));
    loff_t in = static_cast<loff_t>(offset), out = static_cast<loff_t>(start);
    HRESULT res = S_OK;
    while (left != 0 && res == S_OK) {
        const ssize_t n =
            copy_file_range(_oldFd, &in, _outFd, &out, static_cast<size_t>(std::min(left, kKernelCopyPiece)), 0);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (KernelCopyRefused(error)) {
                // Kernel copying is off from here on; left keeps what remains for the buffered
                // path.
                _oldFd = _outFd = -1;
                break;
            }
            res = HRESULT_FROM_ERRNO(error);
            break;
        }
        if (n == 0) {
            res = E_FAIL; // the old archive ends before its tables say
            break;
        }
        left -= static_cast<UInt64>(n);
        // Counted as packed output, like bytes through WritePacked.
        _packed += static_cast<UInt64>(n);
        res = EncodeProgress(0, 0);
    }
    offset = static_cast<UInt64>(in);
    // The kernel moved neither file position: the streams are told where the data now ends.
    const HRESULT seekRes = _seekOut->Seek(static_cast<Int64>(out), STREAM_SEEK_SET, nullptr);
    RINOK_PLUGIN(res);
    RINOK_PLUGIN(seekRes);
    // The old stream is placed after the copied data.
    return _oldStream->Seek(static_cast<Int64>(in), STREAM_SEEK_SET, nullptr);
}

// Copies one packed stream of the old archive into the output, first inside the kernel when
// possible, then through buf for what remains.
HRESULT CSevenZipWriter::CopyPacked(UInt64 offset, UInt64 size, std::vector<Byte> &buf) {
    if (_oldFd >= 0 && _outFd >= 0) {
        RINOK_PLUGIN(KernelCopy(offset, size));
        if (size == 0) return S_OK;
    }
    // buf is allocated once and shared by every CopyPacked call of CopyRawFolders.
    if (buf.empty()) {
        RINOK_PLUGIN(FlushOut());
        buf.resize(kOutBuffer);
    }
    RINOK_PLUGIN(_oldStream->Seek(static_cast<Int64>(offset), STREAM_SEEK_SET, nullptr));
    while (size != 0) {
        size_t got = 0;
        const size_t want = static_cast<size_t>(std::min<UInt64>(size, buf.size()));
        RINOK_PLUGIN(ReadStreamMax(_oldStream, buf.data(), want, got));
        // A short read means the old archive is smaller than its tables say.
        if (got != want) return E_FAIL;
        // Goes through WritePacked, so the buffer, temporary-file and _packed rules hold here too.
        RINOK_PLUGIN(WritePacked(buf.data(), got));
        size -= got;
        RINOK_PLUGIN(EncodeProgress(0, 0));
    }
    return S_OK;
}

// Takes the old archive's extraction of the kept items that are encoded again.
class CKeptItemSource : public IArchiveExtractCallback,
                        public ICryptoGetTextPassword,
                        public IArchiveExtractCallbackMessage,
                        public CMyUnknownImp {
    // The output stream given to the old archive for one item: decoded bytes go into the open
    // block while their CRC and size are summed.
    class COut : public ISequentialOutStream, public CMyUnknownImp {
    public:
        // Raw back pointer; the source holds the stream's caller for the whole extraction.
        CKeptItemSource *owner;
        COM_UNKNOWN_IMP(ISequentialOutStream)
        virtual ~COut() {}
        HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override {
            if (processed) *processed = 0;
            RINOK_PLUGIN(owner->_writer->WriteItemData(static_cast<const Byte *>(data), size));
            owner->_crc = Crc32(data, size, owner->_crc);
            owner->_size += size;
            if (processed) *processed = size;
            return S_OK;
        }
    };

    CSevenZipWriter *_writer;
    // Old archive index to record index, for the items this extraction codes again.
    std::map<UInt32, size_t> _recordOf;
    size_t _current = 0;
    // True while an item is between GetStream and its result; only one item is open at a time.
    bool _active = false;
    UInt32 _crc = 0;
    UInt64 _size = 0;

public:
    bool failed = false;
    size_t done = 0;

    CKeptItemSource(CSevenZipWriter *writer, std::map<UInt32, size_t> recordOf)
        : _writer(writer), _recordOf(std::move(recordOf)) {}
    virtual ~CKeptItemSource() {}
    COM_UNKNOWN_IMP(IArchiveExtractCallback, ICryptoGetTextPassword, IArchiveExtractCallbackMessage)

    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64 *) override { return S_OK; }
    // Opens a block for the next kept item. An unknown index, a mode other than extract, or an
    // item still open fails the extraction.
    HRESULT GetStream(UInt32 index, ISequentialOutStream **out, Int32 askMode) override {
        *out = nullptr;
        auto it = _recordOf.find(index);
        if (it == _recordOf.end() || askMode != NArchive::NExtract::NAskMode::kExtract || _active) return E_FAIL;
        _current = it->second;
        const CUpdateItem &u = _writer->_records[_current].update;
        // Coded again only because its block changed: it stays in clear or encrypted as it was.
        RINOK_PLUGIN(_writer->BeginItem(u.sizeDefined ? u.size : 0, u.encrypted && _writer->_encrypt));
        _active = true;
        _crc = 0;
        _size = 0;
        COut *o = new COut;
        o->owner = this;
        // The one reference goes to the caller, who releases the stream.
        o->AddRef();
        *out = o;
        return S_OK;
    }
    HRESULT PrepareOperation(Int32) override { return S_OK; }
    HRESULT SetOperationResult(Int32 opRes) override {
        if (!_active) return E_FAIL;
        _active = false;
        // A failed item fails the whole update, since its data would otherwise be lost.
        if (opRes != NArchive::NExtract::NOperationResult::kOK) {
            failed = true;
            // The caller is told which old item failed and how, to say why the archive was not written.
            CMyComPtr<IArchiveExtractCallbackMessage> message;
            _writer->_callback->QueryInterface(IID_IArchiveExtractCallbackMessage, reinterpret_cast<void **>(&message));
            if (message)
                message->ReportExtractResult(NArchive::NEventIndexType::kInArcIndex,
                                             _writer->_records[_current].update.indexInArchive, opRes);
            return E_FAIL;
        }
        // Counted so that ReencodeKept can check that every item asked for arrived.
        done++;
        // The coder reports the bytes as it codes them.
        return _writer->EndItem(_current, _size, _crc);
    }
    // Any non-OK report from the old archive also marks the extraction as failed.
    HRESULT ReportExtractResult(UInt32, UInt32, Int32 opRes) override {
        if (opRes != NArchive::NExtract::NOperationResult::kOK) failed = true;
        return opRes == NArchive::NExtract::NOperationResult::kOK ? S_OK : E_FAIL;
    }
    // The old archive's password comes from the caller's plain password getter.
    HRESULT CryptoGetTextPassword(BSTR *password) override {
        CMyComPtr<ICryptoGetTextPassword> getter;
        _writer->_callback->QueryInterface(IID_ICryptoGetTextPassword, reinterpret_cast<void **>(&getter));
        if (!getter) return E_NOTIMPL;
        return getter->CryptoGetTextPassword(password);
    }
};

// Extracts the kept items whose old block was not copied whole and codes them into new blocks. It
// runs twice, from Run and from KeepOldCopies; the written flag keeps an item from being coded
// twice.
HRESULT CSevenZipWriter::ReencodeKept(const std::vector<bool> &copied) {
    std::map<UInt32, size_t> recordOf;
    std::vector<UInt32> indices;
    for (size_t i = 0; i < _records.size(); i++) {
        const CUpdateItem &u = _records[i].update;
        // Items already written, directories, anti items and known-empty files need no data.
        if (u.newData || _records[i].written || u.isDir || u.isAnti) continue;
        if (u.sizeDefined && u.size == 0) continue;
        if (_oldDb && u.indexInArchive < _oldDb->items.size()) {
            const int f = _oldDb->items[u.indexInArchive].folder;
            if (f < 0) continue;
            // Items with no block, or in a block copied whole, are already handled.
            if (static_cast<size_t>(f) < copied.size() && copied[static_cast<size_t>(f)]) continue;
        }
        recordOf[u.indexInArchive] = i;
        indices.push_back(u.indexInArchive);
    }
    if (indices.empty()) return S_OK;
    // Sorted so the old archive is read in index order.
    std::sort(indices.begin(), indices.end());
    CKeptItemSource *sourceRaw = new CKeptItemSource(this, recordOf);
    CMyComPtr<IArchiveExtractCallback> source = sourceRaw;
    // Mode 0 extracts: the data reaches CKeptItemSource's stream.
    const HRESULT res = _old->Extract(indices.data(), static_cast<UInt32>(indices.size()), 0, source);
    if (res != S_OK) return res;
    // An item never delivered fails the update, like one that failed to decode.
    if (sourceRaw->failed || sourceRaw->done != indices.size()) return E_FAIL;
    return S_OK;
}

// Codes the new data of each record, or marks it to keep its old copy when its source cannot be
// read.
HRESULT CSevenZipWriter::WriteNewItems() {
    std::vector<Byte> buf(kChunk);
    for (size_t i = 0; i < _records.size(); i++) {
        CItemRecord &r = _records[i];
        const CUpdateItem &u = r.update;
        if (!u.newData) continue;
        CMyComPtr<ISequentialInStream> in;
        const HRESULT res = _callback->GetStream(u.index, &in);
        // An item left out by the caller keeps its old copy if there is one; KeepOldCopies brings
        // it back.
        if (res == S_FALSE) {
            // Skipped by the caller.
            r.keepOld = u.indexInArchive != kNoArchiveIndex;
            continue;
        }
        RINOK_PLUGIN(res);
        if (u.isDir) {
            in.Release();
            r.written = true;
            RINOK_PLUGIN(_callback->SetOperationResult(NArchive::NUpdate::NOperationResult::kOK));
            continue;
        }
        std::string linkData;
        // A symlink's data is its target in UTF-8; the stream is not read.
        if (!u.symlink.empty()) {
            linkData = WideToUtf8(u.symlink.c_str());
            in.Release();
        } else if (!in) {
            r.keepOld = u.indexInArchive != kNoArchiveIndex;
            continue;
        }
        // Nothing goes into the block before the first chunk is read: data that cannot be read at all
        // is left out, and the old copy, if any, stays.
        size_t ahead = 0;
        if (linkData.empty()) {
            // Only a failure of this first read keeps the old copy; a failure in a later read
            // fails the whole update.
            const HRESULT readRes = ReadStreamMax(in, buf.data(), buf.size(), ahead);
            if (readRes == E_ABORT) return readRes;
            if (readRes != S_OK) {
                in.Release();
                r.keepOld = u.indexInArchive != kNoArchiveIndex;
                continue;
            }
        }
        // An empty file gets no substream; a size announced as non-zero is reported as an error.
        if (linkData.empty() && ahead == 0) {
            // An empty file has no place in the block.
            in.Release();
            r.written = true;
            const bool changed = u.sizeDefined && u.size != 0;
            RINOK_PLUGIN(_callback->SetOperationResult(changed ? NArchive::NUpdate::NOperationResult::kError
                                                               : NArchive::NUpdate::NOperationResult::kOK));
            continue;
        }
        // The size hint is the announced size, or the link length for a symlink.
        RINOK_PLUGIN(BeginItem(linkData.empty() ? u.size : linkData.size(), _encrypt));
        UInt64 size = 0;
        UInt32 crc = 0;
        if (!linkData.empty()) {
            RINOK_PLUGIN(WriteItemData(reinterpret_cast<const Byte *>(linkData.data()), linkData.size()));
            crc = Crc32(linkData.data(), linkData.size());
            size = linkData.size();
        } else {
            // The first pass uses the chunk already read; later passes read until a read returns
            // nothing.
            for (bool first = true;; first = false) {
                size_t got = ahead;
                if (!first) RINOK_PLUGIN(ReadStreamMax(in, buf.data(), buf.size(), got));
                if (got == 0) break;
                RINOK_PLUGIN(WriteItemData(buf.data(), got));
                crc = Crc32(buf.data(), got, crc);
                size += got;
            }
        }
        in.Release();
        if (size == 0) {
            // Nothing came: an empty file, with no place in the block.
            r.written = true;
        } else {
            RINOK_PLUGIN(EndItem(i, size, crc));
        }
        // The file shrank or grew while it was read: stored as read, but the user is told.
        const bool changed = linkData.empty() && u.sizeDefined && size != u.size;
        RINOK_PLUGIN(_callback->SetOperationResult(changed ? NArchive::NUpdate::NOperationResult::kError
                                                           : NArchive::NUpdate::NOperationResult::kOK));
    }
    return S_OK;
}

// Brings back the old copy of each item whose new data could not be read.
HRESULT CSevenZipWriter::KeepOldCopies(const std::vector<bool> &copied) {
    bool any = false;
    for (CItemRecord &r : _records) {
        if (!r.keepOld || !_old) continue;
        const UInt32 oldIndex = r.update.indexInArchive;
        // Properties are read from the old archive for this one index.
        const PropGetter fromOld = [&](PROPID id, PROPVARIANT *v) { return _old->GetProperty(oldIndex, id, v); };
        CUpdateItem kept;
        RINOK_PLUGIN(ReadItemProps(fromOld, kept));
        RINOK_PLUGIN(ReadBoolProp(fromOld, kpidEncrypted, kept.encrypted));
        // Never copied out in clear: the archive is left as it is instead.
        if (kept.encrypted && !_encrypt) return E_NOTIMPL;
        kept.index = r.update.index;
        kept.indexInArchive = oldIndex;
        // The record now describes the old item, keeping the caller's index and its old archive
        // index.
        r = MakeRecord(std::move(kept));
        any = true;
    }
    // Their data is coded again by ReencodeKept, because their blocks were not copied whole.
    return any ? ReencodeKept(copied) : S_OK;
}

// Closes the last block, writes the packed header and the start header, and finishes the output.
HRESULT CSevenZipWriter::WriteHeaderAndClose() {
    RINOK_PLUGIN(CloseBlock());
    // Items with data in block order, then the rest (folders, empty files, deletions).
    for (size_t i = 0; i < _records.size(); i++) {
        const CItemRecord &r = _records[i];
        if (r.written && !r.item.hasStream) _order.push_back(i);
    }
    _db.items.reserve(_order.size());
    // The records are done with: their items move into the header.
    for (size_t i : _order)
        _db.items.push_back(std::move(_records[i].item));
    // The data starts right after the start header.
    _db.packPos = 0;

    std::vector<Byte> next;
    if (!_db.items.empty()) {
        // The names, most of a header of many items, are left out here and packed piece by piece.
        CByteWriter header;
        size_t namesAt = 0;
        WriteHeader(header, _db, &namesAt);
        UInt64 headerSize = header.data.size();
        for (const CItem &it : _db.items)
            headerSize += 2 * (static_cast<UInt64>(it.Name().size()) + 1);
        // The header is packed (and with "he" encrypted) like the data.
        CSevenZipMethod m;
        m.method = EWriteMethod::kLzma2;
        m.level = 5;
        // The dictionary is at most 1 MiB and no larger than the header needs.
        m.dictionary = DictionaryFor(1 << 20, headerSize);
        m.threads = 1;
        m.encrypt = _encrypt && _props.encryptHeaders;
        if (m.encrypt) {
            memcpy(m.key, _key, 32);
            m.aes = _aes;
            if (RAND_bytes(m.aes.iv, 16) != 1) return E_FAIL;
        }
        CDatabase packed;
        // The packed header starts where the data ends.
        packed.packPos = _packed;
        // The packed header also goes through WritePacked, so _packed afterwards is the offset of
        // the next header.
        CPackSink sink(this);
        {
            CSevenZipEncoder enc;
            RINOK_PLUGIN(enc.Init(m, &sink));
            memset(m.key, 0, sizeof(m.key));
            UInt32 crc = 0;
            // The CRC is over the unpacked header, stored with its block so a reader can check it.
            const auto put = [&](const Byte *p, size_t n) -> HRESULT {
                if (n == 0) return S_OK;
                crc = Crc32(p, n, crc);
                return enc.Write(p, n);
            };
            // Bytes up to namesAt, then the names in pieces, then the rest: the same bytes as a
            // header with the names in place.
            RINOK_PLUGIN(put(header.data.data(), namesAt));
            std::vector<Byte> names;
            for (size_t next = 0; next < _db.items.size();) {
                names.clear();
                next = WriteNames(_db, next, names, kNamesPiece);
                RINOK_PLUGIN(put(names.data(), names.size()));
            }
            RINOK_PLUGIN(put(header.data.data() + namesAt, header.data.size() - namesAt));
            CFolder f;
            RINOK_PLUGIN(enc.Finish(f));
            f.crcDefined = true;
            f.crc = crc;
            packed.folders.push_back(f);
        }
        packed.packSizes.push_back(sink.count);
        CByteWriter encoded;
        // The next header is a short descriptor pointing to the packed header.
        encoded.WriteByte(kEncodedHeader);
        WriteStreamsInfo(encoded, packed, false);
        next.swap(encoded.data);
    }

    // Signature in bytes 0-5, version 0.4 in 6-7, the CRC of bytes 12-31 in 8-11, then the next
    // header's offset, size and CRC. An archive with no items has all three at zero.
    Byte start[kSignatureHeaderSize] = {};
    memcpy(start, kSignature, 6);
    start[6] = 0;
    start[7] = 4;
    StoreLe64(start + 12, next.empty() ? 0 : _packed);
    StoreLe64(start + 20, next.size());
    StoreLe32(start + 28, next.empty() ? 0 : Crc32(next.data(), next.size()));
    StoreLe32(start + 8, Crc32(start + 12, 20));

    RINOK_PLUGIN(FlushOut());
    if (_spool) {
        RINOK_PLUGIN(WriteStreamAll(_out, start, sizeof(start)));
        // The temporary file is read back from its start: start header first, then the data, then
        // the next header.
        if (fflush(_spool) != 0 || fseek(_spool, 0, SEEK_SET) != 0) return E_FAIL;
        std::vector<Byte> buf(kChunk);
        for (;;) {
            const size_t n = fread(buf.data(), 1, buf.size(), _spool);
            // A read of zero is the end of the file, unless the stream reports an error.
            if (n == 0) {
                if (ferror(_spool)) return E_FAIL;
                break;
            }
            RINOK_PLUGIN(WriteStreamAll(_out, buf.data(), n));
        }
        return WriteStreamAll(_out, next.data(), next.size());
    }
    // The next header goes at the end; then the zeros at _base are overwritten with the start
    // header, and the position is put back at the end.
    RINOK_PLUGIN(WriteStreamAll(_out, next.data(), next.size()));
    UInt64 end = 0;
    RINOK_PLUGIN(_seekOut->Seek(0, STREAM_SEEK_CUR, &end));
    RINOK_PLUGIN(_seekOut->Seek(static_cast<Int64>(_base), STREAM_SEEK_SET, nullptr));
    RINOK_PLUGIN(WriteStreamAll(_out, start, sizeof(start)));
    return _seekOut->Seek(static_cast<Int64>(end), STREAM_SEEK_SET, nullptr);
}

// Runs the whole update in the order the steps need; any failing step stops it.
HRESULT CSevenZipWriter::Run(UInt32 numItems) {
    RINOK_PLUGIN(CollectItems(numItems));
    RINOK_PLUGIN(AskPassword());
    // No level means 5; level 0 stores the data as it is.
    _method.level = _props.level < 0 ? 5 : _props.level;
    _method.method = _props.method == EWriteMethod::kDefault ? EWriteMethod::kLzma2 : _props.method;
    if (_method.level == 0) _method.method = EWriteMethod::kCopy;
    // No count, or one beyond reason (an unset -1), means every processor.
    _method.threads = _props.threads == 0 || _props.threads > 1024 ? NumCpus() : _props.threads;
    lzma_options_lzma opt;
    // The dictionary comes from the level and the "d" option.
    LzmaOptionsFor(_method.level, _options.dictionary, opt);
    _method.dictionary = opt.dict_size;
    // The method carries the key into every block BeginItem opens.
    _method.encrypt = _encrypt;
    if (_encrypt) {
        memcpy(_method.key, _key, 32);
        _method.aes = _aes;
    }

    UInt64 total = 0;
    for (const CItemRecord &r : _records)
        if (r.update.sizeDefined && !r.update.isDir) total += r.update.size;
    _total = total;
    RINOK_PLUGIN(_callback->SetTotal(total));
    // Ratio reports are optional; without the interface EncodeProgress reports only the completed
    // bytes.
    _callback->QueryInterface(IID_ICompressProgressInfo, reinterpret_cast<void **>(&_ratio));
    _outBuf.reserve(kOutBuffer);

    _out->QueryInterface(IID_IOutStream, reinterpret_cast<void **>(&_seekOut));
    // The archive may start away from position 0; _base is where its start header goes. If the
    // position cannot be read, the output is handled as not seekable.
    if (_seekOut && _seekOut->Seek(0, STREAM_SEEK_CUR, &_base) != S_OK) _seekOut.Release();
    if (_seekOut) {
        // The start header's place is kept with zeros until the sizes are known.
        const Byte zeros[kSignatureHeaderSize] = {};
        RINOK_PLUGIN(WriteStreamAll(_out, zeros, sizeof(zeros)));
    } else {
        // The start header needs the size of everything after it: the data waits in a temporary file.
        _spool = tmpfile();
        if (!_spool) return E_FAIL;
    }
    std::vector<bool> copied;
    // Whole old blocks go first, then kept items coded again, then new data, then old copies for
    // new data that could not be read.
    RINOK_PLUGIN(CopyRawFolders(copied));
    RINOK_PLUGIN(ReencodeKept(copied));
    RINOK_PLUGIN(WriteNewItems());
    RINOK_PLUGIN(KeepOldCopies(copied));
    // Kept items without data (folders, empty files) have nothing to copy.
    CMyComPtr<IArchiveUpdateCallbackFile> file;
    _callback->QueryInterface(IID_IArchiveUpdateCallbackFile, reinterpret_cast<void **>(&file));
    // Every kept record counts as written, so those without data reach the header too, and each is
    // reported as replicated.
    for (CItemRecord &r : _records) {
        if (r.update.newData) continue;
        r.written = true;
        if (file)
            RINOK_PLUGIN(file->ReportOperation(NArchive::NEventIndexType::kInArcIndex, r.update.indexInArchive,
                                               NArchive::NUpdateNotifyOp::kReplicate));
    }
    return WriteHeaderAndClose();
}

} // namespace NPlugin
