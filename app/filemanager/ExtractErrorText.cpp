/*
 * Builds the texts the user reads when an item fails to extract or an archive fails to open.
 * SetExtractErrorMessage turns one item's result code into a line from the item table.
 * GetOpenArcErrorMessage turns a flag word into one line per known bit from the open table.
 * ErrorInfo_Print joins the flags and free texts of one archive level, sending library texts
 * through ArcErrorText so a kind already shown by a flag is not printed twice. OpenResult_GUI
 * walks the opened levels of an archive link and then its failed attempt, heads each report with a
 * masked path and hands the details to ErrorInfo_Print.
 */
#include "ExtractErrorText.h"

#include "CellText.h"
#include "ErrorText.h"
#include "ZipRegistry.h"
#include "archive/PropID.h"
#include "archive/ui-common/ArchiveLink.h"
#include "archive/ui-common/LoadCodecs.h"
#include "common/IntToString.h"

namespace {

// Indexed by opRes - 1, so it covers result codes 1 to 9; SetExtractErrorMessage writes any other
// nonzero code as a number.
const wchar_t *const kItemErrorTexts[] = {L"不支持的压缩算法", L"数据错误",     L"CRC 校验失败",
                                          L"数据不可用",       L"文件末端错误", L"有效数据外包含额外数据",
                                          L"非压缩包",         L"头部错误",     L"密码错误"};

// Indexed by bit position: entry i is the text of flag bit 1 << i, for the eleven low bits that
// GetOpenArcErrorMessage walks.
const wchar_t *const kOpenFlagTexts[] = {L"非压缩包",
                                         L"头部错误",
                                         L"头部错误",
                                         L"档案起始位置不可用",
                                         L"无法确认档案起始位置",
                                         L"文件末端错误",
                                         L"有效数据外包含额外数据",
                                         L"不支持的压缩算法",
                                         L"不支持此功能",
                                         L"数据错误",
                                         L"校验失败"};

const wchar_t *const kWrongPasswordHint = L"密码错误？";
// The names of the warning properties (72, 73) in the item list.
const wchar_t *const kWarningsName = L"警告";

UString FormatName(const CCodecs *codecs, Int32 index) {
    // A null codec set, a negative index or one past the format list gives a placeholder, so the
    // list is never read out of range.
    if (!codecs || index < 0 || (unsigned)index >= codecs->Formats.Size()) return UString(L"#");
    return codecs->Formats[(unsigned)index].Name;
}

bool HasErrorsOrWarnings(const CArcErrorInfo &e) {
    // A tail counts only when it holds nonzero bytes, so an all-zero tail on its own does not make
    // a level worth reporting.
    return e.errorFlags != 0 || e.warningFlags != 0 || (e.hasTail && !e.tailIsZeros) || e.endBeyondData ||
           !e.errorText.IsEmpty() || !e.warningText.IsEmpty();
}

// Sets the bit of the kind a library's own English text reports: the same reading the plug-in
// gives it when it sets the archive's error flags.
UInt32 KindOfLibraryText(const UString &text) {
    // Matched on a lowercased copy, so case in the library's text does not matter. The checks run
    // in order: a text that mentions both truncation and a CRC is read as truncation, and any text
    // that matches nothing becomes a headers error.
    UString m(text);
    m.MakeLower_Ascii();
    auto has = [&m](const wchar_t *part) { return m.Find(part) >= 0; };
    if (has(L"truncat") || has(L"premature") || has(L"unexpected end") || has(L"eof"))
        return kpv_ErrorFlags_UnexpectedEnd;
    if (has(L"crc") || has(L"checksum")) return kpv_ErrorFlags_CrcError;
    if (has(L"unsupported") || has(L"not supported")) return kpv_ErrorFlags_UnsupportedFeature;
    if (has(L"decompress") || has(L"corrupt") || has(L"invalid data")) return kpv_ErrorFlags_DataError;
    return kpv_ErrorFlags_HeadersError;
}

bool HasAsciiLetter(const UString &s) {
    for (unsigned i = 0; i < s.Len(); i++)
        if ((s[i] >= L'a' && s[i] <= L'z') || (s[i] >= L'A' && s[i] <= L'Z')) return true;
    return false;
}

// The text of an archive's error or warning as the user reads it: a refusal of our own engine in
// its Chinese form, a library's English text as the kind it reports. Empty when that kind is
// among the flags already shown.
UString ArcErrorText(const UString &text, UInt32 shownFlags) {
    const UString chinese = EngineMessageText(text);
    // EngineMessageText returns either a translation or its input unchanged. A result without
    // ASCII letters, or one that differs from the input, is already the user's text, so only an
    // unchanged Latin text goes on to be classified by kind.
    if (!HasAsciiLetter(chinese) || !(chinese == text)) return chinese;
    const UInt32 kind = KindOfLibraryText(text);
    // Example: an error text that contains "checksum", seen while the CRC flag is already among
    // the shown flags, yields an empty string, so the caller prints nothing more for it.
    if ((shownFlags & kind) != 0) return UString();
    return GetOpenArcErrorMessage(kind);
}

void RemoveEmptyQuotes(UString &s) {
    // Removes the quotes left behind when a format is filled with an empty argument; the spaced
    // form is removed first so that no stray space remains.
    s.Replace(UString(L" ''"), UString());
    s.Replace(UString(L"''"), UString());
}

} // namespace

