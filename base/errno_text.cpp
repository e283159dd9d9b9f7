/*
 * Maps an error number to text in two stages: a switch answers the listed codes with fixed
 * wording, and the rest go through strerror_r and a small clean-up.
 */
#include "base/errno_text.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vostrend::base {

std::string errnoText(int error) {
  switch (error) {
    case EPERM:
      return "operation not permitted";
    case ENOENT:
      return "no such file or directory";
    case EIO:
      return "input/output error";
    case ENOMEM:
      return "cannot allocate memory";
    case EACCES:
      return "permission denied";
    case EEXIST:
      return "file exists";
    case EISDIR:
      return "is a directory";
    case EINVAL:
      return "invalid argument";
    case ENOSPC:
      return "no space left on device";
    case EROFS:
      return "read-only file system";
    case EMLINK:
      return "too many links";
    case EOVERFLOW:
      return "value too large for defined data type";
    case ESTALE:
      return "stale NFS file handle";
    case EDQUOT:
      return "disk quota exceeded";
    default:
      break;
  }
  char buffer[256];
  // This form returns a pointer that may lead to a static string instead of buffer, so the text is
  // read through the pointer.
  const char* description = ::strerror_r(error, buffer, sizeof buffer);  // GNU form
  std::string text = description != nullptr ? description : "";
  // An unknown number such as 9999 comes back as "Unknown error 9999" and becomes "errno 9999".
  if (text.empty() || std::string_view(text).starts_with("Unknown error")) {
    return "errno " + std::to_string(error);
  }
  // Only an ASCII capital is shifted.
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace vostrend::base
