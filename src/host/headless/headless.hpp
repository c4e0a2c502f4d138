#pragma once
// The headless backend: windows and web views with no toolkit behind them. It runs the same core as the real
// backends (the loop's life, the web view creation sequence, the setup's scheme and message handlers), so that
// start-up, the local origin, the endpoint and posted messages can be driven as a page would, in a test. Its web
// views report the engine's facts (loads, their failures, a process gone, the network, the timers) to the same page
// policy the real backends use, through the same driver, and record the verbs it asks of them.

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.hpp"
#include "host/page_driver.hpp"

namespace quarvel::headless {

/// The steps of a web view's creation (createWebview, host/webview_host.hpp) that an engine can fail.
enum class EngineStep : std::uint8_t { Create, Handlers, Bridge, Navigate };
/// The error a step's failure gives here: the text a real backend gives for it (GTK's for making the view and
/// registering the message handler, Windows' for a call the runtime failed with E_FAIL).
Error engineStepError(EngineStep step);

class MainQueue : public MainThread {
 public:
  bool post(std::function<void()> task) override;
  bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
  /// Runs what was posted until the queue is empty; true when anything ran.
  bool runPending();
  /// Runs posted work until `done` holds or `timeout` passes; false on the time-out.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void stop();

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
};

/// A web view: it records what the engine was asked to do and the scripts it evaluated, and takes requests and
/// messages as a page would send them.
class Webview : public WebviewContext, public std::enable_shared_from_this<Webview>, public PageVerbs {
 public:
  /// `answersLoadFailures` as the page policy's option: on as on Linux, off as on Windows.
  Webview(std::string label, std::string windowLabel, WebviewSetup setup, std::shared_ptr<MainQueue> main,
          bool answersLoadFailures = true);
  const std::string& label() const override { return label_; }
  const std::string& windowLabel() const override { return windowLabel_; }
  bool evaluateScript(std::string script) const override;

  /// A request to one of the shell's schemes ("shell" or "ipc"), answered through the setup's handler; waits (running
  /// the loop's work) up to `timeout` for the answer. Nothing when the request was failed or not answered.
  std::optional<SchemeResponse> request(const std::string& scheme, SchemeRequest request,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  /// A message posted by the document at `source`.
  void postMessage(const std::string& text, const std::string& source);

  // The engine's facts, as a real backend reports them to the page driver; the verbs it asks for are done here as
  // the engine would do them, and said in `recovery` as one line each:
  //   "load A", "timer <timer> <ms>", "stop reload|retry" (only while it runs; the connecting and stalled timers
  //   end with every load and their stops are not said), "connecting", "hide connecting", "readable" (the readable
  //   style's script; any other is "script <text>"), "resume" (drawn as before the storage page), "recreate A";
  //   a document, by its heading: "page offline|service|problem @A" (a failure page), "stopped @A",
  //   "storage <the folder it names> @A" (" (disk not spared)" when it was not told to use as little disk as it
  //   can), "page (no heading) @A";
  //   and the facts' own answers: "handled" (a failure the engine must not show a page for), "held" (a navigation
  //   dropped). What the driver reports goes to `reports`.
  /// The first page, as the creation sequence's last engine step asks for it.
  void firstPage(const std::string& url);
  /// The view's address turned to `at` (a navigation asked for, a redirect).
  void addressChanged(const std::string& at);
  /// A top-level navigation to `to` is about to go ahead, `byUser` when the user's gesture started it; false when
  /// the policy held it ("held" is said).
  bool navigationAsked(const std::string& to = {}, bool byUser = false);
  /// A top-level load started at `at` (the user's, a page's, or one the view was told to do).
  void loadStarted(const std::string& at);
  void loadRedirected(const std::string& at);
  void loadCommitted(const std::string& at);
  void loadFinished(int status, const LoadAnswer& answer = {});
  /// The server asks the user to sign in.
  void credentialsAsked();
  /// A top-level load of `at` failed; `what` is the engine's sentence for a failure of kind Other.
  void loadFailed(LoadFailureKind kind, const std::string& at, const std::string& what, bool afterCommit);
  /// A process behind the view ended, at `now`.
  void processGone(ProcessGoneKind kind);
  void networkChanged(bool available);
  /// `timer` ran out; false (and nothing told) when it does not run.
  bool fireTimer(PagePolicy::Timer timer);

  const WebviewSetup& setup() const { return setup_; }
  std::vector<std::string> steps;  // the engine steps, in order
  std::optional<WebviewOptions> options;  // what the view was made with
  mutable std::vector<std::string> evaluated;
  bool requestFailed = false;  // the last request's responder went without an answer
  std::vector<std::string> recovery;  // the verbs asked for and the facts' answers, in order
  std::vector<std::string> reports;   // the lines the driver reported
  std::string address;                // the view's address: the page it shows or loads
  std::string shownPage;              // the HTML of the page of the shell's own it was told to show last
  std::optional<std::string> fullFolder;  // a folder the view writes to whose disk is full, if one is
  PagePolicy::Clock::time_point now = PagePolicy::Clock::now();  // the time of the next fact
  bool busy = false;  // the view is loading a page, as its network and timer facts say
  std::array<bool, PagePolicy::kTimers> timersRun{};  // by PagePolicy::Timer
  bool leastDisk = false;  // told to draw with as little of the disk as it can
  bool refuseLoads = false;  // a load fails, as a runtime's navigation can

  // The verbs, done as the GTK engine does them: a document made from text goes in under the address given.
  Result<void> load(const std::string& address) override;
  void showDocument(const std::string& html, const std::string& address) override;
  void runScript(std::string_view script) override;
  void showConnecting(bool shown) override;
  void makeAgain(const std::string& address) override;
  void startTimer(Timer timer, std::chrono::milliseconds delay) override;
  void stopTimer(Timer timer) override;
  void useLeastDisk(bool least) override;
  PagePolicy::Screen screen() const { return page_.screen(); }

 private:
  std::string label_, windowLabel_;
  WebviewSetup setup_;
  std::shared_ptr<MainQueue> main_;
  PageDriver page_;
};

class Shell;

class Window : public NativeWindow {
 public:
  Window(Shell& shell, NativeWindowRequest request) : shell_(shell), request_(std::move(request)) {}
  ~Window() override;
  void destroy() override;
  std::shared_ptr<const WebviewContext> webview() const override { return webview_; }
  void present(const Activation& activation) override { presented.push_back(activation.startupId); }

