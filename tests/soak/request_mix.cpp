/*
 * Builds the table of requests the soak run can send and draws from it at random by weight. The
 * constructor crosses targets with methods and versions, leaving out chunked bodies over HTTP/1.0,
 * and gives each combination its bytes, its expected answer and a weight. The index of each kind
 * then goes into one of two weighted sets, depending on whether its answer ends the connection.
 * Drawing leaves the table unchanged and advances only the caller's generator, so the same seed
 * and the same calls give the same requests.
 */
#include "tests/soak/request_mix.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vostrend::testing {
namespace {

// One in this many connections ends with a request whose answer closes it.
constexpr std::uint64_t kClosingLastOneIn = 4;

struct Target {
  std::string path;
  std::uint64_t weight;
};

enum class Body { none, chunkedSmall, chunkedLarge, sized };

struct Method {
  const char* name;
  Body body;
  std::uint64_t weight;
};

struct Version {
  int minor;
  const char* connection;  // empty for no Connection field
  bool host;
  std::uint64_t weight;
};

// Two data chunks, 4000 letters and then xyz, so the decoded body has 4003 bytes. Chunk sizes are
// hexadecimal: 4000 is written as fa0.
std::string chunkedLargeBody() {
  std::string body;
  char size[16];
  std::snprintf(size, sizeof size, "%x\r\n", 4000);
  body += size;
  for (int i = 0; i < 4000; ++i) body.push_back(static_cast<char>('a' + i % 26));
  // A chunk extension and a trailer field are part of the grammar a server must take.
  body += "\r\n3;soak=1\r\nxyz\r\n0\r\nX-Soak: 1\r\n\r\n";
  return body;
}

std::string requestBytes(const Method& method, const std::string& target, const Version& version,
                         std::string_view host) {
  std::string out =
      std::string(method.name) + " " + target + " HTTP/1." + std::to_string(version.minor) + "\r\n";
  if (version.host) out += "Host: " + std::string(host) + "\r\n";
  out += "User-Agent: vostrend-soak\r\n";
  // The connection text must be a real string, empty for no field, because its first character is
  // read here.
  if (*version.connection != '\0') out += "Connection: " + std::string(version.connection) + "\r\n";
  switch (method.body) {
    case Body::none:
      return out + "\r\n";
    case Body::chunkedSmall:
      return out + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    case Body::chunkedLarge:
      return out + "Transfer-Encoding: chunked\r\n\r\n" + chunkedLargeBody();
    case Body::sized:
      // Content-Length must match the text, 13 bytes here: in a pipeline a surplus byte would be
      // taken for the start of the next request.
      return out + "Content-Type: text/plain\r\nContent-Length: 13\r\n\r\nhello, world!";
  }
  return out;
}

}  // namespace

std::uint16_t RequestMix::WeightedSet::pick(Rng& rng) const {
  // The set must not be empty. Weights 3, 1, 2 give running sums 3, 4, 6 and a draw from 0 to 5: 0
  // to 2 pick the first entry, 3 the second, 4 and 5 the third.
  const std::uint64_t at = rng.below(cumulative.back());
  const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), at);
  return indices[static_cast<std::size_t>(it - cumulative.begin())];
}

RequestMix::RequestMix(const AvatarFiles& avatars, std::string_view host) {
  // Weights keep the large files rare enough that a million requests stay a few gigabytes.
  std::vector<Target> targets = {
      {"/check", 60},   {"/check/", 20},           {"/check?soak=1", 10},
      {"/nothing", 20}, {"/avatars/nope.jpg", 20}, {"/avatars/x/", 20},
  };
  for (const auto& [name, content] : avatars) {
    const std::uint64_t weight = content.size() > (512u << 10)  ? 1
                                 : content.size() > (64u << 10) ? 5
                                                                : 20;
    targets.push_back({"/avatars/" + name, weight});
  }
  const Method methods[] = {{"GET", Body::none, 16},
                            {"HEAD", Body::none, 4},
                            {"POST", Body::chunkedSmall, 1},
                            {"POST", Body::chunkedLarge, 1},
                            {"POST", Body::sized, 2}};
  // HTTP/1.1 requires a Host field, so the one version without it is 1.0.
  const Version versions[] = {
      {1, "", true, 16}, {1, "close", true, 2}, {0, "keep-alive", true, 4}, {0, "", false, 2}};

  for (const Target& target : targets) {
    for (const Method& method : methods) {
      for (const Version& version : versions) {
        const bool chunked = method.body == Body::chunkedSmall || method.body == Body::chunkedLarge;
        // HTTP/1.0 has no chunked transfer coding; the server rightly refuses it there.
        if (chunked && version.minor == 0) continue;
        std::optional<ExpectedAnswer> answer =
            expectedAnswer({method.name, target.path, version.minor, version.connection}, avatars);
        if (!answer) {
          std::fprintf(stderr, "soak: no rule for the target %s\n", target.path.c_str());
          std::abort();
        }
        RequestKind kind{requestBytes(method, target.path, version, host), std::move(*answer),
                         target.weight * method.weight * version.weight};
        // The set is chosen and the index taken before the kind is moved into the table, so size()
        // is the position it will get.
        WeightedSet& set = kind.answer.closes ? closing_ : open_;
        set.indices.push_back(static_cast<std::uint16_t>(kinds_.size()));
        set.cumulative.push_back((set.cumulative.empty() ? 0 : set.cumulative.back()) +
                                 kind.weight);
        kinds_.push_back(std::move(kind));
      }
    }
  }
}

std::uint16_t RequestMix::draw(Rng& rng, bool last) const {
  // The extra number is drawn for a last request only, so changing this test shifts the rest of
  // the sequence for a given seed.
  if (last && rng.below(kClosingLastOneIn) == 0) return closing_.pick(rng);
  return open_.pick(rng);
}

}  // namespace vostrend::testing
