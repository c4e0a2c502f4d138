#pragma once
// The backend contract: everything a platform backend (src/host/gtk, src/host/win32, src/host/headless) implements,
// and everything the core hands it, in terms every engine has. It sits below the bridge, which reaches windows and
// web views through it alone. Besides this header a backend uses the host's shared parts (the web view creation
// sequence in host/webview_host.hpp, the local content origin, web process recovery, the load-failure policy), the
// process facilities (base/platform.hpp) and the plain values of app/ and base/; nothing from the bridge. What one
// engine alone means (WebView2's options, flags and property names) stays in that engine's folder.
//
// The thread rule: windows, web views and the loop belong to the main thread. Every entry point below that says
// "main thread" checks it with MainThread::assertCurrent(); code elsewhere hands its work over with post().
//
// Errors: a backend returns the failures it can report as error values; anything it cannot recover from, and any
// exception that reaches a callback from the platform's own code, is a fatal stop (callbackBarrier).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/icon.hpp"
#include "app/manifest.hpp"
#include "base/fatal.hpp"
#include "base/headers.hpp"
#include "base/result.hpp"

namespace quarvel {

// ---- The main thread ----------------------------------------------------------------------------------------

/// The main thread's event loop, as seen from anywhere.
class MainThread {
 public:
  virtual ~MainThread() = default;
  /// Runs `task` on the main thread, later. False when the loop no longer runs; the task is then destroyed here.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool isCurrent() const = 0;
  /// A fatal stop, naming the caller, when called from any other thread.
  void assertCurrent(SourceLocation where = SourceLocation::current()) const {
    if (!isCurrent()) fatalStop("main-thread work was called from another thread", where);
  }
};

/// Runs a callback that the platform's C code (a signal handler, a window procedure, a COM callback) calls, so that
/// no exception unwinds into that code: an exception here is an unrecoverable error, and so a fatal stop.
template <class F>
void callbackBarrier(F&& f, SourceLocation where = SourceLocation::current()) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    fatalStop("unexpected exception in a platform callback", Error{e.what()}, where);
  } catch (...) {
    fatalStop("unexpected exception in a platform callback", where);
  }
}

// ---- Windows ------------------------------------------------------------------------------------------------

struct PhysicalRect {
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  bool contains(double px, double py) const noexcept {
    return px >= x && py >= y && px < static_cast<double>(x) + width && py < static_cast<double>(y) + height;
  }
};

struct MonitorInfo {
  PhysicalRect rect;
  std::optional<PhysicalRect> workArea;  // absent when the system cannot tell
  double scaleFactor = 1;                // DPI / 96
  bool primary = false;
};

/// What a decorated window adds around its client area: the total width of the frame, and the part above the
/// client area (title bar and top border).
struct FrameAllowance {
  std::int32_t horizontal = 0;
  std::int32_t vertical = 0;
};

/// What a backend reports about a window; the core turns these into page events and the window's life.
struct WindowEvent {
  enum class Kind : std::uint8_t {
    Resized, Moved, CloseRequested, Destroyed, Focused, Blurred, ScaleChanged, ThemeChanged, DragEnter, DragOver,
    DragDrop, DragLeave
  };
  explicit WindowEvent(Kind k) : kind(k) {}
  Kind kind;
  std::int64_t x = 0, y = 0;            // Moved: physical position
  std::uint32_t width = 0, height = 0;  // Resized, ScaleChanged: physical inner size
  double scaleFactor = 1;               // ScaleChanged
  bool dark = false;                    // ThemeChanged
  std::vector<std::string> paths;       // DragEnter, DragDrop
  double dragX = 0, dragY = 0;          // drag events: physical position
};

// ---- Custom schemes -----------------------------------------------------------------------------------------

/// The most of a request the shell takes, in bytes: an endpoint body, or a posted text. A longer body is refused
/// (413) and never kept whole; a posted text is measured first in the engine's own units (a UTF-16 text of more
/// units than this is also more UTF-8 bytes than this), and of a longer one only its first kPostedTextHead come.
inline constexpr std::size_t kRequestLimit = 16u << 20;
inline constexpr std::size_t kPostedTextHead = 64u << 10;
/// A body or text of at most kInlineRequestBytes is read and decoded on the thread that received it; the rest of a
/// larger one on a worker, since it can take longer than a frame. Every backend and the transport ask this alone.
inline constexpr std::size_t kInlineRequestBytes = 64u << 10;
constexpr bool readsInline(std::size_t bytes) noexcept { return bytes <= kInlineRequestBytes; }

