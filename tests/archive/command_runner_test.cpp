/*
 * Runs the archive command runner end to end on real files in a temporary folder and checks each
 * result on disk with outside tools such as bsdtar, python's zipfile and tarfile, tar and zip.
 * CRecordingCallbacks takes the front-ends' place: the runner parses the words or the text, then
 * hands a CArcCommandRun to RunExtract, RunUpdate or RunHash. Each of these calls the engine's
 * Extract, UpdateArchive or HashCalc with a small recording UI and turns what it gets into a
 * runner exit code. The CommandRunner fixture builds a source tree and restores the global
 * switches after each test. ArchiveNames also passes every word through the locale conversion and
 * compares stored names as the hex of their bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "archive/extract_fixture.h"
#include "archive/update_ui_fixture.h"
#include "archive/ui-common/CommandRunner.h"
#include "archive/ui-common/Update.h"
#include "common/StdOutStream.h"
#include "common/StringConvert.h"
#include "common/UTFConvert.h"

using testsupport::S;
using testsupport::Shell;
using testsupport::U;
using testsupport::Words;

namespace {

using V = std::vector<std::string>;

// Wraps a path in single quotes so the shell takes blanks, '*' and '"' in it literally.
std::string Quote(const std::string &s) {
    return "'" + s + "'";
}

// The entries of an archive as Debian's bsdtar lists them, sorted.
V ListArchive(const std::string &path) {
    // Stderr is merged into the output, so an error from bsdtar shows up as an entry and makes the
    // comparison fail visibly.
    V names;
    const std::string out = Shell("bsdtar -tf " + Quote(path) + " 2>&1");
    size_t start = 0;
    while (start < out.size()) {
        // The last line may lack a newline; it then ends at the end of the output.
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        // Empty lines, such as the one after the final newline, give no entry.
        if (end > start) names.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    // Sorting makes the comparison independent of the order in which the archive stores its items.
    std::sort(names.begin(), names.end());
    return names;
}

std::string MemberData(const std::string &archive, const std::string &member) {
    // -xO writes the member's content to standard output; a missing member yields bsdtar's error
    // text, which then shows in the mismatch.
    return Shell("bsdtar -xOf " + Quote(archive) + " " + Quote(member) + " 2>&1");
}

void SetOldTime(const std::string &path) {
    struct utimbuf ub;
    // Both times are set to one fixed instant far in the past, so that any later rewrite of the
    // file is newer; the "u" step in AddUpdateDeleteAndRenameChangeTheArchiveOnDisk depends on
    // this.
    ub.actime = ub.modtime = 1000000000;
    // The return value is ignored; if the call fails, the file keeps its write time.
    utime(path.c_str(), &ub);
}

// A minimal update user interface: counts unreadable files, answers no password.
class CUpdateUi : public updatetest::CQuietUpdateUi {
    // Serializes the pushes into the recorded vectors below, since the engine may reach these
    // callbacks from more than one place.
    std::mutex _mutex;

public:
    // Paths reported by both OpenFileError and ScanError, in the order they arrive.
    V openErrors;

    HRESULT OpenFileError(const UString &path, DWORD) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // This is one of the two lists RunUpdate looks at: any entry here turns the exit code into
        // a warning.
        openErrors.push_back(S(path));
        return S_FALSE;
    }
    HRESULT ScanError(const UString &path, DWORD) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Scan errors go into the same list as open errors, so RunUpdate treats both the same way.
        openErrors.push_back(S(path));
        return S_OK;
    }
    // "path -> stored name" of each file stored under another name.
    V renamed;
    HRESULT NameStoredOtherwise(const UString &path, const UString &storedName) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Through the program's conversion, which gives a name's bytes back.
        renamed.push_back(std::string(UnicodeStringToMultiByte(path).Ptr()) + " -> " +
                          UnicodeStringToMultiByte(storedName).Ptr());
        // Any entry here also turns RunUpdate's exit code into a warning.
        return S_OK;
    }
};

// Records every digest a hash run shows, by item name.
class CHashUi : public IHashCallbackUI {
    // Name of the item whose stream was requested last; SetOperationResult files the digests under
    // it, which relies on GetStream coming before each result.
    std::string _current;

public:
    // A later result for the same item and method overwrites the earlier one.
    std::map<std::string, std::map<std::string, std::string>> digests; // item -> method -> hex
    V openErrors;

    HRESULT ScanError(const UString &path, DWORD) override {
        // Recorded but not turned into an exit code: RunHash looks only at the engine result.
        openErrors.push_back(S(path));
        return S_OK;
    }
    // The remaining progress callbacks do nothing and never stop the run.
    HRESULT ScanProgress(const CDirItemsStat &, const UString &, bool) override { return S_OK; }
    HRESULT StartScanning() override { return S_OK; }
    HRESULT FinishScanning(const CDirItemsStat &) override { return S_OK; }
    HRESULT SetNumFiles(UInt64) override { return S_OK; }
    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64 *) override { return S_OK; }
    HRESULT CheckBreak() override { return S_OK; }
    HRESULT BeforeFirstFile(const CHashBundle &) override { return S_OK; }
    HRESULT GetStream(const wchar_t *name, bool) override {
        // Only the name is kept; no stream is returned.
        _current = S(UString(name));
        return S_OK;
    }
    HRESULT OpenFileError(const UString &path, DWORD) override {
        openErrors.push_back(S(path));
        return S_FALSE;
    }
    HRESULT SetOperationResult(UInt64, const CHashBundle &hb, bool showHash) override {
        // Results that are not meant to be shown add nothing.
        if (!showHash) return S_OK;
        for (unsigned i = 0; i < hb.Hashers.Size(); i++) {
            const CHasherState &h = hb.Hashers[i];
            // Room for the hex of the largest digest at two characters per byte, plus the
            // terminator.
            char text[k_HashCalc_DigestSize_Max * 2 + 1];
            // Takes the digest of the current item, not a running total, and writes it as hex.
            AddHashHexToString(text, h.Digests[k_HashCalc_Index_Current], h.DigestSize);
            // Keyed by the hasher's name as the engine reports it, e.g. "SHA256" or "CRC32".
            digests[_current][h.Name.Ptr()] = text;
        }
        return S_OK;
    }
    HRESULT AfterLastFile(CHashBundle &) override { return S_OK; }
};

// The front-ends' part played by recording callbacks that call the engine themselves.
class CRecordingCallbacks : public IArcCommandCallbacks {
public:
    // Messages the runner shows instead of running a front-end; FailuresBeforeAnyFrontEnd compares
    // them case by case.
    std::vector<ERunnerMessage> messages;
    // One entry per front-end group reached; an empty list proves that the runner stopped before
    // any group ran.
    V calls;
    // What the extract group was handed.
    V archivePaths, archivePathsFull;
    // Switches and state of the last extract run, copied out of the CArcCommandRun for the tests
    // to check.
    bool testMode = false;
    bool hadHashBundle = false;
    UInt64 hashedFiles = 0;
    std::vector<Int32> opResults;
    V updateOpenErrors;
    V updateRenamed;
    std::map<std::string, std::map<std::string, std::string>> digests;
    // The last engine return value, whatever the front-end made of it.
    HRESULT engineResult = S_OK;
    // Runs with the CArcCommandRun before the engine is called. Tests use it to look at what the
    // runner built, or to throw and see how the runner reports the exception.
    std::function<void(CArcCommandRun &)> before;

    void ShowRunnerMessage(ERunnerMessage message) override { messages.push_back(message); }

    int RunExtract(CArcCommandRun &run) override {
        calls.push_back("extract");
        if (before) before(run);
        // ArchivePaths and ArchivePathsFull are read at the same index, so both are taken to hold
        // the same number of entries.
        for (unsigned i = 0; i < run.ArchivePaths.Size(); i++) {
            archivePaths.push_back(S(run.ArchivePaths[i]));
            archivePathsFull.push_back(S(run.ArchivePathsFull[i]));
        }
        testMode = run.ExtractOptions.TestMode;
        hadHashBundle = run.HashBundle != nullptr;
        // The holder owns the callback through its reference count; the raw pointer stays valid
        // while the holder lives, that is, to the end of this method.
        CMyComPtr<IExtractCallbackUI> holder;
        extracttest::CRecordingCallback *cb = new extracttest::CRecordingCallback;
        holder = cb;
        // The password given with -p reaches the callback, which answers the engine's password
        // requests with it.
        cb->password = S(run.Options.Password);
        UString errorMessage;
        CDecompressStat stat;
        // The same callback serves as both the open and the extract callback. Only the head of the
        // first censor pair is passed as the item filter.
        engineResult = Extract(run.Codecs, run.Types, run.ExcludedFormats, run.ArchivePaths, run.ArchivePathsFull,
                               run.Options.Censor.Pairs.Front().Head, run.ExtractOptions, cb, cb, run.HashBundle.get(),
                               errorMessage, stat);
        // After extraction NumFiles holds the number of files hashed; folders are not counted, so
        // the two-file tree gives 2.
        if (run.HashBundle) hashedFiles = run.HashBundle->NumFiles;
        opResults = cb->opResults;
        // An abort does not count as an error by itself. Any failed open, extract or per-item
        // result does, even when the engine returned S_OK, which is how a damaged archive ends
        // with an error exit code while the run is not marked failed.
        if (engineResult != S_OK && engineResult != E_ABORT) return kRunnerExit_Error;
        for (HRESULT r : cb->extractResults)
            if (r != S_OK) return kRunnerExit_Error;
        for (HRESULT r : cb->openResults)
            if (r != S_OK) return kRunnerExit_Error;
        for (Int32 r : cb->opResults)
            if (r != 0) return kRunnerExit_Error;
        return kRunnerExit_Ok;
    }

    int RunUpdate(CArcCommandRun &run) override {
        calls.push_back("update");
        if (before) before(run);
        // The same object serves as both the open callback and the update callback, so all errors
        // and renames land in one place.
        CUpdateUi ui;
        CUpdateErrorInfo errorInfo;
        engineResult = UpdateArchive(run.Codecs, run.Types, run.Options.ArchiveName, run.Options.Censor,
                                     run.Options.UpdateSettings, errorInfo, &ui, &ui, false);
        // Copied out before ui goes out of scope with the method.
        updateOpenErrors = ui.openErrors;
        updateRenamed = ui.renamed;
        if (engineResult != S_OK && engineResult != E_ABORT) return kRunnerExit_Error;
        // Ok only when no file was unreadable and no name had to be stored differently. For
        // example, a non-UTF-8 name added to a 7z gives one renamed entry and so
        // kRunnerExit_Warning.
        return ui.openErrors.empty() && ui.renamed.empty() ? kRunnerExit_Ok : kRunnerExit_Warning;
    }

    int RunHash(CArcCommandRun &run) override {
        calls.push_back("hash");
        if (before) before(run);
        CHashUi ui;
        AString errorInfo;
        // Hashing takes its hashers from the run's external codecs and its file list from the
        // censor.
        engineResult = HashCalc(&run.ExternalCodecs, run.Options.Censor, run.Options.HashSettings, errorInfo, &ui);
        digests = ui.digests;
        // A hash run never returns a warning: unreadable files are only recorded.
        return (engineResult != S_OK && engineResult != E_ABORT) ? kRunnerExit_Error : kRunnerExit_Ok;
    }
};

class CommandRunner : public ::testing::Test {
protected:
    testsupport::TempFolder tmp;
    // Read when the fixture is built, before any run can change these globals; TearDown puts them
    // back so that one test's switches, such as -ssc-, do not reach the next.
    bool savedCase = g_CaseSensitive;
    int savedCodePage = g_CodePage;
    int savedLstat = global_use_lstat;
    std::string src, out;

    void SetUp() override {
        // Names go through the program's multibyte conversion, which follows the locale; C.UTF-8
        // makes that conversion UTF-8.
        setlocale(LC_ALL, "C.UTF-8");
        ASSERT_TRUE(tmp.Ok());
        const char *dir = getenv("TARNOVA_TEST_OUTPUT_DIR");
        ASSERT_TRUE(dir) << "TARNOVA_TEST_OUTPUT_DIR is not set";
        // The runner loads its format module from the folder named by this variable, and the path
        // is given with a trailing slash. MissingPluginIsReportedForArchiveCommands points it at
        // an empty folder instead.
        setenv("TARNOVA_HOME_DIR", (std::string(dir) + "/").c_str(), 1);
        src = tmp / "src";
        out = tmp / "out";
        // Source tree: a.txt and sub/b.txt, each with a single line of text and both dated in the
        // past.
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((src + "/sub").c_str(), 0755), 0);
        ASSERT_TRUE(testsupport::WriteFile(src + "/a.txt", "alpha\n"));
        ASSERT_TRUE(testsupport::WriteFile(src + "/sub/b.txt", "beta\n"));
        SetOldTime(src + "/a.txt");
        SetOldTime(src + "/sub/b.txt");
    }
    void TearDown() override {
        g_CaseSensitive = savedCase;
        g_CodePage = savedCodePage;
        global_use_lstat = savedLstat;
    }

    // Hands over a word vector, so no quoting or switch parsing of a text line takes place.
    CArcCommandResult Run(const V &words, CRecordingCallbacks &cb) { return RunArchiveCommandWords(Words(words), cb); }
    CArcCommandResult Run(const V &words) {
        CRecordingCallbacks cb;
        return Run(words, cb);
    }
};

// The argument is bound once, so a Run call inside it executes only once. On failure the error
// text and code are printed.
#define EXPECT_RUN_OK(r)                                                                                               \
    do {                                                                                                               \
        const CArcCommandResult &res_ = (r);                                                                           \
        EXPECT_FALSE(res_.Failed) << S(res_.ErrorText) << " " << res_.ErrorCode;                                       \
        EXPECT_EQ(res_.ExitCode, kRunnerExit_Ok);                                                                      \
    } while (0)

} // namespace

TEST_F(CommandRunner, AddUpdateDeleteAndRenameChangeTheArchiveOnDisk) {
    const std::string arc = tmp / "arc.7z";
    CRecordingCallbacks cb;
    // Both a file and a folder are named; the folder brings its contents with it.
    EXPECT_RUN_OK(Run({"a", arc, src + "/a.txt", src + "/sub"}, cb));
    EXPECT_EQ(cb.calls, V{"update"});
    EXPECT_EQ(cb.engineResult, S_OK);
    // Folders appear with a trailing slash in bsdtar's listing.
    EXPECT_EQ(ListArchive(arc), (V{"a.txt", "sub/", "sub/b.txt"}));
    EXPECT_EQ(MemberData(arc, "sub/b.txt"), "beta\n");

    // u takes the newer disk file and a new one; the rest stays.
    ASSERT_TRUE(testsupport::WriteFile(src + "/a.txt", "alpha two\n"));
    // A.txt is rewritten after SetOldTime, so it is now newer than its stored copy.
    ASSERT_TRUE(testsupport::WriteFile(src + "/c.txt", "gamma\n"));
    // Only the named files are taken; sub/b.txt, not named, must survive unchanged.
    EXPECT_RUN_OK(Run({"u", arc, src + "/a.txt", src + "/c.txt"}));
    EXPECT_EQ(ListArchive(arc), (V{"a.txt", "c.txt", "sub/", "sub/b.txt"}));
    EXPECT_EQ(MemberData(arc, "a.txt"), "alpha two\n");
    EXPECT_EQ(MemberData(arc, "sub/b.txt"), "beta\n");

    // Delete names the item by its stored path.
    EXPECT_RUN_OK(Run({"d", arc, "sub/b.txt"}));
    EXPECT_EQ(ListArchive(arc), (V{"a.txt", "c.txt", "sub/"}));

    // Words after the archive come in old/new pairs. Renaming the folder "sub" renames its entry;
    // by this point the folder no longer holds b.txt.
    EXPECT_RUN_OK(Run({"rn", arc, "a.txt", "renamed.txt", "sub", "folder"}));
    EXPECT_EQ(ListArchive(arc), (V{"c.txt", "folder/", "renamed.txt"}));
    EXPECT_EQ(MemberData(arc, "renamed.txt"), "alpha two\n");

    // Nothing of the run is left beside the archive.
    std::map<std::string, std::string> tree = extracttest::Tree(tmp.Path());
    // Every entry left under the temporary folder is arc.7z or lies under src (rfind at 0 is a
    // prefix test), so the run left no temporary files.
    for (const auto &e : tree)
        EXPECT_TRUE(e.first == "arc.7z" || e.first.rfind("src", 0) == 0) << e.first;
}

TEST_F(CommandRunner, TheWindowsAddCommandMakesAZipWithTheExtensionAdded) {
    // One text line as a user would type it: -i! includes with double-quoted paths, -tzip picks
    // the format, and after "--" the bare name "out" is the archive.
    const std::string text = "a -i!\"" + src + "/a.txt\" -i!\"" + src + "/sub\" -tzip -saa -- \"" + tmp / "out" + "\"";
    CRecordingCallbacks cb;
    // Goes through the text entry, which splits and unquotes the line itself.
    EXPECT_RUN_OK(RunArchiveCommand(U(text), cb));
    EXPECT_EQ(ListArchive(tmp / "out.zip"), (V{"a.txt", "sub/", "sub/b.txt"}));
    // Python reads the member back, so the zip is checked by a second, independent reader.
    const std::string listing = Shell("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                      "print(z.read('sub/b.txt').decode(), end='')\" " +
                                      Quote(tmp / "out.zip"));
    EXPECT_EQ(listing, "beta\n");
}

TEST_F(CommandRunner, ExtractTestAndChecksumsOfArchives) {
    const std::string arc = tmp / "arc.7z";
    EXPECT_RUN_OK(Run({"a", arc, src + "/a.txt", src + "/sub"}));

    CRecordingCallbacks x;
    // -scrcCRC32 makes the runner build a hash bundle for the extraction.
    EXPECT_RUN_OK(Run({"x", arc, "-o" + out, "-scrcCRC32"}, x));
    EXPECT_EQ(x.calls, V{"extract"});
    EXPECT_FALSE(x.testMode);
    EXPECT_TRUE(x.hadHashBundle);
    // Two files, a.txt and sub/b.txt; the folder is not hashed.
    EXPECT_EQ(x.hashedFiles, 2u);
    EXPECT_EQ(x.archivePaths, V{arc});
    // Tree gives "f:" plus the content for a file and "d" for a folder, keyed by path relative to
    // its root.
    EXPECT_EQ(extracttest::Tree(out),
              (std::map<std::string, std::string>{{"a.txt", "f:alpha\n"}, {"sub", "d"}, {"sub/b.txt", "f:beta\n"}}));

    // e drops the folders; a name selects the item.
    const std::string flat = tmp / "flat";
    // -r with the bare name "b.txt" matches sub/b.txt below the top level; e writes it without its
    // folder.
    EXPECT_RUN_OK(Run({"e", arc, "-o" + flat, "-r", "b.txt"}));
    EXPECT_EQ(extracttest::Tree(flat), (std::map<std::string, std::string>{{"b.txt", "f:beta\n"}}));

    // t writes nothing.
    CRecordingCallbacks t;
    const std::string none = tmp / "none";
    // An output folder is given to t on purpose: the test must not create it.
    EXPECT_RUN_OK(Run({"t", arc, "-o" + none}, t));
    EXPECT_TRUE(t.testMode);
    // A test still reports a result for each item.
    EXPECT_FALSE(t.opResults.empty());
    EXPECT_FALSE(testsupport::Exists(none));

    // A damaged archive fails its test.
    const std::string data = testsupport::ReadFile(arc);
    std::string damaged = data;
    // Flipping two bytes in the middle of the archive damages its data.
    damaged[damaged.size() / 2] ^= 0x55;
    damaged[damaged.size() / 2 + 1] ^= 0x55;
    ASSERT_TRUE(testsupport::WriteFile(tmp / "bad.7z", damaged));
    CArcCommandResult r = Run({"t", tmp / "bad.7z"});
    // The runner itself does not fail; the error comes back only as the exit code, through
    // RunExtract's per-item results.
    EXPECT_FALSE(r.Failed);
    EXPECT_EQ(r.ExitCode, kRunnerExit_Error);
}

TEST_F(CommandRunner, TheWindowsExtractCommandTakesSeveralArchivesIntoOwnFolders) {
    // Tar and zip are made by other programs, so the extract reads archives it did not write.
    ASSERT_EQ(extracttest::Sh("cd " + Quote(src) + " && bsdtar -cf ../one.tar a.txt && zip -q ../two.zip sub/b.txt"),
              0);
    const std::string text =
        "x -o\"" + out + "/*/\" -an -ai!\"" + tmp / "two.zip" + "\" -an -ai!\"" + tmp / "one.tar" + "\"";
    CRecordingCallbacks cb;
    EXPECT_RUN_OK(RunArchiveCommand(U(text), cb));
    // One.tar comes first here although it was named second on the command line.
    EXPECT_EQ(cb.archivePaths, (V{tmp / "one.tar", tmp / "two.zip"}));
    EXPECT_EQ(
        extracttest::Tree(out),
        (std::map<std::string, std::string>{
            {"one", "d"}, {"one/a.txt", "f:alpha\n"}, {"two", "d"}, {"two/sub", "d"}, {"two/sub/b.txt", "f:beta\n"}}));
}

