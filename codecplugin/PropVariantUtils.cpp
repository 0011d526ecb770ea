#include "PropVariantUtils.h"

#include <stdint.h>

namespace NPlugin {

HRESULT PropSetString(PROPVARIANT *value, const wchar_t *text) {
    // The program keeps characters above U+FFFF as surrogate pairs, as its own conversions make
    // them: a name from an archive then matches the same name typed or read from disk.
    size_t len = 0;
    bool wide = false;
    for (const wchar_t *p = text; p && *p; p++, len++)
        if (static_cast<uint32_t>(*p) > 0xFFFF && static_cast<uint32_t>(*p) <= 0x10FFFF) wide = true;
    // Most texts have no such character: copied as they stand, with no text built on the way.
    if (!wide) return PropSetString(value, text, len);
    std::wstring units;
    units.reserve(len * 2);
    for (const wchar_t *p = text; p && *p; p++) {
        const uint32_t c = static_cast<uint32_t>(*p);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            units += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += *p;
        }
    }
    return PropSetString(value, units.data(), units.size());
}

HRESULT PropSetString(PROPVARIANT *value, const wchar_t *units, size_t len) {
    BSTR b = SysAllocStringLen(units, static_cast<UINT>(len));
    if (!b) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = b;
    return S_OK;
}

HRESULT PropSetBinary(PROPVARIANT *value, const void *data, UInt32 size) {
    BSTR b = SysAllocStringByteLen(static_cast<LPCSTR>(data), size);
    if (!b) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = b;
    return S_OK;
}

void PropSetBool(PROPVARIANT *value, bool b) {
    value->vt = VT_BOOL;
    value->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

void PropSetUInt32(PROPVARIANT *value, UInt32 v) {
    value->vt = VT_UI4;
    value->ulVal = v;
}

void PropSetUInt64(PROPVARIANT *value, UInt64 v) {
    value->vt = VT_UI8;
    value->uhVal.QuadPart = v;
}

void PropSetFileTime(PROPVARIANT *value, const FILETIME &ft) {
    value->vt = VT_FILETIME;
    value->filetime = ft;
}

FILETIME UnixTimeToFileTime(Int64 sec, long nsec) {
    const Int64 kUnixToFileTimeSeconds = 11644473600LL;
    const Int64 kTicksPerSecond = 10000000LL;
    // Archive headers can hold any number: times outside the FILETIME range are clamped to it.
    const Int64 kMaxSeconds = INT64_MAX / kTicksPerSecond - kUnixToFileTimeSeconds - 1;
    Int64 ticks;
    if (sec < -kUnixToFileTimeSeconds)
        ticks = 0;
    else if (sec > kMaxSeconds)
        ticks = INT64_MAX;
    else {
        const long sub = (nsec >= 0 && nsec < 1000000000L) ? nsec / 100 : 0;
        ticks = (sec + kUnixToFileTimeSeconds) * kTicksPerSecond + sub;
    }
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<UInt64>(ticks));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<UInt64>(ticks) >> 32);
    return ft;
}

} // namespace NPlugin