/// A request body as a backend reads it, a part at a time: the one place where the request limit is applied. Once
/// the body would pass kRequestLimit its bytes are let go and it stays marked too large: nothing more of it need
/// be read, and the endpoint refuses it.
class RequestBody {
 public:
  RequestBody() = default;
  /// A body read whole.
  RequestBody(std::vector<std::uint8_t> bytes) {
    if (bytes.size() > kRequestLimit) tooLarge_ = true;
    else bytes_ = std::move(bytes);
  }
  template <class It>
  RequestBody(It first, It last) : RequestBody(std::vector<std::uint8_t>(first, last)) {}
  /// Takes the next part read; false once the body is too large.
  bool append(const std::uint8_t* data, std::size_t size) {
    if (!announce(size)) return false;
    bytes_.insert(bytes_.end(), data, data + size);
    return true;
  }
  /// Takes the size of what is still to come, where the engine tells it before it is read; false, as append, when
  /// the body would be too large.
  bool announce(std::size_t rest) {
    if (!tooLarge_ && rest > kRequestLimit - bytes_.size()) {
      tooLarge_ = true;
      std::vector<std::uint8_t>().swap(bytes_);
    }
    return !tooLarge_;
  }
  bool tooLarge() const noexcept { return tooLarge_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  std::vector<std::uint8_t> take() noexcept { return std::move(bytes_); }
  void reserve(std::size_t size) { bytes_.reserve(std::min(size, kRequestLimit)); }

 private:
  std::vector<std::uint8_t> bytes_;
  bool tooLarge_ = false;
};

struct SchemeRequest {
  std::string method;
  /// The address in the internal form "<scheme>://localhost/<path>".
  std::string url;
  /// Header lines, kept by the request: or, where `lines` is not empty, the engine's own lines instead, as views
  /// into its request, good only on the thread that received it while its handler runs there. Either way they
  /// are read through forEachHeader, and only a call that goes on to a command copies them.
  HeaderMap headers;
  RequestBody body;
  std::span<const HeaderLine> lines = {};

  /// Every header line, in the engine's order: `f(name, value)` with two string views.
  template <typename F>
  void forEachHeader(F&& f) const {
    if (!lines.empty()) {
      for (const HeaderLine& h : lines) f(h.name, h.value);
      return;
    }
    for (const auto& [name, value] : headers) f(std::string_view(name), std::string_view(value));
  }
};

/// A header line of a constant table, the name in lower case as engines write names.
struct FixedHeader {
  const char* name;
  const char* value;
};

struct SchemeResponse {
  int status = 200;
  /// Lines of a constant table, written before `headers`: the lines every answer of a kind carries cost no copy.
  std::span<const FixedHeader> fixedHeaders;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  void setHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  /// The first value of a header, the fixed lines first, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  /// Every line, the fixed ones first: `f(name, value)` with two string views.
  template <typename F>
  void forEachHeader(F&& f) const {
    for (const FixedHeader& h : fixedHeaders) f(std::string_view(h.name), std::string_view(h.value));
    for (const auto& [name, value] : headers) f(std::string_view(name), std::string_view(value));
  }
};

/// Answers one scheme request at most once, from any thread; the answer reaches the engine on the main thread (at
/// once when given there, else handed over). Answering twice is a programming error and a fatal stop. When the last
/// copy goes without an answer, the engine is told the request failed, so that no request is held for ever.
class SchemeResponder {
 public:
  /// `deliver` runs on the main thread: the answer, or nothing for a request that failed. It is kept with the
  /// shared state, in one allocation: every request makes a responder.
  template <class F>
    requires std::is_invocable_v<F&, std::optional<SchemeResponse>>
  SchemeResponder(std::shared_ptr<MainThread> mainThread, F deliver)
      : state_(std::make_shared<Holding<F>>(std::move(mainThread), std::move(deliver))) {}

  void respond(SchemeResponse response) const;

