// Copying and moving on disk: trees with links, onto itself by any path, replacing through a
// temporary name, across file systems, on a full disk and without rights.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ExtractCallback.h"
#include "folders_fixture.h"

using namespace foldersfx;

namespace {

// Fixture giving each test an empty source folder, an empty destination folder and one copy
// callback; tests read what the callback recorded through the raw pointer cb.
class DiskCopy : public ::testing::Test {
protected:
    TempFolder src;
    TempFolder dst;
    CCopyCallback *cb = new CCopyCallback;
    // Members are initialised in declaration order, so cb is already set when hold takes its
    // reference, and that reference keeps the callback alive for the whole test.
    CMyComPtr<IFolderOperationsExtractCallback> hold = cb;

    // Both folders must exist before any test body runs; a failed ASSERT here stops the test
    // before its body starts.
    void SetUp() override {
        ASSERT_TRUE(src.Ok());
        ASSERT_TRUE(dst.Ok());
    }
    // Builds the tree that kTree describes under root, which must not exist yet: a plain file, a
    // 3000-byte file with a non-ASCII name and mode 0751, and a file whose name holds the raw byte
    // 0xff. It also makes three links a copy must keep as links: one to the sibling folder, one
    // from sub to its parent (a cycle if followed), and one to an absolute path that does not
    // exist.
    void MakeTree(const std::string &root) {
        ASSERT_EQ(mkdir(root.c_str(), 0750), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(root + "/a.txt", "alpha"));
        ASSERT_TRUE(WriteFile(root + "/sub/中文.bin", std::string(3000, 'z'), 0751));
        ASSERT_TRUE(WriteFile(root + "/bad\xff", "bytes"));
        ASSERT_EQ(symlink("sub", (root + "/link-to-sub").c_str()), 0);
        ASSERT_EQ(symlink("..", (root + "/sub/loop").c_str()), 0);
        ASSERT_EQ(symlink("/nowhere", (root + "/dangling").c_str()), 0);
    }
};

// Expected listing of a MakeTree root as Tree reports it: paths relative to the root, "d" for a
// folder, "f:" plus the content for a file and "l:" plus the target text for a link; nothing
// appears under link-to-sub or sub/loop, so links are listed and not entered.
const std::map<std::string, std::string> kTree = {
    {"a.txt", "f:alpha"},
    {"bad\xff", "f:bytes"},
    {"dangling", "l:/nowhere"},
    {"link-to-sub", "l:sub"},
    {"sub", "d"},
    {"sub/loop", "l:.."},
    {"sub/中文.bin", "f:" + std::string(3000, 'z')},
};

// A copy into a folder (the destination ends in "/") must reproduce the tree exactly, leave the
// source as it was, report no message and keep the file's mode.
TEST_F(DiskCopy, CopiesTreesWithLinksAsLinks) {
    MakeTree(src / "tree");
    ASSERT_EQ(CopyItems(src.Path(), {"tree"}, dst.Path() + "/", false, cb), S_OK);
    EXPECT_EQ(Tree(dst / "tree"), kTree);
    EXPECT_EQ(Tree(src / "tree"), kTree);
    // The mask works out to 0751 itself, since 0751 has neither of the write bits that 0022
    // clears.
    EXPECT_EQ(ModeOf(dst / "tree/sub/中文.bin") & 0777, 0751u & ~0022u);
    EXPECT_TRUE(cb->messages.empty()) << cb->messages[0];
    ASSERT_FALSE(cb->totals.empty());
    // Files, links counted as files: five entries; their bytes are the total.
    EXPECT_EQ(cb->numFiles, 6u);
    // Each link counts with the length of its target text: "/nowhere" is 8, "sub" 3 and ".." 2, so
    // the total is 5 + 5 + 8 + 3 + 2 + 3000 = 3023 bytes, and the last progress value must reach
    // exactly that.
    EXPECT_EQ(cb->totals[0], 5u + 5u + 8u + 3u + 2u + 3000u);
    EXPECT_EQ(cb->completed.back(), cb->totals[0]);
    // TempLeftovers must find nothing in the copied tree, so no temporary name used on the way is
    // left.
    EXPECT_TRUE(TempLeftovers(dst.Path() + "/tree").empty());
}

// A destination without a trailing "/" is the new name of the single item; with two items it is
// refused with E_INVALIDARG and no message, and an empty destination is refused the same way.
TEST_F(DiskCopy, SingleItemTakesAnExactNameAndSeveralNeedAFolder) {
    ASSERT_TRUE(WriteFile(src / "one", "1"));
    ASSERT_TRUE(WriteFile(src / "two", "2"));
    ASSERT_EQ(CopyItems(src.Path(), {"one"}, dst / "renamed", false, cb), S_OK);
    EXPECT_EQ(ReadFile(dst / "renamed"), "1");
    EXPECT_EQ(CopyItems(src.Path(), {"one", "two"}, dst / "x", false, cb), E_INVALIDARG);
    EXPECT_TRUE(cb->messages.empty());
    EXPECT_EQ(CopyItems(src.Path(), {"one"}, "", false, cb), E_INVALIDARG);
}

// Each row reaches the source by another path: the folder itself, a link in dst that points into
// the source tree, a hard link sharing the file's inode, the folder that already holds the source,
// and the source's own subfolder, directly or through the link. The last row names a legal target
// and is skipped by the loop.
TEST_F(DiskCopy, RefusesCopyOrMoveOntoItselfByAnyPath) {
    MakeTree(src / "tree");
    // The link has an absolute target, so dst/via-link/ resolves to the source tree regardless of
    // where the path is used from.
    ASSERT_EQ(symlink((src / "tree").c_str(), (dst / "via-link").c_str()), 0);
    // hard.txt shares a.txt's inode, so comparing paths alone would not show that copying a.txt
    // onto hard.txt is a copy onto itself.
    ASSERT_EQ(link((src / "tree/a.txt").c_str(), (src / "tree/hard.txt").c_str()), 0);
    const std::string tree = src / "tree";
    const struct {
        std::string dir;
        std::string item;
        std::string dest;
        const char *message;
    } rows[] = {
        {tree, "a.txt", tree + "/", "file onto itself"},
        {tree, "a.txt", dst / "via-link/", "file onto itself"},
        {tree, "a.txt", tree + "/hard.txt", "file onto itself"},
        {src.Path(), "tree", src.Path() + "/", "folder onto itself"},
        {src.Path(), "tree", tree + "/sub/", "folder onto itself"},
        {src.Path(), "tree", dst / "via-link/sub/", "folder onto itself"},
        {src.Path(), "tree", dst.Path() + "/", "folder onto itself"}, // dst/tree does not exist: allowed
    };
    // Every row is tried as a copy and as a move; each must abort with E_ABORT before any
    // question, with one message such as "move folder onto itself".
    for (bool move : {false, true}) {
        for (const auto &r : rows) {
            if (r.dest == dst.Path() + "/") continue;
            // A fresh callback per row keeps the message count at one per attempt instead of
            // letting it accumulate.
            CCopyCallback *c = new CCopyCallback;
            CMyComPtr<IFolderOperationsExtractCallback> h = c;
            EXPECT_EQ(CopyItems(r.dir, {r.item}, r.dest, move, c), E_ABORT) << r.dest << " move " << move;
            ASSERT_EQ(c->messages.size(), 1u) << r.dest;
            EXPECT_NE(c->messages[0].find(std::string(move ? "move " : "copy ") + r.message), std::string::npos)
                << c->messages[0];
            EXPECT_TRUE(c->asked.empty());
        }
    }
    // After the 12 refused attempts the source must still be kTree plus only the hard link the
    // test added.
    std::map<std::string, std::string> expected = kTree;
    expected["hard.txt"] = "f:alpha";
    EXPECT_EQ(Tree(tree), expected);
}

TEST_F(DiskCopy, ReplacesAnExistingFileWholeOrNotAtAll) {
    // The 20 MiB source (20 << 20 = 20,971,520 bytes) gives the cancel below a long copy to
    // interrupt.
    ASSERT_TRUE(WriteFile(src / "f", std::string(20 << 20, 'n')));
    ASSERT_TRUE(WriteFile(dst / "f", "old content"));
    ASSERT_TRUE(WriteFile(dst / "other", "other"));
    ASSERT_EQ(symlink("other", (dst / "g").c_str()), 0);

    // Cancelled in the middle: the old file and nothing else stays.
    cb->stopAfter = 2;
    // The cancelled copy must return E_ABORT, leave the old dst/f byte for byte and leave no
    // temporary beside it; the same callback is then reused with stopAfter at -1 for a full run.
    EXPECT_EQ(CopyItems(src.Path(), {"f"}, dst.Path() + "/", false, cb), E_ABORT);
    EXPECT_EQ(ReadFile(dst / "f"), "old content");
    EXPECT_TRUE(TempLeftovers(dst.Path()).empty());

    // Completed: replaced in one step.
    cb->stopAfter = -1;
    ASSERT_EQ(CopyItems(src.Path(), {"f"}, dst.Path() + "/", false, cb), S_OK);
    EXPECT_EQ(ReadFile(dst / "f").size(), (size_t)20 << 20);
    EXPECT_EQ(ReadFile(src / "f").size(), (size_t)20 << 20);

    // A link at the destination is replaced, never written through.
    ASSERT_TRUE(WriteFile(src / "g", "new"));
    // dst/g is a link to dst/other; after the copy g must be a regular file holding "new" while
    // other keeps its content, which shows the link itself was replaced.
    ASSERT_EQ(CopyItems(src.Path(), {"g"}, dst.Path() + "/", false, cb), S_OK);
    EXPECT_EQ(ReadFile(dst / "g"), "new");
    EXPECT_FALSE(S_ISLNK(ModeOf(dst / "g")));
    EXPECT_EQ(ReadFile(dst / "other"), "other");
    EXPECT_TRUE(TempLeftovers(dst.Path()).empty());
}

// The panel's own callback with the overwrite dialog's answer fixed; it can stop the run at a
// chosen progress report.
class CAnsweringCallback : public CExtractCallbackImp {
public:
    // Fixed answer given to every overwrite question; runs that want rename-existing leave it at
    // kYes and set the inherited OverwriteMode instead.
    Int32 answer = NOverwriteAnswer::kYes;
    int questions = 0;
    std::vector<std::string> messages;
    int stopAfter = -1; // progress reports answered before E_ABORT
    // Counts progress reports only while stopAfter is not negative, because the && in SetCompleted
    // skips the increment otherwise.
    int reports = 0;

