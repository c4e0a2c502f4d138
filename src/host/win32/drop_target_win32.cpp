/*
 * Turns an OLE drag over the window into the program's window events. Each of the four callbacks
 * builds one event, hands it to the report function and runs behind the fatal barrier. Enter and
 * drop read the file paths out of the data object and note whether there were any; over gets no
 * data object, so its answer to the drag source rests on what the last enter found. Positions
 * arrive in screen coordinates and are converted to client coordinates before the event is
 * reported.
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
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // The length DragQueryFileW reports leaves out the terminating null, yet the call writes
      // one, hence the extra unit. For C:\a it reports 4, the buffer gets 5, and n is 4 again, so
      // the view drops the null.
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
      const UINT n = DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
      paths.push_back(narrow(std::wstring_view(path.data(), n)));
    }
    GlobalUnlock(medium.hGlobal);
  }
  // GetData made this function the owner of the medium, so it is released even when the lock
  // failed.
  ReleaseStgMedium(&medium);
  return paths;
}

class DropTarget : public Microsoft::WRL::RuntimeClass<Microsoft::WRL::RuntimeClassFlags<Microsoft::WRL::ClassicCom>,
                                                       IDropTarget> {
 public:
  DropTarget(HWND window, std::function<void(WindowEvent)> report) : window_(window), report_(std::move(report)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    return comBarrier([&] {
      WindowEvent e(WindowEvent::Kind::DragEnter);
      e.paths = droppedPaths(data);
      carriesFiles_ = !e.paths.empty();
      place(e, at);
      report_(std::move(e));
      return answer(effect);
    });
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    return comBarrier([&] {
      WindowEvent e(WindowEvent::Kind::DragOver);
      place(e, at);
      report_(std::move(e));
      return answer(effect);
    });
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    return comBarrier([&] {
      report_(WindowEvent(WindowEvent::Kind::DragLeave));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    return comBarrier([&] {
      WindowEvent e(WindowEvent::Kind::DragDrop);
      e.paths = droppedPaths(data);
      carriesFiles_ = !e.paths.empty();
      place(e, at);
      report_(std::move(e));
      return answer(effect);
    });
  }

 private:
  void place(WindowEvent& e, POINTL at) const {
    POINT p{at.x, at.y};
    ScreenToClient(window_, &p);
    e.dragX = p.x;
    e.dragY = p.y;
  }
  // Files are taken as a copy; anything else is refused, so the source never moves or deletes what it offered.
  HRESULT answer(DWORD* effect) const {
    if (!effect) return E_POINTER;
    *effect = carriesFiles_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }

  HWND window_;
  std::function<void(WindowEvent)> report_;
  // Set by DragEnter and Drop, read by answer. DragLeave leaves it alone because the next
  // DragEnter sets it afresh.
  bool carriesFiles_ = false;
};

}  // namespace

ComPtr<IDropTarget> makeDropTarget(HWND window, std::function<void(WindowEvent)> report) {
  ComPtr<IDropTarget> target;
  // A new object starts with a reference count of 1, and Attach takes over that reference without
  // adding another.
  target.Attach(new DropTarget(window, std::move(report)));
  return target;
}

}  // namespace quarvel::win32
