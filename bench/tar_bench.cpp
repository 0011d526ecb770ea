// A plain tar of many small entries (python tarfile, GNU format), listed and extracted by ours
// ("engine_command l" and "engine_command x") against "bsdtar -tf" and "bsdtar -xf", all as whole
// processes started the same way (fork and exec, output to /dev/null, the archive in the page cache,
// an empty output folder), in alternating rounds; the medians are compared.
//
//   tar_bench [entries [rounds [folder]]]    (defaults 100000, 5 and /dev/shm, else /tmp)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace benchsupport;

// Wall time of one program run to its end, what it prints thrown away; negative when it failed.
double TimeProcess(const std::vector<std::string> &argv) {
    const CProcessRun r = Spawn(argv);
    return r.ok ? r.wall : -1;
}

bool MakeTar(const std::string &archive, unsigned entries) {
    const char *script = "import io, sys, tarfile\n"
                         "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:\n"
                         "    for i in range(int(sys.argv[2])):\n"
                         "        d = b'%d\\n' % i * (i % 97)\n"
                         "        info = tarfile.TarInfo('d%04d/file%07d.txt' % (i // 1000, i))\n"
                         "        info.size = len(d); info.mtime = 1700000000\n"
                         "        t.addfile(info, io.BytesIO(d))\n";
    return Sh("/usr/bin/python3 -c \"" + std::string(script) + "\" '" + archive + "' " + std::to_string(entries)) == 0;
}

struct CPair {
    std::vector<double> ours, peer;
};

// Runs each side once a round, the first side alternating; extraction gets a new empty folder each time.
bool Compare(const std::vector<std::string> &ours, const std::vector<std::string> &peer, const std::string &out,
             unsigned rounds, CPair &r) {
    for (unsigned round = 0; round < rounds; round++) {
        for (int side = 0; side < 2; side++) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            if (!out.empty()) {
                RemoveTree(out);
                if (mkdir(out.c_str(), 0755) != 0) return false;
            }
            const double t = TimeProcess(oursNow ? ours : peer);
            if (t < 0) return false;
            (oursNow ? r.ours : r.peer).push_back(t);
        }
    }
    if (!out.empty()) RemoveTree(out);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const unsigned entries = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 100000;
    const unsigned rounds = argc > 2 ? static_cast<unsigned>(atoi(argv[2])) : 5;
    std::string base = argc > 3 ? argv[3] : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    std::string dirTemplate = base + "/tarnova-tar-XXXXXX";
    const char *dir = mkdtemp(&dirTemplate[0]);
    if (!dir || rounds == 0) return 1;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    std::string engine(self, static_cast<size_t>(n));
    engine = engine.substr(0, engine.rfind('/')) + "/engine_command";

    const std::string archive = std::string(dir) + "/many.tar", out = std::string(dir) + "/out";
    int res = 0;
    CPair list, extract;
    if (!MakeTar(archive, entries)) {
        fprintf(stderr, "making the tar failed\n");
        res = 1;
    } else {
        Sh("cat '" + archive + "' > /dev/null");
        if (!Compare({engine, "l", archive}, {"bsdtar", "-tf", archive}, std::string(), rounds, list) ||
            !Compare({engine, "x", archive, "-o" + out, "-y"}, {"bsdtar", "-xf", archive, "-C", out}, out, rounds,
                     extract)) {
            fprintf(stderr, "a run failed\n");
            res = 1;
        } else {
            printf("list %u entries of a plain tar (median of %u): ours %.3f s, bsdtar -tf %.3f s, ratio %.2f "
                   "(target at most 1.00)\n",
                   entries, rounds, Median(list.ours), Median(list.peer), Median(list.ours) / Median(list.peer));
            printf("extract %u entries of a plain tar (median of %u): ours %.3f s, bsdtar -xf %.3f s, ratio %.2f "
                   "(target at most 1.00)\n",
                   entries, rounds, Median(extract.ours), Median(extract.peer),
                   Median(extract.ours) / Median(extract.peer));
        }
    }
    RemoveTree(dir);
    return res;
}
