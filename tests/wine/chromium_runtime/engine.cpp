// The engine library of a Chromium-backed test web view runtime: the WebView2 interfaces the shell uses, played
// by a headless browser on this machine that the launcher has started with a DevTools port on 127.0.0.1 (named
// by QUARVEL_DEVTOOLS_PORT, or found in the profile's DevToolsActivePort file). One browser connection serves the
// environment; each controller is a page target attached over it. The page's pixels come as screencast frames and
// are drawn into the web view's own child window, so the host window shows the page.
// Settings without a DevTools equivalent are recorded and reported on standard error as unsupported. The objects
// it shares with the in-process test runtime come from ../runtime_kit/. Methods the shell does not use answer
// E_NOTIMPL, other interfaces E_NOINTERFACE; QUARVEL_TEST_RUNTIME_LACKS names interfaces (comma-separated) it then
// pretends not to have.
// Every request of the page and of its frames (cross-site ones too, which the browser runs as targets of their own)
// is paused, and raised as WebResourceRequested only where the web view's filters cover it as WebView2 documents
// them (../runtime_kit/filters.hpp); any other goes on to the network, and one that carries the invoke key is said
// on standard error. Every frame runs the registered scripts, as AddScriptToExecuteOnDocumentCreated documents
// ("the injected script will apply to all future top level document and child frame navigations"). Workers'
// requests are not modelled. Every new page waits for the runtime before it runs, and the browser's own pause of
// every request holds a window a page opened until NewWindowRequested has decided on it.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <ole2.h>
#include <windowsx.h>

#include <WebView2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../runtime_kit/com_kit.hpp"
#include "../runtime_kit/events.hpp"
#include "../runtime_kit/filters.hpp"
#include "../runtime_kit/interfaces.hpp"
#include "../runtime_kit/settings.hpp"
#include "../runtime_kit/text.hpp"
#include "../runtime_kit/web_resource.hpp"
#include "devtools.hpp"
#include "frames.hpp"

namespace {

using chromium_runtime::Devtools;
using chromium_runtime::Json;
using runtime_text::environment;
using runtime_text::narrow;
using runtime_text::widen;

// ---- Texts --------------------------------------------------------------------------------------------------------

LPWSTR taskString(const std::string& utf8) { return runtime_text::taskString(widen(utf8)); }

void report(const std::string& line) { std::fprintf(stderr, "chromium runtime: %s\n", line.c_str()); }

// ---- Objects: the kit's, without its thread checks or call log (runtime_kit/com_kit.hpp) -----------------------

using runtime_kit::addRef;
using runtime_kit::as;
using runtime_kit::make;
using runtime_kit::Object;
using runtime_kit::release;
using runtime_kit::self;
using runtime_kit::stubbed;
#define IFACE(name) RUNTIME_KIT_IFACE(name)

}  // namespace

namespace {
bool lacks(const char* name) {
  const std::string list = "," + narrow(environment(L"QUARVEL_TEST_RUNTIME_LACKS").c_str()) + ",";
  return list.find("," + std::string(name) + ",") != std::string::npos;
}
}  // namespace

const runtime_kit::Hooks runtime_kit::hooks = {.oneThread = false, .trace = nullptr, .lacks = lacks};

namespace {

Devtools* browser = nullptr;  // the one connection of this process

// ---- Requests: the kit's, continued by the browser ----------------------------------------------------------------

struct Webview;
struct PausedRequest : runtime_kit::RequestArgs {
  Webview* webview = nullptr;
  std::string session, requestId;  // the page's or one of its frames' session, where the browser paused it
};

// The browser continues a paused request once the event is over: with the shell's response when it set one,
// else on to the network as WebView2 leaves an unanswered request.
void finishRequest(runtime_kit::RequestArgs* a);

// ---- Posted messages ----------------------------------------------------------------------------------------------

struct MessageArgs : Object {
  std::string source, json;
};
const ICoreWebView2WebMessageReceivedEventArgsVtbl messageArgsVtbl = [] {
  auto v = stubbed<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  v.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* out) -> HRESULT {
    *out = taskString(self<MessageArgs>(This)->source);
    return S_OK;
  };
  v.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* out) -> HRESULT {
    *out = taskString(self<MessageArgs>(This)->json);
    return S_OK;
  };
  // As WebView2 does: only a message that was a string reads as one.
  v.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* out) -> HRESULT {
    *out = nullptr;
    const Json message = Json::parse(self<MessageArgs>(This)->json, nullptr, false);
    if (!message.is_string()) return E_INVALIDARG;
    *out = taskString(message.get<std::string>());
    return S_OK;
  };
  return v;
}();

// A new window, held by the browser before it runs, on the session the runtime was attached to it with.
struct Popup {
  std::string session, targetId;
};

struct Controller;
struct Webview : Object {
  Controller* controller = nullptr;  // not owned
  runtime_kit::Settings* settings = nullptr;
  runtime_kit::Profile* profile = nullptr;
  std::string targetId, session, mainFrame, url, title, windowOpenUrl;
  int mainContext = 0;
  UINT64 navigation = 0;
  runtime_kit::Filters filters;
  std::vector<std::string> scripts;        // the registered scripts, for frames that attach later
  std::vector<std::string> frameSessions;  // the sessions of its cross-site frames
  std::map<std::string, std::string> frameOrigins;  // frame id to its document's origin
  runtime_kit::EventHandlers handlers;
  bool crashed = false;
  std::vector<Popup> popups;  // windows it opened whose address its session has not told yet
};

void command(Webview* w, const std::string& method, const Json& params, Devtools::Reply done = {}) {
  if (w->session.empty()) return;
  browser->send(method, params, w->session, std::move(done));
}

// ---- Settings and profile: the kit's, carried out on the page where DevTools can ---------------------------------

struct PageSettings : runtime_kit::Settings {
  Webview* webview = nullptr;
};
struct PageProfile : runtime_kit::Profile {
  Webview* webview = nullptr;
};

// A setting the browser has no DevTools switch for: kept, so the shell reads back what it wrote, and said once.
void unsupported(const char* name) {
  static std::map<std::string, bool> said;
  if (!said[name]) report(std::string("the setting ") + name + " has no DevTools equivalent: recorded, unsupported");
  said[name] = true;
}

