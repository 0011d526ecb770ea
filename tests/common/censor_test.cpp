/*
 * Exercises the NWildcard path censor: how slash paths split into parts, how a single CItem
 * matches path parts, where CCensor::AddItem places a pattern (a prefix pair plus a node tree) for
 * each path mode, and how a built tree decides a path from its includes and excludes. Several
 * tests rebuild the tree as text with DescribeCensor and DescribeNode. That text also checks every
 * sub-node's parent link, so one expected string pins the whole layout. The fixture sets
 * g_CaseSensitive to true before and after each test, because some tests turn it off.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <memory>
#include <string>

#include "common/Wildcard.h"
#include "test_support.h"

using namespace NWildcard;
using testsupport::Join;

// Splits a slash path into parts. The tests join them with '|', so the empty parts that a leading
// or doubled slash makes show in the expected text.
static UStringVector Parts(const wchar_t *path) {
    UStringVector v;
    SplitPathToParts(UString(path), v);
    return v;
}

class Censor : public ::testing::Test {
protected:
    // Each test starts from a UTF-8 locale and case-sensitive matching. QueuedPaths and
    // CheckPathVectDecides change g_CaseSensitive from there.
    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        g_CaseSensitive = true;
    }
    // Restores the global even when a test stopped part way, so the next test does not inherit
    // case-insensitive matching.
    void TearDown() override { g_CaseSensitive = true; }
};

TEST_F(Censor, PathSplitting) {
    // Each row gives a path and its expected parts. Then comes the prefix/name split that
    // SplitPathToParts_2 and both Extract functions must agree on, then the split from
    // SplitPathToParts_Smart. The smart split differs only for a trailing slash: "a/b/" gives
    // "a/b/" and "" plainly, but "a/" and "b/" smartly.
    struct {
        const wchar_t *path, *parts, *prefix2, *name2, *prefixSmart, *nameSmart;
    } cases[] = {
        {L"", L"", L"", L"", L"", L""},
        {L"a", L"a", L"", L"a", L"", L"a"},
        {L"a/b", L"a|b", L"a/", L"b", L"a/", L"b"},
        {L"a/b/", L"a|b|", L"a/b/", L"", L"a/", L"b/"},
        {L"/a", L"|a", L"/", L"a", L"/", L"a"},
        {L"/", L"|", L"/", L"", L"", L"/"},
        {L"a//", L"a||", L"a//", L"", L"a/", L"/"},
        {L"//", L"||", L"//", L"", L"/", L"/"},
        {L"a//b", L"a||b", L"a//", L"b", L"a//", L"b"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(Join(Parts(c.path)), c.parts) << c.path;
        // prefix and name start as "x" and "y", so a call that left either unwritten fails even
        // for the empty path.
        UString prefix(L"x"), name(L"y");
        SplitPathToParts_2(UString(c.path), prefix, name);
        EXPECT_EQ(prefix, c.prefix2) << c.path;
        EXPECT_EQ(name, c.name2) << c.path;
        EXPECT_EQ(ExtractDirPrefixFromPath(UString(c.path)), c.prefix2) << c.path;
        EXPECT_EQ(ExtractFileNameFromPath(UString(c.path)), c.name2) << c.path;
        SplitPathToParts_Smart(UString(c.path), prefix, name);
        EXPECT_EQ(prefix, c.prefixSmart) << c.path;
        EXPECT_EQ(name, c.nameSmart) << c.path;
    }
}

// A drive name is one letter and a colon, nothing more. "//?/d:/x" splits into "", "", "?", "d:",
// "x", so four parts count as prefix. Without a drive part after "//?/" no parts count.
TEST_F(Censor, DrivePrefixes) {
    EXPECT_TRUE(IsDriveColonName(L"c:"));
    EXPECT_TRUE(IsDriveColonName(L"Z:"));
    EXPECT_FALSE(IsDriveColonName(L"1:"));
    EXPECT_FALSE(IsDriveColonName(L"c:x"));
    EXPECT_FALSE(IsDriveColonName(L""));
    EXPECT_EQ(GetNumPrefixParts_if_DrivePath(Parts(L"c:/x")), 1u);
    EXPECT_EQ(GetNumPrefixParts_if_DrivePath(Parts(L"//?/d:/x")), 4u);
    EXPECT_EQ(GetNumPrefixParts_if_DrivePath(Parts(L"//?/x")), 0u);
    EXPECT_EQ(GetNumPrefixParts_if_DrivePath(Parts(L"")), 0u);
}

TEST_F(Censor, ItemCheckPathWindows) {
    // Each row gives the item's Recursive, ForFile, ForDir and WildcardMatching flags, then the
    // tested path, whether it is a file, and the expected CheckPath result.
    struct {
        const wchar_t *item;
        bool recursive, forFile, forDir, wildcard;
        const wchar_t *path;
        bool isFile, match;
    } cases[] = {
        // Not recursive, for files and folders: the whole path, or a folder prefix of it.
        {L"x.txt", false, true, true, false, L"x.txt", true, true},
        {L"x.txt", false, true, true, false, L"d/x.txt", true, false},
        {L"d", false, true, true, false, L"d/x.txt", true, true},
        {L"d", false, true, true, false, L"d/e", false, true},
        // Recursive: any window, the last one included for files.
        {L"x.txt", true, true, true, false, L"d/x.txt", true, true},
        {L"x.txt", true, true, true, false, L"a/x.txt/b", false, true},
        {L"d/e", true, true, true, false, L"a/d/e/f", true, true},
        // Folder-only item: the files inside, never a file of that name.
        {L"docs", false, false, true, false, L"docs/a.txt", true, true},
        {L"docs", false, false, true, false, L"docs", true, false},
        {L"docs", false, false, true, false, L"docs", false, true},
        {L"docs", true, false, true, false, L"a/docs/b", true, true},
        {L"docs", true, false, true, false, L"a/docs", true, false},
        // File-only item: the whole path, or the end of it when recursive.
        {L"x", false, true, false, false, L"x", true, true},
        {L"x", false, true, false, false, L"x", false, false},
        {L"x", false, true, false, false, L"x/y", true, false},
        {L"x", true, true, false, false, L"a/b/x", true, true},
        {L"x", true, true, false, false, L"x/b", true, false},
        // Wildcards only with wildcard matching.
        {L"*.txt", false, true, true, true, L"a.txt", true, true},
        {L"*.txt", false, true, true, false, L"a.txt", true, false},
        {L"*.txt", false, true, true, false, L"*.txt", true, true},
        {L"a/b/c", false, true, true, false, L"a/b", true, false},
    };
    for (auto &c : cases) {
        CItem item;
        SplitPathToParts(UString(c.item), item.PathParts);
        item.Recursive = c.recursive;
        item.ForFile = c.forFile;
        item.ForDir = c.forDir;
        item.WildcardMatching = c.wildcard;
        // The message repeats every flag, so a failing row can be found in the table.
        EXPECT_EQ(item.CheckPath(Parts(c.path), c.isFile), c.match)
            << c.item << " r" << c.recursive << " f" << c.forFile << " d" << c.forDir << " w" << c.wildcard << " "
            << c.path << (c.isFile ? " file" : " folder");
    }
}

// "name{...}" per sub-node, "+parts:flags" / "-parts:flags" per item; flags F file, D folder,
// R recursive, W wildcard matching.
static std::wstring DescribeItem(const CItem &item, wchar_t sign) {
    // Gives the text form of an item, such as "+a/b:FDRW", with each flag letter present only when
    // set.
    std::wstring s(1, sign);
    s += Join(item.PathParts, L"/") + L":";
    if (item.ForFile) s += L'F';
    if (item.ForDir) s += L'D';
    if (item.Recursive) s += L'R';
    if (item.WildcardMatching) s += L'W';
    return s;
}

// Lists include items first, then exclude items, then sub-nodes in stored order, separated by
// single spaces.
static std::wstring DescribeNode(const CCensorNode &node) {
    std::wstring s;
    auto add = [&s](const std::wstring &t) {
        if (!s.empty()) s += L' ';
        s += t;
    };
    FOR_VECTOR(i, node.IncludeItems)
    add(DescribeItem(node.IncludeItems[i], L'+'));
    FOR_VECTOR(i, node.ExcludeItems)
    add(DescribeItem(node.ExcludeItems[i], L'-'));
    FOR_VECTOR(i, node.SubNodes) {
        const CCensorNode &sub = node.SubNodes[i];
        // A copied tree whose parent pointers still led into its source would fail here, in every
        // test that describes a tree.
        EXPECT_EQ(sub.GetParent(), &node);
        add(std::wstring(sub.Name.Ptr()) + L"{" + DescribeNode(sub) + L"}");
    }
    return s;
}

// Formats each pair as "[prefix] node text" and joins pairs with " ; ". An empty prefix shows as
// "[]".
static std::wstring DescribeCensor(const CCensor &censor) {
    std::wstring s;
    FOR_VECTOR(i, censor.Pairs) {
        if (i != 0) s += L" ; ";
        s += L"[" + std::wstring(censor.Pairs[i].Prefix.Ptr()) + L"] " + DescribeNode(censor.Pairs[i].Head);
    }
    return s;
}

// Under k_RelatPath an absolute path keeps its folders as the pair prefix ("/home/u/", item
// "x.txt"). k_FullPath keeps only "/" as prefix and builds nodes home and u. k_AbsPath uses an
// empty prefix and a node with an empty name for the leading slash, shown as "{home{...}}".
TEST_F(Censor, PathModesPlacePatterns) {
    struct {
        ECensorPathMode mode;
        const wchar_t *path;
        bool recursive, wildcard;
        const wchar_t *tree;
    } cases[] = {
        {k_RelatPath, L"dir/sub/*.txt", false, true, L"[] dir{sub{+*.txt:FDW}}"},
        {k_RelatPath, L"/home/u/x.txt", false, true, L"[/home/u/] +x.txt:FD"},
        {k_FullPath, L"/home/u/x.txt", false, true, L"[/] home{u{+x.txt:FD}}"},
        {k_AbsPath, L"/home/u/x.txt", false, true, L"[] {home{u{+x.txt:FD}}}"},
        {k_FullPath, L"home/u/x.txt", false, true, L"[] home{u{+x.txt:FD}}"},
        {k_RelatPath, L"../a*/b.txt", false, true, L"[../] +a*/b.txt:FDW"},
        {k_RelatPath, L"../a*/b.txt", false, false, L"[../a*/] +b.txt:FD"},
        {k_RelatPath, L"/a*/b/c", false, true, L"[/] +a*/b/c:FDW"},
        {k_RelatPath, L"docs/", false, true, L"[] +docs:D"},
        {k_RelatPath, L"x", true, true, L"[] +x:FDR"},
        {k_RelatPath, L"/", true, false, L"[/] +*:FDW"},
        {k_RelatPath, L"//", false, false, L"[/] +*:FDW"},
        {k_RelatPath, L"a/..", true, false, L"[a/../] +*:FDW"},
        {k_RelatPath, L"a/./b/c", false, false, L"[a/./b/] +c:FD"},
        {k_FullPath, L"/x/../y", false, false, L"[/x/../] +y:FD"},
        // The '?' of "//?/" names a node instead of keeping the item whole.
        {k_AbsPath, L"//?/c:/x*", false, true, L"[] {{?{c:{+x*:FDW}}}}"},
        {k_RelatPath, L"//?/c:/x*", false, true, L"[//] +?/c:/x*:FDW"},
    };
    for (auto &c : cases) {
        CCensor censor;
        // The second argument true adds an include. Each row starts from an empty censor, so the
        // tree holds just this one item.
        censor.AddItem(c.mode, true, UString(c.path), c.recursive, c.wildcard);
        EXPECT_EQ(DescribeCensor(censor), c.tree) << c.mode << " " << c.path;
    }
}

