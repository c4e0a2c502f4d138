#pragma once
// What the two whole-app harness programs share: timing from process start, the resident memory, and driving the
// measurement script in the first document.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/gtk_windows.hpp"

namespace harness {

inline double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

using quarvel::testing::findWebView;

/// Reads the resident memory into `out` once the first document has loaded.
inline void watchResident(long& out) {
  g_timeout_add(50, [](gpointer data) -> gboolean {
    WebKitWebView* v = findWebView();
    if (!v || webkit_web_view_is_loading(v)) return G_SOURCE_CONTINUE;
    *static_cast<long*>(data) = residentKiB();
    return G_SOURCE_REMOVE;
  }, &out);
}

/// Watches the first document until it has loaded (start-up), then runs `setup + measure.js` in it, and prints one
/// JSON line when the page reports.
struct Run {
  std::chrono::steady_clock::time_point start;
  std::string script;
  double startupMs = -1;
  bool launched = false;
  int ticks = 0;
  std::string result;

  void watch() {
    g_timeout_add(5, [](gpointer data) -> gboolean {
      auto* r = static_cast<Run*>(data);
      WebKitWebView* view = findWebView();
      if (++r->ticks > 12000) {
        r->result = "{\"error\":\"timeout\"}";
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      }
      if (!view || webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view)) return G_SOURCE_CONTINUE;
      // The first document has loaded, its scripts have run: start-up is over (to within this 5 ms poll).
      if (r->startupMs < 0) r->startupMs = msSince(r->start);
      if (!r->launched) {
        r->launched = true;
        webkit_web_view_evaluate_javascript(view, r->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_CONTINUE;
      }
      const char* title = webkit_web_view_get_title(view);
      if (!title || std::string_view(title).rfind("DONE:", 0) != 0) return G_SOURCE_CONTINUE;
      r->result = title + 5;
      quarvel::testing::closeVisibleWindows();
      return G_SOURCE_REMOVE;
    }, this);
  }

  void print(long rssKiB) const {
    std::printf("{\"startupMs\":%.2f,\"rssKiB\":%ld,\"page\":%s}\n", startupMs, rssKiB, result.c_str());
  }
};

}  // namespace harness
