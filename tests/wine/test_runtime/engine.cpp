// The engine library of a test web view runtime: a stand-in for a WebView2 runtime's EmbeddedBrowserWebView.dll
// that has no browser in it. It implements the environment, controller, web view, settings, request and response,
// header and event-argument interfaces the shell uses (those it shares with the Chromium-backed runtime from
// ../runtime_kit/); every other method answers E_NOTIMPL and every other interface E_NOINTERFACE. Every call is
// written, one line each, to the file named by QUARVEL_TEST_RUNTIME_LOG.
// After the first navigation it plays the steps of the file named by QUARVEL_TEST_RUNTIME_SCRIPT (one per line,
// fields separated by tabs, "\n", "\t" and "\\" escaped), raising the web view's events as a page would:
//   request <method> <url> [header:<name>: <value>]... [body:<text>]   a resource request
//   message <source url> <text>                                        a posted web message
//   (a request's fields may also say fail:get_Request, fail:get_Uri or fail:GetDeferral: that getter fails;
//   frame:same-origin or frame:cross-origin: it comes from such an iframe, not from the main frame;
//   source:shared-worker or source:service-worker: a worker sent it, not a document)
//   new-window <url> | close | process-failed <kind> | document-created
//   navigate <url>                                 the page's own navigation (starting, content loading, completed)
//   title <text>                                   the document's title changes
//   minimise | restore                             the top-level window, as its user would
//   drop <path>...                                 files dragged over the web view, out, back in and dropped
//   drag-inside <text>                             the page drags a text of its own: out of the view, back in,
//                                                  dropped
//   wait                                           until every request so far has been answered
//   wait-ms <milliseconds>                         a pause
//   wait-file <path>                               until the file exists (at most 30 seconds)
//   wait-new-webview                               after process-failed 0: until the program's next web view
//                                                  has navigated (at most 30 seconds)
//   report-windows                                 whether the web view's window and its top-level window exist,
//                                                  and the top-level window's title
//   close-window                                   closes the top-level window as its user would
//   foreground-other | foreground-back             another application's window comes to the front, as its user
//                                                  would bring it; the top-level window comes back
//   report-focus                                   which window has the keyboard focus (also written to standard
//                                                  output, where the program's own lines can be read against it)
// A request is raised only where the web view's filters cover it, as WebView2 documents them
// (../runtime_kit/filters.hpp); any other is left to the network, and one carrying the invoke key is logged so.
// process-failed 0 (the browser process exited) closes every object of that browser; the runtime then serves
// the web view of the next environment the program makes, and the steps go on there. The browser process holds
// its user data folder until a moment after it failed or its last controller was closed, and then raises
// BrowserProcessExited (see "The browser process and its user data folder" below).
// QUARVEL_TEST_RUNTIME_LACKS names interfaces (comma-separated) the runtime then pretends not to have.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <WebView2.h>

#include "../runtime_kit/com_kit.hpp"
#include "../runtime_kit/events.hpp"
#include "../runtime_kit/filters.hpp"
#include "../runtime_kit/interfaces.hpp"
#include "../runtime_kit/settings.hpp"
#include "../runtime_kit/text.hpp"
#include "../runtime_kit/web_resource.hpp"

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using runtime_text::environment;
using runtime_text::escape;
using runtime_text::flag;
using runtime_text::narrow;
using runtime_text::taskString;
using runtime_text::widen;

// ---- Texts and the log ------------------------------------------------------------------------------------------

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char n = text[++i];
    out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
  }
  return out;
}

std::mutex logLock;

