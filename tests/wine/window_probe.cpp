// The Windows window shell without a web view: opens the main window from the compiled-in manifest as the program
// does, reports what the system says of it (one "key value" line each), tries to shrink it below its minimum,
// then closes it the way a user would and exits with the loop's status. It also reports the web view language and
// its own command line as the program splits it. With QUARVEL_PROBE_HOLD_MS set it leaves the window alone that
// many milliseconds first (for a screenshot). With QUARVEL_PROBE_WEBVIEW set the window gets a web view (on the
// test runtime, whose script then drives it) and the probe reports the window's drag events.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/command_line.hpp"
#include "app/context.hpp"
#include "backend/backend.hpp"
#include "base/platform.hpp"
#include "host/win32/webview_win32.hpp"
#include "host/window_store.hpp"

namespace {

using namespace quarvel;

// The window's small icon as the system holds it: its size, and how many clearly blue and clearly red pixels it
// has (the drawn icon has a blue tail and nothing red, so swapped colour channels show).
void reportIcon(HWND w) {
  auto icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_SMALL, 0));
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return;
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight * 4);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), bgra.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  int blue = 0, red = 0;
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const int b = bgra[i], r = bgra[i + 2], a = bgra[i + 3];
    if (a > 128 && b > r + 60) ++blue;
    if (a > 128 && r > b + 60) ++red;
  }
  std::printf("icon %ld %ld blue %d red %d\n", bm.bmWidth, bm.bmHeight, blue > 0, red);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// Files dropped from the shell: the system's drop record with two paths at client point (40, 50).
