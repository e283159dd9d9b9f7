#pragma once
// The kinds of request a soak connection sends, each with its bytes, its expected answer and a
// weight, and the draw of a connection's next request. A request whose answer ends the connection
// is only drawn for a connection's last, so every answer before it has a request to belong to.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/soak/answer_rules.hpp"

namespace vostrend::testing {

// splitmix64: small, fast, and the same sequence for the same seed everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound), bound > 0.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

struct RequestKind {
  std::string bytes;  // exactly as written to the socket
  ExpectedAnswer answer;
  std::uint64_t weight = 0;
};

class RequestMix {
 public:
  // `host` is the Host field value; `avatars` the files the service's directory holds.
  RequestMix(const AvatarFiles& avatars, std::string_view host);

  std::size_t size() const { return kinds_.size(); }
  const RequestKind& operator[](std::size_t index) const { return kinds_[index]; }
  std::size_t closingKinds() const { return closing_.indices.size(); }

  // The index of a kind whose answer keeps the connection open; for a connection's `last`
  // request, sometimes one whose answer ends it.
  std::uint16_t draw(Rng& rng, bool last) const;

 private:
  struct WeightedSet {
    std::vector<std::uint16_t> indices;
    std::vector<std::uint64_t> cumulative;  // running sum of weights, for a binary search
    std::uint16_t pick(Rng& rng) const;
  };

  std::vector<RequestKind> kinds_;
  WeightedSet open_, closing_;
};

}  // namespace vostrend::testing
