#include "ProcessList.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

namespace {

// The whole argument list: a path can be any argument, and arguments can be long.
bool ReadWholeFile(const std::string &path, std::string &out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    close(fd);
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a%20b" and "file://localhost/a%20b" name "/a b"; false for anything else.
bool LocalPathOfFileUrl(const char *arg, std::string &path) {
    if (strncasecmp(arg, "file://", 7) != 0) return false;
    const char *p = arg + 7;
    if (strncasecmp(p, "localhost/", 10) == 0) p += 9;
    if (*p != '/') return false;
    path.clear();
    for (; *p; p++) {
        if (*p == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
            path += (char)(HexValue(p[1]) * 16 + HexValue(p[2]));
            p += 2;
        } else if (*p == '?' || *p == '#') {
            break;
        } else {
            path += *p;
        }
    }
    return true;
}

bool Matches(const char *arg, const char *text, bool caseSensitive, bool exact) {
    if (exact) return (caseSensitive ? strcmp(arg, text) : strcasecmp(arg, text)) == 0;
    return (caseSensitive ? strstr(arg, text) : strcasestr(arg, text)) != nullptr;
}

// Whether one of the NUL-ended arguments in cmdline matches text, or names it as a file:// URL.
bool ArgumentsMatch(const std::string &cmdline, const char *text, bool caseSensitive, bool exact) {
    std::string urlPath;
    // Arguments end in NUL each; a process that rewrote its title may leave the last one open.
    for (size_t pos = 0; pos < cmdline.size();) {
        const char *arg = cmdline.c_str() + pos;
        if (Matches(arg, text, caseSensitive, exact) ||
            (LocalPathOfFileUrl(arg, urlPath) && Matches(urlPath.c_str(), text, caseSensitive, exact)))
            return true;
        pos += strlen(arg) + 1;
    }
    return false;
}

// Whether process `name` (its directory under /proc) has a file inside folder open; prefix is
// the folder with a trailing "/".
bool HasFileOpenInside(const char *name, const std::string &prefix) {
    const std::string fdDir = std::string("/proc/") + name + "/fd";
    DIR *dir = opendir(fdDir.c_str());
    if (!dir) return false;
    bool found = false;
    char target[4096];
    while (!found) {
        const struct dirent *entry = readdir(dir);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        const ssize_t n = readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        target[n] = 0;
        found = strncmp(target, prefix.c_str(), prefix.size()) == 0;
    }
    closedir(dir);
    return found;
}

// Walks the numeric entries of /proc until match(name) holds: that process's id, -1 when none
// matches, -2 when /proc cannot be read.
template <class TMatch> int FindProcess(TMatch match) {
    DIR *dir = opendir("/proc/");
    if (!dir) return -2;
    int found = -1;
    while (found < 0) {
        const struct dirent *entry = readdir(dir);
        if (!entry) break;
        const char *name = entry->d_name;
        if (*name < '1' || *name > '9' || strspn(name, "0123456789") != strlen(name)) continue;
        if (match(name)) found = atoi(name);
    }
    closedir(dir);
    return found;
}

} // namespace

int GetPIDbyCmdline(const char *text, bool caseSensitive, bool exact) {
    std::string cmdline;
    return FindProcess([&](const char *name) {
        return ReadWholeFile(std::string("/proc/") + name + "/cmdline", cmdline) &&
               ArgumentsMatch(cmdline, text, caseSensitive, exact);
    });
}

int FindProcessUsing(const char *path, const char *folder, int ignorePid) {
    const int self = (int)getpid();
    auto other = [&](const char *name) {
        const int pid = atoi(name);
        return pid != self && pid != ignorePid;
    };
    std::string cmdline;
    const int byName = FindProcess([&](const char *name) {
        return other(name) && ReadWholeFile(std::string("/proc/") + name + "/cmdline", cmdline) &&
               ArgumentsMatch(cmdline, path, false, true);
    });
    // The open files of every process cost more than the arguments: only when no name matched.
    if (byName != -1 || !*folder) return byName;
    const std::string prefix = std::string(folder) + (folder[strlen(folder) - 1] == '/' ? "" : "/");
    return FindProcess([&](const char *name) { return other(name) && HasFileOpenInside(name, prefix); });
}

static bool IsZombie(int pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    std::string stat;
    if (!ReadWholeFile(path, stat)) return false;
    // The state follows the command name, which may itself hold ") ".
    const size_t close = stat.rfind(") ");
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool IsProcessRunning(int pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    return !IsZombie(pid);
}
