// Archives of many entries as whole processes (engine_command beside this program, the order
// alternating every round), on a tmpfs by default:
//   testing a zip of 100,000 small files against unzip -tq, and extracting it against unzip -q,
//   with each side's peak resident memory;
//   deleting, renaming and adding one entry of a 7z of 100,000 entries with 200-byte names: the peak
//   resident memory of each step as the kernel counted it (wait4), per entry of the archive.
// Usage: many_entries_bench [work folder, default /dev/shm] [scale, default 1: 0.1 makes ten times
//                           fewer entries] [zip|7z: only that one]
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace benchsupport;

// Small text files in folders four levels deep, deflated as Info-ZIP does by default.
void BenchZip(const std::string &work, double scale) {
    const std::string dir = work + "/many-zip";
    RemoveTree(dir);
    mkdir(dir.c_str(), 0755);
    const long files = std::max(1000L, static_cast<long>(100000 * scale));
    Sh("/usr/bin/python3 -c \"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
       "for i in range(int(sys.argv[2])): z.writestr('d%02d/e%02d/f%02d/file%06d.txt' % (i // 5000, i // 500 % 10, "
       "i % 20, i), ('line %d of a small file\\\\n' % i) * (1 + i % 40))\nz.close()\" '" +
       dir + "/small.zip' " + std::to_string(files));
    Sh("cat '" + dir + "/small.zip' > /dev/null");
    const int rounds = 5;
    const std::string label = "a zip of " + std::to_string(files) + " small files";
    std::vector<CTimedSide> sides;
    bool ok = Rotate(
        rounds, [](size_t) {}, {{EngineCommand(), "t", "small.zip"}, {"unzip", "-tq", "small.zip"}}, dir, sides);
    PrintSides("test " + label, "unzip -tq", sides[0], sides[1], 1.0, ok);
    ok = Rotate(
        rounds, [&](size_t) { Sh("cd '" + dir + "' && rm -rf out && mkdir out"); },
        {{EngineCommand(), "x", "-oout", "small.zip"}, {"unzip", "-q", "small.zip", "-d", "out"}}, dir, sides);
    PrintSides("extract " + label, "unzip -q", sides[0], sides[1], 1.0, ok);
    RemoveTree(dir);
}

// Each step from a fresh copy of the archive; the peak of the worst of three rounds.
void BenchSevenZip(const std::string &work, double scale) {
    const std::string dir = work + "/many-7z";
    RemoveTree(dir);
    mkdir(dir.c_str(), 0755);
    const long files = std::max(1000L, static_cast<long>(100000 * scale));
    // Names of 200 bytes with their folder, 5,000 files a folder.
    Sh("/usr/bin/python3 -c \"import os,sys\nfor i in range(int(sys.argv[2])):\n"
       "  d=os.path.join(sys.argv[1],'tree','d%02d' % (i // 5000)); os.makedirs(d,exist_ok=True)\n"
       "  open(os.path.join(d,('file%07d_' % i).ljust(196,'n')),'w').write('%d\\\\n' % i)\" '" +
       dir + "' " + std::to_string(files));
    const std::string first = "tree/d00/" + std::string("file0000000_").append(196 - 12, 'n');
    if (Sh("cd '" + dir + "' && '" + EngineCommand() + "' a -t7z long.7z tree > /dev/null && rm -rf tree") != 0) {
        printf("7z of long names: the archive could not be made  [FAILED]\n");
        return;
    }
    Sh("cd '" + dir + "' && echo added > added.txt");
    const long long entries = files + (files + 4999) / 5000 + 1; // the files, their folders and tree
    struct CStep {
        const char *what;
        std::vector<std::string> args;
    };
    const std::vector<CStep> steps = {
        {"delete one entry", {EngineCommand(), "d", "a.7z", first}},
        {"rename one entry", {EngineCommand(), "rn", "a.7z", first, "tree/d00/renamed.txt"}},
        {"add one file", {EngineCommand(), "a", "a.7z", "added.txt"}},
    };
    for (const CStep &step : steps) {
        long peakKb = 0;
        std::vector<double> wall;
        bool ok = true;
        for (int round = 0; round < 3; round++) {
            Sh("cd '" + dir + "' && cp long.7z a.7z");
            const CProcessRun r = Spawn(step.args, dir);
            ok = ok && r.ok;
            wall.push_back(r.wall);
            peakKb = std::max(peakKb, r.maxRssKb);
        }
        printf("%s of a 7z of %lld entries with 200-byte names: %.2f s, peak %ld MiB, %lld bytes per entry (goal <= "
               "2500)%s\n",
               step.what, entries, Median(wall), peakKb / 1024, peakKb * 1024 / entries, ok ? "" : "  [FAILED]");
        fflush(stdout);
    }
    RemoveTree(dir);
}

} // namespace

int main(int argc, char **argv) {
    setlocale(LC_ALL, "C.UTF-8");
    const std::string work = argc > 1 ? argv[1] : "/dev/shm";
    const double scale = argc > 2 ? atof(argv[2]) : 1.0;
    const std::string only = argc > 3 ? argv[3] : "";
    UsePluginFromBinFolder();
    if (only.empty() || only == "zip") BenchZip(work, scale);
    if (only.empty() || only == "7z") BenchSevenZip(work, scale);
    return 0;
}
