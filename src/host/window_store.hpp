#pragma once
// Creating windows from their definitions, and the window store.

#include <map>
#include <memory>
#include <string>

#include "backend/backend.hpp"

namespace quarvel {

/// The window label rule: letters and digits (Unicode alphabetic or numeric), "-", "/", ":" and "_".
bool isValidWindowLabel(std::string_view label);
inline constexpr std::string_view kWindowLabelRule =
    "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";

struct WindowPlacement {
  std::uint32_t physicalWidth = 0, physicalHeight = 0;
  double scaleFactor = 1;
  std::optional<LogicalPosition> position;
};

/// Where and how large a window opens: the target monitor, clamping, the physical size, the overflow limit and
/// centring (integer division toward zero, so positions before the work area are possible).
WindowPlacement placeWindow(const WindowSpec& spec, const std::vector<MonitorInfo>& monitors, FrameAllowance frame);

struct WindowRecord {
  std::string label;
  WindowSpec spec;
  std::unique_ptr<NativeWindow> native;
};

/// The application's windows by label. Changed on the main thread only.
class WindowStore {
 public:
  bool contains(const std::string& label) const { return windows_.count(label) != 0; }
  void add(std::unique_ptr<WindowRecord> w) { windows_.emplace(w->label, std::move(w)); }
  std::unique_ptr<WindowRecord> remove(const std::string& label);
  WindowRecord* find(const std::string& label);
  bool empty() const noexcept { return windows_.empty(); }
  std::vector<std::string> labels() const;

 private:
  std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
};

/// Creates a window in the fixed order: label rule, unused label, default icon, placement, native window
/// ("failed to create window", or the web view's error), then the store. `defaultIcon` is the manifest's.
Result<WindowRecord*> createWindow(WindowShell& shell, WindowStore& store, const WindowSpec& spec,
                                   const std::optional<RgbaImage>& defaultIcon,
                                   std::optional<WebviewSetup> webview = std::nullopt);

}  // namespace quarvel
