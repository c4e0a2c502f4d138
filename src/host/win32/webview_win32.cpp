#include "host/win32/webview_win32.hpp"

#include "host/win32/sdk/webview2.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "app/build_config.hpp"
#include "base/report.hpp"
#include "host/page_driver.hpp"
#include "host/local_origin.hpp"
#include "host/webview_host.hpp"
#include "host/win32/com.hpp"
#include "host/win32/drop_target_win32.hpp"
#include "host/win32/helpers.hpp"
#include "host/win32/webview2_loader.hpp"
#include "host/win32/webview2_options.hpp"

namespace quarvel {

using win32::ComPtr;

namespace {

constexpr wchar_t kHostClass[] = L"Shell Webview Host";
constexpr UINT_PTR kFollowSubclass = 0x5157;  // the id of the subclass that keeps the web view on its window
constexpr UINT_PTR kPolicyTimers = 0x5158;    // the window's timers of the page policy: this id and the next
                                              // PagePolicy::kTimers - 1, one per PagePolicy::Timer

UINT_PTR timerId(PagePolicy::Timer timer) { return kPolicyTimers + static_cast<UINT_PTR>(timer); }

bool installedRuntimeFound = false;  // computed once, when the window shell starts

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// The first script of every document on a runtime whose filters see only the main frame and frames of its origin
// (without ICoreWebView2_22, AddWebResourceRequestedFilter "will cause the WebResourceRequested event to fire only
// for the main frame and its same-origin iframes"). A request to the command endpoint from any other frame would
// never reach the shell: the runtime would send it to the network, invoke key and all. So every frame but the top
// one takes the page's fetch here, before the bridge script takes it, and refuses the endpoint's addresses as a
// failed request, without sending anything; the bridge then posts its calls, which never leave the process. Only
// values taken now, before any of the page's scripts runs, are used, and anything that cannot be read is refused.
// (Which frames the runtime counts as same-origin is its own affair: the top document alone is certain.)
std::string frameEndpointGuard(const std::string& schemePart) {
  return R"JS((function () {
  if (window === window.top) return;
  const page = window;
  const nativeFetch = window.fetch;
  const NativeRequest = window.Request;
  const NativeURL = window.URL;
  const NativeTypeError = TypeError;
  const apply = Reflect.apply;
  const rejected = Promise.reject.bind(Promise);
  const requestUrl = Object.getOwnPropertyDescriptor(NativeRequest.prototype, 'url').get;
  const hrefOf = Object.getOwnPropertyDescriptor(NativeURL.prototype, 'href').get;
  const startsWith = Function.prototype.call.bind(String.prototype.startsWith);
  const baseOf = Object.getOwnPropertyDescriptor(Node.prototype, 'baseURI').get;
  const doc = document;
  const endpoint = ')JS" + schemePart + R"JS(://ipc.';
  function fetch(input, init) {
    let address = null;
    try {
      const given = input instanceof NativeRequest ? apply(requestUrl, input, []) : input;
      address = apply(hrefOf, new NativeURL(given, apply(baseOf, doc, [])), []);
    } catch (e) {
      address = null;
    }
    if (address === null || startsWith(address, endpoint))
      return rejected(new NativeTypeError('the command endpoint cannot be reached from this frame'));
    return apply(nativeFetch, page, arguments.length < 2 ? [input] : [input, init]);
  }
  page.fetch = fetch;
})();)JS";
}

// A request body, read in chunks of 1024 bytes to its end or until it is past the request limit.
RequestBody readStream(IStream* stream) {
  RequestBody out;
  if (!stream) return out;
  std::uint8_t chunk[1024];
  while (true) {
    ULONG n = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &n);
    if (FAILED(hr) || n == 0 || !out.append(chunk, n) || hr == S_FALSE) break;
  }
  return out;
}

