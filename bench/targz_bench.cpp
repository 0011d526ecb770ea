// Extracting compressed tars: ours against "bsdtar -xf", both as whole processes started the same
// way (fork and exec, the archive in the page cache, an empty output folder), in alternating
// rounds; the medians are compared. Beside each ratio: the peak of what our run keeps, its peak
// resident memory and the bytes of files it holds open in the temporary folder, sampled while it
// runs. Four archives:
//   - a tar.gz of mixed data (half random bytes, half text that packs about 2:1), large-MiB big;
//   - a tar.gz of many small files;
//   - a tar.xz made with "xz -T0" and a tar.zst made with "zstd -T0" of 128 MiB of mixed data.
//
//   targz_bench [large-MiB [small-files [rounds]]]    (defaults 512, 20000 and 5)
//
// Our side is "extract_bench --only ARCHIVE FOLDER" from the folder of this program. The work
// folder is on /dev/shm where there is one, so that disk speed does not decide.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace benchsupport;

struct CRun {
    double seconds = -1; // negative when it failed
    long peakKiB = 0;
    unsigned long long peakTmpBytes = 0;
};

// Bytes of the regular files in the temporary folder that process pid holds open, named or not;
// the bench's own work folder does not count.
unsigned long long TmpBytesOpen(pid_t pid, const std::string &tmp, const std::string &own) {
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fdDir.c_str());
    if (!d) return 0;
    unsigned long long sum = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = fdDir + "/" + e->d_name;
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<size_t>(n));
        if (t.compare(0, tmp.size() + 1, tmp + "/") != 0 || t.compare(0, own.size(), own) == 0) continue;
        struct stat st;
        if (stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += static_cast<unsigned long long>(st.st_size);
    }
    closedir(d);
    return sum;
}

// One program run to its end, its /tmp use sampled every few milliseconds.
CRun RunProcess(const std::vector<std::string> &argv, const std::string &ownDir) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const char *tmpEnv = getenv("TMPDIR");
    const std::string tmp = tmpEnv && *tmpEnv ? tmpEnv : "/tmp";
    CRun r;
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return r;
    int status = 0;
    struct rusage usage;
    for (;;) {
        const pid_t w = wait4(pid, &status, WNOHANG, &usage);
        if (w == pid) break;
        if (w < 0) return r;
        const unsigned long long bytes = TmpBytesOpen(pid, tmp, ownDir);
        if (bytes > r.peakTmpBytes) r.peakTmpBytes = bytes;
        usleep(5000);
    }
    const double seconds = Now() - start;
    r.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) r.seconds = seconds;
    return r;
}

// Makes a tree of `files` files of about `fileBytes` each, 100 to a folder, in dir/tree. With mixed,
// every other file holds random bytes and the others random bytes written as hexadecimal text;
// otherwise all are text.
bool MakeTree(const std::string &dir, unsigned files, unsigned long long fileBytes, bool mixed) {
    const char *script =
        "import os, sys\n"
        "root, files, size, mixed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1'\n"
        "for i in range(files):\n"
        "    d = '%s/d%05d' % (root, i // 100)\n"
        "    os.makedirs(d, exist_ok=True)\n"
        "    with open('%s/file%07d.txt' % (d, i), 'wb') as f:\n"
        "        f.write(b'file %d\\n' % i)\n"
        "        left = size\n"
        "        while left > 0:\n"
        "            n = min(left, 1 << 20)\n"
        "            f.write(os.urandom(n) if mixed and i % 2 else os.urandom(n // 2).hex().encode())\n"
        "            left -= n\n";
    return Sh("/usr/bin/python3 -c \"" + std::string(script) + "\" '" + dir + "/tree' " + std::to_string(files) + " " +
              std::to_string(fileBytes) + (mixed ? " 1" : " 0")) == 0;
}

// Packs dir/tree into archive through filter (a command from stdin to stdout) and removes the tree.
bool Pack(const std::string &dir, const std::string &filter, const std::string &archive) {
    const bool ok = Sh("cd '" + dir + "/tree' && bsdtar -cf - . | " + filter + " > '" + archive + "'") == 0;
    RemoveTree(dir + "/tree");
    return ok;
}