void settingChanged(runtime_kit::Settings* settings, const char* name) {
  auto* s = static_cast<PageSettings*>(settings);
  const std::string setting = name;
  if (setting == "IsScriptEnabled")
    command(s->webview, "Emulation.setScriptExecutionDisabled", {{"value", !s->flags[setting]}});
  else if (setting == "UserAgent")
    command(s->webview, "Emulation.setUserAgentOverride", {{"userAgent", s->userAgent}});
  // The page binding is always there; script dialogs read their setting as they open (scriptDialog).
  else if (setting != "IsWebMessageEnabled" && setting != "AreDefaultScriptDialogsEnabled")
    unsupported(name);
}

void colorSchemeChanged(runtime_kit::Profile* profile) {
  const COREWEBVIEW2_PREFERRED_COLOR_SCHEME value = profile->colorScheme;
  const char* scheme = value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK    ? "dark"
                       : value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT ? "light"
                                                                             : "";
  command(static_cast<PageProfile*>(profile)->webview, "Emulation.setEmulatedMedia",
          {{"features", Json::array({{{"name", "prefers-color-scheme"}, {"value", scheme}}})}});
}

// ---- The controller and the web view's window -------------------------------------------------------------------

struct Controller : Object {
  Webview* webview = nullptr;
  HWND parent = nullptr, view = nullptr;
  RECT bounds{};
  BOOL visible = TRUE, allowExternalDrop = TRUE;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  chromium_runtime::Frame frame;
  int castWidth = 0, castHeight = 0;
  bool closed = false;
  // The last reference gone without a Close: the web view's window goes with it.
  ~Controller() {
    if (webview) webview->controller = nullptr;
    if (view && IsWindow(view)) {
      SetWindowLongPtrW(view, GWLP_USERDATA, 0);
      DestroyWindow(view);
    }
  }
};

constexpr wchar_t kViewClass[] = L"Chromium Runtime View";

double scaleOf(HWND w) {
  const UINT dpi = GetDpiForWindow(w);
  return dpi ? dpi / 96.0 : 1.0;
}

// The page's viewport follows the controller's bounds (physical pixels; the page sees logical ones), and the
// screencast is restarted at the new size.
void fitViewport(Controller* c) {
  Webview* w = c->webview;
  const int width = c->bounds.right - c->bounds.left, height = c->bounds.bottom - c->bounds.top;
  if (width <= 0 || height <= 0 || c->closed) return;
  const double scale = scaleOf(c->view ? c->view : c->parent);
  command(w, "Emulation.setDeviceMetricsOverride",
          {{"width", static_cast<int>(std::lround(width / scale))},
           {"height", static_cast<int>(std::lround(height / scale))},
           {"deviceScaleFactor", scale},
           {"mobile", false}});
  if (width == c->castWidth && height == c->castHeight) return;
  c->castWidth = width;
  c->castHeight = height;
  command(w, "Page.stopScreencast", {});
  command(w, "Page.startScreencast", {{"format", "png"}, {"maxWidth", width}, {"maxHeight", height}, {"everyNthFrame", 1}});
}

// Pointer input on the web view's window goes to the page as the browser's own mouse events.
void forwardMouse(Controller* c, const char* type, LPARAM lp, const char* button, int clicks, int wheel = 0) {
  const double scale = scaleOf(c->view);
  Json params = {{"type", type},
                 {"x", GET_X_LPARAM(lp) / scale},
                 {"y", GET_Y_LPARAM(lp) / scale},
                 {"button", button},
                 {"clickCount", clicks}};
  if (wheel) {
    params["deltaX"] = 0;
    params["deltaY"] = -wheel;
  }
  command(c->webview, "Input.dispatchMouseEvent", params);
}

