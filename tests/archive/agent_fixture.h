/*
 * Gives the tests two ways to reach an archive's root IFolderFolder. OpenArchive runs a real
 * CAgent::Open on a file that MakeTar or MakeZip builds by writing a python script, running it
 * through Sh and deleting it. OpenMem instead puts a CMemHandler straight into a fresh agent's
 * archive link, with no Open call at all. LoadRegistry must run before OpenArchive can recognise
 * any format. Both return a COpened whose archive pointer keeps the agent alive. Listing, StrProp
 * and Bind turn folder answers into narrow strings or pointers that tests compare, and
 * CExtractRecorder keeps what an extraction reports for checks made afterwards.
 */
#pragma once

// Archive folders over real archives: the agent's process-wide registry loaded from the build's
// 7z.so, archives made at test time with python's tarfile and zipfile, a recording extract
// callback, and a small in-memory handler for what no real format of the plug-in reports
// (parent links, alternate streams, failing or odd properties).
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "archive/agent/Agent.h"
#include "archive/agent/AgentFolder.h"
#include "archive/common/StreamUtils.h"
#include "common/MyCom.h"
#include "windows/PropVariant.h"

namespace agentfx {

// Loads the process-wide registry from the folder where the build put 7z.so.
inline HRESULT LoadRegistry() {
    // The build output folder comes from TARNOVA_TEST_OUTPUT_DIR and falls back to the current
    // directory when that is unset; the value handed on always ends in '/'.
    const char *dir = getenv("TARNOVA_TEST_OUTPUT_DIR");
    const std::string home = std::string(dir ? dir : ".") + "/";
    // The last argument 1 overwrites any TARNOVA_HOME_DIR already set, and it has to be in place
    // before LoadGlobalCodecs runs.
    setenv("TARNOVA_HOME_DIR", home.c_str(), 1);
    return LoadGlobalCodecs();
}

// nftw callback used by TempDir's destructor to remove each entry; a nonzero return stops the
// walk, so the first failed remove ends the cleanup.
inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

// Owns a fresh directory under /tmp for one test and deletes it, with everything inside, when
// destroyed; copying is deleted so that only one object ever removes it.
class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; on
        // failure path_ stays empty and the destructor removes nothing.
        char templ[] = "/tmp/tarnova-agent-XXXXXX";
        if (mkdtemp(templ)) path_ = templ;
    }
    ~TempDir() {
        // FTW_DEPTH visits children before their folder, so each folder is empty by the time
        // remove reaches it; FTW_PHYS leaves symlink targets alone, and 16 caps the descriptors
        // held open.
        if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return path_; }
    // Joins with a single '/': a path_ of /tmp/tarnova-agent-ab12cd and the name t.tar give
    // /tmp/tarnova-agent-ab12cd/t.tar.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Gives the command's exit status, or -1 when it did not exit normally, for example when killed by