struct CResult {
    double ours = -1, bsdtar = -1;
    long peakKiB = 0;
    unsigned long long peakTmpBytes = 0;
};

bool Compare(const std::string &dir, const std::string &archive, unsigned rounds, CResult &r) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return false;
    std::string extractBench(self, static_cast<size_t>(n));
    extractBench = extractBench.substr(0, extractBench.rfind('/')) + "/extract_bench";
    const std::string out = dir + "/out";
    Sh("cat '" + archive + "' > /dev/null");
    std::vector<double> ours, bsdtar;
    for (unsigned round = 0; round < rounds; round++) {
        for (int side = 0; side < 2; side++) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            RemoveTree(out);
            if (mkdir(out.c_str(), 0755) != 0) return false;
            const CRun run = oursNow ? RunProcess({extractBench, "--only", archive, out}, dir)
                                     : RunProcess({"bsdtar", "-xf", archive, "-C", out}, dir);
            if (run.seconds < 0) return false;
            (oursNow ? ours : bsdtar).push_back(run.seconds);
            if (oursNow) {
                r.peakKiB = std::max(r.peakKiB, run.peakKiB);
                r.peakTmpBytes = std::max(r.peakTmpBytes, run.peakTmpBytes);
            }
        }
    }
    RemoveTree(out);
    r.ours = Median(ours);
    r.bsdtar = Median(bsdtar);
    return true;
}

struct CCase {
    std::string name;
    std::string file;
    unsigned files;
    unsigned long long fileBytes;
    bool mixed;
    std::string filter;
    double goal;
};

} // namespace

int main(int argc, char **argv) {
    const unsigned largeMiB = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 512;
    const unsigned smallFiles = argc > 2 ? static_cast<unsigned>(atoi(argv[2])) : 20000;
    const unsigned rounds = argc > 3 ? static_cast<unsigned>(atoi(argv[3])) : 5;
    struct stat st;
    std::string dirTemplate = stat("/dev/shm", &st) == 0 && access("/dev/shm", W_OK) == 0
                                  ? "/dev/shm/tarnova-targz-XXXXXX"
                                  : "/tmp/tarnova-targz-XXXXXX";
    const char *dirPtr = mkdtemp(&dirTemplate[0]);
    if (!dirPtr) return 1;
    const std::string dir = dirPtr;
    const unsigned largeFiles = largeMiB < 16 ? 1 : largeMiB / 16;
    const CCase cases[] = {
        {"a " + std::to_string(largeMiB) + " MiB mixed tar.gz", "large.tar.gz", largeFiles,
         (unsigned long long)largeMiB * 1048576 / largeFiles, true, "gzip -6", 0.6},
        {std::to_string(smallFiles) + " small files in a tar.gz", "small.tar.gz", smallFiles, 1500, false, "gzip -6",
         0.8},
        {"a 128 MiB mixed tar.xz (xz -T0)", "mixed.tar.xz", 8, 16 << 20, true, "xz -T0", 1.0},
        {"a 128 MiB mixed tar.zst (zstd -T0)", "mixed.tar.zst", 8, 16 << 20, true, "zstd -q -T0", 1.0},
    };
    printf("%-40s %9s %9s %6s %6s %12s %10s\n", "extract", "ours s", "bsdtar s", "ratio", "goal", "peak RSS MiB",
           "tmp MiB");
    fflush(stdout);
    int res = 0;
    for (const CCase &c : cases) {
        const std::string archive = dir + "/" + c.file;
        CResult r;
        if (!MakeTree(dir, c.files, c.fileBytes, c.mixed) || !Pack(dir, c.filter, archive) ||
            !Compare(dir, archive, rounds, r)) {
            fprintf(stderr, "%s: the run failed\n", c.name.c_str());
            res = 1;
        } else {
            printf("%-40s %9.3f %9.3f %6.2f %6.2f %12.1f %10.1f\n", c.name.c_str(), r.ours, r.bsdtar, r.ours / r.bsdtar,
                   c.goal, r.peakKiB / 1024.0, r.peakTmpBytes / 1048576.0);
            fflush(stdout);
        }
        remove(archive.c_str());
        RemoveTree(dir + "/tree");
    }
    printf("(medians of %u alternating rounds; peaks are the largest of our rounds)\n", rounds);
    RemoveTree(dir);
    return res;
}