void dropFiles(HWND w) {
  const wchar_t files[] = L"C:\\data\\a b.txt\0C:\\data\\\u00e9t\u00e9.png\0";
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + sizeof files);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->pt = POINT{40, 50};
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), files, sizeof files);
  GlobalUnlock(memory);
  PostMessageW(w, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

// The user switches applications to dark: the setting changes, and the system tells every window.
void switchToDarkApps(HWND w) {
  const DWORD light = 0;
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                  L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
  SendMessageW(w, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
}

void report(HWND w) {
  RECT outer{}, client{};
  GetWindowRect(w, &outer);
  GetClientRect(w, &client);
  wchar_t title[64] = {}, cls[64] = {};
  GetWindowTextW(w, title, 64);
  GetClassNameW(w, cls, 64);
  std::printf("title %ls\nclass %ls\n", title, cls);
  std::printf("outer %ld %ld %ld %ld\n", outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top);
  std::printf("client %ld %ld\n", client.right, client.bottom);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  std::printf("client-origin %ld %ld\n", origin.x, origin.y);
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  std::printf("frame %ld %ld\n", frame.right - frame.left, -frame.top);
  MONITORINFO m{};
  m.cbSize = sizeof m;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &m);
  std::printf("work %ld %ld %ld %ld\n", m.rcWork.left, m.rcWork.top, m.rcWork.right - m.rcWork.left,
              m.rcWork.bottom - m.rcWork.top);
  std::printf("small-icon %d\n", SendMessageW(w, WM_GETICON, ICON_SMALL, 0) != 0);
  reportIcon(w);
  UpdateWindow(w);
  HDC dc = GetDC(w);
  const COLORREF pixel = GetPixel(dc, client.right / 2, client.bottom / 2);
  ReleaseDC(w, dc);
  std::printf("pixel %02x%02x%02x\n", GetRValue(pixel), GetGValue(pixel), GetBValue(pixel));
  // Below the minimum: the system clamps to it.
  SetWindowPos(w, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(w, &client);
  std::printf("shrunk-client %ld %ld\n", client.right, client.bottom);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* hold = std::getenv("QUARVEL_PROBE_HOLD_MS");
  const int holdMs = hold ? std::atoi(hold) : 0;
  std::printf("language %s\n", platformLanguage().c_str());
  if (const auto line = platform::processCommandLine()) {
    std::printf("arguments");
    for (const std::string& a : splitWindowsCommandLine(*line, platform::executablePath())) std::printf(" [%s]", a.c_str());
    std::printf("\n");
  }
  auto shell = createPlatformWindowShell();
  if (!shell) {
    std::printf("no window shell: %s\n", shell.error().message.c_str());
    return 2;
  }
  WindowShell& s = **shell;
  const AppContext context = buildAppContext(builtInAssetTable());
  WindowStore store;
  const bool withWebview = std::getenv("QUARVEL_PROBE_WEBVIEW") != nullptr;
  return s.run([&](const LoopEvent& e) {
    if (e.kind == LoopEvent::Kind::Ready) {
      std::optional<WebviewSetup> webview;
      if (withWebview) {
        webview.emplace();
        webview->label = "main";
        webview->firstUrl = "http://shell.localhost/";
        if (auto folder = platformUserDataFolder(context.manifest.identifier)) webview->dataDirectory = *folder;
      }
      auto created = createWindow(s, store, context.manifest.windows.front(), context.defaultWindowIcon, webview);
      if (!created) {
        std::printf("failed %s\n", created.error().message.c_str());
        s.requestExit(3);
        return true;
      }
      auto inspect = [] {
        HWND w = FindWindowW(L"Shell Window", L"Quarvel");
        if (!w) {
          std::puts("window not found");
          std::fflush(stdout);
          return;
        }
        report(w);
        dropFiles(w);
        switchToDarkApps(w);
        PostMessageW(w, WM_CLOSE, 0, 0);  // as the title bar's close button does
      };
      if (withWebview) {
        // The test runtime's script drags and closes.
      } else if (holdMs <= 0) {
        s.mainThread()->post(inspect);
      } else {
        std::thread([main = s.mainThread(), inspect, holdMs] {
          Sleep(static_cast<DWORD>(holdMs));
          main->post(inspect);
        }).detach();
      }
    } else if (e.kind == LoopEvent::Kind::Window && e.event) {
      if (e.event->kind == WindowEvent::Kind::CloseRequested) {
        std::printf("close-requested %s\n", e.window.c_str());
        if (WindowRecord* r = store.find(e.window)) r->native->destroy();
      } else if (e.event->kind == WindowEvent::Kind::ThemeChanged) {
        std::printf("theme-changed %s dark %d\n", e.window.c_str(), e.event->dark);
      } else if (e.event->kind == WindowEvent::Kind::Resized) {
        std::printf("resized %s %u %u\n", e.window.c_str(), e.event->width, e.event->height);
      } else if (e.event->kind == WindowEvent::Kind::DragDrop || e.event->kind == WindowEvent::Kind::DragEnter) {
        const bool drop = e.event->kind == WindowEvent::Kind::DragDrop;
        std::printf("%s %s at %g %g:", drop ? "drop" : "drag-enter", e.window.c_str(), e.event->dragX, e.event->dragY);
        for (const std::string& path : e.event->paths) std::printf(" [%s]", path.c_str());
        std::printf("\n");
      } else if (e.event->kind == WindowEvent::Kind::DragOver) {
        std::printf("drag-over %s at %g %g\n", e.window.c_str(), e.event->dragX, e.event->dragY);
      } else if (e.event->kind == WindowEvent::Kind::Focused || e.event->kind == WindowEvent::Kind::Blurred) {
        std::printf("%s %s\n", e.event->kind == WindowEvent::Kind::Focused ? "focused" : "blurred", e.window.c_str());
      } else if (e.event->kind == WindowEvent::Kind::DragLeave) {
        std::printf("drag-leave %s\n", e.window.c_str());
      } else if (e.event->kind == WindowEvent::Kind::Destroyed) {
        std::printf("destroyed %s\n", e.window.c_str());
        store.remove(e.window);
        if (store.labels().empty()) s.requestExit(std::nullopt);
      }
      std::fflush(stdout);
    }
    return true;
  });
}
