#pragma once
// Short names of demangled C++ functions, as a stack listing shows them. A pure function of the
// text: it knows nothing of the program's symbols, so classes are told from namespaces by this
// project's naming convention, and a name it cannot take apart comes back whole.
#include <string>
#include <string_view>

namespace vostrend::base {

// Namespaces and parameter lists stripped, class kept ("Context::proceed"), a lambda shown as
// its enclosing function and its number ("lambdaHost.func1"); "???" for an empty name.
std::string shortFunctionName(std::string_view demangled);

}  // namespace vostrend::base