TEST_F(CommandRunner, HashCommandGivesTheDigestsOfFiles) {
    ASSERT_TRUE(testsupport::WriteFile(tmp / "abc.txt", "abc"));
    CRecordingCallbacks cb;
    // Two -scrc switches ask for two methods in one pass over the file.
    EXPECT_RUN_OK(Run({"h", "-scrcSHA256", "-scrcCRC32", tmp / "abc.txt"}, cb));
    EXPECT_EQ(cb.calls, V{"hash"});
    ASSERT_EQ(cb.digests.size(), 1u);
    const auto &d = cb.digests.begin()->second;
    // The item is keyed by its bare name, without the folder part.
    EXPECT_EQ(cb.digests.begin()->first, "abc.txt");
    ASSERT_EQ(d.count("SHA256"), 1u);
    // The expected values are the SHA-256 and CRC-32 digests of the three bytes "abc", in
    // uppercase hex.
    EXPECT_EQ(d.at("SHA256"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    ASSERT_EQ(d.count("CRC32"), 1u);
    EXPECT_EQ(d.at("CRC32"), "352441C2");
}

TEST_F(CommandRunner, FailuresBeforeAnyFrontEnd) {
    const std::string arc = tmp / "arc.7z";
    // An archive that really exists, so each case fails only for the reason it names.
    EXPECT_RUN_OK(Run({"a", arc, src + "/a.txt"}));
    struct {
        V words;
        int exitCode;
        bool failed;
        std::string text;
        std::vector<ERunnerMessage> messages;
    } cases[] = {
        {{}, kRunnerExit_Ok, false, "", {kRunnerMsg_EmptyCommand}},
        {{"x", arc, "-tnosuch"}, kRunnerExit_Error, false, "", {kRunnerMsg_UnsupportedType}},
        {{"x", arc, "-stxnosuch"}, kRunnerExit_Error, false, "", {kRunnerMsg_UnsupportedType}},
        {{"x", arc, "-stx*"}, kRunnerExit_Error, false, "", {kRunnerMsg_UnsupportedType}},
        {{"a", tmp / "new.rar", src + "/a.txt"}, kRunnerExit_Error, false, "", {kRunnerMsg_UpdateNotSupported}},
        {{"x", arc, "-q"}, kRunnerExit_Error, true, "Unknown switch:\n-q", {}},
        {{"l", arc}, kRunnerExit_Error, true, "Unsupported command", {}},
        {{"i"}, kRunnerExit_Error, true, "Unsupported command", {}},
        {{"x", "-an", "-ai!" + tmp / "none*.7z"}, kRunnerExit_Error, true, "Cannot find archive", {}},
        {{"b"}, kRunnerExit_Ok, false, "", {}},
    };
    // A fresh callbacks object per case keeps the messages of one case out of the next.
    for (const auto &c : cases) {
        CRecordingCallbacks cb;
        const CArcCommandResult r = Run(c.words, cb);
        EXPECT_EQ(r.ExitCode, c.exitCode) << ::testing::PrintToString(c.words);
        EXPECT_EQ(r.Failed, c.failed) << ::testing::PrintToString(c.words);
        EXPECT_EQ(S(r.ErrorText), c.text) << ::testing::PrintToString(c.words);
        EXPECT_EQ(cb.messages, c.messages) << ::testing::PrintToString(c.words);
        // None of these cases may reach a front-end.
        EXPECT_TRUE(cb.calls.empty()) << ::testing::PrintToString(c.words);
    }
    // A refused update must not leave a file behind.
    EXPECT_FALSE(testsupport::Exists(tmp / "new.rar"));

    // The same through the text entry: blanks alone are no command.
    CRecordingCallbacks cb;
    // A line of blanks splits into no words and gives the same empty-command message as the empty
    // vector.
    const CArcCommandResult r = RunArchiveCommand(U("   "), cb);
    EXPECT_EQ(r.ExitCode, kRunnerExit_Ok);
    EXPECT_EQ(cb.messages, std::vector<ERunnerMessage>{kRunnerMsg_EmptyCommand});
    // The message texts and box flags are fixed values, checked as they stand.
    EXPECT_STREQ(GetRunnerMessageText(kRunnerMsg_EmptyCommand), L"不支持的命令行");
    EXPECT_EQ(GetRunnerMessageBoxFlags(kRunnerMsg_EmptyCommand), 0u);
    EXPECT_STREQ(GetRunnerMessageText(kRunnerMsg_UnsupportedType), L"不支持的压缩包格式");
    EXPECT_STREQ(GetRunnerMessageText(kRunnerMsg_UpdateNotSupported), L"不支持此压缩包的更新操作。");
    EXPECT_EQ(GetRunnerMessageBoxFlags(kRunnerMsg_UpdateNotSupported), 516u);
}

TEST_F(CommandRunner, ErrorsThrownByFrontEndsEndTheRunAndReachTheCaller) {
    const std::string arc = tmp / "arc.7z";
    // The archive exists first, so a front-end is really reached and the only failure is the one
    // thrown.
    EXPECT_RUN_OK(Run({"a", arc, src + "/a.txt"}));
    struct {
        std::function<void(CArcCommandRun &)> thrower;
        HRESULT code;
        std::string text;
    } cases[] = {
        {[](CArcCommandRun &) { throw "front-end failed"; }, E_FAIL, "front-end failed"},
        {[](CArcCommandRun &) { throw UString(L"wide text"); }, E_FAIL, "wide text"},
        {[](CArcCommandRun &) { throw(HRESULT) E_OUTOFMEMORY; }, E_OUTOFMEMORY, ""},
        {[](CArcCommandRun &) { throw 20130221u; }, E_FAIL, ""},
        {[](CArcCommandRun &) { throw std::bad_alloc(); }, E_OUTOFMEMORY, ""},
    };
    for (const auto &c : cases) {
        // Each thrower is tried in each of the three front-end groups: extract, update and hash.
        for (const V &words : {V{"x", arc, "-o" + out}, V{"a", arc, src + "/sub"}, V{"h", src + "/a.txt"}}) {
            CRecordingCallbacks cb;
            // The hook throws before the engine runs, so the archive is not touched.
            cb.before = c.thrower;
            const CArcCommandResult r = Run(words, cb);
            EXPECT_TRUE(r.Failed) << words[0];
            EXPECT_EQ(r.ExitCode, kRunnerExit_Error) << words[0];
            EXPECT_EQ(r.ErrorCode, c.code) << words[0];
            EXPECT_EQ(S(r.ErrorText), c.text) << words[0];
        }
    }
    // The plug-in is closed and loaded again for every command: the archive still reads.
    EXPECT_EQ(ListArchive(arc), V{"a.txt"});
    EXPECT_RUN_OK(Run({"t", arc}));
}

TEST_F(CommandRunner, RegistryGetsTheCaseSwitchAndTheRunTheTypes) {
    const std::string arc = tmp / "arc.7z";
    EXPECT_RUN_OK(Run({"a", arc, src + "/a.txt"}));
    CRecordingCallbacks cb;
    bool checked = false;
    cb.before = [&](CArcCommandRun &run) {
        checked = true;
        // -ssc- reaches the codecs as an explicit case switch set to false.
        EXPECT_TRUE(run.Codecs->CaseSensitiveSet);
        EXPECT_FALSE(run.Codecs->CaseSensitive);
        // -t7z gives exactly one type, looked up by name through its format index.
        ASSERT_EQ(run.Types.Size(), 1u);
        EXPECT_EQ(S(run.Codecs->Formats[(unsigned)run.Types[0].formatIndex].Name), "7z");
        // Zip is given twice to -stx and tar once; the result holds two formats, kept in ascending
        // order.
        ASSERT_EQ(run.ExcludedFormats.Size(), 2u);
        EXPECT_LT(run.ExcludedFormats[0], run.ExcludedFormats[1]);
        // The run carries hashers, which RunHash passes on to the engine.
        EXPECT_GT(run.ExternalCodecs.Hashers.Size(), 0u);
    };
    // Run fails the test if the hook's expectations go unchecked; checked proves that the hook
    // ran.
    EXPECT_RUN_OK(Run({"t", arc, "-ssc-", "-t7z", "-stxzip", "-stxtar", "-stxzip"}, cb));
    EXPECT_TRUE(checked);
}

TEST_F(CommandRunner, MissingPluginIsReportedForArchiveCommands) {
    testsupport::TempFolder empty;
    ASSERT_TRUE(empty.Ok());
    // An empty folder holds no format module, so loading finds no formats.
    setenv("TARNOVA_HOME_DIR", (empty.Path() + "/").c_str(), 1);
    CRecordingCallbacks cb;
    // Arc.7z was never made in this test; the run fails before it would look for it.
    const CArcCommandResult r = Run({"x", tmp / "arc.7z"}, cb);
    CCodecs probe;
    // A probe loads the same way: the load itself succeeds but yields no formats, and it names the
    // module it could not load.
    ASSERT_EQ(probe.Load(), S_OK);
    ASSERT_EQ(probe.Formats.Size(), 0u);
    EXPECT_TRUE(r.Failed);
    // The error text names that same module.
    EXPECT_EQ(S(r.ErrorText), "7-Dud cannot load module " + S(probe.FailedMainModule));
    // Commands outside the archive groups go on without it.
    EXPECT_RUN_OK(Run({"b"}, cb));
    probe.CloseLibs();
    // Across both runs, no front-end group was reached.
    EXPECT_TRUE(cb.calls.empty());
}

// File names that the text entry cannot carry: a double quote, a '*', a leading '-'; and after
// "--" a leading '@' names a file, not a list file.
TEST_F(CommandRunner, WordsEntryTakesOddFileNamesAsTheyAre) {
    // Each of these names would be read as something else in a text line: a quote, a wildcard, a
    // switch, or a list file.
    const V odd{"-rf", "a\"b", "c*d", "@lst"};
    for (const std::string &n : odd)
        ASSERT_TRUE(testsupport::WriteFile(src + "/" + n, "data of " + n));
    // Decoys: cXd matches "c*d" read as a wildcard, and neither decoy may end up in the archive.
    ASSERT_TRUE(testsupport::WriteFile(src + "/cXd", "decoy"));
    ASSERT_TRUE(testsupport::WriteFile(src + "/-y", "decoy"));

    // The archive path itself holds a quote and a '*'.
    const std::string arc = tmp / "-x\"*.7z";
    // -spd and "--" make every later word a plain name, even the archive path.
    V words{"a", "-spd", "--", arc};
    for (const std::string &n : odd)
        words.push_back(src + "/" + n);
    EXPECT_RUN_OK(Run(words));
    EXPECT_TRUE(testsupport::Exists(arc));
    // Exactly the four odd names are stored, and no decoy.
    EXPECT_EQ(ListArchive(arc), (V{"-rf", "@lst", "a\"b", "c*d"}));

    // A second archive that a wildcard would also take.
    ASSERT_EQ(extracttest::Sh("cp " + Quote(arc) + " " + Quote(tmp / "-x\"y.7z")), 0);
    CRecordingCallbacks cb;
    // The names after "--" select items as they stand.
    EXPECT_RUN_OK(Run({"x", "-spd", "-o" + out, "-an", "-ai!" + arc, "--", "-rf", "a\"b", "c*d", "@lst"}, cb));
    EXPECT_EQ(cb.archivePaths, V{arc});
    EXPECT_EQ(extracttest::Tree(out), (std::map<std::string, std::string>{{"-rf", "f:data of -rf"},
                                                                          {"@lst", "f:data of @lst"},
                                                                          {"a\"b", "f:data of a\"b"},
                                                                          {"c*d", "f:data of c*d"}}));

    // Deleting by those names takes exactly them.
    EXPECT_RUN_OK(Run({"d", "-spd", "--", arc, "c*d", "-rf", "@lst"}));
    EXPECT_EQ(ListArchive(arc), V{"a\"b"});
}

namespace {

// Puts a file in place of a standard stream for the life of the object.
class CStdRedirect {
    // _fd is the stream being replaced and _saved a duplicate of what it pointed to before.
    int _fd, _saved;

public:
    CStdRedirect(int fd, const std::string &path, int flags) : _fd(fd), _saved(dup(fd)) {
        // Flushes buffered output so that nothing written earlier lands in the file.
        fflush(stdout);
        // The file is put in place of the stream and then its own descriptor is closed, so only
        // the stream refers to it.
        const int f = open(path.c_str(), flags, 0644);
        dup2(f, fd);
        close(f);
    }
    ~CStdRedirect() {
        // Flushes what was written during the redirect into the file before the stream is put
        // back.
        fflush(stdout);
        dup2(_saved, _fd);
        close(_saved);
    }
};

// Runs in a fresh current folder, so that anything written there by mistake shows.
class CInFolder {
    std::string _old;

public:
    explicit CInFolder(const std::string &dir) {
        char buf[4096];
        // Falls back to "/" when the current folder cannot be read.
        _old = getcwd(buf, sizeof(buf)) ? buf : "/";
        // The folder may already exist; the error is ignored and the change of folder below
        // decides.
        mkdir(dir.c_str(), 0755);
        // A failure to enter the folder is reported but does not stop the test.
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << dir;
    }
    ~CInFolder() {
        if (chdir(_old.c_str()) != 0) ADD_FAILURE() << _old;
    }
};

} // namespace

TEST_F(CommandRunner, StandardOutputAndInputRoundTrips) {
    const std::string tar = tmp / "arc.tar", zip = tmp / "arc.zip";
    // System tar and zip build the two archives from the same two files; "echo ok" shows that both
    // commands succeeded.
    ASSERT_EQ(Shell("cd " + Quote(src) + " && tar -cf " + Quote(tar) + " a.txt sub/b.txt && zip -q " + Quote(zip) +
                    " a.txt sub/b.txt && echo ok"),
              "ok\n");
    const std::string cwd = tmp / "cwd", so = tmp / "so.out";
    struct {
        const char *name;
        V words;
        // When set, the tar comes in on standard input.
        bool stdIn; // the tar comes on standard input
        std::string expect;
    } cases[] = {
        {"-so from a zip", {"x", zip, "-so"}, false, "alpha\nbeta\n"},
        {"-so of one item", {"x", zip, "-so", "sub/b.txt"}, false, "beta\n"},
        {"-si -so", {"x", "-si", "-ttar", "-so"}, true, "alpha\nbeta\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the block so the result outlives both redirects.
        CArcCommandResult r;
        {
            // Runs from an empty folder, so any file written to the current folder by mistake
            // would show.
            CInFolder in(cwd);
            std::unique_ptr<CStdRedirect> input;
            // Only the -si case replaces standard input. Being declared first, it is restored
            // after standard output.
            if (c.stdIn) input.reset(new CStdRedirect(0, tar, O_RDONLY));
            CStdRedirect output(1, so, O_WRONLY | O_CREAT | O_TRUNC);
            // The run happens while standard output goes to so.out; the checks follow the block,
            // so the test's own output is not written into the file.
            r = Run(c.words);
        }
        EXPECT_RUN_OK(r);
        // -so writes the contents of the items in archive order, with no names between them.
        EXPECT_EQ(testsupport::ReadFile(so), c.expect);
        // Nothing went to disk.
        EXPECT_TRUE(testsupport::DirEntries(cwd).empty());
    }

    // -si with a folder: the archive comes from standard input, and no name is looked for on disk.
    CArcCommandResult r;
    {
        CInFolder in(cwd);
        CStdRedirect input(0, tar, O_RDONLY);
        // With -si the archive name is absent, and -ttar tells the runner the format.
        r = Run({"x", "-si", "-ttar", "-o" + out});
    }
    EXPECT_RUN_OK(r);
    EXPECT_EQ(testsupport::ReadFile(out + "/a.txt"), "alpha\n");
    EXPECT_EQ(testsupport::ReadFile(out + "/sub/b.txt"), "beta\n");
    // The current folder stays empty: with -si no archive name was looked up or created there.
    EXPECT_TRUE(testsupport::DirEntries(cwd).empty());
}

namespace {

// Prints the stored names of a zip, tar or 7z as the peers read them, as the hex of their bytes
// (a zip name without the UTF-8 flag as its raw bytes), sorted.
const char *const kNameLister = R"PY(
import sys
kind, path = sys.argv[1], sys.argv[2]
if kind == 'zip':
    import zipfile
    names = []
    for i in zipfile.ZipFile(path).infolist():
        names.append(i.filename.encode('utf-8') if i.flag_bits & 0x800 else i.orig_filename.encode('cp437'))
elif kind == 'tar':
    import tarfile
    t = tarfile.open(path, encoding='utf-8', errors='surrogateescape')
    names = [n.encode('utf-8', 'surrogateescape') for n in t.getnames()]
else:
    # py7zr reads no name beyond U+FFFF: bsdtar lists the 7z.
    import subprocess
    out = subprocess.run(['bsdtar', '-tf', path], env={'LC_ALL': 'C.UTF-8'}, capture_output=True, check=True)
    names = [n for n in out.stdout.split(b'\n') if n]
print(' '.join(sorted(n.hex() for n in names)))
)PY";

std::string Hex(const std::string &s) {
    // Two lowercase hex digits per byte, the same form python's hex() gives, so the two outputs
    // can be compared as strings.
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Builds the expected lister line: each name hexed, sorted, joined by single spaces and ended by a
// newline, as print writes it.
std::string HexNames(V names) {
    for (std::string &n : names)
        n = Hex(n);
    // Sorting the hex strings gives the same order as the lister's sorted() on its own hex
    // strings.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names)
        out += (out.empty() ? "" : " ") + n;
    return out + "\n";
}

// Names go through the program's locale conversion, as they do in the program.
class ArchiveNames : public CommandRunner {
protected:
    // Saved when the fixture is built and restored in TearDown.
    int savedUtf16 = global_use_utf16_conversion;
    std::string lister;

    void SetUp() override {
        CommandRunner::SetUp();
        // The conversion flag is turned on for every ArchiveNames test.
        global_use_utf16_conversion = 1;
        lister = tmp / "names.py";
        // The lister script is written into the temporary folder and run from there.
        ASSERT_TRUE(testsupport::WriteFile(lister, kNameLister));
    }
    void TearDown() override {
        global_use_utf16_conversion = savedUtf16;
        CommandRunner::TearDown();
    }
    // The words as the program's command line gets them: through the locale.
    CArcCommandResult Run(const V &words, CRecordingCallbacks &cb) {
        UStringVector w;
        for (const std::string &word : words)
            w.Add(MultiByteToUnicodeString(AString(word.c_str())));
        return RunArchiveCommandWords(w, cb);
    }
    CArcCommandResult Run(const V &words) {
        CRecordingCallbacks cb;
        return Run(words, cb);
    }
    std::string Stored(const std::string &kind, const std::string &arc) {
        // Stderr is merged, so a python error shows in the mismatch instead of an empty line.
        return Shell("LC_ALL=C.UTF-8 /usr/bin/python3 " + Quote(lister) + " " + kind + " " + Quote(arc) + " 2>&1");
    }
};

} // namespace

TEST_F(ArchiveNames, NamesBeyondTheBasicPlaneRoundTripThroughEveryCommand) {
    // Each name is four UTF-8 bytes long, one character beyond U+FFFF.
    const std::string kanji = "\xF0\xA0\xAE\xB7.txt";   // U+20BB7
    const std::string emoji = "e-\xF0\x9F\x98\x80.txt"; // U+1F600
    const std::string renamed = "\xF0\x9F\x98\x80\xF0\xA0\xAE\xB7.txt";
    const std::string names = tmp / "names";
    ASSERT_EQ(mkdir(names.c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(names + "/" + kanji, "kanji\n"));
    ASSERT_TRUE(testsupport::WriteFile(names + "/" + emoji, "emoji\n"));
    const std::string py = "LC_ALL=C.UTF-8 /usr/bin/python3 -c ";
    struct {
        const char *kind;
        const char *ext;
        // The peer commands get the archive path appended as their last word.
        std::string maker; // empty: made by the program; else a peer's command given the archive path
    } cases[] = {
        {"zip", "zip", ""},
        {"tar", "tar", ""},
        {"7z", "7z", ""},
        {"zip", "zip",
         py + "\"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nfor n,d in (('" + kanji + "','kanji\\n'),('" +
             emoji + "','emoji\\n')): z.writestr(n,d)\nz.close()\""},
        {"tar", "tar", "cd " + Quote(names) + " && tar --format=pax -cf - * > "},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.maker.empty() ? " made here" : " made by a peer"));
        // The counter gives each case an archive of its own: n0.zip, n1.tar, and so on.
        const std::string arc = tmp / ("n" + std::to_string(n++) + "." + c.ext);
        if (c.maker.empty())
            EXPECT_RUN_OK(Run({"a", arc, names + "/" + kanji, names + "/" + emoji}));
        else
            ASSERT_EQ(extracttest::Sh(c.maker + " " + Quote(arc)), 0);
        // Whoever made the archive, the stored names are exactly the UTF-8 bytes of the two files.
        EXPECT_EQ(Stored(c.kind, arc), HexNames({kanji, emoji}));

        // Rename finds the item by a name beyond U+FFFF and stores one made of two such
        // characters.
        EXPECT_RUN_OK(Run({"rn", arc, emoji, renamed}));
        EXPECT_EQ(Stored(c.kind, arc), HexNames({kanji, renamed}));

        // The counter has already been advanced, so each case extracts into its own folder.
        const std::string dest = out + std::to_string(n);
        // Only the named item is extracted, so the folder holds a single file.
        EXPECT_RUN_OK(Run({"x", arc, "-o" + dest, kanji}));
        EXPECT_EQ(extracttest::Tree(dest), (std::map<std::string, std::string>{{kanji, "f:kanji\n"}}));

        EXPECT_RUN_OK(Run({"d", arc, kanji}));
        // Delete finds the item by that name as well.
        EXPECT_EQ(Stored(c.kind, arc), HexNames({renamed}));
    }
}

// Move mode deletes a file only where the archive holds it under its own name: a zip and a tar keep
// a name that is not text as its bytes and the file goes; a 7z stores another name, says which, and
// the file stays with its folder.
TEST_F(ArchiveNames, MoveModeDeletesAFileOnlyWhereItIsStoredUnderItsOwnName) {
    // Bad is not valid UTF-8; stored is the same name with the U+FFFD form in place of each of its
    // two bad bytes.
    const std::string bad = "bad\xFF\xFE.txt", stored = "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt";
    for (const char *kind : {"zip", "tar", "7z"}) {
        SCOPED_TRACE(kind);
        const std::string s = tmp / "s";
        // The source folder is made afresh each round, because move mode removes what the previous
        // round stored.
        ASSERT_EQ(extracttest::Sh("rm -rf " + Quote(s) + " && mkdir " + Quote(s)), 0);
        ASSERT_TRUE(testsupport::WriteFile(s + "/ok.txt", "one\n"));
        ASSERT_TRUE(testsupport::WriteFile(s + "/" + bad, "bad\n"));
        const std::string arc = tmp / (std::string("m.") + kind);
        CRecordingCallbacks cb;
        // -sdel deletes each source file once it has been stored.
        const CArcCommandResult r = Run({"a", arc, s, "-sdel"}, cb);
        EXPECT_FALSE(r.Failed) << S(r.ErrorText);
        // Every file could be read; the only difference between formats is how the name is stored.
        EXPECT_TRUE(cb.updateOpenErrors.empty());
        const bool renamed = std::string(kind) == "7z";
        // Tar lists the folder as "s" and the other two formats as "s/".
        const std::string folder = std::string(kind) == "tar" ? "s" : "s/";
        EXPECT_EQ(Stored(kind, arc), HexNames({folder, "s/ok.txt", "s/" + (renamed ? stored : bad)}));
        if (renamed) {
            EXPECT_EQ(r.ExitCode, kRunnerExit_Warning);
            EXPECT_EQ(cb.updateRenamed, V{s + "/" + bad + " -> s/" + stored});
            // Only the renamed file remains; ok.txt was moved.
            EXPECT_EQ(testsupport::DirEntries(s), std::set<std::string>{bad});
        } else {
            EXPECT_EQ(r.ExitCode, kRunnerExit_Ok);
            EXPECT_TRUE(cb.updateRenamed.empty());
            // For zip and tar, the whole folder s is gone: both files and the folder itself were
            // deleted.
            EXPECT_FALSE(extracttest::Sh("test -e " + Quote(s)) == 0) << "the folder stays";
        }
    }
}

namespace {

// Names that a conversion could change or merge, each beside the one it could become.
const struct {
    // Raw bytes of a name created in the source folder.
    const char *bytes;
    bool text; // valid UTF-8: what a 7z, which holds text only, stores as it is
} kTrickyNames[] = {
    // NFD beside NFC
    {"cafe\xCC\x81", true},
    {"caf\xC3\xA9", true},
    // a CESU-8 pair beside U+1F600 (second half DE00)
    {"\xED\xA0\xBD\xED\xB8\x80", false},
    {"\xF0\x9F\x98\x80", true},
    // an encoded surrogate, an overlong '/', a byte above F4
    {"\xED\xA0\x80", false},
    {"\xC0\xAF", false},
    {"\xF5\x80\x80\x80", false},
    // GBK 中文 beside UTF-8 中文
    {"\xD6\xD0\xCE\xC4", false},
    {"\xE4\xB8\xAD\xE6\x96\x87", true},
    // second halves in DC00-DC7F (U+10000, U+F0000), DC80-DCFF (U+200A4, U+1F4A9), DD00-DFFF (U+10FFFF)
    {"\xF0\x90\x80\x80", true},
    {"\xF3\xB0\x80\x80", true},
    {"\xF0\xA0\x82\xA4", true},
    {"\xF0\x9F\x92\xA9", true},
    {"\xF4\x8F\xBF\xBF", true},
};

// Prints the hex of the names a zip does not mark as UTF-8, sorted.
const char *const kUnmarkedLister = R"PY(
import sys, zipfile
names = [i.orig_filename.encode('cp437') for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.flag_bits & 0x800]
print(' '.join(sorted(n.hex() for n in names)))
)PY";

} // namespace

// No name is normalized, no byte sequence that is not UTF-8 is read as a character and no reading
// makes two names one: every name comes back as its bytes from x, d and rn find it by them, a zip
// marks as UTF-8 only what is, and move mode deletes what is stored under its own bytes.
TEST_F(ArchiveNames, EveryNameKeepsItsBytesInTarAndZip) {
    // Lists only the names a zip does not mark as UTF-8, to check the UTF-8 flag.
    const std::string unmarkedLister = tmp / "unmarked.py";
    ASSERT_TRUE(testsupport::WriteFile(unmarkedLister, kUnmarkedLister));
    const std::string py = "LC_ALL=C.UTF-8 /usr/bin/python3 -c ";
    // python's tarfile writes each name into a pax path record as it is.
    const std::string pyPax =
        py + "\"import sys,os,tarfile\nt=tarfile.open(sys.argv[1],'w',format=tarfile.PAX_FORMAT,encoding='utf-8',"
             "errors='surrogateescape')\nos.chdir(sys.argv[2])\nt.add('s')\nt.close()\"";
    struct {
        const char *kind;
        const char *ext;
        // empty: made by the program in move mode, "-pX" the same with a password (libzip writes the
        // encrypted entries); else made by a peer
        std::string maker;
    } cases[] = {
        {"tar", "tar", ""},    {"zip", "zip", ""},    {"zip", "zip", "-pX"},
        {"tar", "tar", pyPax}, {"tar", "tar", "gnu"}, {"zip", "zip", "infozip"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.maker.empty() ? "made here" : c.maker.substr(0, 20)));
        // Each case has its own folder, k0, k1 and so on, holding s.
        const std::string dir = tmp / ("k" + std::to_string(n)), s = dir + "/s";
        ASSERT_EQ(extracttest::Sh("rm -rf " + Quote(dir) + " && mkdir -p " + Quote(s)), 0);
        std::map<std::string, std::string> tree{{"s", "d"}};
        // Every list starts with the folder entry, "s/" for a zip and "s" for a tar; rn renames
        // only the files, so the folder keeps its name in renamed as well.
        V stored{std::string(c.kind) == "zip" ? "s/" : "s"}, unmarked{stored[0]}, renamed{stored[0]};
        int k = 0;
        for (const auto &name : kTrickyNames) {
            // Each file's content is its index, so any swapped or merged name shows in the
            // extracted tree.
            const std::string content = std::to_string(k++);
            ASSERT_TRUE(testsupport::WriteFile(s + "/" + name.bytes, content));
            tree[std::string("s/") + name.bytes] = "f:" + content;
            stored.push_back(std::string("s/") + name.bytes);
            renamed.push_back(std::string("s/r") + name.bytes);
            // Names that are not UTF-8 are the ones a zip must leave unmarked.
            if (!name.text) unmarked.push_back(stored.back());
        }
        const std::string arc = tmp / ("t" + std::to_string(n++) + "." + c.ext);
        // The password case is made by the program as well.
        const bool here = c.maker.empty() || c.maker == "-pX";
        const V password = c.maker == "-pX" ? V{"-pX"} : V{};
        // Appends the password, if any, to every command of the case, so extracting, renaming and
        // deleting can open the encrypted entries.
        const auto with = [&](V words) {
            words.insert(words.end(), password.begin(), password.end());
            return words;
        };
        if (here) {
            EXPECT_RUN_OK(Run(with({"a", arc, s, "-sdel"})));
            // Move mode removed the whole folder, which happens only when each file was stored
            // under its own bytes.
            EXPECT_FALSE(extracttest::Sh("test -e " + Quote(s)) == 0) << "every source is stored under its bytes";
        } else if (c.maker == "gnu") {
            ASSERT_EQ(extracttest::Sh("cd " + Quote(dir) + " && tar --format=pax -cf " + Quote(arc) + " s"), 0);
        } else if (c.maker == "infozip") {
            ASSERT_EQ(extracttest::Sh("cd " + Quote(dir) + " && zip -qr " + Quote(arc) + " s"), 0);
        } else {
            ASSERT_EQ(extracttest::Sh(c.maker + " " + Quote(arc) + " " + Quote(dir)), 0);
        }
        EXPECT_EQ(Stored(c.kind, arc), HexNames(stored));
        // The flag is checked only on zips the program wrote; the zip tool's marking is its own.
        if (here && std::string(c.kind) == "zip") {
            EXPECT_EQ(Shell("LC_ALL=C.UTF-8 /usr/bin/python3 " + Quote(unmarkedLister) + " " + Quote(arc) + " 2>&1"),
                      HexNames(unmarked));
        }

        const std::string dest = tmp / ("out" + std::to_string(n));
        EXPECT_RUN_OK(Run(with({"x", arc, "-o" + dest})));
        // Every name comes back as its exact bytes with its own content.
        EXPECT_EQ(extracttest::Tree(dest), tree);

        // Each file is renamed to the same name with "r" after the folder, all in one run.
        V rn{"rn", arc};
        for (const auto &name : kTrickyNames) {
            rn.push_back(std::string("s/") + name.bytes);
            rn.push_back(std::string("s/r") + name.bytes);
        }
        EXPECT_RUN_OK(Run(with(rn)));
        EXPECT_EQ(Stored(c.kind, arc), HexNames(renamed));
        V d{"d", arc};
        // Renamed holds the folder at index 0 and the 14 names at 1 to 14. Deleting indices 1, 3,
        // 5 … 13 removes the first name of each neighbouring pair, e.g. the NFD name but not the
        // NFC one beside it.
        for (size_t i = 1; i < renamed.size(); i += 2)
            d.push_back(renamed[i]);
        EXPECT_RUN_OK(Run(with(d)));
        // Left keeps the folder plus indices 2, 4 … 14: eight entries, which proves no deletion
        // took a look-alike neighbour with it.
        V left{renamed[0]};
        for (size_t i = 2; i < renamed.size(); i += 2)
            left.push_back(renamed[i]);
        EXPECT_EQ(Stored(c.kind, arc), HexNames(left));
    }
}

