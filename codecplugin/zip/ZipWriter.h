#pragma once

// Writes a zip. Without a password it goes straight to the output as its new entries are
// compressed side by side; an update first copies the kept entries as they stand (compressed and,
// when encrypted, with their own key, so no password is needed), run by run, and writes their
// central records with the new offsets; a rename rewrites only the name. New entries to encrypt are
// compressed side by side into a temporary file, written encrypted by libzip alone into a temporary
// zip, and copied from there behind the kept entries. A new archive with a password, and old
// archives the copy does not serve (entries on another volume, sharing bytes or lying outside the
// entries' area, a directory only the thorough reading accepts), libzip writes whole.
#include "WriteProps.h"
#include "zip/ZipHandler.h"
#include "archive/IArchive.h"

namespace NPlugin {

// old: the open archive, null when a new one is made.
HRESULT WriteZipArchive(const CZipOldArchive *old, const CWriteProps &props, ISequentialOutStream *out, UInt32 numItems,
                        IArchiveUpdateCallback *callback);

} // namespace NPlugin
