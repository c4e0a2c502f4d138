/*
 * Supplies the interface lists that make() stores in a new object. make() names the object after
 * the last entry, so a newer version belongs at the end of its list. A list must not go past the
 * version whose vtable the object carries, or a call through the newer interface would read slots
 * beyond the end of the table.
 */
#pragma once
// The interface versions each of the runtimes' objects answers QueryInterface for, oldest first: the newest is the
// object's name. They are the versions the WebView2 SDK the runtimes are built with declares (WebView2.h).
#include "com_kit.hpp"

#include <WebView2.h>

#include <vector>

namespace runtime_kit {

// A short form for the lists below, undefined again at the end so that it does not reach the files
// including this header.
#define RUNTIME_KIT_I RUNTIME_KIT_IFACE

inline std::vector<Interface> environmentInterfaces() {
  return {RUNTIME_KIT_I(ICoreWebView2Environment),  RUNTIME_KIT_I(ICoreWebView2Environment2),
          RUNTIME_KIT_I(ICoreWebView2Environment3), RUNTIME_KIT_I(ICoreWebView2Environment4),
          RUNTIME_KIT_I(ICoreWebView2Environment5), RUNTIME_KIT_I(ICoreWebView2Environment6),
          RUNTIME_KIT_I(ICoreWebView2Environment7), RUNTIME_KIT_I(ICoreWebView2Environment8),
          RUNTIME_KIT_I(ICoreWebView2Environment9), RUNTIME_KIT_I(ICoreWebView2Environment10)};
}

inline std::vector<Interface> controllerInterfaces() {
  return {RUNTIME_KIT_I(ICoreWebView2Controller), RUNTIME_KIT_I(ICoreWebView2Controller2),
          RUNTIME_KIT_I(ICoreWebView2Controller3), RUNTIME_KIT_I(ICoreWebView2Controller4)};
}

// Goes with controllerOptionsVtbl in settings.cpp, whose type is the
// ICoreWebView2ControllerOptions3 table, so the list ends at that version.
inline std::vector<Interface> controllerOptionsInterfaces() {
  return {RUNTIME_KIT_I(ICoreWebView2ControllerOptions), RUNTIME_KIT_I(ICoreWebView2ControllerOptions2),
          RUNTIME_KIT_I(ICoreWebView2ControllerOptions3)};
}

// The first version carries no number and the second is ICoreWebView2_2. An object made with this
// list appears in the log as ICoreWebView2_22.
inline std::vector<Interface> webviewInterfaces() {
  return {RUNTIME_KIT_I(ICoreWebView2),    RUNTIME_KIT_I(ICoreWebView2_2),  RUNTIME_KIT_I(ICoreWebView2_3),
          RUNTIME_KIT_I(ICoreWebView2_4),  RUNTIME_KIT_I(ICoreWebView2_5),  RUNTIME_KIT_I(ICoreWebView2_6),
          RUNTIME_KIT_I(ICoreWebView2_7),  RUNTIME_KIT_I(ICoreWebView2_8),  RUNTIME_KIT_I(ICoreWebView2_9),
          RUNTIME_KIT_I(ICoreWebView2_10), RUNTIME_KIT_I(ICoreWebView2_11), RUNTIME_KIT_I(ICoreWebView2_12),
          RUNTIME_KIT_I(ICoreWebView2_13), RUNTIME_KIT_I(ICoreWebView2_14), RUNTIME_KIT_I(ICoreWebView2_15),
          RUNTIME_KIT_I(ICoreWebView2_16), RUNTIME_KIT_I(ICoreWebView2_17), RUNTIME_KIT_I(ICoreWebView2_18),
          RUNTIME_KIT_I(ICoreWebView2_19), RUNTIME_KIT_I(ICoreWebView2_20), RUNTIME_KIT_I(ICoreWebView2_21),
          RUNTIME_KIT_I(ICoreWebView2_22)};
}

// Goes with settingsVtbl, an ICoreWebView2Settings9 table. A later version can be added once that
// table has been widened to match.
inline std::vector<Interface> settingsInterfaces() {
  return {RUNTIME_KIT_I(ICoreWebView2Settings),  RUNTIME_KIT_I(ICoreWebView2Settings2),
          RUNTIME_KIT_I(ICoreWebView2Settings3), RUNTIME_KIT_I(ICoreWebView2Settings4),
          RUNTIME_KIT_I(ICoreWebView2Settings5), RUNTIME_KIT_I(ICoreWebView2Settings6),
          RUNTIME_KIT_I(ICoreWebView2Settings7), RUNTIME_KIT_I(ICoreWebView2Settings8),
          RUNTIME_KIT_I(ICoreWebView2Settings9)};
}

#undef RUNTIME_KIT_I

}  // namespace runtime_kit
