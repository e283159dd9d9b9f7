#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace vostrend::base {
namespace {

using namespace std::string_literals;

// One row for both escaping suites. The std::string members let a row hold a NUL byte: "a\0b"s
// keeps three bytes, whereas the plain literal would be cut to "a" on conversion.
struct EscapeCase {
  std::string input;
  std::string expected;
};

class JsonEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapeTest, EscapesAsTheDetailBodyRequires) {
  EXPECT_EQ(jsonEscape(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscapeTest,
    ::testing::Values(
        EscapeCase{"", ""}, EscapeCase{"I'm alright, thank you", "I'm alright, thank you"},
        EscapeCase{"File not found", "File not found"},
        EscapeCase{"a<b>c&d", "a\\u003cb\\u003ec\\u0026d"}, EscapeCase{"\"\\", "\\\"\\\\"},
        EscapeCase{"\t\n\r", "\\t\\n\\r"}, EscapeCase{"\b\f", "\\u0008\\u000c"},
        EscapeCase{"\x01\x1b\x1f", "\\u0001\\u001b\\u001f"}, EscapeCase{"a\0b"s, "a\\u0000b"},
        EscapeCase{"\x7f", "\x7f"}, EscapeCase{"/ ~'", "/ ~'"},
        EscapeCase{"\xc3\xa9", "\xc3\xa9"},                  // é
        EscapeCase{"\xc2\x85", "\xc2\x85"},                  // U+0085, well-formed
        EscapeCase{"\xef\xbf\xbd", "\xef\xbf\xbd"},          // U+FFFD, well-formed
        EscapeCase{"\xf0\x9d\x94\xb8", "\xf0\x9d\x94\xb8"},  // U+1D538
        EscapeCase{"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
        EscapeCase{"\xe2\x80\xa8", "\\u2028"}, EscapeCase{"a\xe2\x80\xa9z", "a\\u2029z"},
        EscapeCase{"\x80", "\\ufffd"}, EscapeCase{"\xff", "\\ufffd"},
        EscapeCase{"a\xbf\x80z", "a\\ufffd\\ufffdz"},
        EscapeCase{"\xc0\xaf", "\\ufffd\\ufffd"},             // overlong '/'
        EscapeCase{"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},  // overlong
        EscapeCase{"\xf0\x80\x80\xaf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+D800
        EscapeCase{"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
        EscapeCase{"\xf5\x80", "\\ufffd\\ufffd"},
        EscapeCase{"\xe2\x82", "\\ufffd\\ufffd"},  // truncated
        EscapeCase{"\xe2\x82z", "\\ufffd\\ufffdz"},
        EscapeCase{"\xe2\x82\xac", "\xe2\x82\xac"}));  // €

class QuoteLiteralTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(QuoteLiteralTest, QuotesForTheRequestLog) {
  EXPECT_EQ(quoteLiteral(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteLiteralTest,
    ::testing::Values(
        EscapeCase{"", "\"\""}, EscapeCase{"/check", "\"/check\""},
        EscapeCase{"/check?a=1&b=%22", "\"/check?a=1&b=%22\""},
        EscapeCase{"/avatars/a\"b", "\"/avatars/a\\\"b\""}, EscapeCase{"a\\b", "\"a\\\\b\""},
        EscapeCase{" ~", "\" ~\""}, EscapeCase{"\n", "\"\\n\""},
        EscapeCase{"\a\b\f\r\t\v", "\"\\a\\b\\f\\r\\t\\v\""}, EscapeCase{"\x01", "\"\\x01\""},
        EscapeCase{"\x1b", "\"\\x1b\""}, EscapeCase{"a\0b"s, "\"a\\x00b\""},
        EscapeCase{"\x7f", "\"\\x7f\""}, EscapeCase{"\xc2\x80", "\"\\u0080\""},
        EscapeCase{"\xc2\x85", "\"\\u0085\""},
        EscapeCase{"\xc2\xa0", "\"\\u00a0\""},           // no-break space
        EscapeCase{"\xc2\xa1", "\"\xc2\xa1\""},          // ¡
        EscapeCase{"\xc2\xad", "\"\\u00ad\""},           // soft hyphen
        EscapeCase{"\xc3\xa9", "\"\xc3\xa9\""},          // é
        EscapeCase{"\xc3\xbf", "\"\xc3\xbf\""},          // ÿ
        EscapeCase{"\xe6\x97\xa5", "\"\xe6\x97\xa5\""},  // 日
        EscapeCase{"e\xcc\x81", "\"e\xcc\x81\""},        // combining acute (Mn)
        EscapeCase{"\xe2\x82\xac", "\"\xe2\x82\xac\""},  // € (Sc)
        EscapeCase{"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD, well-formed
        EscapeCase{"\xe2\x80\xa8", "\"\\u2028\""}, EscapeCase{"\xe2\x80\xa9", "\"\\u2029\""},
        EscapeCase{"\xe2\x80\x8b", "\"\\u200b\""},                         // zero width space (Cf)
        EscapeCase{"\xe3\x80\x80", "\"\\u3000\""},                         // ideographic space (Zs)
        EscapeCase{"\xef\xbb\xbf", "\"\\ufeff\""},                         // BOM (Cf)
        EscapeCase{"\xee\x80\x80", "\"\\ue000\""},                         // private use
        EscapeCase{"\xf0\x9d\x94\xb8", "\"\xf0\x9d\x94\xb8\""},            // U+1D538, a letter
        EscapeCase{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},            // U+1F600 (So)
        EscapeCase{"\xf3\xa0\x80\x81", "\"\\U000e0001\""},                 // language tag (Cf)
        EscapeCase{"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},                 // unassigned
        EscapeCase{"\xff", "\"\\xff\""}, EscapeCase{"\x80", "\"\\x80\""},  // lone continuation byte
        EscapeCase{"a\x80z", "\"a\\x80z\""}, EscapeCase{"\xc0\xaf", "\"\\xc0\\xaf\""},  // overlong
        EscapeCase{"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                              // surrogate
        EscapeCase{"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
        EscapeCase{"\xe2\x82", "\"\\xe2\\x82\""},  // truncated
        EscapeCase{"\xc3\xa9\xc3", "\"\xc3\xa9\\xc3\""}));

// length is the number of bytes the sequence takes; 0 marks input that must be rejected, and
// codePoint is then a filler.
struct DecodeCase {
  std::string input;
  char32_t codePoint;
  std::size_t length;
};

class DecodeUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, AcceptsOnlyWellFormedSequences) {
  const Utf8Char c = decodeUtf8(GetParam().input);
  EXPECT_EQ(c.length, GetParam().length);
  // The code point is compared for accepted input alone, so its value after a rejection is not
  // pinned down.
  if (GetParam().length != 0) {
    EXPECT_EQ(c.codePoint, GetParam().codePoint);
  }
}

// Rows sit on both sides of the limits. "\xc2\x80" is the lowest two-byte form, (2 << 6) | 0 =
// 0x80, while "\xc1\xbf" would spell 0x7F in two bytes and is overlong. "\xed\x9f\xbf" is the last
// code point before the surrogates and "\xed\xa0\x80" the first surrogate.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Test,
    ::testing::Values(DecodeCase{"a", U'a', 1}, DecodeCase{"\x7f", 0x7F, 1},
                      DecodeCase{"\xc2\x80", 0x80, 2}, DecodeCase{"\xdf\xbf", 0x7FF, 2},
                      DecodeCase{"\xe0\xa0\x80", 0x800, 3}, DecodeCase{"\xed\x9f\xbf", 0xD7FF, 3},
                      DecodeCase{"\xee\x80\x80", 0xE000, 3}, DecodeCase{"\xef\xbf\xbf", 0xFFFF, 3},
                      DecodeCase{"\xf0\x90\x80\x80", 0x10000, 4},
                      DecodeCase{"\xf4\x8f\xbf\xbf", 0x10FFFF, 4}, DecodeCase{"\xc1\xbf", 0, 0},
                      DecodeCase{"\xe0\x9f\xbf", 0, 0}, DecodeCase{"\xed\xa0\x80", 0, 0},
                      DecodeCase{"\xed\xbf\xbf", 0, 0}, DecodeCase{"\xf0\x8f\xbf\xbf", 0, 0},
                      DecodeCase{"\xf4\x90\x80\x80", 0, 0},
                      DecodeCase{"\xf8\x88\x80\x80\x80", 0, 0}, DecodeCase{"\xc2", 0, 0},
                      DecodeCase{"\xc2z", 0, 0}, DecodeCase{"\xf0\x90\x80", 0, 0}));

}  // namespace
}  // namespace vostrend::base
