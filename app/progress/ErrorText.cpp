/*
 * Turns result codes, engine messages and caught exceptions into the Chinese texts the progress
 * window shows. On the first call of EngineMessageText the English/Chinese table is compiled once
 * into regexes: the literal text is escaped, each {n} becomes a capture group, and a last group
 * takes whatever follows; the Chinese side becomes a format string that puts the captured parts
 * and that tail back. A matching message is translated and its tail translated again, so a refusal
 * wrapped in "Error: " comes out fully in Chinese. CurrentExceptionText and
 * CurrentExceptionMessage rethrow the active exception and so work only inside a catch block.
 */
#include "ErrorText.h"

#include <regex>
#include <string>
#include <vector>

#include "CellText.h"
#include "archive/agent/Agent.h"
#include "common/IntToString.h"
#include "common/StringConvert.h"
#include "windows/ErrorMsg.h"

UString HResultToMessage(HRESULT errorCode) {
    if (errorCode == E_OUTOFMEMORY) return UString(L"系统无法分配所需内存");
    // Opening says "not this format" with S_FALSE; read as an errno it would be EPERM.
    if (errorCode == S_FALSE) return UString(L"无法作为压缩包打开文件");
    // k_ArchiveChangedOnDisk gets a text of its own telling the user to repeat the operation.
    if (errorCode == k_ArchiveChangedOnDisk)
        return UString(L"压缩包在打开后已被其他程序修改，现已重新打开显示其当前内容。\n此操作没有进行，请重新操作。");
    // Any other code is looked up as a system message.
    return NWindows::NError::MyFormatMessage((UInt32)errorCode);
}

