#pragma once

// A lean listing of a zip, read from its central directory alone: one small record per entry and
// every name in a few large blocks, instead of the per-entry tables and allocations of a full zip
// library. Used while only a listing is wanted; the library is opened once data is read.
#include "archive/IArchive.h"

#include <memory>
#include <string>
#include <vector>

namespace NPlugin {

struct CZipListItem {
    const char *name; // NUL-terminated raw bytes, or the entry's Unicode path field when it matches
    UInt64 size;
    UInt64 headerOffset; // of the local header, as the directory gives it
    UInt64 packSize;
    UInt32 attributes;
    UInt32 dosTime; // date in the high half
    UInt32 unixTime; // as stored: read through ZipUnixTime
    UInt32 crc;
    UInt16 nameLen;
    UInt16 rawNameLen; // of the name field itself, which the local header repeats
    UInt16 method;
    UInt16 disk; // the volume of a split set that holds the local header
    Byte opsys;
    Byte flags;

    // kUnicodeField: a Unicode path field stands, whether or not its name is taken. kUtf8Name: the
    // entry marks its name UTF-8, and it is.
    enum : Byte { kEncrypted = 1, kUnixTime = 2, kUnicodeName = 4, kUnicodeField = 8, kUtf8Name = 16 };
};

class CZipListing {
    std::vector<std::unique_ptr<char[]>> _blocks;
    size_t _blockLeft = 0;
    char *_blockPos = nullptr;
    const char *AddName(const char *s, size_t len);

public:
    std::vector<CZipListItem> items;
    // Where the central directory lies in the stream read.
    UInt64 directoryStart = 0;
    UInt64 directoryEnd = 0;
    // The archive's comment, from its end record.
    std::string comment;
    // The directory is sound but libzip refuses it as it stands: an extra field that does not parse,
    // a zip64 field longer than the values it holds, a name that ends like a zip64 end locator, a name
    // or comment marked UTF-8 that holds a control byte or is no UTF-8. libzip is handed the copy
    // MakeLibraryDirectory makes instead.
    bool libraryRefuses = false;

    void Clear();
    // ok is false when anything is out of the ordinary (damage, spanning, gaps, an entry count
    // that does not add up): such an archive is read the thorough way instead.
    HRESULT Read(IInStream *in, UInt64 size, bool &ok);
    // The directory however unusual it is (counts and sizes that point to a zip64 record that is
    // not there, a count short by a multiple of 65,536, other volumes, damage after some entries),
    // as far as it can be read: where the entries lie, for the check that no two share their data.
    // Every entry up to the directory's end is read whatever the count says, as the readers do. A
    // directory that does not end at the end record is looked for where its offset says, moved by
    // shift, as libzip reads it. ok is false without a directory.
    HRESULT ReadAnyway(IInStream *in, UInt64 size, Int64 shift, bool &ok);

private:
    HRESULT Read(IInStream *in, UInt64 size, bool anyway, Int64 shift, bool &ok);
};

// Whether the 20 bytes before the end record at endPos (its 22 bytes at e) are a zip64 end locator:
// only when a zip64 end record with its signature stands where the locator points (or right before
// the locator, where a program in front moved it) and agrees with the end record, or describes a
// directory that is there, its entries ending where the record starts, while the end record's own
// does not end at the end record. Otherwise they are the last bytes of the directory. rec and
// recPos: the record found.
HRESULT FindZip64EndRecord(IInStream *in, UInt64 endPos, const Byte *e, Byte (&rec)[56], UInt64 &recPos, bool &found);

// The central directory of a listing whose directory libzip refuses, as libzip reads it: every
// record with the extra fields that parse, its zip64 field cut to the values the fixed fields ask
// for and its UTF-8 mark dropped where libzip refuses the texts it marks, then a zip64 end record,
// its locator and an end record. It stands at libzip position at (where the directory's offset
// puts it); the entries' data is read where it lies.
HRESULT MakeLibraryDirectory(IInStream *in, const CZipListing &listing, Int64 shift, std::vector<Byte> &directory,
                             UInt64 &at);

// The access and creation times of the extended timestamp field in the local header at pos: the
// central directory keeps only the modification time.
struct CLocalTimes {
    bool atimeDefined = false;
    bool ctimeDefined = false;
    Int64 atime = 0;
    Int64 ctime = 0;
};
// dosAfter2038: the entry's DOS date, for ZipUnixTime.
HRESULT ReadLocalHeaderTimes(IInStream *in, UInt64 pos, bool dosAfter2038, CLocalTimes &times);
// The data of the extra field with this id in the local header at pos; found is false without one.
HRESULT ReadLocalExtraField(IInStream *in, UInt64 pos, UInt16 id, std::vector<Byte> &field, bool &found);

// What the central directory says of an entry's data, against which its local header is checked.
struct CZipCentralFields {
    UInt16 method = 0;
    UInt32 crc = 0;
    UInt64 packSize = 0;
    UInt64 size = 0;
    bool aes = false; // the local header names the WinZip AES marker method instead
};
// Whether the local header leaves its CRC and sizes to a data descriptor after the data (flag bit 3).
bool LocalHeaderLeavesSizesOpen(const Byte *header);
// The texts, one per field, of what a local header says otherwise than the directory: one alone
// where no local header is signed there; else its method, its CRC and sizes, its zip64 field. Where
// a data descriptor follows the data, the local CRC and sizes are not looked at, and the
// descriptor's CRC (descriptor: its 8 bytes, null where they could not be read) is checked instead.
// header: the local header's len bytes as read, its name and extra field included. Test, extraction
// and update all go by this verdict.
void FindLocalHeaderDisagreements(const Byte *header, size_t len, const CZipCentralFields &central,
                                  const Byte *descriptor, std::vector<const char *> &disagreements);
// The same for the local header at pos, and the descriptor after its data, read from in.
HRESULT FindLocalHeaderDisagreements(IInStream *in, UInt64 pos, const CZipCentralFields &central,
                                     std::vector<const char *> &disagreements);

// The local DOS time of a zip entry as Unix time. The zone is read once per tzset(), not per call
// as mktime() does.
Int64 DosTimeToUnixTime(UInt32 dosTime);
// The DOS date and time in local time of a Unix time, as the zip tools write them: clamped to the
// range DOS dates have (1980-01-01 to 2107-12-31 23:59:58), never wrapped.
void UnixTimeToDosTime(Int64 unixTime, UInt16 &time, UInt16 &date);

// Whether a DOS date and time (date in the high half) lies in 2038 or later.
inline bool DosDateAfter2038(UInt32 dosTime) {
    return (dosTime >> 25) >= 2038 - 1980;
}
// A time of the extended timestamp or the old Unix field: a signed 32-bit number, except that one
// before 1970 where the entry's DOS date is after 2038 is unsigned, as unzip reads it (Info-ZIP's
// zip writes times from 2038 to 2106 so).
inline Int64 ZipUnixTime(UInt32 field, bool dosAfter2038) {
    const Int64 t = static_cast<Int32>(field);
    return t < 0 && dosAfter2038 ? static_cast<Int64>(field) : t;
}

} // namespace NPlugin