LRESULT CALLBACK viewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* c = reinterpret_cast<Controller*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client{};
      GetClientRect(hwnd, &client);
      if (c && !c->frame.bgra.empty()) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = c->frame.width;
        info.bmiHeader.biHeight = -c->frame.height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        StretchDIBits(dc, 0, 0, c->frame.width, c->frame.height, 0, 0, c->frame.width, c->frame.height,
                      c->frame.bgra.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        client.top = c->frame.height < client.bottom ? c->frame.height : client.bottom;
      }
      const COREWEBVIEW2_COLOR b = c ? c->background : COREWEBVIEW2_COLOR{255, 255, 255, 255};
      HBRUSH brush = CreateSolidBrush(RGB(b.R, b.G, b.B));
      FillRect(dc, &client, brush);
      DeleteObject(brush);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (c) forwardMouse(c, "mouseMoved", lp, (wp & MK_LBUTTON) ? "left" : "none", 0);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      if (c) forwardMouse(c, "mousePressed", lp, "left", 1);
      return 0;
    case WM_LBUTTONUP:
      if (c) forwardMouse(c, "mouseReleased", lp, "left", 1);
      return 0;
    case WM_MOUSEWHEEL: {
      POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      ScreenToClient(hwnd, &p);
      if (c) forwardMouse(c, "mouseWheel", MAKELPARAM(p.x, p.y), "none", 0, GET_WHEEL_DELTA_WPARAM(wp));
      return 0;
    }
    case WM_CHAR:
      if (c && wp >= 0x20) {
        const wchar_t text[2] = {static_cast<wchar_t>(wp), 0};
        command(c->webview, "Input.insertText", {{"text", narrow(text)}});
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void closeController(Controller* c) {
  if (c->closed) return;
  c->closed = true;
  Webview* w = c->webview;
  if (!w->targetId.empty()) browser->send("Target.closeTarget", {{"targetId", w->targetId}});
  w->session.clear();
  if (c->view && IsWindow(c->view)) DestroyWindow(c->view);
  c->view = nullptr;
}

const ICoreWebView2Controller4Vtbl controllerVtbl = [] {
  auto v = stubbed<ICoreWebView2Controller4Vtbl>();
  v.get_CoreWebView2 = [](ICoreWebView2Controller4* This, ICoreWebView2** out) -> HRESULT {
    auto* c = self<Controller>(This);
    addRef(c->webview);
    *out = as<ICoreWebView2>(c->webview);
    return S_OK;
  };
  v.get_IsVisible = [](ICoreWebView2Controller4* This, BOOL* out) -> HRESULT {
    *out = self<Controller>(This)->visible;
    return S_OK;
  };
  v.put_IsVisible = [](ICoreWebView2Controller4* This, BOOL visible) -> HRESULT {
    auto* c = self<Controller>(This);
    c->visible = visible;
    if (c->view) ShowWindow(c->view, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  };
  v.get_Bounds = [](ICoreWebView2Controller4* This, RECT* out) -> HRESULT {
    *out = self<Controller>(This)->bounds;
    return S_OK;
  };
  v.put_Bounds = [](ICoreWebView2Controller4* This, RECT r) -> HRESULT {
    auto* c = self<Controller>(This);
    c->bounds = r;
    if (c->view) MoveWindow(c->view, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    fitViewport(c);
    return S_OK;
  };
  v.MoveFocus = [](ICoreWebView2Controller4* This, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
    if (auto* c = self<Controller>(This); c->view) SetFocus(c->view);
    return S_OK;
  };
  v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller4*) -> HRESULT { return S_OK; };
  v.get_ParentWindow = [](ICoreWebView2Controller4* This, HWND* out) -> HRESULT {
    *out = self<Controller>(This)->parent;
    return S_OK;
  };
  v.Close = [](ICoreWebView2Controller4* This) -> HRESULT {
    closeController(self<Controller>(This));
    return S_OK;
  };
  v.get_DefaultBackgroundColor = [](ICoreWebView2Controller4* This, COREWEBVIEW2_COLOR* out) -> HRESULT {
    *out = self<Controller>(This)->background;
    return S_OK;
  };
  v.put_DefaultBackgroundColor = [](ICoreWebView2Controller4* This, COREWEBVIEW2_COLOR b) -> HRESULT {
    auto* c = self<Controller>(This);
    c->background = b;
    command(c->webview, "Emulation.setDefaultBackgroundColorOverride",
            {{"color", {{"r", b.R}, {"g", b.G}, {"b", b.B}, {"a", b.A / 255.0}}}});
    if (c->view) InvalidateRect(c->view, nullptr, FALSE);
    return S_OK;
  };
  // The page gets no drags from this window at all, so nothing dropped can open in it.
  v.get_AllowExternalDrop = [](ICoreWebView2Controller4* This, BOOL* out) -> HRESULT {
    *out = self<Controller>(This)->allowExternalDrop;
    return S_OK;
  };
  v.put_AllowExternalDrop = [](ICoreWebView2Controller4* This, BOOL allow) -> HRESULT {
    self<Controller>(This)->allowExternalDrop = allow;
    return S_OK;
  };
  return v;
}();

// ---- The web view -----------------------------------------------------------------------------------------------

// Calls every handler of `event` in the order they were added, with the web view as the sender, which stays
// while they run.
template <class Handler, class Args>
void raise(Webview* w, const char* event, Args* args) {
  addRef(w);
  w->handlers.raise<Handler>(event, as<ICoreWebView2>(w), args);
  release(w);
}

void completed(Webview* w, bool success) {
  auto* a = runtime_kit::makeNavigationArgs(runtime_kit::Navigation::Completed, w->url, w->navigation);
  a->success = success;
  raise<ICoreWebView2NavigationCompletedEventHandler>(w, "NavigationCompleted",
                                                      as<ICoreWebView2NavigationCompletedEventArgs>(a));
  release(a);
}

// NavigationStarting, then the browser's navigation unless a handler cancelled it.
void navigate(Webview* w, const std::string& uri) {
  ++w->navigation;
  auto* a = runtime_kit::makeNavigationArgs(runtime_kit::Navigation::Starting, uri, w->navigation);
  raise<ICoreWebView2NavigationStartingEventHandler>(w, "NavigationStarting",
                                                     as<ICoreWebView2NavigationStartingEventArgs>(a));
  const bool cancelled = a->cancel;
  release(a);
  if (cancelled) return;
  addRef(w);
  command(w, "Page.navigate", {{"url", uri}}, [w](const Json& result, const Json& error) {
    if (!error.is_null() || result.contains("errorText")) completed(w, false);
    release(w);
  });
}

void continueRequest(PausedRequest* a);

// The event is over: the response's body is read on a thread of the runtime's own (runtime_kit::
// readResponseBody), and the browser continues the request then.
void finishRequest(runtime_kit::RequestArgs* args) {
  auto* a = static_cast<PausedRequest*>(args);
  a->finished = true;
  runtime_kit::readResponseBody(
      a, [](std::function<void()> f) { browser->post(std::move(f)); }, [a] { continueRequest(a); });
}

void continueRequest(PausedRequest* a) {
  if (a->webview->session.empty()) return;  // the page is closed: nothing to continue
  if (const runtime_kit::Response* r = a->response) {
    Json headers = Json::array();
    std::size_t start = 0;
    while (start < r->headers.size()) {
      std::size_t end = r->headers.find('\n', start);
      if (end == std::string::npos) end = r->headers.size();
      const std::string line = r->headers.substr(start, end - start);
      start = end + 1;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      std::string v = line.substr(value);
      if (!v.empty() && v.back() == '\r') v.pop_back();
      headers.push_back({{"name", line.substr(0, colon)}, {"value", v}});
    }
    Json params = {{"requestId", a->requestId}, {"responseCode", r->status}, {"responseHeaders", headers},
                   {"body", chromium_runtime::base64Encode(r->body)}};
    if (!r->reason.empty()) params["responsePhrase"] = r->reason;
    browser->send("Fetch.fulfillRequest", params, a->session);
  } else {
    browser->send("Fetch.continueRequest", {{"requestId", a->requestId}}, a->session);
  }
}

// The resource context of a request the browser paused, from its resource type.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT contextOf(const std::string& type) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> contexts = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT}};
  const auto at = contexts.find(type);
  return at == contexts.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : at->second;
}

// The frame a paused request comes from, as seen from the main frame: the main frame itself, a frame whose
// document has the main frame's origin, or another.
runtime_kit::Frame frameOf(const Webview* w, const std::string& session, const std::string& frame) {
  if (session == w->session && frame == w->mainFrame) return runtime_kit::Frame::Main;
  const auto main = w->frameOrigins.find(w->mainFrame), at = w->frameOrigins.find(frame);
  const bool same = main != w->frameOrigins.end() && at != w->frameOrigins.end() && main->second == at->second &&
                    main->second != "null" && !main->second.empty();
  return same ? runtime_kit::Frame::SameOrigin : runtime_kit::Frame::CrossOrigin;
}

// A request the browser paused for one of the filters: WebResourceRequested with its method, address, headers
// and body, answered when the event is over or, with a deferral, when that completes.
void requestPaused(Webview* w, const std::string& session, const Json& p) {
  const Json& in = p["request"];
  const std::string url = in.value("url", "");
  const std::string requestId = p.value("requestId", "");
  const runtime_kit::RequestSource source{frameOf(w, session, p.value("frameId", "")),
                                          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT};
  if (!w->filters.cover(widen(url), contextOf(p.value("resourceType", "")), source)) {
    const Json sent = in.value("headers", Json::object());
    for (auto it = sent.begin(); it != sent.end(); ++it)
      if (_stricmp(it.key().c_str(), "Shell-Invoke-Key") == 0)
        report("a request carrying the invoke key went to the network: " + url);
    browser->send("Fetch.continueRequest", {{"requestId", requestId}}, session);
    return;
  }
  runtime_kit::HeaderList headers;
  const Json sent = in.value("headers", Json::object());
  for (auto it = sent.begin(); it != sent.end(); ++it)
    headers.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : it->dump());
  std::string body;
  if (in.contains("postDataEntries")) {
    for (const Json& entry : in["postDataEntries"]) body += chromium_runtime::base64Decode(entry.value("bytes", ""));
  } else if (in.contains("postData")) {
    body = in["postData"].get<std::string>();
  }
  auto* r = runtime_kit::makeRequest(in.value("method", "GET"), in.value("url", "") + in.value("urlFragment", ""),
                                     std::move(headers), std::move(body));
  auto* a = runtime_kit::makeRequestArgs<PausedRequest>(r);
  a->webview = w;
  a->session = session;
  a->requestId = requestId;
  a->onCompleted = finishRequest;
  raise<ICoreWebView2WebResourceRequestedEventHandler>(w, "WebResourceRequested",
                                                       as<ICoreWebView2WebResourceRequestedEventArgs>(a));
  if (runtime_kit::endOfEvent(a)) finishRequest(a);
  release(a);
}

