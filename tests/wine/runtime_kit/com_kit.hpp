#pragma once
// The COM side of the test runtimes' engine libraries: objects laid out as COM lays them out (the vtable pointer
// first, then the object's own state), their IUnknown, vtables whose every method answers E_NOTIMPL until a runtime
// fills it in, and the checks a real runtime makes on every call. Each runtime defines `runtime_kit::hooks`, which
// says how strict it is and where its call log goes.
#ifndef CINTERFACE
#error "the kit works on the C form of the COM interfaces: define CINTERFACE before the first Windows header"
#endif
#include <windows.h>
#include <objbase.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace runtime_kit {

/// What differs between the runtimes, defined once by each of them.
struct Hooks {
  /// Objects are called on the thread that made them, or the process ends with kWrongThreadExit.
  bool oneThread;
  /// The runtime's call log, one line a call; null when it keeps none.
  void (*trace)(const std::string& line);
  /// Interfaces (by name) the runtime pretends not to have; null when it has them all.
  bool (*lacks)(const char* interfaceName);
};
extern const Hooks hooks;

void trace(const std::string& line);

struct Interface {
  const IID* iid;
  const char* name;
};
#define RUNTIME_KIT_IFACE(name) runtime_kit::Interface{&IID_##name, #name}

// WebView2's objects are single-threaded ("WebView2 must be created on a UI thread ... all callbacks occur on that
// thread, and requests into the WebView2 must be done on that thread": Threading model for WebView2 apps,
// learn.microsoft.com/microsoft-edge/webview2/concepts/threading-model). Each object remembers the thread that
// made it; with `Hooks::oneThread`, a call, AddRef, QueryInterface or Release on any other thread is logged and
// ends the run at once with kWrongThreadExit, so no later step can hide it.
//
// When the browser process exits, "the WebView automatically moves to the Closed state" (COREWEBVIEW2_PROCESS_
// FAILED_KIND_BROWSER_PROCESS_EXITED), and "after Close, all methods fail" (ICoreWebView2Controller::Close): after
// closeEverything() every object made so far is closed, and its methods answer HRESULT_FROM_WIN32(
// ERROR_INVALID_STATE) (0x8007139F), the result the runtime gives for calls on closed objects.
constexpr UINT kWrongThreadExit = 86;

struct Object {
  const void* vtbl;
  LONG refs;
  const char* name;  // the most derived interface, for the log
  std::vector<Interface> interfaces;
  void (*destroy)(Object*);
  DWORD thread;
  int generation;
};

void onItsThread(const void* self, const char* what);
bool closedObject(const void* self);
/// Closes every object made so far; objects made afterwards work.
void closeEverything();
int generation();

HRESULT STDMETHODCALLTYPE queryInterface(void* self, REFIID riid, void** out);
ULONG STDMETHODCALLTYPE addRef(void* self);
ULONG STDMETHODCALLTYPE release(void* self);

/// Fills `slots` with the shared IUnknown and, past it, one recorded E_NOTIMPL for each slot.
constexpr std::size_t kMaxSlots = 320;
void stubSlots(void** slots, std::size_t count);

/// A vtable whose every method is a recorded E_NOTIMPL, with the shared IUnknown; the caller fills in the rest.
template <class Vtbl>
Vtbl stubbed() {
  static_assert(sizeof(Vtbl) / sizeof(void*) <= kMaxSlots);
  Vtbl v;
  stubSlots(reinterpret_cast<void**>(&v), sizeof(Vtbl) / sizeof(void*));
  return v;
}

/// A new object with one reference, named after its last (most derived) interface.
template <class T>
T* make(const void* vtbl, std::vector<Interface> interfaces) {
  static_assert(std::is_base_of_v<Object, T>);
  auto* t = new T{};
  t->vtbl = vtbl;
  t->refs = 1;
  t->name = interfaces.empty() ? "IUnknown" : interfaces.back().name;
  t->interfaces = std::move(interfaces);
  t->destroy = [](Object* o) { delete static_cast<T*>(o); };
  t->thread = GetCurrentThreadId();
  t->generation = generation();
  return t;
}

template <class I, class T>
I* as(T* t) { return reinterpret_cast<I*>(t); }
template <class T, class I>
T* self(I* i) { return reinterpret_cast<T*>(i); }

/// Lets go of a reference the runtime itself holds (a request's headers, a deferral's event): not a call of the
/// program's, so none of its checks apply.
void releaseOwned(Object* o);

// A vtable method behind the checks: the object's thread, and the closed state. The method is a captureless
// lambda; its type tells the methods apart.
template <class L, class F = decltype(+L{})>
struct Guarded;
template <class L, class R, class T, class... A>
struct Guarded<L, R (*)(T*, A...)> {
  static inline const char* name = nullptr;
  static R STDMETHODCALLTYPE call(T* object, A... a) {
    onItsThread(object, name);
    if constexpr (std::is_same_v<R, HRESULT>) {
      if (closedObject(object)) {
        trace(std::string("closed object called: ") + reinterpret_cast<Object*>(object)->name + " " + name);
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      }
    }
    return L{}(object, a...);
  }
};
template <class L>
auto guarded(const char* name, L) {
  Guarded<L>::name = name;
  return &Guarded<L>::call;
}

}  // namespace runtime_kit
