#define CINTERFACE
#define COBJMACROS
#include "com_kit.hpp"

#include <utility>

namespace runtime_kit {

namespace {

int currentGeneration = 0;  // the browser the objects made now belong to; raised by closeEverything()

// An object let go on a thread that has left COM: "Before calling CoUninitialize, the thread should release all
// COM objects it holds" (CoUninitialize, learn.microsoft.com/windows/win32/api/combaseapi/nf-combaseapi-
// couninitialize) is broken.
bool comInitialised() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return CoGetApartmentType(&type, &qualifier) != CO_E_NOTINITIALIZED;
}

template <std::size_t N>
HRESULT STDMETHODCALLTYPE notImplemented(void* self) {
  trace(std::string("not implemented: ") + static_cast<Object*>(self)->name + " method " + std::to_string(N));
  return E_NOTIMPL;
}

// Every slot takes a this pointer and returns HRESULT under the same calling convention, so these serve them all.
template <std::size_t... I>
void fillSlots(void** slots, std::size_t n, std::index_sequence<I...>) {
  void* all[] = {reinterpret_cast<void*>(&notImplemented<I>)...};
  for (std::size_t i = 0; i < n; ++i) slots[i] = all[i];
}

}  // namespace

void trace(const std::string& line) {
  if (hooks.trace) hooks.trace(line);
}

void onItsThread(const void* self, const char* what) {
  const auto* o = static_cast<const Object*>(self);
  if (!hooks.oneThread || GetCurrentThreadId() == o->thread) return;
  trace(std::string("wrong thread: ") + o->name + " " + what + " on thread " + std::to_string(GetCurrentThreadId()) +
        ", made on thread " + std::to_string(o->thread));
  TerminateProcess(GetCurrentProcess(), kWrongThreadExit);
}

bool closedObject(const void* self) { return static_cast<const Object*>(self)->generation < currentGeneration; }
void closeEverything() { ++currentGeneration; }
int generation() { return currentGeneration; }

HRESULT STDMETHODCALLTYPE queryInterface(void* self, REFIID riid, void** out) {
  onItsThread(self, "QueryInterface");
  auto* o = static_cast<Object*>(self);
  if (!out) return E_POINTER;
  *out = nullptr;
  bool found = IsEqualIID(riid, IID_IUnknown);
  for (const Interface& i : o->interfaces)
    if (IsEqualIID(riid, *i.iid) && !(hooks.lacks && hooks.lacks(i.name))) found = true;
  if (!found) return E_NOINTERFACE;
  *out = self;
  InterlockedIncrement(&o->refs);
  return S_OK;
}

ULONG STDMETHODCALLTYPE addRef(void* self) {
  onItsThread(self, "AddRef");
  return static_cast<ULONG>(InterlockedIncrement(&static_cast<Object*>(self)->refs));
}

ULONG STDMETHODCALLTYPE release(void* self) {
  onItsThread(self, "Release");
  auto* o = static_cast<Object*>(self);
  if (hooks.trace && !comInitialised()) trace(std::string("released after CoUninitialize: ") + o->name);
  const LONG left = InterlockedDecrement(&o->refs);
  if (left == 0) o->destroy(o);
  return static_cast<ULONG>(left);
}

void releaseOwned(Object* o) {
  if (o && InterlockedDecrement(&o->refs) == 0) o->destroy(o);
}

void stubSlots(void** slots, std::size_t count) {
  fillSlots(slots, count, std::make_index_sequence<kMaxSlots>{});
  slots[0] = reinterpret_cast<void*>(&queryInterface);
  slots[1] = reinterpret_cast<void*>(&addRef);
  slots[2] = reinterpret_cast<void*>(&release);
}

}  // namespace runtime_kit
