#include "host/win32/webview_win32.hpp"

#include "host/win32/sdk/webview2.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include "app/build_config.hpp"
#include "host/web_process_recovery.hpp"
#include "host/local_origin.hpp"
#include "host/webview_host.hpp"
#include "host/win32/com.hpp"
#include "host/win32/drop_target_win32.hpp"
#include "host/win32/helpers.hpp"
#include "host/win32/webview2_loader.hpp"

namespace quarvel {

using win32::ComPtr;

namespace {

constexpr wchar_t kHostClass[] = L"Shell Webview Host";
constexpr UINT_PTR kFollowSubclass = 0x5157;  // the id of the subclass that keeps the web view on its window
constexpr UINT_PTR kReloadTimer = 0x5158;     // the window's timer that loads the page again after a failure

bool installedRuntimeFound = false;  // computed once, when the window shell starts

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

bool isHeaderValue(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

// A request body, read in chunks of 1024 bytes to its end or to just past the body limit.
std::vector<std::uint8_t> readStream(IStream* stream) {
  std::vector<std::uint8_t> out;
  if (!stream) return out;
  std::uint8_t chunk[1024];
  while (out.size() <= kSchemeBodyLimit) {
    ULONG n = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &n);
    if (FAILED(hr) || n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
    if (hr == S_FALSE) break;
  }
  return out;
}

// A response body as an in-memory stream; none for an empty body.
ComPtr<IStream> memoryStream(const std::vector<std::uint8_t>& body) {
  ComPtr<IStream> stream;
  if (body.empty()) return stream;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, body.size());
  if (!memory) return stream;
  if (void* at = GlobalLock(memory)) {
    std::memcpy(at, body.data(), body.size());
    GlobalUnlock(memory);
  }
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    stream.Reset();
  }
  return stream;
}

}  // namespace

/// The web view of one window, shared with the application's web view store (which holds it weakly).
class Win32Webview : public WebviewContext, public std::enable_shared_from_this<Win32Webview> {
 public:
  Win32Webview(HWND window, std::string windowLabel, WebviewSetup setup, std::shared_ptr<MainThread> main,
               std::function<void(WindowEvent)> windowEvent)
      : window_(window),
        windowLabel_(std::move(windowLabel)),
        setup_(std::move(setup)),
        main_(std::move(main)),
        windowEvent_(std::move(windowEvent)) {}
  ~Win32Webview() override {
    if (window_ && IsWindow(window_)) RemoveWindowSubclass(window_, follow, kFollowSubclass);
    close();
    // COM belongs to the main thread; a web view let go elsewhere leaves it initialised there, as it ends anyway.
    if (!main_->isCurrent()) return;
    if (oleInitialised_) OleUninitialize();
    if (comInitialised_) CoUninitialize();
  }

  std::string label() const override { return setup_.label; }
  std::string windowLabel() const override { return windowLabel_; }

  bool evaluateScript(std::string script) const override {
    if (main_->isCurrent()) return execute(script);
    std::weak_ptr<const Win32Webview> weak = shared_from_this();
    return main_->post([weak, script = std::move(script)] {
      if (auto self = weak.lock()) self->execute(script);
    });
  }

  /// Removes the web view from its window: the controller is closed and the host window destroyed; the window
  /// stays, showing its own background. Scripts sent afterwards go nowhere.
  void close() {
    for (HWND target : dropTargets_) RevokeDragDrop(target);
    dropTargets_.clear();
    webview_.Reset();
    if (controller_) {
      controller_->Close();
      controller_.Reset();
    }
    if (host_ && IsWindow(host_)) DestroyWindow(host_);
    host_ = nullptr;
  }

