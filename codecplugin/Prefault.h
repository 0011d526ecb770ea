#pragma once

// Maps the pages of a large block that is about to be filled in one call: faulting them in one at a
// time, as each is first written, costs more than filling them (a zip directory of 300,000 entries
// takes thousands of faults). A kernel that cannot do it faults them as before.
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

namespace NPlugin {

inline void Prefault(void *p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    // Small blocks are left to fault as they are.
    if (end > start + 16 * page) madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

} // namespace NPlugin