void log(const std::string& line) {
  const std::wstring path = environment(L"QUARVEL_TEST_RUNTIME_LOG");
  if (path.empty()) return;
  std::lock_guard<std::mutex> hold(logLock);
  if (FILE* f = _wfopen(path.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// ---- Objects ------------------------------------------------------------------------------------------------------

// The kit's objects, held to WebView2's thread rule and closed with their browser (runtime_kit/com_kit.hpp); every
// call is logged, and QUARVEL_TEST_RUNTIME_LACKS hides interfaces from QueryInterface.
using runtime_kit::addRef;
using runtime_kit::as;
using runtime_kit::closedObject;
using runtime_kit::colour;
using runtime_kit::guarded;
using runtime_kit::make;
using runtime_kit::Object;
using runtime_kit::release;
using runtime_kit::stubbed;
#define IFACE(name) RUNTIME_KIT_IFACE(name)

bool lacks(const char* name) {
  const std::string list = "," + narrow(environment(L"QUARVEL_TEST_RUNTIME_LACKS").c_str()) + ",";
  return list.find("," + std::string(name) + ",") != std::string::npos;
}

}  // namespace

const runtime_kit::Hooks runtime_kit::hooks = {.oneThread = true, .trace = log, .lacks = lacks};

namespace {

// ---- The runtime's own message window: tasks run later on the thread that made the environment ---------------------

HWND taskWindow = nullptr;
std::map<UINT_PTR, std::function<void()>> tasks;
UINT_PTR nextTask = 1;

void later(std::function<void()> task, UINT delay = 10) {
  const UINT_PTR id = nextTask++;
  tasks[id] = std::move(task);
  SetTimer(taskWindow, id, delay, nullptr);
}

// From any thread: a function run on the loop of the thread that made the environment.
constexpr UINT kPostedTask = WM_APP + 7;
void postTask(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  if (!PostMessageW(taskWindow, kPostedTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

LRESULT CALLBACK taskProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kPostedTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
    (*task)();
    return 0;
  }
  if (msg == WM_TIMER) {
    KillTimer(hwnd, wp);
    auto it = tasks.find(wp);
    if (it != tasks.end()) {
      auto task = std::move(it->second);
      tasks.erase(it);
      task();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- The browser process and its user data folder -----------------------------------------------------------------

// A browser process of this runtime, and the user data folder it holds. WebView2 documents its life so:
//  - WebViews of environments on one user data folder share one browser process, and "WebView creation fails
//    with HRESULT_FROM_WIN32(ERROR_INVALID_STATE) if the specified options does not match the options of the
//    WebViews that are currently running in the shared browser process" (CreateCoreWebView2EnvironmentWithOptions,
//    WebView2.idl; also ICoreWebView2Environment::CreateCoreWebView2Controller);
//  - it ends "due to browser process failure or normal shutdown (for example, when all associated WebViews are
//    closed)", and then `BrowserProcessExited` is raised on every environment of it "after all resources have been
//    released (including the user data folder)", with COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL or _FAILED
//    ("A ProcessFailed event will also be sent") and the process id (ICoreWebView2Environment5::
//    add_BrowserProcessExited, ICoreWebView2BrowserProcessExitedEventArgs);
//  - "Multiple app processes can share a browser process by creating their webviews from a
//    ICoreWebView2Environment with the same user data folder" (the same).
// The folder is held as the engine holds its profile: a lock file inside it, open with no sharing, for as long as
// the browser process runs and until it has let everything go. Beside it a file any process may read says which
// browser holds the folder (its id, whether it is ending, its options), so that a runtime in another process on
// the same folder shares that browser, or is refused. A new browser process cannot start on a folder whose lock
// another still holds, even one that is ending: the environment then fails as "Edge runtime unable to start"
// (E_FAIL in the same table). An ending browser takes no new web views. The browser's ending takes a moment
// (kBrowserExitDelay), as the real one's collection of processes does.
constexpr UINT kBrowserExitDelay = 400;
struct Environment;
struct Browser {
  std::wstring folder;
  std::string options;      // every option the loader was handed, one per line
  UINT32 pid = 0;
  bool ours = true;         // false: the browser of another process, shared
  bool ending = false;
  int controllers = 0;      // controllers made on it and not yet closed
  HANDLE lock = INVALID_HANDLE_VALUE;
  std::vector<Environment*> environments;  // a reference each, until the browser has ended
};
std::vector<std::shared_ptr<Browser>> browsers;  // those of this process still running or ending
UINT32 nextBrowserPid = 0x2000;

struct Environment : Object {
  std::shared_ptr<Browser> browser;
  runtime_kit::EventHandlers handlers;  // BrowserProcessExited's, called until removed, whatever the state
};

std::wstring browserInfoPath(const std::wstring& folder) { return folder + L"\\Quarvel test runtime browser"; }

void writeBrowserInfo(const Browser& b) {
  writeFile(browserInfoPath(b.folder),
            std::to_string(b.pid) + "\n" + (b.ending ? "ending" : "running") + "\n" + b.options);
}

// The browser of another process that holds `folder`, read from the file beside its lock; none when none is told.
std::shared_ptr<Browser> browserOfAnotherProcess(const std::wstring& folder) {
  FILE* f = _wfopen(browserInfoPath(folder).c_str(), L"rb");
  if (!f) return nullptr;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  const std::size_t first = text.find('\n'), second = text.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return nullptr;
  auto b = std::make_shared<Browser>();
  b->folder = folder;
  b->pid = static_cast<UINT32>(std::strtoul(text.substr(0, first).c_str(), nullptr, 10));
  b->ending = text.substr(first + 1, second - first - 1) == "ending";
  b->options = text.substr(second + 1);
  b->ours = false;
  return b;
}

std::wstring folderKey(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  for (wchar_t& c : folder) c = static_cast<wchar_t>(towlower(c));
  return folder;
}

// The browser a new environment on `folder` with `options` runs on, or the documented failure.
HRESULT browserFor(const std::wstring& folder, const std::string& options, std::shared_ptr<Browser>& out) {
  for (const auto& b : browsers)
    if (folderKey(b->folder) == folderKey(folder)) {
      if (b->options != options) {
        log("user data folder in use by browser process " + std::to_string(b->pid) + " with other options");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      }
      if (b->ending) {
        log("user data folder still held by the ending browser process " + std::to_string(b->pid) +
            ": a new browser process cannot start on it");
        return E_FAIL;
      }
      out = b;
      return S_OK;
    }
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  const HANDLE lock = CreateFileW((folder + L"\\lockfile").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      if (auto other = browserOfAnotherProcess(folder)) {
        if (other->options != options) {
          log("user data folder in use by another process's browser process " + std::to_string(other->pid) +
              " with other options");
          return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        if (!other->ending) {
          log("user data folder shared with another process's browser process " + std::to_string(other->pid));
          out = other;
          return S_OK;
        }
      }
      log("user data folder locked by another browser process: a new browser process cannot start on it");
      return E_FAIL;
    }
    log("user data folder not usable: error " + std::to_string(error));
    return error == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : HRESULT_FROM_WIN32(error);
  }
  auto b = std::make_shared<Browser>();
  b->folder = folder;
  b->options = options;
  b->pid = nextBrowserPid += 4;
  b->lock = lock;
  writeBrowserInfo(*b);
  browsers.push_back(b);
  log("browser process " + std::to_string(b->pid) + " started, holding the user data folder");
  out = b;
  return S_OK;
}

// The browser process ends, failed or after its last web view closed: it takes no new web views at once, lets
// the folder go a moment later, and only then raises BrowserProcessExited on each of its environments.
void browserEnds(const std::shared_ptr<Browser>& b, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  if (!b->ours || b->ending) return;
  b->ending = true;
  writeBrowserInfo(*b);
  const bool failed = kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
  log("browser process " + std::to_string(b->pid) + (failed ? " failed" : " ends: every web view of it closed"));
  later([b, kind, failed] {
    DeleteFileW(browserInfoPath(b->folder).c_str());
    CloseHandle(std::exchange(b->lock, INVALID_HANDLE_VALUE));
    std::erase(browsers, b);
    log("browser process " + std::to_string(b->pid) + " exited, kind " + (failed ? "failed" : "normal") +
        ": the user data folder is released");
    auto* a = runtime_kit::makeBrowserExitedArgs(kind, b->pid);
    for (Environment* e : std::exchange(b->environments, {})) {
      e->handlers.raise<ICoreWebView2BrowserProcessExitedEventHandler>(
          "BrowserProcessExited", as<ICoreWebView2Environment>(e), as<ICoreWebView2BrowserProcessExitedEventArgs>(a));
      runtime_kit::releaseOwned(e);
    }
    runtime_kit::releaseOwned(a);
  }, kBrowserExitDelay);
}

// ---- Requests -----------------------------------------------------------------------------------------------------

// Requests are the kit's (runtime_kit/web_resource.hpp); the runtime counts those still open (a request is open
// until its response's body has been read), and keeps each response's body in a file beside its log.
int requestsOpen = 0;

// The event is over: the response's body is read, on a thread of the runtime's own, and kept.
void eventOver(runtime_kit::RequestArgs* a) {
  runtime_kit::readResponseBody(a, postTask, [a] {
    if (a->response)
      writeFile(environment(L"QUARVEL_TEST_RUNTIME_LOG") + L"." + widen(std::to_string(a->number)), a->response->body);
    if (requestsOpen > 0) --requestsOpen;
  });
}

// ---- Posted messages ----------------------------------------------------------------------------------------------

// A step's message is the text a page posted, so it always reads as a string.
struct MessageArgs : Object {
  std::string source, text;
};
const ICoreWebView2WebMessageReceivedEventArgsVtbl messageArgsVtbl = [] {
  auto v = stubbed<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  v.get_Source = guarded("get_Source", [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* out) -> HRESULT {
    *out = taskString(widen(reinterpret_cast<MessageArgs*>(This)->source));
    return S_OK;
  });
  v.TryGetWebMessageAsString = guarded("TryGetWebMessageAsString", [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* out) -> HRESULT {
    *out = taskString(widen(reinterpret_cast<MessageArgs*>(This)->text));
    return S_OK;
  });
  return v;
}();

// ---- The web view -------------------------------------------------------------------------------------------------

struct Controller;
struct Webview : Object {
  Controller* controller = nullptr;  // one reference, kept to the end: the script reports on it after Close
  runtime_kit::Settings* settings = nullptr;
  runtime_kit::Profile* profile = nullptr;
  std::vector<std::wstring> scripts;
  std::wstring source = L"about:blank";
  runtime_kit::EventHandlers handlers;
  UINT64 navigation = 0;  // the last navigation's id
  std::wstring title;
  runtime_kit::Filters filters;
  bool navigated = false;  // Navigate was called
};

Webview* theWebview = nullptr;  // the runtime serves one web view at a time: the newest
int requestNumber = 0;          // requests are numbered across web views
bool insideProcessFailed = false;  // while the app's ProcessFailed handler runs
HWND otherApplication = nullptr;   // the window of "another application", once a step has made it
Webview* failedWebview = nullptr;  // the web view of the browser that failed last (never dereferenced)

// The script's steps, played from the first navigation on, whichever web view is the newest by then.
struct Player {
  std::vector<std::vector<std::string>> steps;
  std::size_t next = 0;
  bool playing = false;
  DWORD waitStarted = 0;
} player;

struct RuntimeDropTarget;
struct Controller : Object {
  Webview* webview = nullptr;
  HWND parent = nullptr, view = nullptr, top = nullptr;
  BOOL allowExternalDrop = TRUE;  // the documented default
  RuntimeDropTarget* dropTarget = nullptr;
  bool ole = false;
  std::shared_ptr<Browser> browser;  // until the controller is closed
};

// ---- Navigations ----------------------------------------------------------------------------------------------------

// A navigation raises NavigationStarting (which may cancel it), then ContentLoading and NavigationCompleted, later
// on the loop, as the runtime does for Navigate, NavigateToString and a page's own navigations.
void navigateLater(Webview* w, std::wstring uri) {
  later([w, uri] {
    if (closedObject(w)) return;
    auto* sender = as<ICoreWebView2>(w);
    const std::string address = narrow(uri.c_str());
    const UINT64 id = ++w->navigation;
    using runtime_kit::Navigation;
    auto* starting = runtime_kit::makeNavigationArgs(Navigation::Starting, address, id);
    w->handlers.raise<ICoreWebView2NavigationStartingEventHandler>(
        "NavigationStarting", sender, as<ICoreWebView2NavigationStartingEventArgs>(starting));
    const BOOL cancelled = starting->cancel;
    log("navigation starting " + address + " cancel=" + flag(cancelled));
    release(starting);
    if (cancelled) return;
    w->source = uri;
    auto* loading = runtime_kit::makeNavigationArgs(Navigation::ContentLoading, address, id);
    w->handlers.raise<ICoreWebView2ContentLoadingEventHandler>("ContentLoading", sender,
                                                               as<ICoreWebView2ContentLoadingEventArgs>(loading));
    release(loading);
    auto* completed = runtime_kit::makeNavigationArgs(Navigation::Completed, address, id);
    if (address.rfind("http", 0) == 0) completed->httpStatus = 200;  // the service's answer; a document has none
    w->handlers.raise<ICoreWebView2NavigationCompletedEventHandler>(
        "NavigationCompleted", sender, as<ICoreWebView2NavigationCompletedEventArgs>(completed));
    release(completed);
    log("navigation completed " + address);
  });
}

// After the main frame's render process exits, "a new render process is created automatically and navigated to an
// error page" (COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, in WebView2's reference for
// ICoreWebView2ProcessFailedEventArgs). Nobody asked for that navigation, so it has no NavigationStarting to cancel;
// its content is the runtime's error page (ContentLoading's IsErrorPage), and it completes unsuccessfully
// (NavigationCompleted's IsSuccess false, "for a navigation that ended up in an error page"), with an error status
// and no HTTP status, since no request was made (ICoreWebView2NavigationCompletedEventArgs2::HttpStatusCode). The
// view's source stays the page that died. It is posted, so it runs before any navigation the app starts from its
// ProcessFailed handler, which comes on a timer.
void errorPageAfterRenderExit(Webview* w) {
  postTask([w] {
    if (closedObject(w)) return;
    auto* sender = as<ICoreWebView2>(w);
    const std::string address = narrow(w->source.c_str());
    const UINT64 id = ++w->navigation;
    using runtime_kit::Navigation;
    auto* loading = runtime_kit::makeNavigationArgs(Navigation::ContentLoading, address, id);
    loading->errorPage = TRUE;
    w->handlers.raise<ICoreWebView2ContentLoadingEventHandler>("ContentLoading", sender,
                                                               as<ICoreWebView2ContentLoadingEventArgs>(loading));
    release(loading);
    auto* completed = runtime_kit::makeNavigationArgs(Navigation::Completed, address, id);
    completed->success = FALSE;
    completed->error = COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR;
    w->handlers.raise<ICoreWebView2NavigationCompletedEventHandler>(
        "NavigationCompleted", sender, as<ICoreWebView2NavigationCompletedEventArgs>(completed));
    release(completed);
    log("the runtime's error page completed at " + address);
  });
}

// Handlers are kept on the web view they were added to, each under its own token.
HRESULT remember(ICoreWebView2_22* webview, const char* event, void* h, EventRegistrationToken* token) {
  log(std::string("webview add_") + event);
  return runtime_kit::self<Webview>(webview)->handlers.add(event, h, token);
}

void playNext();
void dropView(Controller* c);

// A drag of files from outside: over the web view's window, out of it, back in, dropped.
struct DataObject : Object {
  std::vector<std::string> paths;  // files (CF_HDROP), or
  std::string text;                // a text (CF_UNICODETEXT)
};
struct DropSource : Object {
  int calls = 0;
  POINT inside{}, outside{};
};

const IDataObjectVtbl dataObjectVtbl = [] {
  auto v = stubbed<IDataObjectVtbl>();
  v.GetData = guarded("GetData", [](IDataObject* This, FORMATETC* format, STGMEDIUM* medium) -> HRESULT {
    auto* d = reinterpret_cast<DataObject*>(This);
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    if (format->cfFormat == CF_UNICODETEXT && !d->text.empty()) {
      const std::wstring text = widen(d->text);
      HGLOBAL memory = GlobalAlloc(GHND, (text.size() + 1) * sizeof(wchar_t));
      std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
      GlobalUnlock(memory);
      medium->tymed = TYMED_HGLOBAL;
      medium->hGlobal = memory;
      medium->pUnkForRelease = nullptr;
      return S_OK;
    }
    if (format->cfFormat != CF_HDROP || d->paths.empty()) return DV_E_FORMATETC;
    std::wstring files;
    for (const auto& p : d->paths) files += widen(p) + L'\0';
    files += L'\0';
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + files.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), files.data(), files.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  });
  v.QueryGetData = guarded("QueryGetData", [](IDataObject* This, FORMATETC* format) -> HRESULT {
    auto* d = reinterpret_cast<DataObject*>(This);
    if (format->cfFormat == CF_HDROP && !d->paths.empty()) return S_OK;
    return format->cfFormat == CF_UNICODETEXT && !d->text.empty() ? S_OK : DV_E_FORMATETC;
  });
  return v;
}();

const IDropSourceVtbl dropSourceVtbl = [] {
  auto v = stubbed<IDropSourceVtbl>();
  v.QueryContinueDrag = guarded("QueryContinueDrag", [](IDropSource* This, BOOL, DWORD) -> HRESULT {
    auto* s = reinterpret_cast<DropSource*>(This);
    const int call = ++s->calls;
    if (call == 3) SetCursorPos(s->outside.x, s->outside.y);
    if (call == 5) SetCursorPos(s->inside.x + 5, s->inside.y + 5);
    if (call == 7 || call > 40) return DRAGDROP_S_DROP;
    return S_OK;
  });
  v.GiveFeedback = guarded("GiveFeedback", [](IDropSource*, DWORD) -> HRESULT { return DRAGDROP_S_USEDEFAULTCURSORS; });
  return v;
}();

void drag(const std::vector<std::string>& paths, const std::string& text = {});

// The invoke key, as a page's own scripts hold it: read from the registered command-transport script.
std::string invokeKey() {
  const std::wstring marker = L"const invokeKey = JSON.parse('\"";
  for (const std::wstring& script : theWebview->scripts) {
    const std::size_t at = script.find(marker);
    if (at == std::wstring::npos) continue;
    const std::size_t start = at + marker.size(), end = script.find(L'"', start);
    if (end != std::wstring::npos) return narrow(script.substr(start, end - start).c_str());
  }
  return "(no key)";
}

// A step's fields with "{invoke-key}" standing for the key.
std::vector<std::string> withKey(std::vector<std::string> step) {
  for (std::string& field : step)
    for (std::size_t at; (at = field.find("{invoke-key}")) != std::string::npos;) field.replace(at, 12, invokeKey());
  return step;
}

void play(const std::vector<std::string>& original) {
  Webview* w = theWebview;
  const std::vector<std::string> step = withKey(original);
  const std::string& kind = step[0];
  auto* sender = as<ICoreWebView2>(w);
  if (kind == "request" && step.size() >= 3) {
    runtime_kit::HeaderList headers;
    std::string body;
    for (std::size_t i = 3; i < step.size(); ++i) {
      if (step[i].rfind("header:", 0) == 0) {
        const std::string h = step[i].substr(7);
        const std::size_t colon = h.find(": ");
        headers.emplace_back(h.substr(0, colon), colon == std::string::npos ? "" : h.substr(colon + 2));
      } else if (step[i].rfind("body:", 0) == 0) {
        body = step[i].substr(5);
      }
    }
    auto* r = runtime_kit::makeRequest(step[1], step[2], std::move(headers), std::move(body));
    auto* a = runtime_kit::makeRequestArgs(r);
    for (std::size_t i = 3; i < step.size(); ++i) {
      if (step[i] == "fail:get_Uri") r->uriFailure = E_FAIL;
      if (step[i] == "fail:get_Request") a->requestFailure = E_FAIL;
      if (step[i] == "fail:GetDeferral") a->deferralFailure = E_FAIL;
    }
    runtime_kit::RequestSource source;
    for (std::size_t i = 3; i < step.size(); ++i) {
      if (step[i] == "frame:same-origin") source.frame = runtime_kit::Frame::SameOrigin;
      if (step[i] == "frame:cross-origin") source.frame = runtime_kit::Frame::CrossOrigin;
      if (step[i] == "source:shared-worker") source.kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
      if (step[i] == "source:service-worker") source.kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
    }
    a->number = ++requestNumber;
    a->context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
    a->onCompleted = eventOver;
    log("request " + std::to_string(a->number) + " " + r->method + " " + r->uri);
    if (!w->filters.cover(widen(r->uri), a->context, source)) {
      bool keyed = false;
      for (const auto& [name, value] : r->headers->headers) keyed = keyed || _stricmp(name.c_str(), "Shell-Invoke-Key") == 0;
      log("request " + std::to_string(a->number) + " not raised: no filter covers it; left to the network" +
          (keyed ? ", carrying the invoke key" : ""));
      release(a);
      return;
    }
    ++requestsOpen;
    w->handlers.raise<ICoreWebView2WebResourceRequestedEventHandler>(
        "WebResourceRequested", sender, as<ICoreWebView2WebResourceRequestedEventArgs>(a));
    if (runtime_kit::endOfEvent(a)) {
      log("request " + std::to_string(a->number) + (a->response ? " answered at once" : " left to the network"));
      eventOver(a);
    }
    release(a);
  } else if (kind == "message" && step.size() >= 3) {
    auto* a = make<MessageArgs>(&messageArgsVtbl, {IFACE(ICoreWebView2WebMessageReceivedEventArgs)});
    a->source = step[1];
    a->text = step[2];
    log("message from " + a->source);
    w->handlers.raise<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived", sender,
                                                                   as<ICoreWebView2WebMessageReceivedEventArgs>(a));
    release(a);
  } else if (kind == "new-window" && step.size() >= 2) {
    auto* a = runtime_kit::makeNewWindowArgs(step[1]);
    w->handlers.raise<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", sender,
                                                                   as<ICoreWebView2NewWindowRequestedEventArgs>(a));
    log("new-window " + a->uri + " handled=" + flag(a->handled));
    release(a);
  } else if (kind == "close") {
    log("window.close()");
    w->handlers.raise<ICoreWebView2WindowCloseRequestedEventHandler>("WindowCloseRequested", sender,
                                                                     static_cast<IUnknown*>(nullptr));
  } else if (kind == "process-failed" && step.size() >= 2) {
    // Any kind can be raised. The browser's exit closes every object it made before the event is raised (the
    // event's arguments excepted), and its handlers are let go afterwards, as Close does.
    const auto failed = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::atoi(step[1].c_str()));
    const bool browser = failed == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (browser) {
      failedWebview = w;
      if (w->controller && w->controller->browser)
        browserEnds(std::exchange(w->controller->browser, nullptr), COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
      runtime_kit::closeEverything();
      if (w->controller) dropView(w->controller);
      log("browser process exited: its environment, controller and web view are closed; " +
          std::to_string(requestsOpen) + " open requests gone with it");
      requestsOpen = 0;
    }
    auto* a = runtime_kit::makeProcessFailedArgs(failed);
    log("process failed, kind " + step[1]);
    insideProcessFailed = true;
    w->handlers.raise<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", sender,
                                                              as<ICoreWebView2ProcessFailedEventArgs>(a));
    insideProcessFailed = false;
    release(a);
    if (browser) w->handlers.clear();
    if (failed == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) errorPageAfterRenderExit(w);
  } else if (kind == "navigate" && step.size() >= 2) {
    log("the page navigates to " + step[1]);
    navigateLater(w, widen(step[1]));
  } else if (kind == "title" && step.size() >= 2) {
    w->title = widen(step[1]);
    log("document title " + step[1]);
    w->handlers.raise<ICoreWebView2DocumentTitleChangedEventHandler>("DocumentTitleChanged", sender,
                                                                     static_cast<IUnknown*>(nullptr));
  } else if (kind == "minimise" || kind == "restore") {
    log(kind == "minimise" ? "minimising the top-level window" : "restoring the top-level window");
    if (Controller* c = w->controller) ShowWindow(c->top, kind == "minimise" ? SW_MINIMIZE : SW_RESTORE);
  } else if (kind == "document-created") {
    // A new document runs every registered script, in registration order, before its own.
    std::string order;
    for (std::size_t i = 0; i < w->scripts.size(); ++i) order += (i ? " " : "") + std::to_string(i + 1);
    log("document created, scripts run: " + order);
  } else if (kind == "drop") {
    drag(std::vector<std::string>(step.begin() + 1, step.end()));
  } else if (kind == "drag-inside" && step.size() >= 2) {
    log("the page starts a drag of its own");
    drag({}, step[1]);
  } else if (kind == "report-windows") {
    Controller* c = w->controller;
    log("windows: view " + std::string(c && c->view && IsWindow(c->view) ? "present" : "gone") + ", host " +
        (c && IsWindow(c->parent) ? "present" : "gone") + ", top-level " + (c && IsWindow(c->top) ? "present" : "gone"));
    wchar_t title[128] = {};
    if (c) GetWindowTextW(c->top, title, 128);
    log("top-level title: " + narrow(title));
  } else if (kind == "foreground-other") {
    log("another application comes to the front");
    static HWND other = [] {
      WNDCLASSW k{};
      k.lpfnWndProc = DefWindowProcW;
      k.hInstance = GetModuleHandleW(nullptr);
      k.lpszClassName = L"Another Application";
      RegisterClassW(&k);
      return CreateWindowExW(0, L"Another Application", L"Another application", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }();
    otherApplication = other;
    ShowWindow(other, SW_SHOW);
    SetForegroundWindow(other);
  } else if (kind == "foreground-back") {
    log("the top-level window comes back to the front");
    if (Controller* c = w->controller) SetForegroundWindow(c->top);
  } else if (kind == "report-focus") {
    const HWND focus = GetFocus();
    Controller* c = w->controller;
    const std::string line = std::string("focus: ") + (!focus                            ? "none"
                                  : c && focus == c->view           ? "the web view's window"
                                  : c && focus == c->top            ? "the top-level window"
                                  : c && focus == c->parent         ? "the host window"
                                  : focus == otherApplication       ? "another application"
                                                                    : "another window");
    log(line);
    const std::string out = "runtime " + line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  } else if (kind == "close-window") {
    log("closing the top-level window");
    if (Controller* c = w->controller) PostMessageW(c->top, WM_CLOSE, 0, 0);
  } else {
    log("unknown step: " + escape(kind));
  }
}

void playNext() {
  if (!theWebview || player.next >= player.steps.size()) return;
  const auto step = player.steps[player.next];
  if (step[0] == "wait-ms" && step.size() >= 2) {
    ++player.next;
    later(playNext, static_cast<UINT>(std::atoi(step[1].c_str())));
    return;
  }
  // A step that waits, up to 30 s, for `done`; the log says how it ended.
  const auto waitFor = [&step](bool done, const char* yes, const char* no) {
    if (!done && GetTickCount() - player.waitStarted < 30000) {
      later(playNext, 50);
      return;
    }
    log(step[0] + ": " + (done ? yes : no));
    ++player.next;
    player.waitStarted = GetTickCount();
    later(playNext, 20);
  };
  if (step[0] == "wait-new-webview") {
    waitFor(theWebview != failedWebview && theWebview->navigated, "made", "not made");
    return;
  }
  if (step[0] == "wait-file" && step.size() >= 2) {
    waitFor(GetFileAttributesW(widen(step[1]).c_str()) != INVALID_FILE_ATTRIBUTES, "there", "not there");
    return;
  }
  if (step[0] == "wait") {
    if (requestsOpen > 0 && GetTickCount() - player.waitStarted < 10000) {
      later(playNext, 20);
      return;
    }
    log(requestsOpen > 0 ? "wait: requests still open" : "wait: every request answered");
    ++player.next;
    player.waitStarted = GetTickCount();
    later(playNext, 20);
    return;
  }
  ++player.next;
  player.waitStarted = GetTickCount();
  play(step);
  later(playNext, 20);
}

void loadSteps() {
  const std::wstring path = environment(L"QUARVEL_TEST_RUNTIME_SCRIPT");
  if (path.empty()) return;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (true) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(unescape(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    player.steps.push_back(std::move(fields));
  }
}

bool dragFromPage = false;  // the drag under way is the page's own, started inside the view

void drag(const std::vector<std::string>& paths, const std::string& text) {
  Controller* c = theWebview->controller;
  if (!c || !c->view) {
    log("drag: no view");
    return;
  }
  RECT r{};
  GetWindowRect(c->view, &r);
  auto* data = make<DataObject>(&dataObjectVtbl, {IFACE(IDataObject)});
  data->paths = paths;
  data->text = text;
  auto* source = make<DropSource>(&dropSourceVtbl, {IFACE(IDropSource)});
  source->inside = POINT{r.left + 40, r.top + 50};
  source->outside = POINT{r.left > 20 ? r.left - 10 : r.right + 10, r.top > 20 ? r.top - 10 : r.bottom + 10};
  SetCursorPos(source->inside.x, source->inside.y);
  DWORD effect = DROPEFFECT_NONE;
  dragFromPage = !text.empty();
  const HRESULT hr = DoDragDrop(as<IDataObject>(data), as<IDropSource>(source), DROPEFFECT_COPY | DROPEFFECT_MOVE,
                                &effect);
  dragFromPage = false;
  char line[96];
  std::snprintf(line, sizeof line, "drag ended: 0x%08lX, effect %lu", static_cast<unsigned long>(hr),
                static_cast<unsigned long>(effect));
  log(line);
  release(data);
  release(source);
}

// Every event the shell listens to; each addition is logged.
#define ADD_HANDLER(event)                                                                                         \
  v.add_##event = guarded("add_" #event, [](ICoreWebView2_22* This, ICoreWebView2##event##EventHandler* h,        \
                                            EventRegistrationToken* t) -> HRESULT {                              \
    return remember(This, #event, h, t);                                                                           \
  });

const ICoreWebView2_22Vtbl webviewVtbl = [] {
  auto v = stubbed<ICoreWebView2_22Vtbl>();
  v.get_Settings = guarded("get_Settings", [](ICoreWebView2_22* This, ICoreWebView2Settings** out) -> HRESULT {
    auto* w = reinterpret_cast<Webview*>(This);
    addRef(w->settings);
    *out = as<ICoreWebView2Settings>(w->settings);
    log("webview get_Settings");
    return S_OK;
  });
  v.get_Profile = guarded("get_Profile", [](ICoreWebView2_22* This, ICoreWebView2Profile** out) -> HRESULT {
    auto* w = reinterpret_cast<Webview*>(This);
    addRef(w->profile);
    *out = as<ICoreWebView2Profile>(w->profile);
    log("webview get_Profile");
    return S_OK;
  });
  v.Navigate = guarded("Navigate", [](ICoreWebView2_22* This, LPCWSTR uri) -> HRESULT {
    auto* w = reinterpret_cast<Webview*>(This);
    log("webview Navigate " + narrow(uri));
    w->navigated = true;
    navigateLater(w, uri);
    if (!player.playing) {
      player.playing = true;
      player.waitStarted = GetTickCount();
      loadSteps();
      later(playNext, 200);
    }
    return S_OK;
  });
  v.get_BrowserProcessId = guarded("get_BrowserProcessId", [](ICoreWebView2_22* This, UINT32* out) -> HRESULT {
    const Controller* c = reinterpret_cast<Webview*>(This)->controller;
    *out = c && c->browser ? c->browser->pid : 0;
    return S_OK;
  });
  v.get_Source = guarded("get_Source", [](ICoreWebView2_22* This, LPWSTR* out) -> HRESULT {
    *out = taskString(reinterpret_cast<Webview*>(This)->source);
    return S_OK;
  });
  v.NavigateToString = guarded("NavigateToString", [](ICoreWebView2_22* This, LPCWSTR html) -> HRESULT {
    log("webview NavigateToString " + escape(narrow(html)));
    navigateLater(reinterpret_cast<Webview*>(This), L"about:blank");
    return S_OK;
  });
  v.get_DocumentTitle = guarded("get_DocumentTitle", [](ICoreWebView2_22* This, LPWSTR* out) -> HRESULT {
    log("webview get_DocumentTitle");
    *out = taskString(reinterpret_cast<Webview*>(This)->title);
    return S_OK;
  });
  ADD_HANDLER(NavigationStarting)
  ADD_HANDLER(ContentLoading)
  ADD_HANDLER(NavigationCompleted)
  ADD_HANDLER(DocumentTitleChanged)
  ADD_HANDLER(WebMessageReceived)
  ADD_HANDLER(NewWindowRequested)
  ADD_HANDLER(WindowCloseRequested)
  ADD_HANDLER(ProcessFailed)
  ADD_HANDLER(WebResourceRequested)
  v.Reload = guarded("Reload", [](ICoreWebView2_22*) -> HRESULT {
    log("webview Reload");
    return S_OK;
  });
  v.AddWebResourceRequestedFilter = guarded("AddWebResourceRequestedFilter", [](ICoreWebView2_22* This, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    log("webview AddWebResourceRequestedFilter " + narrow(uri) + " context=" + std::to_string(context));
    return reinterpret_cast<Webview*>(This)->filters.add(uri, context);
  });
  v.AddWebResourceRequestedFilterWithRequestSourceKinds =
      guarded("AddWebResourceRequestedFilterWithRequestSourceKinds", [](ICoreWebView2_22* This, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
         COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) -> HRESULT {
    log("webview AddWebResourceRequestedFilterWithRequestSourceKinds " + narrow(uri) + " context=" +
        std::to_string(context) + " kinds=" + std::to_string(static_cast<unsigned>(kinds)));
    return reinterpret_cast<Webview*>(This)->filters.add(uri, context, kinds);
  });
  v.AddScriptToExecuteOnDocumentCreated = guarded("AddScriptToExecuteOnDocumentCreated", [](ICoreWebView2_22* This, LPCWSTR script,
                                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) -> HRESULT {
    auto* w = reinterpret_cast<Webview*>(This);
    w->scripts.push_back(script);
    const std::string id = std::to_string(w->scripts.size());
    log("webview AddScriptToExecuteOnDocumentCreated " + id + " " + escape(narrow(script)));
    // Completed later, on the loop, as the runtime does.
    if (h) {
      h->lpVtbl->AddRef(h);
      later([h, id] {
        log("script " + id + " registered");
        h->lpVtbl->Invoke(h, S_OK, widen(id).c_str());
        h->lpVtbl->Release(h);
      });
    }
    return S_OK;
  });
  v.ExecuteScript = guarded("ExecuteScript", [](ICoreWebView2_22*, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) -> HRESULT {
    log("webview ExecuteScript " + escape(narrow(script)));
    if (h) {
      h->lpVtbl->AddRef(h);
      later([h] {
        h->lpVtbl->Invoke(h, S_OK, L"null");
        h->lpVtbl->Release(h);
      });
    }
    return S_OK;
  });
  return v;
}();

// ---- Controller -------------------------------------------------------------------------------------------------

LRESULT CALLBACK viewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// The runtime's own OLE drop target on its window inside the host, which covers the host: a drag over the web
// view reaches it first. It honours AllowExternalDrop as documented ("the capability that dragging objects from
// outside the bounds of webview2 and dropping into webview2 is allowed or disallowed. The default value is TRUE":
// ICoreWebView2Controller4::put_AllowExternalDrop): allowed, dropped files are opened by the page (here:
// navigated to); refused, nothing from outside is dropped. A drag the page started itself is not from outside:
// it is the page's to drop (HTML5 drag and drop, text moved into a field) whatever the property says.
struct RuntimeDropTarget : Object {
  Controller* controller = nullptr;
};
DWORD runtimeDropEffect(IDropTarget* t, DWORD* effect) {
  if (dragFromPage) {
    if (effect) *effect = DROPEFFECT_MOVE;
    return TRUE;
  }
  const BOOL allowed = reinterpret_cast<RuntimeDropTarget*>(t)->controller->allowExternalDrop;
  if (effect) *effect = allowed ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return allowed;
}
const IDropTargetVtbl runtimeDropTargetVtbl = [] {
  auto v = stubbed<IDropTargetVtbl>();
  v.DragEnter = guarded("DragEnter", [](IDropTarget* This, IDataObject*, DWORD, POINTL, DWORD* effect) -> HRESULT {
    if (dragFromPage) {
      runtimeDropEffect(This, effect);
      log("runtime drop target: the page's own drag enters");
    } else {
      log("runtime drop target: drag-enter, external drops " + flag(runtimeDropEffect(This, effect)));
    }
    return S_OK;
  });
  v.DragOver = guarded("DragOver", [](IDropTarget* This, DWORD, POINTL, DWORD* effect) -> HRESULT {
    runtimeDropEffect(This, effect);
    return S_OK;
  });
  v.DragLeave = guarded("DragLeave", [](IDropTarget*) -> HRESULT { return S_OK; });
  v.Drop = guarded("Drop", [](IDropTarget* This, IDataObject*, DWORD, POINTL, DWORD* effect) -> HRESULT {
    const bool allowed = runtimeDropEffect(This, effect);
    log(dragFromPage ? "runtime drop target: the page's own drag is dropped in the page"
        : allowed    ? "runtime drop target: the dropped file is opened in the page"
                     : "runtime drop target: drop refused");
    return S_OK;
  });
  return v;
}();

// The controller's window and its drop target go (Close, or the browser's end).
void dropView(Controller* c) {
  if (c->view) {
    RevokeDragDrop(c->view);
    DestroyWindow(c->view);
  }
  c->view = nullptr;
  if (c->dropTarget) release(c->dropTarget);
  c->dropTarget = nullptr;
  if (std::exchange(c->ole, false)) OleUninitialize();
}

const ICoreWebView2Controller4Vtbl controllerVtbl = [] {
  auto v = stubbed<ICoreWebView2Controller4Vtbl>();
  v.get_CoreWebView2 = guarded("get_CoreWebView2", [](ICoreWebView2Controller4* This, ICoreWebView2** out) -> HRESULT {
    auto* c = reinterpret_cast<Controller*>(This);
    log("controller get_CoreWebView2");
    if (!c->webview) return E_UNEXPECTED;
    addRef(c->webview);
    *out = as<ICoreWebView2>(c->webview);
    return S_OK;
  });
  v.put_IsVisible = guarded("put_IsVisible", [](ICoreWebView2Controller4* This, BOOL visible) -> HRESULT {
    log("controller IsVisible=" + flag(visible));
    if (auto* c = reinterpret_cast<Controller*>(This); c->view) ShowWindow(c->view, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  });
  v.put_Bounds = guarded("put_Bounds", [](ICoreWebView2Controller4* This, RECT r) -> HRESULT {
    log("controller Bounds=" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
        "," + std::to_string(r.bottom));
    if (auto* c = reinterpret_cast<Controller*>(This); c->view)
      MoveWindow(c->view, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    return S_OK;
  });
  // "Moves focus into WebView. WebView gets focus and focus is set to correspondent element in the page"
  // (ICoreWebView2Controller::MoveFocus): the keyboard focus goes to the web view's own window.
  v.MoveFocus = guarded("MoveFocus", [](ICoreWebView2Controller4* This, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
    log("controller MoveFocus " + std::string(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ? "programmatic"
                                                                                                  : "other"));
    if (auto* c = reinterpret_cast<Controller*>(This); c->view) SetFocus(c->view);
    return S_OK;
  });
  v.NotifyParentWindowPositionChanged = guarded("NotifyParentWindowPositionChanged", [](ICoreWebView2Controller4*) -> HRESULT {
    log("controller NotifyParentWindowPositionChanged");
    return S_OK;
  });
  v.Close = guarded("Close", [](ICoreWebView2Controller4* This) -> HRESULT {
    auto* c = reinterpret_cast<Controller*>(This);
    log("controller Close");
    dropView(c);
    // The browser process ends once every web view of it is closed.
    if (auto b = std::exchange(c->browser, nullptr); b && --b->controllers == 0)
      browserEnds(b, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
    return S_OK;
  });
  v.put_DefaultBackgroundColor = guarded("put_DefaultBackgroundColor", [](ICoreWebView2Controller4*, COREWEBVIEW2_COLOR c) -> HRESULT {
    log("controller DefaultBackgroundColor=" + colour(c));
    return S_OK;
  });
  v.put_AllowExternalDrop = guarded("put_AllowExternalDrop", [](ICoreWebView2Controller4* This, BOOL allow) -> HRESULT {
    log("controller AllowExternalDrop=" + flag(allow));
    reinterpret_cast<Controller*>(This)->allowExternalDrop = allow;
    return S_OK;
  });
  return v;
}();

std::string className(HWND w) {
  wchar_t name[128] = {};
  GetClassNameW(w, name, 128);
  return narrow(name);
}

// Makes the controller and its web view in `parent`, and completes the creation later on the loop.
HRESULT createController(ICoreWebView2Environment10* environment, HWND parent,
                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  log("controller parent class=" + className(parent) + " child=" + flag((GetWindowLongW(parent, GWL_STYLE) & WS_CHILD) != 0));
  if (!h) return E_INVALIDARG;
  auto* c = make<Controller>(&controllerVtbl, runtime_kit::controllerInterfaces());
  auto* w = make<Webview>(&webviewVtbl, runtime_kit::webviewInterfaces());
  w->settings = runtime_kit::makeSettings();
  w->profile = runtime_kit::makeProfile();
  w->controller = c;
  addRef(c);
  c->webview = w;
  theWebview = w;
  c->parent = parent;
  c->top = GetAncestor(parent, GA_ROOT);
  c->browser = runtime_kit::self<Environment>(environment)->browser;
  ++c->browser->controllers;
  // The web view's own window inside the host, as a runtime makes one, with its own drop target.
  WNDCLASSW k{};
  k.lpfnWndProc = viewProc;
  k.hInstance = GetModuleHandleW(nullptr);
  k.lpszClassName = L"Chrome_WidgetWin_0";
  RegisterClassW(&k);
  RECT r{};
  GetClientRect(parent, &r);
  c->view = CreateWindowExW(0, L"Chrome_WidgetWin_0", L"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, parent,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  c->ole = SUCCEEDED(OleInitialize(nullptr));
  c->dropTarget = make<RuntimeDropTarget>(&runtimeDropTargetVtbl, {IFACE(IDropTarget)});
  c->dropTarget->controller = c;
  if (HRESULT hr = RegisterDragDrop(c->view, as<IDropTarget>(c->dropTarget)); FAILED(hr))
    log("runtime drop target not registered: " + std::to_string(static_cast<unsigned long>(hr)));
  h->lpVtbl->AddRef(h);
  later([h, c] {
    log("controller created");
    h->lpVtbl->Invoke(h, S_OK, as<ICoreWebView2Controller>(c));
    h->lpVtbl->Release(h);
    release(c);  // the handler took its own reference
  });
  return S_OK;
}

// ---- Environment --------------------------------------------------------------------------------------------------

const ICoreWebView2Environment10Vtbl environmentVtbl = [] {
  auto v = stubbed<ICoreWebView2Environment10Vtbl>();
  v.CreateCoreWebView2Controller = guarded("CreateCoreWebView2Controller", [](ICoreWebView2Environment10* This, HWND parent,
                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
    log("environment CreateCoreWebView2Controller");
    return createController(This, parent, h);
  });
  v.CreateCoreWebView2ControllerOptions = guarded("CreateCoreWebView2ControllerOptions", [](ICoreWebView2Environment10*, ICoreWebView2ControllerOptions** out) -> HRESULT {
    log("environment CreateCoreWebView2ControllerOptions");
    *out = as<ICoreWebView2ControllerOptions>(runtime_kit::makeControllerOptions());
    return S_OK;
  });
  v.CreateCoreWebView2ControllerWithOptions = guarded("CreateCoreWebView2ControllerWithOptions", [](ICoreWebView2Environment10* This, HWND parent, ICoreWebView2ControllerOptions* o,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
    auto* options = runtime_kit::self<runtime_kit::ControllerOptions>(o);
    log("environment CreateCoreWebView2ControllerWithOptions private=" + flag(options->privateMode) + " background=" +
        (options->hasBackground ? colour(options->background) : "none"));
    return createController(This, parent, h);
  });
  v.add_BrowserProcessExited = guarded("add_BrowserProcessExited", [](ICoreWebView2Environment10* This,
      ICoreWebView2BrowserProcessExitedEventHandler* h, EventRegistrationToken* token) -> HRESULT {
    log("environment add_BrowserProcessExited");
    return runtime_kit::self<Environment>(This)->handlers.add("BrowserProcessExited", h, token);
  });
  v.remove_BrowserProcessExited = guarded("remove_BrowserProcessExited", [](ICoreWebView2Environment10* This,
      EventRegistrationToken token) -> HRESULT {
    log("environment remove_BrowserProcessExited");
    runtime_kit::self<Environment>(This)->handlers.remove("BrowserProcessExited", token);
    return S_OK;
  });
  v.CreateWebResourceResponse = guarded("CreateWebResourceResponse", [](ICoreWebView2Environment10*, IStream* content, int status, LPCWSTR reason,
                                   LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
    *out = as<ICoreWebView2WebResourceResponse>(runtime_kit::makeResponse(content, status, reason, headers));
    return S_OK;
  });
  return v;
}();

// Reads the options object the loader was handed, through each options interface it offers, in their order; the
// lines read are the options' mark, which browsers on one user data folder compare.
std::string logOptions(IUnknown* options) {
  std::string all;
  auto note = [&all](const std::string& line) {
    log(line);
    all += line + "\n";
  };
  if (!options) {
    note("options: none");
    return all;
  }
  auto text = [](HRESULT hr, LPWSTR value) {
    std::string out = SUCCEEDED(hr) ? escape(narrow(value)) : "(failed)";
    CoTaskMemFree(value);
    return out;
  };
  ICoreWebView2EnvironmentOptions* o1 = nullptr;
  if (FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions, reinterpret_cast<void**>(&o1)))) {
    note("options: no ICoreWebView2EnvironmentOptions");
    return all;
  }
  LPWSTR s = nullptr;
  BOOL b = FALSE;
  HRESULT hr = o1->lpVtbl->get_AdditionalBrowserArguments(o1, &s);
  note("option AdditionalBrowserArguments=" + text(hr, s));
  hr = o1->lpVtbl->get_Language(o1, &s);
  note("option Language=" + text(hr, s));
  hr = o1->lpVtbl->get_TargetCompatibleBrowserVersion(o1, &s);
  note("option TargetCompatibleBrowserVersion=" + text(hr, s));
  o1->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(o1, &b);
  note("option AllowSingleSignOnUsingOSPrimaryAccount=" + flag(b));
  o1->lpVtbl->Release(o1);
#define READ_OPTION(version, getter, type, render)                                                            \
  if (ICoreWebView2EnvironmentOptions##version* o = nullptr;                                                  \
      SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions##version,        \
                                                reinterpret_cast<void**>(&o)))) {                             \
    type value{};                                                                                             \
    o->lpVtbl->get_##getter(o, &value);                                                                       \
    note("option " #getter "=" + render(value));                                                              \
    o->lpVtbl->Release(o);                                                                                    \
  }
  auto number = [](auto v) { return std::to_string(static_cast<long long>(v)); };
  READ_OPTION(2, ExclusiveUserDataFolderAccess, BOOL, flag)
  READ_OPTION(3, IsCustomCrashReportingEnabled, BOOL, flag)
  READ_OPTION(5, EnableTrackingPrevention, BOOL, flag)
  READ_OPTION(6, AreBrowserExtensionsEnabled, BOOL, flag)
  READ_OPTION(7, ChannelSearchKind, COREWEBVIEW2_CHANNEL_SEARCH_KIND, number)
  READ_OPTION(7, ReleaseChannels, COREWEBVIEW2_RELEASE_CHANNELS, number)
  READ_OPTION(8, ScrollBarStyle, COREWEBVIEW2_SCROLLBAR_STYLE, number)
#undef READ_OPTION
  if (ICoreWebView2EnvironmentOptions4* o = nullptr;
      SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&o)))) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    o->lpVtbl->GetCustomSchemeRegistrations(o, &count, &list);
    for (UINT32 i = 0; i < count; ++i) list[i]->lpVtbl->Release(list[i]);
    CoTaskMemFree(list);
    note("option CustomSchemeRegistrations=" + std::to_string(count));
    o->lpVtbl->Release(o);
  }
  return all;
}

}  // namespace

