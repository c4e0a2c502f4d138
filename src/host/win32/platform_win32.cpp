// Process facilities on Windows.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "base/platform.hpp"
#include "host/win32/helpers.hpp"

namespace quarvel::platform {

namespace {

constexpr unsigned kFatalAppExit = 7;  // FAST_FAIL_FATAL_APP_EXIT

// The fail-fast interrupt with its code in ecx (the compiler intrinsic's own instruction sequence): the system
// ends the process at once, with no handler, clean-up or exit hook running.
[[noreturn]] void fastFail(unsigned code) noexcept {
  asm volatile("int $0x29" : : "c"(code) : "memory");
  __builtin_unreachable();
}

}  // namespace

void failFast() noexcept { fastFail(kFatalAppExit); }

std::string currentThreadName() {
  using Get = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get = win32::systemFunction<Get>(L"kernel32.dll", "GetThreadDescription");
  PWSTR name = nullptr;
  if (!get || FAILED(get(GetCurrentThread(), &name)) || !name) return {};
  std::string out = win32::narrow(name);
  LocalFree(name);
  return out;
}

void setCurrentThreadName(std::string_view name) {
  using Set = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = win32::systemFunction<Set>(L"kernel32.dll", "SetThreadDescription");
  if (set) set(GetCurrentThread(), win32::widen(name).c_str());
}

std::uint64_t currentThreadId() noexcept { return GetCurrentThreadId(); }

bool randomBytes(std::span<std::uint8_t> out) noexcept {
  // The system's preferred generator; BCryptGenRandom where it is missing (before Windows 10, and Wine 8).
  using Prng = BOOL(WINAPI*)(PBYTE, SIZE_T);
  static const auto prng = win32::systemFunction<Prng>(L"bcryptprimitives.dll", "ProcessPrng");
  if (prng) return prng(out.data(), out.size()) != FALSE;
  using GenRandom = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
  static const auto gen = win32::systemFunction<GenRandom>(L"bcrypt.dll", "BCryptGenRandom");
  return gen && gen(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& task) {
  // The size is the thread's whole reservation, whatever the executable's default is.
  HANDLE thread = CreateThread(
      nullptr, stackBytes,
      [](LPVOID arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
      },
      const_cast<std::function<void()>*>(&task), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

namespace {

LONG WINAPI onOverflow(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  // Runs on the guaranteed stack: one write, then the fail-fast.
  static const char kMessage[] = "fatal error: a thread has overflowed its stack\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
  fastFail(kFatalAppExit);
}

}  // namespace

// Windows delivers stack overflows to the vectored handler whatever another library installs.
void keepFaultReportFirst() {}

void reserveStackOverflowReport(std::size_t bytes) {
  ULONG guarantee = static_cast<ULONG>(bytes);
  SetThreadStackGuarantee(&guarantee);
  static const PVOID handler = AddVectoredExceptionHandler(1, onOverflow);
  (void)handler;
}

std::optional<std::string> processCommandLine() {
  const wchar_t* line = GetCommandLineW();
  return win32::narrow(line ? line : L"");
}

std::string executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win32::narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quarvel::platform
