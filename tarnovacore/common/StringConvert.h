#pragma once

#include "MyString.h"

// Locale conversions of names and console text. The code page is ignored: the process
// locale decides, under the switch below.
extern int global_use_utf16_conversion;

// With the switch on, a byte that the locale cannot decode is carried as the lone surrogate
// 0xDC00 + byte and written back as that byte, so every name on disk round-trips.
bool HasKeptBytes(const UString &s);
// Whether s[i] is such a kept byte: the same unit right after a high surrogate is the second half
// of a real character (CJK Extension B holds many).
bool IsKeptByteAt(const UString &s, unsigned i);

UString MultiByteToUnicodeString(const AString &src, UInt32 codePage = 0);
void MultiByteToUnicodeString2(UString &dest, const AString &src, UInt32 codePage = 0);
AString UnicodeStringToMultiByte(const UString &src, UInt32 codePage = 0);
void UnicodeStringToMultiByte2(AString &dest, const UString &src, UInt32 codePage = 0);

inline const wchar_t *GetUnicodeString(const wchar_t *u) { return u; }
inline const UString &GetUnicodeString(const UString &u) { return u; }
inline UString GetUnicodeString(const AString &a) { return MultiByteToUnicodeString(a); }
inline AString GetSystemString(const UString &u) { return UnicodeStringToMultiByte(u); }