// The page's side of the posted-message channel and of window.close(), over the runtime's own binding. Only the
// top document gets window.chrome.webview, as in WebView2; the binding itself is taken out of the page's reach.
constexpr char kBinding[] = "__chromiumRuntimeSend";
const std::string kPageShim = std::string(R"JS((() => {
  const send = window.)JS") + kBinding + R"JS(;
  delete window.)JS" + kBinding + R"JS(;
  if (window !== window.top || typeof send !== 'function') return;
  const webview = Object.freeze({
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('the message cannot be serialised');
      send(JSON.stringify({ kind: 'message', json }));
    },
    addEventListener() {},
    removeEventListener() {},
  });
  if (!window.chrome) Object.defineProperty(window, 'chrome', { value: {}, configurable: true });
  Object.defineProperty(window.chrome, 'webview', { value: webview, configurable: false });
  window.close = () => send(JSON.stringify({ kind: 'close' }));
})();)JS";

void bindingCalled(Webview* w, const Json& p) {
  if (p.value("name", "") != kBinding || p.value("executionContextId", 0) != w->mainContext) return;
  const Json call = Json::parse(p.value("payload", ""), nullptr, false);
  if (!call.is_object()) return;
  const std::string kind = call.value("kind", "");
  if (kind == "message") {
    auto* a = make<MessageArgs>(&messageArgsVtbl, {IFACE(ICoreWebView2WebMessageReceivedEventArgs)});
    a->source = w->url;
    a->json = call.value("json", "null");
    raise<ICoreWebView2WebMessageReceivedEventHandler>(w, "WebMessageReceived",
                                                       as<ICoreWebView2WebMessageReceivedEventArgs>(a));
    release(a);
  } else if (kind == "close") {
    raise<ICoreWebView2WindowCloseRequestedEventHandler>(w, "WindowCloseRequested", static_cast<IUnknown*>(nullptr));
  }
}

void screencastFrame(Webview* w, const Json& p) {
  command(w, "Page.screencastFrameAck", {{"sessionId", p.value("sessionId", 0)}});
  Controller* c = w->controller;
  chromium_runtime::Frame frame;
  if (!c || !chromium_runtime::decodeFrame(chromium_runtime::base64Decode(p.value("data", "")), frame)) return;
  c->frame = std::move(frame);
  if (c->view) InvalidateRect(c->view, nullptr, FALSE);
}

void failed(Webview* w, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto* a = runtime_kit::makeProcessFailedArgs(kind);
  raise<ICoreWebView2ProcessFailedEventHandler>(w, "ProcessFailed", as<ICoreWebView2ProcessFailedEventArgs>(a));
  release(a);
}

// Every request paused, at the request stage: the filters are the runtime's to apply.
const Json kEveryRequest = {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}};
// Frames and workers the page starts wait for this runtime before they run anything.
const Json kAttachFrames = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};

// A cross-site frame of the page (or of one of its frames) became a target of its own: its requests are paused
// and its documents get the registered scripts, as the page's do, before it runs on.
void targetAttached(Webview* w, const Json& p) {
  const std::string child = p.value("sessionId", "");
  if (p.value("targetInfo", Json::object()).value("type", "") == "iframe") {
    w->frameSessions.push_back(child);
    browser->send("Page.enable", {}, child);
    browser->send("Fetch.enable", kEveryRequest, child);
    browser->send("Target.setAutoAttach", kAttachFrames, child);
    browser->send("Page.addScriptToEvaluateOnNewDocument", {{"source", kPageShim}}, child);
    for (const std::string& script : w->scripts) browser->send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, child);
  }
  browser->send("Runtime.runIfWaitingForDebugger", {}, child);
}

void popupRequested(Webview* w, const Popup& popup, const std::string& url);

// ---- Script dialogs ---------------------------------------------------------------------------------------------

// alert, confirm, prompt and beforeunload. With AreDefaultScriptDialogsEnabled, TRUE unless the program turns it
// off, the runtime shows its own dialog and the page waits until its user answers ("If set to FALSE, WebView2
// does not render the default JavaScript dialog box": ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled).
// Here that dialog is a window of the runtime's own, owned by the web view's top-level window, titled
// "<host> says": Enter or OK accepts (a prompt with its default text), Escape or Cancel dismisses. With the
// setting off the dialog is left to a ScriptDialogOpening handler, which this runtime does not raise: it is
// dismissed.
constexpr wchar_t kDialogClass[] = L"Chromium Runtime Dialog";
struct Dialog {
  Webview* webview;
  std::string session, promptText;
};

void answerDialog(HWND window, bool accept) {
  auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!d) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  Json params = {{"accept", accept}};
  if (accept && !d->promptText.empty()) params["promptText"] = d->promptText;
  report(std::string("the page's dialog was ") + (accept ? "accepted" : "dismissed"));
  browser->send("Page.handleJavaScriptDialog", params, d->session);
  release(d->webview);
  delete d;
  DestroyWindow(window);
}