namespace {

// The engine words its refusals in English; the window speaks Chinese. {n} stands for a part the
// engine fills in (a format name); whatever follows the text (a name, a path) is kept as it is.
const struct {
    // The first entry that matches wins, so a text must come before a shorter one it begins with:
    // "cannot move the file; the archive is unchanged" before "cannot move the file", which would
    // otherwise take the rest as its tail.
    const wchar_t *english;
    const wchar_t *chinese;
} kEngineTexts[] = {
    {L"An item of the new name is already in the archive; choose another name:",
     L"压缩包中已有同名项目，请换一个名称："},
    {L"An item of this name is already in the archive; choose another name: ", L"压缩包中已有同名项目，请换一个名称："},
    {L"The new name would leave the archive's root; choose a name inside the archive:",
     L"新名称超出了压缩包的根目录，请换一个压缩包内的名称："},
    {L"The name cannot be used inside the archive (it must not be empty, \".\" or \"..\", or contain '/'): ",
     L"该名称不能用于压缩包内（不能为空、\".\"或\"..\"，也不能含有\"/\"）："},
    {L"Cannot replace the archive; it is unchanged: ", L"无法替换压缩包，压缩包未改动："},
    {L"The archive cannot be moved into itself: ", L"不能把压缩包移入它自身："},
    {L"A compressed tar ({0}) cannot be updated: extract it, change the files and compress them into a new archive",
     L"压缩的 tar 包（{0}）不能更新：请先解压，修改文件后再压缩成新的压缩包"},
    {L"The archive is a {0} compressed with {1}, which cannot be updated in place: update the {0} archive first, "
     L"then compress it into {1}",
     L"该压缩包是用 {1} 压缩的 {0}，不能直接更新：请先更新 {0} 压缩包，再把它压缩成 {1}"},
    {L"The archive's name asks for a tar compressed with {0}, but the input is not a tar: create a .tar archive "
     L"first, then compress the .tar file into {0}",
     L"压缩包的名称要求用 {0} 压缩的 tar，但输入的不是 tar：请先创建 .tar 压缩包，再把 .tar 文件压缩成 {0}"},
    {L"A {0} file holds one file only, not folders or several files: create a .tar archive first, then compress the "
     L".tar file into {0}",
     L"{0} 文件只能容纳一个文件，不能容纳文件夹或多个文件：请先创建 .tar 压缩包，再把 .tar 文件压缩成 {0}"},
    {L"A {0} archive cannot be protected with a password here: choose zip to encrypt the archive",
     L"{0} 压缩包不能在这里设置密码：请选择 zip 来加密压缩包"},
    {L"Updating for multivolume archives is not implemented", L"不支持更新分卷压缩包"},
    {L"There is some data block after the end of the archive", L"压缩包结尾之后还有数据"},
    {L"The archive is damaged and cannot be updated; it was left as it is", L"压缩包已损坏，不能更新，压缩包未改动"},
    {L"An item of the archive is damaged and cannot be copied into the new archive; the archive was left as it is: ",
     L"压缩包中的项目已损坏，无法复制到新压缩包，压缩包未改动："},
    {L"The archive is encrypted: its password is needed to change it; the archive was left as it is",
     L"压缩包已加密，需要输入它的密码才能修改，压缩包未改动"},
    {L"The password does not open the archive's encrypted items; the archive was left as it is",
     L"密码无法打开压缩包中的加密项目，压缩包未改动"},
    {L"There are unclosed input file:", L"有未关闭的输入文件："},
    {L"Duplicate filename in archive:", L"压缩包中有重复的文件名："},
    {L"Duplicate filename on disk:", L"磁盘上有重复的文件名："},
    {L"Internal file name collision (file on disk, file in archive):", L"文件名冲突（磁盘上的文件，压缩包中的文件）："},
    {L"Can not create output directory: ", L"无法创建输出文件夹："},
    {L"Can not create file with auto name", L"无法以自动命名创建文件"},
    {L"Can not rename existing file", L"无法重命名已有的文件"},
    {L"Can not delete output folder", L"无法删除输出文件夹"},
    {L"Can not delete output file", L"无法删除输出文件"},
    {L"Can not open output file", L"无法打开输出文件"},
    {L"Can not create output folder", L"无法创建输出文件夹"},
    {L"Can not write output file", L"无法写入输出文件"},
    {L"Can not create hard link", L"无法创建硬链接"},
    {L"Can not create symbolic link", L"无法创建符号链接"},
    {L"Hard link target is not a file extracted from this archive", L"硬链接的目标不是从本压缩包提取的文件"},
    {L"Hard link target is empty", L"硬链接的目标名称为空"},
    {L"The local header's compression method disagrees with the central directory",
     L"本地文件头的压缩方法与中央目录不一致"},
    {L"The local header's CRC disagrees with the central directory", L"本地文件头的 CRC 与中央目录不一致"},
    {L"The local header's packed size disagrees with the central directory", L"本地文件头的压缩后大小与中央目录不一致"},
    {L"The local header's size disagrees with the central directory", L"本地文件头的大小与中央目录不一致"},
    {L"The local header's zip64 extra field disagrees with the central directory",
     L"本地文件头的 zip64 扩展字段与中央目录不一致"},
    {L"There is no local header where the central directory places the entry", L"中央目录所指的位置没有本地文件头"},
    {L"The data descriptor's CRC disagrees with the central directory", L"数据描述符的 CRC 与中央目录不一致"},
    {L"The earlier volume {0} is needed", L"需要前面的分卷 {0}"},
    {L"The volumes before this one are needed", L"需要前面的分卷"},
    {L"can not replace file with folder with same name", L"不能用文件夹替换同名的文件"},
    {L"can not replace folder with file with same name", L"不能用文件替换同名的文件夹"},
    {L"can not create name for file", L"无法为文件生成新名称"},
    {L"can not rename existing file", L"无法重命名已有的文件"},
    {L"can not delete output file", L"无法删除输出文件"},
    {L"can not move file onto itself", L"不能把文件移动到它自身"},
    {L"can not copy file onto itself", L"不能把文件复制到它自身"},
    {L"can not move folder onto itself", L"不能把文件夹移动到它自身"},
    {L"can not copy folder onto itself", L"不能把文件夹复制到它自身"},
    {L"can not create folder", L"无法创建文件夹"},
    {L"can not remove folder", L"无法删除文件夹"},
    {L"SFX file is not specified", L"未指定自解压模块"},
    {L"cannot find specified SFX module", L"找不到指定的自解压模块"},
    {L"cannot open SFX module", L"无法打开自解压模块"},
    {L"cannot move the file; the archive is unchanged", L"无法移动文件，压缩包未改动"},
    {L"cannot move the file", L"无法移动文件"},
    {L"cannot open file", L"无法打开文件"},
    {L"The new archive is kept as: ", L"新压缩包保留为："},
    {L"7-Dud cannot load module ", L"无法加载模块 "},
    {L"Unsupported command", L"不支持的命令"},
    {L"Cannot find archive name", L"找不到压缩包名称"},
    {L"there is no such archive", L"找不到压缩包"},
    {L"can't find archive", L"找不到压缩包"},
    {L"can't decompress folder", L"不能解压文件夹"},
    {L"type of archive is not specified", L"未指定压缩包类型"},
    {L"Can't create hasher", L"无法创建校验算法"},
    {L"Cannot find archive", L"找不到压缩包"},
    {L"special file not extracted", L"未提取特殊文件"},
    {L"path changed to ", L"路径已改为 "},
    {L"Scanning error", L"扫描出错"},
    {L"No files were found to add", L"找不到要添加的文件"},
    {L"The file already exists", L"文件已存在"},
    {L"Unknown error", L"未知错误"},
    {L"Unknown warning", L"未知警告"},
    {L"Archives nested more than 32 levels deep are not opened", L"嵌套超过 32 层的压缩包没有打开"},
    {L"WARNING: ", L"警告："},
    {L"ERROR: ", L"错误："},
    {L"Error: ", L"错误："},
};

struct CEngineText {
    std::wstring prefix; // the fixed start of the English text: most lines are ruled out by it alone
    // Anchored at both ends; its last group is the tail after the English text.
    std::wregex pattern;
    // A format string for match_results::format, with $n for the captured parts.
    std::wstring chinese;
};

std::wstring EscapeForRegex(const std::wstring &s) {
    // Every ECMAScript metacharacter is escaped, so the brackets, dots and quotes in the English
    // texts match only themselves.
    static const std::wstring kSpecial = L"\\^$.|?*+()[]{}";
    std::wstring out;
    for (wchar_t c : s) {
        if (kSpecial.find(c) != std::wstring::npos) out += L'\\';
        out += c;
    }
    return out;
}

// "{0}" the first time is a group, later times the same text again.
std::vector<CEngineText> MakeEngineTexts() {
    // Example: "The earlier volume {0} is needed" gives prefix "The earlier volume ", pattern ^The
    // earlier volume (.+?) is needed([\s\S]*)$ and format "需要前面的分卷 $1$2".
    std::vector<CEngineText> list;
    for (const auto &t : kEngineTexts) {
        const std::wstring english(t.english);
        std::wstring pattern = L"^";
        // Indexed by the placeholder's digit, 0 to 9; groupOf holds the capture group number each
        // digit received.
        bool seen[10] = {};
        int groups = 0, groupOf[10] = {};
        size_t pos = 0, prefixEnd = std::wstring::npos;
        for (;;) {
            const size_t open = english.find(L'{', pos);
            // A '{' with no '}' two places later ends the placeholder search and the rest of the
            // text is taken literally.
            if (open == std::wstring::npos || open + 2 >= english.size() || english[open + 2] != L'}') {
                pattern += EscapeForRegex(english.substr(pos));
                break;
            }
            // The prefix is the text before the first placeholder; with no placeholder it stays
            // npos and the whole English text becomes the prefix.
            if (prefixEnd == std::wstring::npos) prefixEnd = open;
            pattern += EscapeForRegex(english.substr(pos, open - pos));
            const int n = english[open + 1] - L'0';
            if (!seen[n]) {
                seen[n] = true;
                groupOf[n] = ++groups;
                // Lazy, so the part takes the shortest text that still lets the rest of the
                // pattern match.
                pattern += L"(.+?)";
            } else {
                // A repeat must be the same text: in "The archive is a {0} compressed with {1},
                // ... update the {0} archive first" the second {0} becomes \1.
                pattern += L"\\" + std::to_wstring(groupOf[n]);
            }
            pos = open + 3;
        }
        // [\s\S] also matches line breaks, which '.' does not, so a tail of several lines still
        // fits.
        pattern += L"([\\s\\S]*)$";
        std::wstring chinese(t.chinese);
        for (int n = 0; n < 10; n++) {
            if (!seen[n]) continue;
            const std::wstring mark = L"{" + std::to_wstring(n) + L"}";
            const std::wstring ref = L"$" + std::to_wstring(groupOf[n]);
            // The search resumes after the inserted reference, so a replaced mark is never scanned
            // again.
            for (size_t at = chinese.find(mark); at != std::wstring::npos; at = chinese.find(mark, at + ref.size()))
                chinese.replace(at, mark.size(), ref);
        }
        // The tail group is the one after all placeholder groups, e.g. $2 for a text with one
        // placeholder.
        chinese += L"$" + std::to_wstring(groups + 1);
        list.push_back({english.substr(0, prefixEnd), std::wregex(pattern), chinese});
    }
    return list;
}

} // namespace

