/*
 * Receives the old archive's extraction of kept items and writes each one into the new archive
 * through the writer. Prepare must run first: it maps old archive indices to positions in the
 * items and gives the order to extract them in. For each item, GetStream writes the entry's header
 * and returns a CEntryOutStream, whose writes go to WriteEntryData. SetOperationResult then checks
 * that the full listed size arrived and finishes the entry. CopyTarEntries takes a different path:
 * it copies a plain tar's header and data bytes straight from the old stream, so the extract
 * callbacks are not used.
 */
#include "libarchive/KeptItemCopier.h"

#include "PropVariantUtils.h"
#include "StreamUtils.h"
#include "Utf8Locale.h"

#include <algorithm>
#include <string.h>

namespace NPlugin {

namespace {

using namespace NArchive::NExtract;

// The data of the entry being copied, handed on to the writer.
class CEntryOutStream : public ISequentialOutStream, public CMyUnknownImp {
    CKeptItemCopier *_copier;

public:
    explicit CEntryOutStream(CKeptItemCopier *copier) : _copier(copier) {}
    virtual ~CEntryOutStream() {}
    COM_UNKNOWN_IMP(ISequentialOutStream)
    HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override {
        return _copier->WriteEntryData(data, size, processedSize);
    }
};

} // namespace

// _itemOfIndex starts with every slot at kNoArchiveIndex, which lets Prepare spot an index that
// appears twice. The optional callback interfaces stay null when the caller lacks them.
CKeptItemCopier::CKeptItemCopier(CLibarchiveWriter &writer, const std::vector<CUpdateItem> &items, UInt32 numOldItems,
                                 IArchiveUpdateCallback *callback, EWriteFormat format, bool archiveEncrypted,
                                 const std::wstring *readPassword, UInt64 progressBase)
    : _writer(writer), _items(items), _itemOfIndex(numOldItems, kNoArchiveIndex), _callback(callback), _format(format),
      _archiveEncrypted(archiveEncrypted), _progressBase(progressBase) {
    if (readPassword) {
        _password = *readPassword;
        _havePassword = true;
    }
    callback->QueryInterface(IID_IArchiveUpdateCallbackFile, reinterpret_cast<void **>(&_callbackFile));
    callback->QueryInterface(IID_IArchiveExtractCallbackMessage, reinterpret_cast<void **>(&_callbackMessage));
}

CKeptItemCopier::~CKeptItemCopier() {
    // Zeroes the password's characters before the string releases its memory.
    if (!_password.empty()) memset(&_password[0], 0, _password.size() * sizeof(wchar_t));
}

// Example: kept items at positions 0 and 1 with indexInArchive 5 and 2 give _itemOfIndex[5]=0 and
// _itemOfIndex[2]=1, and indices comes out as {2, 5}. Items that carry new data are skipped.
HRESULT CKeptItemCopier::Prepare(std::vector<UInt32> &indices) {
    indices.clear();
    for (size_t i = 0; i < _items.size(); i++) {
        const CUpdateItem &item = _items[i];
        if (item.newData) continue;
        if (item.indexInArchive >= _itemOfIndex.size() || _itemOfIndex[item.indexInArchive] != kNoArchiveIndex)
            return E_INVALIDARG;
        _itemOfIndex[item.indexInArchive] = static_cast<UInt32>(i);
        indices.push_back(item.indexInArchive);
    }
    std::sort(indices.begin(), indices.end());
    _itemsToCopy = indices.size();
    return S_OK;
}

HRESULT CKeptItemCopier::SetTotal(UInt64) {
    return S_OK;
}

HRESULT CKeptItemCopier::SetCompleted(const UInt64 *completeValue) {
    if (!completeValue) return S_OK;
    // The old archive's progress is counted on top of _progressBase. For example, a base of 100
    // and a completeValue of 40 report 140.
    const UInt64 done = _progressBase + *completeValue;
    return _callback->SetCompleted(&done);
}

HRESULT CKeptItemCopier::AskOldPassword(IArchiveUpdateCallback *callback, std::wstring &password) {
    CMyComPtr<ICryptoGetTextPassword> getter;
    callback->QueryInterface(IID_ICryptoGetTextPassword, reinterpret_cast<void **>(&getter));
    if (!getter) return E_NOTIMPL;
    BSTR b = nullptr;
    const HRESULT res = getter->CryptoGetTextPassword(&b);
    // A null BSTR counts as an empty password. S_FALSE, a refusal, is turned into E_ABORT below.
    if (res == S_OK) password.assign(b ? b : L"");
    SysFreeString(b);
    if (res != S_OK) return res == S_FALSE ? E_ABORT : res;
    return S_OK;
}

HRESULT CKeptItemCopier::AskPassword() {
    // The caller is asked at most once; later requests reuse the cached password.
    if (_havePassword) return S_OK;
    RINOK_PLUGIN(AskOldPassword(_callback, _password));
    _havePassword = true;
    return S_OK;
}

HRESULT CKeptItemCopier::CryptoGetTextPassword(BSTR *password) {
    *password = nullptr;
    RINOK_PLUGIN(AskPassword());
    *password = SysAllocString(_password.c_str());
    return *password ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKeptItemCopier::GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askExtractMode) {
    COM_TRY_BEGIN
    *outStream = nullptr;
    // Rejected cases: another entry is still pending, the mode is not kExtract (test or skip), or
    // the index was not mapped by Prepare.
    if (_pending || askExtractMode != NAskMode::kExtract || index >= _itemOfIndex.size() ||
        _itemOfIndex[index] == kNoArchiveIndex)
        return E_FAIL;
    _current = _itemOfIndex[index];
    const CUpdateItem &item = _items[_current];
    if (_callbackFile)
        RINOK_PLUGIN(_callbackFile->ReportOperation(NArchive::NEventIndexType::kInArcIndex, index,
                                                    NArchive::NUpdateNotifyOp::kReplicate));
    // An item that was encrypted is never copied out in clear.
    if (item.encrypted && !_archiveEncrypted && item.Kind(_format) == EEntryKind::kFile) return E_NOTIMPL;
    {
        CUtf8LocaleScope scope;
        CEntryPtr entry = MakeEntry(item, _format);
        if (!entry) return E_OUTOFMEMORY;
        RINOK_PLUGIN(_writer.WriteHeader(entry.get()));
    }
    _written = 0;
    _pending = true;
    // A folder or link has no data, so its entry is finished here and outStream stays null.
    // SetOperationResult then finds nothing pending.
    if (item.Kind(_format) != EEntryKind::kFile) return EndEntry();
    CMyComPtr<ISequentialOutStream> out = new CEntryOutStream(this);
    *outStream = out.Detach();
    return S_OK;
    COM_TRY_END
}

HRESULT CKeptItemCopier::WriteEntryData(const void *data, UInt32 size, UInt32 *processedSize) {
    if (processedSize) *processedSize = 0;
    if (!_pending) return E_FAIL;
    const CUpdateItem &item = _items[_current];
    // The header carries the listed size; data beyond it cannot be stored.
    if (_written + size > item.size) return E_FAIL;
    RINOK_PLUGIN(_writer.WriteData(data, size));
    _written += size;
    if (processedSize) *processedSize = size;
    // Some readers hand over long runs of data (a sparse file's holes as zeros) without a word of
    // progress: the run is looked at every few MiB all the same.
    _uncheckedBytes += size;
    // kCheckEvery is 4 MiB. _copied only grows in steps of that size, so it can trail the bytes
    // actually written by less than 4 MiB.
    if (_uncheckedBytes < kCheckEvery) return S_OK;
    _copied += _uncheckedBytes;
    _uncheckedBytes = 0;
    const UInt64 done = _progressBase + _copied;
    return _callback->SetCompleted(&done);
}

HRESULT CKeptItemCopier::EndEntry() {
    _pending = false;
    _numCopied++;
    return _writer.FinishEntry();
}

HRESULT CKeptItemCopier::CopyTarEntries(const CTarSource &tar, const std::vector<Byte> &edits,
                                        const std::vector<UInt32> &indices) {
    // In archive order, so that a stream that decodes its data is only ever read forwards.
    for (UInt32 index : indices) {
        if (_callbackFile)
            RINOK_PLUGIN(_callbackFile->ReportOperation(NArchive::NEventIndexType::kInArcIndex, index,
                                                        NArchive::NUpdateNotifyOp::kReplicate));
        _current = _itemOfIndex[index];
        // An item with no slot in edits is copied with no edits.
        RINOK_PLUGIN(CopyTarEntry(tar, _current < edits.size() ? edits[_current] : 0));
        _copied += _items[_current].DataSize(_format);
        _numCopied++;
        const UInt64 done = _progressBase + _copied;
        RINOK_PLUGIN(_callback->SetCompleted(&done));
    }
    return S_OK;
}

HRESULT CKeptItemCopier::CopyTarEntry(const CTarSource &tar, Byte edits) {
    const CUpdateItem &item = _items[_current];
    if (item.indexInArchive >= tar.spans->size()) return E_FAIL;
    const CTarSpan &span = (*tar.spans)[item.indexInArchive];
    // When a span begins before tar.globalEnd, the copy starts at globalEnd, so bytes in front of
    // it are not copied with this entry.
    UInt64 pos = span.start < tar.globalEnd ? tar.globalEnd : span.start;
    if (pos > span.end) return E_FAIL;
    if (edits != 0) {
        // Only the name, or the target of a link, changes: the rest of the headers stays as it was.
        std::string headers, renamed;
        const HRESULT res = ReadTarHeaders(tar.stream, pos, span.end, headers);
        // S_FALSE from ReadTarHeaders, headers that could not be read, fails the copy.
        if (res != S_OK) return res == S_FALSE ? E_FAIL : res;
        const std::string name = NameBytes(item.path);
        const std::string link = NameBytes(item.hardlink);
        if (!RenameTarHeaders(headers, (edits & kRenamed) ? &name : nullptr, (edits & kRelinked) ? &link : nullptr,
                              renamed))
            return E_FAIL;
        RINOK_PLUGIN(_writer.WriteRaw(renamed.data(), renamed.size()));
        // The rewritten headers may differ in length from the old ones. pos moves past the old
        // ones, so the copy resumes at the entry's data.
        pos += headers.size();
    }
    // A 256 KiB buffer is allocated on first use and kept for later entries.
    if (_copyBuf.empty()) _copyBuf.resize(1 << 18);
    RINOK_PLUGIN(tar.stream->Seek(static_cast<Int64>(pos), STREAM_SEEK_SET, nullptr));
    UInt64 unchecked = 0;
    while (pos < span.end) {
        const size_t want = static_cast<size_t>(std::min<UInt64>(_copyBuf.size(), span.end - pos));
        size_t got = 0;
        RINOK_PLUGIN(ReadStreamMax(tar.stream, _copyBuf.data(), want, got));
        // A short read, meaning the source ends before the span does, fails the whole write.
        if (got != want) return E_FAIL;
        RINOK_PLUGIN(_writer.WriteRaw(_copyBuf.data(), got));
        pos += got;
        // A large entry does not hold off a pause or a cancel until its end.
        unchecked += got;
        if (unchecked >= kCheckEvery) {
            unchecked = 0;
            // The report uses _copied, which does not yet include this entry's bytes. Its purpose
            // is to let a pause or cancel take effect, not to give exact progress.
            const UInt64 done = _progressBase + _copied;
            RINOK_PLUGIN(_callback->SetCompleted(&done));
        }
    }
    return S_OK;
}

HRESULT CKeptItemCopier::PrepareOperation(Int32) {
    return S_OK;
}

HRESULT CKeptItemCopier::SetOperationResult(Int32 opRes) {
    if (!_pending) return S_OK; // a folder or a link, written already
    const CUpdateItem &item = _items[_current];
    // Example: item.size 1000 with only 900 written is reported as kUnexpectedEnd, even though
    // opRes is kOK.
    if (opRes != NOperationResult::kOK || _written != item.size) {
        // The copy would be damaged: the whole write fails instead.
        if (_callbackMessage)
            _callbackMessage->ReportExtractResult(NArchive::NEventIndexType::kInArcIndex, item.indexInArchive,
                                                  opRes != NOperationResult::kOK ? opRes
                                                                                 : NOperationResult::kUnexpectedEnd);
        _pending = false;
        return E_FAIL;
    }
    return EndEntry();
}

HRESULT CKeptItemCopier::ReportExtractResult(UInt32 indexType, UInt32 index, Int32 opRes) {
    if (_callbackMessage) _callbackMessage->ReportExtractResult(indexType, index, opRes);
    // Any result the old handler reports on its own, outside SetOperationResult, fails the whole
    // write.
    return E_FAIL;
}

} // namespace NPlugin
