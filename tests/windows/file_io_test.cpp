/*
 * Exercises the file input/output wrappers over POSIX descriptors: reading, writing, seeking and
 * truncating, open dispositions, symbolic-link handling, times applied at close, names that are
 * not valid UTF-8, and steps run through RunUnsplit. Most tests work inside the fixture's
 * temporary directory and check the wrapper's results against direct system calls such as stat,
 * open and fcntl. Many tests set errno to zero before a call, so the errno they assert can only
 * come from that call. The last test forks a child and steers it with two pipes, so the parent
 * decides exactly when the child's steps start.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "windows/file_layer_fixture.h"
#include "common/StringConvert.h"
#include "windows/FileFind.h"
#include "windows/FileIO.h"
#include "windows/TimeUtils.h"

using namespace NWindows::NFile;
using namespace testsupport;

namespace {

using FileIOTest = FileLayerTest;

// Reads from the current position to the end by looping until Read reports zero bytes. A failed
// Read turns the whole result into the marker "<error>", so the comparison fails visibly. With the
// 7-byte buffer, a 14-byte file takes reads of 7, 7 and 0 bytes.
std::string ReadAll(NIO::CInFile &f) {
    std::string res;
    char buf[7]; // small on purpose: several reads per file
    for (;;) {
        UInt32 n = 0;
        if (!f.Read(buf, sizeof(buf), n)) return "<error>";
        if (n == 0) return res;
        res.append(buf, n);
    }
}

// FILETIME counts 100-nanosecond units from 1601. Adding the 11644473600 seconds between 1601 and
// 1970 first keeps pre-1970 (negative) seconds valid. For example, -1 gives 11644473599 *
// 10000000.
FILETIME FromUnix(Int64 seconds) {
    FILETIME ft;
    NWindows::NTime::UInt64ToFileTime((UInt64)(seconds + 11644473600LL) * 10000000u, ft);
    return ft;
}

} // namespace

TEST_F(FileIOTest, WriteReadSeekAndLength) {
    NIO::COutFile out;
    ASSERT_TRUE(out.Create(P("f"), false));
    UInt32 n = 0;
    ASSERT_TRUE(out.Write("hello world", 11, n));
    EXPECT_EQ(n, 11u);
    UInt64 len = 0, pos = 0;
    ASSERT_TRUE(out.GetLength(len));
    EXPECT_EQ(len, 11u);
    ASSERT_TRUE(out.SetLength(5));
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(ReadFile(tmp / "f"), "hello");

    NIO::CInFile in;
    ASSERT_TRUE(in.Open(P("f")));
    // Origin 2 counts from the end: 5 - 2 = 3, so two bytes remain to read.
    ASSERT_TRUE(in.Seek(-2, 2, pos));
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(ReadAll(in), "lo");
    // The one-argument Seek is absolute, so this rewinds to the start and the whole text reads
    // again.
    ASSERT_TRUE(in.Seek((UInt64)0, pos));
    EXPECT_EQ(ReadAll(in), "hello");
    // A zero-length read with a null buffer succeeds and sets the count to zero.
    EXPECT_TRUE(in.Read(nullptr, 0, n));
    EXPECT_EQ(n, 0u);
}

// A default-constructed handle has no descriptor, so each call fails with EBADF, and Write also
// clears its out count from 1 to 0. Close on a handle that was never opened still succeeds.
TEST_F(FileIOTest, ClosedHandleReportsBadDescriptor) {
    NIO::COutFile out;
    UInt32 n = 1;
    UInt64 v;
    errno = 0;
    EXPECT_FALSE(out.Write("x", 1, n));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(n, 0u);
    errno = 0;
    EXPECT_FALSE(out.GetLength(v));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(out.SetMTime(nullptr));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(out.Close());
    NIO::CInFile in;
    errno = 0;
    EXPECT_FALSE(in.Read(&v, 1, n));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    // A failed Open passes on the system's ENOENT and leaves the handle closed.
    EXPECT_FALSE(in.Open(P("missing")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(in.IsOpen());
}

// A close that fails still releases the handle: the number may already belong to another file.
TEST_F(FileIOTest, FailedCloseStillReleasesTheDescriptor) {
    // The subclass exposes the protected descriptor field so the test can close it underneath the
    // wrapper.
    struct PeekFile : NIO::COutFile {
        int Fd() const { return _fd; }
    } out;
    ASSERT_TRUE(out.Create(P("a"), false));
    const int fd = out.Fd();
    ASSERT_EQ(close(fd), 0); // the descriptor goes behind the handle's back
    errno = 0;
    // Close fails with EBADF, yet the handle is still marked closed.
    EXPECT_FALSE(out.Close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(out.IsOpen());

    // POSIX open returns the lowest free descriptor, so the released number is reused by an
    // unrelated file.
    const int other = open((tmp / "a").c_str(), O_RDONLY);
    ASSERT_EQ(other, fd); // the lowest free number comes back
    // A second Close on the released handle succeeds without touching that number; fcntl returning
    // 0 shows other is still open.
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(fcntl(other, F_GETFD), 0) << "the other file's descriptor was closed";
    close(other);
}

TEST_F(FileIOTest, DispositionsCreateReplaceAndRefuse) {
    ASSERT_TRUE(WriteFile(tmp / "long", "0123456789"));
    NIO::COutFile out;
    UInt32 n;
    // Create-always replaces the whole file: no old tail survives.
    ASSERT_TRUE(out.Create(P("long"), true));
    ASSERT_TRUE(out.Write("abc", 3, n));
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(ReadFile(tmp / "long"), "abc");

    // Create-new (under both names) fails on an existing file.
    errno = 0;
    EXPECT_FALSE(out.CreateAlways(P("long"), 0));
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_FALSE(out.Create(P("long"), false));
    EXPECT_EQ(errno, EEXIST);

    // Open-always keeps the content; open-existing needs the file.
    ASSERT_TRUE(out.Open(P("long"), OPEN_ALWAYS));
    ASSERT_TRUE(out.Write("X", 1, n));
    ASSERT_TRUE(out.Close());
    // Open-always starts at offset zero without truncating, so writing "X" over "abc" gives "Xbc".
    EXPECT_EQ(ReadFile(tmp / "long"), "Xbc");
    errno = 0;
    EXPECT_FALSE(out.Open(P("none"), OPEN_EXISTING));
    EXPECT_EQ(errno, ENOENT);

    // New files get 0666 less the umask.
    ASSERT_TRUE(out.Create(P("new"), false));
    ASSERT_TRUE(out.Close());
    // Masking with 0777 ignores the file-type bits; with a umask of 022, 0666 gives 0644.
    EXPECT_EQ(ModeOf(tmp / "new") & 0777, (mode_t)(0666 & ~gbl_umask.current_umask));
}

// By default, opening a symbolic link for reading yields the link's own text ("target", 6 bytes)
// instead of the target's content, and seeking works within that text.
TEST_F(FileIOTest, SymbolicLinkOpenedForReadingIsItsLinkText) {
    ASSERT_TRUE(WriteFile(tmp / "target", "target content"));
    ASSERT_EQ(symlink("target", (tmp / "link").c_str()), 0);

    NIO::CInFile in;
    ASSERT_TRUE(in.Open(P("link")));
    UInt64 len = 0, pos = 0;
    ASSERT_TRUE(in.GetLength(len));
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(ReadAll(in), "target");
    ASSERT_TRUE(in.Seek(2, 0, pos));
    EXPECT_EQ(ReadAll(in), "rget");
    // Seeking past the end from the current position (origin 1) is clamped to the text length of 6
    // instead of failing.
    ASSERT_TRUE(in.Seek(100, 1, pos));
    EXPECT_EQ(pos, 6u); // clamped to the text
    errno = 0;
    // Seeking before the start (-7 from an end of 6 gives -1) fails with EINVAL, and so does the
    // unknown origin 5.
    EXPECT_FALSE(in.Seek(-7, 2, pos));
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_FALSE(in.Seek(0, 5, pos));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(in.Close());

    // Followed, or with the global flag off, the target is read.
    ASSERT_TRUE(in.Open(P("link"), true));
    EXPECT_EQ(ReadAll(in), "target content");
    // With global_use_lstat cleared, the default Open follows the link as well.
    global_use_lstat = 0;
    ASSERT_TRUE(in.Open(P("link")));
    EXPECT_EQ(ReadAll(in), "target content");
}

// Opens for writing never follow a link. Dispositions that keep an existing file fail on both a
// live and a dangling link, and neither the link nor its target changes.
TEST_F(FileIOTest, WritingNeverGoesThroughALink) {
    ASSERT_TRUE(WriteFile(tmp / "target", "keep me"));
    ASSERT_EQ(symlink("target", (tmp / "link").c_str()), 0);
    ASSERT_EQ(symlink("absent", (tmp / "dangling").c_str()), 0);
    NIO::COutFile out;

    // Dispositions that do not replace the file leave the link and its target alone.
    errno = 0;
    EXPECT_FALSE(out.Create(P("link"), false));
    EXPECT_EQ(errno, EEXIST);
    // ELOOP is the errno a no-follow open gives when the path is a symbolic link.
    EXPECT_FALSE(out.Open(P("link"), OPEN_EXISTING));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(out.Open(P("link"), OPEN_ALWAYS));
    EXPECT_FALSE(out.Create(P("dangling"), false));
    EXPECT_FALSE(out.Open(P("dangling"), OPEN_ALWAYS));
    EXPECT_TRUE(S_ISLNK(ModeOf(tmp / "link")));
    EXPECT_TRUE(S_ISLNK(ModeOf(tmp / "dangling")));
    // The failed opens must not create the dangling link's target.
    EXPECT_FALSE(Exists(tmp / "absent"));

    // Create-always replaces the link itself by a regular file.
    UInt32 n;
    ASSERT_TRUE(out.Create(P("link"), true));
    ASSERT_TRUE(out.Write("new", 3, n));
    ASSERT_TRUE(out.Close());
    EXPECT_TRUE(S_ISREG(ModeOf(tmp / "link")));
    EXPECT_EQ(ReadFile(tmp / "link"), "new");
    // Only the link was replaced; the target keeps its old content.
    EXPECT_EQ(ReadFile(tmp / "target"), "keep me");
}

// /dev/full can be opened, but every write to it fails as on a full disk. Write returns false,
// sets errno and resets the count from 7 to 0.
TEST_F(FileIOTest, FullDiskWriteFailsWithNoSpace) {
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    NIO::COutFile out;
    ASSERT_TRUE(out.Open(L"/dev/full", OPEN_EXISTING));
    UInt32 n = 7;
    errno = 0;
    EXPECT_FALSE(out.Write("data", 4, n));
    EXPECT_EQ(errno, 28);
    EXPECT_EQ(n, 0u);
    out.Close();
    EXPECT_FALSE(out.IsOpen());
}

// Times given to SetMTime or SetTime are held and applied when Close runs, after the last write,
// so the write does not overwrite them.
TEST_F(FileIOTest, TimesAreAppliedAtCloseIncludingBefore1970) {
    ASSERT_TRUE(WriteFile(tmp / "t", ""));
    // Both times start at 1000000000 so an access time left untouched can be recognised.
    struct timespec ts[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tmp / "t").c_str(), ts, 0), 0);

    NIO::COutFile out;
    ASSERT_TRUE(out.Open(P("t"), OPEN_EXISTING));
    UInt32 n;
    ASSERT_TRUE(out.Write("abc", 3, n));
    // Ten 365-day years plus 12345 seconds before 1970 exercises negative Unix seconds.
    const FILETIME old = FromUnix(-86400 * 365 * 10 - 12345); // 1960
    ASSERT_TRUE(out.SetMTime(&old));
    ASSERT_TRUE(out.Close());
    struct stat st;
    ASSERT_EQ(stat((tmp / "t").c_str(), &st), 0);
    EXPECT_EQ((Int64)st.st_mtime, -86400 * 365 * 10 - 12345);
    EXPECT_EQ((Int64)st.st_atime, 1000000000); // no access time given: untouched

    NFind::CFileInfo fi;
    ASSERT_TRUE(fi.Find(P("t")));
    // Reading the time back through CFileInfo must give the same FILETIME, so the conversion
    // round-trips before 1970 too.
    EXPECT_EQ(NWindows::NTime::FileTimeToUInt64(fi.MTime), NWindows::NTime::FileTimeToUInt64(old));

    const FILETIME a = FromUnix(1234567890);
    const FILETIME m = FromUnix(1500000000);
    ASSERT_TRUE(out.Open(P("t"), OPEN_EXISTING));
    // The first argument is null, so no creation time is set; the access and modification times
    // both land at close.
    ASSERT_TRUE(out.SetTime(nullptr, &a, &m));
    ASSERT_TRUE(out.Close());
    ASSERT_EQ(stat((tmp / "t").c_str(), &st), 0);
    EXPECT_EQ((Int64)st.st_atime, 1234567890);
    EXPECT_EQ((Int64)st.st_mtime, 1500000000);
}

// The name's last byte is not valid UTF-8. Enumeration returns it as a wide character built from
// that byte (0xE9 becomes 0xDCE9), and Open must turn it back into the original bytes.
TEST_F(FileIOTest, UndecodableNameIsOpenedUnderItsByteForm) {
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    global_use_utf16_conversion = 1;
    ASSERT_TRUE(WriteFile(tmp / "caf\xE9", "latin"));
    NFind::CEnumerator e(W(tmp.Path()) + L"/*");
    NFind::CFileInfo fi;
    ASSERT_TRUE(e.Next(fi));
    EXPECT_STREQ(fi.Name.Ptr(), L"caf\xDCE9");
    NIO::CInFile in;
    ASSERT_TRUE(in.Open(W(tmp.Path()) + L"/" + fi.Name));
    EXPECT_EQ(ReadAll(in), "latin");
    // Resets the process locale so later tests convert names under "C".
    setlocale(LC_ALL, "C");
}

namespace {
// Holds what the child's steps need. The child signals on Started, a write end, and waits on Go, a
// read end; Source receives the unnamed file's link path, and A and B are the two names to link.
struct CUnsplitSteps {
    int Started, Go; // pipe ends
    char Source[32];
    std::string A, B;
};

// Signals the parent, blocks until told to go, then links the same file under A and then under B.
// Return codes 1, 2 and 3 show which step failed, and 7 means both links were made.
int LinkTwiceAfterGo(void *arg) {
    CUnsplitSteps &s = *static_cast<CUnsplitSteps *>(arg);
    char c = 1;
    if (write(s.Started, &c, 1) != 1 || read(s.Go, &c, 1) != 1) return 1;
    // AT_SYMLINK_FOLLOW makes linkat resolve Source if it is a symbolic link, so the new name
    // refers to the file itself.
    if (linkat(AT_FDCWD, s.Source, AT_FDCWD, s.A.c_str(), AT_SYMLINK_FOLLOW) != 0) return 2;
    return linkat(AT_FDCWD, s.Source, AT_FDCWD, s.B.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 7 : 3;
}
} // namespace

// Steps run as one: a kill of the process while they run does not stop them half-way; they finish, and what they
// return comes back when nothing stops them.
TEST_F(FileIOTest, UnsplitStepsOutliveAKillOfTheProcess) {
    // Runs once with the child killed while it waits inside its steps, and once left alone. In the
    // killed run, A must not exist before go is written, yet both names appear afterwards. In the
    // other run, the steps' return value 7 becomes the child's exit status.
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "not killed");
        int started[2], go[2];
        ASSERT_EQ(pipe(started), 0);
        ASSERT_EQ(pipe(go), 0);
        const std::string a = tmp / (killed ? "a1" : "a2"), b = tmp / (killed ? "b1" : "b2");
        // Flushes stdio buffers so that buffered output is not written twice, once by each process
        // after fork.
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            NIO::COutFile out;
            UInt32 n = 0;
            // The child exits with 10 if the unnamed file cannot be created or fully written.
            if (!out.CreateUnnamed(W(tmp.Path())) || !out.Write("data", 4, n) || n != 4) _exit(10);
            CUnsplitSteps s{started[1], go[0], {}, a, b};
            out.UnnamedLinkSource(s.Source);
            _exit(NIO::RunUnsplit(LinkTwiceAfterGo, &s));
        }
        // The parent closes the ends it does not use, so each pipe connects only the two intended
        // sides.
        close(started[1]);
        close(go[0]);
        char c = 0;
        ASSERT_EQ(read(started[0], &c, 1), 1);
        if (killed) kill(pid, SIGKILL);
        int status = 0;
        if (killed) {
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_FALSE(Exists(a));
        }
        ASSERT_EQ(write(go[1], &c, 1), 1);
        if (!killed) {
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
        }
        // Polls up to 500 times at 10 ms, about 5 seconds, for the second link, because in the
        // killed run nothing waits for the steps to finish.
        for (int i = 0; i < 500 && !Exists(b); i++)
            usleep(10000);
        EXPECT_EQ(ReadFile(a), "data");
        EXPECT_EQ(ReadFile(b), "data");
        close(started[0]);
        close(go[1]);
    }
}
