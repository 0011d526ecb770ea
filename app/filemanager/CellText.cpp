/*
 * Turns one item's property into the text of a list cell, and masks names and paths before they
 * are shown. SetFolderItemText chooses where the text comes from: raw properties become hex or a
 * security-descriptor text, names and prefixes come from the folder's pointer-returning interface,
 * and other properties are read through GetProperty, where sizes get grouped digits and strings
 * are copied unchanged. Every copy is bounded by maxChars, which counts the terminating zero.
 * Names pass through CopyName, where direction and control characters become "_" and long runs of
 * blanks shrink to " ... ". The Masked functions apply the same copy to whole strings after
 * dropping a leading drive mark.
 */
#include "CellText.h"

#include "archive/ui-common/PropIDUtils.h"
#include "common/IntToString.h"
#include "windows/PropVariant.h"

// Only the identifiers listed here give true; the caller still checks that the value has an
// unsigned integer type before grouping it.
bool IsSizeProp(UInt32 propID) throw() {
    switch (propID) {
    case kpidSize:
    case kpidPackSize:
    case kpidNumSubDirs:
    case kpidNumSubFiles:
    case kpidOffset:
    case kpidLinks:
    case kpidNumBlocks:
    case kpidNumVolumes:
    case kpidPhySize:
    case kpidHeadersSize:
    case kpidTotalSize:
    case kpidFreeSpace:
    case kpidClusterSize:
    case kpidNumErrors:
    case kpidNumStreams:
    case kpidNumAltStreams:
    case kpidAltStreamsSize:
    case kpidVirtualSize:
    case kpidUnpackSize:
    case kpidTotalPhySize:
    case kpidTailSize:
    case kpidEmbeddedStubSize:
        return true;
    default:
        return false;
    }
}

// Digits are collected lowest first, then written out in reverse, with a blank whenever the count
// still to write is a nonzero multiple of three. Example: 1234567 writes 1, a blank (6 left), 234,
// a blank (3 left), 567. Because the loop is do-while, zero still writes one digit. The largest
// UInt64 has 20 digits and 6 blanks, which is 27 units with the zero.
void ConvertSizeToString(UInt64 value, wchar_t *dest) throw() {
    wchar_t digits[32];
    unsigned n = 0;
    do {
        digits[n++] = (wchar_t)(L'0' + (unsigned)(value % 10));
        value /= 10;
    } while (value != 0);
    unsigned pos = 0;
    while (n != 0) {
        dest[pos++] = digits[--n];
        if (n != 0 && n % 3 == 0) dest[pos++] = L' ';
    }
    dest[pos] = 0;
}

UString ConvertSizeToString(UInt64 value) {
    wchar_t s[32];
    ConvertSizeToString(value, s);
    return UString(s);
}

// Copies at most maxChars-1 units and always terminates; SetFolderItemText reaches this only with
// maxChars of at least 2.
static void CopyBounded(wchar_t *dest, const wchar_t *src, unsigned srcLen, int maxChars) {
    unsigned n = srcLen;
    if (n > (unsigned)maxChars - 1) n = (unsigned)maxChars - 1;
    wmemcpy(dest, src, n);
    dest[n] = 0;
}

// Widens each byte to one wide unit with no code-page conversion, stopping at the source's zero or
// one unit before maxChars.
static void CopyAsciiBounded(wchar_t *dest, const char *src, int maxChars) {
    unsigned i = 0;
    for (; src[i] != 0 && i + 1 < (unsigned)maxChars; i++)
        dest[i] = (wchar_t)(Byte)src[i];
    dest[i] = 0;
}

