/*
 * Matches file and folder paths against include and exclude rules. Paths given to CCensor are
 * queued by AddPreItem, can have "." and ".." parts resolved, and are then turned by
 * AddPathsToCensor into items. Each item is filed under a leading prefix in a CPair, whose
 * CCensorNode tree holds one sub-node per leading folder part. An item keeps only the parts below
 * its node; CItem::CheckPath lays those parts over a split path, and CheckPathVect walks down the
 * tree by the path's first part. Every name comparison follows g_CaseSensitive.
 */
#include "Wildcard.h"

bool g_CaseSensitive = true;

int CompareFileNames(const wchar_t *s1, const wchar_t *s2) throw() {
    if (g_CaseSensitive) return MyStringCompare(s1, s2);
    return MyStringCompareNoCase(s1, s2);
}

bool IsPath1PrefixedByPath2(const wchar_t *s1, const wchar_t *s2) throw() {
    if (g_CaseSensitive) return IsString1PrefixedByString2(s1, s2);
    return IsString1PrefixedByString2_NoCase(s1, s2);
}

bool DoesNameContainWildcard(const UString &path) {
    for (unsigned i = 0; i < path.Len(); i++) {
        const wchar_t c = path[i];
        if (c == '*' || c == '?') return true;
    }
    return false;
}

static inline bool CharsMatch(wchar_t m, wchar_t c, bool caseSensitive) {
    return m == c || (!caseSensitive && MyCharUpper(m) == MyCharUpper(c));
}

bool EnhancedMaskTest(const wchar_t *mask, const wchar_t *name) throw() {
    const bool caseSensitive = g_CaseSensitive;
    // Greedy match that remembers only the last star: a later star makes every earlier one
    // irrelevant, so the walk is bounded by mask length times name length.
    const wchar_t *starMask = nullptr;
    const wchar_t *starName = nullptr;
    for (;;) {
        const wchar_t m = *mask;
        if (m == '*') {
            starMask = ++mask;
            starName = name;
            continue;
        }
        const wchar_t c = *name;
        // The name has ended: only an ended mask succeeds, and any other mask part goes to the
        // star retry below.
        if (c == 0) {
            if (m == 0) return true;
        } else if (m != 0 && (m == '?' || CharsMatch(m, c, caseSensitive))) {
            mask++;
            name++;
            continue;
        }
        // On a mismatch, retry from the last star with it swallowing one more name character. For
        // mask "a*c" and name "abc", 'c' fails against 'b', so the star takes "b" and 'c' then
        // matches. With no star, or once the star has swallowed the whole rest of the name, the
        // match fails.
        if (!starMask || *starName == 0) return false;
        mask = starMask;
        name = ++starName;
    }
}

bool DoesWildcardMatchName(const UString &mask, const UString &name) {
    return EnhancedMaskTest(mask, name);
}

// An empty path gives no parts. "a/b/" gives "a", "b" and "", and "/a" gives "" and "a", so a
// leading empty part marks an absolute path and a trailing one a folder.
void SplitPathToParts(const UString &path, UStringVector &pathParts) {
    pathParts.Clear();
    const unsigned len = path.Len();
    if (len == 0) return;
    UString name;
    unsigned prev = 0;
    for (unsigned i = 0; i < len; i++)
        if (IsCharDirLimiter(path[i])) {
            name.SetFrom(path.Ptr(prev), i - prev);
            pathParts.Add(name);
            prev = i + 1;
        }
    name.SetFrom(path.Ptr(prev), len - prev);
    pathParts.Add(name);
}

void SplitPathToParts_2(const UString &path, UString &dirPrefix, UString &name) {
    const unsigned pos = (unsigned)(path.ReverseFind_PathSepar() + 1);
    dirPrefix.SetFrom(path, pos);
    name = path.Ptr(pos);
}

void SplitPathToParts_Smart(const UString &path, UString &dirPrefix, UString &name) {
    unsigned end = path.Len();
    // Only one trailing separator is skipped: for "a//", end is 2 and pos stops at 2, giving
    // dirPrefix "a/" and name "/".
    if (end != 0 && IsCharDirLimiter(path[end - 1])) end--;
    unsigned pos = end;
    while (pos != 0 && !IsCharDirLimiter(path[pos - 1]))
        pos--;
    dirPrefix.SetFrom(path, pos);
    name = path.Ptr(pos);
}