// a signal.
inline int Sh(const std::string &cmd) {
    const int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Replaces any existing file byte for byte; success needs both the full write and the close,
// because buffered data can fail only at fclose.
inline bool WriteText(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

// Reads the whole file as bytes; a file that cannot be opened gives the marker "<missing>", which
// tests compare against to show that nothing was written.
inline std::string ReadText(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// After the run the script is deleted whether or not python succeeded, so only what the script
// made is left; the path goes inside single quotes, so it must not contain a quote itself.
inline bool RunPython(const std::string &scriptPath, const std::string &code) {
    if (!WriteText(scriptPath, code)) return false;
    const bool ok = Sh("/usr/bin/python3 '" + scriptPath + "'") == 0;
    unlink(scriptPath.c_str());
    return ok;
}

// Members in the order given: a name ending in '/' is a folder, anything else a file with that
// content. Names are ASCII here.
struct CEntry {
    // A trailing '/' marks a folder: MakeTar strips it from the member name, while MakeZip keeps
    // it.
    std::string name;
    std::string data;
};

// Turns s into a python single-quoted literal by escaping backslashes and single quotes: the input
// a'b becomes 'a\'b'. Every other character passes through unchanged.
inline std::string PyStr(const std::string &s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') r += '\\';
        r += c;
    }
    return r + "'";
}

// The script writes a GNU-format tar with the members in the given order and gives every member
// mtime 1000000000, so listings repeat exactly. Folders get mode 0755 and no data; files get 0644
// and their content encoded by str.encode().
inline bool MakeTar(const std::string &path, const std::vector<CEntry> &entries) {
    std::string py = "import tarfile, io\nt = tarfile.open(" + PyStr(path) + ", 'w', format=tarfile.GNU_FORMAT)\n";
    for (const CEntry &e : entries) {
        const bool isDir = !e.name.empty() && e.name.back() == '/';
        // The member name loses its trailing '/', so "b/" is stored as "b" with type DIRTYPE.
        py += "ti = tarfile.TarInfo(" + PyStr(isDir ? e.name.substr(0, e.name.size() - 1) : e.name) + ")\n";
        py += "ti.mtime = 1000000000\n";
        if (isDir)
            py += "ti.type = tarfile.DIRTYPE\nti.mode = 0o755\nt.addfile(ti)\n";
        else
            py +=
                "d = " + PyStr(e.data) + ".encode()\nti.size = len(d)\nti.mode = 0o644\nt.addfile(ti, io.BytesIO(d))\n";
    }
    py += "t.close()\n";
    // The script sits next to the archive as path + ".py" and is removed once it has run.
    return RunPython(path + ".py", py);
}

// Writes a deflated zip in which every member carries the same fixed timestamp; a name ending in
// '/' becomes a folder entry, because zipfile treats such names as directories.
inline bool MakeZip(const std::string &path, const std::vector<CEntry> &entries) {
    std::string py = "import zipfile\nz = zipfile.ZipFile(" + PyStr(path) + ", 'w', zipfile.ZIP_DEFLATED)\n";
    for (const CEntry &e : entries)
        py += "z.writestr(zipfile.ZipInfo(" + PyStr(e.name) + ", (2020, 1, 2, 3, 4, 6)), " + PyStr(e.data) + ")\n";
    py += "z.close()\n";
    return RunPython(path + ".py", py);
}

// Converts an ASCII std::string into the UString that the agent's interfaces take.
inline UString W(const std::string &s) {
    UString u;
    u.SetFromAscii(s.c_str());
    return u;
}

// Narrows exactly len wide characters by truncating each one to char, which is enough for ASCII
// names; the text need not be null-terminated, since len bounds the loop.
inline std::string A(const wchar_t *s, unsigned len) {
    std::string r;
    for (unsigned i = 0; i < len; i++)
        r += (char)s[i];
    return r;
}

// Version for null-terminated text; a null pointer gives the marker "<null>" instead of being
// read.
inline std::string A(const wchar_t *s) {
    return s ? A(s, (unsigned)wcslen(s)) : std::string("<null>");
}

// Opens a file through a new agent; the agent lives as long as the folder.
struct COpened {
    // Ends as S_OK once the root is bound, or as the HRESULT of the first step that failed.
    HRESULT result = E_FAIL;
    // Points at the same object that archive holds, so it stays valid only while archive keeps its
    // reference; tests use it to reach the agent's internals.
    CAgent *agent = nullptr;
    CMyComPtr<IInFolderArchive> archive;
    CMyComPtr<IFolderFolder> root;
};

// The new CAgent goes straight into archive's CMyComPtr, so it is released together with the
// COpened even when Open fails; the root is bound only after Open returned S_OK.
inline COpened OpenArchive(const std::string &path, const wchar_t *format = L"") {
    COpened o;
    o.agent = new CAgent;
    o.archive = o.agent;
    o.result = o.archive->Open(nullptr, W(path), format, nullptr, nullptr);
    if (o.result == S_OK) o.result = o.archive->BindToRootFolder(&o.root);
    return o;
}

// Reads a cell as text, using markers for the cases a test must tell apart: "<fail>" when
// GetProperty errs, "<empty>" for VT_EMPTY, and "<type>" for any other non-string type.
inline std::string StrProp(IFolderFolder *folder, UInt32 index, PROPID propID) {
    NWindows::NCOM::CPropVariant prop;
    if (folder->GetProperty(index, propID, &prop) != S_OK) return "<fail>";
    if (prop.vt == VT_EMPTY) return "<empty>";
    if (prop.vt != VT_BSTR) return "<type>";
    return A(prop.bstrVal);
}

// "name" for files, "name/" for folders, in listing order.
inline std::vector<std::string> Listing(IFolderFolder *folder) {
    std::vector<std::string> rows;
    // LoadItems comes first so that each call lists the folder afresh, for example after
    // SetFlatMode or a reopen; a row gets its '/' only when kpidIsDir is a VT_BOOL that is true.
    folder->LoadItems();
    UInt32 n = 0;
    folder->GetNumberOfItems(&n);
    for (UInt32 i = 0; i < n; i++) {
        NWindows::NCOM::CPropVariant isDir;
        folder->GetProperty(i, kpidIsDir, &isDir);
        rows.push_back(StrProp(folder, i, kpidName) + (isDir.vt == VT_BOOL && isDir.boolVal ? "/" : ""));
    }
    return rows;
}

// The HRESULT is dropped, and a refused name leaves the pointer null, as the binding tests check;
// callers therefore test the returned pointer.
inline CMyComPtr<IFolderFolder> Bind(IFolderFolder *folder, const char *name) {
    CMyComPtr<IFolderFolder> sub;
    folder->BindToFolder(W(name), &sub);
    return sub;
}

// Records what an archive folder's extraction reports.
class CExtractRecorder : public IFolderArchiveExtractCallback, public CMyUnknownImp {
public:
    COM_UNKNOWN_IMP(IFolderArchiveExtractCallback)

    std::vector<UInt64> totals;
    std::vector<std::string> prepared;
    std::vector<Int32> results;
    std::vector<std::string> errors;
    UInt64 cancelAfter = 0; // progress past this many bytes answers E_ABORT, as the user's Cancel; 0 never

    // Adds one entry per SetTotal call, so a test can count how many totals an extraction
    // announced.
    HRESULT SetTotal(UInt64 total) override {
        totals.push_back(total);
        return S_OK;
    }
    HRESULT SetCompleted(const UInt64 *value) override {
        // The comparison is strict: with cancelAfter at 1048576, a report of exactly 1048576 goes
        // on and 1048577 aborts; a null value never aborts.
        return cancelAfter != 0 && value && *value > cancelAfter ? E_ABORT : S_OK;
    }
    // Always answers yes, so extraction over existing files goes ahead without any prompt.
    HRESULT AskOverwrite(const wchar_t *, const FILETIME *, const UInt64 *, const wchar_t *, const FILETIME *,
                         const UInt64 *, Int32 *answer) override {
        *answer = NOverwriteAnswer::kYes;
        return S_OK;
    }
    // Keeps only the narrowed item name and ignores the ask mode and the other arguments.
    HRESULT PrepareOperation(const wchar_t *name, Int32, Int32, const UInt64 *) override {
        prepared.push_back(A(name));
        return S_OK;
    }
    // Records every message and returns S_OK so that extraction carries on; tests check how many
    // messages came and what they say.
    HRESULT MessageError(const wchar_t *message) override {
        errors.push_back(A(message));
        return S_OK;
    }
    // Keeps the operation results in the order they arrive.
    HRESULT SetOperationResult(Int32 opRes, Int32) override {
        results.push_back(opRes);
        return S_OK;
    }
};

// ---------- an in-memory handler ----------

struct CMemItem {
    std::wstring path; // kpidPath; empty gives VT_EMPTY
    std::wstring name; // kpidName (and the raw name when rawNames); empty gives VT_EMPTY
    bool isDir = false;
    // Value that GetParent reports; -1 marks a top-level item and is cast to UInt32, which makes
    // it 0xFFFFFFFF.
    int parent = -1;
    // Reported as kpidIsAltStream; together with parent, it marks the item as a stream of its
    // parent item.
    bool isAlt = false;
    UInt64 size = 0;
    VARTYPE sizeType = VT_UI8; // the width kpidSize comes in
    // When false, both kpidSize and kpidPackSize come out VT_EMPTY.
    bool sizeDefined = true;
    bool sizeFails = false; // GetProperty(kpidSize) fails
    // kpidCRC carries crc only while this is true.
    bool crcDefined = false;
    UInt32 crc = 0;
};

// In-memory IInArchive that serves items from a public vector and also gives raw names and parent
// links through IArchiveGetRawProps; tests change its fields between calls to change what it
// answers.
class CMemHandler : public IInArchive, public IArchiveGetRawProps, public CMyUnknownImp {
public:
    COM_UNKNOWN_IMP(IInArchive, IArchiveGetRawProps)

    std::vector<CMemItem> items;
    // When false, GetRawProp answers kpidName with no data.
    bool rawNames = true;
    bool pathIsNumber = false; // kpidPath comes as VT_UI4
    UInt32 parentOverride = 0; // not 0: every item reports this parent
    // Indices from the last Extract call, in the order the agent passed them; each call replaces
    // the previous list.
    std::vector<UInt32> extracted;
    // A reopen reads these instead, and the data of the old items (their raw names too) is gone.
    std::vector<CMemItem> itemsOnReopen;
    // Not empty: Extract writes this into the first item's stream and then throws, as a handler
    // that breaks down inside an item.
    std::string throwAfterWriting;

    // When itemsOnReopen has entries they are swapped in, and the old items are destroyed by the
    // clear, so raw-name pointers handed out earlier no longer refer to live strings. When it is
    // empty, the items stay as they were.
    HRESULT Open(IInStream *, const UInt64 *, IArchiveOpenCallback *) override {
        if (!itemsOnReopen.empty()) {
            items.swap(itemsOnReopen);
            itemsOnReopen.clear();
        }
        return S_OK;
    }
    HRESULT Close() override { return S_OK; }
    HRESULT GetNumberOfItems(UInt32 *numItems) override {
        *numItems = (UInt32)items.size();
        return S_OK;
    }
    // Fills a local CPropVariant and detaches it into value, so any property this switch leaves
    // unset comes out VT_EMPTY; index must be below items.size().
    HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override {
        NWindows::NCOM::CPropVariant prop;
        const CMemItem &it = items[index];
        switch (propID) {
        case kpidPath:
            // With pathIsNumber set, every item's path is the number 7 as VT_UI4, so the path has
            // the wrong type.
            if (pathIsNumber)
                prop = (UInt32)7;
            else if (!it.path.empty())
                prop = it.path.c_str();
            break;
        case kpidName:
            if (!it.name.empty()) prop = it.name.c_str();
            break;
        case kpidIsDir:
            prop = it.isDir;
            break;
        case kpidIsAltStream:
            prop = it.isAlt;
            break;
        case kpidSize:
            // Returns E_FAIL without writing value; the sorting test relies on this failing read.
            if (it.sizeFails) return E_FAIL;
            if (!it.sizeDefined) break;
            // The casts narrow size to the chosen width: 200 as VT_UI1, 60000 as VT_UI2,
            // 4000000000 as VT_UI4. Higher bits are cut off.
            if (it.sizeType == VT_UI1)
                prop = (Byte)it.size;
            else if (it.sizeType == VT_UI2) {
                // VT_UI2 is written straight into vt and uiVal, while the other widths go through
                // CPropVariant's assignment.
                prop.vt = VT_UI2;
                prop.uiVal = (UInt16)it.size;
            } else if (it.sizeType == VT_UI4)
                prop = (UInt32)it.size;
            else
                prop = it.size;
            break;
        case kpidPackSize:
            // Pack size is always the full 64-bit size whatever sizeType is, and it is empty
            // exactly when the size is undefined.
            if (it.sizeDefined) prop = it.size;
            break;
        case kpidCRC:
            if (it.crcDefined) prop = it.crc;
            break;
        default:
            break;
        }
        // Detach passes ownership of the variant to the caller, who must clear it.
        prop.Detach(value);
        return S_OK;
    }
    // Records the requested indices; unless throwAfterWriting is set, it extracts nothing and
    // reports success.
    HRESULT Extract(const UInt32 *indices, UInt32 numItems, Int32, IArchiveExtractCallback *callback) override {
        extracted.assign(indices, indices + numItems);
        // With data set and at least one index, it asks for the first item's stream, announces the
        // operation, writes the data and then throws std::bad_alloc out of Extract, leaving that
        // item partly written. A failing callback step returns its error before the throw.
        if (!throwAfterWriting.empty() && numItems != 0) {
            CMyComPtr<ISequentialOutStream> out;
            RINOK(callback->GetStream(indices[0], &out, NArchive::NExtract::NAskMode::kExtract));
            RINOK(callback->PrepareOperation(NArchive::NExtract::NAskMode::kExtract));
            // A null stream, meaning the callback skipped the item, skips the write but still
            // leads to the throw.
            if (out) RINOK(WriteStream(out, throwAfterWriting.data(), throwAfterWriting.size()));
            throw std::bad_alloc();
        }
        return S_OK;
    }
    HRESULT GetArchiveProperty(PROPID, PROPVARIANT *value) override {
        value->vt = VT_EMPTY;
        return S_OK;
    }
    // Declares two item properties for GetPropertyInfo: index 0 is kpidSize as VT_UI8, and any
    // other index, even one out of range, is kpidCRC as VT_UI4.
    HRESULT GetNumberOfProperties(UInt32 *numProps) override {
        *numProps = 2;
        return S_OK;
    }
    HRESULT GetPropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) override {
        *name = nullptr;
        *propID = index == 0 ? kpidSize : kpidCRC;
        *varType = index == 0 ? VT_UI8 : VT_UI4;
        return S_OK;
    }
    HRESULT GetNumberOfArchiveProperties(UInt32 *numProps) override {
        *numProps = 0;
        return S_OK;
    }
    // There are no archive properties, so asking for the info of any index fails.
    HRESULT GetArchivePropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) override { return E_INVALIDARG; }

    // A nonzero parentOverride replaces every item's own parent; the link type is 0 for every
    // item.
    HRESULT GetParent(UInt32 index, UInt32 *parent, UInt32 *parentType) override {
        *parent = parentOverride != 0 ? parentOverride : (UInt32)items[index].parent;
        *parentType = 0;
        return S_OK;
    }
    // Only kpidName gives data: the item's name as a zero-terminated UTF-32 buffer whose size
    // counts the terminator, so "dir" with 4-byte wchar_t gives 16 bytes. The pointer points into
    // items[index].name and stays valid only until items changes.
    HRESULT GetRawProp(UInt32 index, PROPID propID, const void **data, UInt32 *dataSize, UInt32 *propType) override {
        *data = nullptr;
        *dataSize = 0;
        *propType = 0;
        if (propID == kpidName && rawNames && !items[index].name.empty()) {
            const std::wstring &n = items[index].name;
            *data = n.c_str();
            *dataSize = (UInt32)((n.size() + 1) * sizeof(wchar_t));
            *propType = NPropDataType::kUtf32z;
        }
        return S_OK;
    }
    // Lists no raw properties, even though GetRawProp answers kpidName.
    HRESULT GetNumRawProps(UInt32 *numProps) override {
        *numProps = 0;
        return S_OK;
    }
    HRESULT GetRawPropInfo(UInt32, BSTR *, PROPID *) override { return E_INVALIDARG; }
};

// One archive level over the in-memory handler; parent links only when asked for.
inline void FillArc(CArc &arc, CMemHandler *handler, bool tree) {
    arc.handler = handler;
    arc.formatIndex = -1;
    // A tree level also hands the agent the handler's raw props and parent links and marks the
    // level as a tree that may have alternate streams. A plain level offers only paths, and the
    // agent builds its folders from kpidPath.
    if (tree) {
        arc.rawPropsHandler = handler;
        arc.isTreeArchive = true;
        arc.mayHaveAltStreams = true;
    }
}

// An agent whose only level is the in-memory handler, as if it had been opened.
inline COpened OpenMem(CMemHandler *handler, bool tree) {
    COpened o;
    o.agent = new CAgent;
    o.archive = o.agent;
    // Adds the level by hand instead of calling Open, so no file or stream is read; tests keep
    // their own reference to the handler in a separate holder.
    FillArc(o.agent->_archiveLink.levels.AddNew(), handler, tree);
    // Marks the link open and names its type, as a real Open would leave them, before the root is
    // bound.
    o.agent->_archiveLink.isOpen = true;
    o.agent->ArchiveType = L"Parser";
    o.result = o.archive->BindToRootFolder(&o.root);
    return o;
}

} // namespace agentfx
