#include "libarchive/OutHandler.h"

#include "libarchive/KeptItemCopier.h"
#include "libarchive/LibarchiveWriter.h"
#include "libarchive/TarNameProbe.h"
#include "NameDecoder.h"
#include "PluginGlobals.h"
#include "PropVariantUtils.h"
#include "sevenzip/SevenZipEncoder.h"
#include "StreamUtils.h"
#include "UpdateItem.h"
#include "Utf8Locale.h"
#include "archive/ICoder.h"
#include "archive/IPassword.h"
#include "archive/PropID.h"
#include "common/MyCom.h"

#include <archive_entry.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <unordered_map>
#include <vector>

namespace NPlugin {

namespace {

const size_t kChunk = 1 << 18;

bool IsSingleStream(EWriteFormat f) {
    return f == EWriteFormat::kGzip || f == EWriteFormat::kBzip2 || f == EWriteFormat::kXz || f == EWriteFormat::kZstd;
}

struct CFileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, CFileCloser> CFilePtr;

// One WriteArchive call.
class CWriteRun : public CEncodeProgress {
    EWriteFormat _format;
    const CWriteProps &_props;
    IInArchive *_old;
    IArchiveUpdateCallback *_callback;
    CMyComPtr<ICompressProgressInfo> _ratio;
    CLibarchiveWriter _writer;
    std::vector<CUpdateItem> _items;
    UInt64 _completed = 0;
    UInt64 _ratioIn = 0;
    std::string _passphrase;
    bool _encrypt = false;
    std::wstring _oldPassword;
    bool _haveOldPassword = false;
    std::vector<Byte> _buf;
    CEntryPtr _entry;                       // reused: a new entry per file costs a large allocation each
    CTarSource _tar;                        // a plain tar whose kept entries are copied as they stand; no stream otherwise
    std::vector<Byte> _tarEdits;            // what changes in the headers of kept tar entries, by item
    std::vector<CUpdateItem> _keptAfterAll; // old copies of items whose new data could not be read