UString ExtractDirPrefixFromPath(const UString &path) {
    return path.Left((unsigned)(path.ReverseFind_PathSepar() + 1));
}

UString ExtractFileNameFromPath(const UString &path) {
    return UString(path.Ptr((unsigned)(path.ReverseFind_PathSepar() + 1)));
}

namespace NWildcard {

bool IsDriveColonName(const wchar_t *s) {
    const wchar_t c = s[0];
    return c != 0 && s[1] == ':' && s[2] == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

unsigned GetNumPrefixParts_if_DrivePath(const UStringVector &pathParts) {
    if (pathParts.IsEmpty()) return 0;
    // The parts of "C:/x" start with "C:", one prefix part; the parts of "//?/C:/x" are "", "",
    // "?", "C:", "x", four prefix parts.
    if (IsDriveColonName(pathParts[0])) return 1;
    if (pathParts.Size() >= 4 && pathParts[0].IsEmpty() && pathParts[1].IsEmpty() && pathParts[2] == L"?" &&
        IsDriveColonName(pathParts[3]))
        return 4;
    return 0;
}

bool CItem::AreAllAllowed() const {
    return ForFile && ForDir && WildcardMatching && PathParts.Size() == 1 && PathParts.Front() == L"*";
}

bool CItem::CheckPath(const UStringVector &pathParts, bool isFile) const {
    // The item's parts must fit within the path; delta is how many more parts the path has.
    if (pathParts.Size() < PathParts.Size()) return false;
    const unsigned delta = pathParts.Size() - PathParts.Size();

    // Window of offsets at which the item's parts are laid over the path.
    unsigned start = 0;
    unsigned finish = 0;
    // For a folder path, a non-recursive item is tried only at offset 0, so item "a" matches
    // folder "a" and also "a/b". A recursive item is tried at every offset up to delta.
    if (!isFile) {
        if (!ForDir) return false;
        if (Recursive) finish = delta;
    } else if (ForDir) {
        // A folder item takes the files inside the folder it matches.
        if (!ForFile && delta == 0) return false;
        // A folder-only item never reaches the last part, which is the file's name. For file
        // "a/b/f" and a recursive folder item "b", delta 2 gives offsets 0 and 1, and offset 1
        // matches "b".
        if (Recursive) finish = ForFile ? delta : delta - 1;
    } else {
        if (!ForFile) return false;
        // A recursive file-only item is laid only at the path's end, so item "*.c" matches
        // "src/x.c"; a non-recursive one needs the same part count.
        if (Recursive)
            start = finish = delta;
        else if (delta != 0)
            return false;
    }

    // At each offset d, item part i is compared with path part i + d, all parts by wildcard or all
    // by exact name.
    for (unsigned d = start; d <= finish; d++) {
        unsigned i;
        for (i = 0; i < PathParts.Size(); i++) {
            const UString &mask = PathParts[i];
            const UString &name = pathParts[i + d];
            if (WildcardMatching) {
                if (!DoesWildcardMatchName(mask, name)) break;
            } else if (CompareFileNames(mask, name) != 0)
                break;
        }
        if (i == PathParts.Size()) return true;
    }
    return false;
}

CCensorNode::CCensorNode(const CCensorNode &node)
    : Parent(node.Parent), Name(node.Name), SubNodes(node.SubNodes), IncludeItems(node.IncludeItems),
      ExcludeItems(node.ExcludeItems) {
    SetParentOfSubNodes();
}

CCensorNode &CCensorNode::operator=(const CCensorNode &node) {
    if (this != &node) {
        Parent = node.Parent;
        Name = node.Name;
        SubNodes = node.SubNodes;
        IncludeItems = node.IncludeItems;
        ExcludeItems = node.ExcludeItems;
        SetParentOfSubNodes();
    }
    return *this;
}

// Deep copies of sub-nodes still point at the source's nodes; one level is enough, since each
// sub-node's copy constructor already fixed its own children.
void CCensorNode::SetParentOfSubNodes() {
    FOR_VECTOR(i, SubNodes)
    SubNodes[i].Parent = this;
}

// True only for a root-level node whose sole rule is include "*" for files and folders, with no
// excludes and no sub-nodes.
bool CCensorNode::AreAllAllowed() const {
    return Name.IsEmpty() && SubNodes.IsEmpty() && ExcludeItems.IsEmpty() && IncludeItems.Size() == 1 &&
           IncludeItems.Front().AreAllAllowed();
}

// The adding methods create a sub-node only after this search fails, so within one tree a name
// matches at most one sub-node.
int CCensorNode::FindSubNode(const UString &name) const {
    FOR_VECTOR(i, SubNodes)
    if (CompareFileNames(SubNodes[i].Name, name) == 0) return (int)i;
    return -1;
}

void CCensorNode::AddItemSimple(bool include, CItem &item) {
    if (include)
        IncludeItems.Add(item);
    else
        ExcludeItems.Add(item);
}

void CCensorNode::AddItem(bool include, CItem &item, int ignoreWildcardIndex) {
    // A one-part item stays at this node. A name without '*' or '?' has its wildcard flag cleared,
    // so CheckPath takes the exact comparison.
    if (item.PathParts.Size() <= 1) {
        if (item.PathParts.Size() != 0 && item.WildcardMatching) {
            if (!DoesNameContainWildcard(item.PathParts.Front())) item.WildcardMatching = false;
        }
        AddItemSimple(include, item);
        return;
    }
    const UString &front = item.PathParts.Front();

    // A wildcard in a folder part cannot name one sub-node: the item stays here whole.
    if (item.WildcardMatching && ignoreWildcardIndex != 0 && DoesNameContainWildcard(front)) {
        AddItemSimple(include, item);
        return;
    }
    // Otherwise the first part names a sub-node, created on first use. The part is removed from
    // the caller's item before the item goes down, so the item is changed in place.
    int index = FindSubNode(front);
    if (index < 0) index = (int)SubNodes.Add(CCensorNode(front, this));
    item.PathParts.Delete(0);
    SubNodes[(unsigned)index].AddItem(include, item, ignoreWildcardIndex - 1);
}

void CCensorNode::AddItem(bool include, const UString &path, bool recursive, bool forFile, bool forDir,
                          bool wildcardMatching) {
    CItem item;
    SplitPathToParts(path, item.PathParts);
    item.Recursive = recursive;
    item.ForFile = forFile;
    item.ForDir = forDir;
    item.WildcardMatching = wildcardMatching;
    AddItem(include, item);
}

void CCensorNode::AddItem2(bool include, const UString &path, bool recursive, bool wildcardMatching) {
    if (path.IsEmpty()) return;
    bool forFile = true;
    bool forFolder = true;
    UString path2(path);
    // A trailing separator marks a folder-only item and is dropped first, so no empty last part
    // reaches the tree.
    if (IsCharDirLimiter(path.Back())) {
        path2.DeleteBack();
        forFile = false;
    }
    AddItem(include, path2, recursive, forFile, forFolder, wildcardMatching);
}

// Sub-folders need visiting only if some include item may match below this level: a recursive one
// or one with several parts. Exclude items play no part.
bool CCensorNode::NeedCheckSubDirs() const {
    FOR_VECTOR(i, IncludeItems) {
        const CItem &item = IncludeItems[i];
        if (item.Recursive || item.PathParts.Size() > 1) return true;
    }
    return false;
}

bool CCensorNode::AreThereIncludeItems() const {
    if (!IncludeItems.IsEmpty()) return true;
    FOR_VECTOR(i, SubNodes)
    if (SubNodes[i].AreThereIncludeItems()) return true;
    return false;
}

bool CCensorNode::CheckPathCurrent(bool include, const UStringVector &pathParts, bool isFile) const {
    const CObjectVector<CItem> &items = include ? IncludeItems : ExcludeItems;
    FOR_VECTOR(i, items)
    if (items[i].CheckPath(pathParts, isFile)) return true;
    return false;
}

// An exclude item at this node decides at once. Otherwise this node's include result is kept while
// the path goes down to the sub-node named by its first part, and a decision there, include or
// exclude, overrides it. For path "a/b.tmp", include "*" here and exclude "*.tmp" under sub-node
// "a", the result is true with include false.
bool CCensorNode::CheckPathVect(const UStringVector &pathParts, bool isFile, bool &include) const {
    if (CheckPathCurrent(false, pathParts, isFile)) {
        include = false;
        return true;
    }
    include = true;
    const bool found = CheckPathCurrent(true, pathParts, isFile);
    // A one-part path has no folder to descend into.
    if (pathParts.Size() <= 1) return found;
    const int index = FindSubNode(pathParts.Front());
    if (index >= 0) {
        UStringVector pathParts2 = pathParts;
        pathParts2.Delete(0);
        if (SubNodes[(unsigned)index].CheckPathVect(pathParts2, isFile, include)) return true;
        include = true;
    }
    return found;
}

// Each failed level puts this node's name back in front, so the parent tests the path relative to
// itself; the caller's vector keeps these additions.
bool CCensorNode::CheckPathToRoot(bool include, UStringVector &pathParts, bool isFile) const {
    if (CheckPathCurrent(include, pathParts, isFile)) return true;
    if (!Parent) return false;
    pathParts.Insert(0, Name);
    return Parent->CheckPathToRoot(include, pathParts, isFile);
}

// Merges the other tree's exclude items level by level, creating the sub-nodes this tree lacks, so
// each exclude stays at the same relative folder.
void CCensorNode::ExtendExclude(const CCensorNode &fromNodes) {
    ExcludeItems += fromNodes.ExcludeItems;
    FOR_VECTOR(i, fromNodes.SubNodes) {
        const CCensorNode &node = fromNodes.SubNodes[i];
        int subNodeIndex = FindSubNode(node.Name);
        if (subNodeIndex < 0) subNodeIndex = (int)SubNodes.Add(CCensorNode(node.Name, this));
        SubNodes[(unsigned)subNodeIndex].ExtendExclude(node);
    }
}

int CCensor::FindPrefix(const UString &prefix) const {
    FOR_VECTOR(i, Pairs)
    if (CompareFileNames(Pairs[i].Prefix, prefix) == 0) return (int)i;
    return -1;
}

void CCensor::AddItem(ECensorPathMode pathMode, bool include, const UString &path, bool recursive,
                      bool wildcardMatching) {
    if (path.IsEmpty()) throw "Empty file path";

    UStringVector pathParts;
    SplitPathToParts(path, pathParts);

    bool forFile = true;
    // A trailing separator leaves an empty last part; the item then matches folders only.
    if (pathParts.Back().IsEmpty()) {
        forFile = false;
        pathParts.DeleteBack();
    }

    // In "//?/..." the '?' is a path marker, not a wildcard.
    int ignoreWildcardIndex = -1;
    // Only k_AbsPath keeps the whole path in the item, so only there can the '?' marker reach the
    // tree, as part 2.
    if (pathMode == k_AbsPath && pathParts.Size() >= 3 && pathParts[0].IsEmpty() && pathParts[1].IsEmpty() &&
        pathParts[2] == L"?")
        ignoreWildcardIndex = 2;

    UString prefix;
    if (pathMode != k_AbsPath) {
        const bool isAbs = !pathParts.IsEmpty() && pathParts.Front().IsEmpty();
        const unsigned numPrefixParts = isAbs ? 1 : 0;
        unsigned numSkipParts = numPrefixParts;
        if (pathMode != k_FullPath && isAbs && pathParts.Size() >= 2) numSkipParts = pathParts.Size() - 1;

        // Parts up to a "." or ".." cannot be matched against stored names: they go to the prefix.
        if (pathParts.Size() > numPrefixParts) {
            int dotsIndex = -1;
            for (unsigned i = numPrefixParts; i < pathParts.Size(); i++) {
                const UString &part = pathParts[i];
                if (part == L".." || part == L".") dotsIndex = (int)i;
            }
            // Any dot part sends all parts but the last to the prefix, or all of them if the last
            // part is a dot: "../a/b" gives prefix "../a/" and item "b".
            if (dotsIndex >= 0) {
                if ((unsigned)dotsIndex == pathParts.Size() - 1)
                    numSkipParts = pathParts.Size();
                else
                    numSkipParts = pathParts.Size() - 1;
            }
        }

        for (unsigned i = 0; i < numSkipParts; i++) {
            const UString &front = pathParts.Front();
            // A wildcard part below the root stops the move, since prefixes are compared literally
            // and the mask must stay in the item to match.
            if (wildcardMatching && i >= numPrefixParts && DoesNameContainWildcard(front)) break;
            prefix += front;
            prefix.Add_PathSepar();
            pathParts.Delete(0);
        }

        // When nothing is left to match, as for ".." or for "/" under k_FullPath, the item becomes
        // a non-recursive "*" for files and folders. It takes everything directly in the prefix
        // folder.
        if (pathParts.IsEmpty() || (pathParts.Size() == 1 && pathParts[0].IsEmpty())) {
            pathParts.Clear();
            pathParts.Add(UString(L"*"));
            forFile = true;
            wildcardMatching = true;
            recursive = false;
        }
    }

    // Items with prefixes that compare equal under g_CaseSensitive share one pair and one tree.
    int index = FindPrefix(prefix);
    if (index < 0) index = (int)Pairs.Add(CPair(prefix));

    CItem item;
    item.PathParts = pathParts;
    // ForDir is always set here, so a plain path names files and folders alike.
    item.ForDir = true;
    item.ForFile = forFile;
    item.Recursive = recursive;
    item.WildcardMatching = wildcardMatching;
    Pairs[(unsigned)index].Head.AddItem(include, item, ignoreWildcardIndex);
}

// Exclude items given without a prefix are copied into every other pair's tree, so they also apply
// under absolute or ".." prefixes. With no empty-prefix pair, nothing changes.
void CCensor::ExtendExclude() {
    unsigned i;
    for (i = 0; i < Pairs.Size(); i++)
        if (Pairs[i].Prefix.IsEmpty()) break;
    if (i == Pairs.Size()) return;
    const unsigned index = i;
    for (i = 0; i < Pairs.Size(); i++)
        if (index != i) Pairs[i].Head.ExtendExclude(Pairs[index].Head);
}

void CCensor::AddPathsToCensor(ECensorPathMode censorPathMode) {
    FOR_VECTOR(i, CensorPaths) {
        const CCensorPath &cp = CensorPaths[i];
        AddItem(censorPathMode, cp.Include, cp.Path, cp.Recursive, cp.WildcardMatching);
    }
    // The queue is emptied, so a second call does not add the same items twice.
    CensorPaths.Clear();
}

void CCensor::AddPreItem(bool include, const UString &path, bool recursive, bool wildcardMatching) {
    CCensorPath &cp = CensorPaths.AddNew();
    cp.Path = path;
    cp.Include = include;
    cp.Recursive = recursive;
    cp.WildcardMatching = wildcardMatching;
}

bool ResolveDotParts(const UString &path, UString &resolved) {
    UStringVector parts;
    SplitPathToParts(path, parts);
    // The trailing separator is remembered here: its empty last part is dropped below with the
    // other empty parts and restored at the end.
    const bool folderOnly = parts.Size() > 1 && parts.Back().IsEmpty();
    UStringVector kept;
    FOR_VECTOR(i, parts) {
        const UString &part = parts[i];
        if (part == L".") continue;
        // Empty parts after the first collapse doubled separators, while a leading one is kept as
        // the root.
        if (part.IsEmpty() && (i != 0 || parts.Size() == 1)) continue;
        if (part == L"..") {
            // ".." cannot climb past the start or past the root: "a/../.." and "/.." both fail.
            if (kept.IsEmpty() || kept.Back().IsEmpty()) return false;
            kept.DeleteBack();
            continue;
        }
        kept.Add(part);
    }
    // Nothing, or only the root, would remain: "a/.." and "/." fail, while "a/./b/../c/" gives
    // "a/c/".
    if (kept.IsEmpty() || (kept.Size() == 1 && kept[0].IsEmpty())) return false;
    resolved.Empty();
    FOR_VECTOR(i, kept) {
        if (i != 0) resolved.Add_PathSepar();
        resolved += kept[i];
    }
    if (folderOnly) resolved.Add_PathSepar();
    return true;
}

bool HasDotPart(const UString &path) {
    UStringVector parts;
    SplitPathToParts(path, parts);
    FOR_VECTOR(i, parts) {
        if (parts[i] == L"." || parts[i] == L"..") return true;
    }
    return false;
}

void CCensor::ResolvePreItemDotParts() {
    FOR_VECTOR(i, CensorPaths) {
        UString &path = CensorPaths[i].Path;
        UString resolved;
        // A path without dot parts is left untouched, so its doubled or trailing separators are
        // not normalised.
        if (HasDotPart(path) && ResolveDotParts(path, resolved)) path = resolved;
    }
}

void CCensor::AddResolvedPreItemsTo(CCensor &dest) const {
    FOR_VECTOR(i, CensorPaths) {
        const CCensorPath &cp = CensorPaths[i];
        UString resolved;
        // An unresolvable path is not queued in dest at all; a resolvable one is queued
        // normalised, even without dot parts.
        if (ResolveDotParts(cp.Path, resolved))
            dest.AddPreItem(cp.Include, resolved, cp.Recursive, cp.WildcardMatching);
    }
}

} // namespace NWildcard