// Characters that change how the rest of a name is shown: direction marks, embeddings,
// overrides and isolates turn it around, and a line break or another control character cuts
// the line, so that the real extension is out of sight.
static bool HidesRestOfName(wchar_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x200E || c == 0x200F || c == 0x061C ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// A right-to-left override would turn the rest of the name around ("txt.exe" shown as
// "exe.txt"); a long run of blanks could push the real extension out of sight.
static void CopyName(wchar_t *dest, const wchar_t *name, unsigned len, int maxChars) {
    const unsigned limit = (unsigned)maxChars - 1;
    unsigned d = 0;
    // d counts output units and i counts input units; a hiding character maps one to one, and a
    // blank run writes five units for five or more, so d never runs ahead of i.
    for (unsigned i = 0; i < len && d < limit;) {
        const wchar_t c = name[i];
        if (HidesRestOfName(c)) {
            dest[d++] = L'_';
            i++;
            continue;
        }
        // A run of five or more blanks becomes " ... " only when five units of room remain; with
        // less room the blanks are copied one by one until the limit. Example: "a" followed by
        // seven blanks and "exe" becomes "a ... exe", because the two blanks left over are
        // skipped.
        if (c == L' ' && i + 4 < len && name[i + 1] == L' ' && name[i + 2] == L' ' && name[i + 3] == L' ' &&
            name[i + 4] == L' ' && limit - d >= 5) {
            const wchar_t *kDots = L" ... ";
            for (unsigned k = 0; k < 5; k++)
                dest[d++] = kDots[k];
            i += 5;
            while (i < len && name[i] == L' ')
                i++;
            continue;
        }
        dest[d++] = c;
        i++;
    }
    dest[d] = 0;
}

UString MaskedItemName(const UString &name) {
    // The mask never makes a name longer: one unit per unit, five for a run of five or more.
    UString result;
    wchar_t *buf = result.GetBuf(name.Len());
    // maxChars is the length plus one, so the whole name fits. ReleaseBuf_CalcLen then takes the
    // length from the zero that CopyName wrote, which is shorter than the input after a blank run.
    CopyName(buf, name.Ptr(), name.Len(), (int)name.Len() + 1);
    result.ReleaseBuf_CalcLen(name.Len());
    return result;
}

// Matches only the lower-case three characters "c:/", and needs all three within the string.
static bool IsDriveMarkAt(const UString &s, unsigned i) {
    return i + 2 < s.Len() && s[i] == L'c' && s[i + 1] == L':' && s[i + 2] == L'/';
}

UString MaskedPath(const UString &path) {
    // Ptr(2) keeps the slash, so "c:/tmp/a" becomes "/tmp/a".
    if (IsDriveMarkAt(path, 0)) return MaskedItemName(UString(path.Ptr(2)));
    return MaskedItemName(path);
}

UString MaskedMessageLine(const UString &line) {
    UString s;
    for (unsigned i = 0; i < line.Len(); i++) {
        // Skipping two units drops "c:" and keeps the "/", which the next append copies. Example:
        // "cannot open c:/tmp/x" becomes "cannot open /tmp/x".
        if ((i == 0 || line[i - 1] == L' ') && IsDriveMarkAt(line, i)) i += 2;
        s += line[i];
    }
    return MaskedItemName(s);
}

// Raw data longer than this is shown only as its size; the hex buffer below holds up to 128 digits
// plus a zero.
static const unsigned kMaxRawHexBytes = 64;

static HRESULT SetRawText(IArchiveGetRawProps *rawProps, UInt32 item, PROPID propID, wchar_t *text, int maxChars) {
    const void *data = nullptr;
    UInt32 size = 0;
    UInt32 propType = 0;
    RINOK(rawProps->GetRawProp(item, propID, &data, &size, &propType));
    if (size == 0 || !data) return S_OK;
    // Security descriptors get their own text form; an empty conversion leaves the cell empty, as
    // the caller cleared it.
    if (propID == kpidNtSecure) {
        AString s;
        ConvertNtSecureToString((const Byte *)data, size, s);
        if (!s.IsEmpty()) CopyAsciiBounded(text, s, maxChars);
        return S_OK;
    }
    char buf[kMaxRawHexBytes * 2 + 16];
    // Data over the limit shows "data:" followed by the byte count: 200 bytes gives "data:200".
    if (size > kMaxRawHexBytes) {
        memcpy(buf, "data:", 5);
        ConvertUInt32ToString(size, buf + 5);
    } else {
        static const char kHex[] = "0123456789ABCDEF";
        const Byte *p = (const Byte *)data;
        // Each byte becomes two upper-case hex digits, high nibble first: the byte 0x3A gives
        // "3A".
        for (UInt32 i = 0; i < size; i++) {
            buf[i * 2] = kHex[p[i] >> 4];
            buf[i * 2 + 1] = kHex[p[i] & 15];
        }
        buf[size * 2] = 0;
    }
    CopyAsciiBounded(text, buf, maxChars);
    return S_OK;
}

HRESULT SetFolderItemText(IFolderFolder *folder, IArchiveGetRawProps *folderRawProps,
                          IFolderGetItemName *folderGetItemName, UInt32 item, PROPID propID, bool isRawProp,
                          wchar_t *text, int maxChars) {
    // The cell is cleared first, so every early return below leaves an empty string; with room for
    // only the zero, nothing more is written.
    if (maxChars <= 0) return S_OK;
    text[0] = 0;
    if (maxChars == 1) return S_OK;

    if (isRawProp) {
        if (!folderRawProps) return S_OK;
        return SetRawText(folderRawProps, item, propID, text, maxChars);
    }
    // Ordinary properties need at least 32 units, which holds a grouped size of up to 27 units
    // written without bounds; a smaller buffer stays empty.
    if (maxChars <= 31) return S_OK;

    // The name is masked and the prefix is not; a name the folder does not supply falls through to
    // GetProperty.
    if (folderGetItemName && (propID == kpidName || propID == kpidPrefix)) {
        const wchar_t *s = nullptr;
        unsigned len = 0;
        if (propID == kpidName)
            folderGetItemName->GetItemName(item, &s, &len);
        else
            folderGetItemName->GetItemPrefix(item, &s, &len);
        if (s) {
            if (propID == kpidName)
                CopyName(text, s, len, maxChars);
            else
                CopyBounded(text, s, len, maxChars);
            return S_OK;
        }
        // A prefix that the folder does not supply is an empty one.
        if (propID == kpidPrefix) return S_OK;
    }

    NWindows::NCOM::CPropVariant prop;
    // A failed read puts the fixed error text in the cell and still returns S_OK, so one bad item
    // does not stop the listing.
    if (folder->GetProperty(item, propID, &prop) != S_OK) {
        static const wchar_t kReadError[] = L"错误：";
        CopyBounded(text, kReadError, MyStringLen(kReadError), maxChars);
        return S_OK;
    }
    // Sizes of 16-, 32- or 64-bit unsigned type are grouped straight into text; this relies on the
    // check for more than 31 units above.
    if (IsSizeProp(propID) && (prop.vt == VT_UI2 || prop.vt == VT_UI4 || prop.vt == VT_UI8)) {
        const UInt64 v = prop.vt == VT_UI8 ? prop.uhVal.QuadPart : (prop.vt == VT_UI4 ? prop.ulVal : prop.uiVal);
        ConvertSizeToString(v, text);
        return S_OK;
    }
    if (prop.vt == VT_BSTR) {
        if (prop.bstrVal) CopyBounded(text, prop.bstrVal, MyStringLen(prop.bstrVal), maxChars);
        return S_OK;
    }
    // Every other value goes through the short text form of the property into a narrow buffer and
    // is then widened byte by byte.
    char buf[64];
    ConvertPropertyToShortString(buf, prop, propID, false);
    CopyAsciiBounded(text, buf, maxChars);
    return S_OK;
}