// AddItem reports an empty path by throwing a C string, so the catch takes const char*. Reaching
// FAIL means nothing was thrown.
TEST_F(Censor, EmptyPathThrows) {
    CCensor censor;
    try {
        censor.AddItem(k_RelatPath, true, UString(), false, true);
        FAIL() << "no exception";
    } catch (const char *s) {
        EXPECT_STREQ(s, "Empty file path");
    }
}

// AddPreItem only queues items. AddPathsToCensor adds the queue in order under the given mode and
// then empties CensorPaths. With case-insensitive matching, "/a/y*" joins the pair made for "/A/",
// which keeps the first spelling as its prefix. "z" gets a second pair with the empty prefix.
TEST_F(Censor, QueuedPathsArriveInOrderAndPairsShareAPrefix) {
    g_CaseSensitive = false;
    CCensor censor;
    censor.AddPreItem(true, UString(L"/A/x"), false, true);
    censor.AddPreItem(false, UString(L"/a/y*"), true, true);
    censor.AddPreItem(true, UString(L"z"), false, true);
    censor.AddPathsToCensor(k_RelatPath);
    EXPECT_TRUE(censor.CensorPaths.IsEmpty());
    EXPECT_EQ(DescribeCensor(censor), L"[/A/] +x:FD -y*:FDRW ; [] +z:FD");
    // FindPrefix returns the pair's index, and it finds "/A/" under either case because matching
    // is case-insensitive here. It returns -1 when no pair has that prefix.
    EXPECT_EQ(censor.FindPrefix(UString(L"/a/")), 0);
    EXPECT_EQ(censor.FindPrefix(UString(L"/b/")), -1);
    // The first pair's prefix starts with a slash, and AllAreRelative reports false.
    EXPECT_FALSE(censor.AllAreRelative());
}

