/*
 * Maps user and group numbers to names through the reentrant passwd and group look-ups, caching
 * each answer behind one lock shared by both maps. A number with no entry, or whose look-up fails,
 * caches an empty name.
 */
#include "OwnerNames.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>

#include <vector>

#include "common/StringConvert.h"

namespace {

const char *NameOf(const passwd &p) {
    return p.pw_name ? p.pw_name : "";
}

const char *NameOf(const group &g) {
    return g.gr_name ? g.gr_name : "";
}

// Runs a reentrant look-up with a buffer grown while the system says it is too small.
template <typename TRecord, typename TLookup> AString LookUpName(UInt32 id, TLookup lookup) {
    std::vector<char> buf(1024);
    for (;;) {
        TRecord record;
        TRecord *found = nullptr;
        const int res = lookup(id, &record, buf.data(), buf.size(), &found);
        // The buffer grows 1024, 4096 and so on up to 1 MiB; an ERANGE at that size gives an empty
        // name.
        if (res == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        return AString(res == 0 && found ? NameOf(*found) : "");
    }
}

UString Cached(std::mutex &lock, std::unordered_map<UInt32, UString> &cache, UInt32 id, AString (*lookUp)(UInt32)) {
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = cache.find(id);
        if (it != cache.end()) return it->second;
    }
    // Looked up outside the lock: a slow directory service holds up no other thread.
    const UString name = MultiByteToUnicodeString(lookUp(id));
    // Two threads may look up one number at once; emplace keeps whichever name came first, and
    // both callers get that one.
    std::lock_guard<std::mutex> guard(lock);
    return cache.emplace(id, name).first->second;
}

AString UserNameOf(UInt32 uid) {
    return LookUpName<passwd>(
        uid, [](UInt32 id, passwd *r, char *b, size_t n, passwd **f) { return getpwuid_r((uid_t)id, r, b, n, f); });
}

AString GroupNameOf(UInt32 gid) {
    return LookUpName<group>(
        gid, [](UInt32 id, group *r, char *b, size_t n, group **f) { return getgrgid_r((gid_t)id, r, b, n, f); });
}

} // namespace

UString COwnerNames::UserName(UInt32 uid) {
    return Cached(_lock, _users, uid, UserNameOf);
}

UString COwnerNames::GroupName(UInt32 gid) {
    return Cached(_lock, _groups, gid, GroupNameOf);
}
