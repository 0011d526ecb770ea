/*
 * Checks the string conversion layer: the UTF-8 codec in both directions, the locale-based
 * multibyte conversion with its switch global_use_utf16_conversion, and decimal, hex and octal
 * number text, including overflow. UtfLocale sets a UTF-8 locale and resets the switch after each
 * test, because LocaleConversionSwitch changes a global the other conversions read.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include "common/IntToString.h"
#include "common/StringConvert.h"
#include "common/StringToInt.h"
#include "common/UTFConvert.h"

namespace {

struct UtfLocale : ::testing::Test {
    // ASSERT makes a machine without C.UTF-8 fail here, at setup, instead of in every later
    // expectation.
    void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { global_use_utf16_conversion = 0; }
};

// Builds an AString from byte values, so bytes above 0x7F can be written as numbers.
AString Bytes(std::initializer_list<int> b)
{
    AString s;
    for (int c : b)
        s += (char)c;
    return s;
}

} // namespace

TEST(Utf8, RoundTripOverAllCodePoints)
{
    // Every scalar value, with the planes above the BMP as surrogate pairs.
    UString all;
    for (UInt32 c = 1; c <= 0x10FFFF; c++) {
        // Surrogate code points are no scalar values, so they are skipped.
        if (c >= 0xD800 && c < 0xE000)
            continue;
        if (c < 0x10000)
            all += (wchar_t)c;
        else {
            // Above the BMP, each value becomes a high and a low unit. For 0x10000 that is 0xD800
            // then 0xDC00, and for 0x10FFFF it is 0xDBFF then 0xDFFF.
            all += (wchar_t)(0xD800 + ((c - 0x10000) >> 10));
            all += (wchar_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    AString utf8;
    ConvertUnicodeToUTF8(all, utf8);
    EXPECT_TRUE(CheckUTF8(utf8));
    UString back;
    EXPECT_TRUE(ConvertUTF8ToUnicode(utf8, back));
    // The round trip is exact only if each pair became one 4-byte sequence and was split back into
    // the same two units.
    EXPECT_TRUE(back == all);
    // U+1F600 as a pair is one 4-byte sequence.
    UString pair;
    pair += (wchar_t)0xD83D;
    pair += (wchar_t)0xDE00;
    ConvertUnicodeToUTF8(pair, utf8);
    EXPECT_EQ(utf8, Bytes({0xF0, 0x9F, 0x98, 0x80}));
}

// Each malformed sequence costs one 0xFFFD unit and makes the call return false. Decoding goes on
// with the next byte, so "(" after a broken lead byte survives, and so does "x" after a cut-off
// sequence.
TEST(Utf8, MalformedInputBecomesReplacementAndFalse)
{
    struct {
        AString in;
        std::vector<UInt32> out;
    } cases[] = {
        {Bytes({0xC3, 0x28}), {0xFFFD, '('}},
        {Bytes({0xF4, 0x90, 0x80, 0x80}), {0xFFFD}},
        {Bytes({0x80, 'a'}), {0xFFFD, 'a'}},
        {Bytes({0xFF}), {0xFFFD}},
        {Bytes({'a', 0xE4, 0xB8}), {'a', 0xFFFD}},
        {Bytes({0xE4, 0xB8, 'x'}), {0xFFFD, 'x'}},
    };
    for (auto &c : cases) {
        UString u;
        EXPECT_FALSE(ConvertUTF8ToUnicode(c.in, u));
        ASSERT_EQ(u.Len(), c.out.size());
        for (unsigned i = 0; i < u.Len(); i++)
            EXPECT_EQ((UInt32)u[i], c.out[i]);
    }
    EXPECT_FALSE(CheckUTF8(Bytes({0xF4, 0x90, 0x80, 0x80})));
    // With the second argument true, a sequence cut off at the very end passes. With it false, the
    // same bytes fail.
    EXPECT_TRUE(CheckUTF8(Bytes({'a', 0xE4, 0xB8}), true));
    EXPECT_FALSE(CheckUTF8(Bytes({'a', 0xE4, 0xB8}), false));
}

// The encoder writes whatever value a unit holds: a lone surrogate as three bytes, and values past
// U+10FFFF as 5-, 6- and 7-byte sequences.
TEST(Utf8, EncodesUnpairedSurrogatesAndWideValues)
{
    struct {
        UInt32 c;
        AString bytes;
    } cases[] = {
        {0xD800, Bytes({0xED, 0xA0, 0x80})},
        {0x4E2D, Bytes({0xE4, 0xB8, 0xAD})},
        {0x7FF, Bytes({0xDF, 0xBF})},
        {0x200000, Bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
        {0x7FFFFFFF, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
        {0x80000000, Bytes({0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80})},
    };
    for (auto &c : cases) {
        UString u;
        u += (wchar_t)c.c;
        AString a;
        ConvertUnicodeToUTF8(u, a);
        EXPECT_EQ(a, c.bytes) << std::hex << c.c;
    }
}

TEST_F(UtfLocale, LocaleConversionSwitch)
{
    global_use_utf16_conversion = 0;
    // With the switch off, each byte maps to the unit of the same value, and a character beyond
    // one byte turns into '?'.
    EXPECT_EQ((UInt32)MultiByteToUnicodeString(Bytes({0xE9}))[0], 0xE9u);
    EXPECT_EQ(UnicodeStringToMultiByte(UString(L"\u4e2d")), "?");

    global_use_utf16_conversion = 1;
    const AString emoji = Bytes({0xF0, 0x9F, 0x98, 0x80});
    const UString u = MultiByteToUnicodeString(emoji);
    ASSERT_EQ(u.Len(), 2u);
    EXPECT_EQ((UInt32)u[0], 0xD83Du);
    EXPECT_EQ((UInt32)u[1], 0xDE00u);
    EXPECT_EQ(UnicodeStringToMultiByte(u), emoji);
    EXPECT_EQ(UnicodeStringToMultiByte(UString(L"\u4e2d")), Bytes({0xE4, 0xB8, 0xAD}));
    // A byte the locale rejects is kept as 0xDC00 + byte beside the text it can read, and goes
    // back as the same byte; so two names that differ only there stay apart.
    const AString raw = Bytes({'a', 0xFF, 0xE4, 0xB8, 0xAD, 0xC3});
    const UString bad = MultiByteToUnicodeString(raw);
    // 'a', 0xFF, a 3-byte character and a trailing lone 0xC3 give four units, with each rejected
    // byte kept in its own unit.
    ASSERT_EQ(bad.Len(), 4u);
    EXPECT_EQ((UInt32)bad[1], 0xDCFFu);
    EXPECT_EQ((UInt32)bad[2], 0x4E2Du);
    EXPECT_EQ((UInt32)bad[3], 0xDCC3u);
    EXPECT_TRUE(HasKeptBytes(bad));
    EXPECT_EQ(UnicodeStringToMultiByte(bad), raw);
    // The bytes in the second string differ only at the kept places, and they must decode to a
    // different string.
    EXPECT_NE(bad, MultiByteToUnicodeString(Bytes({'a', 0xC3, 0xBF, 0xE4, 0xB8, 0xAD, 0xC3, 0x83})));
    // glibc decodes lead bytes above F4 into values past U+10FFFF: no character, so the bytes are kept;
    // and a CESU-8 pair is kept as its bytes, apart from the character it encodes.
    for (const AString &notText : {Bytes({0xF5, 0x80, 0x80, 0x80}), Bytes({'x', 0xF4, 0x90, 0x80, 0x80}),
                                   Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})}) {
        const UString kept = MultiByteToUnicodeString(notText);
        // Kept bytes take one unit each, so the length equals the byte count.
        EXPECT_EQ(kept.Len(), notText.Len());
        EXPECT_TRUE(HasKeptBytes(kept));
        EXPECT_EQ(UnicodeStringToMultiByte(kept), notText);
        EXPECT_NE(kept, u);
    }
    // The second half of a real character is no kept byte, in every low-surrogate range.
    for (const AString &text : {Bytes({0xF0, 0x90, 0x80, 0x80}), Bytes({0xF0, 0xA0, 0x82, 0xA4}),
                                Bytes({0xF0, 0x9F, 0x92, 0xA9}), Bytes({0xF4, 0x8F, 0xBF, 0xBF})}) {
        const UString pair = MultiByteToUnicodeString(text);
        ASSERT_EQ(pair.Len(), 2u);
        // The low unit of a real pair must not be read as a kept byte, whatever range it falls in.
        EXPECT_FALSE(HasKeptBytes(pair)) << std::hex << (UInt32)pair[1];
        EXPECT_EQ(UnicodeStringToMultiByte(pair), text);
    }
    // A character the locale cannot write is '?' and the rest stays.
    UString lone = L"x";
    lone += (wchar_t)0xD800;
    lone += L"\u4e2d";
    EXPECT_EQ(UnicodeStringToMultiByte(lone), Bytes({'x', '?', 0xE4, 0xB8, 0xAD}));
}

TEST(NumberText, Formatting)
{
    // 32 units hold the longest output here: 20 digits of the largest UInt64 plus the terminator.
    char s[32];
    wchar_t w[32];
    ConvertUInt32ToString(4294967295u, s);
    EXPECT_STREQ(s, "4294967295");
    ConvertUInt64ToString(18446744073709551615ull, w);
    EXPECT_STREQ(w, L"18446744073709551615");
    ConvertInt64ToString(INT64_MIN, s);
    EXPECT_STREQ(s, "-9223372036854775808");
    ConvertInt64ToString(-5, w);
    EXPECT_STREQ(w, L"-5");
    ConvertUInt64ToOct(0, s);
    EXPECT_STREQ(s, "0");
    ConvertUInt64ToOct(0755, s);
    EXPECT_STREQ(s, "755");
    ConvertUInt32ToHex(0, s);
    EXPECT_STREQ(s, "0");
    ConvertUInt64ToHex(0xABCDEF0123ull, s);
    EXPECT_STREQ(s, "ABCDEF0123");
    // The 8-digit form pads with zeros, so 26 needs six of them before "1A".
    ConvertUInt32ToHex8Digits(26, s);
    EXPECT_STREQ(s, "0000001A");
}

// For unsigned text, overflow or a missing digit returns 0 with end at the start. Otherwise end
// stops at the first non-digit, as at 'x' in "42x". In the signed rows, "-a" leaves end just after
// the minus, while a lone "-" leaves it at the start.
TEST(NumberText, ParsingAndOverflow)
{
    struct {
        const char *text;
        UInt64 value;
        int endOffset;
        bool is64;
    } dec[] = {
        {"4294967295", 4294967295u, 10, false},
        {"4294967296", 0, 0, false},
        {"42x", 42, 2, false},
        {"x", 0, 0, false},
        {"18446744073709551615", 18446744073709551615ull, 20, true},
        {"18446744073709551616", 0, 0, true},
    };
    for (auto &c : dec) {
        const char *end = nullptr;
        const UInt64 v = c.is64 ? ConvertStringToUInt64(c.text, &end) : ConvertStringToUInt32(c.text, &end);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(end - c.text, c.endOffset) << c.text;
    }

    struct {
        const wchar_t *text;
        Int32 value;
        int endOffset;
    } signedCases[] = {
        {L"-2147483648", INT32_MIN, 11}, {L"2147483647", INT32_MAX, 10}, {L"2147483648", 0, 0},
        {L"-2147483649", 0, 0},          {L"-a", 0, 1},                   {L"-", 0, 0},
    };
    for (auto &c : signedCases) {
        const wchar_t *end = nullptr;
        EXPECT_EQ(ConvertStringToInt32(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.endOffset) << c.text;
    }

    const char *end;
    // Nine hex digits overflow 32 bits and give 0. In "fFz" both cases of f count, and end stops
    // at 'z'.
    EXPECT_EQ(ConvertHexStringToUInt32("123456789", &end), 0u);
    EXPECT_EQ(ConvertHexStringToUInt32("fFz", &end), 0xFFu);
    EXPECT_EQ(*end, 'z');
    EXPECT_EQ(ConvertHexStringToUInt64("FFFFFFFFFFFFFFFF", &end), 0xFFFFFFFFFFFFFFFFull);
    // Eleven octal digits with a lead 3 fill exactly 32 bits. One more digit overflows to 0, and
    // '8' is no octal digit.
    EXPECT_EQ(ConvertOctStringToUInt32("37777777777", &end), 0xFFFFFFFFu);
    EXPECT_EQ(ConvertOctStringToUInt32("377777777770", &end), 0u);
    EXPECT_EQ(ConvertOctStringToUInt32("8", &end), 0u);
    EXPECT_EQ(ConvertOctStringToUInt64("17", &end), 15u);
}
