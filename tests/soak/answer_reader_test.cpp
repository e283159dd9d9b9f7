#include "tests/soak/answer_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostrend::testing {
namespace {

constexpr std::string_view kDate = "Tue, 29 Dec 2026 06:31:40 GMT";

struct Fixture {
  AvatarFiles avatars{{"big", std::string(2100, 'b')}, {"small", "tiny"}};
  std::vector<ExpectedAnswer> answers;

  // The answer as a server sends it: the placeholder replaced by a real date.
  static std::string sent(const ExpectedAnswer& answer) {
    std::string bytes = answer.bytes;
    bytes.replace(answer.dateAt, kDate.size(), kDate);
    return bytes;
  }

  void add(RequestShape shape) { answers.push_back(*expectedAnswer(shape, avatars)); }
};

// Feeds `stream` in the given pieces, then the end of the connection; the verdicts in order.
std::vector<bool> readAll(const std::vector<ExpectedAnswer>& answers,
                          const std::vector<std::string_view>& pieces) {
  AnswerReader reader;
  std::vector<bool> verdicts;
  std::size_t next = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty() && next < answers.size()) {
      if (!reader.active()) reader.start(answers[next]);
      piece.remove_prefix(reader.feed(piece));
      if (reader.complete() || reader.broken()) {
        verdicts.push_back(reader.matches());
        reader.reset();
        ++next;
      }
    }
  }
  if (reader.active()) {
    reader.endOfStream();
    verdicts.push_back(reader.matches());
  }
  return verdicts;
}

TEST(AnswerReaderTest, PipelinedAnswersMatchWhereverTheStreamIsSplit) {
  Fixture f;
  f.add({"GET", "/check", 1, ""});
  f.add({"GET", "/avatars/big", 1, ""});  // one chunk
  f.add({"HEAD", "/check", 1, ""});       // a length but no body
  f.add({"GET", "/avatars/small", 0, "keep-alive"});
  f.add({"GET", "/avatars/big", 0, "keep-alive"});  // up to the close
  std::string stream;
  for (const auto& answer : f.answers) stream += Fixture::sent(answer);
  const std::vector<bool> allRight(f.answers.size(), true);

  for (std::size_t split = 0; split <= stream.size(); ++split) {
    const std::string_view s = stream;
    ASSERT_EQ(readAll(f.answers, {s.substr(0, split), s.substr(split)}), allRight) << split;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i)
    bytes.push_back(std::string_view(stream).substr(i, 1));
  EXPECT_EQ(readAll(f.answers, bytes), allRight);
}

TEST(AnswerReaderTest, AnyDifferenceOutsideTheDateValueIsWrong) {
  Fixture f;
  f.add({"GET", "/avatars/big", 1, ""});
  const std::string good = Fixture::sent(f.answers[0]);
  const std::size_t body = good.find("\r\n\r\n") + 4;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = good;
  flipped[body + 100] = 'c';
  std::string otherDate = good;
  otherDate.replace(f.answers[0].dateAt, kDate.size(), "Tue, 29 Dec 2026 06:31:40 UTC");
  // The same body bytes, framed in two chunks.
  const std::string twoChunks = good.substr(0, body) + "400\r\n" + std::string(1024, 'b') +
                                "\r\n434\r\n" + std::string(1076, 'b') + "\r\n0\r\n\r\n";
  const Case cases[] = {
      {"a body byte", flipped},
      {"a malformed date", otherDate},
      {"another chunking", twoChunks},
      {"an extra field", std::string(good).insert(good.find("\r\n") + 2, "Server: x\r\n")},
      {"no last chunk", good.substr(0, good.size() - 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(f.answers, {c.bytes}), std::vector<bool>{false});
  }
  EXPECT_EQ(readAll(f.answers, {good}), std::vector<bool>{true});
}

TEST(AnswerReaderTest, ALongerBodyIsWrongAndACutOneIsShort) {
  Fixture f;
  f.add({"GET", "/check", 1, ""});
  const std::string good = Fixture::sent(f.answers[0]);
  std::string longer = good;
  longer.replace(longer.find("Content-Length: 35"), 18, "Content-Length: 36");
  AnswerReader reader;
  reader.start(f.answers[0]);
  EXPECT_EQ(reader.feed(longer + "!"), longer.size() + 1);
  EXPECT_TRUE(reader.complete());
  EXPECT_FALSE(reader.matches());
  const std::size_t digit = good.find("Content-Length: 35") + 17;
  EXPECT_NE(reader.describe().find("first difference at byte " + std::to_string(digit)),
            std::string::npos)
      << reader.describe();

  reader.start(f.answers[0]);
  reader.feed(good.substr(0, good.size() - 1));
  reader.endOfStream();
  EXPECT_TRUE(reader.cutShort());
  EXPECT_FALSE(reader.matches());
}

TEST(AnswerReaderTest, UnreadableFramingBreaksTheStream) {
  Fixture f;
  f.add({"GET", "/avatars/big", 1, ""});
  std::string bad = Fixture::sent(f.answers[0]);
  bad.replace(bad.find("\r\n\r\n") + 4, 3, "zzz");
  AnswerReader reader;
  reader.start(f.answers[0]);
  reader.feed(bad);
  EXPECT_TRUE(reader.broken());
  EXPECT_FALSE(reader.matches());
}

TEST(AnswerReaderTest, OnlyAnImfDateHasTheDateShape) {
  EXPECT_TRUE(looksLikeHttpDate(kDate));
  for (std::string_view bad : {"Tue, 29 Dec 2026 06:31:40 UTC", "Tue, 29 Dec 2026 06:31:4  GMT",
                               "Tux, 29 Dec 2026 06:31:40 GMT", "Tue, 29 Dex 2026 06:31:40 GMT",
                               "ue, 29 Dec 2026 06:31:40 GMT"}) {
    EXPECT_FALSE(looksLikeHttpDate(bad)) << bad;
  }
}

}  // namespace
}  // namespace vostrend::testing
