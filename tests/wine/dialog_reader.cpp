// Starts Quarvel (the executable named by the first argument, with the rest of the arguments), finds its
// missing-runtime dialog (a top-level dialog of that process titled "Error"), prints its title and the text of
// every control in it, one per line, presses its OK button, and prints the process's exit code as the system
// reports it. Exits 1 when no dialog appears within 60 seconds.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string textOf(HWND window) {
  const int n = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(window, text.data(), n + 1);
  return utf8(text.c_str());
}

}  // namespace

int main() {
  // Our own command line less our own name is the program's.
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  while (*line && (quoted || (*line != L' ' && *line != L'\t'))) quoted ^= *line++ == L'"';
  while (*line == L' ' || *line == L'\t') ++line;
  std::wstring command(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("cannot start: %lu\n", GetLastError());
    return 2;
  }
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{process.dwProcessId};
  for (int i = 0; i < 600 && !search.found; ++i) {
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          wchar_t cls[16] = {};
          GetClassNameW(w, cls, 16);
          if (pid == s->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(w)) s->found = w;
          return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) Sleep(100);
  }
  HWND dialog = search.found;
  if (!dialog) {
    std::puts("no dialog");
    TerminateProcess(process.hProcess, 1);
    return 1;
  }
  Sleep(500);  // let it finish laying out
  wchar_t cls[64] = {};
  GetClassNameW(dialog, cls, 64);
  std::printf("title: %s\nclass: %s\n", textOf(dialog).c_str(), utf8(cls).c_str());
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        std::printf("control %s: %s\n", utf8(name).c_str(), textOf(child).c_str());
        return TRUE;
      },
      0);
  std::fflush(stdout);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("exit 0x%08lx\n", code);
  return 0;
}
