/*
 * Compares jsonEscape and quoteLiteral with tables of input and expected text. The first yields
 * the inside of a JSON string, the second a literal with its double quotes. They part ways on
 * malformed UTF-8: jsonEscape puts a replacement character for each bad byte and so loses its
 * value, while quoteLiteral writes the byte in hex and keeps it.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/case_name.hpp"

namespace vostrend::base {
namespace {

using namespace std::string_literals;

// Shared by both suites. Inputs with a NUL carry the s suffix in the tables, because a plain
// literal would end at that byte.
struct EscapeCase {
  std::string name;
  std::string input;
  std::string expected;
};

// No quotes are added here, so an empty input stays empty and the caller has to supply them around
// the result.
class JsonEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Malformed input is replaced byte by byte, not once per broken sequence. For "\xe2\x82z" the lead
// byte announces three bytes but z cannot continue it, so two replacements come out and z is kept.
TEST_P(JsonEscapeTest, EscapesAsTheDetailBodyRequires) {
  EXPECT_EQ(jsonEscape(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , JsonEscapeTest,
    ::testing::Values(
        EscapeCase{"Empty", "", ""},
        EscapeCase{"CheckDetailUnchanged", "I'm alright, thank you", "I'm alright, thank you"},
        EscapeCase{"NotFoundDetailUnchanged", "File not found", "File not found"},
        EscapeCase{"HtmlSpecialsAsUnicode", "a<b>c&d", "a\\u003cb\\u003ec\\u0026d"},
        EscapeCase{"QuoteAndBackslash", "\"\\", "\\\"\\\\"},
        EscapeCase{"ShortFormControls", "\t\n\r", "\\t\\n\\r"},
        EscapeCase{"BackspaceAndFormFeedAsUnicode", "\b\f", "\\u0008\\u000c"},
        EscapeCase{"OtherControls", "\x01\x1b\x1f", "\\u0001\\u001b\\u001f"},
        EscapeCase{"NulByte", "a\0b"s, "a\\u0000b"}, EscapeCase{"DeleteUnchanged", "\x7f", "\x7f"},
        EscapeCase{"SlashAndPrintablesUnchanged", "/ ~'", "/ ~'"},
        EscapeCase{"TwoByteLetter", "\xc3\xa9", "\xc3\xa9"},            // é
        EscapeCase{"TwoByteControlUnchanged", "\xc2\x85", "\xc2\x85"},  // U+0085
        EscapeCase{"ReplacementCharacterUnchanged", "\xef\xbf\xbd", "\xef\xbf\xbd"},
        EscapeCase{"FourByteLetter", "\xf0\x9d\x94\xb8", "\xf0\x9d\x94\xb8"},    // U+1D538
        EscapeCase{"HighestCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
        EscapeCase{"LineSeparator", "\xe2\x80\xa8", "\\u2028"},
        EscapeCase{"ParagraphSeparator", "a\xe2\x80\xa9z", "a\\u2029z"},
        EscapeCase{"LoneContinuationByte", "\x80", "\\ufffd"},
        EscapeCase{"ByteFF", "\xff", "\\ufffd"},
        EscapeCase{"EachStrayByteReplaced", "a\xbf\x80z", "a\\ufffd\\ufffdz"},
        EscapeCase{"OverlongTwoBytes", "\xc0\xaf", "\\ufffd\\ufffd"},  // '/'
        EscapeCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"OverlongFourBytes", "\xf0\x80\x80\xaf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},  // U+D800
        EscapeCase{"AboveHighestCodePoint", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"LeadByteF5", "\xf5\x80", "\\ufffd\\ufffd"},
        EscapeCase{"TruncatedAtTheEnd", "\xe2\x82", "\\ufffd\\ufffd"},
        EscapeCase{"TruncatedBeforeAsciiByte", "\xe2\x82z", "\\ufffd\\ufffdz"},
        EscapeCase{"ThreeByteSymbol", "\xe2\x82\xac", "\xe2\x82\xac"}),  // €
    testing::CaseName());

// The surrounding quotes belong to the result, so an empty input gives two characters.
class QuoteLiteralTest : public ::testing::TestWithParam<EscapeCase> {};

// The expected column is escaped once more for C++: the row for a newline stands for four
// characters, namely a quote, a backslash, an n and a quote.
TEST_P(QuoteLiteralTest, QuotesForTheRequestLog) {
  EXPECT_EQ(quoteLiteral(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , QuoteLiteralTest,
    ::testing::Values(
        EscapeCase{"Empty", "", "\"\""}, EscapeCase{"Path", "/check", "\"/check\""},
        EscapeCase{"PathWithQuery", "/check?a=1&b=%22", "\"/check?a=1&b=%22\""},
        EscapeCase{"Quote", "/avatars/a\"b", "\"/avatars/a\\\"b\""},
        EscapeCase{"Backslash", "a\\b", "\"a\\\\b\""},
        EscapeCase{"SpaceAndTildeUnchanged", " ~", "\" ~\""},
        EscapeCase{"Newline", "\n", "\"\\n\""},
        EscapeCase{"ShortFormControls", "\a\b\f\r\t\v", "\"\\a\\b\\f\\r\\t\\v\""},
        EscapeCase{"OtherControlAsHex", "\x01", "\"\\x01\""},
        EscapeCase{"EscapeAsHex", "\x1b", "\"\\x1b\""},
        EscapeCase{"NulByteAsHex", "a\0b"s, "\"a\\x00b\""},
        EscapeCase{"DeleteAsHex", "\x7f", "\"\\x7f\""},
        EscapeCase{"C1Control", "\xc2\x80", "\"\\u0080\""},
        EscapeCase{"NextLine", "\xc2\x85", "\"\\u0085\""},
        EscapeCase{"NoBreakSpace", "\xc2\xa0", "\"\\u00a0\""},
        EscapeCase{"InvertedExclamationUnchanged", "\xc2\xa1", "\"\xc2\xa1\""},  // ¡
        EscapeCase{"SoftHyphen", "\xc2\xad", "\"\\u00ad\""},
        EscapeCase{"TwoByteLetterUnchanged", "\xc3\xa9", "\"\xc3\xa9\""},      // é
        EscapeCase{"LastLatin1LetterUnchanged", "\xc3\xbf", "\"\xc3\xbf\""},   // ÿ
        EscapeCase{"IdeographUnchanged", "\xe6\x97\xa5", "\"\xe6\x97\xa5\""},  // 日
        EscapeCase{"CombiningMarkUnchanged", "e\xcc\x81", "\"e\xcc\x81\""},  // combining acute (Mn)
        EscapeCase{"CurrencySymbolUnchanged", "\xe2\x82\xac", "\"\xe2\x82\xac\""},  // € (Sc)
        EscapeCase{"ReplacementCharacterUnchanged", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        EscapeCase{"LineSeparator", "\xe2\x80\xa8", "\"\\u2028\""},
        EscapeCase{"ParagraphSeparator", "\xe2\x80\xa9", "\"\\u2029\""},
        EscapeCase{"ZeroWidthSpace", "\xe2\x80\x8b", "\"\\u200b\""},    // Cf
        EscapeCase{"IdeographicSpace", "\xe3\x80\x80", "\"\\u3000\""},  // Zs
        EscapeCase{"ByteOrderMark", "\xef\xbb\xbf", "\"\\ufeff\""},     // Cf
        EscapeCase{"PrivateUse", "\xee\x80\x80", "\"\\ue000\""},
        EscapeCase{"FourByteLetterUnchanged", "\xf0\x9d\x94\xb8",
                   "\"\xf0\x9d\x94\xb8\""},                                          // U+1D538
        EscapeCase{"EmojiUnchanged", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},    // U+1F600 (So)
        EscapeCase{"LanguageTagInLongForm", "\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // Cf
        EscapeCase{"UnassignedInLongForm", "\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
        EscapeCase{"ByteFFAsHex", "\xff", "\"\\xff\""},
        EscapeCase{"LoneContinuationByteAsHex", "\x80", "\"\\x80\""},
        EscapeCase{"StrayByteBetweenLetters", "a\x80z", "\"a\\x80z\""},
        EscapeCase{"OverlongAsHex", "\xc0\xaf", "\"\\xc0\\xaf\""},
        EscapeCase{"SurrogateAsHex", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        EscapeCase{"AboveHighestCodePointAsHex", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
        EscapeCase{"TruncatedAsHex", "\xe2\x82", "\"\\xe2\\x82\""},
        EscapeCase{"TruncatedAfterALetter", "\xc3\xa9\xc3", "\"\xc3\xa9\\xc3\""}),
    testing::CaseName());

}  // namespace
}  // namespace vostrend::base