void SetExtractErrorMessage(Int32 opRes, Int32 encrypted, const wchar_t *fileName, UString &s) {
    s.Empty();
    // A result of 0 leaves s empty, which lets callers test the text for emptiness.
    if (opRes == 0) return;
    if (opRes >= 1 && opRes <= 9) {
        s = kItemErrorTexts[opRes - 1];
    } else {
        // Example: opRes 12 has no table entry and gives the number prefix followed by "12".
        wchar_t number[32];
        ConvertUInt32ToString((UInt32)opRes, number);
        s = L"错误 #";
        s += number;
    }
    // opRes 9 already names the wrong password, so the hint is appended only to other failures of
    // encrypted items.
    if (encrypted != 0 && opRes != 9) {
        s += L" : ";
        s += kWrongPasswordHint;
    }
    s += L" : ";
    // The separator is written even when fileName is null, so the text then ends with it.
    if (fileName) s += MaskedPath(UString(fileName));
}

UString GetOpenArcErrorMessage(UInt32 errorFlags) {
    UString s;
    // Each known bit is written and then cleared in the local copy, so whatever is left afterwards
    // lies beyond the table. Example: 0x1001 gives the text of bit 0 and then a line "0x1000".
    for (unsigned i = 0; i < 11; i++) {
        const UInt32 bit = (UInt32)1 << i;
        if ((errorFlags & bit) == 0) continue;
        if (!s.IsEmpty()) s.Add_LF();
        s += kOpenFlagTexts[i];
        // The encrypted-headers flag also carries the wrong-password hint.
        if (bit == kpv_ErrorFlags_EncryptedHeadersError) {
            s += L" : ";
            s += kWrongPasswordHint;
        }
        errorFlags &= ~bit;
    }
    if (errorFlags != 0) {
        char hex[16];
        ConvertUInt32ToHex(errorFlags, hex);
        if (!s.IsEmpty()) s.Add_LF();
        s += L"0x";
        s.AddAscii(hex);
    }
    return s;
}

void ErrorInfo_Print(UString &s, const CArcErrorInfo &e) {
    UInt32 errorFlags = e.errorFlags;
    // An archive end beyond the data is shown as the unexpected-end flag. It is merged before the
    // error text is checked, so an English truncation text of the same kind is then left out.
    if (e.endBeyondData) errorFlags |= kpv_ErrorFlags_UnexpectedEnd;
    if (errorFlags != 0) {
        s += GetOpenArcErrorMessage(errorFlags);
        s.Add_LF();
    }
    if (!e.errorText.IsEmpty()) {
        const UString text = ArcErrorText(e.errorText, errorFlags);
        if (!text.IsEmpty()) {
            s += text;
            s.Add_LF();
        }
    }
    UInt32 warningFlags = e.warningFlags;
    // A nonzero tail becomes a data-after-end warning unless that bit is already among the errors,
    // so it is never shown under both headings.
    if (e.hasTail && !e.tailIsZeros && (errorFlags & kpv_ErrorFlags_DataAfterEnd) == 0)
        warningFlags |= kpv_ErrorFlags_DataAfterEnd;
    if (warningFlags != 0) {
        s += kWarningsName;
        s += L":";
        s.Add_LF();
        s += GetOpenArcErrorMessage(warningFlags);
        s.Add_LF();
    }
    if (!e.warningText.IsEmpty()) {
        // Checked against the warning flags, including the tail bit just added.
        const UString text = ArcErrorText(e.warningText, warningFlags);
        if (!text.IsEmpty()) {
            s += kWarningsName;
            s += L": ";
            s += text;
            s.Add_LF();
        }
    }
}