// A 7z holds text: every character beyond U+FFFF is stored as itself, whatever range its second
// UTF-16 half lies in, and its file goes in move mode; a name that is not text is stored with U+FFFD
// and its file stays.
TEST_F(ArchiveNames, SevenZipStoresEveryCharacterAndMovesOnlyWhatItStoresAsItIs) {
    const std::string s = tmp / "s";
    ASSERT_EQ(mkdir(s.c_str(), 0755), 0);
    std::map<std::string, std::string> tree{{"s", "d"}};
    std::set<std::string> left;
    int k = 0;
    for (const auto &name : kTrickyNames) {
        const std::string content = std::to_string(k++);
        ASSERT_TRUE(testsupport::WriteFile(s + "/" + name.bytes, content));
        // Only valid UTF-8 names are expected on disk after extraction; the other five are
        // expected to stay in the source folder.
        if (name.text) {
            tree[std::string("s/") + name.bytes] = "f:" + content;
        } else {
            left.insert(name.bytes);
        }
    }
    const std::string arc = tmp / "m.7z";
    CRecordingCallbacks cb;
    // One move-mode add of the whole folder into a 7z.
    const CArcCommandResult r = Run({"a", arc, s, "-sdel"}, cb);
    EXPECT_FALSE(r.Failed) << S(r.ErrorText);
    // Names stored in the U+FFFD form make the exit code a warning.
    EXPECT_EQ(r.ExitCode, kRunnerExit_Warning);
    // One rename is recorded for each name that is not text.
    EXPECT_EQ(cb.updateRenamed.size(), left.size());
    // The text files were moved; exactly the non-text ones remain in the source folder.
    EXPECT_EQ(testsupport::DirEntries(s), left);

    // bsdtar would list the NFD name as NFC: the names are checked on disk after x.
    const std::string dest = tmp / "out7";
    EXPECT_RUN_OK(Run({"x", arc, "-o" + dest}));
    std::map<std::string, std::string> got = extracttest::Tree(dest);
    // Operator[] inserts an empty value for a missing name, so a missing file shows up as a
    // mismatch, labelled with its hex.
    for (const auto &entry : tree)
        EXPECT_EQ(got[entry.first], entry.second) << Hex(entry.first);
}

