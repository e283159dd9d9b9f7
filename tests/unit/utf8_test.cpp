/*
 * Checks decodeUtf8 on the first and last code point of each sequence length and on the nearest
 * inputs beyond them. An accepted row gives the code point and the number of bytes used; a refused
 * one gives length 0.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/support/case_name.hpp"

namespace vostrend::base {
namespace {

struct DecodeCase {
  std::string name;
  std::string input;
  char32_t codePoint;
  std::size_t length;  // 0: refused
};

class DecodeUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, AcceptsOnlyWellFormedSequences) {
  const Utf8Char c = decodeUtf8(GetParam().input);
  EXPECT_EQ(c.length, GetParam().length);
  // For a refused input the code point is not compared, so the 0 in those rows says nothing about
  // what is returned.
  if (GetParam().length != 0) {
    EXPECT_EQ(c.codePoint, GetParam().codePoint);
  }
}

// The refused rows sit right beside the limits. C1 BF would be 0x7F, E0 9F BF 0x7FF and F0 8F BF
// BF 0xFFFF, values that fit a shorter form. ED A0 80 and ED BF BF are the surrogates D800 and
// DFFF, and F4 90 80 80 would be 0x110000, one past the end.
INSTANTIATE_TEST_SUITE_P(
    , DecodeUtf8Test,
    ::testing::Values(DecodeCase{"Ascii", "a", U'a', 1},
                      DecodeCase{"HighestOneByte", "\x7f", 0x7F, 1},
                      DecodeCase{"LowestTwoByte", "\xc2\x80", 0x80, 2},
                      DecodeCase{"HighestTwoByte", "\xdf\xbf", 0x7FF, 2},
                      DecodeCase{"LowestThreeByte", "\xe0\xa0\x80", 0x800, 3},
                      DecodeCase{"JustBelowTheSurrogates", "\xed\x9f\xbf", 0xD7FF, 3},
                      DecodeCase{"JustAboveTheSurrogates", "\xee\x80\x80", 0xE000, 3},
                      DecodeCase{"HighestThreeByte", "\xef\xbf\xbf", 0xFFFF, 3},
                      DecodeCase{"LowestFourByte", "\xf0\x90\x80\x80", 0x10000, 4},
                      DecodeCase{"HighestCodePoint", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
                      DecodeCase{"OverlongTwoByte", "\xc1\xbf", 0, 0},
                      DecodeCase{"OverlongThreeByte", "\xe0\x9f\xbf", 0, 0},
                      DecodeCase{"FirstSurrogate", "\xed\xa0\x80", 0, 0},
                      DecodeCase{"LastSurrogate", "\xed\xbf\xbf", 0, 0},
                      DecodeCase{"OverlongFourByte", "\xf0\x8f\xbf\xbf", 0, 0},
                      DecodeCase{"AboveHighestCodePoint", "\xf4\x90\x80\x80", 0, 0},
                      DecodeCase{"FiveByteForm", "\xf8\x88\x80\x80\x80", 0, 0},
                      DecodeCase{"TruncatedAtTheEnd", "\xc2", 0, 0},
                      DecodeCase{"TruncatedBeforeAsciiByte", "\xc2z", 0, 0},
                      DecodeCase{"TruncatedFourByte", "\xf0\x90\x80", 0, 0}),
    testing::CaseName());

}  // namespace
}  // namespace vostrend::base