// The runtime's entry point, as WebView2's loaders call it: whether a loader other than the runtime's own calls,
// the kind of runtime (0 installed, 1 a fixed folder), the user data folder, the options object and the handler.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool customLoader, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (insideProcessFailed) log("entry called inside the ProcessFailed handler");
  log("entry custom-loader=" + flag(customLoader) + " runtime-type=" + std::to_string(runtimeType) +
      " user-data-folder=" + narrow(userDataFolder));
  // The library stays for the life of the process, whoever loaded it: its objects outlive this call.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &self);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  log("module " + narrow(path));
  const std::string optionLines = logOptions(options);
  if (!handler) return E_INVALIDARG;
  if (!taskWindow) {
    WNDCLASSW k{};
    k.lpfnWndProc = taskProc;
    k.hInstance = GetModuleHandleW(nullptr);
    k.lpszClassName = L"Test Runtime Tasks";
    RegisterClassW(&k);
    taskWindow = CreateWindowExW(0, L"Test Runtime Tasks", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  }
  handler->lpVtbl->AddRef(handler);
  std::shared_ptr<Browser> browser;
  const HRESULT refused = browserFor(userDataFolder ? userDataFolder : L"", optionLines, browser);
  if (FAILED(refused)) {
    later([handler, refused] {
      char line[64];
      std::snprintf(line, sizeof line, "environment failed: 0x%08lX", static_cast<unsigned long>(refused));
      log(line);
      handler->lpVtbl->Invoke(handler, refused, nullptr);
      handler->lpVtbl->Release(handler);
    });
    return S_OK;
  }
  auto* e = make<Environment>(&environmentVtbl, runtime_kit::environmentInterfaces());
  e->browser = browser;
  if (browser->ours) {
    e->refs++;  // the browser's own reference, until it has ended
    browser->environments.push_back(e);
  }
  later([handler, e] {
    log("environment created");
    handler->lpVtbl->Invoke(handler, S_OK, as<ICoreWebView2Environment>(e));
    handler->lpVtbl->Release(handler);
    release(e);
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