TEST_F(ArchiveNames, NamesStoredWithADotFolderAnswerToTheListedAndTheBareName) {
    const std::string s = tmp / "dot";
    ASSERT_EQ(mkdir(s.c_str(), 0755), 0);
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        ASSERT_TRUE(testsupport::WriteFile(s + "/" + name, std::string(name) + "\n"));
    const std::string arc = tmp / "t.tar";
    // Tar run on "." stores every item with a leading "./", including the folder itself.
    ASSERT_EQ(extracttest::Sh("tar -cf " + Quote(arc) + " -C " + Quote(s) + " ."), 0);
    ASSERT_EQ(ListArchive(arc), (V{"./", "./a.txt", "./b.txt", "./c.txt", "./d.txt"}));

    // One file is deleted by its listed name with "./" and the other by its bare name; both match.
    EXPECT_RUN_OK(Run({"d", arc, "./a.txt"}));
    EXPECT_RUN_OK(Run({"d", arc, "b.txt"}));
    EXPECT_EQ(ListArchive(arc), (V{"./", "./c.txt", "./d.txt"}));

    // The new name is stored as given: "./e.txt" keeps the prefix and "f.txt" is stored without
    // it.
    EXPECT_RUN_OK(Run({"rn", arc, "./c.txt", "./e.txt"}));
    EXPECT_RUN_OK(Run({"rn", arc, "d.txt", "f.txt"}));
    EXPECT_EQ(ListArchive(arc), (V{"./", "./e.txt", "f.txt"}));
    // The renamed item keeps the data of c.txt.
    EXPECT_EQ(MemberData(arc, "./e.txt"), "c.txt\n");

    EXPECT_RUN_OK(Run({"x", arc, "-o" + out, "./e.txt"}));
    // Extracted by its listed name, the item lands at the top of the output folder.
    EXPECT_EQ(extracttest::Tree(out), (std::map<std::string, std::string>{{"e.txt", "f:c.txt\n"}}));
}