TEST_F(Censor, CheckPathVectDecides) {
    struct {
        const wchar_t *includes; // ';'-separated, a leading '^' marks a recursive pattern
        const wchar_t *excludes;
        bool caseSensitive;
        const wchar_t *path;
        bool isFile, found, include;
    } cases[] = {
        {L"x.txt", L"", true, L"x.txt", true, true, true},
        {L"x.txt", L"", true, L"d/x.txt", true, false, true},
        {L"^x.txt", L"", true, L"d/x.txt", true, true, true},
        {L"docs/", L"", true, L"docs/a.txt", true, true, true},
        {L"docs/", L"", true, L"docs/sub/b", true, true, true},
        {L"docs/", L"", true, L"docs", true, false, true},
        {L"docs/", L"", true, L"docs", false, true, true},
        {L"dir/sub/*.txt", L"", true, L"dir/sub/a.txt", true, true, true},
        {L"dir/sub/*.txt", L"", true, L"dir/sub/a.doc", true, false, true},
        {L"dir/sub/*.txt", L"", true, L"dir/a.txt", true, false, true},
        {L"^*", L"^*.tmp", true, L"a/b.tmp", true, true, false},
        {L"^*", L"^*.tmp", true, L"a/b.txt", true, true, true},
        {L"*.txt", L"a*", true, L"a.txt", true, true, false},
        {L"^a/*", L"a/b/c", true, L"a/b/c", true, true, false},
        {L"^a/*", L"a/b/c", true, L"a/b/d", true, true, true},
        {L"Dir/X.txt", L"", true, L"dir/x.TXT", true, false, true},
        {L"Dir/X.txt", L"", false, L"dir/x.TXT", true, true, true},
        {L"", L"^*.o", true, L"a.o", true, true, false},
    };
    for (auto &c : cases) {
        g_CaseSensitive = c.caseSensitive;
        CCensor censor;
        // Pass 0 adds the includes and pass 1 adds the excludes, both into the same censor.
        for (int pass = 0; pass < 2; pass++) {
            UString list(pass == 0 ? c.includes : c.excludes);
            while (!list.IsEmpty()) {
                // Cuts the list at each ';'. A leading '^' is removed from the pattern and makes
                // it recursive.
                int pos = list.Find(L';');
                UString p = pos < 0 ? list : list.Left((unsigned)pos);
                list = pos < 0 ? UString() : UString(list.Ptr((unsigned)pos + 1));
                const bool recursive = p[0] == '^';
                if (recursive) p.Delete(0);
                censor.AddItem(k_RelatPath, pass == 0, p, recursive, true);
            }
        }
        // Every pattern here is relative, so all items must share the one empty-prefix pair.
        ASSERT_EQ(censor.Pairs.Size(), 1u) << c.includes;
        // The flag starts at the opposite of the expected value, so each row shows that
        // CheckPathVect wrote it. It ends true unless an exclude matched, even in rows where
        // nothing matched.
        bool include = !c.include;
        EXPECT_EQ(censor.Pairs[0].Head.CheckPathVect(Parts(c.path), c.isFile, include), c.found)
            << c.includes << " / " << c.excludes << " : " << c.path;
        EXPECT_EQ(include, c.include) << c.includes << " / " << c.excludes << " : " << c.path;
    }
}

