#pragma once

#include "common/MyString.h"
#include "common/MyWindows.h"

#include <sys/stat.h>

#include <string>
#include <vector>

// The output folder of an extraction, held open. Every operation takes a path relative to it
// and walks it one component at a time without following a symbolic link anywhere, so nothing an
// archive names can reach outside the folder: not through "..", and not through a link that is
// already on disk or that an earlier archive of the same run created. Failures leave the reason
// in errno (ELOOP or ENOTDIR for a link or a file in the way).
//
// The chain of folders down to the last one walked is remembered, most of it held open: an open
// folder stays that folder (it cannot turn into a link), so later files in it or below it cost no
// new walk, however deep. Anything that removes or moves a folder forgets them all.
class CExtractOutDir {
public:
    // A relative path split at '/' into its parts in the system's form, all in one buffer: a deep
    // path costs two allocations, not several per part.
    struct CRelParts {
        std::string bytes; // the parts, each ended by a zero
        std::vector<unsigned> starts;
        unsigned Size() const { return (unsigned)starts.size(); }
        const char *operator[](unsigned i) const { return bytes.c_str() + starts[i]; }
    };

private:
    struct CLevel {
        std::string name;
        int fd; // -1: not held, reopened from the nearest held folder above it when needed
    };
    int _fd;
    mutable std::vector<CLevel> _chain;
    mutable size_t _numHeld = 0;
    // The unnamed file whose names are the placeholders, held open; -1: none yet.
    mutable int _sharedFd = -1;
    mutable struct stat _sharedStat = {};
    mutable bool _noShared = false; // the system offers no unnamed file to link here
    bool MakeSharedPlaceholder(int parent) const;
    void ReleaseSharedPlaceholder() const;

    void TruncateChain(size_t size) const;
    // Keeps the descriptors within a fixed budget at any depth: the levels just above depth (the
    // folder walked to) stay open, elsewhere only evenly spaced ones, so a walk back up or down
    // reopens a bounded stretch.
    void ReleaseSomeDirs(size_t depth) const;

    // The folder holding the last component (owned by the cache: never closed by the caller), and
    // that component's name in the system's encoding.
    int OpenParent(const UString &relPath, bool createDirs, AString &leaf) const;
    // The folder at the given parts, walked from the longest known start.
    int WalkDirs(const CRelParts &parts, unsigned count, bool createDirs) const;
    void ForgetDirs() const;
    bool ForgetDirsAfter(bool ok) const;
    // The same as a descriptor of the caller's own, which stays valid while another path is walked.
    int OpenParentHeld(const UString &relPath, bool createDirs, AString &leaf) const;

public:
    CExtractOutDir() : _fd(-1) {}
    ~CExtractOutDir() { Close(); }
    CExtractOutDir(const CExtractOutDir &) = delete;
    CExtractOutDir &operator=(const CExtractOutDir &) = delete;

    // The folder itself may be reached through links: the user chose it.
    bool Open(const UString &dirPath);
    void Close();
    bool IsOpen() const { return _fd >= 0; }

    // Creates every missing folder of the path; true when the whole path is a folder.
    bool CreateDirs(const UString &relPath) const;
    bool Stat(const UString &relPath, struct stat &st) const;
    bool Exists(const UString &relPath) const {
        struct stat st;
        return Stat(relPath, st);
    }
    bool IsDir(const UString &relPath) const {
        struct stat st;
        return Stat(relPath, st) && S_ISDIR(st.st_mode);
    }

    // A descriptor for writing, owner-only when made: created (emptied when it exists), with
    // exclusive only where nothing holds the name (EEXIST otherwise), or, with keepData, opened as it
    // is. A link in the last place is never opened.
    int OpenFile(const UString &relPath, bool keepData, bool createDirs, bool exclusive = false) const;
    // A symbolic link made at once under its own name, which nothing may hold (EEXIST otherwise),
    // with the given times (null: left as they are).
    bool MakeSymLink(const UString &relPath, const AString &target, const FILETIME *aTime, const FILETIME *mTime) const;
    // A descriptor of a folder (never of a link to one), for its times and mode.
    int OpenDir(const UString &relPath) const;

