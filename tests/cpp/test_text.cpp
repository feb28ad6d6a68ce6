/*
 * Checks the text helpers: Unicode white-space trimming and word splitting, UTF-8 decoding and
 * validation, line pieces, digit tests, and exact powers of ten. It also checks integer parsing
 * with overflow errors, float parsing, and fixed-notation output. Tables fix named edge cases.
 * Exhaustive loops over code points or byte pairs, and seeded generators, hold the fast paths to
 * std::from_chars, std::to_chars or the code-point predicate. Generated inputs are reproducible
 * because every seed is fixed.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/digits.hpp"
#include "utils/text/fixed.hpp"
#include "utils/text/parse.hpp"
#include "utils/text/pieces.hpp"

namespace {

using namespace kestrune::text;

// Encodes one code point with the standard UTF-8 bit layout. U+00E9 gives 0xC0|3 = 0xC3 and
// 0x80|0x29 = 0xA9. Surrogates are encoded like any other value, which lets the validator test
// build their ill-formed forms.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// One input and the expected results of trim_start, trim_end and trim.
struct TrimRow {
    std::string_view in, start, end, both;
};

TEST(Trim, BothEndsAndEachEnd) {
    const TrimRow rows[] = {
        {"", "", "", ""},
        {"  \t\r\n", "", "", ""},
        {" a b ", "a b ", " a b", "a b"},
        {"\v\fx\v\f", "x\v\f", "\v\fx", "x"},
        // NO-BREAK SPACE, IDEOGRAPHIC SPACE, NEXT LINE, LINE SEPARATOR, EN QUAD, NNBSP
        {"\u00A0\u3000G05\u0085\u2028", "G05\u0085\u2028", "\u00A0\u3000G05", "G05"},
        {"\u2000\u200A\u202F\u205F\u1680x\u2029", "x\u2029", "\u2000\u200A\u202F\u205F\u1680x", "x"},
        // ZERO WIDTH SPACE, MONGOLIAN VOWEL SEPARATOR and BOM are not white space.
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"\u180Ex\uFEFF", "\u180Ex\uFEFF", "\u180Ex\uFEFF", "\u180Ex\uFEFF"},
        {" \u00e9 ", "\u00e9 ", " \u00e9", "\u00e9"},
        // A stray continuation byte or a cut-off sequence is kept, never eaten.
        {" \xA0 ", "\xA0 ", " \xA0", "\xA0"},
        {"x\xC2", "x\xC2", "x\xC2", "x\xC2"},
        {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80", "x\xE2\x80"},
    };
    // trim_end must recognise white space by scanning backwards over multi-byte sequences, while
    // trim_start reads forwards, so each row checks both directions.
    for (const auto& r : rows) {
        EXPECT_EQ(trim_start(r.in), r.start) << r.in;
        EXPECT_EQ(trim_end(r.in), r.end) << r.in;
        EXPECT_EQ(trim(r.in), r.both) << r.in;
    }
}

// The byte-level recognition used by trimming agrees with the code-point predicate for
// every scalar value.
TEST(Trim, AgreesWithWhiteSpacePredicateForEveryCodePoint) {
    // Counts code points the predicate calls white space, so the total can be checked at the end.
    int spaces = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values and have no well-formed UTF-8 form, so they are left
        // out.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string s = utf8(c);
        const bool ws = is_unicode_whitespace(c);
        spaces += ws;
        // A lone white-space character trims to nothing, and anything else is kept. The "a" prefix
        // tests the backward scan at the end of a text.
        ASSERT_EQ(trim(s).empty(), ws) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(trim_end("a" + s) == "a", ws) << std::hex << static_cast<std::uint32_t>(c);
        // Each encoded scalar reads back as one character of its full byte length and decodes to
        // itself.
        ASSERT_EQ(utf8_char_len(s), s.size());
        ASSERT_EQ(utf8_decode_first(s), c);
    }
    EXPECT_EQ(spaces, 25);  // the White_Space property's size
}

// Expected byte length and code point of the first character of `in`.
struct Utf8Row {
    std::string_view in;
    std::size_t len;
    char32_t cp;
};

// Malformed input reports length 1 and U+FFFD, so a caller steps past one byte and resynchronises.
// Empty input reports 0 and U+FFFD.
TEST(Utf8, DecodesFirstCharacterAndRejectsMalformedBytes) {
    const Utf8Row rows[] = {
        {"", 0, 0xFFFD},
        {"Ab", 1, U'A'},
        {"\u00e9x", 2, 0xE9},
        {"\u20ac", 3, 0x20AC},
        {"\U0001F600", 4, 0x1F600},
        {"\x80", 1, 0xFFFD},              // continuation byte first
        {"\xC0\x80", 1, 0xFFFD},          // overlong NUL
        {"\xE0\x80\xAF", 1, 0xFFFD},      // overlong '/'
        {"\xED\xA0\x80", 1, 0xFFFD},      // surrogate
        {"\xF4\x90\x80\x80", 1, 0xFFFD},  // above U+10FFFF
        {"\xE2\x82", 1, 0xFFFD},          // truncated
        {"\xE2\x28\xA1", 1, 0xFFFD},      // bad continuation
        {"\xFF", 1, 0xFFFD},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(utf8_char_len(r.in), r.len) << r.in;
        EXPECT_EQ(utf8_decode_first(r.in), r.cp) << r.in;
    }
}

TEST(Utf8, ValidatorAcceptsExactlyTheWellFormedSequences) {
    // Every two-byte text, and every three-byte text with a three-byte lead: the counts of
    // accepted ones are those of the code points that have such a form (U+0080..U+07FF after
    // the ASCII pairs; U+0800..U+FFFF less the surrogates).
    std::size_t two = 0;
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b) {
            const char s[] = {static_cast<char>(a), static_cast<char>(b)};
            two += is_valid_utf8(std::string_view(s, 2));
        }
    // 128 × 128 = 16384 all-ASCII pairs, plus 0x780 = 1920 two-byte forms, 18304 in all.
    EXPECT_EQ(two, 128u * 128u + (0x800 - 0x80));
    std::size_t three = 0;
    for (unsigned a = 0xE0; a < 0xF0; ++a)
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned c = 0; c < 256; ++c) {
                const char s[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                three += is_valid_utf8(std::string_view(s, 3));
            }
    // 0x10000 − 0x800 = 63488 values have three-byte forms; less the 2048 surrogates that leaves
    // 61440.
    EXPECT_EQ(three, std::size_t{0x10000 - 0x800 - 0x800});
    // Every scalar value encodes to a valid text, inside ASCII runs long enough to take the
    // word-at-a-time path; a surrogate's form never does.
    for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x3000 ? 1 : 61)) {
        const std::string s = "sixteen ascii by" + utf8(c) + "tes then more";
        EXPECT_EQ(is_valid_utf8(s), c < 0xD800 || c > 0xDFFF) << static_cast<std::uint32_t>(c);
    }
    EXPECT_TRUE(is_valid_utf8(""));
    // The four-byte sequence lacks its last byte after a long ASCII run, so the cut must be caught
    // at the very end of the input.
    EXPECT_FALSE(is_valid_utf8(std::string(40, 'a') + "\xF0\x9F\x98"));  // cut at the end
}

TEST(LinePieces, WholeLinesThatTogetherAreTheText) {
    using V = std::vector<std::string_view>;
    // Each piece takes at least `size` bytes and then runs to just after the next newline, or to
    // the end of the text. With size 2, "ab" runs to "ab\n", "cd" runs to "cdef\n", and "g\n"
    // finds no later newline and takes the rest, "g\nh".
    EXPECT_EQ(line_pieces("", 4), V{});
    // A piece runs on to the newline past its size; the last may end without one.
    EXPECT_EQ(line_pieces("ab\ncdef\ng\nh", 2), (V{"ab\n", "cdef\n", "g\nh"}));
    EXPECT_EQ(line_pieces("abc\ndef\n", 4), (V{"abc\ndef\n"}));
    EXPECT_EQ(line_pieces("no newline at all", 3), V{"no newline at all"});
    EXPECT_EQ(line_pieces("a\nb\n", 0), (V{"a\n", "b\n"}));  // no size is one byte
}

TEST(Digits, TestsValuesAndExactPowersOfTen) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool digit = b >= '0' && b <= '9';
        EXPECT_EQ(is_digit(c), digit) << b;
        // Every other byte reads above 9, so the one comparison can stand for the test.
        EXPECT_EQ(digit_value(c) <= 9, digit) << b;
        if (digit) {
            EXPECT_EQ(digit_value(c), static_cast<unsigned>(b - '0'));
        }
    }
    // 1e0 to 1e22 are 23 powers, all exactly representable in a double.
    ASSERT_EQ(std::size(kPow10), 23u);
    for (std::size_t k = 0; k < std::size(kPow10); ++k) {
        const std::string text = "1e" + std::to_string(k);
        double expected = 0;
        // from_chars converts with correct rounding, so the table must hold the exact double of
        // each power.
        std::from_chars(text.data(), text.data() + text.size(), expected);
        EXPECT_EQ(kPow10[k], expected) << k;
        if (k > 0) {
            EXPECT_EQ(kPow10[k], kPow10[k - 1] * 10.0) << k;  // no rounding on the way
        }
    }
}

// Runs of any Unicode white space split words and are never returned. Zero width space is not
// white space and stays in its word, and a cut-off sequence is kept as word bytes.
TEST(ForEachWord, SplitsAtRunsOfUnicodeWhiteSpace) {
    const std::pair<std::string_view, std::vector<std::string_view>> rows[] = {
        {"", {}},
        {" \t ", {}},
        {"2024 3  1\t12 0 30.5", {"2024", "3", "1", "12", "0", "30.5"}},
        {"  a  ", {"a"}},
        {"G05\u00A0R24\u3000E11\u2003x", {"G05", "R24", "E11", "x"}},
        {"\u00e9t\u00e9 \u200Bzw", {"\u00e9t\u00e9", "\u200Bzw"}},
        {"a\xC2", {"a\xC2"}},
    };
    for (const auto& [in, want] : rows) {
        std::vector<std::string_view> got;
        for_each_word(in, [&](std::string_view w) { got.push_back(w); });
        EXPECT_EQ(got, want) << in;
    }
}

// Picks which of the six integer parsers parse_as calls.
enum class W { U8, I8, U32, I32, U64, I64 };

// The parsed value as decimal text, or the error.
std::expected<std::string, IntError> parse_as(W w, std::string_view s) {
    // The unary + promotes 8-bit results to int, so to_string writes the number rather than a
    // character.
    auto text = [](auto r) -> std::expected<std::string, IntError> {
        if (!r) return std::unexpected(r.error());
        return std::to_string(+*r);
    };
    switch (w) {
        case W::U8:
            return text(parse_u8(s));
        case W::I8:
            return text(parse_i8(s));
        case W::U32:
            return text(parse_u32(s));
        case W::I32:
            return text(parse_i32(s));
        case W::U64:
            return text(parse_u64(s));
        case W::I64:
            return text(parse_i64(s));
    }
    // Only reached for a W outside the listed enumerators.
    return {};
}

// Parser width, input and the expected decimal text or error.
struct IntRow {
    W w;
    std::string_view in;
    std::expected<std::string, IntError> want;
};

// Wraps an error so table rows can mix expected values and errors in one initialiser.
std::unexpected<IntError> err(IntError e) {
    return std::unexpected(e);
}

// A leading '+' and leading zeros are accepted. "-0" is an invalid digit for unsigned widths but 0
// for signed ones. Spaces, underscores, points, hex prefixes and non-ASCII digits are invalid
// digits. The first fault scanning left to right decides: in "999x" the third 9 already passes
// 255, so overflow wins over the 'x'.
TEST(ParseInt, ValuesLimitsAndErrors) {
    using E = IntError;
    const IntRow rows[] = {
        {W::U8, "0", "0"},
        {W::U8, "255", "255"},
        {W::U8, "+255", "255"},
        {W::U8, "000255", "255"},
        {W::U8, "256", err(E::PosOverflow)},
        {W::U8, "-0", err(E::InvalidDigit)},
        {W::U8, "-1", err(E::InvalidDigit)},
        {W::I8, "-128", "-128"},
        {W::I8, "127", "127"},
        {W::I8, "-129", err(E::NegOverflow)},
        {W::I8, "128", err(E::PosOverflow)},
        {W::I8, "-0", "0"},
        {W::U32, "4294967295", "4294967295"},
        {W::U32, "4294967296", err(E::PosOverflow)},
        {W::U32, "00000000004294967295", "4294967295"},
        {W::U32, "99999999999", err(E::PosOverflow)},
        {W::I32, "2147483647", "2147483647"},
        {W::I32, "2147483648", err(E::PosOverflow)},
        {W::I32, "-2147483648", "-2147483648"},
        {W::I32, "-2147483649", err(E::NegOverflow)},
        {W::U64, "18446744073709551615", "18446744073709551615"},
        {W::U64, "18446744073709551616", err(E::PosOverflow)},
        {W::U64, "18446744073709551620", err(E::PosOverflow)},
        {W::I64, "-9223372036854775808", "-9223372036854775808"},
        {W::I64, "9223372036854775807", "9223372036854775807"},
        {W::I64, "9223372036854775808", err(E::PosOverflow)},
        {W::I64, "-9223372036854775809", err(E::NegOverflow)},
        // Empty, lone signs and foreign characters.
        {W::I32, "", err(E::Empty)},
        {W::U32, "", err(E::Empty)},
        {W::I32, "+", err(E::InvalidDigit)},
        {W::I32, "-", err(E::InvalidDigit)},
        {W::U32, "-", err(E::InvalidDigit)},
        {W::I32, "+-1", err(E::InvalidDigit)},
        {W::I32, " 1", err(E::InvalidDigit)},
        {W::I32, "1 ", err(E::InvalidDigit)},
        {W::I32, "1_000", err(E::InvalidDigit)},
        {W::I32, "1.0", err(E::InvalidDigit)},
        {W::I32, "0x10", err(E::InvalidDigit)},
        {W::I32, "\u0661", err(E::InvalidDigit)},  // ARABIC-INDIC DIGIT ONE
        // The first fault met left to right decides.
        {W::U8, "999x", err(E::PosOverflow)},
        {W::U8, "9x99", err(E::InvalidDigit)},
        {W::I8, "-999x", err(E::NegOverflow)},
        {W::U64, "99999999999999999999x", err(E::PosOverflow)},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_as(r.w, r.in), r.want) << r.in;
}

// The messages are compared as exact texts, so callers may show them verbatim.
TEST(ParseInt, Messages) {
    EXPECT_EQ(message(IntError::Empty), "cannot parse integer from empty string");
    EXPECT_EQ(message(IntError::InvalidDigit), "invalid digit found in string");
    EXPECT_EQ(message(IntError::PosOverflow), "number too large to fit in target type");
    EXPECT_EQ(message(IntError::NegOverflow), "number too small to fit in target type");
    EXPECT_EQ(message(FloatError::Empty), "cannot parse float from empty string");
    EXPECT_EQ(message(FloatError::Invalid), "invalid float literal");
}

// Input and the expected double or error.
struct FloatRow {
    std::string in;
    std::expected<double, FloatError> want;
};

// 9007199254740993 is 2^53 + 1, exactly halfway between 2^53 and 2^53 + 2, and ties to the even
// 2^53. Any nonzero digit further on breaks the tie upward. Leading zeros in a long mantissa do
// not cost precision. Out-of-range values saturate to ±infinity or signed zero rather than
// failing. Hex floats, "nan(1)", partial "inf" spellings and surrounding spaces are invalid.
TEST(ParseFloat, GrammarAndCorrectRounding) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto bad = std::unexpected(FloatError::Invalid);
    const FloatRow rows[] = {
        {"30", 30.0},
        {"30.5", 30.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"+1.5", 1.5},
        {"-0.25", -0.25},
        {"1e1", 10.0},
        {"1E+05", 1e5},
        {"2.5e-3", 2.5e-3},
        {"0.1", 0.1},
        {"0.30000000000000004", 0.30000000000000004},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"9007199254740993", 9007199254740992.0},  // tie to even
        {"9007199254740993.000000000000000000001", 9007199254740994.0},
        {"0.000000000000000000000000000000000000000000000001e48", 1.0},
        {"1" + std::string(400, '0') + "e-400", 1.0},
        // Out of range: overflow to infinity, underflow to zero, keeping the sign.
        {"1e400", inf},
        {"-1e400", -inf},
        {"1.7976931348623159e308", inf},
        {"1" + std::string(400, '0'), inf},
        {"1e99999999999999999999", inf},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"0e99999", 0.0},
        {"-0", -0.0},
        {"inf", inf},
        {"-Infinity", -inf},
        {"+INF", inf},
        {"iNfInItY", inf},
        {"", std::unexpected(FloatError::Empty)},
        {"+", bad},
        {"-", bad},
        {".", bad},
        {"e5", bad},
        {".e5", bad},
        {"1e", bad},
        {"1e+", bad},
        {"1.2.3", bad},
        {"1,5", bad},
        {" 1", bad},
        {"1 ", bad},
        {"++1", bad},
        {"+-1", bad},
        {"0x1p3", bad},
        {"nan(1)", bad},
        {"in", bad},
        {"infinit", bad},
        {"infinityy", bad},
        {"1d5", bad},
        {"1_0", bad},
    };
    for (const auto& r : rows) {
        const auto got = parse_f64(r.in);
        ASSERT_EQ(got.has_value(), r.want.has_value()) << r.in;
        if (!got) {
            EXPECT_EQ(got.error(), r.want.error()) << r.in;
            continue;
        }
        EXPECT_EQ(*got, *r.want) << r.in;
        // == cannot tell -0.0 from 0.0, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(*got), std::signbit(*r.want)) << r.in;
    }
}

// The fast exact path and the general path agree bit for bit with the standard library's
// correctly rounded conversion over generated decimal texts of every shape.
TEST(ParseFloat, AgreesWithFromCharsOnGeneratedDecimals) {
    // A xorshift generator with a fixed seed gives the same 200000 texts on every run.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&](std::uint64_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % n;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        if (next(4) == 0) s += '-';
        // The integer part is usually under 10 digits, and in about a third of cases up to 24, to
        // go past the exactly representable range.
        const auto int_len = next(next(3) == 0 ? 25 : 10);
        for (std::uint64_t k = 0; k < int_len; ++k) s += static_cast<char>('0' + next(10));
        // With no integer digits a point and at least one fraction digit are forced, so no text is
        // a bare sign or point.
        const bool point = int_len == 0 || next(2) == 0;
        if (point) {
            s += '.';
            const auto frac_len = next(next(3) == 0 ? 30 : 8) + (int_len == 0 ? 1 : 0);
            for (std::uint64_t k = 0; k < frac_len; ++k) s += static_cast<char>('0' + next(10));
        }
        if (next(3) == 0) {
            s += next(2) ? 'e' : 'E';
            // The exponent is drawn from −350 to 349. Two times in three it is divided by 20 to
            // stay within ±17 and reach the fast path more often.
            const auto e = static_cast<long long>(next(700)) - 350;
            s += std::to_string(next(3) == 0 ? e : e / 20);
        }
        double want = 0.0;
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), want);
        if (ec != std::errc{}) continue;  // out of range: covered by the table above
        // from_chars must consume the whole text, or the text is not a single valid number and the
        // comparison would mean nothing.
        ASSERT_EQ(ptr, s.data() + s.size()) << s;
        const auto got = parse_f64(s);
        ASSERT_TRUE(got.has_value()) << s;
        ASSERT_EQ(*got, want) << s;
        ASSERT_EQ(std::signbit(*got), std::signbit(want)) << s;
    }
}

// NaN is accepted in any letter case, and a '-' sets its sign bit.
TEST(ParseFloat, NanInAnyCaseWithSign) {
    for (const char* s : {"nan", "NaN", "NAN", "+nan", "-nAn"}) {
        const auto v = parse_f64(s);
        ASSERT_TRUE(v.has_value()) << s;
        EXPECT_TRUE(std::isnan(*v)) << s;
        EXPECT_EQ(std::signbit(*v), s[0] == '-') << s;
    }
}

// The library's fixed notation, the reference the tables' numbers are held to.
std::string library_fixed(double v, int decimals) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

TEST(FixedNotation, CasesWidthsAndTies) {
    struct Case {
        double v;
        int decimals;
        std::size_t width;
        const char* text;
    };
    const Case cases[] = {
        {12.345678, 5, 11, "   12.34568"},
        {359.999996, 5, 11, "  360.00000"},
        {86399.0, 0, 10, "     86399"},
        {-0.0000004, 6, 11, "  -0.000000"},
        {-0.0, 3, 8, "  -0.000"},
        {0.0, 3, 8, "   0.000"},
        {0.125, 2, 0, "0.12"},
        {0.375, 2, 0, "0.38"},
        {2.5, 0, 0, "2"},
        {3.5, 0, 0, "4"},
        {1234567.5, 3, 4, "1234567.500"},
        {1e300, 3, 0, ""},
    };
    for (const Case& c : cases) {
        // A huge value in full, as the library writes it.
        const std::string expected = c.v == 1e300 ? library_fixed(c.v, c.decimals) : c.text;
        // The leading "x" checks that append_fixed appends after existing text rather than
        // replacing it.
        std::string out = "x";
        append_fixed(out, c.v, c.decimals, c.width);
        EXPECT_EQ(out, "x" + expected) << c.v;
    }
    // Infinity and NaN take the library's spelling, right-aligned to the width.
    for (const double v : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        std::string out;
        append_fixed(out, v, 3, 8);
        const std::string lib = library_fixed(v, 3);
        EXPECT_EQ(out, std::string(8 - lib.size(), ' ') + lib);
    }
}

TEST(FixedNotation, AgreesWithTheLibraryOnEveryScaleAndNearHalves) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        const int decimals = i % 10;
        // Values run from about 1e-6 up to about 1e9 in magnitude, with 0 to 9 decimals, so both
        // short and long digit strings meet the library's output.
        const double v = unit(rng) * kPow10[static_cast<std::size_t>(rng() % 16)] / 1e6;
        std::string out;
        append_fixed(out, v, decimals, 0);
        ASSERT_EQ(out, library_fixed(v, decimals)) << v << " " << decimals;
    }
    // Dyadic values fall exactly on a half at some precision; their neighbours just beside it.
    for (int j = 1; j < 24; ++j) {
        for (int k = -300; k <= 300; ++k) {
            // k / 2^j has an exact decimal form of j digits, so at j − 1 decimals it may sit
            // exactly on a half. Its two nextafter neighbours sit just beside that half.
            const double exact = std::ldexp(static_cast<double>(k), -j);
            for (const double v : {exact, std::nextafter(exact, 1e9), std::nextafter(exact, -1e9)}) {
                for (int decimals = 0; decimals < 10; ++decimals) {
                    std::string out;
                    append_fixed(out, v, decimals, 0);
                    ASSERT_EQ(out, library_fixed(v, decimals)) << v << " " << decimals;
                }
            }
        }
    }
}

}  // namespace