    // Init() runs once at construction, before any copy uses the callback.
    CAnsweringCallback() { Init(); }
    // Every question is counted, and a kCancel answer also returns E_ABORT, so the run stops as it
    // would when the dialog is cancelled.
    HRESULT AskOverwrite(const wchar_t *, const FILETIME *, const UInt64 *, const wchar_t *, const FILETIME *,
                         const UInt64 *, Int32 *result) override {
        questions++;
        *result = answer;
        return answer == NOverwriteAnswer::kCancel ? E_ABORT : S_OK;
    }
    // Messages are kept as converted by S so the tests can search them with std::string::find;
    // returning S_OK lets the run go on.
    HRESULT ShowMessage(const wchar_t *message) override {
        messages.push_back(S(message));
        return S_OK;
    }
    // With stopAfter = 2 the first and second reports return S_OK and the third returns E_ABORT;
    // with -1 the condition is false at once and every report succeeds.
    HRESULT SetCompleted(const UInt64 *) override { return stopAfter >= 0 && ++reports > stopAfter ? E_ABORT : S_OK; }
};

// Runs the folder's own CopyTo on named entries: OpenFolder's COM pointer keeps impl alive until
// the call returns, each name becomes its index in impl, and a name that is not listed returns
// E_FAIL before anything is copied; a move passes mode 1, a copy 0.
HRESULT CopyWith(CAnsweringCallback *cb, const std::string &dir, const std::vector<std::string> &names,
                 const std::string &dest, bool move) {
    NFsFolder::CFSFolder *impl;
    CMyComPtr<IFolderFolder> folder = OpenFolder(dir, &impl);
    std::vector<UInt32> indices;
    for (const std::string &name : names) {
        const int i = IndexOf(impl, name);
        if (i < 0) return E_FAIL;
        indices.push_back((UInt32)i);
    }
    return impl->CopyTo(move ? 1 : 0, indices.data(), (UInt32)indices.size(), 0, 0, U(dest), cb);
}

// Single-item form of the overload above.
HRESULT CopyWith(CAnsweringCallback *cb, const std::string &dir, const std::string &name, const std::string &dest,
                 bool move) {
    return CopyWith(cb, dir, std::vector<std::string>{name}, dest, move);
}

// Uses lstat, so a link reports its own inode, not its target's; a path that does not exist gives
// 0.
ino_t InodeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A file or a folder copied or moved onto every kind of thing that may hold its name, with each
// answer: what held the name stays as it was (the same inode) unless it is replaced or set aside,
// a link there is replaced and never written through, and a source stays unless it arrived.
TEST(DiskCopyClash, EachAnswerOverEachKindOfTarget) {
    // The order matters: isLink below is holder >= kLinkToFile, so the three link kinds must stay
    // last, and the loop runs from kNothing through kDangling.
    enum EHolder { kNothing, kFile, kReadOnlyFile, kFolder, kLinkToFile, kLinkToFolder, kDangling };
    // Indexed by EHolder, so the entries follow the enum's order.
    const char *holderNames[] = {
        "nothing", "file", "read-only file", "folder", "link to a file", "link to a folder outside", "dangling link"};
    // The dialog's answers, and rename-existing, which the extract options set.
    const int kRenameExisting = -1;
    // The labels only name the trace; each is paired with the value handed to the callback.
    const struct {
        const char *name;
        int answer;
    } answers[] = {{"替换", NOverwriteAnswer::kYes},
                   {"跳过", NOverwriteAnswer::kNo},
                   {"自动重命名", NOverwriteAnswer::kAutoRename},
                   {"cancel", NOverwriteAnswer::kCancel},
                   {"rename existing", kRenameExisting}};

    // Two source kinds, seven holders, five answers and copy or move give 140 runs, each in its
    // own TempFolder so none sees another's leftovers; runs where the answer cannot matter are
    // skipped below.
    for (bool srcIsFolder : {false, true})
        for (int holder = kNothing; holder <= kDangling; holder++)
            for (const auto &a : answers)
                for (bool move : {false, true}) {
                    SCOPED_TRACE(std::string(srcIsFolder ? "folder" : "file") + " onto " + holderNames[holder] + ", " +
                                 a.name + (move ? ", move" : ", copy"));
                    TempFolder base;
                    ASSERT_TRUE(base.Ok());
                    for (const char *d : {"src", "dst", "out"})
                        ASSERT_EQ(mkdir((base / d).c_str(), 0755), 0);
                    // other.txt sits outside dst as the target of the link-to-file holder, so a
                    // write through that link would change its content.
                    ASSERT_TRUE(WriteFile(base / "other.txt", "OTHER"));
                    // Both maps use Tree's format with keys relative to the item's name, so put
                    // can place either item under "item", "item_1" or nowhere.
                    std::map<std::string, std::string> newItem, oldItem;
                    if (srcIsFolder) {
                        ASSERT_EQ(mkdir((base / "src/item").c_str(), 0755), 0);
                        ASSERT_TRUE(WriteFile(base / "src/item/new.txt", "new"));
                        newItem = {{"", "d"}, {"/new.txt", "f:new"}};
                    } else {
                        ASSERT_TRUE(WriteFile(base / "src/item", "new"));
                        newItem = {{"", "f:new"}};
                    }
                    // Whatever the holder is, it is created at dst/item, the name the source
                    // arrives under.
                    const std::string target = base / "dst/item";
                    switch (holder) {
                    case kFile:
                    case kReadOnlyFile:
                        ASSERT_TRUE(WriteFile(target, "OLD", holder == kFile ? 0644 : 0444));
                        oldItem = {{"", "f:OLD"}};
                        break;
                    case kFolder:
                        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
                        ASSERT_TRUE(WriteFile(target + "/old.txt", "OLD"));
                        oldItem = {{"", "d"}, {"/old.txt", "f:OLD"}};
                        break;
                    case kLinkToFile:
                    case kLinkToFolder:
                    case kDangling: {
                        // Links get absolute targets inside base: other.txt, the out folder, or a
                        // nowhere that is never created, and oldItem records that target so Tree
                        // must still show the link unchanged when it is kept.
                        const std::string to = base / (holder == kLinkToFile     ? "other.txt"
                                                       : holder == kLinkToFolder ? "out"
                                                                                 : "nowhere");
                        ASSERT_EQ(symlink(to.c_str(), target.c_str()), 0);
                        oldItem = {{"", "l:" + to}};
                        break;
                    }
                    default:
                        break;
                    }
                    // Taken before the run so a kept old item can be shown to be the same object,
                    // not a recreated copy; with no holder it is 0 and is not checked.
                    const ino_t oldInode = InodeOf(target);
                    const bool isLink = holder >= kLinkToFile;
                    // A clash is asked for a file meeting anything but a folder, and for a folder
                    // meeting a link; a folder meeting a folder is merged.
                    const bool clash = holder != kNothing && (isLink || (!srcIsFolder && holder != kFolder));
                    const bool refused = srcIsFolder && (holder == kFile || holder == kReadOnlyFile);
                    // Without a clash only the kYes pass runs, so each such combination is tested
                    // once per copy and once per move.
                    if (!clash && a.answer != NOverwriteAnswer::kYes) continue; // the answer plays no part

                    CAnsweringCallback *cb = new CAnsweringCallback;
                    CMyComPtr<IFolderOperationsExtractCallback> hold = cb;
                    if (a.answer == kRenameExisting)
                        cb->OverwriteMode = NExtract::NOverwriteMode::kRenameExisting;
                    else
                        cb->answer = a.answer;
                    // The destination ends in "/", so the item keeps its name inside dst.
                    const HRESULT res = CopyWith(cb, base / "src", "item", base / "dst/", move);

                    std::map<std::string, std::string> expected;
                    auto put = [&expected](const std::map<std::string, std::string> &item, const std::string &name) {
                        for (const auto &e : item)
                            expected[name + e.first] = e.second;
                    };
                    // arrived says whether the new item reached dst, which decides below whether a
                    // move may empty the source; oldKeptAs names where the old item must still be,
                    // or is cleared when it was replaced.
                    bool arrived = true;
                    std::string oldKeptAs = "item";
                    // A folder cannot go onto a file of either kind: the run aborts and the file
                    // stays.
                    if (refused) {
                        EXPECT_EQ(res, E_ABORT);
                        arrived = false;
                        put(oldItem, "item");
                    } else if (holder == kNothing) {
                        EXPECT_EQ(res, S_OK);
                        put(newItem, "item");
                    } else if (holder == kFolder) {
                        EXPECT_EQ(res, S_OK);
                        put(oldItem, "item");
                        if (srcIsFolder)
                            put(newItem, "item"); // merged
                        else
                            arrived = false; // a file does not replace a folder: named and left out
                        // Reads as ThereAreMessageErrors == !srcIsFolder: an error is recorded
                        // only in the file-onto-folder case.
                        EXPECT_TRUE(cb->ThereAreMessageErrors != srcIsFolder);
                    } else if (a.answer == NOverwriteAnswer::kNo || a.answer == NOverwriteAnswer::kCancel) {
                        EXPECT_EQ(res, a.answer == NOverwriteAnswer::kNo ? S_OK : E_ABORT);
                        arrived = false;
                        put(oldItem, "item");
                    } else if (a.answer == NOverwriteAnswer::kAutoRename) {
                        EXPECT_EQ(res, S_OK);
                        put(oldItem, "item");
                        put(newItem, "item_1");
                    } else if (a.answer == kRenameExisting) {
                        EXPECT_EQ(res, S_OK);
                        put(oldItem, "item_1");
                        put(newItem, "item");
                        oldKeptAs = "item_1";
                    } else {
                        EXPECT_EQ(res, S_OK);
                        put(newItem, "item");
                        oldKeptAs.clear();
                    }
                    // One question for each clash that is not refused; rename-existing decides
                    // through the mode without asking.
                    EXPECT_EQ(cb->questions, clash && !refused && a.answer != kRenameExisting ? 1 : 0);
                    EXPECT_EQ(Tree(base / "dst"), expected);
                    // A kept or set-aside old item must be the very inode it was before, so it was
                    // left or renamed, never copied and recreated.
                    if (!oldKeptAs.empty() && holder != kNothing) {
                        EXPECT_EQ(InodeOf(base / ("dst/" + oldKeptAs)), oldInode);
                    }
                    // Nothing went through a link to outside the destination.
                    EXPECT_TRUE(DirEntries(base / "out").empty());
                    EXPECT_EQ(ReadFile(base / "other.txt"), "OTHER");
                    // The source must still hold the whole new item unless it was moved and
                    // arrived; a skipped, cancelled or refused move leaves it in place.
                    std::map<std::string, std::string> source;
                    for (const auto &e : newItem)
                        source["item" + e.first] = e.second;
                    if (move && arrived) source.clear();
                    EXPECT_EQ(Tree(base / "src"), source);
                }
}

// Inside a folder being merged, a link in the place of a sub-folder or a file is a clash like at
// the top, never a way out; a link to the source folder itself is replaced like any other.
TEST(DiskCopyClash, LinksInsideTheDestinationAreNeverFollowed) {
    // For each mode a fresh base: src/sub holds deep/new.txt and f, dst/sub already holds links
    // named deep and f whose relative targets lead into out, and dst2/self is a link to the source
    // folder src2/self.
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        TempFolder base;
        ASSERT_TRUE(base.Ok());
        // The && chain stops at the first failing step, so a nonzero status means the layout is
        // incomplete.
        ASSERT_EQ(Sh("cd '" + base.Path() +
                     "' && mkdir -p src/sub/deep out dst/sub && echo x > src/sub/deep/new.txt && echo y > src/sub/f"
                     " && echo OUT > out/f && ln -s ../../out dst/sub/deep && ln -s ../../out/f dst/sub/f"
                     " && mkdir -p src2/self && echo s > src2/self/s && mkdir dst2 && ln -s ../src2/self dst2/self"),
                  0);
        CAnsweringCallback *cb = new CAnsweringCallback;
        CMyComPtr<IFolderOperationsExtractCallback> hold = cb;
        // Merging sub meets two links, deep and f, so two questions; with the default kYes both
        // become a real folder and a real file, and out keeps only its one file.
        ASSERT_EQ(CopyWith(cb, base / "src", "sub", base / "dst/", move), S_OK);
        EXPECT_EQ(cb->questions, 2);
        EXPECT_EQ(Tree(base / "dst"),
                  (std::map<std::string, std::string>{
                      {"sub", "d"}, {"sub/deep", "d"}, {"sub/deep/new.txt", "f:x\n"}, {"sub/f", "f:y\n"}}));
        EXPECT_EQ(Tree(base / "out"), (std::map<std::string, std::string>{{"f", "f:OUT\n"}}));
        EXPECT_EQ(Exists(base / "src/sub"), !move);

        // The same callback is reused, so its count goes from 2 to 3: the link to the source
        // folder is one more clash, and it is replaced by a real folder holding the source's
        // content.
        ASSERT_EQ(CopyWith(cb, base / "src2", "self", base / "dst2/", move), S_OK);
        EXPECT_EQ(cb->questions, 3);
        EXPECT_EQ(Tree(base / "dst2"), (std::map<std::string, std::string>{{"self", "d"}, {"self/s", "f:s\n"}}));
        EXPECT_EQ(Exists(base / "src2/self"), !move);
    }
}

