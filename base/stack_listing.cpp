/*
 * Turns symbolized frames into listing text, rereading source files to quote the line a frame
 * stands on. formatStackListing writes the position first, then gets the file through
 * readWholeFile; an unreadable file costs that frame only its second line. The last file read
 * stays split into lines, so successive frames in one file share a read.
 */
#include "base/stack_listing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/function_name.hpp"
#include "base/hex.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace vostrend::base {
namespace {

std::optional<std::string> readWholeFile(const std::string& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    // EINTR falls through to another read; any other error drops the partial content, so the
    // caller gets the whole file or nothing.
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return content;
}

}  // namespace

std::string formatStackListing(const std::vector<StackFrame>& frames) {
  std::string listing;
  std::string keptPath;
  std::string keptContent;
  std::vector<std::string_view> keptLines;  // into keptContent
  bool haveKept = false;
  for (const StackFrame& frame : frames) {
    // A frame without a known file is shown as "?" with the line it has (0 in practice).
    listing += frame.file.empty() ? std::string("?") : frame.file;
    listing += ':' + std::to_string(frame.line) + " (0x";
    listing += HexDigits(frame.pc).view();
    listing += ")\n";
    if (frame.file.empty()) continue;
    if (!haveKept || frame.file != keptPath) {
      std::optional<std::string> content = readWholeFile(frame.file);
      // The kept file stays in place here, so a later frame from keptPath still finds its lines.
      if (!content) continue;
      keptContent = std::move(*content);
      // The old views are stale once keptContent changes, so the two must be replaced together.
      keptLines = splitOn(keptContent, '\n');
      keptPath = frame.file;
      haveKept = true;
    }
    const bool known = frame.line >= 1 && static_cast<std::size_t>(frame.line) <= keptLines.size();
    listing +=
        '\t' + (frame.function.empty() ? std::string("???") : shortFunctionName(frame.function));
    listing += ": ";
    listing +=
        known ? trimmed(keptLines[static_cast<std::size_t>(frame.line) - 1], " \t\r\n") : "???";
    listing += '\n';
  }
  return listing;
}

}  // namespace vostrend::base