LRESULT CALLBACK dialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        answerDialog(hwnd, LOWORD(wp) == IDOK);
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wp == VK_RETURN || wp == VK_ESCAPE) {
        answerDialog(hwnd, wp == VK_RETURN);
        return 0;
      }
      break;
    case WM_CLOSE:
      answerDialog(hwnd, false);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void scriptDialog(Webview* w, const Json& p) {
  BOOL shown = TRUE;
  auto* settings = as<ICoreWebView2Settings>(w->settings);
  settings->lpVtbl->get_AreDefaultScriptDialogsEnabled(settings, &shown);
  const std::string type = p.value("type", "alert");
  if (!shown || !w->controller || !w->controller->parent) {
    report("the page's " + type + " was dismissed: no dialog is shown");
    command(w, "Page.handleJavaScriptDialog", {{"accept", false}});
    return;
  }
  WNDCLASSW k{};
  k.lpfnWndProc = dialogProc;
  k.hInstance = GetModuleHandleW(nullptr);
  k.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  k.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  k.lpszClassName = kDialogClass;
  RegisterClassW(&k);
  std::string host = p.value("url", "");
  if (const std::size_t start = host.find("://"); start != std::string::npos) host.erase(0, start + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  const std::wstring title = widen(host + " says");
  HWND top = GetAncestor(w->controller->parent, GA_ROOT);
  HWND dialog = CreateWindowExW(WS_EX_DLGMODALFRAME, kDialogClass, title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                CW_USEDEFAULT, CW_USEDEFAULT, 420, 170, top, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!dialog) {
    command(w, "Page.handleJavaScriptDialog", {{"accept", false}});
    return;
  }
  const HINSTANCE self = GetModuleHandleW(nullptr);
  CreateWindowExW(0, L"STATIC", widen(p.value("message", "")).c_str(), WS_CHILD | WS_VISIBLE, 16, 16, 380, 60, dialog,
                  nullptr, self, nullptr);
  CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 220, 90, 80, 28, dialog,
                  reinterpret_cast<HMENU>(IDOK), self, nullptr);
  if (type != "alert")
    CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE, 310, 90, 80, 28, dialog,
                    reinterpret_cast<HMENU>(IDCANCEL), self, nullptr);
  addRef(w);
  auto* d = new Dialog{w, w->session, type == "prompt" ? p.value("defaultPrompt", "") : ""};
  SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
  report("the page's " + type + " is shown: " + p.value("message", ""));
  ShowWindow(dialog, SW_SHOW);
  SetForegroundWindow(dialog);
  SetFocus(dialog);
}

// Events on the page's session and on its frames' sessions.
void pageEvent(Webview* w, const std::string& session, const std::string& method, const Json& p) {
  if (method == "Fetch.requestPaused") return requestPaused(w, session, p);
  if (method == "Target.attachedToTarget") return targetAttached(w, p);
  if (method == "Target.detachedFromTarget") {
    std::erase(w->frameSessions, p.value("sessionId", ""));
    return;
  }
  if (method == "Page.frameNavigated") {
    const Json& frame = p["frame"];
    w->frameOrigins[frame.value("id", "")] = frame.value("securityOrigin", "");
  }
  if (session != w->session) return;  // of a frame's session, its requests and its frames' origins are all used
  if (method == "Runtime.bindingCalled") {
    bindingCalled(w, p);
  } else if (method == "Runtime.executionContextCreated") {
    const Json& context = p["context"];
    const Json aux = context.value("auxData", Json::object());
    if (aux.value("isDefault", false) && aux.value("frameId", "") == w->mainFrame) w->mainContext = context.value("id", 0);
  } else if (method == "Page.frameNavigated") {
    const Json& frame = p["frame"];
    if (frame.contains("parentId")) return;
    w->mainFrame = frame.value("id", "");
    w->url = frame.value("url", "") + frame.value("urlFragment", "");
    auto* a = runtime_kit::makeNavigationArgs(runtime_kit::Navigation::ContentLoading, w->url, w->navigation);
    raise<ICoreWebView2ContentLoadingEventHandler>(w, "ContentLoading", as<ICoreWebView2ContentLoadingEventArgs>(a));
    release(a);
  } else if (method == "Page.frameRequestedNavigation") {
    if (p.value("frameId", "") == w->mainFrame) ++w->navigation;
  } else if (method == "Page.loadEventFired") {
    if (w->crashed && w->controller) {  // a new renderer: the screencast starts again
      w->crashed = false;
      w->controller->castWidth = 0;
      fitViewport(w->controller);
    }
    completed(w, true);
  } else if (method == "Page.screencastFrame") {
    screencastFrame(w, p);
  } else if (method == "Page.windowOpen") {
    const std::string url = p.value("url", "");
    if (w->popups.empty()) {
      w->windowOpenUrl = url;
    } else {
      const Popup popup = w->popups.front();
      w->popups.erase(w->popups.begin());
      popupRequested(w, popup, url);
    }
  } else if (method == "Page.javascriptDialogOpening") {
    scriptDialog(w, p);
  } else if (method == "Inspector.targetCrashed") {
    w->crashed = true;
    failed(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  }
}

std::vector<Webview*> webviews;

// A window one of ours asked for, waiting before it loads anything: NewWindowRequested decides. "If set to TRUE
// and no NewWindow is set for window.open, the opened WindowProxy is for an testing window object and no window
// loads"; if FALSE, "the WebView opens a popup window" (ICoreWebView2NewWindowRequestedEventArgs::put_Handled).
// Handled, the window goes without loading anything: it may share its opener's renderer, held with it, so it is
// let run with every request it makes refused, and closed; otherwise it runs on as a page of its own, which this
// runtime does not show.
std::vector<std::string> refusedSessions;  // sessions of windows going unloaded: their requests are refused
std::vector<std::string> refusedWindows;   // the same windows' targets (their main frames' ids)
std::map<std::string, std::vector<std::string>> heldRequests;  // a window awaiting its decision: its requests
std::vector<std::string> undecidedWindows;  // windows ours opened, from their creation to the program's decision

// The browser's own pause of every request (the browser session's): a request of a window the program has not
// decided on waits for the decision, one of a refused window fails, any other goes on.
void browserRequestPaused(const Json& p) {
  const std::string frame = p.value("frameId", ""), id = p.value("requestId", "");
  if (std::find(refusedWindows.begin(), refusedWindows.end(), frame) != refusedWindows.end())
    return browser->send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}});
  if (std::find(undecidedWindows.begin(), undecidedWindows.end(), frame) != undecidedWindows.end())
    return heldRequests[frame].push_back(id);
  browser->send("Fetch.continueRequest", {{"requestId", id}});
}

