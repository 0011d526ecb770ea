#pragma once

#include <vector>

#include "archive/IFolder.h"
#include "TmpProcessWatcher.h"
#include "common/MyCom.h"

// An item handed to an outside program, as the panel found it: where to write it back.
struct COpenedItem {
    UString FilePath;    // the temporary copy
    UString FolderPath;  // its temporary folder
    CFileStamp Stamp;    // the copy as it was last in step with the archive: extracted or written back
    CFileStamp Declined; // the copy as it was when the user declined to write it back
    UString RelPath;
    UString ItemName;
    bool UsePassword = false;
    UString Password;
    UInt32 ItemIndex = 0;
    unsigned Level = 0; // its archive level in parentFolders
    CMyComPtr<IFolderFolder> Folder;
    // A folder of every level from the outermost to the item's, held so that the levels can be
    // recognised later (a level closed and opened again is another archive object).
    std::vector<CMyComPtr<IFolderFolder>> LevelFolders;
    // Where the item was shown: the path of each level and of its folder, by which the same
    // archive opened again later is found.
    std::vector<UString> LevelPaths;
    UString FolderPrefix;
    // The item in its archive when the copy was taken or last written back (size, time, CRC):
    // another change of the item since then is named when this copy is offered.
    UString ArcState;
    // No program was seen with the copy: nobody can tell when it lets go of it.
    bool Unseen = false;
    // A change of the copy went back into the archive.
    bool WentBack = false;
};
