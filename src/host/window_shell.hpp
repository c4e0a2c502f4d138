#pragma once
// The window shell: what the program needs of the platform's windowing layer. One backend per platform
// (src/host/gtk, src/host/win32) implements it; everything else about windows is in the core.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/icon.hpp"
#include "app/manifest.hpp"
#include "base/result.hpp"
#include "bridge/events.hpp"
#include "host/scheme.hpp"

namespace quarvel {

struct PhysicalRect {
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  bool contains(double px, double py) const noexcept {
    return px >= x && py >= y && px < static_cast<double>(x) + width && py < static_cast<double>(y) + height;
  }
};

struct MonitorInfo {
  PhysicalRect rect;
  std::optional<PhysicalRect> workArea;  // absent when the system cannot tell
  double scaleFactor = 1;                // DPI / 96
  bool primary = false;
};

/// What a decorated window adds around its client area: the total width of the frame, and the part above the
/// client area (title bar and top border).
struct FrameAllowance {
  std::int32_t horizontal = 0;
  std::int32_t vertical = 0;
};

/// The web view a window gets, and how it talks to the shell. The handlers run on the main thread.
struct WebviewSetup {
  std::string label;
  std::string firstUrl;       // in the engine's own form
  std::string dataDirectory;  // already created
  std::string cacheDirectory;
  std::optional<Color> background;
  std::vector<std::string> scripts;  // registered in this order, each run at document start in the top frame
  bool automation = false;
  std::function<void(SchemeRequest, SchemeResponder)> shellScheme;
  std::function<void(SchemeRequest, SchemeResponder)> ipcScheme;
  std::function<void(std::string text, std::string sourceUrl)> postedMessage;
};

/// Everything the backend needs to create one native window; sizes physical, position logical.
struct NativeWindowRequest {
  std::string label;
  const WindowSpec* spec = nullptr;
  std::uint32_t physicalWidth = 0, physicalHeight = 0;
  double scaleFactor = 1;
  std::optional<LogicalPosition> position;  // absent: the system's default position
  std::optional<RgbaImage> icon;
  std::optional<WebviewSetup> webview;
};

/// A native window, owned by its window record. Destroying it reports Destroyed.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void destroy() = 0;
  /// The window's web view, while it has one.
  virtual std::shared_ptr<const WebviewContext> webview() const { return nullptr; }
};

/// A loop event for the run-event callback.
struct LoopEvent {
  enum class Kind : std::uint8_t { Ready, ExitRequested, Exiting, Window };
  Kind kind;
  std::optional<int> exitCode;  // ExitRequested
  std::string window;           // Window
  std::optional<WindowEvent> event;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual FrameAllowance frameAllowance(bool decorated) const = 0;
  virtual Result<std::unique_ptr<NativeWindow>> createWindow(const NativeWindowRequest& request) = 0;
  /// Runs the event loop on the calling (main) thread until an exit request goes through; returns the exit status.
  /// The callback gets Ready first, window events as they come, ExitRequested (it may prevent it by returning
  /// false) and Exiting last.
  virtual int run(std::function<bool(const LoopEvent&)> onEvent) = 0;
  /// Asks the loop to end with a code (0 when absent); the callback may prevent it.
  virtual void requestExit(std::optional<int> code) = 0;
  virtual std::shared_ptr<MainThread> mainThread() = 0;
};

}  // namespace quarvel
