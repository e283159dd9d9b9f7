#include "web/recovery.hpp"

#include <algorithm>
#include <array>
#include <boost/context/detail/exception.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "base/local_time.hpp"
#include "base/log_date.hpp"
#include "base/logger.hpp"
#include "base/stack_listing.hpp"
#include "http/header_tokens.hpp"
#include "web/mode.hpp"
#include "web/panic.hpp"

namespace vostrend::web {
namespace {

constexpr std::string_view kReportPrefix = "\n\n\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kCrLf = "\r\n";

// What the guard took from the exception, kept beyond the catch block so that nothing of the
// handling runs while the exception is still being handled.
struct CaughtPanic {
  std::string text;
  std::vector<std::uintptr_t> stack;
  bool brokenConnection = false;
};

bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

// A value on one line: CR and LF become blanks, surrounding white space goes.
std::string oneLineValue(std::string_view value) {
  // A line break left in a value would start a new line in the dump, and maskCredentials works
  // line by line.
  std::string text(value);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return std::string(http::trimBlanks(text));
}

std::string rawRequestDump(const http::Request& request) {
  std::string dump = request.method + " " + request.target + " HTTP/" +
                     std::to_string(request.versionMajor) + "." +
                     std::to_string(request.versionMinor) + std::string(kCrLf);
  const std::string_view target = request.target;
  if (!request.host.empty() && !target.starts_with("http://") && !target.starts_with("https://")) {
    dump.append("Host: ").append(request.host).append(kCrLf);
  }
  if (!request.transferEncodings.empty()) {
    dump += "Transfer-Encoding: ";
    for (std::size_t i = 0; i < request.transferEncodings.size(); ++i) {
      if (i > 0) dump += ',';
      dump += request.transferEncodings[i];
    }
    dump += kCrLf;
  }

  std::vector<http::Header> fields;
  for (const auto& header : request.headers) {
    // Fields whose name is empty or holds a character outside the token set are left out of the
    // dump.
    if (!isToken(header.name)) continue;
    // Normalising comes first because the comparison below, and the one in maskCredentials, match
    // the exact spelling.
    std::string name = http::normaliseHeaderName(header.name);
    // Host and Transfer-Encoding are taken from the request's own members above, so a header of
    // that name would repeat them.
    if (name == "Host" || name == "Transfer-Encoding" || name == "Trailer") continue;
    fields.push_back(http::Header{std::move(name), oneLineValue(header.value)});
  }
  // Stable, so repeated fields of one name keep their order of arrival.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const http::Header& a, const http::Header& b) { return a.name < b.name; });
  for (const auto& field : fields)
    dump.append(field.name).append(": ").append(field.value).append(kCrLf);
  dump += kCrLf;
  return dump;
}

// Splits at CRLF and replaces the whole value of a listed header: "Cookie: a=1" becomes "Cookie:
// *". Names are compared with case, which relies on the normalised names of rawRequestDump.
std::string maskCredentials(std::string_view dump) {
  static constexpr std::array<std::string_view, 3> kMasked = {"Authorization",
                                                              "Proxy-Authorization", "Cookie"};
  std::string masked;
  masked.reserve(dump.size());
  for (bool firstLine = true;; firstLine = false) {
    const auto end = dump.find(kCrLf);
    const std::string_view line = dump.substr(0, end);
    if (!firstLine) masked += kCrLf;
    const std::string_view name = line.substr(0, line.find(':'));
    if (std::find(kMasked.begin(), kMasked.end(), name) != kMasked.end()) {
      masked.append(name).append(": *");
    } else {
      masked.append(line);
    }
    // The last piece has no CRLF after it. A dump ending in CRLF leaves an empty last piece, so
    // its line ending is still reproduced.
    if (end == std::string_view::npos) break;
    dump.remove_prefix(end + kCrLf.size());
  }
  return masked;
}

// "YYYY/MM/DD - HH:MM:SS", local time.
std::string timeLabel() { return base::formatLogDate(base::localNow(), " - "); }

void writeReport(const CaughtPanic& panic, const http::Request& request) {
  const std::string dump = maskedRequestDump(request);
  std::string message;
  // A broken connection gets its text and the request but no stack, in every mode. For other
  // panics the request appears in debug mode alone, while the stack is always listed.
  if (panic.brokenConnection) {
    message.append(panic.text).append("\n").append(dump);
  } else {
    message.append("[Recovery] ").append(timeLabel()).append(" panic recovered:\n");
    if (isDebug()) message.append(dump).append("\n");
    message.append(panic.text).append("\n");
    message.append(base::formatStackListing(base::symbolize(panic.stack)));
  }
  message += kReset;

  std::string report(kReportPrefix);
  report.append(base::loggerTimestamp()).append(message).append("\n");
  base::writeStderr(report);
}

// The stack from the routine that calls this one outwards.
[[gnu::noinline]] std::vector<std::uintptr_t> stackOfCaller() {
  // Kept out of line so that this return address leads into the guard.
  return stackFromReturnAddress(__builtin_return_address(0));
}

// The order of the catch clauses matters: bad_array_new_length derives from bad_alloc, and that
// from std::exception, so the narrower types come first. Panic has no base class and needs its own
// clause.
void guard(Context& ctx) {
  std::optional<CaughtPanic> caught;
  try {
    ctx.proceed();
  } catch (const Panic& panic) {
    caught = CaughtPanic{panic.text(), panic.stack(), isBrokenConnection(panic)};
  } catch (const std::bad_array_new_length& e) {
    // An impossible length is a fault of the code, not exhausted memory.
    caught = CaughtPanic{e.what(), stackOfCaller(), false};
  } catch (const std::bad_alloc&) {
    base::exitOutOfMemory();
  } catch (const std::exception& e) {
    // Raised outside raisePanic, so its listing can start no deeper than here.
    caught = CaughtPanic{e.what(), stackOfCaller(), false};
  } catch (const boost::context::detail::forced_unwind&) {
    // Without this clause the catch-all below would swallow the unwind.
    throw;  // a coroutine's stack being torn down, not a panic: it must unwind all the way
  } catch (...) {
    caught = CaughtPanic{"unknown exception", stackOfCaller(), false};
  }
  if (!caught) return;

  try {
    writeReport(*caught, ctx.request());
    if (caught->brokenConnection) {
      // No status is set here, as the client's connection is gone. The text may be moved because
      // the report has already been written.
      ctx.attachError(std::move(caught->text));
    } else {
      ctx.writer().setStatus(500);
      ctx.writer().sendHeadNow();
    }
  } catch (const std::bad_alloc&) {
    base::exitOutOfMemory();
  }
  // The guard returns normally to the proceed loop that called it, which would otherwise go on to
  // the handler after the one that failed.
  ctx.abort();
}

}  // namespace

// Masking comes after the dump is built, since it depends on one header per line.
std::string maskedRequestDump(const http::Request& request) {
  return maskCredentials(rawRequestDump(request));
}

Handler makeRecovery() { return Handler{"recovery", guard}; }

}  // namespace vostrend::web