// Replaced or set aside, the old file stays as it was until the new one is complete: a cancel in
// the middle of a copy, also one across file systems in a move, leaves it and the source alone.
TEST(DiskCopyClash, ACancelInTheMiddleKeepsTheOldFile) {
    // shm is a second temporary folder under /dev/shm, used as a target only when it is on another
    // file system than src, so a move there cannot be a rename.
    TempFolder src, dst, shm("/dev/shm");
    ASSERT_TRUE(src.Ok() && dst.Ok());
    ASSERT_TRUE(WriteFile(src / "f", std::string(20 << 20, 'n')));
    ASSERT_TRUE(WriteFile(dst / "f", "OLD", 0444));
    std::vector<std::string> targets = {dst.Path()};
    if (shm.Ok() && OnDifferentFileSystems(src.Path(), shm.Path())) {
        targets.push_back(shm.Path());
        ASSERT_TRUE(WriteFile(shm / "f", "OLD"));
    }
    // Every pass starts from the same state, because an aborted run must leave f exactly as it
    // was.
    for (const std::string &target : targets)
        for (bool move : {false, true})
            for (bool renameExisting : {false, true}) {
                SCOPED_TRACE(target + (move ? " move" : " copy") + (renameExisting ? " rename existing" : ""));
                if (move && target == dst.Path()) continue; // one rename: nothing to cancel
                // Recorded per pass, so each pass compares against the inode present at its start.
                const ino_t inode = InodeOf(target + "/f");
                CAnsweringCallback *cb = new CAnsweringCallback;
                CMyComPtr<IFolderOperationsExtractCallback> hold = cb;
                if (renameExisting) cb->OverwriteMode = NExtract::NOverwriteMode::kRenameExisting;
                // The third progress report returns E_ABORT.
                cb->stopAfter = 2;
                EXPECT_EQ(CopyWith(cb, src.Path(), "f", target + "/", move), E_ABORT);
                // Only f may remain: no temporary and no set-aside copy of the old file.
                EXPECT_EQ(DirEntries(target), std::set<std::string>{"f"});
                EXPECT_EQ(ReadFile(target + "/f"), "OLD");
                EXPECT_EQ(InodeOf(target + "/f"), inode);
                EXPECT_EQ(ReadFile(src / "f").size(), (size_t)20 << 20);
            }
}

