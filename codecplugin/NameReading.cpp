#include "NameReading.h"

#include "NameDecoder.h"
#include "PluginGlobals.h"

namespace NPlugin {

namespace {

bool IsAscii(const std::string &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string WithoutFinalSlashes(const char *raw) {
    std::string s(raw ? raw : "");
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

void CNameReading::Clear() {
    *this = CNameReading();
}

void CNameReading::Add(const char *rawName, bool marked, bool unixHost) {
    // An ASCII name reads alike in every reading: most names are, and are passed over without a copy.
    const char *p = rawName ? rawName : "";
    while (*p && static_cast<unsigned char>(*p) < 0x80)
        p++;
    if (*p == 0) return;
    std::string raw = WithoutFinalSlashes(rawName);
    if (marked) {
        // The name and every folder above it that is beyond ASCII.
        for (size_t end = raw.find('/'); end != std::string::npos; end = raw.find('/', end + 1))
            if (!IsAscii(raw.substr(0, end))) _utf8Names.insert(raw.substr(0, end));
        _utf8Names.insert(raw);
        return;
    }
    const bool utf8 = IsValidUtf8(raw);
    if (!utf8) _allUtf8 = false;
    // On Unix a name that is UTF-8 is text as it stands; the names beside it that are not keep their bytes.
    if (utf8 && unixHost) _unixUtf8 = true;
    // Decoded only when the choice comes to GB18030.
    if (!_unixUtf8) _unmarked.push_back(std::move(raw));
}

bool CNameReading::TakesAnotherName(const std::string &raw, const std::string &read) const {
    if (_utf8Names.empty()) return false;
    // '/' is never part of a GB18030 or CP437 character: both forms have their folders at the same places.
    size_t r = 0, d = 0;
    for (;;) {
        const size_t rEnd = raw.find('/', r), dEnd = read.find('/', d);
        const std::string rPart = raw.substr(0, rEnd), dPart = read.substr(0, dEnd);
        if (rPart != dPart && _utf8Names.count(dPart) != 0) return true;
        if (rEnd == std::string::npos || dEnd == std::string::npos) return false;
        r = rEnd + 1;
        d = dEnd + 1;
    }
}

void CNameReading::Choose() {
    _mode = EMode::kHost;
    if (_allUtf8) {
        _mode = EMode::kUtf8;
    } else if (!_unixUtf8) {
        CGb18030Decoder gb;
        _mode = EMode::kGb18030;
        std::wstring w;
        for (const std::string &raw : _unmarked)
            if (!gb.Decode(raw, w) || TakesAnotherName(raw, WideToUtf8(w.c_str()))) {
                _mode = EMode::kHost;
                break;
            }
    }
    _unmarked.clear();
    _unmarked.shrink_to_fit();
}

std::wstring CNameReading::Read(const char *raw, bool marked, bool unixHost) const {
    if (!raw) return std::wstring();
    if (!global_use_utf16_conversion) return BytesAsChars(raw);
    const std::string s(raw);
    if (marked || IsAscii(s)) return Utf8ToWide(s);
    switch (_mode) {
    case EMode::kUtf8:
        return Utf8ToWide(s);
    case EMode::kGb18030: {
        std::wstring w;
        if (DecodeGb18030(s, w)) return w;
        return Utf8ToWide(s);
    }
    case EMode::kHost:
        break;
    }
    if (unixHost) return Utf8ToWide(s);
    // A CP437 reading that would be another item's name keeps the bytes.
    const std::wstring w = DecodeCp437(s);
    if (TakesAnotherName(WithoutFinalSlashes(raw), WithoutFinalSlashes(WideToUtf8(w.c_str()).c_str())))
        return Utf8ToWide(s);
    return w;
}

} // namespace NPlugin
