#pragma once
// GLib, GTK and WebKit call into C++ only through this: nothing unwinds into their C frames.

#include <exception>

#include "base/fatal.hpp"

namespace quarvel {

template <class F>
void barrier(F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    fatalStop("unexpected exception in a toolkit callback", Error{e.what()});
  } catch (...) {
    fatalStop("unexpected exception in a toolkit callback");
  }
}

}  // namespace quarvel