// A response body as a read-only stream over its bytes. The runtime reads it on a thread of its own once the
// request's deferral is completed, and asks for a stream that is agile ("Stream should be agile or be created
// from a background thread to prevent performance impact to the UI thread": ICoreWebView2WebResourceResponse::
// get_Content); so this one is, through the free-threaded marshaller, and never changes after it is made: any
// thread may read it, each read under its lock.
class BodyStream final : public IStream, public IAgileObject {
 public:
  explicit BodyStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~BodyStream() {
    if (marshaller_) marshaller_->Release();
  }
  bool makeAgile() { return SUCCEEDED(CoCreateFreeThreadedMarshaler(static_cast<IStream*>(this), &marshaller_)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
      *out = static_cast<IStream*>(this);
    } else if (iid == IID_IAgileObject) {
      *out = static_cast<IAgileObject*>(this);
    } else if (iid == IID_IMarshal && marshaller_) {
      return marshaller_->QueryInterface(iid, out);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG size, ULONG* read) override {
    return win32::comBarrier([&]() -> HRESULT {
      if (!into) return STG_E_INVALIDPOINTER;
      std::lock_guard<std::mutex> hold(lock_);
      const std::size_t n = std::min<std::size_t>(size, bytes_.size() - std::min(at_, bytes_.size()));
      if (n) std::memcpy(into, bytes_.data() + at_, n);
      at_ += n;
      if (read) *read = static_cast<ULONG>(n);
      return n < size ? S_FALSE : S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return win32::comBarrier([&]() -> HRESULT {
      std::lock_guard<std::mutex> hold(lock_);
      const long long base = origin == STREAM_SEEK_SET   ? 0
                             : origin == STREAM_SEEK_CUR ? static_cast<long long>(at_)
                             : origin == STREAM_SEEK_END ? static_cast<long long>(bytes_.size())
                                                         : -1;
      if (base < 0) return STG_E_INVALIDFUNCTION;
      const long long to = base + move.QuadPart;
      if (to < 0) return STG_E_INVALIDFUNCTION;
      at_ = static_cast<std::size_t>(to);
      if (position) position->QuadPart = static_cast<ULONGLONG>(to);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    stat->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::atomic<long> refs_{1};
  IUnknown* marshaller_ = nullptr;
  std::mutex lock_;
  const std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// A response body as an agile stream; none for an empty body, or when the stream cannot be made.
ComPtr<IStream> memoryStream(const std::vector<std::uint8_t>& body) {
  ComPtr<IStream> stream;
  if (body.empty()) return stream;
  auto* made = new (std::nothrow) BodyStream(body);
  if (!made) return stream;
  if (made->makeAgile()) stream.Attach(made);
  else made->Release();
  return stream;
}

}  // namespace

/// The web view of one window, shared with the application's web view store (which holds it weakly).
///
/// WebView2's objects are single-threaded: each is called, AddRef'd and released only on the thread that made it,
/// here the main thread. Nothing that travels to another thread (scheme responders, posted work) carries one;
/// a request awaiting its answer is kept in `pending_` under a number, and only the number travels.
class Win32Webview : public WebviewContext, public std::enable_shared_from_this<Win32Webview>, private PageVerbs {
 public:
  Win32Webview(HWND window, std::string windowLabel, WebviewSetup setup, const WindowSpec& spec, bool dark,
               std::shared_ptr<MainThread> main, std::function<void(WindowEvent)> windowEvent)
      : window_(window),
        windowLabel_(std::move(windowLabel)),
        setup_(std::move(setup)),
        spec_(spec),
        dark_(dark),
        main_(std::move(main)),
        windowEvent_(std::move(windowEvent)) {}
  ~Win32Webview() override {
    // The last reference may go on another thread; the WebView2 objects, the window subclass and COM belong to the
    // main thread, so they are handed to it. Without a loop to take them the process is ending, and they are left.
    auto* left = new Remains{window_,
                             host_,
                             std::move(dropTargets_),
                             std::move(webview_),
                             std::move(controller_),
                             std::move(pending_),
                             std::move(environment_),
                             followBox_,
                             oleInitialised_,
                             comInitialised_};
    if (main_->isCurrent()) {
      left->release();
      delete left;
    } else {
      main_->post([left] {
        left->release();
        delete left;
      });
    }
  }

  const std::string& label() const override { return setup_.label; }
  const std::string& windowLabel() const override { return windowLabel_; }

  bool evaluateScript(std::string script) const override {
    if (main_->isCurrent()) return execute(script);
    std::weak_ptr<const Win32Webview> weak = shared_from_this();
    return main_->post([weak, script = std::move(script)] {
      if (auto self = weak.lock()) self->execute(script);
    });
  }

  /// Removes the web view from its window: the controller is closed and the host window destroyed; the window
  /// stays, showing its own background. Scripts sent afterwards go nowhere. Requests still awaiting an answer
  /// fail first, as a network error would; after the browser process ended (`browserGone`) its objects are
  /// closed and take no answer, so they are only let go. Their responders later find nothing to answer.
  void close(bool browserGone = false) {
    main_->assertCurrent();
    for (HWND target : dropTargets_) RevokeDragDrop(target);
    dropTargets_.clear();
    std::map<std::uint64_t, PendingRequest> pending = std::move(pending_);
    pending_.clear();
    if (!browserGone)
      for (auto& [number, held] : pending) {
        fail(held.environment.Get(), held.args.Get());
        held.deferral->Complete();
      }
    pending.clear();
    webview_.Reset();
    if (controller_) {
      controller_->Close();
      controller_.Reset();
    }
    environment_.Reset();
    if (host_ && IsWindow(host_)) DestroyWindow(host_);
    host_ = nullptr;
  }

  // A process behind the web view failed. Only two kinds leave something to do: the main frame's render process
  // exited (the page is dead), and the browser process exited (every object of the environment is closed). A GPU,
  // utility, sandbox helper, plugin or frame process is recreated by the runtime itself, and an unresponsive
  // renderer is reported every few seconds until it recovers or exits; none of them needs the page loaded again.
  // (COREWEBVIEW2_PROCESS_FAILED_KIND, in WebView2's reference for ICoreWebView2ProcessFailedEventArgs.)
  void webProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    main_->assertCurrent();
    if (!webview_) return;  // removed from the window (window.close()): nothing to bring back
    const ProcessGoneKind gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED    ? ProcessGoneKind::Page
                                 : kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ? ProcessGoneKind::Engine
                                                                                                   : ProcessGoneKind::Other;
    if (gone == ProcessGoneKind::Other) return;
    std::string address;
    LPWSTR source = nullptr;
    if (gone == ProcessGoneKind::Page && SUCCEEDED(webview_->get_Source(&source)))
      address = win32::narrow(win32::takeTaskString(source));
    page_.processGone(gone, address);
  }

  // ---- The page driver's verbs, done in the runtime. A web view removed from its window does nothing.

  // A failed navigation is returned (the first page's is a failure of the creation).
  Result<void> load(const std::string& address) override {
    if (!webview_) return {};
    if (HRESULT hr = webview_->Navigate(win32::widen(address).c_str()); FAILED(hr))
      return win32::comError("navigating to the page", hr);
    return {};
  }

  // The runtime gives a document made from text no address of its own: its "Try again" link carries it.
  void showDocument(const std::string& html, const std::string&) override {
    if (webview_) webview_->NavigateToString(win32::widen(html).c_str());
  }

  void runScript(std::string_view script) override { execute(std::string(script)); }

  // Asked only by load watching, which is off here: the runtime shows its own progress and error pages.
  void showConnecting(bool) override {}

  void makeAgain(const std::string& address) override { browserExited(address); }

  void startTimer(Timer timer, std::chrono::milliseconds delay) override {
    SetTimer(window_, timerId(timer), static_cast<UINT>(delay.count()), nullptr);
  }
  void stopTimer(Timer timer) override { KillTimer(window_, timerId(timer)); }

  // The runtime has no setting that draws with less of the disk once it runs, and the disk is not judged here.
  void useLeastDisk(bool) override {}

  // The browser process is gone and the web view with it. It is made again from a task of the loop, never
  // inside the event's handler: the creation waits on nested message loops, which must not run inside a
  // callback of the runtime. And only once the runtime says the old browser process has exited: until then it
  // holds the user data folder ("BrowserProcessExited ... is raised ... after all resources have been released
  // (including the user data folder)", ICoreWebView2Environment5::add_BrowserProcessExited), and a new browser
  // process on the same folder cannot start. The two events come in either order ("both BrowserProcessExited and
  // ProcessFailed events are raised, but the order is not guaranteed"). A runtime without the event is not
  // waited for.
  void browserExited(std::string address) {
    if (recreationPosted_ || recreationAwaited_) return;
    report("the browser process of web view " + setup_.label + " ended; making the web view again");
    recreationAddress_ = std::move(address);
    if (browserExitReported_ && !browserProcessExited_) {
      recreationAwaited_ = true;
      return;
    }
    postRecreation();
  }

  void postRecreation() {
    recreationAwaited_ = false;
    recreationPosted_ = true;
    std::weak_ptr<Win32Webview> weak = weak_from_this();
    main_->post([weak, address = recreationAddress_] {
      if (auto self = weak.lock()) self->recreate(address);
    });
  }

  // The browser process of the environment `generation` has exited and let its user data folder go.
  void browserProcessGone(std::uint64_t generation, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 pid) {
    main_->assertCurrent();
    if (generation != environmentGeneration_) return;
    browserProcessExited_ = true;
    report("the browser process " + std::to_string(pid) + " of web view " + setup_.label + " has exited (" +
           (kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED ? "failed" : "normally") + ")");
    if (recreationAwaited_) postRecreation();
  }

  void recreate(const std::string& address);

  // The page-load hook: a navigation completed, the page policy's news of a load that went ahead. With the
  // runtime's own error pages nothing of the policy waits on a load's start, so its end is where it is told, for
  // the navigations that loaded a page (win32::isPageLoad).
  void navigationCompleted(std::optional<UINT64> navigation, bool success, int httpStatus) {
    const bool errorPage = navigation && navigation == errorPageNavigation_;
    if (!webview_ || !win32::isPageLoad(success, httpStatus, errorPage)) return;
    LPWSTR source = nullptr;
    std::string address;
    if (SUCCEEDED(webview_->get_Source(&source))) address = win32::narrow(win32::takeTaskString(source));
    page_.loadStarted(address);
  }

  // The content of a navigation began to load; an error page of the runtime's own is remembered by its navigation.
  void contentLoading(UINT64 navigation, bool errorPage) {
    if (errorPage) errorPageNavigation_ = navigation;
  }

  // The navigation hook: this program refuses no page.
  static bool navigationAllowed(std::string_view) { return true; }

  // One WebResourceRequested event: a request for one of the shell's schemes is converted, handed to its
  // handler and answered through a deferral; anything else is left to the web view. Every event is raised for
  // the shell's own filters, so when the request, its address or the deferral cannot be had it is still answered
  // (500, as a failed request) rather than left to go to the network.
  HRESULT resourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    main_->assertCurrent();
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&uri))) {
      fail(environment_.Get(), args);
      return S_OK;
    }
    const std::string address = win32::narrow(win32::takeTaskString(uri));
    const SchemeHandler* handler = nullptr;
    for (const auto& [name, schemeHandler] : {std::pair{"shell", &setup_.shellScheme}, std::pair{"ipc", &setup_.ipcScheme}})
      if (address.rfind(schemePart_ + "://" + name + ".", 0) == 0) handler = schemeHandler;
    if (!handler || !*handler) return S_OK;

    SchemeRequest r;
    LPWSTR method = nullptr;
    if (SUCCEEDED(request->get_Method(&method))) r.method = win32::narrow(win32::takeTaskString(method));
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
    if (SUCCEEDED(request->get_Headers(&headers)) && SUCCEEDED(headers->GetIterator(&it))) {
      BOOL has = FALSE;
      while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
        LPWSTR name = nullptr, value = nullptr;
        if (SUCCEEDED(it->GetCurrentHeader(&name, &value)))
          r.headers.emplace(win32::narrow(win32::takeTaskString(name)), win32::narrow(win32::takeTaskString(value)));
        BOOL more = FALSE;
        if (FAILED(it->MoveNext(&more)) || !more) break;
      }
    }
    ComPtr<IStream> content;
    if (SUCCEEDED(request->get_Content(&content))) r.body = readStream(content.Get());
    r.url = toInternalForm(address, {"shell", "ipc"});
    // A request that cannot be an HTTP request is answered at once, before a deferral is taken.
    if (!isHttpRequest(r)) {
      answer(environment_.Get(), args, badRequestResponse());
      return S_OK;
    }

    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(&deferral)) || !deferral) {
      fail(environment_.Get(), args);
      return S_OK;
    }
    const std::uint64_t number = nextRequest_++;
    pending_.emplace(number, PendingRequest{environment_, args, std::move(deferral)});
    // The responder may be copied and dropped on any thread: it carries the web view weakly and the number.
    std::weak_ptr<Win32Webview> weak = weak_from_this();
    SchemeResponder responder(main_, [weak, number](std::optional<SchemeResponse> response) {
      if (auto self = weak.lock()) self->finishRequest(number, response);
    });
    (*handler)(std::move(r), std::move(responder));
    return S_OK;
  }

  // Main thread: the answer to a held request, or the failure of one nobody answered.
  void finishRequest(std::uint64_t number, const std::optional<SchemeResponse>& response) {
    main_->assertCurrent();
    auto at = pending_.find(number);
    if (at == pending_.end()) return;  // the web view was closed or made again since
    PendingRequest held = std::move(at->second);
    pending_.erase(at);
    if (response) {
      answer(held.environment.Get(), held.args.Get(), *response);
    } else {
      fail(held.environment.Get(), held.args.Get());
    }
    held.deferral->Complete();
  }

  // A request nobody answers fails as a network error would: a bare response without the CORS permission that
  // every page of the service needs to read it, so the page's fetch rejects; it carries no body and no header.
  static void fail(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceResponse> made;
    if (environment &&
        SUCCEEDED(environment->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"", &made)))
      args->put_Response(made.Get());
  }

  // Sets the response on the event: the status with its reason phrase, the header lines and the body; a
  // response that cannot be made becomes 400 "Bad Request" with no body.
  static void answer(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                     const SchemeResponse& response) {
    if (!environment) return;
    ComPtr<ICoreWebView2WebResourceResponse> made;
    const ComPtr<IStream> body = memoryStream(response.body);
    const std::wstring lines = win32::widen(responseHeaderLines(response));
    if (response.body.empty() == !body &&
        SUCCEEDED(environment->CreateWebResourceResponse(body.Get(), response.status, win32::widen(httpReasonPhrase(response.status)).c_str(),
                                                         lines.c_str(), &made))) {
      args->put_Response(made.Get());
      return;
    }
    if (SUCCEEDED(environment->CreateWebResourceResponse(nullptr, 400, L"Bad Request", L"", &made)))
      args->put_Response(made.Get());
  }

  bool execute(const std::string& script) const {
    if (!webview_) return false;
    auto done = win32::callback<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; });
    return SUCCEEDED(webview_->ExecuteScript(win32::widen(script).c_str(), done.Get()));
  }

  // The window's messages the web view follows: its client area, minimising and restoring, its position on the
  // screen, the focus, and its end. The subclass holds the web view weakly.
  static LRESULT CALLBACK follow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    LRESULT result = 0;
    callbackBarrier([&] {
      auto self = reinterpret_cast<std::weak_ptr<Win32Webview>*>(data)->lock();
      if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, follow, kFollowSubclass);
        if (self && self->followBox_ == reinterpret_cast<std::weak_ptr<Win32Webview>*>(data)) self->followBox_ = nullptr;
        delete reinterpret_cast<std::weak_ptr<Win32Webview>*>(data);
        result = DefSubclassProc(hwnd, msg, wp, lp);
        return;
      }
      result = self ? followMessage(hwnd, msg, wp, lp, self.get()) : DefSubclassProc(hwnd, msg, wp, lp);
    });
    return result;
  }
  static LRESULT followMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, Win32Webview* self) {
    switch (msg) {
      case WM_SIZE:
        // A minimised window's web view is told it is hidden, so the page may throttle; restored, it is shown.
        if (wp == SIZE_MINIMIZED) {
          self->setMinimised(true);
        } else {
          self->setMinimised(false);
          self->fitToWindow();
        }
        break;
      case WM_MOVE:
      case WM_MOVING:
        if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_ACTIVATE: {
        // Activated (and not minimised), the window's keyboard focus goes into the web view, once the default
        // procedure has given it to the window.
        const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
        if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp) && self->controller_)
          self->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return result;
      }
      case WM_SETFOCUS:
        // The focus given to the window itself goes on into the web view.
        if (self->controller_) self->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        break;
      case WM_TIMER: {
        if (wp < kPolicyTimers || wp >= kPolicyTimers + PagePolicy::kTimers) break;
        KillTimer(hwnd, wp);
        // The view is never busy to the policy here: only the load half, off on this engine, asks.
        self->page_.timerFired(static_cast<PagePolicy::Timer>(wp - kPolicyTimers), false);
        return 0;
      }
      case WM_DESTROY:
        for (std::size_t t = 0; t < PagePolicy::kTimers; ++t) KillTimer(hwnd, kPolicyTimers + t);
        self->window_ = nullptr;
        self->close();
        break;
      default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
  }

  void setMinimised(bool minimised) {
    if (minimised == minimised_) return;
    minimised_ = minimised;
    if (controller_) controller_->put_IsVisible(minimised ? FALSE : static_cast<BOOL>(spec_.visible));
  }

  void fitToWindow() {
    RECT client{};
    GetClientRect(window_, &client);
    if (controller_) controller_->put_Bounds(client);
    if (host_) MoveWindow(host_, 0, 0, client.right, client.bottom, TRUE);
  }

  struct PendingRequest {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };

  // What a web view leaves for the main thread when it goes: released there in the order COM needs (the objects
  // and the environment first, then OLE and COM themselves).
  struct Remains {
    HWND window, host;
    std::vector<HWND> dropTargets;
    ComPtr<ICoreWebView2> webview;
    ComPtr<ICoreWebView2Controller> controller;
    std::map<std::uint64_t, PendingRequest> pending;
    ComPtr<ICoreWebView2Environment> environment;
    std::weak_ptr<Win32Webview>* followBox;
    bool ole, com;
    void release() {
      if (followBox && window && IsWindow(window)) {
        RemoveWindowSubclass(window, follow, kFollowSubclass);
        delete followBox;
      }
      for (HWND target : dropTargets) RevokeDragDrop(target);
      pending.clear();
      webview.Reset();
      if (controller) controller->Close();
      controller.Reset();
      environment.Reset();
      if (host && IsWindow(host)) DestroyWindow(host);
      if (ole) OleUninitialize();
      if (com) CoUninitialize();
    }
  };

  HWND window_;
  std::string windowLabel_;
  WebviewSetup setup_;
  WindowSpec spec_;
  bool dark_;
  std::shared_ptr<MainThread> main_;
  std::function<void(WindowEvent)> windowEvent_;
  std::string schemePart_ = "http";
  HWND host_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::optional<Color> background_;
  std::vector<HWND> dropTargets_;
  std::map<std::uint64_t, PendingRequest> pending_;
  std::uint64_t nextRequest_ = 1;
  std::weak_ptr<Win32Webview>* followBox_ = nullptr;  // the subclass's reference, owned by the subclass
  bool comInitialised_ = false;
  bool oleInitialised_ = false;
  bool minimised_ = false;
  bool recreationPosted_ = false;
  bool recreationAwaited_ = false;      // made again once the old browser process has exited
  std::string recreationAddress_;
  std::uint64_t environmentGeneration_ = 0;  // the environment the browser-exit reports are about
  bool browserExitReported_ = false;    // the environment reports its browser process's exit
  bool browserProcessExited_ = false;   // ... and it has
  std::optional<UINT64> errorPageNavigation_;  // the last navigation whose content was the runtime's error page
  // A failed load is the runtime's to show, as its own error page; the disk is not judged here.
  PageDriver page_{{.offlinePage = setup_.offlinePage, .answersLoadFailures = false}, setup_.label, *this};
};

