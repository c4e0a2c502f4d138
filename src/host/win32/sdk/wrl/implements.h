// The part of the Windows Runtime Library that the SDK's environment options header builds on, which mingw-w64
// does not ship: classic COM classes made of interfaces (`RuntimeClass`), groups of interfaces (`Implements`) and
// `Make`. Reference counting and QueryInterface over the listed interfaces; nothing of the Windows Runtime.
#pragma once

#include <unknwn.h>

#include <wrl/client.h>

#include <atomic>
#include <tuple>
#include <new>
#include <type_traits>
#include <utility>

namespace Microsoft::WRL {

enum RuntimeClassType { WinRt = 1, ClassicCom = 2 };
template <unsigned int flags>
struct RuntimeClassFlags {};

namespace Details {
struct ImplementsMarker {};

// Whether `self` can be seen as interface `I` (or, for a group, as one of its interfaces).
template <class I, class Self>
bool castTo(Self* self, REFIID riid, void** out) {
  if constexpr (std::is_base_of_v<ImplementsMarker, I>) {
    return static_cast<I*>(self)->CanCastTo(riid, out);
  } else {
    if (!IsEqualIID(riid, __uuidof(I))) return false;
    *out = static_cast<I*>(self);
    return true;
  }
}

// The object's one IUnknown: that of its first interface.
template <class I, class Self>
IUnknown* identity(Self* self) {
  if constexpr (std::is_base_of_v<ImplementsMarker, I>)
    return static_cast<I*>(self)->Identity();
  else
    return static_cast<IUnknown*>(static_cast<I*>(self));
}
}  // namespace Details

/// A group of interfaces that a class made with `RuntimeClass` implements together.
template <class Flags, class... Interfaces>
class Implements : public Details::ImplementsMarker, public Interfaces... {
 public:
  bool CanCastTo(REFIID riid, void** out) { return (Details::castTo<Interfaces>(this, riid, out) || ...); }
  IUnknown* Identity() { return Details::identity<std::tuple_element_t<0, std::tuple<Interfaces...>>>(this); }
};

/// A COM class implementing the listed interfaces (and groups), with its own reference count.
template <class Flags, class... Interfaces>
class RuntimeClass : public Interfaces... {
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  RuntimeClass() = default;
  RuntimeClass(const RuntimeClass&) = delete;
  RuntimeClass& operator=(const RuntimeClass&) = delete;

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = Details::identity<First>(this);
    } else if (!(Details::castTo<Interfaces>(this, riid, out) || ...)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RuntimeClass() = default;

 private:
  std::atomic<ULONG> references_{1};
};

/// A new object of class `T`, held by a smart pointer that owns its first reference.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> made;
  made.Attach(new (std::nothrow) T(std::forward<Args>(args)...));
  return made;
}

}  // namespace Microsoft::WRL
