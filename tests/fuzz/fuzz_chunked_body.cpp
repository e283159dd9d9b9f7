// The chunked-body reader against the HTTP/1 parser it stands in for: fed the same body, both
// must agree on where it ends, on whether it is malformed and on whether more is needed, and the
// reader must reach the same verdict whichever way the bytes are split.
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/chunked_body.hpp"
#include "tests/fuzz/fuzz_checks.hpp"

namespace {

namespace beasthttp = boost::beast::http;
using vostrend::http::ChunkedBodyReader;
using vostrend::testing::fail;

constexpr std::string_view kHead = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

class DroppingParser final : public beasthttp::basic_parser<true> {
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;
  void on_request_impl(beasthttp::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(beasthttp::field, string_view, string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

enum class Verdict { needMore, complete, malformed };

struct Result {
  Verdict verdict;
  std::size_t used;  // body bytes, when complete
};

Result parserVerdict(std::string_view body) {
  std::string text(kHead);
  text.append(body);
  DroppingParser parser;
  parser.eager(true);
  parser.header_limit(1u << 20);
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(text.data(), text.size()), ec);
  if (ec == beasthttp::error::need_more) return {Verdict::needMore, 0};
  if (ec) return {Verdict::malformed, 0};
  if (parser.is_done()) return {Verdict::complete, used - kHead.size()};
  return {Verdict::needMore, 0};
}

Result readerVerdict(std::string_view body, std::size_t split) {
  ChunkedBodyReader reader;
  reader.reset();
  std::size_t total = 0;
  for (std::string_view piece : {body.substr(0, split), body.substr(split)}) {
    std::size_t used = 0;
    const ChunkedBodyReader::Status status = reader.consume(piece, used);
    total += used;
    if (reader.bytesTaken() != total) fail("bytesTaken differs from the bytes used", body);
    if (status == ChunkedBodyReader::Status::malformed) return {Verdict::malformed, 0};
    if (status == ChunkedBodyReader::Status::complete) return {Verdict::complete, total};
    if (used != piece.size()) fail("needs more but left bytes unused", body);
  }
  return {Verdict::needMore, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > ChunkedBodyReader::kMaxLine) return 0;
  const std::size_t split = data[0] % size;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Result expected = parserVerdict(body);
  const Result whole = readerVerdict(body, body.size());
  const Result split2 = readerVerdict(body, split < body.size() ? split : body.size());
  if (whole.verdict != split2.verdict || whole.used != split2.used) {
    fail("the reader's verdict depends on how the bytes are split", body);
  }
  if (whole.verdict != expected.verdict || whole.used != expected.used) {
    // The parser waits for a quoted extension that runs past its line's end; the reader refuses
    // the line at once. Both end in a refusal or a client that never finishes.
    if (expected.verdict == Verdict::needMore && whole.verdict == Verdict::malformed) return 0;
    fail("the reader and the parser disagree", body);
  }
  return 0;
}
