#pragma once

// Helpers shared by the test programs: bounded waits, real folders under /tmp, files read and
// written with the system's own calls (so that a fault in the code under test cannot hide behind
// its own clean-up), string conversions and shell commands.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/MyString.h"
#include "common/UTFConvert.h"

namespace testsupport {

// Every wait of a test is bounded here, never by the code under test, so a fault fails the
// test instead of hanging it.
template <typename Pred> bool WaitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

class TempFolder {
public:
    explicit TempFolder(const char *base = "/tmp") {
        std::string templ = std::string(base) + "/tarnova-files-XXXXXX";
        char *p = mkdtemp(&templ[0]);
        if (p) path_ = p;
    }
    ~TempFolder() {
        if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string &Path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Bytes widened one per unit: exact for ASCII, and the form the layer gives undecodable names.
inline UString W(const std::string &s) {
    UString u;
    u.SetFromAscii(s.c_str());
    return u;
}

// The reverse of W: each unit cut to one byte.
inline std::string A(const UString &u) {
    std::string s;
    for (unsigned i = 0; i < u.Len(); i++)
        s += (char)u[i];
    return s;
}

inline std::string A(const wchar_t *s) {
    return s ? A(UString(s)) : std::string("<null>");
}

// UTF-8 to and from the string type of the core.
inline UString U(const std::string &s) {
    UString u;
    ConvertUTF8ToUnicode(AString(s.c_str()), u);
    return u;
}

inline std::string S(const UString &u) {
    AString a;
    ConvertUnicodeToUTF8(u, a);
    return std::string(a.Ptr(), a.Len());
}

inline UStringVector Words(const std::vector<std::string> &words) {
    UStringVector v;
    for (const std::string &w : words)
        v.Add(U(w));
    return v;
}

inline std::wstring Join(const UStringVector &v, const wchar_t *sep = L"|") {
    std::wstring s;
    FOR_VECTOR(i, v) {
        if (i != 0) s += sep;
        s += v[i].Ptr();
    }
    return s;
}

// "[a][b]": each part in brackets, so that empty parts show.
inline std::wstring Bracketed(const UStringVector &parts) {
    std::wstring s;
    FOR_VECTOR(i, parts) {
        s += L"[";
        s += parts[i].Ptr();
        s += L"]";
    }
    return s;
}

inline bool WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    const bool ok = write(fd, content.data(), content.size()) == (ssize_t)content.size();
    return close(fd) == 0 && ok;
}

inline std::string ReadFile(const std::string &path) {
    std::string res;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        res.append(buf, (size_t)n);
    close(fd);
    return res;
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The names in a folder, without "." and ".."; empty if it cannot be read.
inline std::set<std::string> DirEntries(const std::string &dir) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

// Every entry below a folder: relative path -> "f:content", "d", or "l:target".
inline void ListTree(const std::string &root, const std::string &rel, std::map<std::string, std::string> &out) {
    for (const std::string &name : DirEntries(root + (rel.empty() ? "" : "/" + rel))) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        const std::string full = root + "/" + r;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t n = readlink(full.c_str(), buf, sizeof(buf));
            out[r] = "l:" + std::string(buf, n > 0 ? (size_t)n : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[r] = "d";
            ListTree(root, r, out);
        } else
            out[r] = "f:" + ReadFile(full);
    }
}

inline std::map<std::string, std::string> Tree(const std::string &root) {
    std::map<std::string, std::string> m;
    ListTree(root, "", m);
    return m;
}

// The running test program, for tests that start themselves again (as another user, under limits).
inline std::string SelfExe() {
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (len <= 0) return std::string();
    self[len] = 0;
    return self;
}

// Exit code of a shell command, -1 if it did not exit normally.
inline int Sh(const std::string &cmd) {
    const int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Output of a shell command; the exit status goes to *status.
inline std::string Shell(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return "<popen failed>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    const int st = pclose(f);
    if (status) *status = st;
    return out;
}

// What a child started as another user needs, copied into a fresh folder under /tmp that every user may
// enter: the running test program, the plug-ins of the build's program folder and the leak suppressions.
// The checkout itself may sit in a folder closed to others (a clone under /root), and so may the
// current folder, so the child also starts in the copy's folder.
class ReachableChild {
public:
    ReachableChild() {
        if (!folder_.Ok() || chmod(folder_.Path().c_str(), 0755) != 0) return;
        exe_ = folder_ / "self";
        if (!CopyTo(SelfExe(), exe_, 0755)) return;
        env_ = " TARNOVA_TEST_OUTPUT_DIR=" + folder_.Path() + "/bin";
        if (mkdir((folder_ / "bin").c_str(), 0755) != 0) return;
        if (const char *out = getenv("TARNOVA_TEST_OUTPUT_DIR"))
            for (const std::string &name : DirEntries(out))
                if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 &&
                    !CopyTo(std::string(out) + "/" + name, folder_ / ("bin/" + name), 0755))
                    return;
        if (const char *lsan = getenv("LSAN_OPTIONS")) {
            std::string options = lsan;
            const size_t at = options.find("suppressions=");
            if (at != std::string::npos) {
                const size_t from = at + 13, to = options.find(':', from);
                const std::string supp = options.substr(from, to == std::string::npos ? to : to - from);
                if (!CopyTo(supp, folder_ / "lsan.supp", 0644)) return;
                options.replace(from, supp.size(), folder_ / "lsan.supp");
            }
            env_ += " LSAN_OPTIONS='" + options + "'";
        }
        ok_ = true;
    }

    bool Ok() const { return ok_; }
    // Runs the copy of this program as another user: "<prefix> setpriv ... " + Exe() + " --gtest_filter=...".
    std::string Prefix() const { return "cd " + folder_.Path() + " && env" + env_; }
    const std::string &Exe() const { return exe_; }

private:
    static bool CopyTo(const std::string &from, const std::string &to, mode_t mode) {
        const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return false;
        const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        bool ok = out >= 0;
        char buf[1 << 16];
        while (ok) {
            const ssize_t n = read(in, buf, sizeof(buf));
            if (n == 0) break;
            ok = n > 0 && write(out, buf, (size_t)n) == n;
        }
        if (out >= 0 && close(out) != 0) ok = false;
        close(in);
        return ok && chmod(to.c_str(), mode) == 0;
    }

    TempFolder folder_;
    std::string exe_, env_;
    bool ok_ = false;
};

// A password whose ZipCrypto check byte, for every encrypted file of the zip, is accepted (accepted) or
// turned away (else), base itself where it is. A wrong password passes that one-byte check about once
// in 256 for a file and then fails only as bad data: a test names the outcome it wants rather than
// leave it to chance. The check byte is the time's with a data descriptor, else the CRC's (as readers
// take it); a rejected password is turned away by both.
inline std::string ZipCryptoPasswordChecked(const std::string &zip, bool accepted, const std::string &base) {
    return Shell(
        "/usr/bin/python3 -c \"import sys, zipfile as Z\nz = Z.ZipFile(sys.argv[1]); f = z.fp\n"
        "def H(i):\n f.seek(i.header_offset); h = f.read(30)\n"
        " f.seek(i.header_offset + 30 + int.from_bytes(h[26:28], 'little') + int.from_bytes(h[28:30], 'little'))\n"
        " return f.read(12)\n"
        "def Ok(p, i):\n b = Z._ZipDecrypter(p)(H(i))[11]\n"
        " if sys.argv[3] == '1': return b == ((i._raw_time >> 8) & 255 if i.flag_bits & 8 else i.CRC >> 24)\n"
        " return b not in ((i._raw_time >> 8) & 255, i.CRC >> 24)\n"
        "for n in range(100000):\n p = (sys.argv[2] + (str(n) if n else '')).encode()\n"
        " if all(Ok(p, i) for i in z.infolist() if i.flag_bits & 1):\n"
        "  print(p.decode(), end=''); break\n\" '" +
        zip + "' '" + base + "' " + (accepted ? "1" : "0"));
}
inline std::string ZipCryptoRejectedPassword(const std::string &zip, const std::string &base = "wrong") {
    return ZipCryptoPasswordChecked(zip, false, base);
}

// f1.txt, f2.txt and f3.txt ("one", "two", "three") in an archive damaged after the first item, made by python's own
// modules: "tar" (GNU) with a wrong checksum in the second header, "zip" with the second central directory entry's
// signature broken, "zip-local" with the second local header's signature broken (the directory is intact). "zip-crc"
// has an intact structure and a wrong byte in the second item's stored data.
inline bool MakeDamagedArchive(const std::string &path, const std::string &damage) {
    const std::string py = R"PY(
import io, sys, tarfile, zipfile
path, damage = sys.argv[1], sys.argv[2]
items = (('f1.txt', b'one'), ('f2.txt', b'two'), ('f3.txt', b'three'))
b = io.BytesIO()
if damage == 'tar':
    with tarfile.open(fileobj=b, mode='w', format=tarfile.GNU_FORMAT) as t:
        for n, d in items:
            i = tarfile.TarInfo(n)
            i.size = len(d)
            t.addfile(i, io.BytesIO(d))
    d = bytearray(b.getvalue())
    d[1024 + 148] ^= 1
else:
    with zipfile.ZipFile(b, 'w', zipfile.ZIP_STORED) as z:
        for n, c in items:
            z.writestr(n, c)
    d = bytearray(b.getvalue())
    if damage == 'zip':
        at = d.find(b'PK\x01\x02', d.find(b'PK\x01\x02') + 1)
        d[at + 3] = 9
    elif damage == 'zip-local':
        at = d.find(b'PK\x03\x04', d.find(b'PK\x03\x04') + 1)
        d[at + 3] = 9
    else:
        d[d.find(b'two')] ^= 1
open(path, 'wb').write(d)
)PY";
    const std::string script = path + ".py";
    if (!WriteFile(script, py)) return false;
    const int rc = Sh("/usr/bin/python3 '" + script + "' '" + path + "' " + damage);
    unlink(script.c_str());
    return rc == 0;
}

// While it lives, no file of this process grows past the limit: a write beyond it fails with
// EFBIG instead of raising SIGXFSZ, as a disk that takes no more would fail it.
class CFileSizeLimit {
    struct rlimit _old;
    void (*_oldSignal)(int);

public:
    explicit CFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_old);
        _oldSignal = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = _old;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~CFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_old);
        signal(SIGXFSZ, _oldSignal);
    }
    CFileSizeLimit(const CFileSizeLimit &) = delete;
    CFileSizeLimit &operator=(const CFileSizeLimit &) = delete;
};

// A command that lists a zip's entries, one "name cipher" line each: none, zipcrypto, or aes128,
// aes192, aes256 from the AES field's strength byte. The zip's path goes after it.
inline std::string ZipCiphersCommand() {
    return "/usr/bin/python3 -c \"import sys, zipfile, struct\n"
           "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
           "    x, k = i.extra, 'zipcrypto' if i.flag_bits & 1 else 'none'\n"
           "    while len(x) >= 4:\n"
           "        t, n = struct.unpack('<HH', x[:4])\n"
           "        if t == 0x9901 and n >= 7: k = 'aes%d' % (64 + 64 * x[8])\n"
           "        x = x[4 + n:]\n"
           "    print(i.filename, k)\" ";
}

// The local time zone is UTC while one of these lives, so that times that pass through local time
// (a zip's DOS date) read the same on every machine; the zone before comes back after.
struct CUtcZone {
    const char *old = getenv("TZ");
    const std::string saved = old ? old : "";
    CUtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~CUtcZone() {
        if (old)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    CUtcZone(const CUtcZone &) = delete;
    CUtcZone &operator=(const CUtcZone &) = delete;
};

} // namespace testsupport
