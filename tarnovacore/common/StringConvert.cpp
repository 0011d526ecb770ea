#include "StringConvert.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

int global_use_utf16_conversion = 0;

static void BytesToChars(UString &dest, const AString &src)
{
    const unsigned len = src.Len();
    wchar_t *d = dest.GetBuf(len);
    for (unsigned i = 0; i < len; i++)
        d[i] = (unsigned char)src[i];
    dest.ReleaseBuf_SetEnd(len);
}

// Plain ASCII reads the same in every locale the program runs in: no conversion call is needed.
static bool IsAscii(const AString &s)
{
    for (unsigned i = 0; i < s.Len(); i++)
        if ((unsigned char)s[i] >= 0x80)
            return false;
    return true;
}

// A name that the locale cannot decode keeps every byte: each undecodable byte becomes the lone
// surrogate 0xDC00 + byte, which no decoding produces and which goes back to the same byte. So the
// name still opens, differs from every other name, and is stored as it is where a format holds bytes.
static const UInt32 kRawByteBase = 0xDC00;

static size_t DecodeKeepingBytes(wchar_t *d, const AString &src)
{
    const char *p = src.Ptr();
    const size_t len = src.Len();
    size_t i = 0, n = 0;
    mbstate_t st;
    memset(&st, 0, sizeof(st));
    while (i < len) {
        wchar_t wc;
        const size_t r = mbrtowc(&wc, p + i, len - i, &st);
        if (r == (size_t)-1 || r == (size_t)-2 || r == 0 || (UInt32)wc > 0x10FFFF) {
            d[n++] = (wchar_t)(kRawByteBase | (unsigned char)p[i]);
            i++;
            memset(&st, 0, sizeof(st));
        } else {
            d[n++] = wc;
            i += r;
        }
    }
    d[n] = 0;
    return n;
}

// glibc decodes lead bytes F4-FD into values past U+10FFFF, which no UTF-16 can carry: such a
// sequence is not text and keeps its bytes.
static bool AllUnicode(const wchar_t *d, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if ((UInt32)d[i] > 0x10FFFF)
            return false;
    return true;
}

bool IsKeptByteAt(const UString &s, unsigned i)
{
    const UInt32 c = (UInt32)s[i];
    if (c < kRawByteBase + 0x80 || c > kRawByteBase + 0xFF) return false;
    return i == 0 || (UInt32)s[i - 1] < 0xD800 || (UInt32)s[i - 1] > 0xDBFF;
}

bool HasKeptBytes(const UString &s)
{
    for (unsigned i = 0; i < s.Len(); i++)
        if (IsKeptByteAt(s, i)) return true;
    return false;
}

void MultiByteToUnicodeString2(UString &dest, const AString &src, UInt32 /* codePage */)
{
    if (IsAscii(src)) {
        BytesToChars(dest, src);
        return;
    }
    if (global_use_utf16_conversion && !src.IsEmpty()) {
        const unsigned len = src.Len();
        // Characters above U+FFFF become surrogate pairs below, so leave room for doubling.
        UString res;
        wchar_t *d = res.GetBuf(len * 2);
        size_t n = mbstowcs(d, src, (size_t)len + 1);
        if (n == (size_t)-1 || !AllUnicode(d, n))
            n = DecodeKeepingBytes(d, src);
        {
            unsigned num = (unsigned)n;
            unsigned numPairs = 0;
            for (unsigned i = 0; i < num; i++)
                if ((UInt32)d[i] > 0xFFFF)
                    numPairs++;
            // Walk from the end so that each character is split in place.
            unsigned w = num + numPairs;
            d[w] = 0;
            for (unsigned i = num; i != 0;) {
                const UInt32 c = (UInt32)d[--i];
                if (c > 0xFFFF) {
                    d[--w] = (wchar_t)(0xDC00 | (c & 0x3FF));
                    d[--w] = (wchar_t)(0xD800 | (((c - 0x10000) >> 10) & 0x3FF));
                } else
                    d[--w] = (wchar_t)c;
            }
            res.ReleaseBuf_SetLen(num + numPairs);
            dest = res;
            return;
        }
    }
    BytesToChars(dest, src);
}

UString MultiByteToUnicodeString(const AString &src, UInt32 codePage)
{
    UString dest;
    MultiByteToUnicodeString2(dest, src, codePage);
    return dest;
}

void UnicodeStringToMultiByte2(AString &dest, const UString &src, UInt32 /* codePage */)
{
    {
        const unsigned len = src.Len();
        unsigned i = 0;
        while (i < len && (UInt32)src[i] < 0x80)
            i++;
        if (i == len) {
            char *d = dest.GetBuf(len);
            for (i = 0; i < len; i++)
                d[i] = (char)src[i];
            dest.ReleaseBuf_SetEnd(len);
            return;
        }
    }
    // Join surrogate pairs first; unpaired halves stay as they are.
    UString u;
    {
        const unsigned len = src.Len();
        wchar_t *d = u.GetBuf(len);
        unsigned w = 0;
        for (unsigned i = 0; i < len; i++) {
            const UInt32 c = (UInt32)src[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < len) {
                const UInt32 c2 = (UInt32)src[i + 1];
                if (c2 >= 0xDC00 && c2 < 0xE000) {
                    d[w++] = (wchar_t)((((c - 0xD800) << 10) | (c2 - 0xDC00)) + 0x10000);
                    i++;
                    continue;
                }
            }
            d[w++] = (wchar_t)c;
        }
        u.ReleaseBuf_SetEnd(w);
    }

    if (global_use_utf16_conversion && !u.IsEmpty()) {
        const unsigned limit = u.Len() * 6;
        AString res;
        char *d = res.GetBuf(limit);
        size_t n = wcstombs(d, u, (size_t)limit + 1);
        if (n == (size_t)-1) {
            // Character by character: kept bytes go back as themselves, anything else the locale
            // cannot write becomes '?'.
            n = 0;
            mbstate_t st;
            memset(&st, 0, sizeof(st));
            for (unsigned i = 0; i < u.Len(); i++) {
                const UInt32 c = (UInt32)u[i];
                if (c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF) {
                    d[n++] = (char)(c & 0xFF);
                    continue;
                }
                const size_t r = wcrtomb(d + n, u[i], &st);
                if (r == (size_t)-1) {
                    d[n++] = '?';
                    memset(&st, 0, sizeof(st));
                } else
                    n += r;
            }
        }
        res.ReleaseBuf_SetEnd((unsigned)n);
        dest = res;
        return;
    }

    const unsigned len = u.Len();
    char *d = dest.GetBuf(len);
    for (unsigned i = 0; i < len; i++) {
        const UInt32 c = (UInt32)u[i];
        d[i] = c > 0xFF ? '?' : (char)c;
    }
    dest.ReleaseBuf_SetEnd(len);
}

AString UnicodeStringToMultiByte(const UString &src, UInt32 codePage)
{
    AString dest;
    UnicodeStringToMultiByte2(dest, src, codePage);
    return dest;
}
