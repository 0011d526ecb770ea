/*
 * Provides the Windows time calls on POSIX clocks. A FILETIME counts quanta of
 * kNumTimeQuantumsInSecond per second, and kUnixTimeOffset is the number of seconds from its
 * starting day to 1970. UTC conversions are pure arithmetic on those two constants. Local
 * conversions shift by TIME_GetBias, which is cached per second and per TZ value. Calendar
 * splitting and joining go through GetDateFromDaysSince1601 and GetSecondsSince1601.
 */
#include "windows/WinTime.h"

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <mutex>
#include <string>

#include "windows/TimeUtils.h"

using NWindows::NTime::FileTimeToUInt64;
using NWindows::NTime::kNumTimeQuantumsInSecond;
using NWindows::NTime::kUnixTimeOffset;
using NWindows::NTime::UInt64ToFileTime;

namespace {

// Used to split a FILETIME into a day count and a time of day.
const UInt64 kQuantumsInDay = (UInt64)kNumTimeQuantumsInSecond * 24 * 60 * 60;

// Seconds to add to local time to get UTC (-28800 eight hours east of Greenwich), taken at the
// current moment. The reentrant calls matter: this runs on worker threads. mktime() looks at the
// zone file on every call: the bias is worked out again only when the second or TZ changes, not
// once per item.
int TIME_GetBias() {
    // These statics are shared by every thread and guarded by lock.
    static std::mutex lock;
    static time_t cachedAt = (time_t)-1;
    static int cachedBias = 0;
    static bool cachedTzSet = false;
    static std::string cachedTz;
    const time_t now = time(nullptr);
    const char *tz = getenv("TZ");
    {
        std::lock_guard<std::mutex> hold(lock);
        // A hit needs the same second, the same presence of TZ and the same TZ text.
        if (now == cachedAt && cachedTzSet == (tz != nullptr) && (!tz || cachedTz == tz)) return cachedBias;
    }
    struct tm local;
    // On a failure, 0 is returned and nothing is cached.
    if (!localtime_r(&now, &local)) return 0;
    struct tm utc;
    if (!gmtime_r(&now, &utc)) return 0;
    // The local daylight flag stops mktime from shifting the result by an hour. At UTC+8, 12:00
    // UTC read as local time is 04:00 UTC, so the bias is -28800.
    utc.tm_isdst = local.tm_isdst;
    const time_t utcReadAsLocal = mktime(&utc);
    const int bias = (int)(utcReadAsLocal - now);
    std::lock_guard<std::mutex> hold(lock);
    cachedAt = now;
    cachedBias = bias;
    cachedTzSet = tz != nullptr;
    cachedTz = tz ? tz : "";
    return bias;
}

// The signed product is cast to unsigned, so a negative bias wraps, and adding it subtracts modulo
// 2^64.
UInt64 BiasInQuantums(int bias) {
    return (UInt64)((Int64)bias * kNumTimeQuantumsInSecond);
}

} // namespace

void GetSystemTimeAsFileTime(FILETIME *ft) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Microseconds times 10 gives quanta.
    const UInt64 t = (UInt64)tv.tv_sec * kNumTimeQuantumsInSecond + (UInt64)tv.tv_usec * 10 +
                     kUnixTimeOffset * kNumTimeQuantumsInSecond;
    UInt64ToFileTime(t, *ft);
}

DWORD GetTickCount() {
    struct timeval tv;
    // Milliseconds since 1970 are cut to 32 bits, so the count wraps about every 49.7 days. If
    // gettimeofday fails, time() gives whole seconds instead.
    if (gettimeofday(&tv, nullptr) == 0) return (DWORD)((UInt64)tv.tv_sec * 1000 + (UInt64)tv.tv_usec / 1000);
    return (DWORD)((UInt64)time(nullptr) * 1000);
}

void RtlSecondsSince1970ToFileTime(DWORD seconds, FILETIME *ft) {
    UInt64ToFileTime(((UInt64)seconds + kUnixTimeOffset) * kNumTimeQuantumsInSecond, *ft);
}