// 跳过 is an answer, not a failure: in a move, a folder that keeps a skipped item (at any depth)
// stays where it is with what was skipped, everything else moves, and the run goes on to the
// items after it without a message.
TEST(DiskMove, ASkippedFileKeepsItsFolderAndTheMoveGoesOn) {
    TempFolder base;
    ASSERT_TRUE(base.Ok());
    // dst/sub/c.txt and dst/sub/inner/e.txt already exist holding "o" while every source file
    // holds "n", so Tree tells which copy of a name ended up where.
    ASSERT_EQ(Sh("cd '" + base.Path() +
                 "' && mkdir -p src/sub/inner src/sub/deep dst/sub/inner && echo n > src/a.txt && echo n > src/b.bin"
                 " && echo n > src/sub/c.txt && echo n > src/sub/d.txt && echo n > src/sub/inner/e.txt"
                 " && echo n > src/sub/inner/g.txt && echo n > src/sub/deep/h.txt && echo o > dst/sub/c.txt"
                 " && echo o > dst/sub/inner/e.txt"),
              0);
    CAnsweringCallback *cb = new CAnsweringCallback;
    CMyComPtr<IFolderOperationsExtractCallback> hold = cb;
    // kNo answers both clashes, c.txt and inner/e.txt; nothing else in the move clashes.
    cb->answer = NOverwriteAnswer::kNo;
    // sub is listed before the two plain files, so their arrival shows that the run went on after
    // the skipped items.
    EXPECT_EQ(CopyWith(cb, base / "src", {"sub", "a.txt", "b.bin"}, base / "dst/", true), S_OK);
    EXPECT_EQ(cb->questions, 2);
    EXPECT_TRUE(cb->messages.empty()) << cb->messages[0];
    EXPECT_FALSE(cb->ThereAreMessageErrors);
    // src keeps only the two skipped files and the folders leading to them; deep, fully moved, is
    // gone, and so are d.txt and g.txt.
    EXPECT_EQ(Tree(base / "src"), (std::map<std::string, std::string>{{"sub", "d"},
                                                                      {"sub/c.txt", "f:n\n"},
                                                                      {"sub/inner", "d"},
                                                                      {"sub/inner/e.txt", "f:n\n"}}));
    // dst keeps its own c.txt and e.txt and gains every other file, including those from the
    // folders that stayed behind in src.
    EXPECT_EQ(Tree(base / "dst"), (std::map<std::string, std::string>{{"a.txt", "f:n\n"},
                                                                      {"b.bin", "f:n\n"},
                                                                      {"sub", "d"},
                                                                      {"sub/c.txt", "f:o\n"},
                                                                      {"sub/d.txt", "f:n\n"},
                                                                      {"sub/deep", "d"},
                                                                      {"sub/deep/h.txt", "f:n\n"},
                                                                      {"sub/inner", "d"},
                                                                      {"sub/inner/e.txt", "f:o\n"},
                                                                      {"sub/inner/g.txt", "f:n\n"}}));
}

