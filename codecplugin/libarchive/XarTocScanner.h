#pragma once

// A look at a xar's table of contents before libarchive reads it. libarchive's reader loops for
// ever on a file element that is an original of hard links twice, or links to one twice (it puts
// the file into the same list twice, which makes the list a ring), so such a table is refused here
// as damaged.
#include "archive/IArchive.h"
#include "archive/IStream.h"

#include <string>
#include <vector>

namespace NPlugin {

class CXarTocScanner {
    enum EState {
        kText,
        kTagOpen,  // after '<'
        kName,     // the name of a start or end tag
        kInTag,    // among the attributes of a start tag
        kAttrName, // an attribute's name
        kQuoted,   // an attribute's value
        kMarkup,   // after "<!": a comment, a CDATA section or a declaration, told by what follows
        kComment,
        kCData,
        kDecl,
        kPi,
    };
    struct CFrame {
        bool isFile;
        // Its "type" children with a "link" attribute: "original", or the id of the original.
        unsigned originals;
        unsigned links;
    };

    EState _state = kText;
    bool _endTag = false;
    bool _selfClosing = false;
    bool _attrIsLink = false;  // the attribute whose value comes next is "link"
    bool _valueIsLink = false; // the value being read is a link's
    int _link = 0;             // the tag's link: 0 none, 1 original, 2 a link to one
    char _quote = 0;
    std::string _name;
    std::string _attr;
    std::string _value;
    std::string _markup;
    unsigned _tail = 0; // the last bytes seen, for the ends of comments, sections and instructions
    std::vector<CFrame> _open;
    bool _bad = false;

    void StartTagEnds();

public:
    // Elements nested deeper than this are no table a reader should be handed.
    static const size_t kMaxDepth = 4096;

    void Feed(const char *data, size_t size);
    // A file linked more than once, or nesting too deep.
    bool Bad() const { return _bad; }
};

// Inflates the table of contents of the xar in stream and scans it. sound is false when it must not
// be handed to libarchive; a table that cannot be inflated is left for libarchive to judge.
HRESULT CheckXarToc(IInStream *stream, UInt64 streamSize, IArchiveOpenCallback *callback, bool &sound);

} // namespace NPlugin