// Division truncates toward zero. Times outside 1970 to 2106, which do not fit in an unsigned
// 32-bit count, are refused.
BOOL RtlTimeToSecondsSince1970(const LARGE_INTEGER *time, DWORD *seconds) {
    const Int64 s = time->QuadPart / (Int64)kNumTimeQuantumsInSecond - (Int64)kUnixTimeOffset;
    if (s < 0 || s > (Int64)0xFFFFFFFF) return FALSE;
    *seconds = (DWORD)s;
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME *fileTime, FILETIME *localFileTime) {
    // Local time is UTC minus the bias: a bias of -28800 adds eight hours.
    UInt64ToFileTime(FileTimeToUInt64(*fileTime) - BiasInQuantums(TIME_GetBias()), *localFileTime);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME *localFileTime, FILETIME *fileTime) {
    UInt64ToFileTime(FileTimeToUInt64(*localFileTime) + BiasInQuantums(TIME_GetBias()), *fileTime);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME *fileTime, SYSTEMTIME *st) {
    const UInt64 t = FileTimeToUInt64(*fileTime);
    const UInt32 days = (UInt32)(t / kQuantumsInDay);
    const UInt64 rest = t % kQuantumsInDay;
    const UInt32 secondsOfDay = (UInt32)(rest / kNumTimeQuantumsInSecond);
    unsigned year, month, day;
    NWindows::NTime::GetDateFromDaysSince1601(days, year, month, day);
    st->wYear = (WORD)year;
    st->wMonth = (WORD)month;
    st->wDay = (WORD)day;
    // Sunday is 0, so day 0, a Monday, gives 1.
    st->wDayOfWeek = (WORD)((days + 1) % 7); // 1601-01-01 was a Monday
    st->wHour = (WORD)(secondsOfDay / 3600);
    st->wMinute = (WORD)(secondsOfDay / 60 % 60);
    st->wSecond = (WORD)(secondsOfDay % 60);
    st->wMilliseconds = (WORD)(t % kNumTimeQuantumsInSecond / 10000);
    return TRUE;
}

void GetSystemTime(SYSTEMTIME *systemTime) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, systemTime);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *fileTime) {
    static const Byte kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The hour, minute and second are not checked here; GetSecondsSince1601 decides on them.
    if (st->wMilliseconds > 999 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1) return FALSE;
    unsigned monthLength = kMonthLengths[st->wMonth - 1];
    const unsigned year = st->wYear;
    // This is the Gregorian rule: 2000 is a leap year, while 1900 is not, so 1900-02-29 is
    // refused.
    if (st->wMonth == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) monthLength = 29;
    if (st->wDay > monthLength) return FALSE;
    UInt64 seconds;
    if (!NWindows::NTime::GetSecondsSince1601(year, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond, seconds))
        return FALSE;
    UInt64ToFileTime(seconds * kNumTimeQuantumsInSecond + (UInt64)st->wMilliseconds * 10000, *fileTime);
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, FILETIME *fileTime) {
    struct tm t = {};
    // DOS fields: seconds in 2-second units, minutes, hours; then day, month from 1, and year from
    // 1980. tm_year counts from 1900, hence +80. Example: date 0x21 is day 1, month 1, year 0,
    // which is 1980-01-01.
    t.tm_sec = (fatTime & 0x1F) * 2;
    t.tm_min = (fatTime >> 5) & 0x3F;
    t.tm_hour = (fatTime >> 11) & 0x1F;
    t.tm_mday = fatDate & 0x1F;
    t.tm_mon = ((fatDate >> 5) & 0xF) - 1;
    t.tm_year = (fatDate >> 9) + 80;
    t.tm_isdst = -1;
    const time_t seconds = timegm(&t);
    RtlSecondsSince1970ToFileTime((DWORD)seconds, fileTime);
    return TRUE;
}

// The reverse of the above: the time of 1980-01-01 00:00:00 gives date 33 (0*512 + 1*32 + 1) and
// time 0.
BOOL FileTimeToDosDateTime(const FILETIME *fileTime, WORD *fatDate, WORD *fatTime) {
    LARGE_INTEGER li;
    li.QuadPart = (Int64)FileTimeToUInt64(*fileTime);
    DWORD seconds;
    if (!RtlTimeToSecondsSince1970(&li, &seconds)) return FALSE;
    const time_t tt = (time_t)seconds;
    struct tm t;
    if (!gmtime_r(&tt, &t)) return FALSE;
    if (fatTime) *fatTime = (WORD)(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2);
    if (fatDate) *fatDate = (WORD)((t.tm_year + 1900 - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
    return TRUE;
}
