/*
 * Keeps COM event handlers by event name and builds the argument objects handed to them. Each
 * factory at the end pairs a plain data struct with a constant vtable, whose functions get from
 * the interface pointer back to the struct through self. Values flow both ways: the caller fills
 * in what a handler reads, and put_Cancel or put_Handled leave the handler's answer in the struct
 * for whoever raised the event. The map holds raw counted pointers, so every reference taken in
 * add has to be given back by remove or clear.
 */
#define CINTERFACE
#define COBJMACROS
#include "events.hpp"

#include "text.hpp"

namespace runtime_kit {

using runtime_text::taskString;
using runtime_text::widen;

// Every COM interface starts with IUnknown's methods, so the untyped pointer can be counted as an
// IUnknown here and cast back to its real handler type in raise.
HRESULT EventHandlers::add(const std::string& event, void* handler, EventRegistrationToken* token) {
  if (!handler) return E_INVALIDARG;
  auto* u = static_cast<IUnknown*>(handler);
  u->lpVtbl->AddRef(u);
  // One counter serves all events: the first handler gets 1, and the next gets 2 even under
  // another event name. Values are not used again after a removal.
  const INT64 value = nextToken_++;
  // A caller without a token still has its handler added, but only clear can then let go of it.
  if (token) token->value = value;
  handlers_[event].emplace_back(value, u);
  return S_OK;
}

// Searches the list of this event alone, so a token has to come with the name it was added under.
void EventHandlers::remove(const std::string& event, EventRegistrationToken token) {
  auto& list = handlers_[event];
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->first == token.value) {
      // Erasing the pair destroys only a raw pointer, so the reference is given back first. The
      // return matters too, as erase invalidates the iterator the loop would go on with.
      it->second->lpVtbl->Release(it->second);
      list.erase(it);
      return;
    }
}

void EventHandlers::clear() {
  // Dropping the map alone would leak the references. The counter is not set back, so a token from
  // before cannot match a handler added later.
  for (auto& [event, list] : handlers_)
    for (auto& entry : list) entry.second->lpVtbl->Release(entry.second);
  handlers_.clear();
}

