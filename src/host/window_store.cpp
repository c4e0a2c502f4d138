/*
 * Turns a window definition into a placed native window and keeps the resulting records by label.
 * createWindow checks the label, asks the shell for its monitors and frame size, has placeWindow
 * work out size and position from them, lets the shell make the native window and stores the
 * record last. placeWindow changes no shared state, so its result depends on its arguments alone.
 * The store owns the records, and a pointer it hands out is valid until that record is removed and
 * destroyed.
 */
#include "host/window_store.hpp"

#include <algorithm>
#include <cmath>

#include "bridge/events.hpp"

namespace quarvel {

bool isValidWindowLabel(std::string_view label) { return isValidEventName(label); }

WindowPlacement placeWindow(const WindowSpec& spec, const std::vector<MonitorInfo>& monitors, FrameAllowance frame) {
  WindowPlacement p;
  // The target monitor: the one holding (x, y) when both are given, else the primary one.
  const MonitorInfo* target = nullptr;
  if (spec.x && spec.y) {
    for (const MonitorInfo& m : monitors)
      if (m.rect.contains(*spec.x, *spec.y)) target = &m;
    // A point on no monitor ends placement here: the scale stays 1, and the limits and centring
    // below are not applied.
    if (!target) {
      p.physicalWidth = static_cast<std::uint32_t>(std::max(0.0, spec.width));
      p.physicalHeight = static_cast<std::uint32_t>(std::max(0.0, spec.height));
      p.position = LogicalPosition{*spec.x, *spec.y};
      return p;
    }
  } else {
    for (const MonitorInfo& m : monitors)
      if (m.primary) target = &m;
    if (!target && !monitors.empty()) target = &monitors.front();
  }
  p.scaleFactor = target ? target->scaleFactor : 1.0;

  // The inner size, clamped in logical pixels, then physical.
  double w = spec.width, h = spec.height;
  // The maximum is applied last and so wins a conflict: a minimum of 700 with a maximum of 600
  // gives 600.
  if (spec.minWidth) w = std::max(w, *spec.minWidth);
  if (spec.maxWidth) w = std::min(w, *spec.maxWidth);
  if (spec.minHeight) h = std::max(h, *spec.minHeight);
  if (spec.maxHeight) h = std::min(h, *spec.maxHeight);
  auto physical = [&](double logical) {
    return static_cast<std::int64_t>(std::llround(std::max(0.0, logical * p.scaleFactor)));
  };
  std::int64_t pw = physical(w), ph = physical(h);
  const FrameAllowance allowance = spec.decorations ? frame : FrameAllowance{};

  const PhysicalRect area = target ? target->workArea.value_or(target->rect) : PhysicalRect{};
  // The overflow limit, for `true` (no margin) or a margin.
  if (spec.preventOverflow) {
    const OverflowMargin margin = std::holds_alternative<OverflowMargin>(*spec.preventOverflow)
                                      ? std::get<OverflowMargin>(*spec.preventOverflow)
                                      : OverflowMargin{};
    const bool limit = std::holds_alternative<OverflowMargin>(*spec.preventOverflow) ||
                       std::get<bool>(*spec.preventOverflow);
    if (limit && target) {
      // With an area 1040 high, a margin of 20 and a title bar of 31, the height is held to 989.
      // The inner max stops an oversized margin from giving a negative size, which the unsigned
      // cast below would turn into a huge one.
      pw = std::min<std::int64_t>(pw, std::max<std::int64_t>(0, std::int64_t{area.width} - margin.width));
      ph = std::min<std::int64_t>(
          ph, std::max<std::int64_t>(0, std::int64_t{area.height} - margin.height - allowance.vertical));
    }
  }
  p.physicalWidth = static_cast<std::uint32_t>(pw);
  p.physicalHeight = static_cast<std::uint32_t>(ph);

  if (spec.center && target) {
    // C++ integer division rounds toward zero, as the formula asks.
    const std::int64_t x = area.x + (std::int64_t{area.width} - pw - allowance.horizontal) / 2;
    const std::int64_t y = area.y + (std::int64_t{area.height} - (ph + allowance.vertical)) / 2;
    // On a 1920 wide area starting at 0, a width of 800 and a frame of 16 give x = 552. At scale
    // 1.5 that is 368 logical, which the Win32 backend multiplies back to 552.
    p.position = LogicalPosition{static_cast<double>(x) / p.scaleFactor, static_cast<double>(y) / p.scaleFactor};
  } else if (spec.x && spec.y) {
    p.position = LogicalPosition{*spec.x, *spec.y};
  }
  return p;
}

// Ownership passes to the caller. The entry is gone before the record is destroyed, so a lookup
// made while its native window goes away no longer finds the label.
std::unique_ptr<WindowRecord> WindowStore::remove(const std::string& label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  auto w = std::move(it->second);
  windows_.erase(it);
  return w;
}

WindowRecord* WindowStore::find(const std::string& label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> WindowStore::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

Result<WindowRecord*> createWindow(WindowShell& shell, WindowStore& store, const WindowSpec& spec,
                                   const std::optional<RgbaImage>& defaultIcon, std::optional<WebviewSetup> webview) {
  if (!isValidWindowLabel(spec.label)) return Error{std::string(kWindowLabelRule)};
  if (store.contains(spec.label)) return Error{"a window with label `" + spec.label + "` already exists"};
  const WindowPlacement placement = placeWindow(spec, shell.monitors(), shell.frameAllowance(spec.decorations));
  NativeWindowRequest request{spec.label, &spec, placement.physicalWidth, placement.physicalHeight,
                              placement.scaleFactor, placement.position, nullptr, defaultIcon, std::move(webview)};
  if (spec.center && spec.decorations)
    request.positionForFrame = [spec, monitors = shell.monitors()](FrameAllowance frame) {
      return placeWindow(spec, monitors, frame).position;
    };
  auto native = shell.createWindow(request);
  if (!native) return native.error();  // "failed to create window", or the web view's own error
  auto record = std::make_unique<WindowRecord>(WindowRecord{spec.label, spec, std::move(native).value()});
  WindowRecord* raw = record.get();
  // Stored only after the native window exists, so a failed creation leaves the label free for
  // another try.
  store.add(std::move(record));
  return raw;
}

}  // namespace quarvel