 private:
  struct State {
    explicit State(std::shared_ptr<MainThread> m) : mainThread(std::move(m)) {}
    virtual ~State() = default;
    virtual void deliver(std::optional<SchemeResponse> answer) = 0;
    /// Nobody will answer: the engine fails the request rather than holding it.
    void letGo(std::function<void()> failing);
    std::shared_ptr<MainThread> mainThread;
    std::atomic<bool> answered{false};
  };
  template <class F>
  struct Holding final : State {
    Holding(std::shared_ptr<MainThread> m, F f) : State(std::move(m)), f(std::move(f)) {}
    ~Holding() override {
      if (!answered.load()) letGo([f = std::move(f)]() mutable { f(std::nullopt); });
    }
    void deliver(std::optional<SchemeResponse> answer) override { f(std::move(answer)); }
    F f;
  };
  std::shared_ptr<State> state_;
};

/// Takes the request to answer it; the request's views are good only until it returns.
using SchemeHandler = std::function<void(SchemeRequest&&, SchemeResponder)>;

/// Whether a request can be an HTTP request: its method a token, every header line a token name and a value
/// without a CR, LF or NUL, and its address a URL.
bool isHttpRequest(const SchemeRequest& request);
/// The answer to one that cannot: 400 "Bad Request", with no header and no body; its handler is never called.
SchemeResponse badRequestResponse();
/// Hands a request to its scheme's handler when isHttpRequest, else answers it badRequestResponse. Every backend
/// hands its scheme requests over through this, on the thread that received them; one that must answer a bad
/// request before it takes anything for an answer (Windows, before a deferral) asks isHttpRequest first itself.
void serveSchemeRequest(const SchemeHandler& handler, SchemeRequest&& request, SchemeResponder responder);

/// The reason phrase a response's status line carries: the standard one, or "OK" for a status without one.
std::string_view httpReasonPhrase(int status) noexcept;

// ---- Web views ----------------------------------------------------------------------------------------------

/// A window's web view as the core sees it.
class WebviewContext {
 public:
  virtual ~WebviewContext() = default;
  /// The labels are fixed when the web view is made, and read on every call of the bridge: they are lent, not
  /// copied.
  virtual const std::string& label() const = 0;
  /// The label of the window that hosts this web view.
  virtual const std::string& windowLabel() const = 0;
  /// Has the web view evaluate a script in its current document; callable from any thread (the work is handed to
  /// the main thread). False when the script could not be handed over (the web view or its loop is gone).
  virtual bool evaluateScript(std::string script) const = 0;
};

/// What a page may do in the web view and what the engine shows of its own, by name. An engine without one of
/// them leaves it as the engine has it.
struct WebviewSettings {
  bool statusBar = false;            // the engine's own bar with the address of the link under the pointer
  bool defaultContextMenus = true;   // the engine's own context menu
  bool zoomControl = false;          // zooming with the keyboard and the wheel
  bool devTools = false;             // the engine's developer tools
  bool script = true;                // the page's scripts run
  std::optional<std::string> userAgent;  // the user agent the page and its requests give; none: the engine's own
  bool generalAutofill = true;       // forms are filled from what the user typed before
  bool pinchZoom = false;            // zooming with a pinch of the touchpad or the screen
  bool swipeNavigation = false;      // going back and forward with a swipe
  bool nonClientRegionSupport = true;  // the page may mark regions that drag the window (`app-region`)
};

/// Everything the core decides about a window's web view before it is made, in terms every engine has. Each
/// engine maps the values onto its own interfaces and leaves out those it has no form for.
struct WebviewOptions {
  std::string profileFolder;  // the engine's profile: cookies, storage, its own data (already created)
  std::string cacheFolder;
  std::string language;       // the user's language as a language tag ("de-DE"), "" for the engine's default
  std::optional<std::string> proxy;  // the proxy all traffic goes through ("socks5://host:1080"); none: direct
  bool autoplay = true;              // media may play without a gesture of the user's
  std::optional<Color> background;   // the view's colour where no page paints, alpha 0 or 255; none: the engine's
  bool darkColorScheme = false;      // pages are asked for their dark colours
  bool privateMode = false;          // the web view keeps nothing of its session
  bool automation = false;           // a WebDriver session may drive the view
  bool browserExtensions = false;
  bool overlayScrollBars = false;    // scroll bars drawn over the page rather than beside it
  /// The window's own command line for an engine that starts a browser with one, in place of the arguments that
  /// engine writes for the values above (which are read from it then).
  std::optional<std::string> engineArguments;
  WebviewSettings settings;
};

/// One engine binding, driven step by step by createWebview (host/webview_host.hpp), on the main thread.
class WebviewEngine {
 public:
  virtual ~WebviewEngine() = default;
  virtual bool runtimeAvailable() const = 0;
  /// Tells the user that no runtime is installed, offering the download address; returns once the user has closed
  /// the dialog.
  virtual void showMissingRuntimeDialog(std::string_view downloadUrl) = 0;
  /// Makes the web view in its window with `options`. An error says, in the engine's own terms, what failed: its
  /// profile or process that could not be had, a setting it refused.
  virtual Result<void> create(const WebviewOptions& options) = 0;
  virtual Result<void> installHandlers() = 0;
  virtual Result<void> registerBridge() = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual void followWindow() = 0;
  virtual void show(bool visible, bool focus) = 0;
  /// Keeps dropped files from the engine, so that they reach the window as its drag events.
  virtual void keepDropsFromEngine() = 0;
};

/// The web view a window gets, and how it talks to the shell. The handlers run on the main thread.
struct WebviewSetup {
  std::string label;
  std::string firstUrl;       // in the engine's own form
  std::string dataDirectory;  // already created
  std::string cacheDirectory;
  std::string language;       // a language tag ("de-DE"), "" for the engine's default
  std::optional<Color> background;
  std::vector<std::string> scripts;  // registered in this order, each run at document start in the top frame
  bool automation = false;
  SchemeHandler shellScheme;
  SchemeHandler ipcScheme;
  /// A text a page posted. One longer than kRequestLimit is never converted whole: only its first
  /// kPostedTextHead characters come, with `tooLarge` set, so that the call it carries can still be refused.
  std::function<void(std::string text, std::string sourceUrl, bool tooLarge)> postedMessage;
  /// The built-in offline page's HTML: the pages shown in place of one that cannot be shown are made from it.
  std::string offlinePage;
};

/// Everything the backend needs to create one native window; sizes physical, position logical.
struct NativeWindowRequest {
  std::string label;
  const WindowSpec* spec = nullptr;
  std::uint32_t physicalWidth = 0, physicalHeight = 0;
  double scaleFactor = 1;
  std::optional<LogicalPosition> position;  // absent: the system's default position
  /// Where the window goes once the real frame is known, for a backend that learns it only after showing the
  /// window (nothing: leave it where it is).
  std::function<std::optional<LogicalPosition>(FrameAllowance)> positionForFrame;
  std::optional<RgbaImage> icon;
  std::optional<WebviewSetup> webview;
};

/// Another start of the application, handed to the running one: what it was launched with, so that the window
/// it shows may take the focus from what the user had in front.
struct Activation {
  /// The launcher's startup notification id or activation token ("" when started without one, as from a
  /// terminal); on X11 it may carry the launch's time ("..._TIME<server time>").
  std::string startupId;
};

/// A native window, owned by its window record. Destroying it reports Destroyed.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void destroy() = 0;
  /// Shows the window in front of the others with the keyboard focus, unminimised, for another start of the
  /// application. A backend whose starts are never handed over (Windows, below) leaves it as it is.
  virtual void present(const Activation& activation) { (void)activation; }
  /// The window's web view, while it has one.
  virtual std::shared_ptr<const WebviewContext> webview() const { return nullptr; }
};

