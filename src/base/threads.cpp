/*
 * Keeps each thread's given name in thread-local storage, falling back to the platform's when none
 * is set.
 */
#include "base/threads.hpp"

#include "base/platform.hpp"

namespace quarvel {
namespace {
thread_local std::string tName;
}

void nameCurrentThread(std::string_view name) {
  tName = name;
  platform::setCurrentThreadName(name);
}

std::string currentThreadName() { return tName.empty() ? platform::currentThreadName() : tName; }

}  // namespace quarvel
