// Process facilities on Linux.
#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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

std::optional<std::string> processCommandLine() { return std::nullopt; }

std::string executablePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace quarvel::platform

namespace quarvel::platform {

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& task) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // The size is set explicitly, whatever the environment's default (ulimit -s) is.
  const bool sized = pthread_attr_setstacksize(&attr, stackBytes) == 0;
  pthread_t thread;
  const bool started =
      sized && pthread_create(&thread, &attr,
                              [](void* arg) -> void* {
                                (*static_cast<const std::function<void()>*>(arg))();
                                return nullptr;
                              },
                              const_cast<std::function<void()>*>(&task)) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

namespace {

void onOverflow(int, siginfo_t*, void*) {
  // Only async-signal-safe calls here: one write, then the fail-fast.
  static const char kMessage[] = "fatal error: a thread has overflowed its stack\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  abort();
}

}  // namespace

void reserveStackOverflowReport(std::size_t bytes) {
  // Kept for the life of the thread; held here so that it is not taken for a leak.
  static thread_local void* reserved = nullptr;
  stack_t stack{};
  stack.ss_sp = reserved = std::malloc(bytes);
  stack.ss_size = bytes;
  if (!stack.ss_sp || sigaltstack(&stack, nullptr) != 0) return;
  struct sigaction action{};
  action.sa_sigaction = onOverflow;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

}  // namespace quarvel::platform
