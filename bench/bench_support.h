#pragma once

// Small helpers every benchmark program needs: a clock, the median of repeated runs, a shell
// command's exit status, one timed program run and removing a scratch tree.
#include <ftw.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace benchsupport {

// Unless TARNOVA_HOME_DIR says otherwise, the plug-in is loaded from bin/ beside this program's
// folder, where the build puts it.
inline void UsePluginFromBinFolder() {
    if (getenv("TARNOVA_HOME_DIR")) return;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string home = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./");
    home = home.substr(0, home.rfind('/'));
    home = home.substr(0, home.rfind('/')) + "/bin/";
    setenv("TARNOVA_HOME_DIR", home.c_str(), 1);
}

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline int Sh(const std::string &cmd) {
    const int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct CProcessRun {
    double wall = 0;
    double user = 0;
    double sys = 0;
    long maxRssKb = 0;
    bool ok = false;
};

inline double Seconds(const timeval &tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// One program run in cwd (empty: this folder), what it prints thrown away; its times and peak memory
// as the kernel counted them.
inline CProcessRun Spawn(const std::vector<std::string> &args, const std::string &cwd = std::string()) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    CProcessRun r;
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
    r.wall = Now() - start;
    r.user = Seconds(ru.ru_utime);
    r.sys = Seconds(ru.ru_stime);
    r.maxRssKb = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok) fprintf(stderr, "failed (%d): %s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, args[0].c_str());
    return r;
}

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

inline void RemoveTree(const std::string &path) {
    nftw(path.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
}

// engine_command, built beside this program.
inline std::string EngineCommand() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./");
    return path.substr(0, path.rfind('/') + 1) + "engine_command";
}

// The wall times and the peak memory of one command over the rounds.
struct CTimedSide {
    std::vector<double> wall;
    long peakKb = 0;
};

// Rounds of each command after its prepare (not timed), the order turned every round; with
// syncFirst, what the prepare wrote is on disk before the clock starts.
template <class TPrepare>
bool Rotate(int rounds, TPrepare prepare, const std::vector<std::vector<std::string>> &commands, const std::string &cwd,
            std::vector<CTimedSide> &sides, bool syncFirst = false) {
    bool ok = true;
    sides.assign(commands.size(), CTimedSide());
    for (int round = 0; round < rounds; round++) {
        for (size_t turn = 0; turn < commands.size(); turn++) {
            const size_t k = (turn + static_cast<size_t>(round)) % commands.size();
            prepare(k);
            if (syncFirst) Sh("sync");
            const CProcessRun r = Spawn(commands[k], cwd);
            ok = ok && r.ok;
            sides[k].wall.push_back(r.wall);
            sides[k].peakKb = std::max(sides[k].peakKb, r.maxRssKb);
        }
    }
    return ok;
}

inline void PrintSides(const std::string &what, const char *peerName, const CTimedSide &o, const CTimedSide &p,
                       double goal, bool ok) {
    printf("%s: ours %.3f s (peak %ld MiB), %s %.3f s (peak %ld MiB), ratio %.2f (goal <= %.1f)%s\n", what.c_str(),
           Median(o.wall), o.peakKb / 1024, peerName, Median(p.wall), p.peakKb / 1024, Median(o.wall) / Median(p.wall),
           goal, ok ? "" : "  [FAILED]");
    fflush(stdout);
}

} // namespace benchsupport