  // The web process behind the view failed: the shared recovery policy says whether to load the page again
  // after a while or to show the stopped page. A browser process that exited leaves nothing to load into.
  void webProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    main_->assertCurrent();
    if (!webview_ || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) return;
    LPWSTR source = nullptr;
    if (!showingStoppedPage_ && SUCCEEDED(webview_->get_Source(&source))) {
      const std::string address = win32::narrow(win32::takeTaskString(source));
      if (!address.empty() && address != "about:blank") lastAddress_ = address;
    }
    if (lastAddress_.empty()) lastAddress_ = setup_.firstUrl;
    const auto action = recovery_.onDeath(WebProcessRecovery::Clock::now());
    KillTimer(window_, kReloadTimer);
    if (action.kind == WebProcessRecovery::Action::Kind::ShowStoppedPage) {
      std::fprintf(stderr, "the web process of web view %s ended repeatedly; showing the stopped page\n",
                   setup_.label.c_str());
      showingStoppedPage_ = true;
      webview_->NavigateToString(win32::widen(stoppedPageHtml(setup_.offlinePage, lastAddress_)).c_str());
      return;
    }
    SetTimer(window_, kReloadTimer, static_cast<UINT>(action.delay.count()), nullptr);
  }

  void reloadNow() {
    KillTimer(window_, kReloadTimer);
    if (webview_) webview_->Navigate(win32::widen(lastAddress_).c_str());
  }

  // One WebResourceRequested event: a request for one of the shell's schemes is converted, handed to its
  // handler and answered through a deferral; anything else is left to the web view.
  HRESULT resourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    main_->assertCurrent();
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request))) return S_OK;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri))) return S_OK;
    const std::string address = win32::narrow(win32::takeTaskString(uri));
    const std::function<void(SchemeRequest, SchemeResponder)>* handler = nullptr;
    for (const auto& [name, schemeHandler] : {std::pair{"shell", &setup_.shellScheme}, std::pair{"ipc", &setup_.ipcScheme}})
      if (address.rfind(schemePart_ + "://" + name + ".", 0) == 0) handler = schemeHandler;
    if (!handler || !*handler) return S_OK;

    SchemeRequest r;
    bool valid = true;
    LPWSTR method = nullptr;
    if (SUCCEEDED(request->get_Method(&method))) r.method = win32::narrow(win32::takeTaskString(method));
    valid = valid && isToken(r.method);
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
    if (SUCCEEDED(request->get_Headers(&headers)) && SUCCEEDED(headers->GetIterator(&it))) {
      BOOL has = FALSE;
      while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
        LPWSTR name = nullptr, value = nullptr;
        if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
          std::string n = win32::narrow(win32::takeTaskString(name)), v = win32::narrow(win32::takeTaskString(value));
          valid = valid && isToken(n) && isHeaderValue(v);
          r.headers.emplace(std::move(n), std::move(v));
        }
        BOOL more = FALSE;
        if (FAILED(it->MoveNext(&more)) || !more) break;
      }
    }
    ComPtr<IStream> content;
    if (SUCCEEDED(request->get_Content(&content))) {
      r.body = readStream(content.Get());
      // A body beyond the limit is not kept: the request goes on marked, without it.
      if (r.body.size() > kSchemeBodyLimit) {
        r.body.clear();
        r.body.shrink_to_fit();
        r.bodyTooLarge = true;
      }
    }
    r.url = toInternalForm(address, {"shell", "ipc"});
    valid = valid && static_cast<bool>(Url::parse(r.url));

    ComPtr<ICoreWebView2Environment> environment = environment_;
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> held = args;
    if (!valid) {
      SchemeResponse bad;
      bad.status = 400;
      answer(environment.Get(), held.Get(), bad);
      return S_OK;
    }
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(&deferral))) return S_OK;
    SchemeResponder responder(main_, [environment, held, deferral](std::optional<SchemeResponse> response) {
      if (response) {
        answer(environment.Get(), held.Get(), *response);
      } else {
        fail(environment.Get(), held.Get());
      }
      deferral->Complete();
    });
    (*handler)(std::move(r), std::move(responder));
    return S_OK;
  }

  // A request nobody answers fails as a network error would: a bare response without the CORS permission that
  // every page of the service needs to read it, so the page's fetch rejects; it carries no body and no header.
  static void fail(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceResponse> made;
    if (SUCCEEDED(environment->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"", &made)))
      args->put_Response(made.Get());
  }

  // Sets the response on the event: the status with its reason phrase, the header lines and the body; a
  // response that cannot be made becomes 400 "Bad Request" with no body.
  static void answer(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                     const SchemeResponse& response) {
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

  // The window's messages the web view follows: its client area, its position on the screen, the focus, and
  // its end.
  static LRESULT CALLBACK follow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    LRESULT result = 0;
    callbackBarrier([&] { result = followMessage(hwnd, msg, wp, lp, reinterpret_cast<Win32Webview*>(data)); });
    return result;
  }
  static LRESULT followMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, Win32Webview* self) {
    switch (msg) {
      case WM_SIZE:
        if (wp != SIZE_MINIMIZED) self->fitToWindow();
        break;
      case WM_MOVE:
      case WM_MOVING:
        if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
        if (self->controller_) self->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        break;
      case WM_TIMER:
        if (wp != kReloadTimer) break;
        self->reloadNow();
        return 0;
      case WM_DESTROY:
        KillTimer(hwnd, kReloadTimer);
        RemoveWindowSubclass(hwnd, follow, kFollowSubclass);
        self->window_ = nullptr;
        self->close();
        break;
      default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
  }

  void fitToWindow() {
    RECT client{};
    GetClientRect(window_, &client);
    if (controller_) controller_->put_Bounds(client);
    if (host_) MoveWindow(host_, 0, 0, client.right, client.bottom, TRUE);
  }

  HWND window_;
  std::string windowLabel_;
  WebviewSetup setup_;
  std::shared_ptr<MainThread> main_;
  std::function<void(WindowEvent)> windowEvent_;
  std::string schemePart_ = "http";
  HWND host_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::optional<Color> background_;
  std::vector<HWND> dropTargets_;
  bool comInitialised_ = false;
  bool oleInitialised_ = false;
  WebProcessRecovery recovery_;
  std::string lastAddress_;
  bool showingStoppedPage_ = false;
};

