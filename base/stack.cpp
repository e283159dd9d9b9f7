#include "base/stack.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace vostrend::base {
namespace {

// libbacktrace reports failures (no debug information, unreadable executable) through this
// callback; a listing with fewer details is all that follows, so they are dropped.
void ignoreError(void* /*data*/, const char* /*msg*/, int /*errnum*/) {}

backtrace_state* processState() {
  static std::once_flag once;
  static backtrace_state* state = nullptr;
  std::call_once(once, [] { state = backtrace_create_state(nullptr, 1, ignoreError, nullptr); });
  return state;
}

std::string demangle(const char* name) {
  if (name == nullptr) return {};
  // Only mangled names go to the demangler: it would read "f" as the type float.
  if (name[0] == '_' && name[1] == 'Z') {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable != nullptr) {
      std::string result(readable);
      std::free(readable);
      return result;
    }
    std::free(readable);
  }
  return name;
}

int collectPc(void* data, std::uintptr_t pc) {
  // The unwinder ends some stacks with a frame at address 0 (given as 0 less one): no frame.
  if (pc != ~std::uintptr_t{0}) static_cast<std::vector<std::uintptr_t>*>(data)->push_back(pc);
  return 0;
}

struct PcFrames {
  std::vector<StackFrame>* frames;
  bool outerNameMangled = false;  // whether the debug information named the last frame mangled
};

int collectFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto* collected = static_cast<PcFrames*>(data);
  collected->frames->push_back(
      StackFrame{pc, file != nullptr ? file : "", line, demangle(function)});
  collected->outerNameMangled = function != nullptr && function[0] == '_' && function[1] == 'Z';
  return 0;
}

void collectSymbol(void* data, std::uintptr_t /*pc*/, const char* name, std::uintptr_t /*value*/,
                   std::uintptr_t /*size*/) {
  if (name != nullptr) *static_cast<std::string*>(data) = name;
}

// ---- short function names ----

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

bool startsWithAt(std::string_view s, std::size_t pos, std::string_view prefix) {
  return s.substr(pos, prefix.size()) == prefix;
}

std::size_t skipGroup(std::string_view s, std::size_t pos);

// Length of an operator's name ("operator<<", "operator new[]", "operator bool") at `pos`, 0 when
// none starts there. Needed because its brackets must not be taken for groups.
std::size_t operatorLength(std::string_view s, std::size_t pos) {
  constexpr std::string_view kKeyword = "operator";
  if (!startsWithAt(s, pos, kKeyword)) return 0;
  if (pos > 0 && isIdentifierChar(s[pos - 1])) return 0;
  std::size_t end = pos + kKeyword.size();
  if (end < s.size() && isIdentifierChar(s[end])) return 0;
  static constexpr std::string_view kSymbols[] = {
      "->*", "<=>", "<<=", ">>=", "()", "[]", "->", "<<", ">>", "<=", ">=", "==", "!=",
      "&&",  "||",  "++",  "--",  "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", ",",
      "<",   ">",   "=",   "+",   "-",  "*",  "/",  "%",  "&",  "|",  "^",  "~",  "!"};
  for (std::string_view symbol : kSymbols) {
    if (startsWithAt(s, end, symbol)) return end + symbol.size() - pos;
  }
  if (startsWithAt(s, end, "\"\"")) {  // a literal operator: operator"" _suffix
    end += 2;
    if (end < s.size() && s[end] == ' ') ++end;
    while (end < s.size() && isIdentifierChar(s[end])) ++end;
    return end - pos;
  }
  if (end < s.size() && s[end] == ' ') {
    // new, delete, co_await or a conversion: the name runs up to the parameter list.
    ++end;
    while (end < s.size() && s[end] != '(') {
      end = (s[end] == '<' || s[end] == '[' || s[end] == '{') ? skipGroup(s, end) : end + 1;
    }
    while (end > pos && s[end - 1] == ' ') --end;
  }
  return end - pos;
}

// Position after the bracketed group that opens at `pos`; the end of `s` when it never closes.
std::size_t skipGroup(std::string_view s, std::size_t pos) {
  std::string closers;
  while (pos < s.size()) {
    if (const std::size_t op = operatorLength(s, pos); op > 0) {
      pos += op;
      continue;
    }
    const char c = s[pos++];
    switch (c) {
      case '<':
        closers.push_back('>');
        break;
      case '(':
        closers.push_back(')');
        break;
      case '[':
        closers.push_back(']');
        break;
      case '{':
        closers.push_back('}');
        break;
      case '>':
      case ')':
      case ']':
      case '}':
        // A stray closer (an arrow in an expression, say) is text, not the end of the group.
        if (!closers.empty() && closers.back() == c) {
          closers.pop_back();
          if (closers.empty()) return pos;
        }
        break;
      default:
        break;
    }
  }
  return s.size();
}

