#include "base/function_name.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vostrend::base {
namespace {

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

}  // namespace vostrend::base