void popupRequested(Webview* w, const Popup& popup, const std::string& url) {
  auto* a = runtime_kit::makeNewWindowArgs(url);
  raise<ICoreWebView2NewWindowRequestedEventHandler>(w, "NewWindowRequested", as<ICoreWebView2NewWindowRequestedEventArgs>(a));
  std::erase(undecidedWindows, popup.targetId);
  const std::vector<std::string> held = std::move(heldRequests[popup.targetId]);
  heldRequests.erase(popup.targetId);
  for (const std::string& id : held) {
    if (a->handled) browser->send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}});
    else browser->send("Fetch.continueRequest", {{"requestId", id}});
  }
  if (a->handled) {
    refusedWindows.push_back(popup.targetId);
    refusedSessions.push_back(popup.session);
    browser->send("Fetch.enable", kEveryRequest, popup.session);
    browser->send("Runtime.runIfWaitingForDebugger", {}, popup.session);
    browser->send("Target.closeTarget", {{"targetId", popup.targetId}});
  } else {
    browser->send("Runtime.runIfWaitingForDebugger", {}, popup.session);
    browser->send("Target.detachFromTarget", {{"sessionId", popup.session}});
  }
  release(a);
}

// Events of the browser itself: new pages, each held before it runs (a window one of ours opened waits for the
// address the page asked for, which its opener's session tells), and title changes.
void browserEvent(const std::string& method, const Json& p) {
  const Json info = p.value("targetInfo", Json::object());
  if (method == "Fetch.requestPaused") return browserRequestPaused(p);
  if (method == "Target.targetCreated" && info.value("type", "") == "page") {
    const std::string opener = info.value("openerId", "");
    for (Webview* w : webviews)
      if (!opener.empty() && opener == w->targetId) undecidedWindows.push_back(info.value("targetId", ""));
    return;
  }
  if (method == "Target.attachedToTarget") {
    // The runtime's own attachments are told here too; only a page held before it runs is to be decided.
    if (!p.value("waitingForDebugger", false)) return;
    const Popup popup{p.value("sessionId", ""), info.value("targetId", "")};
    const std::string opener = info.value("openerId", "");
    for (Webview* w : webviews) {
      if (w->session.empty() || opener.empty() || opener != w->targetId) continue;
      if (w->windowOpenUrl.empty()) return w->popups.push_back(popup);
      const std::string url = std::exchange(w->windowOpenUrl, {});
      return popupRequested(w, popup, url);
    }
    // A page of the runtime's own (its controllers' targets): it runs on, on the session the runtime attached.
    browser->send("Runtime.runIfWaitingForDebugger", {}, popup.session);
    browser->send("Target.detachFromTarget", {{"sessionId", popup.session}});
    return;
  }
  for (Webview* w : webviews) {
    if (w->session.empty()) continue;
    if (method == "Target.targetInfoChanged" && info.value("targetId", "") == w->targetId) {
      const std::string title = info.value("title", "");
      if (title == w->title) continue;
      w->title = title;
      raise<ICoreWebView2DocumentTitleChangedEventHandler>(w, "DocumentTitleChanged", static_cast<IUnknown*>(nullptr));
    }
  }
}