UString EngineMessageText(const UString &message) {
    // Built once, on the first call, even if several threads make that first call at once.
    static const std::vector<CEngineText> texts = MakeEngineTexts();
    if (message.IsEmpty()) return message;
    const std::wstring s(message.Ptr(), message.Len());
    for (const CEngineText &t : texts) {
        // A run of many failures brings a line each: the regex only for lines that may match.
        if (s.compare(0, t.prefix.size(), t.prefix) != 0) continue;
        if (!std::regex_match(s, t.pattern)) continue;
        // Texts may nest ("Error: " around another refusal): the rest is translated too.
        std::wsmatch m;
        // The second match only fills m, and runs just for the entry already known to match.
        std::regex_match(s, m, t.pattern);
        std::wstring out = m.format(t.chinese, std::regex_constants::format_default);
        // The last group is the tail, which the format string placed at the end of out.
        const std::wstring rest = m[m.size() - 1].str();
        if (!rest.empty()) {
            const UString tail = EngineMessageText(UString(rest.c_str()));
            // Example: "Error: Can not create output directory: x" matches "Error: " with tail
            // "Can not create output directory: x", which translates to "无法创建输出文件夹：x", giving
            // "错误：无法创建输出文件夹：x".
            out = out.substr(0, out.size() - rest.size()) + std::wstring(tail.Ptr(), tail.Len());
        }
        return UString(out.c_str());
    }
    return message;
}

UString CurrentExceptionText() {
    try {
        // Rethrows the exception being handled; with none active this calls std::terminate.
        throw;
    } catch (const wchar_t *s) {
        return UString(s ? s : L"");
    } catch (const UString &s) {
        return s;
    } catch (const char *s) {
        // A null narrow text becomes empty; otherwise it is converted to wide text.
        return MultiByteToUnicodeString(AString(s ? s : ""));
    } catch (int n) {
        wchar_t digits[16];
        // The int is shown as unsigned 32-bit, so -1 reads as "错误 #4294967295".
        ConvertUInt32ToString((UInt32)n, digits);
        UString text(L"错误 #");
        text += digits;
        return text;
    } catch (...) {
        return UString(L"错误");
    }
}

// Translation runs on the masked text, so the Chinese table matches the line as masking left it.
UString CurrentExceptionMessage() {
    // Masked before the lookup: the drive mark is found after the blank that precedes a path.
    return EngineMessageText(MaskedMessageLine(CurrentExceptionText()));
}