// Node b is a/b, made by the second item: the root's first sub-node is a, and a's first is b.
// CheckPathToRoot takes parts relative to b and checks them on the way up to the root. When
// "y.txt" is accepted by the root's recursive "*.txt", the parts come back with the node names in
// front.
TEST_F(Censor, CheckPathToRootWalksUpWithNames) {
    CCensor censor;
    censor.AddItem(k_RelatPath, true, UString(L"*.txt"), true, true);
    censor.AddItem(k_RelatPath, true, UString(L"a/b/x"), false, true);
    const CCensorNode &root = censor.Pairs[0].Head;
    const CCensorNode &b = root.SubNodes[0].SubNodes[0];

    UStringVector parts = Parts(L"y.txt");
    EXPECT_TRUE(b.CheckPathToRoot(true, parts, true));
    EXPECT_EQ(Join(parts), L"a|b|y.txt");

    parts = Parts(L"y.doc");
    EXPECT_FALSE(b.CheckPathToRoot(true, parts, true));
    parts = Parts(L"y.txt");
    // Passed as a folder rather than a file, "y.txt" is not accepted.
    EXPECT_FALSE(b.CheckPathToRoot(false, parts, true));
    parts = Parts(L"x");
    // b's own item "x" matches, and the parts come back unchanged.
    EXPECT_TRUE(b.CheckPathToRoot(true, parts, true));
    EXPECT_EQ(Join(parts), L"x");
}

