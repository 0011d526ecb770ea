#pragma once

// Text between Qt and the core, unit for unit: both carry characters above U+FFFF as surrogate
// pairs, and a name's undecodable bytes as lone surrogates. Qt's own wide conversions join the pairs
// and replace lone surrogates, so a name would no longer match the one read from disk or an archive.
#include <QString>

#include "common/MyString.h"

inline QString WideToQString(const wchar_t *s, unsigned len) {
    QString q;
    q.reserve((int)len);
    for (unsigned i = 0; i < len; i++) {
        const unsigned c = (unsigned)s[i];
        if (c > 0xFFFF && c <= 0x10FFFF) {
            q += QChar::highSurrogate(c);
            q += QChar::lowSurrogate(c);
        } else
            q += QChar((ushort)(c > 0xFFFF ? 0xFFFD : c));
    }
    return q;
}

inline QString WideToQString(const UString &s) {
    return WideToQString(s.Ptr(), s.Len());
}

inline UString QStringToWide(const QString &s) {
    UString u;
    wchar_t *d = u.GetBuf((unsigned)s.size());
    for (int i = 0; i < s.size(); i++)
        d[i] = (wchar_t)s[i].unicode();
    u.ReleaseBuf_SetEnd((unsigned)s.size());
    return u;
}