/// A loop event for the run-event callback.
struct LoopEvent {
  enum class Kind : std::uint8_t { Ready, ExitRequested, Exiting, Window };
  Kind kind;
  std::optional<int> exitCode;  // ExitRequested
  std::string window;           // Window
  std::optional<WindowEvent> event;
};

/// The platform's windowing layer. A backend implements the virtual functions; the loop's life (ready, exit
/// requests, exiting, and the Destroyed event delivered from the loop rather than from inside the platform's
/// destruction) is driven here, the same for every backend.
class WindowShell {
 public:
  explicit WindowShell(std::shared_ptr<MainThread> mainThread) : main_(std::move(mainThread)) {}
  virtual ~WindowShell() = default;
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual FrameAllowance frameAllowance(bool decorated) const = 0;
  /// Main thread. Fails with "failed to create window" or the web view's own error.
  virtual Result<std::unique_ptr<NativeWindow>> createWindow(const NativeWindowRequest& request) = 0;

  /// Runs the event loop on the main thread until an exit request goes through; returns the exit status. The
  /// callback gets Ready first, window events as they come, ExitRequested (it may prevent it by returning false)
  /// and Exiting last.
  int run(std::function<bool(const LoopEvent&)> onEvent);
  /// Asks the loop to end with a code (0 when absent); the callback may prevent it. Main thread.
  void requestExit(std::optional<int> code);
  const std::shared_ptr<MainThread>& mainThread() const noexcept { return main_; }