// Copy construction and assignment must give each copy its own parent links. The original is
// destroyed before the copies are used, so DescribeNode's parent check and CheckPathToRoot's walk
// both run only on the copies' own nodes.
TEST_F(Censor, CopiedTreeOwnsItsParentLinks) {
    auto original = std::make_unique<CCensor>();
    original->AddItem(k_RelatPath, true, UString(L"a/b/x"), false, true);
    original->AddItem(k_RelatPath, true, UString(L"*.txt"), true, true);
    CCensor copy(*original);
    CCensor assigned;
    assigned = *original;
    original.reset();

    for (CCensor *c : {&copy, &assigned}) {
        // DescribeNode checks every sub-node's parent link.
        EXPECT_EQ(DescribeCensor(*c), L"[] +*.txt:FDRW a{b{+x:FD}}");
        UStringVector parts = Parts(L"y.txt");
        EXPECT_TRUE(c->Pairs[0].Head.SubNodes[0].SubNodes[0].CheckPathToRoot(true, parts, true));
    }
}

TEST_F(Censor, NodeSummaries) {
    struct {
        const wchar_t *include;
        bool recursive, wildcard;
        const wchar_t *exclude;
        bool allAllowed, needSubDirs, thereAreIncludes;
    } cases[] = {
        {L"*", false, true, nullptr, true, false, true},    {L"*", true, true, nullptr, true, true, true},
        {L"*", false, false, nullptr, false, false, true},  {L"*", false, true, L"*.tmp", false, false, true},
        {L"*.*", false, true, nullptr, false, false, true}, {L"a*/b", false, true, nullptr, false, true, true},
        {L"a/b", false, true, nullptr, false, false, true}, {L"/", false, false, nullptr, true, false, true},
        {nullptr, false, false, L"x", false, false, false},
    };
    for (auto &c : cases) {
        CCensor censor;
        if (c.include) censor.AddItem(k_RelatPath, true, UString(c.include), c.recursive, c.wildcard);
        if (c.exclude) censor.AddItem(k_RelatPath, false, UString(c.exclude), false, true);
        // Back() is the pair the last AddItem created or reused. Every row here makes a single
        // pair.
        const CCensorNode &head = censor.Pairs.Back().Head;
        const wchar_t *label = c.include ? c.include : c.exclude;
        EXPECT_EQ(head.AreAllAllowed(), c.allAllowed) << label;
        EXPECT_EQ(head.NeedCheckSubDirs(), c.needSubDirs) << label;
        EXPECT_EQ(head.AreThereIncludeItems(), c.thereAreIncludes) << label;
    }
}

