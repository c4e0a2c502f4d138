#pragma once
// The shell's own OLE drop target: files dragged over the web view become the window's drag events (enter, over,
// drop, leave) instead of reaching the page; any other drag goes on to the web view's own drop target.
#include <windows.h>
#include <ole2.h>

#include <functional>

#include "backend/backend.hpp"
#include "host/win32/com.hpp"

namespace quarvel::win32 {

/// Reports drags of files to `report` with positions in the physical client coordinates of `window`. Every other
/// drag (text, links, a drag the page started itself) is handed whole to `engine`, the drop target the web view
/// registered on the window this one replaces; without one, such a drag is refused.
ComPtr<IDropTarget> makeDropTarget(HWND window, ComPtr<IDropTarget> engine, std::function<void(WindowEvent)> report);

/// The drop target registered on `window` by this process, if any. OLE keeps a window's registration, the target's
/// interface pointer, as the window's property "OleDropTargetInterface"; a window of another process has none
/// that is usable here.
ComPtr<IDropTarget> registeredDropTarget(HWND window);

}  // namespace quarvel::win32
