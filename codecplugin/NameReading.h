#pragma once

// One reading for the names of an archive that carry no UTF-8 mark, chosen from all of them at once:
// a short GBK name can be valid UTF-8 by chance (目录 is C4 BF C2 BC), and a folder must not part
// from the items it holds. No reading makes two stored names one.
#include <string>
#include <unordered_set>
#include <vector>

namespace NPlugin {

class CNameReading {
public:
    enum class EMode {
        kUtf8,    // every unmarked name is UTF-8
        kGb18030, // every one decodes as GB18030, none made on Unix is UTF-8, none so read takes a marked name
        kHost     // as the maker's host keeps names: bytes on Unix, CP437 on DOS and Windows
    };

    // raw: a name's bytes; marked: flagged as UTF-8 (or taken from a Unicode path field) and valid
    // so; unixHost: made where a name's bytes are the name (every tar name).
    void Add(const char *raw, bool marked, bool unixHost);
    // After every name was added.
    void Choose();
    EMode Mode() const { return _mode; }
    // A name as listed, in the program's characters (raw bytes as kRawByteBase + byte).
    std::wstring Read(const char *raw, bool marked, bool unixHost) const;
    void Clear();

private:
    EMode _mode = EMode::kUtf8;
    bool _allUtf8 = true;
    bool _unixUtf8 = false;                     // an unmarked name made on Unix is UTF-8 beyond ASCII
    std::unordered_set<std::string> _utf8Names; // marked names beyond ASCII, with the folders above them
    std::vector<std::string> _unmarked;         // unmarked names beyond ASCII, while GB18030 may serve
    bool TakesAnotherName(const std::string &raw, const std::string &read) const;
};

} // namespace NPlugin