 protected:
  /// Runs the platform's loop until quitLoop(); returns at once if quitLoop() came first.
  virtual void runLoop() = 0;
  virtual void quitLoop() = 0;
  /// Called once the loop has ended: from then on posting fails.
  virtual void loopEnded() = 0;

  /// What a backend calls, on the main thread, for each window event. Destroyed is reported from the loop's next
  /// turn, so that the record that owns the window is never freed inside the platform's destruction.
  void windowEvent(const std::string& label, WindowEvent event);

 private:
  std::shared_ptr<MainThread> main_;
  std::function<bool(const LoopEvent&)> onEvent_;
  int exitCode_ = 0;
  bool quitting_ = false;
};

// ---- What each backend defines --------------------------------------------------------------------------------

enum class PlatformKind : std::uint8_t { LinuxDesktop, Windows };
/// The platform this build's backend is for: it decides the page scripts' forms and the custom-scheme addresses.
PlatformKind platformKind() noexcept;

/// The window shell runtime: DPI awareness, the event loop on the calling thread. Fails when the platform's
/// windowing cannot be had (for example no display).
Result<std::unique_ptr<WindowShell>> createPlatformWindowShell();
/// The folder a web view keeps its profile in for this application, and one for its caches; an error when the
/// user's own folders cannot be found (never a folder other users share).
Result<std::string> platformUserDataFolder(std::string_view identifier);
Result<std::string> platformCacheFolder(std::string_view identifier);
/// The user's language as a language tag ("de-DE"); "" when nothing says.
std::string platformLanguage();

/// What keeps one process on a profile: the application id on the session bus, through which another start hands
/// itself to the running process, and an exclusive lock on the profile folder, which ends with the process that
/// holds it. The decision between them is the core's (host/instance.hpp). Main thread.
class InstancePlatform {
 public:
  virtual ~InstancePlatform() = default;
  enum class Claim : std::uint8_t { Won, Taken, NoBus };
  /// Takes the application id on the session bus, ready to hear other starts before it is taken: Won, Taken by a
  /// running process, or NoBus when there is no session bus or it cannot be reached.
  virtual Claim claimApplicationId() = 0;
  enum class Handover : std::uint8_t { Done, OwnerGone, Failed };
  /// Asks the process that holds the application id to present its window, with this start's startup id: Done
  /// once it answered, OwnerGone when it ended before it could (the id may be free again), Failed otherwise.
  virtual Handover activateOwner() = 0;
  struct Lock {
    enum class Kind : std::uint8_t { Held, HeldElsewhere, NoRoom, Failed } kind;
    std::string error;  // NoRoom, Failed: the system's sentence
  };
  /// Locks `folder` (created with its parents) for this process until it ends, waiting up to `patience` for
  /// another holder to let go. NoRoom when the disk has no room for the lock file.
  virtual Lock lockProfile(const std::string& folder, std::chrono::milliseconds patience) = 0;
  /// Where the starts handed to this process go, on the main thread, once the loop runs.
  virtual void onActivated(std::function<void(const Activation&)> handler) = 0;
  /// Hands the application id back once the loop has ended, so that a new start takes it rather than waiting on a
  /// process that no longer answers; the profile stays locked until the process ends.
  virtual void release() = 0;
};
/// The platform's instance facilities for the application `identifier` (a reverse domain name).
std::unique_ptr<InstancePlatform> createPlatformInstance(std::string_view identifier);

}  // namespace quarvel