    // A new file that takes the place of an existing entry only once it is complete: written as an
    // unnamed file (or, where the file system has none, under a free temporary name) in the same
    // folder, and renamed over the old entry by Commit. Until then, and whenever the new file is
    // given up, the old entry stays as it was.
    class CReplacement {
        friend class CExtractOutDir;
        int _dirFd = -1;  // the folder of both, held while the file is written
        int _fileFd = -1; // the new file, kept open to give an unnamed one its name
        AString _leaf;
        AString _tempLeaf; // the named temporary; empty for an unnamed file

    public:
        CReplacement() = default;
        ~CReplacement() { Discard(); }
        CReplacement(const CReplacement &) = delete;
        CReplacement &operator=(const CReplacement &) = delete;
        bool IsActive() const { return _dirFd >= 0; }
        // The new file's content as a symbolic link's target; false with errno when no link can
        // hold it (empty, a zero byte, longer than the system takes).
        bool ReadLinkTarget(AString &target) const;
        // Gives the new file up; the old entry stays.
        void Discard();
    };
    // A descriptor for writing the replacement of the entry at relPath (which need not exist); the
    // descriptor is the caller's to close.
    int OpenReplacement(const UString &relPath, CReplacement &replacement) const;
    // Puts the new file in the old entry's place (an empty folder there makes way); false with
    // errno when the old entry could not be replaced: it then stays and the new file is gone.
    bool CommitReplacement(CReplacement &replacement) const;
    // The same two for the entry leaf (in the system's bytes) of a folder the caller holds open as
    // dirFd, which is not walked (the caller chose it) and stays the caller's. removedDir: an empty
    // folder made way.
    static int OpenReplacementAt(int dirFd, const AString &leaf, CReplacement &replacement);
    static bool CommitReplacementAt(CReplacement &replacement, bool &removedDir);
    // What tells an entry extraction saw from one that came later under the same numbers: device and
    // inode are handed out again once an entry is gone, its modification time to the nanosecond is
    // not (extracted files take whole seconds, a placeholder a random stamp of its own, a file made
    // meanwhile the time it was made).
    struct CEntryId {
        UInt64 Dev = 0, Ino = 0;
        Int64 MTimeSec = 0, MTimeNsec = 0;
        static CEntryId Of(const struct stat &st);
        bool Is(const struct stat &st) const;
        bool IsNone() const { return Dev == 0 && Ino == 0; }
    };

private:
    // Whether id is the shared placeholder's, which is held open.
    bool IsSharedPlaceholder(const CEntryId &id) const;

public:
    // Gives a link's placeholder (open as fd) its random stamp; id then tells it from anything else.
    static bool StampPlaceholder(int fd, CEntryId &id);

    // A waiting link's placeholder, an empty file made under the link's own name, which nothing may
    // hold (EEXIST otherwise), and stamped; nothing is left on failure. The caller keeps the target.
    // Placeholders are names of one unnamed file held open until Close where the system allows it
    // (one link each rather than a file of their own), so they all share one id.
    bool MakePlaceholder(const UString &relPath, CEntryId &id) const;