// A copy over an existing file writes its new file without a name: killed at any moment it
// leaves the old file alone and nothing beside it.
TEST(DiskCopyKill, AKilledCopyLeavesNoTemporary) {
    TempFolder src, dst, shm("/dev/shm");
    ASSERT_TRUE(src.Ok() && dst.Ok());
    // The 40 MiB source (40 << 20 = 41,943,040 bytes) is what the child is stopped in the middle
    // of.
    ASSERT_TRUE(WriteFile(src / "f", std::string(40 << 20, 'n')));
    std::vector<std::string> targets = {dst.Path()};
    if (shm.Ok() && OnDifferentFileSystems(src.Path(), shm.Path())) targets.push_back(shm.Path());
    for (const std::string &target : targets)
        for (bool move : {false, true}) {
            SCOPED_TRACE(target + (move ? " move" : " copy"));
            if (move && target == dst.Path()) continue; // one rename: nothing to kill in the middle
            // Each pass rewrites the old file, so it always starts as "OLD".
            ASSERT_TRUE(WriteFile(target + "/f", "OLD"));
            // The child writes one byte to this pipe once it is stopped mid-copy; the parent waits
            // for it before looking at the folder.
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            // The copy runs in a forked child so it can be ended by SIGKILL, which gives it no
            // chance to clean up.
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Stops for good at the first report from the middle of the file.
                struct CStopping : public CCopyCallback {
                    int fd = -1;
                    HRESULT SetCompleted(const UInt64 *value) override {
                        if (value && *value != 0) {
                            // If the byte cannot be written the child exits with 3, and the
                            // parent's read then sees end of file instead of a byte.
                            if (write(fd, "x", 1) != 1) _exit(3);
                            for (;;)
                                pause();
                        }
                        return S_OK;
                    }
                };
                CStopping *cb = new CStopping;
                CMyComPtr<IFolderOperationsExtractCallback> hold = cb;
                cb->fd = ready[1];
                // _exit(2) is reached only if CopyItems returns without being stopped; _exit keeps
                // the forked child from running the process's exit handlers.
                CopyItems(src.Path(), {"f"}, target + "/", move, cb);
                _exit(2);
            }
            // Closing the parent's write end lets read return 0 once the child is gone without
            // writing, instead of waiting forever.
            close(ready[1]);
            char c = 0;
            const bool stopped = read(ready[0], &c, 1) == 1;
            close(ready[0]);
            // In the middle of the copy the new file has no name yet.
            const std::set<std::string> during = DirEntries(target);
            // The child is killed and reaped before any ASSERT can return, so no paused child
            // outlives the test; stopped is checked only afterwards.
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(stopped);
            EXPECT_EQ(during, std::set<std::string>{"f"});
            EXPECT_EQ(DirEntries(target), std::set<std::string>{"f"});
            EXPECT_EQ(ReadFile(target + "/f"), "OLD");
            EXPECT_EQ(ReadFile(src / "f").size(), (size_t)40 << 20);
        }
}

// Two files skipped in turn: the total goes from 100 + 30 = 130 to 30 once a's 100 bytes are
// dropped, then to 0 after b's 30, and the last progress value follows it to 0.
TEST_F(DiskCopy, SkippedFilesLowerTheTotal) {
    ASSERT_TRUE(WriteFile(src / "a", std::string(100, 'a')));
    ASSERT_TRUE(WriteFile(src / "b", std::string(30, 'b')));
    cb->answer = CCopyCallback::kSkip;
    ASSERT_EQ(CopyItems(src.Path(), {"a", "b"}, dst.Path() + "/", false, cb), S_OK);
    EXPECT_EQ(cb->totals, (std::vector<UInt64>{130, 30, 0}));
    EXPECT_EQ(cb->completed.back(), 0u);
    EXPECT_TRUE(DirEntries(dst.Path()).empty());

    // The same callback then answers with a chosen full path, and the file lands there instead of
    // under its own name.
    cb->answer = CCopyCallback::kRenameTo;
    cb->renameTo = dst / "chosen";
    ASSERT_EQ(CopyItems(src.Path(), {"a"}, dst.Path() + "/", false, cb), S_OK);
    EXPECT_EQ(ReadFile(dst / "chosen"), std::string(100, 'a'));
}