namespace {

// The host sequence's steps on WebView2.
class Win32Engine : public WebviewEngine {
 public:
  Win32Engine(Win32Webview& self, bool visible) : self_(self), visible_(visible) {}

  bool runtimeAvailable() const override { return installedRuntimeFound; }

  void showMissingRuntimeDialog(const MissingRuntimeDialog& d) override {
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
    int button = 0;
    TaskDialogIndirect(&config, &button, nullptr, nullptr);
  }

  // COM, the host window, then the environment with every option interface the options object offers.
  // `automation` has no WebView2 form: what it would open up inside the runtime is not settled, so it changes
  // nothing here.
  Result<void> createEnvironment(const std::string& folder, const EnvironmentOptions& o, bool) override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return win32::comError("initialising COM", hr);
    self_.comInitialised_ = true;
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

    bool done = false;
    HRESULT result = E_FAIL;
    auto handler = win32::callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT error, ICoreWebView2Environment* environment) {
          done = true;
          result = error;
          if (SUCCEEDED(error) && !environment) result = E_POINTER;
          self_.environment_ = environment;
          return S_OK;
        });
    ComPtr<ICoreWebView2EnvironmentOptions> base;
    options.As(&base);
    const HRESULT started = win32::createWebviewEnvironment(win32::widen(folder), base.Get(), handler.Get());
    if (FAILED(started)) return win32::comError("creating the web view environment", started);
    if (auto r = win32::awaitCompletion("creating the web view environment", [&] { return done; }); !r) return r;
    if (FAILED(result)) return win32::comError("creating the web view environment", result);
    return {};
  }

  Result<void> createController(std::optional<Color> background, bool incognito) override {
    self_.background_ = background;
    bool done = false;
    HRESULT result = E_FAIL;
    auto handler = win32::callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT error, ICoreWebView2Controller* controller) {
          done = true;
          result = error;
          if (SUCCEEDED(error) && !controller) result = E_POINTER;
          self_.controller_ = controller;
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
    if (auto r = win32::awaitCompletion("creating the web view controller", [&] { return done; }); !r) return r;
    if (FAILED(result)) return win32::comError("creating the web view controller", result);
    if (HRESULT hr = self_.controller_->get_CoreWebView2(&self_.webview_); FAILED(hr) || !self_.webview_)
      return win32::comError("taking the controller's web view", FAILED(hr) ? hr : E_POINTER);
    return {};
  }

  // The profile's colour scheme, then the controller's background colour (the two steps after the controller).
  void setPreferredColorScheme(bool dark) override {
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

  SettingResult applySetting(const WebviewSetting& s) override {
    if (!settings_ && FAILED(self_.webview_->get_Settings(&settings_))) return SettingResult::Failed;
    const bool* on = std::get_if<bool>(&s.value);
    const BOOL flag = on && *on;
    switch (s.id) {
      case WebviewSettingId::StatusBar:
        return put<ICoreWebView2Settings>([&](auto* i) { return i->put_IsStatusBarEnabled(flag); });
      case WebviewSettingId::DefaultContextMenus:
        return put<ICoreWebView2Settings>([&](auto* i) { return i->put_AreDefaultContextMenusEnabled(flag); });
      case WebviewSettingId::ZoomControl:
        return put<ICoreWebView2Settings>([&](auto* i) { return i->put_IsZoomControlEnabled(flag); });
      case WebviewSettingId::DevTools:
        return put<ICoreWebView2Settings>([&](auto* i) { return i->put_AreDevToolsEnabled(flag); });
      case WebviewSettingId::Script:
        return put<ICoreWebView2Settings>([&](auto* i) { return i->put_IsScriptEnabled(flag); });
      case WebviewSettingId::UserAgent: {
        const std::string* text = std::get_if<std::string>(&s.value);
        const std::wstring agent = win32::widen(text ? *text : "");
        return put<ICoreWebView2Settings2>([&](auto* i) { return i->put_UserAgent(agent.c_str()); });
      }
      case WebviewSettingId::GeneralAutofill:
        return put<ICoreWebView2Settings4>([&](auto* i) { return i->put_IsGeneralAutofillEnabled(flag); });
      case WebviewSettingId::PinchZoom:
        return put<ICoreWebView2Settings5>([&](auto* i) { return i->put_IsPinchZoomEnabled(flag); });
      case WebviewSettingId::SwipeNavigation:
        return put<ICoreWebView2Settings6>([&](auto* i) { return i->put_IsSwipeNavigationEnabled(flag); });
      case WebviewSettingId::NonClientRegionSupport:
        return put<ICoreWebView2Settings9>([&](auto* i) { return i->put_IsNonClientRegionSupportEnabled(flag); });
    }
    return SettingResult::Unsupported;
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
          const std::size_t units = text ? wcsnlen(text, kPostedTextLimit + 1) : 0;
          const bool tooLarge = units > kPostedTextLimit;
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

    for (const std::string& script : self_.setup_.scripts) {
      bool done = false;
      HRESULT result = E_FAIL;
      auto added = win32::callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [&](HRESULT error, LPCWSTR) {
            done = true;
            result = error;
            return S_OK;
          });
      if (HRESULT hr = w->AddScriptToExecuteOnDocumentCreated(win32::widen(script).c_str(), added.Get()); FAILED(hr))
        return win32::comError("adding a bridge script", hr);
      if (auto r = win32::awaitCompletion("adding a bridge script", [&] { return done; }); !r) return r;
      if (FAILED(result)) return win32::comError("adding a bridge script", result);
    }
    return {};
  }

  Result<void> navigate(const std::string& url) override {
    if (HRESULT hr = self_.webview_->Navigate(win32::widen(url).c_str()); FAILED(hr))
      return win32::comError("navigating to the first page", hr);
    return {};
  }

  void followWindow() override {
    SetWindowSubclass(self_.window_, Win32Webview::follow, kFollowSubclass, reinterpret_cast<DWORD_PTR>(&self_));
    self_.fitToWindow();
  }

  void show(bool visible, bool focus) override {
    self_.controller_->put_IsVisible(visible);
    if (focus) self_.controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // The web view opens no dropped file itself; the shell's drop target on its child windows (and on the host
  // window around them) reports the drag to the window instead.
  void keepDropsFromEngine() override {
    if (ComPtr<ICoreWebView2Controller4> c4; SUCCEEDED(self_.controller_.As(&c4))) c4->put_AllowExternalDrop(FALSE);
    if (FAILED(OleInitialize(nullptr))) return;
    self_.oleInitialised_ = true;
    std::weak_ptr<Win32Webview> weak = self_.weak_from_this();
    ComPtr<IDropTarget> target = win32::makeDropTarget(self_.window_, [weak](WindowEvent e) {
      if (auto self = weak.lock(); self && self->windowEvent_) self->windowEvent_(std::move(e));
    });
    std::vector<HWND> windows{self_.host_};
    EnumChildWindows(
        self_.host_,
        [](HWND child, LPARAM list) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND w : windows)
      if (SUCCEEDED(RegisterDragDrop(w, target.Get()))) self_.dropTargets_.push_back(w);
  }

 private:
  // One setting on the settings interface `I` that carries it: unsupported when the runtime lacks `I`.
  template <class I, class Call>
  SettingResult put(Call call) {
    ComPtr<I> at;
    if (FAILED(settings_.As(&at))) return SettingResult::Unsupported;
    return SUCCEEDED(call(at.Get())) ? SettingResult::Applied : SettingResult::Failed;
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
  auto self = std::make_shared<Win32Webview>(window, std::move(windowLabel), std::move(setup), std::move(mainThread),
                                             std::move(windowEvent));
  if (spec.useHttpsScheme) self->schemePart_ = "https";
  Win32Engine engine(*self, spec.visible);
  if (auto r = createWebview(engine, self->setup_, spec, build::kWebviewRuntimeDownloadUrl, darkTheme); !r)
    return r.error();
  return self;
}

std::shared_ptr<const WebviewContext> asContext(const std::shared_ptr<Win32Webview>& webview) { return webview; }

}  // namespace quarvel