    // A symbolic link made under a free name beside the entry at relPath and put in its place, while
    // that entry is still the one with the given id (or, given none, while there is none). The entry
    // is held open meanwhile and exchanged with the link: whatever else took the name in between goes
    // back. On failure the entry stays as it was and nothing is left under the free name.
    // With goneWillDo false, an entry gone meanwhile fails it (ENOENT) rather than leaving a free name.
    bool ReplaceWithSymLink(const UString &relPath, const AString &target, const CEntryId &id, const FILETIME *aTime,
                            const FILETIME *mTime, bool goneWillDo = true) const;
    // A hard link to targetRelPath put in the place of the entry at relPath in one step.
    bool ReplaceWithHardLink(const UString &targetRelPath, const UString &relPath) const;
    // The same, in the way of ReplaceWithSymLink; the target, a symbolic link too, is not followed.
    bool ReplaceWithHardLinkIf(const UString &targetRelPath, const UString &relPath, const CEntryId &id) const;
    // A new empty folder put in the place of the entry at relPath (a file or a link, never a folder),
    // while that entry is still the one with the given device and inode: made under a free name beside
    // it and exchanged with it, so the old entry goes only once the folder exists. On failure the
    // entry stays as it was and nothing is left under the free name.
    bool ReplaceWithDir(const UString &relPath, UInt64 dev, UInt64 ino) const;
    // Symbolic links put in place many at a time, each as ConvertPlaceholderToLink or
    // ReplaceWithSymLink puts one: what each needs is held open and read when it is added, and one
    // child then makes them all, so a kill still leaves each link made or not, never under a free name.
    class CSymLinkBatch {
        friend class CExtractOutDir;
        struct CStep {
            int DirFd; // one of _dirFds
            int HeldFd; // the entry that makes way, or none (the name must be free)
            AString Leaf;
            AString Target;
            struct timespec Times[2];
            bool HaveTimes;
            bool Made;
            bool RemovedDir;
            int Error;
            bool OwnsHeld = true; // else it is the shared placeholder's
            bool HeldStatKnown = false;
            struct stat HeldStat = {};
        };
        std::vector<CStep> _steps;
        // Links of one folder, as most are, share one descriptor of it.
        std::vector<int> _dirFds;
        UString _lastParent;
        // The folder of relPath held for the batch (leaf set), or -1.
        int HoldParent(const CExtractOutDir &dir, const UString &relPath, AString &leaf);

    public:
        CSymLinkBatch() = default;
        ~CSymLinkBatch() { Clear(); }
        CSymLinkBatch(const CSymLinkBatch &) = delete;
        CSymLinkBatch &operator=(const CSymLinkBatch &) = delete;
        size_t Size() const { return _steps.size(); }
        // After Run: whether the link of the step was made, else why not.
        bool Made(size_t i) const { return _steps[i].Made; }
        int Error(size_t i) const { return _steps[i].Error; }
        void Clear();
    };
    // Adds what ConvertPlaceholderToLink would do; false with errno where it cannot be done at all.
    bool AddPlaceholderToLink(CSymLinkBatch &batch, const UString &relPath, const CEntryId &id, const FILETIME *aTime,
                              const FILETIME *mTime) const;
    // Adds what ReplaceWithSymLink would do (with goneWillDo: an entry gone meanwhile leaves a free
    // name, which the link may take all the same); false with errno where it cannot be done at all.
    // Without goneWillDo, the entry of that id (a placeholder whose target is known) must be there.
    bool AddSymLinkOver(CSymLinkBatch &batch, const UString &relPath, const AString &target, const CEntryId &id,
                        const FILETIME *aTime, const FILETIME *mTime, bool goneWillDo = true) const;
    // Makes the links of the batch; each step's result is then in it.
    void RunBatch(CSymLinkBatch &batch) const;

    // Whether relPath holds the placeholder with the given id.
    bool HoldsPlaceholder(const UString &relPath, const CEntryId &id) const;
    // The target held by a link placeholder, while it is still the file with the given id.
    bool ReadPlaceholderTarget(const UString &relPath, const CEntryId &id, AString &target) const;
    // Removes the placeholder with the given id, and nothing that took its name.
    bool DeletePlaceholder(const UString &relPath, const CEntryId &id) const;

    bool DeleteFile(const UString &relPath) const;
    bool RemoveEmptyDir(const UString &relPath) const;
    // Never over an entry at toRelPath (EEXIST).
    bool Rename(const UString &fromRelPath, const UString &toRelPath) const;
    // A hard link to an entry inside the folder; the target is not followed if it is a link.
    bool HardLink(const UString &targetRelPath, const UString &relPath) const;
    // Replaces the placeholder file (whose content is the link target) with a symbolic link, as
    // ReplaceWithSymLink does, only while it is still the file with the given id. The link itself
    // then takes the given times (null: left as they are).
    bool ConvertPlaceholderToLink(const UString &relPath, const CEntryId &id, const FILETIME *aTime = nullptr,
                                  const FILETIME *mTime = nullptr) const;
};
