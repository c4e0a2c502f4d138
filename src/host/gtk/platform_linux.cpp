// Process facilities on Linux.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "base/platform.hpp"

namespace quarvel::platform {

void failFast() noexcept { std::abort(); }

std::string currentThreadName() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

void setCurrentThreadName(std::string_view name) {
  // The kernel keeps at most 15 bytes of a thread's name.
  std::string shortName(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortName.c_str());
}

std::uint64_t currentThreadId() noexcept { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

}  // namespace quarvel::platform