UString GetBracedType(const wchar_t *name) {
    UString s(L"[");
    s += name;
    s += L"]";
    return s;
}

void OpenResult_GUI(UString &s, const CCodecs *codecs, const CArchiveLink &link, const wchar_t *name, HRESULT result) {
    bool first = true;
    // Only levels with errors, warnings or a failed format attempt are reported. The first
    // reported level is headed by the name the caller gave and later levels by their own archive
    // paths.
    FOR_VECTOR(level, link.levels) {
        const CArc &arc = link.levels[level];
        const CArcErrorInfo &e = arc.openErrors;
        if (!HasErrorsOrWarnings(e) && e.failedFormatIndex < 0) continue;
        if (first) {
            s += MaskedPath(UString(name));
            s.Add_LF();
            first = false;
        } else {
            s += MaskedPath(arc.arcPath);
            s.Add_LF();
        }
        ErrorInfo_Print(s, e);
        if (e.failedFormatIndex >= 0) {
            s += kWarningsName;
            s.Add_LF();
            // When the failed format is the one that finally opened, the archive was found at an
            // offset and only that is said; otherwise both the rejected format and the format
            // actually used are named.
            if (e.failedFormatIndex == arc.formatIndex) {
                s += L"压缩包包含偏移";
            } else {
                s += MyFormatNew(UString(L"无法作为 {0} 压缩包打开该文件"),
                                 GetBracedType(FormatName(codecs, e.failedFormatIndex)));
                s.Add_LF();
                s += MyFormatNew(UString(L"文件以 {0} 格式打开"), GetBracedType(FormatName(codecs, arc.formatIndex)));
            }
            s.Add_LF();
        }
    }

    const CArcErrorInfo &failed = link.failedOpenErrors;
    // The failed attempt is reported when a format was tried and rejected, or whenever the open
    // returned anything other than S_OK.
    if (failed.failedFormatIndex >= 0 || result != S_OK) {
        s += MaskedPath(UString(name));
        s.Add_LF();
        // When outer levels did open, the inner path whose open failed follows the outer name.
        if (!link.levels.IsEmpty()) {
            s += MaskedPath(link.failedOpenPath);
            s.Add_LF();
        }
        if (failed.failedFormatIndex >= 0 || result == S_FALSE) {
            UString text;
            // A password request takes precedence in the wording, because then the likely cause is
            // a wrong password rather than an unknown format.
            if (link.passwordRequested)
                text = MyFormatNew(UString(L"无法打开加密压缩包{0}。密码错误？"), UString());
            else if (failed.failedFormatIndex >= 0)
                text = MyFormatNew(UString(L"无法作为 {0} 压缩包打开该文件"),
                                   GetBracedType(FormatName(codecs, failed.failedFormatIndex)));
            else
                text = MyFormatNew(UString(L"无法作为压缩包打开文件{0}"), UString());
            RemoveEmptyQuotes(text);
            s += text;
        } else {
            // The volume that could not be read, not only the archive it belongs to.
            if (!link.failedVolumePath.IsEmpty()) {
                s += MaskedPath(link.failedVolumePath);
                s.Add_LF();
            }
            // Any other failure, such as a read error, is written as the message text of its
            // HRESULT.
            s += HResultToMessage(result);
        }
        s.Add_LF();
        ErrorInfo_Print(s, failed);
    }
    // Every part ends in a line feed; the last one is dropped so that the report has no trailing
    // empty line.
    if (!s.IsEmpty() && s.Back() == L'\n') s.DeleteBack();
}

const wchar_t *const kNotARegularFileText = L"不是普通文件（管道、套接字或设备），未添加";