namespace {

// What an asynchronous creation step's completion handler delivers. The handler holds it, not the waiting frame:
// a wait cut short (a quit message) returns while the runtime still holds the handler and may call it later.
template <class T>
struct Completion {
  bool done = false;
  HRESULT result = E_FAIL;
  ComPtr<T> value;
};

// The host sequence's steps on WebView2.
class Win32Engine : public WebviewEngine {
 public:
  Win32Engine(Win32Webview& self, bool visible) : self_(self), visible_(visible) {}

  bool runtimeAvailable() const override { return installedRuntimeFound; }

  void showMissingRuntimeDialog(std::string_view downloadUrl) override {
    const win32::MissingRuntimeDialog d = win32::missingRuntimeDialog(downloadUrl);
    const std::wstring title = win32::widen(d.title), content = win32::widen(d.content), link = win32::widen(d.link);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = content.c_str();
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&link);
    config.pfCallback = [](HWND, UINT msg, WPARAM, LPARAM lp, LONG_PTR data) -> HRESULT {
      // Only the configured download address is ever opened, whatever the dialog reports as clicked.
      if (msg == TDN_HYPERLINK_CLICKED && lp &&
          std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == *reinterpret_cast<const std::wstring*>(data))
        ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lp), nullptr, nullptr, SW_SHOWNORMAL);
      return S_OK;
    };
    // ShellExecuteW may hand the link to shell extensions that are COM objects, so COM is initialised on this
    // thread (as a single-threaded apartment) while the dialog can open it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int button = 0;
    TaskDialogIndirect(&config, &button, nullptr, nullptr);
    if (SUCCEEDED(com)) CoUninitialize();
  }

  // The environment, the controller with its background, the profile's colour scheme, then the settings.
  // `automation` has no WebView2 form: what it would open up inside the runtime is not settled, so it changes
  // nothing here; the cache folder is the runtime's own, inside the user data folder.
  Result<void> create(const WebviewOptions& options) override {
    if (auto r = createEnvironment(options); !r) return r;
    if (auto r = createController(options.background, options.privateMode); !r) return r;
    setPreferredColorScheme(options.darkColorScheme);
    return applySettings(options.settings);
  }

  // COM, the host window, then the environment with every option interface the options object offers.
  Result<void> createEnvironment(const WebviewOptions& view) {
    const win32::EnvironmentOptions o = win32::environmentOptions(view);
    // Once per web view: a web view made again after its browser process ended is already in the apartment.
    if (!self_.comInitialised_) {
      const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (FAILED(hr)) return win32::comError("initialising COM", hr);
      self_.comInitialised_ = true;
    }
    if (auto r = createHostWindow(); !r) return r;

    auto options = Microsoft::WRL::Make<CoreWebView2EnvironmentOptions>();
    if (!options) return Error{"creating the web view's environment options failed"};
    options->put_AdditionalBrowserArguments(win32::widen(o.additionalBrowserArguments).c_str());
    options->put_Language(win32::widen(o.language).c_str());
    options->put_TargetCompatibleBrowserVersion(win32::widen(o.targetCompatibleBrowserVersion).c_str());
    options->put_AllowSingleSignOnUsingOSPrimaryAccount(o.allowSingleSignOnUsingOSPrimaryAccount);
    if (ComPtr<ICoreWebView2EnvironmentOptions2> o2; SUCCEEDED(options.As(&o2)))
      o2->put_ExclusiveUserDataFolderAccess(o.exclusiveUserDataFolderAccess);
    if (ComPtr<ICoreWebView2EnvironmentOptions3> o3; SUCCEEDED(options.As(&o3)))
      o3->put_IsCustomCrashReportingEnabled(o.customCrashReportingEnabled);
    // Options4 carries custom scheme registrations: the shell registers none (its schemes are plain http hosts).
    if (ComPtr<ICoreWebView2EnvironmentOptions5> o5; SUCCEEDED(options.As(&o5)))
      o5->put_EnableTrackingPrevention(o.trackingPreventionEnabled);
    if (ComPtr<ICoreWebView2EnvironmentOptions6> o6; SUCCEEDED(options.As(&o6)))
      o6->put_AreBrowserExtensionsEnabled(o.browserExtensionsEnabled);
    if (ComPtr<ICoreWebView2EnvironmentOptions7> o7; SUCCEEDED(options.As(&o7))) {
      o7->put_ChannelSearchKind(static_cast<COREWEBVIEW2_CHANNEL_SEARCH_KIND>(o.channelSearchKind));
      o7->put_ReleaseChannels(static_cast<COREWEBVIEW2_RELEASE_CHANNELS>(o.releaseChannels));
    }
    if (ComPtr<ICoreWebView2EnvironmentOptions8> o8; SUCCEEDED(options.As(&o8)))
      o8->put_ScrollBarStyle(static_cast<COREWEBVIEW2_SCROLLBAR_STYLE>(o.scrollBarStyle));

    auto state = std::make_shared<Completion<ICoreWebView2Environment>>();
    auto handler = win32::callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [state](HRESULT error, ICoreWebView2Environment* environment) {
          state->done = true;
          state->result = SUCCEEDED(error) && !environment ? E_POINTER : error;
          state->value = environment;
          return S_OK;
        });
    ComPtr<ICoreWebView2EnvironmentOptions> base;
    options.As(&base);
    const HRESULT started =
        win32::createWebviewEnvironment(win32::widen(view.profileFolder), base.Get(), handler.Get());
    if (FAILED(started)) return win32::comError("creating the web view environment", started);
    if (auto r = await("creating the web view environment", *state); !r) return r;
    self_.environment_ = std::move(state->value);
    watchBrowserProcess();
    return {};
  }

  // The new environment's browser process is watched for its exit, where the runtime reports it
  // (ICoreWebView2Environment5, runtimes from 1.0.992).
  void watchBrowserProcess() {
    const std::uint64_t generation = ++self_.environmentGeneration_;
    self_.browserExitReported_ = false;
    self_.browserProcessExited_ = false;
    ComPtr<ICoreWebView2Environment5> e5;
    if (FAILED(self_.environment_.As(&e5))) return;
    std::weak_ptr<Win32Webview> weak = self_.weak_from_this();
    auto exited = win32::callback<ICoreWebView2BrowserProcessExitedEventHandler>(
        [weak, generation](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) {
          COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
          UINT32 pid = 0;
          if (args) {
            args->get_BrowserProcessExitKind(&kind);
            args->get_BrowserProcessId(&pid);
          }
          if (auto self = weak.lock()) self->browserProcessGone(generation, kind, pid);
          return S_OK;
        });
    EventRegistrationToken token{};
    self_.browserExitReported_ = SUCCEEDED(e5->add_BrowserProcessExited(exited.Get(), &token));
  }

  Result<void> createController(std::optional<Color> background, bool incognito) {
    self_.background_ = background;
    auto state = std::make_shared<Completion<ICoreWebView2Controller>>();
    auto handler = win32::callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [state](HRESULT error, ICoreWebView2Controller* controller) {
          state->done = true;
          state->result = SUCCEEDED(error) && !controller ? E_POINTER : error;
          state->value = controller;
          return S_OK;
        });
    HRESULT started = E_FAIL;
    if (ComPtr<ICoreWebView2Environment10> e10; SUCCEEDED(self_.environment_.As(&e10))) {
      ComPtr<ICoreWebView2ControllerOptions> options;
      if (HRESULT hr = e10->CreateCoreWebView2ControllerOptions(&options); FAILED(hr))
        return win32::comError("creating the controller options", hr);
      if (ComPtr<ICoreWebView2ControllerOptions3> o3; background && SUCCEEDED(options.As(&o3)))
        o3->put_DefaultBackgroundColor({background->a, background->r, background->g, background->b});
      if (HRESULT hr = options->put_IsInPrivateModeEnabled(incognito); FAILED(hr))
        return win32::comError("setting the private mode", hr);
      started = e10->CreateCoreWebView2ControllerWithOptions(self_.host_, options.Get(), handler.Get());
    } else {
      started = self_.environment_->CreateCoreWebView2Controller(self_.host_, handler.Get());
    }
    if (FAILED(started)) return win32::comError("creating the web view controller", started);
    if (auto r = await("creating the web view controller", *state); !r) return r;
    self_.controller_ = std::move(state->value);
    if (HRESULT hr = self_.controller_->get_CoreWebView2(&self_.webview_); FAILED(hr) || !self_.webview_)
      return win32::comError("taking the controller's web view", FAILED(hr) ? hr : E_POINTER);
    return {};
  }

  // The profile's colour scheme, then the controller's background colour (the two steps after the controller).
  void setPreferredColorScheme(bool dark) {
    if (ComPtr<ICoreWebView2_13> w13; SUCCEEDED(self_.webview_.As(&w13))) {
      ComPtr<ICoreWebView2Profile> profile;
      if (SUCCEEDED(w13->get_Profile(&profile)) && profile)
        profile->put_PreferredColorScheme(dark ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                               : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
    }
    if (const auto& c = self_.background_) {
      if (ComPtr<ICoreWebView2Controller2> c2; SUCCEEDED(self_.controller_.As(&c2)))
        c2->put_DefaultBackgroundColor({c->a, c->r, c->g, c->b});
    }
  }

  // Each setting on the settings interface that carries it, in order; one the runtime lacks is skipped, and the
  // first one refused ends the creation.
  Result<void> applySettings(const WebviewSettings& s) {
    if (FAILED(self_.webview_->get_Settings(&settings_)) || !settings_)
      return Error{"the web view's settings could not be had"};
    const auto flag = [](bool on) -> BOOL { return on ? TRUE : FALSE; };
    Result<void> r;
    put<ICoreWebView2Settings>(r, "IsStatusBarEnabled", [&](auto* i) { return i->put_IsStatusBarEnabled(flag(s.statusBar)); });
    put<ICoreWebView2Settings>(r, "AreDefaultContextMenusEnabled",
                               [&](auto* i) { return i->put_AreDefaultContextMenusEnabled(flag(s.defaultContextMenus)); });
    put<ICoreWebView2Settings>(r, "IsZoomControlEnabled", [&](auto* i) { return i->put_IsZoomControlEnabled(flag(s.zoomControl)); });
    put<ICoreWebView2Settings>(r, "AreDevToolsEnabled", [&](auto* i) { return i->put_AreDevToolsEnabled(flag(s.devTools)); });
    put<ICoreWebView2Settings>(r, "IsScriptEnabled", [&](auto* i) { return i->put_IsScriptEnabled(flag(s.script)); });
    if (s.userAgent) {
      const std::wstring agent = win32::widen(*s.userAgent);
      put<ICoreWebView2Settings2>(r, "UserAgent", [&](auto* i) { return i->put_UserAgent(agent.c_str()); });
    }
    put<ICoreWebView2Settings4>(r, "IsGeneralAutofillEnabled",
                                [&](auto* i) { return i->put_IsGeneralAutofillEnabled(flag(s.generalAutofill)); });
    put<ICoreWebView2Settings5>(r, "IsPinchZoomEnabled", [&](auto* i) { return i->put_IsPinchZoomEnabled(flag(s.pinchZoom)); });
    put<ICoreWebView2Settings6>(r, "IsSwipeNavigationEnabled",
                                [&](auto* i) { return i->put_IsSwipeNavigationEnabled(flag(s.swipeNavigation)); });
    put<ICoreWebView2Settings9>(r, "IsNonClientRegionSupportEnabled",
                                [&](auto* i) { return i->put_IsNonClientRegionSupportEnabled(flag(s.nonClientRegionSupport)); });
    return r;
  }

  // One setting on the settings interface `I` that carries it, unless an earlier one was refused: skipped when the
  // runtime lacks `I`, and `r` the error naming `property` when the runtime refuses it.
  template <class I, class Call>
  void put(Result<void>& r, std::string_view property, Call call) {
    ComPtr<I> at;
    if (!r || FAILED(settings_.As(&at))) return;
    if (FAILED(call(at.Get()))) r = win32::settingFailed(property);
  }

  Result<void> installHandlers() override {
    ICoreWebView2* w = self_.webview_.Get();
    // The handlers hold the web view weakly: a late event after it is gone does nothing.
    std::weak_ptr<Win32Webview> weak = self_.weak_from_this();
    EventRegistrationToken token{};
    // window.close(): the web view leaves the window, the window stays.
    auto close = win32::callback<ICoreWebView2WindowCloseRequestedEventHandler>([weak](ICoreWebView2*, IUnknown*) {
      if (auto self = weak.lock()) self->close();
      return S_OK;
    });
    if (HRESULT hr = w->add_WindowCloseRequested(close.Get(), &token); FAILED(hr))
      return win32::comError("installing the close handler", hr);
    // The page-load hook: the new document's content begins to load (the runtime's error page or not), then the
    // navigation completes, with or without success and an answer of the server's.
    auto loading = win32::callback<ICoreWebView2ContentLoadingEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
          UINT64 navigation = 0;
          BOOL errorPage = FALSE;
          if (!args || FAILED(args->get_NavigationId(&navigation)) || FAILED(args->get_IsErrorPage(&errorPage)))
            return S_OK;  // nothing known of it: a load like any other
          if (auto self = weak.lock()) self->contentLoading(navigation, errorPage != FALSE);
          return S_OK;
        });
    if (HRESULT hr = w->add_ContentLoading(loading.Get(), &token); FAILED(hr))
      return win32::comError("installing the content-loading handler", hr);
    auto completed = win32::callback<ICoreWebView2NavigationCompletedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
          std::optional<UINT64> navigation;
          BOOL success = TRUE;
          int httpStatus = 0;
          if (args) {
            if (UINT64 id = 0; SUCCEEDED(args->get_NavigationId(&id))) navigation = id;
            if (FAILED(args->get_IsSuccess(&success))) success = TRUE;
            // A runtime before ICoreWebView2NavigationCompletedEventArgs2 gives no status: success alone says.
            ComPtr<ICoreWebView2NavigationCompletedEventArgs2> a2;
            if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                               reinterpret_cast<void**>(a2.GetAddressOf()))))
              a2->get_HttpStatusCode(&httpStatus);
          }
          if (auto self = weak.lock()) self->navigationCompleted(navigation, success != FALSE, httpStatus);
          return S_OK;
        });
    if (HRESULT hr = w->add_NavigationCompleted(completed.Get(), &token); FAILED(hr))
      return win32::comError("installing the navigation-completed handler", hr);
    // The navigation hook: a navigation it refuses is cancelled.
    auto starting = win32::callback<ICoreWebView2NavigationStartingEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          LPWSTR uri = nullptr;
          if (!args || FAILED(args->get_Uri(&uri))) return S_OK;
          if (!Win32Webview::navigationAllowed(win32::narrow(win32::takeTaskString(uri)))) args->put_Cancel(TRUE);
          return S_OK;
        });
    if (HRESULT hr = w->add_NavigationStarting(starting.Get(), &token); FAILED(hr))
      return win32::comError("installing the navigation-starting handler", hr);
    // No new windows: the request is marked handled, so window.open and links aimed at a new window open nothing.
    auto newWindow = win32::callback<ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return args->put_Handled(TRUE); });
    if (HRESULT hr = w->add_NewWindowRequested(newWindow.Get(), &token); FAILED(hr))
      return win32::comError("installing the new-window handler", hr);
    auto failed = win32::callback<ICoreWebView2ProcessFailedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
          if (args) args->get_ProcessFailedKind(&kind);
          if (auto self = weak.lock()) self->webProcessFailed(kind);
          return S_OK;
        });
    if (HRESULT hr = w->add_ProcessFailed(failed.Get(), &token); FAILED(hr))
      return win32::comError("installing the process-failure handler", hr);
    return {};
  }

  // The posted-message handler, the two schemes' filters and their one request handler, then the scripts in
  // order, each registration awaited before the next.
  Result<void> registerBridge() override {
    ICoreWebView2* w = self_.webview_.Get();
    std::weak_ptr<Win32Webview> weak = self_.weak_from_this();
    EventRegistrationToken token{};
    auto message = win32::callback<ICoreWebView2WebMessageReceivedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          auto self = weak.lock();
          if (!self) return S_OK;
          LPWSTR source = nullptr, text = nullptr;
          if (FAILED(args->get_Source(&source))) return S_OK;
          const std::string url = win32::narrow(win32::takeTaskString(source));
          // Only text messages are commands; anything else posted to the channel is not ours to read.
          if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
          // Measured before it is converted, and never past the limit: a text longer than that comes as its first
          // part. Its UTF-16 units are never more than its UTF-8 bytes.
          const std::size_t units = text ? wcsnlen(text, kRequestLimit + 1) : 0;
          const bool tooLarge = units > kRequestLimit;
          std::string body = win32::narrow(std::wstring_view(text ? text : L"", tooLarge ? kPostedTextHead : units));
          if (text) CoTaskMemFree(text);
          if (self->setup_.postedMessage) self->setup_.postedMessage(std::move(body), url, tooLarge);
          return S_OK;
        });
    if (HRESULT hr = w->add_WebMessageReceived(message.Get(), &token); FAILED(hr))
      return win32::comError("installing the message handler", hr);

    ComPtr<ICoreWebView2_22> w22;
    const bool sourceKinds = SUCCEEDED(self_.webview_.As(&w22));
    for (const char* scheme : {"shell", "ipc"}) {
      const std::wstring filter = win32::widen(self_.schemePart_ + "://" + scheme + ".*");
      const HRESULT hr = sourceKinds ? w22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                           filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                                     : w->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      if (FAILED(hr)) return win32::comError("adding the web resource filter", hr);
    }
    auto requested = win32::callback<ICoreWebView2WebResourceRequestedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          auto self = weak.lock();
          return self ? self->resourceRequested(args) : S_OK;
        });
    if (HRESULT hr = w->add_WebResourceRequested(requested.Get(), &token); FAILED(hr))
      return win32::comError("installing the resource handler", hr);

    std::vector<std::string> scripts;
    if (!sourceKinds) scripts.push_back(frameEndpointGuard(self_.schemePart_));
    scripts.insert(scripts.end(), self_.setup_.scripts.begin(), self_.setup_.scripts.end());
    for (const std::string& script : scripts) {
      auto state = std::make_shared<Completion<IUnknown>>();
      auto added = win32::callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [state](HRESULT error, LPCWSTR) {
            state->done = true;
            state->result = error;
            return S_OK;
          });
      if (HRESULT hr = w->AddScriptToExecuteOnDocumentCreated(win32::widen(script).c_str(), added.Get()); FAILED(hr))
        return win32::comError("adding a bridge script", hr);
      if (auto r = await("adding a bridge script", *state); !r) return r;
    }
    return {};
  }

  Result<void> navigate(const std::string& url) override { return self_.page_.firstPage(url); }

  void followWindow() override {
    // A web view made again keeps the subclass it has.
    if (!self_.followBox_) {
      auto* box = new std::weak_ptr<Win32Webview>(self_.weak_from_this());
      if (!SetWindowSubclass(self_.window_, Win32Webview::follow, kFollowSubclass, reinterpret_cast<DWORD_PTR>(box))) {
        delete box;
      } else {
        self_.followBox_ = box;
      }
    }
    self_.fitToWindow();
  }

  void show(bool visible, bool focus) override {
    self_.minimised_ = IsIconic(self_.window_) != FALSE;
    self_.controller_->put_IsVisible(visible && !self_.minimised_);
    if (focus) self_.controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // The web view opens no dropped file itself; the shell's drop target on its child windows (and on the host
  // window around them) reports a drag of files to the window instead. The runtime registers a drop target of
  // its own on its window inside the host, which covers it; OLE keeps one target per window, so that one is
  // taken and revoked first, and the shell's hands it every other drag: a drag inside the page (HTML5 drag and
  // drop, text moved into a field) is the page's. A window whose registration still fails is reported.
  void keepDropsFromEngine() override {
    if (ComPtr<ICoreWebView2Controller4> c4; SUCCEEDED(self_.controller_.As(&c4))) c4->put_AllowExternalDrop(FALSE);
    if (!self_.oleInitialised_) {
      if (FAILED(OleInitialize(nullptr))) return;
      self_.oleInitialised_ = true;
    }
    std::weak_ptr<Win32Webview> weak = self_.weak_from_this();
    auto toWindow = [weak](WindowEvent e) {
      if (auto self = weak.lock(); self && self->windowEvent_) self->windowEvent_(std::move(e));
    };
    std::vector<HWND> windows{self_.host_};
    EnumChildWindows(
        self_.host_,
        [](HWND child, LPARAM list) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND w : windows) {
      ComPtr<IDropTarget> target = win32::makeDropTarget(self_.window_, win32::registeredDropTarget(w), toWindow);
      RevokeDragDrop(w);
      const HRESULT hr = RegisterDragDrop(w, target.Get());
      if (SUCCEEDED(hr)) {
        self_.dropTargets_.push_back(w);
      } else {
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        report("drops over the web view's window " + win32::narrow(name) + " cannot be taken (" + code + ")");
      }
    }
  }

 private:
  // Waits for a creation step's completion on the thread's message loop. The window may go meanwhile (its user
  // closes it while a web view is made again), and then the creation ends.
  template <class T>
  Result<void> await(std::string_view step, const Completion<T>& state) {
    if (auto r = win32::awaitCompletion(step, [&] { return state.done; }); !r) return r;
    if (!self_.window_) return Error{std::string(step) + " was interrupted: the window was closed"};
    if (FAILED(state.result)) return win32::comError(step, state.result);
    return {};
  }

  Result<void> createHostWindow() {
    // The host class is ours alone: a registration of the name with another procedure is replaced.
    if (!win32::registerWindowClass(kHostClass, hostProc, 0, true))
      return Error{"failed to register the web view's host window class"};
    RECT client{};
    GetClientRect(self_.window_, &client);
    DWORD style = WS_CHILD | WS_CLIPCHILDREN;
    if (visible_) style |= WS_VISIBLE;
    self_.host_ = CreateWindowExW(0, kHostClass, L"", style, 0, 0, client.right, client.bottom, self_.window_,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!self_.host_) return Error{"failed to create the web view's host window"};
    return {};
  }

  Win32Webview& self_;
  bool visible_;
  ComPtr<ICoreWebView2Settings> settings_;
};

}  // namespace