// A registration needs a handler and a token to give back.
#define HANDLER_EVENT(event)                                                                                       \
  v.add_##event = [](ICoreWebView2_22* This, ICoreWebView2##event##EventHandler* h, EventRegistrationToken* t)     \
      -> HRESULT { return t ? self<Webview>(This)->handlers.add(#event, h, t) : E_INVALIDARG; };                   \
  v.remove_##event = [](ICoreWebView2_22* This, EventRegistrationToken t) -> HRESULT {                             \
    self<Webview>(This)->handlers.remove(#event, t);                                                               \
    return S_OK;                                                                                                   \
  };


const ICoreWebView2_22Vtbl webviewVtbl = [] {
  auto v = stubbed<ICoreWebView2_22Vtbl>();
  v.get_Settings = [](ICoreWebView2_22* This, ICoreWebView2Settings** out) -> HRESULT {
    auto* w = self<Webview>(This);
    addRef(w->settings);
    *out = as<ICoreWebView2Settings>(w->settings);
    return S_OK;
  };
  v.get_Profile = [](ICoreWebView2_22* This, ICoreWebView2Profile** out) -> HRESULT {
    auto* w = self<Webview>(This);
    addRef(w->profile);
    *out = as<ICoreWebView2Profile>(w->profile);
    return S_OK;
  };
  v.get_Source = [](ICoreWebView2_22* This, LPWSTR* out) -> HRESULT {
    *out = taskString(self<Webview>(This)->url);
    return S_OK;
  };
  v.get_DocumentTitle = [](ICoreWebView2_22* This, LPWSTR* out) -> HRESULT {
    *out = taskString(self<Webview>(This)->title);
    return S_OK;
  };
  v.Navigate = [](ICoreWebView2_22* This, LPCWSTR uri) -> HRESULT {
    if (!uri) return E_INVALIDARG;
    navigate(self<Webview>(This), narrow(uri));
    return S_OK;
  };
  v.Reload = [](ICoreWebView2_22* This) -> HRESULT {
    command(self<Webview>(This), "Page.reload", {});
    return S_OK;
  };
  v.Stop = [](ICoreWebView2_22* This) -> HRESULT {
    command(self<Webview>(This), "Page.stopLoading", {});
    return S_OK;
  };
  HANDLER_EVENT(NavigationStarting)
  HANDLER_EVENT(ContentLoading)
  HANDLER_EVENT(NavigationCompleted)
  HANDLER_EVENT(DocumentTitleChanged)
  HANDLER_EVENT(WebMessageReceived)
  HANDLER_EVENT(NewWindowRequested)
  HANDLER_EVENT(WindowCloseRequested)
  HANDLER_EVENT(ProcessFailed)
  HANDLER_EVENT(WebResourceRequested)
  v.AddWebResourceRequestedFilter = [](ICoreWebView2_22* This, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    return self<Webview>(This)->filters.add(uri, context);
  };
  v.AddWebResourceRequestedFilterWithRequestSourceKinds =
      [](ICoreWebView2_22* This, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
         COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) -> HRESULT {
    return self<Webview>(This)->filters.add(uri, context, kinds);
  };
  v.AddScriptToExecuteOnDocumentCreated = [](ICoreWebView2_22* This, LPCWSTR script,
                                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) -> HRESULT {
    if (!script) return E_INVALIDARG;
    if (h) h->lpVtbl->AddRef(h);
    self<Webview>(This)->scripts.push_back(narrow(script));
    command(self<Webview>(This), "Page.addScriptToEvaluateOnNewDocument", {{"source", narrow(script)}},
            [h](const Json& result, const Json& error) {
              if (!h) return;
              if (error.is_null()) {
                h->lpVtbl->Invoke(h, S_OK, widen(result.value("identifier", "")).c_str());
              } else {
                h->lpVtbl->Invoke(h, E_FAIL, nullptr);
              }
              h->lpVtbl->Release(h);
            });
    return S_OK;
  };
  // The result as JSON, "null" for undefined or a thrown exception, as WebView2 reports them.
  v.ExecuteScript = [](ICoreWebView2_22* This, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) -> HRESULT {
    if (!script) return E_INVALIDARG;
    if (h) h->lpVtbl->AddRef(h);
    command(self<Webview>(This), "Runtime.evaluate", {{"expression", narrow(script)}, {"returnByValue", true}},
            [h](const Json& result, const Json& error) {
              if (!h) return;
              std::string json = "null";
              const Json value = result.value("result", Json::object());
              if (error.is_null() && !result.contains("exceptionDetails") && value.contains("value"))
                json = value["value"].dump();
              h->lpVtbl->Invoke(h, error.is_null() ? S_OK : E_FAIL, widen(json).c_str());
              h->lpVtbl->Release(h);
            });
    return S_OK;
  };
  return v;
}();

// ---- Creating a controller: a page target, attached, with its domains on ----------------------------------------

void createController(HWND parent, const runtime_kit::ControllerOptions* options,
                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  auto* c = make<Controller>(&controllerVtbl, runtime_kit::controllerInterfaces());
  auto* w = make<Webview>(&webviewVtbl, runtime_kit::webviewInterfaces());
  auto* settings = runtime_kit::makeSettings<PageSettings>();
  settings->webview = w;
  settings->onChange = settingChanged;
  w->settings = settings;
  auto* profile = runtime_kit::makeProfile<PageProfile>();
  profile->webview = w;
  profile->onChange = colorSchemeChanged;
  w->profile = profile;
  w->controller = c;
  c->webview = w;
  c->parent = parent;
  if (options && options->hasBackground) c->background = options->background;
  webviews.push_back(w);
  GetClientRect(parent, &c->bounds);

  WNDCLASSW k{};
  k.lpfnWndProc = viewProc;
  k.hInstance = GetModuleHandleW(nullptr);
  k.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  k.lpszClassName = kViewClass;
  RegisterClassW(&k);
  c->view = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, c->bounds.right, c->bounds.bottom,
                            parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(c->view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));

  h->lpVtbl->AddRef(h);
  auto fail = [h, c](const std::string& step, const Json& error) {
    report(step + " failed: " + error.dump());
    h->lpVtbl->Invoke(h, E_FAIL, nullptr);
    h->lpVtbl->Release(h);
    release(c);
  };
  // The page's domains on, the shim placed before any of the shell's scripts, then the controller is handed over.
  auto attached = [h, c, w, fail](const Json& result, const Json& error) {
    if (!error.is_null()) return fail("attaching to the page", error);
    w->session = result.value("sessionId", "");
    for (const char* domain : {"Page.enable", "Runtime.enable", "Inspector.enable"}) command(w, domain, {});
    command(w, "Runtime.addBinding", {{"name", kBinding}});
    command(w, "Page.addScriptToEvaluateOnNewDocument", {{"source", kPageShim}});
    command(w, "Fetch.enable", kEveryRequest);
    command(w, "Target.setAutoAttach", kAttachFrames);
    command(w, "Emulation.setFocusEmulationEnabled", {{"enabled", true}});
    const COREWEBVIEW2_COLOR b = c->background;
    command(w, "Emulation.setDefaultBackgroundColorOverride",
            {{"color", {{"r", b.R}, {"g", b.G}, {"b", b.B}, {"a", b.A / 255.0}}}});
    fitViewport(c);
    command(w, "Page.getFrameTree", {}, [h, c, w](const Json& tree, const Json&) {
      w->mainFrame = tree.value("frameTree", Json::object()).value("frame", Json::object()).value("id", "");
      h->lpVtbl->Invoke(h, S_OK, as<ICoreWebView2Controller>(c));
      h->lpVtbl->Release(h);
      release(c);  // the handler took its own reference
    });
  };
  auto created = [w, fail, attached](const Json& result, const Json& error) {
    if (!error.is_null()) return fail("creating the page", error);
    w->targetId = result.value("targetId", "");
    w->mainFrame = w->targetId;  // a page's main frame carries its target's id
    browser->send("Target.attachToTarget", {{"targetId", w->targetId}, {"flatten", true}}, {}, attached);
  };
  Json target = {{"url", "about:blank"}};
  if (options && options->privateMode) {
    browser->send("Target.createBrowserContext", {{"disposeOnDetach", true}}, {},
                  [target, created, fail](const Json& result, const Json& error) mutable {
                    if (!error.is_null()) return fail("creating a private browser context", error);
                    target["browserContextId"] = result.value("browserContextId", "");
                    browser->send("Target.createTarget", target, {}, created);
                  });
  } else {
    browser->send("Target.createTarget", target, {}, created);
  }
}

// ---- Environment ------------------------------------------------------------------------------------------------

struct Environment : Object {};

const ICoreWebView2Environment10Vtbl environmentVtbl = [] {
  auto v = stubbed<ICoreWebView2Environment10Vtbl>();
  v.CreateCoreWebView2Controller = [](ICoreWebView2Environment10*, HWND parent,
                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
    if (!h || !IsWindow(parent)) return E_INVALIDARG;
    createController(parent, nullptr, h);
    return S_OK;
  };
  v.CreateCoreWebView2ControllerOptions = [](ICoreWebView2Environment10*, ICoreWebView2ControllerOptions** out) -> HRESULT {
    *out = as<ICoreWebView2ControllerOptions>(runtime_kit::makeControllerOptions());
    return S_OK;
  };
  v.CreateCoreWebView2ControllerWithOptions = [](ICoreWebView2Environment10*, HWND parent, ICoreWebView2ControllerOptions* o,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
    if (!h || !IsWindow(parent)) return E_INVALIDARG;
    createController(parent, self<runtime_kit::ControllerOptions>(o), h);
    return S_OK;
  };
  v.CreateWebResourceResponse = [](ICoreWebView2Environment10*, IStream* content, int status, LPCWSTR reason,
                                   LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
    *out = as<ICoreWebView2WebResourceResponse>(runtime_kit::makeResponse(content, status, reason, headers));
    return S_OK;
  };
  return v;
}();

// The port a browser started in `userDataFolder` wrote into its profile, 0 while there is none.
int profilePort(const std::wstring& userDataFolder) {
  int port = 0;
  if (FILE* f = _wfopen((userDataFolder + L"\\EBWebView\\DevToolsActivePort").c_str(), L"rb")) {
    if (std::fscanf(f, "%d", &port) != 1) port = 0;
    std::fclose(f);
  }
  return port;
}

// The DevTools port: the launcher's variable, else the port the browser wrote into its profile folder.
int devtoolsPort(PCWSTR userDataFolder) {
  if (const std::wstring port = environment(L"QUARVEL_DEVTOOLS_PORT"); !port.empty()) return _wtoi(port.c_str());
  return profilePort(userDataFolder ? userDataFolder : L"");
}

// ---- The browser connection, and its loss --------------------------------------------------------------------------

// When the browser goes (its DevTools connection closes), every web view's browser process has exited: the event
// is raised and the web views are closed, as WebView2 documents for COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_
// PROCESS_EXITED ("The WebView automatically moves to the Closed state. The app has to recreate a new WebView to
// recover from this failure"). The lost connection is kept, its commands going nowhere, until a new environment
// reaches a new browser.
bool browserLost = false;

struct Waiting {
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler;
  std::wstring userDataFolder;
  DWORD since;
};
std::vector<Waiting> waiting;

void completeEnvironment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler, HRESULT result) {
  Environment* e = nullptr;
  if (SUCCEEDED(result))
    e = make<Environment>(&environmentVtbl, runtime_kit::environmentInterfaces());
  handler->lpVtbl->Invoke(handler, result, e ? as<ICoreWebView2Environment>(e) : nullptr);
  handler->lpVtbl->Release(handler);
  if (e) release(e);
}

