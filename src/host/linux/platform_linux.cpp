// Process facilities on Linux.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// The main thread's stack, as recorded when its report was set up: a fault just below it is an overflow.
std::atomic<std::uintptr_t> stackLow{0}, stackHigh{0};
constexpr std::uintptr_t kGuardReach = 256 * 1024;
struct sigaction previousAction{};  // the handler installed before ours (the engine's), run for faults not ours
std::atomic<bool> handling{false};

void writeText(const char* text) {
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
}

void writeNumber(std::uint64_t value, unsigned base) {
  char digits[32];
  int i = 0;
  do {
    digits[i++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value && i < 32);
  char out[33];
  for (int j = 0; j < i; ++j) out[j] = digits[i - 1 - j];
  out[i] = '\0';
  writeText(out);
}

// Only async-signal-safe calls here: writes, the thread's name from the kernel, then the fail-fast.
void report(const char* what, const void* address) {
  char name[16] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  writeText("fatal error in thread '");
  writeText(name);
  writeText("' (id ");
  writeNumber(static_cast<std::uint64_t>(syscall(SYS_gettid)), 10);
  writeText("): ");
  writeText(what);
  writeText(" (address 0x");
  writeNumber(reinterpret_cast<std::uintptr_t>(address), 16);
  writeText(")\n");
  abort();
}

bool onMainStackGuard(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t low = stackLow.load();
  return low != 0 && a < low && a + kGuardReach >= low;
}

void onFault(int signal, siginfo_t* info, void* context) {
  const void* address = info ? info->si_addr : nullptr;
  if (signal == SIGSEGV && onMainStackGuard(address)) report("a thread has overflowed its stack", address);
  // Faults that another handler was installed for (the engine raises some on purpose) go to it first, once.
  if (!handling.exchange(true)) {
    if ((previousAction.sa_flags & SA_SIGINFO) && previousAction.sa_sigaction) {
      previousAction.sa_sigaction(signal, info, context);
      handling = false;
      return;
    }
    if (!(previousAction.sa_flags & SA_SIGINFO) && previousAction.sa_handler != SIG_DFL &&
        previousAction.sa_handler != SIG_IGN && previousAction.sa_handler) {
      previousAction.sa_handler(signal);
      handling = false;
      return;
    }
  }
  report(signal == SIGBUS ? "a bus error (SIGBUS)" : "a memory access fault (SIGSEGV)", address);
}

void install() {
  struct sigaction current{};
  sigaction(SIGSEGV, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onFault) return;
  previousAction = current;
  struct sigaction action{};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void reserveStackOverflowReport(std::size_t bytes) {
  // Kept for the life of the thread; held here so that it is not taken for a leak.
  static thread_local void* reserved = nullptr;
  stack_t stack{};
  stack.ss_sp = reserved = std::malloc(bytes);
  stack.ss_size = bytes;
  if (!stack.ss_sp || sigaltstack(&stack, nullptr) != 0) return;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
      stackLow = reinterpret_cast<std::uintptr_t>(base);
      stackHigh = reinterpret_cast<std::uintptr_t>(base) + size;
    }
    pthread_attr_destroy(&attr);
  }
  install();
}

void keepFaultReportFirst() { install(); }

}  // namespace quarvel::platform
