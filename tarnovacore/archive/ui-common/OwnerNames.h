#pragma once

#include <mutex>
#include <unordered_map>

#include "common/MyString.h"

// User and group names of owner numbers, as the system has them. Each number is looked up once: a
// tree of many files has few owners, and a look-up may go as far as a directory service.
class COwnerNames {
    std::mutex _lock;
    std::unordered_map<UInt32, UString> _users;
    std::unordered_map<UInt32, UString> _groups;

public:
    // Empty where the system has no name for the number. Safe to call from several threads.
    UString UserName(UInt32 uid);
    UString GroupName(UInt32 gid);
};