// Within one file system a move is a rename: the folder keeps its inode and the source is gone.
TEST_F(DiskCopy, MovesWithinOneFileSystemByRenaming) {
    MakeTree(src / "tree");
    struct stat before;
    ASSERT_EQ(lstat((src / "tree").c_str(), &before), 0);
    ASSERT_EQ(CopyItems(src.Path(), {"tree"}, dst.Path() + "/", true, cb), S_OK);
    struct stat after;
    ASSERT_EQ(lstat((dst / "tree").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(Exists(src / "tree"));

    // Into a folder that exists and is not empty the rename fails: the entries move one by
    // one, the existing ones stay, and the emptied source goes.
    MakeTree(src / "tree");
    // dst/tree still holds the first moved tree; with extra added and a.txt removed, the merged
    // result differs from both sides.
    ASSERT_TRUE(WriteFile(dst / "tree/extra", "e"));
    ASSERT_EQ(unlink((dst / "tree/a.txt").c_str()), 0);
    ASSERT_EQ(CopyItems(src.Path(), {"tree"}, dst.Path() + "/", true, cb), S_OK);
    // Every entry of the new tree arrives, a.txt included again, beside extra, which belonged only
    // to the old folder.
    std::map<std::string, std::string> expected = kTree;
    expected["extra"] = "f:e";
    EXPECT_EQ(Tree(dst / "tree"), expected);
    EXPECT_FALSE(Exists(src / "tree"));
}

TEST_F(DiskCopy, MovesAcrossFileSystems) {
    TempFolder shm("/dev/shm");
    // The test needs /dev/shm on a different file system than src, so the move cannot be a rename;
    // otherwise it is skipped.
    if (!shm.Ok() || !OnDifferentFileSystems(src.Path(), shm.Path())) GTEST_SKIP() << "no second file system";
    MakeTree(src / "tree");
    ASSERT_TRUE(WriteFile(src / "file", "moved"));
    // dirlink is a link to a folder among the moved items; it must arrive as a link, not as a copy
    // of the tree.
    ASSERT_EQ(symlink("tree", (src / "dirlink").c_str()), 0);
    ASSERT_EQ(CopyItems(src.Path(), {"tree", "file", "dirlink"}, shm.Path() + "/", true, cb), S_OK);
    EXPECT_TRUE(cb->messages.empty()) << cb->messages[0];
    EXPECT_EQ(Tree(shm / "tree"), kTree);
    EXPECT_EQ(ReadFile(shm / "file"), "moved");
    EXPECT_TRUE(S_ISLNK(ModeOf(shm / "dirlink")));
    // A move across file systems must empty src completely, each item copied and then removed.
    EXPECT_TRUE(DirEntries(src.Path()).empty());

    // And back with a copy, the tree intact on both sides.
    ASSERT_EQ(CopyItems(shm.Path(), {"tree"}, src.Path() + "/", false, cb), S_OK);
    // The copy back from shm must leave both trees equal to kTree.
    EXPECT_EQ(Tree(src / "tree"), kTree);
    EXPECT_EQ(Tree(shm / "tree"), kTree);
}

TEST_F(DiskCopy, SpecialFilesFailInsteadOfBlocking) {
    // Opening a FIFO for reading waits for a writer; the copy must instead fail with one message
    // naming the destination path and create nothing there.
    ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(CopyItems(src.Path(), {"pipe"}, dst.Path() + "/", false, cb), E_ABORT);
    ASSERT_EQ(cb->messages.size(), 1u);
    EXPECT_NE(cb->messages[0].find(dst / "pipe"), std::string::npos);
    EXPECT_FALSE(Exists(dst / "pipe"));
}

// Runs in a child with a private mount namespace and a 256 KiB file system at the given path.
TEST(FullDiskChild, ReplacingOnAFullDiskKeepsBothFiles) {
    // Both paths come from CopyOntoAFullDisk, which mounts a 256 KiB tmpfs at the first; started
    // without them the test skips.
    const char *full = getenv("TARNOVA_FULL_DIR");
    const char *srcDir = getenv("TARNOVA_FULL_SRC");
    if (!full || !srcDir) GTEST_SKIP() << "run by CopyOntoAFullDisk";
    const std::string f = full, s = srcDir;
    // The 1 MiB source (1 << 20 = 1,048,576 bytes) is four times the 256 KiB file system, so it
    // cannot replace this file.
    ASSERT_TRUE(WriteFile(f + "/big", "old content"));
    for (bool move : {false, true}) {
        CCopyCallback *cb = new CCopyCallback;
        CMyComPtr<IFolderOperationsExtractCallback> hold = cb;
        // Both copy and move must abort with one message carrying the expected error text, keep
        // the old file and the full source, and leave no temporary.
        EXPECT_EQ(CopyItems(s, {"big"}, f + "/", move, cb), E_ABORT);
        ASSERT_EQ(cb->messages.size(), 1u);
        EXPECT_NE(cb->messages[0].find("设备上没有空间"), std::string::npos) << cb->messages[0];
        EXPECT_EQ(ReadFile(f + "/big"), "old content");
        EXPECT_EQ(ReadFile(s + "/big").size(), (size_t)1 << 20);
        EXPECT_TRUE(TempLeftovers(f).empty());
    }
    // The same through the panel's callback, replacing the old file or keeping it aside.
    const ino_t inode = InodeOf(f + "/big");
    for (bool move : {false, true})
        for (bool renameExisting : {false, true}) {
            CAnsweringCallback *cb = new CAnsweringCallback;
            CMyComPtr<IFolderOperationsExtractCallback> hold = cb;
            if (renameExisting) cb->OverwriteMode = NExtract::NOverwriteMode::kRenameExisting;
            EXPECT_EQ(CopyWith(cb, s, "big", f + "/", move), E_ABORT);
            ASSERT_EQ(cb->messages.size(), 1u);
            EXPECT_NE(cb->messages[0].find("设备上没有空间"), std::string::npos) << cb->messages[0];
            // With rename-existing too, the folder must hold only big at the end, so no set-aside
            // old file remains beside it.
            EXPECT_EQ(DirEntries(f), std::set<std::string>{"big"});
            EXPECT_EQ(ReadFile(f + "/big"), "old content");
            EXPECT_EQ(InodeOf(f + "/big"), inode);
            EXPECT_EQ(ReadFile(s + "/big").size(), (size_t)1 << 20);
        }
    // Comments cannot be saved either; the old file stays.
    ASSERT_TRUE(WriteFile(f + "/descript.ion", "big old\r\n"));
    ASSERT_TRUE(WriteFile(f + "/filler", std::string(200 << 10, 'f')));
    NFsFolder::CFSFolder *impl;
    CMyComPtr<IFolderFolder> folder = OpenFolder(f, &impl);
    const CPropVariant c(std::wstring(100000, L'长').c_str());
    // SetProperty still returns S_OK, while descript.ion must keep its old line with no temporary
    // beside it.
    EXPECT_EQ(impl->SetProperty((UInt32)IndexOf(impl, "big"), kpidComment, &c, nullptr), S_OK);
    EXPECT_EQ(ReadFile(f + "/descript.ion"), "big old\r\n");
    EXPECT_TRUE(TempLeftovers(f).empty());
}

TEST(DiskCopyLimits, CopyOntoAFullDisk) {
    // A mount namespace needs root, and unshare must be installed; otherwise the test skips.
    if (getuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    if (Sh("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unshare";
    TempFolder src, mnt;
    ASSERT_TRUE(src.Ok() && mnt.Ok());
    ASSERT_TRUE(WriteFile(src / "big", std::string(1 << 20, 'b')));
    // unshare -m gives the shell its own mount namespace, --make-rprivate keeps the tmpfs mount
    // from reaching the rest of the system, and Self() is rerun with only FullDiskChild selected
    // and the two paths in its environment.
    const std::string cmd = "unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs -o size=256k tmpfs " +
                            mnt.Path() + " && TARNOVA_FULL_DIR=" + mnt.Path() + " TARNOVA_FULL_SRC=" + src.Path() +
                            " " + Self() + " --gtest_filter=FullDiskChild.*' 2>&1";
    int status = 0;
    const std::string out = Shell(cmd, &status);
    // Both the exit status and the passed line are checked: a child that skipped also exits 0 but
    // prints no passed test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Runs as an unprivileged user through setpriv (below); skipped when started directly.
TEST(UnprivilegedChild, DiskOperationsReportPermissionFailures) {
    // Both variables come from PermissionFailures; the shm one may be absent, and /tmp is used
    // then.
    const char *rootEnv = getenv("TARNOVA_UNPRIV_ROOT");
    const char *shmEnv = getenv("TARNOVA_UNPRIV_SHM");
    if (!rootEnv) GTEST_SKIP() << "run by PermissionFailures";
    // The child must really run without root, or none of the EACCES checks below would hold.
    ASSERT_NE(getuid(), 0u);
    const std::string root = rootEnv;
    const std::string denied = "权限不够"; // the window's text of EACCES

    NFsFolder::CFSFolder *closedImpl;
    // root/closed is 0700 and owned by root, so the user cannot list it; opening still works and
    // shows no items.
    CMyComPtr<IFolderFolder> closed = OpenFolder(root + "/closed", &closedImpl);
    EXPECT_EQ(closedImpl->items.Size(), 0u); // listed as empty

    NFsFolder::CFSFolder *impl;
    CMyComPtr<IFolderFolder> folder = OpenFolder(root, &impl);
    // root is owned by root with mode 0755, so creating, renaming and deleting in it each fail
    // with EACCES, a nested path such as x/y/z too.
    EXPECT_EQ(impl->CreateFolder(L"new", nullptr), HRESULT_FROM_ERRNO(EACCES));
    EXPECT_EQ(impl->CreateFolder(L"x/y/z", nullptr), HRESULT_FROM_ERRNO(EACCES));
    EXPECT_EQ(impl->CreateFile(L"new", nullptr), HRESULT_FROM_ERRNO(EACCES));
    EXPECT_EQ(impl->Rename((UInt32)IndexOf(impl, "file"), L"moved", nullptr), HRESULT_FROM_ERRNO(EACCES));
    CRecordingProgress *progressSpec = new CRecordingProgress;
    CMyComPtr<IProgress> progress = progressSpec;
    const UInt32 del[] = {(UInt32)IndexOf(impl, "tree"), (UInt32)IndexOf(impl, "file")};
    EXPECT_EQ(impl->Delete(del, 2, progress), HRESULT_FROM_ERRNO(EACCES));

    // The comment cannot be saved: the old file stays, the call still succeeds.
    const CPropVariant c(L"changed");
    // descript.ion in root cannot be written either; the parent checks afterwards that its content
    // is unchanged.
    EXPECT_EQ(impl->SetProperty((UInt32)IndexOf(impl, "file"), kpidComment, &c, nullptr), S_OK);

    // Into a folder without write rights; out of an unreadable file and folder.
    const std::string mine = shmEnv ? shmEnv : "/tmp";
    CCopyCallback *cb = new CCopyCallback;
    CMyComPtr<IFolderOperationsExtractCallback> hold = cb;
    // own belongs to the user but cannot be written into root; the single message must pair the
    // denial text with the destination path.
    EXPECT_EQ(CopyItems(mine, {"own"}, root + "/", false, cb), E_ABORT);
    ASSERT_EQ(cb->messages.size(), 1u);
    EXPECT_NE(cb->messages[0].find(denied + " : " + root + "/own"), std::string::npos) << cb->messages[0];
    cb->messages.clear();
    // secret is 0600 and owned by root, so it cannot be read; the copy aborts and leaves nothing
    // in mine.
    EXPECT_EQ(CopyItems(root, {"secret"}, mine + "/", false, cb), E_ABORT);
    ASSERT_EQ(cb->messages.size(), 1u);
    EXPECT_NE(cb->messages[0].find(denied), std::string::npos) << cb->messages[0];
    EXPECT_FALSE(Exists(mine + "/secret"));
    cb->messages.clear();
    // A folder that cannot be listed is reported and left out; the run goes on.
    EXPECT_EQ(CopyItems(root, {"closed", "file"}, mine + "/", false, cb), S_OK);
    ASSERT_EQ(cb->messages.size(), 1u);
    EXPECT_NE(cb->messages[0].find(denied + " : " + root + "/closed"), std::string::npos) << cb->messages[0];
    EXPECT_EQ(ReadFile(mine + "/file"), "root's");

    // Moving out of a folder without write rights onto a file of the same name, replacing it or
    // keeping it aside: the source cannot go, and the old file stays as it was, within one file
    // system (the rename is refused) and across (the copy is dropped).
    for (const std::string &to : {root + "/rw", mine})
        for (bool renameExisting : {false, true}) {
            // The first destination, root/rw, is on the source's file system and owned by the
            // user; the second is mine.
            SCOPED_TRACE(to + (renameExisting ? " rename existing" : ""));
            // Recorded per pass; each pass must leave k.txt the same object still holding "OLD".
            const ino_t inode = InodeOf(to + "/k.txt");
            CAnsweringCallback *ac = new CAnsweringCallback;
            CMyComPtr<IFolderOperationsExtractCallback> acHold = ac;
            if (renameExisting) ac->OverwriteMode = NExtract::NOverwriteMode::kRenameExisting;
            EXPECT_EQ(CopyWith(ac, root + "/ro", "k.txt", to + "/", true), E_ABORT);
            ASSERT_EQ(ac->messages.size(), 1u);
            EXPECT_NE(ac->messages[0].find(denied), std::string::npos) << ac->messages[0];
            EXPECT_EQ(ReadFile(to + "/k.txt"), "OLD");
            EXPECT_EQ(InodeOf(to + "/k.txt"), inode);
            // No k_1.txt may be left from setting the old file aside.
            EXPECT_FALSE(Exists(to + "/k_1.txt"));
            EXPECT_TRUE(TempLeftovers(to).empty());
            EXPECT_EQ(ReadFile(root + "/ro/k.txt"), "new");
        }

    // Moving out of a folder without write rights: the copy lands, the source cannot go.
    cb->messages.clear();
    // tree is readable, but root/tree is not writable by the user, so f is copied into mine while
    // removing it fails, and the one message names it.
    EXPECT_EQ(CopyItems(root, {"tree"}, mine + "/", true, cb), E_ABORT);
    ASSERT_EQ(cb->messages.size(), 1u);
    EXPECT_NE(cb->messages[0].find(denied + " : " + root + "/tree/f"), std::string::npos) << cb->messages[0];
    EXPECT_TRUE(Exists(root + "/tree/f"));
    EXPECT_EQ(ReadFile(mine + "/tree/f"), "f");
}

// What a delete leaves, by the modes root gave it before the run.
const struct {
    // Files are exactly the entries with mode 0644 or 0444; every other entry is a folder. Parents
    // come before their children, as the entries are created in this order.
    const char *path;
    // The full mode, setgid (02000) and sticky (01000) bits included, compared whole after the
    // delete.
    mode_t mode;
} kDeleteTree[] = {
    {"T", 02775},       {"T/ro_file", 0444},       {"T/roempty", 0555},          {"T/sticky", 01777},
    {"T/sticky/sgid", 02775}, {"T/sticky/sgid/rosub", 0555}, {"T/sticky/sgid/rosub/x", 0644},
};

// A delete that fails part-way, as an ordinary user under umask 077: the error is the reason, the
// item that could not go is named to the callback, and nothing left has changed its mode.
TEST(UnprivilegedDeleteChild, ChangesNoModeAndNamesTheItem) {
    // Set by AFailedDeleteChangesNoMode, which runs this test as user 65534 under umask 077.
    const char *rootEnv = getenv("TARNOVA_UNPRIV_DELETE");
    if (!rootEnv) GTEST_SKIP() << "run by DiskDeleteLimits";
    ASSERT_NE(getuid(), 0u);
    const std::string root = rootEnv;
    // Records each name passed to DeleteOperation and accepts every other call, so the test sees
    // the names the delete reported.
    struct CDeleteProgress : public CRecordingProgressT<IFolderArchiveUpdateCallback>, public CMyUnknownImp {
        COM_UNKNOWN_IMP(IFolderArchiveUpdateCallback)
        std::vector<std::string> deleting;
        HRESULT CompressOperation(const wchar_t *) override { return S_OK; }
        HRESULT DeleteOperation(const wchar_t *name) override {
            deleting.push_back(S(name));
            return S_OK;
        }
        HRESULT OperationResult(Int32) override { return S_OK; }
        HRESULT UpdateErrorMessage(const wchar_t *) override { return S_OK; }
        HRESULT SetNumFiles(UInt64) override { return S_OK; }
    };
    CDeleteProgress *progressSpec = new CDeleteProgress;
    CMyComPtr<IProgress> progress = progressSpec;
    NFsFolder::CFSFolder *impl;
    CMyComPtr<IFolderFolder> folder = OpenFolder(root, &impl);
    const UInt32 index = (UInt32)IndexOf(impl, "T");
    // Everything under T belongs to the user, but rosub is 0555, so x inside it cannot be removed;
    // the delete must return EACCES and report T and then x.
    EXPECT_EQ(impl->Delete(&index, 1, progress), HRESULT_FROM_ERRNO(EACCES));
    EXPECT_EQ(progressSpec->deleting,
              (std::vector<std::string>{root + "/T", root + "/T/sticky/sgid/rosub/x"}));
}

TEST(DiskDeleteLimits, AFailedDeleteChangesNoMode) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    if (Sh("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    TempFolder root;
    ASSERT_TRUE(root.Ok());
    // The temporary root becomes 0755 so the unprivileged user can reach T inside it.
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    // Each entry is created by root in table order, folders with 0700, and then given to user
    // 65534.
    for (const auto &e : kDeleteTree) {
        const std::string path = root / e.path;
        // Only these two modes mean a file.
        if (e.mode == 0644 || e.mode == 0444)
            ASSERT_TRUE(WriteFile(path, "x"));
        else
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    // Modes last: a read-only folder is filled first.
    for (auto it = std::rbegin(kDeleteTree); it != std::rend(kDeleteTree); ++it)
        ASSERT_EQ(chmod((root / it->path).c_str(), it->mode), 0);

    // The child's command is built from its Prefix() and Exe().
    const testsupport::ReachableChild child;
    ASSERT_TRUE(child.Ok());
    // umask 077 applies to the unprivileged run; setpriv switches user and group to 65534 and
    // clears the supplementary groups before starting the selected child test.
    const std::string cmd = "umask 077 && " + child.Prefix() + " TARNOVA_UNPRIV_DELETE=" + root.Path() +
                            " setpriv --reuid=65534 --regid=65534 --clear-groups " + child.Exe() +
                            " --gtest_filter=UnprivilegedDeleteChild.* 2>&1";
    int status = 0;
    const std::string out = Shell(cmd, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    // The folders down to what could not go stay, with their modes; whatever else is left kept its own.
    EXPECT_TRUE(Exists(root / "T/sticky/sgid/rosub/x"));
    // Entries the delete removed are skipped; each one still there must have exactly the mode set
    // before the run.
    for (const auto &e : kDeleteTree) {
        struct stat st;
        if (lstat((root / e.path).c_str(), &st) != 0) continue;
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    }
}

TEST(DiskCopyLimits, PermissionFailures) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    if (Sh("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    TempFolder root;
    ASSERT_TRUE(root.Ok());
    // root is 0755 and owned by root: readable by the child, not writable.
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(root / "file", "root's", 0644));
    // secret is 0600, so the child cannot read it.
    ASSERT_TRUE(WriteFile(root / "secret", "s", 0600));
    ASSERT_TRUE(WriteFile(root / "descript.ion", "file original\r\n", 0644));
    // closed is 0700, so the child cannot list it.
    ASSERT_EQ(mkdir((root / "closed").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root / "tree").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(root / "tree/f", "f", 0644));
    // ro stays root's, so the child cannot remove ro/k.txt; rw is given to 65534 below, with an
    // old k.txt for the move to meet.
    ASSERT_EQ(mkdir((root / "ro").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(root / "ro/k.txt", "new", 0644));
    ASSERT_EQ(mkdir((root / "rw").c_str(), 0755), 0);
    ASSERT_EQ(chown((root / "rw").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(WriteFile(root / "rw/k.txt", "OLD", 0644));

    // mine is a folder on /dev/shm given to 65534, with own in it; k.txt there stays root's.
    TempFolder mine("/dev/shm");
    ASSERT_TRUE(mine.Ok());
    ASSERT_TRUE(WriteFile(mine / "own", "own"));
    ASSERT_EQ(chown((mine / "own").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(mine.Path().c_str(), 65534, 65534), 0);
    ASSERT_TRUE(WriteFile(mine / "k.txt", "OLD", 0644));

    const testsupport::ReachableChild child;
    ASSERT_TRUE(child.Ok());
    // Paths reach the child through its environment; setpriv runs it as 65534 with no
    // supplementary groups.
    const std::string cmd = child.Prefix() + " TARNOVA_UNPRIV_ROOT=" + root.Path() + " TARNOVA_UNPRIV_SHM=" +
                            mine.Path() + " setpriv --reuid=65534 --regid=65534 --clear-groups " + child.Exe() +
                            " --gtest_filter=UnprivilegedChild.* 2>&1";
    int status = 0;
    const std::string out = Shell(cmd, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    // After the child, root's files must be untouched and no temporary may be left in root.
    EXPECT_EQ(ReadFile(root / "file"), "root's");
    EXPECT_EQ(ReadFile(root / "descript.ion"), "file original\r\n");
    EXPECT_TRUE(Exists(root / "tree/f"));
    EXPECT_EQ(TempLeftovers(root.Path()).size(), 0u);
}

} // namespace
