#pragma once
// The few process facilities the core needs from the operating system. Each backend (src/host/linux for Linux,
// src/host/win32 for Windows) defines these; the core includes no platform header.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::platform {

/// Ends the process at once with the platform's fail-fast mechanism (fatal application exit); runs no
/// destructor, clean-up handler or exit hook.
[[noreturn]] void failFast() noexcept;

/// The calling thread's name as the platform's thread description holds it; "" when it has none.
std::string currentThreadName();
/// Sets the calling thread's description.
void setCurrentThreadName(std::string_view name);
/// The calling thread's numeric id as the operating system knows it.
std::uint64_t currentThreadId() noexcept;

/// Fills `out` from the operating system's cryptographic random source; false when the source fails.
bool randomBytes(std::span<std::uint8_t> out) noexcept;

/// Runs `task` on a new thread with exactly `stackBytes` of stack and waits for it. False when the thread cannot
/// be started.
bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& task);

/// Reserves `bytes` of stack on the calling thread for reporting a stack overflow, and makes an overflow a fatal
/// report instead of a silent crash.
void reserveStackOverflowReport(std::size_t bytes);
/// Puts the fault report back in front where a library (the web engine) has since installed a fault handler of
/// its own; that handler still gets the faults that are not an overflow of the main thread's stack.
void keepFaultReportFirst();

/// The process command line as one text, where the system keeps it so (Windows); nothing where the arguments
/// arrive already split (Linux).
std::optional<std::string> processCommandLine();
/// The full path of the running executable.
std::string executablePath();

}  // namespace quarvel::platform
