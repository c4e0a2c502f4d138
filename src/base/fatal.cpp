/*
 * Both forms of fatalStop go through one noexcept function that formats the thread, place, message
 * and optional cause, writes them to standard error and ends the process through the platform
 * layer.
 */
#include "base/fatal.hpp"

#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"

namespace quarvel {
namespace {

[[noreturn]] void report(std::string_view message, const Error* cause, const SourceLocation& where) noexcept {
  // Built in one buffer and written with one call, so that reports of two threads do not interleave.
  std::string text;
  try {
    std::string name = currentThreadName();
    text = "fatal error in thread '" + (name.empty() ? std::string("<unnamed>") : name) + "' (id " +
           std::to_string(platform::currentThreadId()) + ") at " + where.file + ":" +
           std::to_string(where.line) + ":" + std::to_string(where.column) + ":\n";
    text += message;
    // Rendering the cause as JSON text puts it in quotes and escapes line breaks, so it stays on
    // one line.
    if (cause) text += ": Error { message: " + toJsonText(Json(cause->message)) + " }";
    text += "\n";
  } catch (...) {
    text = "fatal error (report could not be formatted)\n";
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Done before the process ends, so that nothing stays in a buffer.
  std::fflush(stderr);
  platform::failFast();
}

}  // namespace

void fatalStop(std::string_view message, SourceLocation where) { report(message, nullptr, where); }

void fatalStop(std::string_view message, const Error& cause, SourceLocation where) {
  report(message, &cause, where);
}

}  // namespace quarvel
