#pragma once
// The fatal stop: the one way the program ends on an unrecoverable failure.

#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "base/result.hpp"

namespace quarvel {

/// Where a fatal stop was raised. The standard's source_location where the library has it (g++); file and line
/// from the compiler's builtins elsewhere (clang 14 with this library, used for the fuzzers).
struct SourceLocation {
  const char* file;
  unsigned line;
  unsigned column;
#if defined(__cpp_lib_source_location)
  static constexpr SourceLocation current(std::source_location l = std::source_location::current()) noexcept {
    return {l.file_name(), static_cast<unsigned>(l.line()), static_cast<unsigned>(l.column())};
  }
#else
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept {
    return {file, line, 0};
  }
#endif
};

/// Writes the fatal report (thread name, numeric thread id, source location, message) to standard error and
/// ends the process through the platform's fail-fast mechanism. Never returns.
[[noreturn]] void fatalStop(std::string_view message, SourceLocation where = SourceLocation::current());

/// The same, with the message followed by ": " and a debug rendering of the error.
[[noreturn]] void fatalStop(std::string_view message, const Error& cause,
                            SourceLocation where = SourceLocation::current());

/// Unwraps a result whose failure cannot be recovered from.
template <class T>
T valueOrFatal(Result<T> result, std::string_view message,
               SourceLocation where = SourceLocation::current()) {
  if (!result) fatalStop(message, result.error(), where);
  return std::move(result).value();
}

}  // namespace quarvel
