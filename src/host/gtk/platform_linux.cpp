// Process facilities on Linux.
#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

bool randomBytes(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quarvel::platform
