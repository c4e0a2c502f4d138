/*
 * Sits between OLE and the web view's own drop target and decides, drag by drag, which of them
 * handles it. The decision falls in DragEnter, by whether the data yields file paths, and is kept
 * in one flag that the later calls of the same drag follow. File drags become window events passed
 * to the `report` callback; others are forwarded unchanged. To put it in place, the target already
 * on the window has to be looked up first, since it is handed in when the new one is made.
 */
#include "host/win32/drop_target_win32.hpp"

#include <shellapi.h>

#include "host/win32/helpers.hpp"

namespace quarvel::win32 {
namespace {

// The file paths a drag carries (none for anything but files), in UTF-8.
std::vector<std::string> droppedPaths(IDataObject* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  // A drag without files fails here, and the empty result is what DragEnter takes to mean "not
  // ours".
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // Called without a buffer, DragQueryFileW gives the length without the terminator, hence the
      // extra element: "C:\a.txt" needs 9, and the second call returns `n` as 8, which keeps the
      // null out of the path.
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
      const UINT n = DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
      paths.push_back(narrow(std::wstring_view(path.data(), n)));
    }
    GlobalUnlock(medium.hGlobal);
  }
  // The medium belongs to the caller after a successful GetData, so it is released even when the
  // lock failed.
  ReleaseStgMedium(&medium);
  return paths;
}

class DropTarget : public Microsoft::WRL::RuntimeClass<Microsoft::WRL::RuntimeClassFlags<Microsoft::WRL::ClassicCom>,
                                                       IDropTarget> {
 public:
  DropTarget(HWND window, ComPtr<IDropTarget> engine, std::function<void(WindowEvent)> report)
      : window_(window), engine_(std::move(engine)), report_(std::move(report)) {}

  // Which of the two takes the drag is settled as it enters, from what it carries, and holds until it leaves or
  // is dropped.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override {
    return comBarrier([&] {
      std::vector<std::string> paths = droppedPaths(data);
      // Set anew on each entry, so nothing carries over from the previous drag. DragOver and
      // DragLeave get no data object and could not work this out themselves.
      forwarding_ = paths.empty();
      if (forwarding_) return engine_ ? engine_->DragEnter(data, keys, at, effect) : refuse(effect);
      WindowEvent e(WindowEvent::Kind::DragEnter);
      e.paths = std::move(paths);
      place(e, at);
      report_(std::move(e));
      return copy(effect);
    });
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL at, DWORD* effect) override {
    return comBarrier([&] {
      if (forwarding_) return engine_ ? engine_->DragOver(keys, at, effect) : refuse(effect);
      WindowEvent e(WindowEvent::Kind::DragOver);
      place(e, at);
      report_(std::move(e));
      return copy(effect);
    });
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    return comBarrier([&] {
      if (forwarding_) return engine_ ? engine_->DragLeave() : S_OK;
      report_(WindowEvent(WindowEvent::Kind::DragLeave));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override {
    return comBarrier([&] {
      if (forwarding_) return engine_ ? engine_->Drop(data, keys, at, effect) : refuse(effect);
      WindowEvent e(WindowEvent::Kind::DragDrop);
      // The paths are read again from the dropped data, as those found on entry were moved into
      // that event.
      e.paths = droppedPaths(data);
      place(e, at);
      report_(std::move(e));
      return copy(effect);
    });
  }

 private:
  void place(WindowEvent& e, POINTL at) const {
    // OLE gives screen coordinates: with the client area's corner at (100, 50), a point at (130,
    // 90) is reported as (30, 40).
    POINT p{at.x, at.y};
    ScreenToClient(window_, &p);
    e.dragX = p.x;
    e.dragY = p.y;
  }
  // Files are taken as a copy, so the source never moves or deletes what it offered.
  static HRESULT copy(DWORD* effect) {
    if (!effect) return E_POINTER;
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  static HRESULT refuse(DWORD* effect) {
    // Refusing is a successful call with no effect allowed, not an error code; only a missing
    // `effect` fails.
    if (!effect) return E_POINTER;
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }

  HWND window_;
  ComPtr<IDropTarget> engine_;
  std::function<void(WindowEvent)> report_;
  bool forwarding_ = false;
};

}  // namespace

ComPtr<IDropTarget> makeDropTarget(HWND window, ComPtr<IDropTarget> engine, std::function<void(WindowEvent)> report) {
  ComPtr<IDropTarget> target;
  // A new object already counts one reference, which Attach takes over; assigning the raw pointer
  // would add a second that nobody releases.
  target.Attach(new DropTarget(window, std::move(engine), std::move(report)));
  return target;
}

ComPtr<IDropTarget> registeredDropTarget(HWND window) {
  ComPtr<IDropTarget> target;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // A pointer stored by another process means nothing in this address space, so the property is
  // read only for our own windows.
  if (process != GetCurrentProcessId()) return target;
  // Assignment adds a reference of its own, so the caller's pointer stays valid after the window's
  // registration is revoked.
  target = static_cast<IDropTarget*>(GetPropW(window, L"OleDropTargetInterface"));
  return target;
}

}  // namespace quarvel::win32
