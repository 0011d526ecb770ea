/*
 * Checks, by a round trip, that libarchive's pax-restricted writer stores each given name byte for
 * byte. The names go out in runs as empty regular files into an in-memory archive. Each entry's
 * header blocks are then read back in the order they were written, and TarStoredNames takes the
 * name they hold for a byte-for-byte comparison with the input. Since the entries have no data,
 * each entry's headers follow straight on from the previous ones.
 */
#include "libarchive/TarNameProbe.h"

#include "libarchive/TarRecords.h"

#include <archive.h>
#include <archive_entry.h>

namespace NPlugin {

namespace {

const size_t kBlock = 512;
// For example, 600 names make runs of 256, 256 and 88, and each run is its own archive.
const size_t kNamesPerRun = 256; // keeps the headers written in memory small

// The write callback appends the bytes to the std::string given as client data. Returning size
// tells the writer that all of them were taken.
la_ssize_t Collect(struct archive *, void *out, const void *data, size_t size) {
    static_cast<std::string *>(out)->append(static_cast<const char *>(data), size);
    return static_cast<la_ssize_t>(size);
}

// The headers of the entry at pos, which moves past them (the probe's entries hold no data).
bool NextHeaders(const std::string &tar, size_t &pos, std::string &headers) {
    headers.clear();
    for (;;) {
        // The string ran out of whole blocks before an entry's own header.
        if (pos + kBlock > tar.size()) return false;
        const char *h = tar.data() + pos;
        headers.append(h, kBlock);
        pos += kBlock;
        const char type = h[156];
        // Only pax headers ('x', 'X', 'g') carry data before the entry's header; any other type is
        // the entry's own header and ends the group.
        if (type != 'x' && type != 'X' && type != 'g') return true;
        UInt64 size = 0;
        // The size field at 124 gives the record data, padded to whole blocks; data that would run
        // past the end refuses the entry.
        if (!ParseTarNumber(h + 124, 12, size) || TarPadded(size) > tar.size() - pos) return false;
        headers.append(tar, pos, static_cast<size_t>(TarPadded(size)));
        pos += static_cast<size_t>(TarPadded(size));
    }
}

bool RunKeepsNames(const std::string *names, size_t count) {
    std::string tar;
    struct archive *a = archive_write_new();
    if (!a) return false;
    bool ok = archive_write_set_format_pax_restricted(a) == ARCHIVE_OK &&
              archive_write_set_bytes_per_block(a, 0) == ARCHIVE_OK &&
              archive_write_open2(a, &tar, nullptr, Collect, nullptr, nullptr) == ARCHIVE_OK;
    for (size_t i = 0; ok && i < count; i++) {
        struct archive_entry *e = archive_entry_new();
        if (!e) {
            ok = false;
            break;
        }
        archive_entry_copy_pathname(e, names[i].c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 0);
        // A warning still counts as a written header; the byte comparison below is what decides.
        ok = archive_write_header(a, e) >= ARCHIVE_WARN;
        archive_entry_free(e);
    }
    // A failing close makes the run false even when every header was written.
    if (archive_write_close(a) != ARCHIVE_OK) ok = false;
    archive_write_free(a);
    size_t pos = 0;
    std::string headers, name, link;
    for (size_t i = 0; ok && i < count; i++)
        ok = NextHeaders(tar, pos, headers) && TarStoredNames(headers, name, link) && name == names[i];
    return ok;
}

} // namespace

// An empty list is true without creating a writer, and the first failing run ends the check.
bool PaxKeepsNames(const std::vector<std::string> &names) {
    for (size_t at = 0; at < names.size(); at += kNamesPerRun)
        if (!RunKeepsNames(names.data() + at, std::min(kNamesPerRun, names.size() - at))) return false;
    return true;
}

} // namespace NPlugin