// A name given to d, or to x and l, matches stored items by its whole path with its "." and ".."
// parts resolved: the leading folder a disk scan would start from means nothing inside the archive.
TEST_F(CommandRunner, DeleteMatchesANameByItsWholePathWithDotPartsResolved) {
    const std::string s = tmp / "p";
    // Source tree: a.txt, b.txt and d/c.txt.
    ASSERT_EQ(extracttest::Sh("mkdir -p " + Quote(s + "/d") + " && cd " + Quote(s) +
                              " && echo a > a.txt && echo b > b.txt && echo c > d/c.txt"),
              0);
    const V all{"a.txt", "b.txt", "d/", "d/c.txt"};
    const struct {
        const char *name;
        V left;      // after d
        V extracted; // the files x makes
    } cases[] = {
        {"./nosuch/*", all, {}},
        {"x/./*", all, {}},
        {"./d/*.txt", {"a.txt", "b.txt", "d/"}, {"d/c.txt"}},
        {"./d/c.txt", {"a.txt", "b.txt", "d/"}, {"d/c.txt"}},
        {"./a.txt", {"b.txt", "d/", "d/c.txt"}, {"a.txt"}},
        {"d/../b.txt", {"a.txt", "d/", "d/c.txt"}, {"b.txt"}},
        {"d/./c.txt", {"a.txt", "b.txt", "d/"}, {"d/c.txt"}},
    };
    for (const char *kind : {"zip", "tar"}) {
        const std::string made = tmp / (std::string("made.") + kind);
        const std::string maker = std::string(kind) == "zip" ? "zip -qr " : "tar -cf ";
        // Both archives are made by outside tools from inside p, so the stored paths carry no
        // leading folder.
        ASSERT_EQ(extracttest::Sh("cd " + Quote(s) + " && " + maker + Quote(made) + " a.txt b.txt d"), 0);
        ASSERT_EQ(ListArchive(made), all);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(kind) + " " + c.name);
            const std::string arc = tmp / (std::string("p.") + kind);
            // Each case starts from a fresh copy, because the delete below changes the archive.
            ASSERT_EQ(extracttest::Sh("cp " + Quote(made) + " " + Quote(arc)), 0);
            const std::string to = tmp / "x";
            // The output folder is cleared so that only this case's files are counted.
            ASSERT_EQ(extracttest::Sh("rm -rf " + Quote(to)), 0);
            EXPECT_RUN_OK(Run({"x", arc, "-o" + to, c.name}));
            V files;
            for (const auto &e : extracttest::Tree(to))
                if (e.second.compare(0, 2, "f:") == 0) files.push_back(e.first);
            EXPECT_EQ(files, c.extracted);
            // The same name given to d removes exactly what x extracted.
            EXPECT_RUN_OK(Run({"d", arc, c.name}));
            EXPECT_EQ(ListArchive(arc), c.left);
        }
    }
    // The disk side keeps its folder: "./d/c.txt" adds c.txt, which a second add finds and updates.
    const std::string arc = tmp / "q.zip";
    CArcCommandResult first, second;
    {
        // Runs from inside p, so "./d/c.txt" is a path relative to it.
        CInFolder in(s);
        first = Run({"a", arc, "./d/c.txt"});
        second = Run({"u", arc, "./d/c.txt"});
    }
    EXPECT_RUN_OK(first);
    EXPECT_RUN_OK(second);
    // The update matched the item the first add stored, so it stays a single entry instead of
    // becoming a second one.
    EXPECT_EQ(ListArchive(arc), V{"c.txt"});
}

