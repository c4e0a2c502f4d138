#pragma once
// The shell's own OLE drop target: files dragged over the web view become the window's drag events (enter, over,
// drop, leave) instead of reaching the page.
#include <windows.h>
#include <ole2.h>

#include <functional>

#include "backend/backend.hpp"
#include "host/win32/com.hpp"

namespace quarvel::win32 {

/// Reports drags to `report` with positions in the physical client coordinates of `window`.
ComPtr<IDropTarget> makeDropTarget(HWND window, std::function<void(WindowEvent)> report);

}  // namespace quarvel::win32