void computeWebviewRuntimeAvailable() {
  static const bool once = [] {
    installedRuntimeFound = win32::findWebviewRuntime().has_value();
    return true;
  }();
  (void)once;
}

Result<std::shared_ptr<Win32Webview>> createWin32Webview(HWND window, std::string windowLabel, WebviewSetup setup,
                                                         const WindowSpec& spec, bool darkTheme,
                                                         std::shared_ptr<MainThread> mainThread,
                                                         std::function<void(WindowEvent)> windowEvent) {
  mainThread->assertCurrent();
  auto self = std::make_shared<Win32Webview>(window, std::move(windowLabel), std::move(setup), spec, darkTheme,
                                             std::move(mainThread), std::move(windowEvent));
  if (spec.useHttpsScheme) self->schemePart_ = "https";
  Win32Engine engine(*self, spec.visible);
  if (auto r = createWebview(engine, self->setup_, spec, build::kWebviewRuntimeDownloadUrl, darkTheme); !r)
    return r.error();
  return self;
}

// The web view again, in its window, after its browser process ended: the old objects are closed and let go, a
// new environment and controller are made by the same sequence, and the page it last showed is loaded.
void Win32Webview::recreate(const std::string& address) {
  main_->assertCurrent();
  recreationPosted_ = false;
  if (!window_ || !IsWindow(window_)) return;
  close(true);
  WebviewSetup again = setup_;
  if (!address.empty()) again.firstUrl = address;
  minimised_ = false;
  Win32Engine engine(*this, spec_.visible);
  if (auto r = createWebview(engine, again, spec_, build::kWebviewRuntimeDownloadUrl, dark_); !r) {
    report("the web view " + setup_.label + " could not be made again: " + r.error().message);
    close();
  }
}

std::shared_ptr<const WebviewContext> asContext(const std::shared_ptr<Win32Webview>& webview) { return webview; }

}  // namespace quarvel
