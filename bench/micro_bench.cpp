// Micro-benchmarks of the pure functions every request runs through: reading the head and its
// target, formatting the request log line and its pieces, escaping, and the Date header.
// Where an input could take a quick failure path (a refused head, target or peer), it is checked
// once before timing, so a broken input shows as an error rather than as a fast number.
#include <benchmark/benchmark.h>

#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "http/client_address.hpp"
#include "http/http_date.hpp"
#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/request_target.hpp"
#include "web/request_logger.hpp"

namespace {

using vostrend::http::Request;

// As the connection sets it: the head may be large, the body is never kept.
constexpr std::uint32_t kHeaderLimit = (1u << 20) + 4096;

constexpr std::string_view kBrowserHead =
    "GET /avatars/s512.jpg HTTP/1.1\r\n"
    "Host: avatars.example.test:9030\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"118\", \"Google Chrome\";v=\"118\", \"Not=A?Brand\";v=\"99\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/118.0.0.0 Safari/537.36\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8\r\n"
    "Sec-Fetch-Site: same-site\r\n"
    "Sec-Fetch-Mode: no-cors\r\n"
    "Sec-Fetch-Dest: image\r\n"
    "Referer: https://www.example.test/profile/1234\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-GB,en;q=0.9,de;q=0.8\r\n"
    "Cookie: session=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08; "
    "theme=dark\r\n"
    "\r\n";

constexpr std::string_view kCurlHead =
    "GET /check HTTP/1.1\r\n"
    "Host: 127.0.0.1:9030\r\n"
    "User-Agent: curl/7.88.1\r\n"
    "Accept: */*\r\n"
    "\r\n";

// Parses one whole head into `request`; false unless it was taken in full and complete.
bool parseHead(std::string_view head, Request& request) {
  vostrend::http::RequestParser parser(request);
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  return !ec && used == head.size() && parser.is_done();
}

// A keep-alive connection reuses its Request, so after the first request the field strings
// are overwritten in place; `reuse` false measures a connection's first request.
void parseRequestHead(benchmark::State& state, std::string_view head, bool reuse) {
  Request request;
  if (!parseHead(head, request)) {
    state.SkipWithError("the head was not parsed in full");
    return;
  }
  for (auto _ : state) {
    if (!reuse) request = Request{};
    const bool parsed = parseHead(head, request);
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(request.headers.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}
BENCHMARK_CAPTURE(parseRequestHead, browser_reused, kBrowserHead, true);
BENCHMARK_CAPTURE(parseRequestHead, browser_fresh, kBrowserHead, false);
BENCHMARK_CAPTURE(parseRequestHead, curl_reused, kCurlHead, true);
BENCHMARK_CAPTURE(parseRequestHead, curl_fresh, kCurlHead, false);

void parseRequestTarget(benchmark::State& state, std::string_view target) {
  Request request;
  if (!vostrend::http::parseTarget(target, request)) {
    state.SkipWithError("target refused");
    return;
  }
  for (auto _ : state) {
    const bool parsed = vostrend::http::parseTarget(target, request);
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(request.path.data());
  }
}
BENCHMARK_CAPTURE(parseRequestTarget, plain_path, std::string_view("/avatars/s512.jpg"));
BENCHMARK_CAPTURE(parseRequestTarget, escapes_and_query,
                  std::string_view("/avatars/caf%C3%A9%20au%2Flait.jpg?size=64&v=2"));
BENCHMARK_CAPTURE(parseRequestTarget, absolute_form,
                  std::string_view("http://avatars.example.test:9030/avatars/s512.jpg"));

vostrend::web::LogEntry typicalEntry(std::string path, std::string rawQuery) {
  vostrend::web::LogEntry entry;
  entry.timestamp = "2023/11/07 - 09:05:03";
  entry.status = 200;
  entry.latencyNs = 48'213;
  entry.client = "127.0.0.1";
  entry.method = "GET";
  entry.path = std::move(path);
  entry.rawQuery = std::move(rawQuery);
  return entry;
}

void formatLogLine(benchmark::State& state, vostrend::web::LogEntry entry, bool colour) {
  if (vostrend::web::formatLogEntry(entry, colour).find(entry.path) == std::string::npos) {
    state.SkipWithError("the line does not show the path");
    return;
  }
  for (auto _ : state) {
    std::string line = vostrend::web::formatLogEntry(entry, colour);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK_CAPTURE(formatLogLine, plain, typicalEntry("/avatars/s512.jpg", ""), false);
BENCHMARK_CAPTURE(formatLogLine, colour, typicalEntry("/avatars/s512.jpg", ""), true);
BENCHMARK_CAPTURE(formatLogLine, query, typicalEntry("/avatars/s512.jpg", "size=64&v=2"), false);

// The client column of the log line, worked out once per connection from the peer's address.
void clientIpText(benchmark::State& state, std::string_view peer) {
  const auto address = boost::asio::ip::make_address(peer);
  if (vostrend::http::clientIp(address).empty()) {
    state.SkipWithError("peer not understood");
    return;
  }
  for (auto _ : state) {
    std::string client = vostrend::http::clientIp(address);
    benchmark::DoNotOptimize(client.data());
  }
}
BENCHMARK_CAPTURE(clientIpText, ipv4, std::string_view("127.0.0.1"));
BENCHMARK_CAPTURE(clientIpText, ipv6, std::string_view("2001:db8::8a2e:370:7334"));

void formatDurationText(benchmark::State& state) {
  const std::int64_t nanoseconds = state.range(0);
  for (auto _ : state) {
    std::string text = vostrend::base::formatDuration(nanoseconds);
    benchmark::DoNotOptimize(text.data());
  }
}
// 850ns, 48.213µs, 1.234567ms, 1.5s, 1h2m3s: one of each unit the log shows.
BENCHMARK(formatDurationText)
    ->Arg(850)
    ->Arg(48'213)
    ->Arg(1'234'567)
    ->Arg(1'500'000'000)
    ->Arg(3'723'000'000'000);

void quoteText(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    std::string quoted = vostrend::base::quoteLiteral(text);
    benchmark::DoNotOptimize(quoted.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(quoteText, ascii_path, std::string_view("/avatars/s512.jpg"));
BENCHMARK_CAPTURE(quoteText, utf8_path, std::string_view("/avatars/café/日本語/Ωmega.jpg"));
BENCHMARK_CAPTURE(quoteText, control_and_invalid, std::string_view("/a\tb\x01\xff\xc3(\x7f.jpg"));

void escapeJson(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    std::string escaped = vostrend::base::jsonEscape(text);
    benchmark::DoNotOptimize(escaped.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(escapeJson, plain, std::string_view("I'm alright, thank you"));
BENCHMARK_CAPTURE(escapeJson, quotes_and_markup,
                  std::string_view("say \"<b>hi</b>\" & leave\n\tnow \xe2\x80\xa8 caf\xc3\xa9"));

void formatDateHeader(benchmark::State& state) {
  const std::time_t time = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  if (vostrend::http::formatHttpDate(time) != "Sun, 06 Nov 1994 08:49:37 GMT") {
    state.SkipWithError("wrong date text");
    return;
  }
  for (auto _ : state) {
    std::string text = vostrend::http::formatHttpDate(time);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(formatDateHeader);

// What a response pays: the text is formatted at most once a second, then read from the cache.
void currentDateHeader(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view text = vostrend::http::httpDateNow();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(currentDateHeader);

}  // namespace