  const NativeWindowRequest& request() const { return request_; }
  std::shared_ptr<Webview> webview_;
  bool destroyed = false;
  std::vector<std::string> presented;  // the startup id of each time the window was brought to the front

 private:
  Shell& shell_;
  NativeWindowRequest request_;
};

class Shell : public WindowShell {
 public:
  Shell() : Shell(std::make_shared<MainQueue>()) {}
  std::vector<MonitorInfo> monitors() const override { return monitors_; }
  FrameAllowance frameAllowance(bool decorated) const override { return decorated ? frame_ : FrameAllowance{}; }
  Result<std::unique_ptr<NativeWindow>> createWindow(const NativeWindowRequest& request) override;

  /// Steps of the test, each run on the main thread once the loop has nothing else to do. When none is left the
  /// loop ends, as if the user had stopped the program.
  void then(std::function<void(Shell&)> step) { steps_.push_back(std::move(step)); }
  /// A window event, as the platform would report it.
  void send(const std::string& label, WindowEvent event) { windowEvent(label, std::move(event)); }
  MainQueue& queue() { return *queue_; }

  /// The windows created, by label (those destroyed stay, marked).
  std::map<std::string, Window*> windows;
  std::vector<std::string> destroyedLabels;
  std::vector<MonitorInfo> monitors_;
  FrameAllowance frame_{16, 31};
  bool failWindows = false;      // createWindow fails
  bool runtimeAvailable = true;  // the web view runtime is installed
  std::optional<EngineStep> failingStep;  // a web view's creation fails at this step, with its error
  bool dialogShown = false;
  /// The steps of the last web view made or tried, kept when its creation failed and the view with them is gone.
  std::vector<std::string> lastWebviewSteps;

 protected:
  void runLoop() override;
  void quitLoop() override { quit_ = true; }
  void loopEnded() override { queue_->stop(); }

 private:
  friend class Window;
  explicit Shell(std::shared_ptr<MainQueue> queue) : WindowShell(queue), queue_(std::move(queue)) {
    monitors_ = {{{0, 0, 1920, 1080}, PhysicalRect{0, 0, 1920, 1040}, 1.0, true}};
  }
  std::shared_ptr<MainQueue> queue_;
  std::deque<std::function<void(Shell&)>> steps_;
  bool quit_ = false;
};

}  // namespace quarvel::headless