    HRESULT FindTarEdits();
    HRESULT CollectItems(UInt32 numItems);
    HRESULT AskWritePassword();
    HRESULT CopyKeptItems();
    HRESULT CopyFromOld(const std::vector<CUpdateItem> &items, const std::vector<Byte> &tarEdits);
    HRESULT WriteNewItem(CUpdateItem &item);
    HRESULT LeaveOut(const CUpdateItem &item);
    HRESULT CopyKeptAfterAll();
    HRESULT WriteInArchiveOrder();
    HRESULT WriteEntryWithoutData(const CUpdateItem &item);
    // Data written; a parallel coder that reports what it has coded is left to do so. The gzip coder
    // holds at most a few blocks per thread, so its input counts as it is written.
    HRESULT AddProgress(UInt64 bytes) { return _writer.CoderReportsProgress() ? S_OK : EncodeProgress(bytes, bytes); }

public:
    CWriteRun(EWriteFormat format, const CWriteProps &props, IInArchive *old, ISequentialOutStream *out,
              IArchiveUpdateCallback *callback, const CTarSource *tar)
        : _format(format), _props(props), _old(old), _callback(callback), _writer(out) {
        if (tar && old && format == EWriteFormat::kTar) _tar = *tar;
    }
    ~CWriteRun() {
        if (!_passphrase.empty()) memset(&_passphrase[0], 0, _passphrase.size());
        if (!_oldPassword.empty()) memset(&_oldPassword[0], 0, _oldPassword.size() * sizeof(wchar_t));
    }
    HRESULT Run(UInt32 numItems);
    bool KeepsNames() const;
    HRESULT EncodeProgress(UInt64 coded, UInt64 written, UInt64 aheadIn = 0, UInt64 aheadOut = 0) override {
        _completed += coded;
        _ratioIn += written;
        RINOK_PLUGIN(_callback->SetCompleted(&_completed));
        if (!_ratio) return S_OK;
        const UInt64 in = _ratioIn + aheadIn;
        const UInt64 packed = _writer.PackedSize() + aheadOut;
        return _ratio->SetRatioInfo(&in, &packed);
    }
};

HRESULT CWriteRun::CollectItems(UInt32 numItems) {
    RINOK_PLUGIN(CollectUpdateItems(_old, _callback, numItems, _format, _items));
    if (IsSingleStream(_format) && (_items.size() != 1 || _items[0].Kind(_format) != EEntryKind::kFile))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CWriteRun::AskWritePassword() {
    bool defined = false;
    RINOK_PLUGIN(NPlugin::AskWritePassword(_callback, defined, _passphrase));
    if (!defined) return S_OK;
    // libarchive would write 7z data in clear whatever it is told, and the other formats here have
    // no encryption at all: a given password is refused rather than silently dropped.
    if (_format != EWriteFormat::kZip) return E_NOTIMPL;
    if (_passphrase.empty()) return E_INVALIDARG;
    _encrypt = true;
    return S_OK;
}

HRESULT CWriteRun::CopyKeptItems() {
    UInt64 keptBytes = 0;
    bool any = false;
    for (const CUpdateItem &item : _items)
        if (!item.newData) {
            any = true;
            keptBytes += item.DataSize(_format);
        }
    if (!any) return S_OK;
    RINOK_PLUGIN(CopyFromOld(_items, _tarEdits));
    return AddProgress(keptBytes);
}

HRESULT CWriteRun::CopyFromOld(const std::vector<CUpdateItem> &items, const std::vector<Byte> &tarEdits) {
    UInt32 numOld = 0;
    RINOK_PLUGIN(_old->GetNumberOfItems(&numOld));
    CKeptItemCopier *copierRaw = new CKeptItemCopier(_writer, items, numOld, _callback, _format, _encrypt,
                                                     _haveOldPassword ? &_oldPassword : nullptr, _completed);
    CMyComPtr<IArchiveExtractCallback> copier = copierRaw;
    std::vector<UInt32> indices;
    RINOK_PLUGIN(copierRaw->Prepare(indices));
    if (_tar.stream)
        RINOK_PLUGIN(copierRaw->CopyTarEntries(_tar, tarEdits, indices));
    else
        RINOK_PLUGIN(_old->Extract(indices.data(), static_cast<UInt32>(indices.size()), 0, copier));
    return copierRaw->AllCopied() ? S_OK : E_FAIL;
}

HRESULT CWriteRun::FindTarEdits() {
    _tarEdits.assign(_items.size(), 0);
    if (_format != EWriteFormat::kTar) return S_OK;
    const auto trimmed = [](std::wstring path) {
        while (path.size() > 1 && path.back() == L'/')
            path.pop_back();
        return path;
    };
    // Old path -> new path of each renamed item; a folder's renaming renames what is in it.
    std::unordered_map<std::wstring, const std::wstring *> renamed;
    for (size_t i = 0; i < _items.size(); i++) {
        const CUpdateItem &item = _items[i];
        if (item.newData || !item.newProps) continue;
        std::wstring oldPath;
        {
            PROPVARIANT v;
            v.vt = VT_EMPTY;
            RINOK_PLUGIN(_old->GetProperty(item.indexInArchive, kpidPath, &v));
            if (v.vt == VT_BSTR && v.bstrVal) oldPath.assign(v.bstrVal, SysStringLen(v.bstrVal));
            VariantClear(&v);
        }
        // New properties under the same name leave the name's bytes as they are.
        oldPath = trimmed(oldPath);
        if (oldPath == trimmed(item.path)) continue;
        _tarEdits[i] |= CKeptItemCopier::kRenamed;
        renamed.emplace(oldPath, &item.path);
    }
    if (renamed.empty()) return S_OK;
    for (size_t i = 0; i < _items.size(); i++) {
        CUpdateItem &item = _items[i];
        if (item.newData || item.hardlink.empty()) continue;
        const auto it = renamed.find(trimmed(item.hardlink));
        if (it == renamed.end()) continue;
        item.hardlink = *it->second;
        _tarEdits[i] |= CKeptItemCopier::kRelinked;
    }
    return S_OK;
}

HRESULT CWriteRun::CopyKeptAfterAll() {
    if (_keptAfterAll.empty()) return S_OK;
    // Left out of the update: copied as they stood, nothing renamed.
    const HRESULT res = CopyFromOld(_keptAfterAll, std::vector<Byte>(_keptAfterAll.size(), 0));
    _keptAfterAll.clear();
    return res;
}

HRESULT CWriteRun::WriteInArchiveOrder() {
    // A tar reader makes a hard link from the entry that holds the data, which must come first: a
    // replaced entry is written where its old copy stood, among the kept ones, and only the entries
    // new to the archive come after them all.
    std::vector<size_t> order(_items.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return _items[a].indexInArchive < _items[b].indexInArchive; });
    std::vector<CUpdateItem> kept;
    std::vector<Byte> keptEdits;
    UInt64 keptBytes = 0;
    const auto copyKept = [&]() -> HRESULT {
        if (kept.empty()) return S_OK;
        RINOK_PLUGIN(CopyFromOld(kept, keptEdits));
        RINOK_PLUGIN(AddProgress(keptBytes));
        kept.clear();
        keptEdits.clear();
        keptBytes = 0;
        return S_OK;
    };
    for (size_t i : order) {
        CUpdateItem &item = _items[i];
        if (!item.newData) {
            kept.push_back(item);
            keptEdits.push_back(_tarEdits[i]);
            keptBytes += item.DataSize(_format);
            continue;
        }
        RINOK_PLUGIN(copyKept());
        RINOK_PLUGIN(WriteNewItem(item));
        // An old copy kept because the new data could not be read stays in its place too.
        RINOK_PLUGIN(CopyKeptAfterAll());
    }
    return copyKept();
}

HRESULT CWriteRun::WriteEntryWithoutData(const CUpdateItem &item) {
    {
        CUtf8LocaleScope scope;
        CEntryPtr entry = MakeEntry(item, _format);
        if (!entry) return E_OUTOFMEMORY;
        RINOK_PLUGIN(_writer.WriteHeader(entry.get()));
    }
    RINOK_PLUGIN(_writer.FinishEntry());
    return _callback->SetOperationResult(NArchive::NUpdate::NOperationResult::kOK);
}

HRESULT CWriteRun::LeaveOut(const CUpdateItem &item) {
    // Its old copy, if the archive held one, stays as it stood.
    if (!_old || item.indexInArchive == kNoArchiveIndex) return S_OK;
    const UInt32 oldIndex = item.indexInArchive;
    const PropGetter fromOld = [&](PROPID id, PROPVARIANT *v) { return _old->GetProperty(oldIndex, id, v); };
    CUpdateItem kept;
    RINOK_PLUGIN(ReadItemProps(fromOld, kept));
    RINOK_PLUGIN(ReadBoolProp(fromOld, kpidEncrypted, kept.encrypted));
    kept.index = item.index;
    kept.indexInArchive = oldIndex;
    if (!kept.sizeDefined && kept.Kind(_format) == EEntryKind::kFile) return E_NOTIMPL;
    _keptAfterAll.push_back(std::move(kept));
    return S_OK;
}

HRESULT CWriteRun::WriteNewItem(CUpdateItem &item) {
    CMyComPtr<ISequentialInStream> in;
    const HRESULT res = _callback->GetStream(item.index, &in);
    // S_FALSE: the caller could not or would not give the data and skips the item.
    if (res == S_FALSE) return LeaveOut(item);
    RINOK_PLUGIN(res);
    const EEntryKind kind = item.Kind(_format);
    if (kind == EEntryKind::kDir || kind == EEntryKind::kHardLink) {
        in.Release();
        return WriteEntryWithoutData(item);
    }
    if (!in) return LeaveOut(item); // no data to store: skipped as well
    if (kind == EEntryKind::kSymLink) {
        if (item.symlink.empty()) {
            std::string target;
            RINOK_PLUGIN(ReadLinkTarget(in, target));
            item.symlink = global_use_utf16_conversion ? Utf8ToWide(target) : BytesAsChars(target);
        }
        in.Release();
        return WriteEntryWithoutData(item);
    }

    _buf.resize(kChunk);
    bool sizeChanged = false;
    if (item.sizeDefined) {
        // The file as it is now, not as it was listed: a header never announces bytes that are not there.
        CMyComPtr<IStreamGetSize> getSize;
        in.QueryInterface(IID_IStreamGetSize, &getSize);
        UInt64 now = 0;
        if (getSize && getSize->GetSize(&now) == S_OK && now != item.size) {
            item.size = now;
            sizeChanged = true;
        }
    }
    // Nothing is written before the first chunk is read: data that cannot be read is left out whole.
    size_t ahead = 0;
    bool atEnd = false;
    {
        HRESULT readRes = S_OK;
        while (ahead < _buf.size()) {
            UInt32 done = 0;
            readRes = in->Read(_buf.data() + ahead, static_cast<UInt32>(_buf.size() - ahead), &done);
            if (readRes != S_OK || done == 0) {
                atEnd = true;
                break;
            }
            ahead += done;
            // All the data the size announced came in a short read: that is the end of the stream
            // (growth after that moment is as unseen as it would be a moment later), and no further
            // call, which would cost a system call per file, is made to find it.
            if (item.sizeDefined && ahead == item.size && ahead < _buf.size()) {
                atEnd = true;
                break;
            }
        }
        if (readRes == E_ABORT) return readRes;
        if (readRes != S_OK) {
            // A single stream is the archive itself: without its one item there is nothing to write.
            if (IsSingleStream(_format)) return readRes;
            in.Release();
            return LeaveOut(item);
        }
    }
    CFilePtr spool;
    if (!item.sizeDefined || atEnd) {
        if (atEnd) {
            // The whole data is at hand.
            if (item.sizeDefined && ahead != item.size) sizeChanged = true;
            item.size = ahead;
            item.sizeDefined = true;
        } else {
            // The header needs the size first: an unsized stream goes through a temporary file.
            spool.reset(tmpfile());
            if (!spool) return E_FAIL;
            UInt64 total = ahead;
            if (fwrite(_buf.data(), 1, ahead, spool.get()) != ahead) return E_FAIL;
            ahead = 0;
            for (;;) {
                size_t got = 0;
                const HRESULT readRes = ReadStreamMax(in, _buf.data(), _buf.size(), got);
                if (readRes == E_ABORT) return readRes;
                if (readRes != S_OK) {
                    if (IsSingleStream(_format)) return readRes;
                    in.Release();
                    return LeaveOut(item);
                }
                if (got == 0) break;
                if (fwrite(_buf.data(), 1, got, spool.get()) != got) return E_FAIL;
                total += got;
                // Nothing is coded yet, but a pause or cancel must not wait for the stream's end.
                RINOK_PLUGIN(_callback->SetCompleted(&_completed));
            }
            in.Release();
            if (fflush(spool.get()) != 0 || fseek(spool.get(), 0, SEEK_SET) != 0) return E_FAIL;
            item.size = total;
            item.sizeDefined = true;
        }
    }
    {
        CUtf8LocaleScope scope;
        if (_entry)
            archive_entry_clear(_entry.get());
        else
            _entry.reset(archive_entry_new());
        if (!_entry) return E_OUTOFMEMORY;
        FillEntry(_entry.get(), item, _format);
        RINOK_PLUGIN(_writer.WriteHeader(_entry.get()));
    }
    UInt64 left = item.size;
    bool ended = false;
    for (;;) {
        size_t got = 0;
        if (ahead != 0) {
            got = ahead;
            ahead = 0;
            ended = atEnd;
        } else if (atEnd) {
            break;
        } else if (spool) {
            got = fread(_buf.data(), 1, _buf.size(), spool.get());
            if (got == 0 && ferror(spool.get())) return E_FAIL;
        } else if (in) {
            // One call at a time: a read that ends exactly at the size given needs no further
            // call to find the end, which would cost a system call per file.
            UInt32 done = 0;
            RINOK_PLUGIN(in->Read(_buf.data(), static_cast<UInt32>(_buf.size()), &done));
            got = done;
        }
        if (got == 0) break;
        const size_t use = got > left ? static_cast<size_t>(left) : got;
        if (use != 0) RINOK_PLUGIN(_writer.WriteData(_buf.data(), use));
        left -= use;
        RINOK_PLUGIN(AddProgress(use));
        if (use < got) {
            // The data grew after its size was taken: the header holds that size.
            sizeChanged = true;
            break;
        }
        if (ended) break;
        // As with the first chunk: the announced end reached in a short read is the stream's end.
        if (!spool && left == 0 && got < _buf.size()) break;
    }
    in.Release();
    spool.reset();
    if (left != 0) {
        // The data shrank while it was read, after its header went out: the entry cannot be made
        // whole without bytes the file does not have, so the archive is not written at all.
        RINOK_PLUGIN(_callback->SetOperationResult(NArchive::NUpdate::NOperationResult::kError));
        return E_FAIL;
    }
    RINOK_PLUGIN(_writer.FinishEntry());
    return _callback->SetOperationResult(sizeChanged ? NArchive::NUpdate::NOperationResult::kError
                                                     : NArchive::NUpdate::NOperationResult::kOK);
}

// Whether libarchive stores every name beyond ASCII of the items it writes as it stands (an NFD name
// would become NFC, a CESU-8 pair one character, and take another item's name).
bool CWriteRun::KeepsNames() const {
    if (!global_use_utf16_conversion) return true;
    std::vector<std::string> names;
    const auto add = [&](const std::wstring &w) {
        std::string bytes = NameBytes(w);
        while (!bytes.empty() && bytes.back() == '/')
            bytes.pop_back();
        for (char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80) {
                names.push_back(std::move(bytes));
                return;
            }
    };
    for (const CUpdateItem &item : _items) {
        if (!item.newData && !item.newProps && _tar.stream) continue;
        add(item.path);
        add(item.symlink);
        add(item.hardlink);
    }
    if (names.empty()) return true;
    CUtf8LocaleScope scope;
    return PaxKeepsNames(names);
}

HRESULT CWriteRun::Run(UInt32 numItems) {
    RINOK_PLUGIN(CollectItems(numItems));
    RINOK_PLUGIN(AskWritePassword());
    UInt64 total = 0;
    bool keepsEncrypted = false;
    for (const CUpdateItem &item : _items) {
        if (!item.newData && item.encrypted) keepsEncrypted = true;
        if (item.sizeDefined) total += item.DataSize(_format);
    }
    if (keepsEncrypted && !_encrypt) {
        // Encrypted items are never copied out in clear. 7z cannot be encrypted; a zip is, as a
        // whole (libarchive takes one password per archive), with the password of the old one.
        if (_format != EWriteFormat::kZip) return E_NOTIMPL;
        RINOK_PLUGIN(CKeptItemCopier::AskOldPassword(_callback, _oldPassword));
        if (_oldPassword.empty()) return E_INVALIDARG;
        _haveOldPassword = true;
        _passphrase = WideToUtf8(_oldPassword.c_str());
        _encrypt = true;
    }
    RINOK_PLUGIN(_callback->SetTotal(total));
    _callback->QueryInterface(IID_ICompressProgressInfo, reinterpret_cast<void **>(&_ratio));
    if (_old) RINOK_PLUGIN(FindTarEdits());
    if (_format == EWriteFormat::kTar) {
        bool plain = true;
        bool allNew = true;
        for (const CUpdateItem &item : _items) {
            if (!item.newData) allNew = false;
            // Kept entries of a plain tar are copied, whatever their headers hold.
            if (!item.newData && _tar.stream) continue;
            if (!FitsPlainTar(item)) {
                plain = false;
                if (!_tar.stream) break;
            }
        }
        if (_tar.stream)
            _writer.SetSplicedTar(plain);
        else
            _writer.SetPlainTarHeaders(plain, allNew);
        if (!plain) _writer.SetBinaryTarNames(!KeepsNames());
    }
    RINOK_PLUGIN(_writer.Open(_format, _props, _encrypt ? _passphrase.c_str() : nullptr, this, total));
    if (_tar.stream && !_tar.spans->empty()) {
        // The global headers at the start stay there, whatever happens to the entry after them.
        const CTarSpan &first = _tar.spans->front();
        RINOK_PLUGIN(SkipGlobalTarHeaders(_tar.stream, first.start, first.end, _tar.globalEnd));
        std::string global;
        if (_tar.globalEnd != first.start) {
            if (ReadTarBytes(_tar.stream, first.start, static_cast<size_t>(_tar.globalEnd - first.start), global) !=
                S_OK)
                return E_FAIL;
            RINOK_PLUGIN(_writer.WriteRaw(global.data(), global.size()));
        }
    }
    bool replaces = false;
    for (const CUpdateItem &item : _items)
        if (item.newData && _old && item.indexInArchive != kNoArchiveIndex) replaces = true;
    if (replaces && _format == EWriteFormat::kTar) {
        RINOK_PLUGIN(WriteInArchiveOrder());
    } else {
        RINOK_PLUGIN(CopyKeptItems());
        for (CUpdateItem &item : _items)
            if (item.newData) RINOK_PLUGIN(WriteNewItem(item));
    }
    RINOK_PLUGIN(CopyKeptAfterAll());
    return _writer.Close();
}

} // namespace

COutHandler::COutHandler(const CFormatInfo &format) : _format(WriteFormatOf(format)), _props(_format) {}

HRESULT COutHandler::SetProperties(const wchar_t *const *names, const PROPVARIANT *values, UInt32 numProps) {
    COM_TRY_BEGIN
    if (!CanWrite()) return E_NOTIMPL;
    return _props.Set(names, values, numProps);
    COM_TRY_END
}

HRESULT COutHandler::GetTimeKind(UInt32 *type) const {
    switch (_format) {
    case EWriteFormat::k7z:
        *type = NFileTimeType::kWindows;
        break;
    case EWriteFormat::kZip:
        // Readers of zips without the Unix time field see DOS times only.
        *type = NFileTimeType::kDOS;
        break;
    default:
        *type = NFileTimeType::kUnix;
        break;
    }
    return S_OK;
}

HRESULT COutHandler::WriteArchive(IInArchive *oldArchive, ISequentialOutStream *outStream, UInt32 numItems,
                                  IArchiveUpdateCallback *callback, const CTarSource *tar) {
    COM_TRY_BEGIN
    if (!CanWrite()) return E_NOTIMPL;
    if (!outStream || !callback) return E_INVALIDARG;
    CWriteRun run(_format, _props, oldArchive, outStream, callback, tar);
    return run.Run(numItems);
    COM_TRY_END
}

} // namespace NPlugin