struct NamePart {
  std::string name;
  bool anonymousNamespace = false;
  bool templated = false;  // carried template arguments, so it names a class, not a namespace
  std::optional<std::string> lambdaNumber;
};

// After a parameter list: does " const", " &&" and the like lead on to "::" (a lambda inside a
// member function)? Returns the position after that "::", or npos.
std::size_t qualifiersThenScope(std::string_view s, std::size_t pos) {
  static constexpr std::string_view kQualifiers[] = {"const", "volatile", "&&", "&", "noexcept"};
  while (pos < s.size()) {
    if (s[pos] == ' ') {
      ++pos;
      continue;
    }
    if (startsWithAt(s, pos, "::")) return pos + 2;
    bool matched = false;
    for (std::string_view q : kQualifiers) {
      if (startsWithAt(s, pos, q)) {
        pos += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) return std::string_view::npos;
  }
  return std::string_view::npos;
}

std::vector<NamePart> splitQualifiedName(std::string_view s) {
  std::vector<NamePart> parts;
  NamePart current;
  bool hasParameters = false;
  std::size_t pos = 0;
  const auto finishPart = [&] {
    parts.push_back(std::move(current));
    current = NamePart{};
    hasParameters = false;
  };
  while (pos < s.size()) {
    if (const std::size_t op = operatorLength(s, pos); op > 0) {
      current.name.append(s.substr(pos, op));
      pos += op;
      if (startsWithAt(s, pos, " <")) ++pos;  // "operator<< <char>": template arguments follow
      continue;
    }
    const char c = s[pos];
    if (startsWithAt(s, pos, "::")) {
      finishPart();
      pos += 2;
    } else if (c == '(') {
      if (current.name.empty() && startsWithAt(s, pos, "(anonymous namespace)")) {
        current.anonymousNamespace = true;
        pos += std::string_view("(anonymous namespace)").size();
        continue;
      }
      // A group before any name (decltype's operand, say) is no parameter list.
      if (!current.name.empty()) hasParameters = true;
      pos = skipGroup(s, pos);
    } else if (c == '{') {
      const std::size_t end = skipGroup(s, pos);
      const std::string_view group = s.substr(pos, end - pos);
      if (startsWithAt(group, 0, "{lambda")) {
        const std::size_t hash = group.rfind('#');
        std::string number;
        for (std::size_t i = hash == std::string_view::npos ? group.size() : hash + 1;
             i < group.size() && group[i] >= '0' && group[i] <= '9'; ++i) {
          number.push_back(group[i]);
        }
        current.lambdaNumber = number;
      } else {
        current.name.append(group);
      }
      pos = end;
    } else if (c == '<' || c == '[') {
      if (c == '<') current.templated = true;
      pos = skipGroup(s, pos);  // template arguments and ABI tags are not part of the short name
    } else if (c == ' ') {
      if (hasParameters) {
        const std::size_t next = qualifiersThenScope(s, pos);
        if (next == std::string_view::npos) break;  // trailing qualifiers: the name is complete
        finishPart();
        pos = next;
      } else {
        // What came before was a return type or a prefix such as "non-virtual thunk to".
        parts.clear();
        current = NamePart{};
        ++pos;
      }
    } else {
      current.name.push_back(c);
      ++pos;
    }
  }
  finishPart();
  return parts;
}

bool startsUpper(const std::string& name) {
  return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

}  // namespace

std::vector<std::uintptr_t> captureStack(int skip) {
  // To libbacktrace, skipping 0 frames starts at this function; one more starts at its caller.
  std::vector<std::uintptr_t> pcs;
  backtrace_state* state = processState();
  if (state == nullptr) return pcs;
  backtrace_simple(state, skip < 0 ? 1 : skip + 1, collectPc, ignoreError, &pcs);
  asm volatile("");  // keeps the call above from becoming a tail call
  return pcs;
}

std::vector<StackFrame> symbolize(const std::vector<std::uintptr_t>& pcs) {
  std::vector<StackFrame> frames;
  backtrace_state* state = processState();
  for (const std::uintptr_t pc : pcs) {
    const std::size_t first = frames.size();
    PcFrames collected{&frames};
    if (state != nullptr) backtrace_pcinfo(state, pc, collectFrame, ignoreError, &collected);
    if (frames.size() == first) frames.push_back(StackFrame{pc, "", 0, ""});
    if (state == nullptr || collected.outerNameMangled) continue;
    // The symbol table knows only the outermost function of the address. Debug information
    // names functions without linkage names (lambdas, internal linkage) by their bare name; the
    // symbol's qualified name then tells more ("enclosing()::{lambda()#1}::operator()").
    std::string symbol;
    backtrace_syminfo(state, pc, collectSymbol, ignoreError, &symbol);
    StackFrame& outer = frames.back();
    if (outer.function.empty() || symbol.starts_with("_Z")) {
      if (!symbol.empty()) outer.function = demangle(symbol.c_str());
    }
  }
  return frames;
}

// The demangled form does not tell classes from namespaces, so this project's naming convention
// decides: of the qualifiers before the function's own name, the trailing ones that start with an
// upper-case letter are classes and stay; a lower-case one directly before a constructor or a
// destructor, or before an operator when it has template arguments, is a class too
// ("basic_string::basic_string", "function::operator()", but "std::operator<<" gives "operator<<").
// Lambdas become ".funcN" after their enclosing function; anonymous namespaces vanish.
std::string shortFunctionName(std::string_view demangled) {
  if (demangled.empty()) return "???";
  std::string_view text = demangled;
  if (const std::size_t clone = text.find(" [clone "); clone != std::string_view::npos) {
    text = text.substr(0, clone);
  }
  std::vector<NamePart> parts;
  for (NamePart& part : splitQualifiedName(text)) {
    if (!part.anonymousNamespace) parts.push_back(std::move(part));
  }
  const auto isLambdaCall = [&parts](std::size_t index) {
    return index > 0 && parts[index - 1].lambdaNumber.has_value() &&
           (parts[index].name == "operator()" || parts[index].name == "_FUN");
  };
  std::string lambdaSuffix;
  while (!parts.empty()) {
    if (isLambdaCall(parts.size() - 1)) {
      parts.pop_back();
    } else if (parts.back().lambdaNumber.has_value()) {
      lambdaSuffix.insert(0, ".func" + *parts.back().lambdaNumber);
      parts.pop_back();
    } else {
      break;
    }
  }
  std::string result;
  if (!parts.empty()) {
    const std::string own = parts.back().name;
    parts.pop_back();
    result = own;
    const bool isOperator =
        own.starts_with("operator") && (own.size() == 8 || !isIdentifierChar(own[8]));
    const bool lowerClass = !parts.empty() && !parts.back().name.empty() &&
                            ((isOperator && parts.back().templated) || own == parts.back().name ||
                             own == "~" + parts.back().name);
    bool first = true;
    while (!parts.empty() && !parts.back().lambdaNumber.has_value() &&
           (startsUpper(parts.back().name) || (first && lowerClass))) {
      result.insert(0, parts.back().name + "::");
      parts.pop_back();
      first = false;
    }
  }
  result += lambdaSuffix;
  if (result.starts_with(".")) result.erase(0, 1);
  if (result.empty()) return std::string(demangled);
  return result;
}

namespace {

std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return content;
}

std::vector<std::string> splitLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      return lines;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t begin = text.find_first_not_of(kBlank);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlank) - begin + 1);
}

std::string hex(std::uintptr_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xf]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

}  // namespace

std::string formatStackListing(const std::vector<StackFrame>& frames) {
  std::string listing;
  std::string keptPath;
  std::vector<std::string> keptLines;
  bool haveKept = false;
  for (const StackFrame& frame : frames) {
    // A frame without a known file is shown as "?" with the line it has (0 in practice).
    listing += frame.file.empty() ? std::string("?") : frame.file;
    listing += ':' + std::to_string(frame.line) + " (0x" + hex(frame.pc) + ")\n";
    if (frame.file.empty()) continue;
    if (!haveKept || frame.file != keptPath) {
      std::optional<std::string> content = readWholeFile(frame.file);
      if (!content) continue;
      keptLines = splitLines(*content);
      keptPath = frame.file;
      haveKept = true;
    }
    const bool known = frame.line >= 1 && static_cast<std::size_t>(frame.line) <= keptLines.size();
    listing +=
        '\t' + (frame.function.empty() ? std::string("???") : shortFunctionName(frame.function));
    listing += ": ";
    listing += known ? trimmed(keptLines[static_cast<std::size_t>(frame.line) - 1]) : "???";
    listing += '\n';
  }
  return listing;
}

}  // namespace vostrend::base
