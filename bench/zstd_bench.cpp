// zstd creation as whole processes side by side: the engine's command line (engine_command, beside
// this program) making a .zst of one file against zstd -T0 at the same level, in the same rounds
// with the order alternating, medians; the sizes of both outputs are compared too. The input is
// made on the fly: text lines, random runs and zeros, mixed.
// Usage: zstd_bench [work folder, default /dev/shm] [rounds, default 3]
#include <stdint.h>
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

double Run(const std::vector<std::string> &args, const std::string &cwd, bool &ok) {
    const CProcessRun r = Spawn(args, cwd);
    if (!r.ok) ok = false;
    return r.wall;
}

// Mixed data of about size bytes: log-like text, incompressible runs and zeros in pieces of
// varying length, so that blocks differ in how well they pack.
bool MakeData(const std::string &path, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    static const char *const kWords[] = {"open",  "close", "read",   "write", "archive", "stream", "block",
                                         "frame", "error", "window", "level", "thread",  "folder", "item"};
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::string piece;
    size_t written = 0;
    while (written < size) {
        piece.clear();
        const uint64_t kind = next() % 10;
        const size_t len = 4096 + next() % (1 << 20);
        if (kind < 6) {
            while (piece.size() < len) {
                piece += std::to_string(next() % 100000) + " " + kWords[next() % 14] + " " + kWords[next() % 14] +
                         " id=" + std::to_string(next() % 1000) + "\n";
            }
        } else if (kind < 9) {
            piece.resize(len);
            for (size_t i = 0; i + 8 <= len; i += 8) {
                const uint64_t v = next();
                memcpy(&piece[i], &v, 8);
            }
        } else {
            piece.assign(len, '\0');
        }
        fwrite(piece.data(), 1, piece.size(), f);
        written += piece.size();
    }
    return fclose(f) == 0;
}

off_t SizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void Bench(const std::string &dir, int level, size_t size, int rounds) {
    const std::string data = "data-" + std::to_string(level) + ".bin";
    if (!MakeData(dir + "/" + data, size)) {
        fprintf(stderr, "cannot write %s\n", data.c_str());
        return;
    }
    Sh("cat '" + dir + "/" + data + "' > /dev/null");
    const std::string lv = std::to_string(level);
    const std::vector<std::string> ours = {EngineCommand(), "a", "-tzstd", "-mx=" + lv, "ours.zst", data};
    const std::vector<std::string> peer = {"zstd", "-q", "-f", "-T0", "-" + lv, data, "-o", "peer.zst"};
    std::vector<double> o, p;
    bool ok = true;
    for (int round = 0; round < rounds; round++)
        for (int turn = 0; turn < 2; turn++) {
            const bool oursNow = (turn == 0) == (round % 2 == 0);
            Sh(std::string("rm -f '") + dir + (oursNow ? "/ours.zst'" : "/peer.zst'"));
            (oursNow ? o : p).push_back(Run(oursNow ? ours : peer, dir, ok));
        }
    ok = ok && Sh("cd '" + dir + "' && zstd -q -d -c ours.zst | cmp -s - " + data) == 0;
    const double so = static_cast<double>(SizeOf(dir + "/ours.zst")),
                 sp = static_cast<double>(SizeOf(dir + "/peer.zst"));
    printf("level %d, %zu MiB: ours %.3f s, zstd -T0 %.3f s, time ratio %.3f (goal <= 1.05); size ours %.0f, "
           "zstd %.0f, size ratio %.4f (goal within 0.5%%)%s\n",
           level, size >> 20, Median(o), Median(p), Median(o) / Median(p), so, sp, so / sp, ok ? "" : "  [FAILED]");
    fflush(stdout);
    Sh("rm -f '" + dir + "/" + data + "' '" + dir + "/ours.zst' '" + dir + "/peer.zst'");
}

} // namespace

int main(int argc, char **argv) {
    const std::string work = argc > 1 ? argv[1] : "/dev/shm";
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    const std::string dir = work + "/zstdbench";
    RemoveTree(dir);
    if (mkdir(dir.c_str(), 0700) != 0) {
        fprintf(stderr, "cannot make %s\n", dir.c_str());
        return 1;
    }
    Bench(dir, 3, static_cast<size_t>(256) << 20, rounds);
    Bench(dir, 19, static_cast<size_t>(96) << 20, rounds);
    RemoveTree(dir);
    return 0;
}