namespace {

// No navigation here is the user's or a redirect, and none is of an error page.
const ICoreWebView2NavigationStartingEventArgsVtbl startingVtbl = [] {
  // The lambda runs once, during static initialization, which lets the table be const although its
  // entries are filled in one by one.
  auto v = stubbed<ICoreWebView2NavigationStartingEventArgsVtbl>();
  v.get_Uri = guarded("get_Uri", [](ICoreWebView2NavigationStartingEventArgs* This, LPWSTR* out) -> HRESULT {
    *out = taskString(widen(self<NavigationArgs>(This)->uri));
    return S_OK;
  });
  // Only records the wish. As raise gives the same object to each handler in turn, the last one to
  // write decides what the raiser reads afterwards.
  v.put_Cancel = guarded("put_Cancel", [](ICoreWebView2NavigationStartingEventArgs* This, BOOL cancel) -> HRESULT {
    self<NavigationArgs>(This)->cancel = cancel;
    return S_OK;
  });
  v.get_Cancel = guarded("get_Cancel", [](ICoreWebView2NavigationStartingEventArgs* This, BOOL* out) -> HRESULT {
    *out = self<NavigationArgs>(This)->cancel;
    return S_OK;
  });
  // A handler can tie the events of one navigation together by this number, provided
  // makeNavigationArgs was given the same id for each of them.
  v.get_NavigationId = guarded("get_NavigationId", [](ICoreWebView2NavigationStartingEventArgs* This,
                                                      UINT64* out) -> HRESULT {
    *out = self<NavigationArgs>(This)->id;
    return S_OK;
  });
  v.get_IsUserInitiated = guarded("get_IsUserInitiated", [](ICoreWebView2NavigationStartingEventArgs*,
                                                            BOOL* out) -> HRESULT {
    *out = FALSE;
    return S_OK;
  });
  v.get_IsRedirected = guarded("get_IsRedirected", [](ICoreWebView2NavigationStartingEventArgs*, BOOL* out) -> HRESULT {
    *out = FALSE;
    return S_OK;
  });
  return v;
}();

const ICoreWebView2ContentLoadingEventArgsVtbl contentLoadingVtbl = [] {
  auto v = stubbed<ICoreWebView2ContentLoadingEventArgsVtbl>();
  // FALSE unless the caller sets errorPage after making the arguments, as the factory has no
  // parameter for it.
  v.get_IsErrorPage = guarded("get_IsErrorPage", [](ICoreWebView2ContentLoadingEventArgs* This, BOOL* out) -> HRESULT {
    *out = self<NavigationArgs>(This)->errorPage;
    return S_OK;
  });
  v.get_NavigationId = guarded("get_NavigationId", [](ICoreWebView2ContentLoadingEventArgs* This,
                                                      UINT64* out) -> HRESULT {
    *out = self<NavigationArgs>(This)->id;
    return S_OK;
  });
  return v;
}();

// A failed navigation reports that the server could not be reached, the failure both runtimes can have, unless
// the runtime says otherwise; the HTTP status is the answer's (ICoreWebView2NavigationCompletedEventArgs2).
const ICoreWebView2NavigationCompletedEventArgs2Vtbl completedVtbl = [] {
  // The second interface extends the first, so this one table begins with the first one's entries
  // and serves a pointer to either.
  auto v = stubbed<ICoreWebView2NavigationCompletedEventArgs2Vtbl>();
  v.get_IsSuccess = guarded("get_IsSuccess", [](ICoreWebView2NavigationCompletedEventArgs2* This, BOOL* out) -> HRESULT {
    *out = self<NavigationArgs>(This)->success;
    return S_OK;
  });
  // The stored error counts only for a failure. Fresh arguments hold TRUE and CANNOT_CONNECT and
  // so report UNKNOWN; once success is FALSE, the same object reports CANNOT_CONNECT.
  v.get_WebErrorStatus = guarded("get_WebErrorStatus", [](ICoreWebView2NavigationCompletedEventArgs2* This,
                                                          COREWEBVIEW2_WEB_ERROR_STATUS* out) -> HRESULT {
    *out = self<NavigationArgs>(This)->success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : self<NavigationArgs>(This)->error;
    return S_OK;
  });
  v.get_HttpStatusCode = guarded("get_HttpStatusCode", [](ICoreWebView2NavigationCompletedEventArgs2* This,
                                                          int* out) -> HRESULT {
    *out = self<NavigationArgs>(This)->httpStatus;
    return S_OK;
  });
  v.get_NavigationId = guarded("get_NavigationId", [](ICoreWebView2NavigationCompletedEventArgs2* This,
                                                      UINT64* out) -> HRESULT {
    *out = self<NavigationArgs>(This)->id;
    return S_OK;
  });
  return v;
}();

const ICoreWebView2NewWindowRequestedEventArgsVtbl newWindowVtbl = [] {
  auto v = stubbed<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  v.get_Uri = guarded("get_Uri", [](ICoreWebView2NewWindowRequestedEventArgs* This, LPWSTR* out) -> HRESULT {
    *out = taskString(widen(self<NewWindowArgs>(This)->uri));
    return S_OK;
  });
  v.put_Handled = guarded("put_Handled", [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL handled) -> HRESULT {
    self<NewWindowArgs>(This)->handled = handled;
    return S_OK;
  });
  v.get_Handled = guarded("get_Handled", [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL* out) -> HRESULT {
    *out = self<NewWindowArgs>(This)->handled;
    return S_OK;
  });
  v.get_IsUserInitiated = guarded("get_IsUserInitiated", [](ICoreWebView2NewWindowRequestedEventArgs*,
                                                            BOOL* out) -> HRESULT {
    *out = FALSE;
    return S_OK;
  });
  return v;
}();

const ICoreWebView2ProcessFailedEventArgsVtbl processFailedVtbl = [] {
  auto v = stubbed<ICoreWebView2ProcessFailedEventArgsVtbl>();
  v.get_ProcessFailedKind = guarded("get_ProcessFailedKind", [](ICoreWebView2ProcessFailedEventArgs* This,
                                                                COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
    *out = self<ProcessFailedArgs>(This)->kind;
    return S_OK;
  });
  return v;
}();

const ICoreWebView2BrowserProcessExitedEventArgsVtbl browserExitedVtbl = [] {
  auto v = stubbed<ICoreWebView2BrowserProcessExitedEventArgsVtbl>();
  v.get_BrowserProcessExitKind = guarded("get_BrowserProcessExitKind", [](ICoreWebView2BrowserProcessExitedEventArgs* This,
                                                                          COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) -> HRESULT {
    *out = self<BrowserExitedArgs>(This)->kind;
    return S_OK;
  });
  v.get_BrowserProcessId = guarded("get_BrowserProcessId", [](ICoreWebView2BrowserProcessExitedEventArgs* This,
                                                              UINT32* out) -> HRESULT {
    *out = self<BrowserExitedArgs>(This)->pid;
    return S_OK;
  });
  return v;
}();

}  // namespace

// The vtable and the interface list of a case must agree, since callers use the table through a
// pointer to the listed interface. Success, error, error page and HTTP status keep their defaults
// here, so the caller changes them before raising the event.
NavigationArgs* makeNavigationArgs(Navigation event, std::string uri, UINT64 id) {
  NavigationArgs* a = nullptr;
  switch (event) {
    case Navigation::Starting:
      a = make<NavigationArgs>(&startingVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2NavigationStartingEventArgs)});
      break;
    case Navigation::ContentLoading:
      a = make<NavigationArgs>(&contentLoadingVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2ContentLoadingEventArgs)});
      break;
    case Navigation::Completed:
      // Both interfaces are listed so that a handler can ask for the second one from the first.
      a = make<NavigationArgs>(&completedVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2NavigationCompletedEventArgs),
                                                RUNTIME_KIT_IFACE(ICoreWebView2NavigationCompletedEventArgs2)});
      break;
  }
  // Each of the three enumerators has set the pointer by now; a fourth would need its own case
  // above.
  a->uri = std::move(uri);
  a->id = id;
  return a;
}

// The handled flag starts as FALSE, so a request no handler answers reads as unhandled.
NewWindowArgs* makeNewWindowArgs(std::string uri) {
  auto* a = make<NewWindowArgs>(&newWindowVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2NewWindowRequestedEventArgs)});
  a->uri = std::move(uri);
  return a;
}

ProcessFailedArgs* makeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto* a = make<ProcessFailedArgs>(&processFailedVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2ProcessFailedEventArgs)});
  a->kind = kind;
  return a;
}

// The zero default of the kind is itself a real value, the normal exit, so the caller has to say
// which exit it was.
BrowserExitedArgs* makeBrowserExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 pid) {
  auto* a = make<BrowserExitedArgs>(&browserExitedVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2BrowserProcessExitedEventArgs)});
  a->kind = kind;
  a->pid = pid;
  return a;
}

}  // namespace runtime_kit
