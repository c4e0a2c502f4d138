#pragma once
// The web view's events: handlers kept per event in the order they were added, each under its own registration
// token (EventRegistrationToken; ICoreWebView2::add_NavigationStarting and the other add_ and remove_ methods on
// learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2), and the event arguments both runtimes
// raise (ICoreWebView2NavigationStartingEventArgs, ICoreWebView2ContentLoadingEventArgs,
// ICoreWebView2NavigationCompletedEventArgs, ICoreWebView2NewWindowRequestedEventArgs,
// ICoreWebView2ProcessFailedEventArgs, ICoreWebView2BrowserProcessExitedEventArgs).
#include "com_kit.hpp"

#include <WebView2.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace runtime_kit {

class EventHandlers {
 public:
  /// Keeps a reference to `handler`; E_INVALIDARG without one. The token, where asked for, removes it again.
  HRESULT add(const std::string& event, void* handler, EventRegistrationToken* token);
  /// Lets go of the handler added under `token`; an unknown token is no error.
  void remove(const std::string& event, EventRegistrationToken token);
  /// Lets go of every handler, as Close does.
  void clear();

  /// Calls every handler of `event` in the order they were added. The list is copied first: a handler may add
  /// or remove handlers.
  template <class Handler, class Args, class Sender>
  void raise(const std::string& event, Sender* sender, Args* args) const {
    const auto it = handlers_.find(event);
    if (it == handlers_.end()) return;
    const auto list = it->second;
    for (const auto& entry : list) {
      auto* h = reinterpret_cast<Handler*>(entry.second);
      h->lpVtbl->Invoke(h, sender, args);
    }
  }

 private:
  std::map<std::string, std::vector<std::pair<INT64, IUnknown*>>> handlers_;
  INT64 nextToken_ = 1;
};

struct NavigationArgs : Object {
  std::string uri;
  UINT64 id = 0;
  BOOL cancel = FALSE, success = TRUE;
  BOOL errorPage = FALSE;  // the content is the runtime's own error page (ContentLoading's IsErrorPage)
  COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;  // when not a success
  int httpStatus = 0;  // the answer's HTTP status; 0 for a navigation without an HTTP request
};

enum class Navigation { Starting, ContentLoading, Completed };

/// The arguments of one of a navigation's three events.
NavigationArgs* makeNavigationArgs(Navigation event, std::string uri, UINT64 id);

struct NewWindowArgs : Object {
  std::string uri;
  BOOL handled = FALSE;
};
NewWindowArgs* makeNewWindowArgs(std::string uri);

struct ProcessFailedArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
ProcessFailedArgs* makeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

/// ICoreWebView2BrowserProcessExitedEventArgs: "The kind of browser process exit that has occurred" and "The
/// process ID of the browser process that has exited".
struct BrowserExitedArgs : Object {
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
  UINT32 pid = 0;
};
BrowserExitedArgs* makeBrowserExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 pid);

}  // namespace runtime_kit
