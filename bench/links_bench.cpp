// Extracting a tar of symbolic links into an empty folder, ours ("engine_command x") against
// "bsdtar -xf", both as whole processes started the same way, in alternating rounds; the medians are
// compared. Three kinds of target: one that stays below the link's folder (made at once), one that
// climbs with ".." and one that is absolute (both wait until the archive's end).
//
//   links_bench [links [rounds [folder]]]    (defaults 20000, 5 and /dev/shm, else /tmp)
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace benchsupport;

bool MakeLinkTar(const std::string &archive, unsigned links, const char *targetFormat) {
    const std::string script = "import sys, tarfile\n"
                               "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:\n"
                               "    for i in range(int(sys.argv[2])):\n"
                               "        info = tarfile.TarInfo('l%06d' % i)\n"
                               "        info.type = tarfile.SYMTYPE; info.mtime = 1700000000\n"
                               "        info.linkname = '" +
                               std::string(targetFormat) +
                               "' % i\n"
                               "        t.addfile(info)\n";
    return Sh("/usr/bin/python3 -c \"" + script + "\" '" + archive + "' " + std::to_string(links)) == 0;
}

// Each side once a round into a new empty folder, the first side alternating; the medians.
bool Compare(const std::vector<std::string> &ours, const std::vector<std::string> &peer, const std::string &out,
             unsigned rounds, double &oursMedian, double &peerMedian) {
    std::vector<double> o, p;
    for (unsigned round = 0; round < rounds; round++) {
        for (int side = 0; side < 2; side++) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            RemoveTree(out);
            if (mkdir(out.c_str(), 0755) != 0) return false;
            const CProcessRun r = Spawn(oursNow ? ours : peer);
            if (!r.ok) return false;
            (oursNow ? o : p).push_back(r.wall);
        }
    }
    RemoveTree(out);
    oursMedian = Median(o);
    peerMedian = Median(p);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const unsigned links = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 20000;
    const unsigned rounds = argc > 2 ? static_cast<unsigned>(atoi(argv[2])) : 5;
    const std::string base = argc > 3 ? argv[3] : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    std::string dirTemplate = base + "/tarnova-links-XXXXXX";
    const char *dir = mkdtemp(&dirTemplate[0]);
    if (!dir || rounds == 0) return 1;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    std::string engine(self, static_cast<size_t>(n));
    engine = engine.substr(0, engine.rfind('/')) + "/engine_command";

    const struct {
        const char *name;
        const char *format;
    } kinds[] = {{"below their folder", "t%06d"}, {"climbing with ..", "../t%06d"}, {"absolute", "/nowhere/t%06d"}};
    const std::string archive = std::string(dir) + "/links.tar", out = std::string(dir) + "/out";
    int res = 0;
    for (const auto &kind : kinds) {
        double ours = 0, peer = 0;
        if (!MakeLinkTar(archive, links, kind.format)) {
            fprintf(stderr, "making the tar failed\n");
            res = 1;
            break;
        }
        Sh("cat '" + archive + "' > /dev/null");
        if (!Compare({engine, "x", archive, "-o" + out, "-y"}, {"bsdtar", "-xf", archive, "-C", out}, out, rounds, ours,
                     peer)) {
            fprintf(stderr, "a run failed\n");
            res = 1;
            break;
        }
        printf("extract %u symbolic links %s into an empty folder (median of %u): ours %.3f s, bsdtar -xf %.3f s, "
               "ratio %.2f (target at most 2.00)\n",
               links, kind.name, rounds, ours, peer, ours / peer);
        fflush(stdout);
    }
    RemoveTree(dir);
    return res;
}