bool connectBrowser(int port, std::string& error) {
  auto* connection = new Devtools;
  if (!connection->connect(port, error)) {
    delete connection;
    return false;
  }
  browser = connection;  // a lost one before it is left as it is: its reader has ended
  browserLost = false;
  browser->onEvent = [](const Json& message) {
    const std::string method = message.value("method", "");
    const Json params = message.value("params", Json::object());
    const std::string session = message.value("sessionId", "");
    if (session.empty()) return browserEvent(method, params);
    if (std::find(refusedSessions.begin(), refusedSessions.end(), session) != refusedSessions.end()) {
      if (method == "Fetch.requestPaused")
        browser->send("Fetch.failRequest", {{"requestId", params.value("requestId", "")}, {"errorReason", "BlockedByClient"}},
                      session);
      return;
    }
    for (Webview* w : webviews)
      if (w->session == session || std::find(w->frameSessions.begin(), w->frameSessions.end(), session) != w->frameSessions.end())
        pageEvent(w, session, method, params);
  };
  browser->onClosed = [] {
    report("the browser closed its DevTools connection");
    browserLost = true;
    const std::vector<Webview*> all = webviews;
    for (Webview* w : all) {
      if (w->session.empty()) continue;
      failed(w, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      w->session.clear();
      w->targetId.clear();
    }
  };
  browser->send("Target.setDiscoverTargets", {{"discover", true}});
  browser->send("Fetch.enable", kEveryRequest);
  // Every new page waits for the runtime before it runs: a window a page opens loads nothing unless the program
  // lets it.
  browser->send("Target.setAutoAttach", {{"autoAttach", true},
                                         {"waitForDebuggerOnStart", true},
                                         {"flatten", true},
                                         {"filter", Json::array({{{"type", "page"}}})}});
  return true;
}

void CALLBACK awaitNewBrowser(HWND, UINT, UINT_PTR timer, DWORD) {
  if (waiting.empty()) return (void)KillTimer(nullptr, timer);
  const Waiting first = waiting.front();
  std::string error;
  // The launcher's variable still names the last browser's port: the next one's is in the profile it starts in.
  const int port = profilePort(first.userDataFolder);
  const bool connected = port > 0 && connectBrowser(port, error);
  if (!connected && GetTickCount() - first.since < 60000) return;
  KillTimer(nullptr, timer);
  if (connected) report("a new browser took over, on port " + std::to_string(port));
  else report("no new browser came within a minute");
  const std::vector<Waiting> all = std::move(waiting);
  waiting.clear();
  for (const Waiting& w : all) completeEnvironment(w.handler, connected ? S_OK : HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED));
}

// What the options ask for that a browser started by someone else cannot take any more.
void reportOptions(IUnknown* options) {
  ICoreWebView2EnvironmentOptions* o = nullptr;
  if (!options || FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions,
                                                         reinterpret_cast<void**>(&o))))
    return;
  LPWSTR arguments = nullptr, language = nullptr;
  if (SUCCEEDED(o->lpVtbl->get_AdditionalBrowserArguments(o, &arguments)) && arguments && *arguments)
    report("the browser arguments \"" + narrow(arguments) + "\" are the launcher's to give: recorded, unsupported");
  if (SUCCEEDED(o->lpVtbl->get_Language(o, &language)) && language && *language)
    report("the language " + narrow(language) + " is the launcher's to give: recorded, unsupported");
  CoTaskMemFree(arguments);
  CoTaskMemFree(language);
  o->lpVtbl->Release(o);
}

}  // namespace

// The runtime's entry point, as WebView2's loaders call it: whether a loader other than the runtime's own calls,
// the kind of runtime, the user data folder, the options object and the handler.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, PCWSTR userDataFolder, IUnknown* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_INVALIDARG;
  // The library stays for the life of the process, whoever loaded it: its objects and its reader thread outlive
  // this call.
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &pinned);
  reportOptions(options);
  if (browserLost) {
    // The last browser is gone. A runtime starts a new one for the new environment; this one waits for the
    // launcher's next browser to open its port (named in the profile), and completes the creation then.
    handler->lpVtbl->AddRef(handler);
    waiting.push_back({handler, userDataFolder ? userDataFolder : L"", GetTickCount()});
    if (waiting.size() == 1) SetTimer(nullptr, 0, 200, awaitNewBrowser);
    return S_OK;
  }
  if (!browser) {
    const int port = devtoolsPort(userDataFolder);
    if (port <= 0) {
      report("no DevTools port: QUARVEL_DEVTOOLS_PORT is not set and the profile names none");
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    std::string error;
    if (!connectBrowser(port, error)) {
      report(error);
      return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
    }
  }
  handler->lpVtbl->AddRef(handler);
  browser->post([handler] { completeEnvironment(handler, S_OK); });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