TEST_F(Censor, ExcludesOfTheEmptyPrefixReachEveryPair) {
    CCensor censor;
    censor.AddItem(k_RelatPath, true, UString(L"/a/f"), true, true);
    censor.AddItem(k_RelatPath, true, UString(L"/b/g"), true, true);
    censor.AddItem(k_RelatPath, false, UString(L"*.tmp"), true, true);
    censor.AddItem(k_RelatPath, false, UString(L"x/y.log"), false, true);

    // Parts are relative to the "/a/" prefix and fall under its recursive include "f".
    const UStringVector tmp = Parts(L"f/q.tmp");
    bool include = false;
    EXPECT_TRUE(censor.Pairs[0].Head.CheckPathVect(tmp, true, include));
    EXPECT_TRUE(include);

    // ExtendExclude appends the empty-prefix pair's excludes, sub-nodes included, to every other
    // pair after that pair's own items. The empty pair keeps its excludes.
    censor.ExtendExclude();
    EXPECT_EQ(DescribeCensor(censor), L"[/a/] +f:FDR -*.tmp:FDRW x{-y.log:FD} ; [/b/] +g:FDR -*.tmp:FDRW "
                                      L"x{-y.log:FD} ; [] -*.tmp:FDRW x{-y.log:FD}");
    for (unsigned i = 0; i < 2; i++) {
        EXPECT_TRUE(censor.Pairs[i].Head.CheckPathVect(tmp, true, include));
        EXPECT_FALSE(include);
        EXPECT_TRUE(censor.Pairs[i].Head.CheckPathVect(Parts(L"x/y.log"), true, include));
        EXPECT_FALSE(include);
    }

    // Without a pair of the empty prefix nothing moves.
    CCensor noEmpty;
    noEmpty.AddItem(k_RelatPath, true, UString(L"/a/f"), true, true);
    noEmpty.AddItem(k_RelatPath, false, UString(L"/b/*.tmp"), true, true);
    noEmpty.ExtendExclude();
    EXPECT_EQ(DescribeCensor(noEmpty), L"[/a/] +f:FDR ; [/b/] -*.tmp:FDRW");
}

// An empty path adds nothing. A trailing slash makes a folder-only item of the name before it.
// "a/b*" puts its wildcard part as an item under a new sub-node a.
TEST_F(Censor, NodeAddItem2SplitsOffTheFolderMark) {
    CCensorNode node;
    node.AddItem2(true, UString(), false, true);
    node.AddItem2(true, UString(L"docs/"), false, false);
    node.AddItem2(false, UString(L"a/b*"), true, true);
    EXPECT_EQ(DescribeNode(node), L"+docs:D a{-b*:FDRW}");
    // The lookup of "A" misses because g_CaseSensitive is true.
    EXPECT_EQ(node.FindSubNode(UString(L"a")), 0);
    EXPECT_EQ(node.FindSubNode(UString(L"A")), -1);
}

// Archive items are matched by the whole path given, its "." and ".." parts resolved; a path that
// names the root or climbs above it names no item.
TEST_F(Censor, DotPartsResolveForArchiveItems) {
    const struct {
        const wchar_t *path;
        const char *resolved; // null: names no item
    } cases[] = {
        {L"./d/*.txt", "d/*.txt"}, {L"x/./*", "x/*"},     {L"./a.txt", "a.txt"},  {L"d/../b.txt", "b.txt"},
        {L"./d/", "d/"},           {L"a//b", "a/b"},       {L"/abs/./x", "/abs/x"}, {L".", nullptr},
        {L"./", nullptr},          {L"../a.txt", nullptr}, {L"d/..", nullptr},     {L"/..", nullptr},
    };
    for (const auto &c : cases) {
        UString resolved;
        // Doubled slashes collapse and a leading slash stays. A path that resolves to nothing, or
        // climbs above its start, returns false.
        const bool names = ResolveDotParts(UString(c.path), resolved);
        EXPECT_EQ(names, c.resolved != nullptr) << testsupport::A(c.path);
        if (names && c.resolved) {
            EXPECT_EQ(testsupport::A(resolved.Ptr()), c.resolved);
        }
    }

    CCensor censor, arc;
    censor.AddPreItem(true, UString(L"./d/*.txt"), true, true);
    censor.AddPreItem(false, UString(L"../x"), false, true);
    // Copies each queued item whose path resolves into arc's queue, with the resolved path and the
    // item's flags. "../x" climbs out and is left out.
    censor.AddResolvedPreItemsTo(arc);
    ASSERT_EQ(arc.CensorPaths.Size(), 1u);
    EXPECT_EQ(testsupport::A(arc.CensorPaths[0].Path.Ptr()), "d/*.txt");
    EXPECT_TRUE(arc.CensorPaths[0].Recursive);
    EXPECT_EQ(censor.CensorPaths.Size(), 2u) << "the disk side keeps its paths";
}
