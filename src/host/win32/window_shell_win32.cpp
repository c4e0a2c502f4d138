// The window shell on Windows: Win32 windows, one message loop on the main thread and its hidden message window.
#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "backend/backend.hpp"
#include "host/win32/helpers.hpp"
#include "host/win32/webview_win32.hpp"

namespace quarvel {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"Shell Window";
constexpr wchar_t kMessageClass[] = L"Shell Event Target";

// ---- DPI --------------------------------------------------------------------------------------------------------

void makeDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // The newer functions are looked up at run time because older systems lack them, and the first
  // setting accepted ends the search. This has to happen before the process creates a window.
  if (auto set = win32::systemFunction<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set(reinterpret_cast<HANDLE>(-4)) || set(reinterpret_cast<HANDLE>(-3))) return;  // per monitor v2, v1
  }
  using SetAwareness = HRESULT(WINAPI*)(int);
  if (auto set = win32::systemFunction<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set(2))) return;  // per-monitor process awareness
  }
  SetProcessDPIAware();
}

// The result is never 0, so callers can scale with it. Without GetDpiForMonitor, or when it fails,
// the screen's device context gives one value for every monitor, with 96 (scale 1) as the last
// resort.
UINT monitorDpi(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto get = win32::systemFunction<GetDpi>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (get && SUCCEEDED(get(monitor, 0, &x, &y)) && x > 0) return x;
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT windowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = win32::systemFunction<GetDpi>(L"user32.dll", "GetDpiForWindow");
  const UINT dpi = get ? get(window) : 0;
  return dpi ? dpi : monitorDpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

/// The outer size of a window whose client area is `width` x `height`.
SIZE outerSize(DWORD style, DWORD exStyle, UINT dpi, LONG width, LONG height) {
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  // The fallback takes no DPI, so `dpi` has no effect there. The frame can push left and top below
  // zero, hence the subtraction: -8 and 808 give a width of 816 for a client width of 800.
  static const auto adjust = win32::systemFunction<Adjust>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT r{0, 0, width, height};
  if (!(adjust && adjust(&r, style, FALSE, exStyle, dpi))) AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

bool systemUsesDarkApps() {
  DWORD light = 1, size = sizeof light;
  // A missing value, or one that is not a DWORD, makes the call fail and counts as light.
  const LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return s == ERROR_SUCCESS && light == 0;
}

// ---- The loop's thread ----------------------------------------------------------------------------------------

class Win32MainThread : public MainThread {
 public:
  explicit Win32MainThread(HWND target) : target_(target), owner_(GetCurrentThreadId()) {}
  // The queued message owns the boxed task: messageProc frees it after a successful post, and a
  // failed post frees it here. False means the task will not run.
  bool post(std::function<void()> task) override {
    if (!alive_) return false;
    auto* boxed = new std::function<void()>(std::move(task));
    if (PostMessageW(target_, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) return true;
    delete boxed;
    return false;
  }
  bool isCurrent() const override { return GetCurrentThreadId() == owner_; }
  void stop() { alive_ = false; }

 private:
  HWND target_;
  DWORD owner_;
  std::atomic<bool> alive_{true};
};

// Tasks are posted to a window, not to the bare thread, so the system's own modal loops dispatch
// them too, for example while the user drags a window border. The unique_ptr frees the task
// afterwards.
LRESULT CALLBACK messageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
    callbackBarrier([&] { (*task)(); });
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Windows ---------------------------------------------------------------------------------------------------

class Win32WindowShell;

HICON iconFrom(const RgbaImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  // A negative height makes the rows run top-down, the order in which the copy loop writes them; a
  // positive one would turn the icon upside down.
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc) ReleaseDC(nullptr, dc);
  if (!colour || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // With the masks above, a pixel lies in memory as blue, green, red, alpha: bytes 10 20 30 FF are
  // written as 30 20 10 FF. Rows of 32-bit pixels need no padding, so one index serves both
  // buffers.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {  // RGBA to BGRA
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it succeeded.
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

class Win32NativeWindow : public NativeWindow {
 public:
  Win32NativeWindow(Win32WindowShell& shell, std::string label, const WindowSpec& spec)
      : shell_(shell), label_(std::move(label)), spec_(spec) {
    if (spec.backgroundColor)
      brush_ = CreateSolidBrush(RGB(spec.backgroundColor->r, spec.backgroundColor->g, spec.backgroundColor->b));
  }
  // The window goes first, since its messages may still need the brush and the icon. WM_DESTROY is
  // handled inside this call, while label_ and shell_ are still valid.
  ~Win32NativeWindow() override {
    destroy();
    if (brush_) DeleteObject(brush_);
    if (icon_) DestroyIcon(icon_);
  }
  void destroy() override {
    // Clearing hwnd_ before the call makes a second destroy(), even one from a Destroyed handler,
    // do nothing.
    if (HWND w = std::exchange(hwnd_, nullptr)) DestroyWindow(w);
  }

  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  Win32WindowShell& shell_;
  std::string label_;
  WindowSpec spec_;
  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
  HICON icon_ = nullptr;
  DWORD style_ = 0, exStyle_ = 0;
  SIZE createdSize_{0, 0};  // the outer size asked for at creation
  bool dark_ = false;
  bool active_ = false;  // the window is the active one: the last focus reported
  std::shared_ptr<Win32Webview> webview_;
  std::shared_ptr<const WebviewContext> webview() const override { return asContext(webview_); }
};

class Win32WindowShell : public WindowShell {
 public:
  Win32WindowShell(HWND messageWindow, std::shared_ptr<Win32MainThread> main)
      : WindowShell(main), messageWindow_(messageWindow), main_(std::move(main)) {}
  ~Win32WindowShell() override {
    main_->stop();
    DestroyWindow(messageWindow_);
  }

  std::vector<MonitorInfo> monitors() const override {
    std::vector<MonitorInfo> out;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          MONITORINFO info{};
          info.cbSize = sizeof info;
          if (!GetMonitorInfoW(monitor, &info)) return TRUE;
          auto rect = [](const RECT& r) { return PhysicalRect{r.left, r.top, r.right - r.left, r.bottom - r.top}; };
          reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(
              {rect(info.rcMonitor), rect(info.rcWork), monitorDpi(monitor) / 96.0,
               (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }

  FrameAllowance frameAllowance(bool decorated) const override {
    if (!decorated) return {};
    RECT r{0, 0, 0, 0};
    // Adjusting an empty rectangle leaves just the frame: edges of -8, -31, 8 and 8 give a
    // horizontal 16 and a vertical 31. The bottom border is not counted.
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    return {r.right - r.left, -r.top};
  }

  Result<std::unique_ptr<NativeWindow>> createWindow(const NativeWindowRequest& r) override;

  void report(const std::string& label, WindowEvent e) { windowEvent(label, std::move(e)); }

  HWND messageWindow() const { return messageWindow_; }

 protected:
  void runLoop() override {
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; testing for > 0 ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // WM_QUIT goes to the calling thread's queue, so this has to be called on the loop's thread.
  void quitLoop() override { PostQuitMessage(0); }
  void loopEnded() override { main_->stop(); }

 private:
  HWND messageWindow_;
  std::shared_ptr<Win32MainThread> main_;
};

// The window being created on this thread: the system sends WM_GETMINMAXINFO before WM_NCCREATE, so the record
// is attached at the first message that arrives.
thread_local Win32NativeWindow* creating = nullptr;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Clearing `creating` at once keeps the record from being attached to a second window. hwnd_ is
  // set here and not after CreateWindowExW, as handle() already runs during that call.
  if (creating && !GetWindowLongPtrW(hwnd, GWLP_USERDATA)) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
    creating->hwnd_ = hwnd;
    creating = nullptr;
  }
  auto* self = reinterpret_cast<Win32NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // An exception here is a fatal stop: going on with the default procedure could destroy a window that the
  // application still holds.
  LRESULT result = 0;
  callbackBarrier([&] { result = self->handle(hwnd, msg, wp, lp); });
  return result;
}

LRESULT Win32NativeWindow::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETMINMAXINFO: {
      // Minimum and maximum inner sizes are logical; enforced in physical pixels at the current scale.
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      const UINT dpi = windowDpi(hwnd);
      const double scale = dpi / 96.0;
      auto outer = [&](double w, double h) {
        return outerSize(style_, exStyle_, dpi, std::lround(w * scale), std::lround(h * scale));
      };
      if (spec_.minWidth || spec_.minHeight) {
        const SIZE s = outer(spec_.minWidth.value_or(0), spec_.minHeight.value_or(0));
        if (spec_.minWidth) info->ptMinTrackSize.x = s.cx;
        if (spec_.minHeight) info->ptMinTrackSize.y = s.cy;
      }
      if (spec_.maxWidth || spec_.maxHeight) {
        const SIZE s = outer(spec_.maxWidth.value_or(0), spec_.maxHeight.value_or(0));
        if (spec_.maxWidth) info->ptMaxTrackSize.x = s.cx;
        if (spec_.maxHeight) info->ptMaxTrackSize.y = s.cy;
      }
      // Without a maximum the window keeps the size it was made with, even where that exceeds the screen (the
      // system would otherwise cut it to the screen's size).
      if (!spec_.maxWidth) info->ptMaxTrackSize.x = std::max(info->ptMaxTrackSize.x, createdSize_.cx);
      if (!spec_.maxHeight) info->ptMaxTrackSize.y = std::max(info->ptMaxTrackSize.y, createdSize_.cy);
      return 0;
    }
    case WM_ERASEBKGND: {
      if (!brush_) break;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, brush_);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (brush_) FillRect(dc, &ps.rcPaint, brush_);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CLOSE:
      // The application decides, and destroys the window itself.
      shell_.report(label_, WindowEvent(WindowEvent::Kind::CloseRequested));
      return 0;
    case WM_DESTROY: {
      hwnd_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      shell_.report(label_, WindowEvent(WindowEvent::Kind::Destroyed));
      return 0;
    }
    case WM_SIZE: {
      if (wp == SIZE_MINIMIZED) break;
      WindowEvent e(WindowEvent::Kind::Resized);
      e.width = LOWORD(lp);
      e.height = HIWORD(lp);
      shell_.report(label_, e);
      return 0;
    }
    case WM_MOVE: {
      RECT r;
      GetWindowRect(hwnd, &r);
      WindowEvent e(WindowEvent::Kind::Moved);
      e.x = r.left;
      e.y = r.top;
      shell_.report(label_, e);
      return 0;
    }
    case WM_ACTIVATE: {
      // Focus and blur follow the window's activation, not the keyboard focus: that moves on into the web view's
      // own window inside this one whenever the window becomes active. The default procedure then gives the
      // window the keyboard focus.
      const bool active = LOWORD(wp) != WA_INACTIVE;
      if (active != active_) {
        active_ = active;
        shell_.report(label_, WindowEvent(active ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred));
      }
      break;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      RECT client;
      GetClientRect(hwnd, &client);
      WindowEvent e(WindowEvent::Kind::ScaleChanged);
      e.scaleFactor = HIWORD(wp) / 96.0;
      e.width = static_cast<std::uint32_t>(client.right);
      e.height = static_cast<std::uint32_t>(client.bottom);
      shell_.report(label_, e);
      return 0;
    }
    case WM_SETTINGCHANGE: {
      if (!lp || std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) != L"ImmersiveColorSet" || spec_.theme) break;
      const bool dark = systemUsesDarkApps();
      if (dark == dark_) break;
      dark_ = dark;
      const BOOL value = dark;
      DwmSetWindowAttribute(hwnd, 20 /* use immersive dark mode */, &value, sizeof value);
      WindowEvent e(WindowEvent::Kind::ThemeChanged);
      e.dark = dark;
      shell_.report(label_, e);
      return 0;
    }
    case WM_DROPFILES: {
      auto drop = reinterpret_cast<HDROP>(wp);
      WindowEvent e(WindowEvent::Kind::DragDrop);
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        const UINT n = DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
        e.paths.push_back(win32::narrow(std::wstring_view(path.data(), n)));
      }
      POINT at{};
      DragQueryPoint(drop, &at);
      e.dragX = at.x;
      e.dragY = at.y;
      DragFinish(drop);
      shell_.report(label_, e);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Builds the window hidden, sets its attributes, adds the web view and shows it last; an early
// return destroys what exists through `native`. r.spec must not be null, and the caller must be on
// the loop's thread, which then receives the window's messages.
Result<std::unique_ptr<NativeWindow>> Win32WindowShell::createWindow(const NativeWindowRequest& r) {
  mainThread()->assertCurrent();
  const WindowSpec& spec = *r.spec;
  // Redraws on resizing in either direction.
  if (!win32::registerWindowClass(kWindowClass, windowProc, CS_HREDRAW | CS_VREDRAW, false))
    return Error{"failed to create window"};
  auto native = std::make_unique<Win32NativeWindow>(*this, r.label, spec);
  // Keeps the background fill from painting over the web view's child window.
  DWORD style = WS_CLIPCHILDREN;
  if (spec.decorations) {
    style |= WS_OVERLAPPEDWINDOW;
    if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!spec.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!spec.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  } else {
    style |= WS_POPUP;
    if (spec.resizable) style |= WS_THICKFRAME;
  }
  DWORD exStyle = 0;
  if (spec.alwaysOnTop) exStyle |= WS_EX_TOPMOST;
  if (spec.skipTaskbar) exStyle |= WS_EX_TOOLWINDOW;
  if (spec.dragDropEnabled) exStyle |= WS_EX_ACCEPTFILES;
  if (spec.noRedirectionBitmap) exStyle |= WS_EX_NOREDIRECTIONBITMAP;
  native->style_ = style;
  native->exStyle_ = exStyle;

  const double s = r.scaleFactor > 0 ? r.scaleFactor : 1;
  // Width and height are already physical, so the DPI only sizes the frame: a scale of 1.25 asks
  // for a 120 DPI frame.
  const SIZE outer = outerSize(style, exStyle, static_cast<UINT>(std::lround(s * 96)),
                               static_cast<LONG>(r.physicalWidth), static_cast<LONG>(r.physicalHeight));
  native->createdSize_ = outer;
  // The requested position is logical: 100 at a scale of 1.5 becomes pixel 150.
  const int x = r.position ? static_cast<int>(std::lround(r.position->x * s)) : CW_USEDEFAULT;
  const int y = r.position ? static_cast<int>(std::lround(r.position->y * s)) : CW_USEDEFAULT;
  creating = native.get();
  HWND hwnd = CreateWindowExW(exStyle, kWindowClass, win32::widen(spec.title).c_str(), style, x, y, outer.cx, outer.cy,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Cleared again in case creation failed before a message arrived; a stale pointer would be
  // attached to the next window.
  creating = nullptr;
  if (!hwnd) return Error{"failed to create window"};

  if (!spec.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  if (spec.alwaysOnBottom) SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (spec.contentProtected) SetWindowDisplayAffinity(hwnd, WDA_MONITOR);
  native->dark_ = spec.theme ? *spec.theme == Theme::Dark : systemUsesDarkApps();
  const BOOL dark = native->dark_;
  DwmSetWindowAttribute(hwnd, 20 /* use immersive dark mode */, &dark, sizeof dark);
  // WM_SETICON does not hand over ownership, so the record keeps the handle and destroys it after
  // the window.
  if (r.icon && (native->icon_ = iconFrom(*r.icon)))
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(native->icon_));

  if (r.webview) {
    Win32WindowShell* shell = this;
    // The callback copies the label but holds a plain pointer to the shell, so the shell has to
    // outlive the web view.
    auto webview = createWin32Webview(hwnd, r.label, *r.webview, spec, native->dark_, main_,
                                      [shell, label = r.label](WindowEvent e) { shell->report(label, std::move(e)); });
    if (!webview) {
      // This sends WM_DESTROY, so Destroyed is reported for the label although the caller gets an
      // error.
      native->destroy();
      return webview.error();
    }
    native->webview_ = std::move(webview).value();
  }
  if (spec.visible) {
    ShowWindow(hwnd, spec.maximized ? SW_SHOWMAXIMIZED : spec.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (spec.focus) SetForegroundWindow(hwnd);
  }
  return std::unique_ptr<NativeWindow>(std::move(native));
}

}  // namespace

// Has to be called on the thread that will run the loop: the message window belongs to the thread
// that creates it, and Win32MainThread records that same thread as its owner.
Result<std::unique_ptr<WindowShell>> createPlatformWindowShell() {
  makeDpiAware();
  if (!win32::registerWindowClass(kMessageClass, messageProc, 0, false))
    return Error{"cannot register the event loop's window class"};
  HWND target =
      CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!target) return Error{"cannot create the event loop's message window"};
  // Raw mouse and keyboard input only while the application is in the foreground.
  RAWINPUTDEVICE devices[2] = {{0x01, 0x02, 0, nullptr}, {0x01, 0x06, 0, nullptr}};
  RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE));
  computeWebviewRuntimeAvailable();
  return std::unique_ptr<WindowShell>(std::make_unique<Win32WindowShell>(target, std::make_shared<Win32MainThread>(target)));
}

PlatformKind platformKind() noexcept { return PlatformKind::Windows; }

}  // namespace quarvel