TEST_F(ArchiveNames, NamesThatAreNotUtf8KeepTheirBytesWhereTheFormatCan) {
    // Two names that a Latin-1 reading of the first would make equal; they must stay two files.
    const std::string bad = "bad\xFF\xFEname", latin = "bad\xC3\xBF\xC3\xBEname"; // the bytes, and them read as Latin-1
    const std::string s = tmp / "s";
    ASSERT_EQ(mkdir(s.c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(s + "/" + bad, "raw\n"));
    ASSERT_TRUE(testsupport::WriteFile(s + "/" + latin, "latin\n"));
    const std::map<std::string, std::string> both{{bad, "f:raw\n"}, {latin, "f:latin\n"}};

    // Formats that hold bytes store them; a tar gives them back on extraction.
    for (const char *kind : {"tar", "zip"}) {
        SCOPED_TRACE(kind);
        const std::string arc = tmp / (std::string("i.") + kind);
        // Both files are added in one run; nothing may merge them.
        EXPECT_RUN_OK(Run({"a", arc, s + "/" + bad, s + "/" + latin}));
        // Tar and zip store both names as their exact bytes.
        EXPECT_EQ(Stored(kind, arc), HexNames({bad, latin}));
    }
    const std::string tar = tmp / "i.tar";
    // The tar gives both names back on extraction as their bytes, each with its own content.
    EXPECT_RUN_OK(Run({"x", tar, "-o" + out}));
    EXPECT_EQ(extracttest::Tree(out), both);
    // A new name that is not UTF-8 is also stored as its bytes.
    EXPECT_RUN_OK(Run({"rn", tar, bad, "re\xFFnamed"}));
    EXPECT_EQ(Stored("tar", tar), HexNames({"re\xFFnamed", latin}));
    EXPECT_RUN_OK(Run({"d", tar, "re\xFFnamed"}));
    EXPECT_EQ(Stored("tar", tar), HexNames({latin}));

    // A tar made by bsdtar from the same folder extracts to the same bytes.
    const std::string peer = tmp / "peer.tar", peerOut = tmp / "peer";
    // bsdtar stores the same folder; extracting its archive must give the same two files.
    ASSERT_EQ(extracttest::Sh("cd " + Quote(s) + " && bsdtar -cf " + Quote(peer) + " *"), 0);
    EXPECT_RUN_OK(Run({"x", peer, "-o" + peerOut}));
    EXPECT_EQ(extracttest::Tree(peerOut), both);

    // 7z holds text only: the name is stored with U+FFFD in place of each byte, with a warning that
    // names the file and what it was stored as; the file itself was read.
    const std::string sz = tmp / "i.7z";
    CRecordingCallbacks cb;
    const CArcCommandResult r = Run({"a", sz, s + "/" + bad}, cb);
    EXPECT_FALSE(r.Failed) << S(r.ErrorText);
    EXPECT_EQ(r.ExitCode, kRunnerExit_Warning);
    // No open error: the file's data was read, and only its name changed.
    EXPECT_TRUE(cb.updateOpenErrors.empty());
    // The record pairs the full source path with the stored name, which has the folder prefix
    // removed.
    EXPECT_EQ(cb.updateRenamed, V{s + "/" + bad + " -> bad\xEF\xBF\xBD\xEF\xBF\xBDname"});
    EXPECT_EQ(Stored("7z", sz), HexNames({"bad\xEF\xBF\xBD\xEF\xBF\xBDname"}));
}
