#pragma once
// The fatal stop: the one way the program ends on an unrecoverable failure.

#include <source_location>
#include <string_view>

#include "base/result.hpp"

namespace quarvel {

/// Writes the fatal report (thread name, numeric thread id, source location, message) to standard error and
/// ends the process through the platform's fail-fast mechanism. Never returns.
[[noreturn]] void fatalStop(std::string_view message, std::source_location where = std::source_location::current());

/// The same, with the message followed by ": " and a debug rendering of the error.
[[noreturn]] void fatalStop(std::string_view message, const Error& cause,
                            std::source_location where = std::source_location::current());

/// Unwraps a result whose failure cannot be recovered from.
template <class T>
T valueOrFatal(Result<T> result, std::string_view message,
               std::source_location where = std::source_location::current()) {
  if (!result) fatalStop(message, result.error(), where);
  return std::move(result).value();
}

}  // namespace quarvel
