/*
 * Plays a window shell in memory: windows and web views show nothing and write what is asked of
 * them into lists of strings and events. createWindow builds a Window and, if the request has one,
 * a Webview, then has createWebview drive a short-lived Engine whose steps can be made to fail.
 * Engine events such as loadStarted or loadFailed go through the Webview to its page_, while calls
 * such as load, showDocument and startTimer end as entries in `recovery`. Work reaches the owning
 * thread through MainQueue, which runs only when something pumps it.
 */
#include "host/headless/headless.hpp"

#include <utility>

#include "host/own_pages.hpp"
#include "host/webview_host.hpp"

namespace quarvel::headless {

Error engineStepError(EngineStep step) {
  switch (step) {
    case EngineStep::Create: return Error{"failed to create the web view"};
    case EngineStep::Handlers: return Error{"installing the close handler failed (0x80004005)"};
    case EngineStep::Bridge: return Error{"failed to register the message handler"};
    case EngineStep::Navigate: return Error{"navigating to the page failed (0x80004005)"};
  }
  // Reached only by a value outside the four steps; with no default case the compiler can still
  // point out a step added later.
  return Error{"the web view could not be made"};
}

// ---- The loop ---------------------------------------------------------------------------------------------------

bool MainQueue::post(std::function<void()> task) {
  {
    // The check and the push share one lock, so no task can enter the queue after stop has emptied
    // it.
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
  return true;
}

// Returns whether anything ran. Tasks posted by a running task are run in the same call, so one
// that keeps posting itself would keep this from returning.
bool MainQueue::runPending() {
  assertCurrent();
  bool ran = false;
  while (true) {
    std::function<void()> task;
    {
      // The lock covers only taking the task out; the task runs without it, because it may post
      // and post takes the same lock.
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    callbackBarrier(task);
    ran = true;
  }
}

// Alternates between draining the queue and asking done(), and sleeps only while the queue is
// empty. A condition that turns true without a post is noticed at the next post or at the
// deadline. A zero timeout still runs what is pending once.
bool MainQueue::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    runPending();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!posted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return done();
  }
}

void MainQueue::stop() {
  // Declared outside the locked block so that the dropped tasks are destroyed after the lock is
  // released; a captured object whose destructor posts then gets false instead of blocking on the
  // lock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(tasks_);
  }
}

// Runs the queued steps one at a time, and drains the main queue before each, so a step sees the
// results of the one before. Ends on quit or when both tasks and steps have run out. A quit asked
// for before this call is forgotten, as the flag is reset here.
void Shell::runLoop() {
  quit_ = false;
  while (!quit_) {
    if (queue_->runPending()) continue;
    if (steps_.empty()) return;
    // Taken off the list before it is called, so the step may change the list itself.
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step(*this);
  }
}

// ---- Web views ------------------------------------------------------------------------------------------------

bool Webview::evaluateScript(std::string script) const {
  // A weak reference, so a queued script does not keep the web view alive; if the view has gone by
  // then, the script is dropped although the caller was told true.
  std::weak_ptr<const Webview> weak = shared_from_this();
  auto run = [weak, script = std::move(script)]() mutable {
    if (auto self = weak.lock()) self->evaluated.push_back(std::move(script));
  };
  if (main_->isCurrent()) {
    run();
    return true;
  }
  return main_->post(std::move(run));
}

// Any scheme other than "shell" goes to the ipc handler. The queue is pumped while waiting, so a
// handler that posts work to this thread can still finish.
std::optional<SchemeResponse> Webview::request(const std::string& scheme, SchemeRequest request,
                                               std::chrono::milliseconds timeout) {
  main_->assertCurrent();
  const SchemeHandler& handler = scheme == "shell" ? setup_.shellScheme : setup_.ipcScheme;
  struct Answer {
    bool arrived = false;
    std::optional<SchemeResponse> response;
  };
  // Shared with the responder, since an answer may come after the timeout, when this call's own
  // variables are gone.
  auto answer = std::make_shared<Answer>();
  serveSchemeRequest(handler, std::move(request), SchemeResponder(main_, [answer](std::optional<SchemeResponse> r) {
                       answer->arrived = true;
                       answer->response = std::move(r);
                     }));
  main_->pumpUntil([&] { return answer->arrived; }, timeout);
  // Tells an answer without a response from a timeout; both return nullopt.
  requestFailed = answer->arrived && !answer->response;
  return answer->response;
}

void Webview::postMessage(const std::string& text, const std::string& source) {
  main_->assertCurrent();
  // As a real backend does: a text past the limit comes as its first part, marked.
  if (text.size() > kRequestLimit) setup_.postedMessage(text.substr(0, kPostedTextHead), source, true);
  else setup_.postedMessage(text, source, false);
  // Runs what the handler posted before returning, so the caller sees its effects at once.
  main_->runPending();
}

// page_ receives the view itself and callbacks that capture it, so the view must stay at its
// address. The folder is read through a callback, so a later change to `fullFolder` is seen.
Webview::Webview(std::string label, std::string windowLabel, WebviewSetup setup, std::shared_ptr<MainQueue> main,
                 bool answersLoadFailures)
    : label_(std::move(label)),
      windowLabel_(std::move(windowLabel)),
      setup_(std::move(setup)),
      main_(std::move(main)),
      page_({.offlinePage = setup_.offlinePage,
             .answersLoadFailures = answersLoadFailures,
             .localOrigin = "shell://localhost/",  // the Linux form
             .networkAvailable = true,
             .fullFolder = [this] { return fullFolder; }},
            label_, *this, [this](std::string_view line) { reports.emplace_back(line); }) {}

void Webview::firstPage(const std::string& url) {
  if (auto r = page_.firstPage(url); !r) reports.push_back("first page: " + r.error().message);
}

void Webview::addressChanged(const std::string& at) {
  main_->assertCurrent();
  // Set before page_ is told, here and in the load events below: if page_ answers with load or
  // showDocument, the address those set must be the one that stays.
  address = at;
  page_.addressChanged(at);
}

bool Webview::navigationAsked(const std::string& to, bool byUser) {
  main_->assertCurrent();
  // Time comes from the view's `now` field, not from a clock here.
  return page_.navigationAsked([this] { recovery.push_back("held"); }, to, byUser, now);
}

void Webview::loadStarted(const std::string& at) {
  main_->assertCurrent();
  address = at;
  page_.loadStarted(at);
}

void Webview::loadRedirected(const std::string& at) {
  main_->assertCurrent();
  address = at;
  page_.loadRedirected(at);
}

void Webview::loadCommitted(const std::string& at) {
  main_->assertCurrent();
  address = at;
  page_.loadCommitted(at);
}

void Webview::loadFinished(int status, const LoadAnswer& answer) {
  main_->assertCurrent();
  page_.loadFinished(status, answer);
}

void Webview::credentialsAsked() {
  main_->assertCurrent();
  page_.credentialsAsked();
}

void Webview::loadFailed(LoadFailureKind kind, const std::string& at, const std::string& what, bool afterCommit) {
  main_->assertCurrent();
  // An index, not an iterator, because entries added during the call may reallocate the list. With
  // two entries before and "timer retry 500" added by the call, "handled" goes in at index 2 and
  // the timer moves to 3.
  const std::size_t before = recovery.size();
  // Said before what is done about it, as the answer comes with it.
  if (page_.loadFailed(kind, at, what, afterCommit))
    recovery.insert(recovery.begin() + static_cast<std::ptrdiff_t>(before), "handled");
}

void Webview::processGone(ProcessGoneKind kind) {
  main_->assertCurrent();
  page_.processGone(kind, address, now);
}

void Webview::networkChanged(bool available) {
  main_->assertCurrent();
  page_.networkChanged(available, busy);
}

bool Webview::fireTimer(PagePolicy::Timer timer) {
  main_->assertCurrent();
  // No real time passes: a timer runs out only through this call, and one that isn't running gives
  // false. The flag is cleared first, so a restart made while the timer is handled is kept.
  if (!std::exchange(timersRun[static_cast<std::size_t>(timer)], false)) return false;
  page_.timerFired(timer, busy);
  return true;
}

namespace {

const char* timerName(PagePolicy::Timer timer) {
  switch (timer) {
    case PagePolicy::Timer::Reload: return "reload";
    case PagePolicy::Timer::Connecting: return "connecting";
    case PagePolicy::Timer::Stalled: return "stalled";
    case PagePolicy::Timer::Retry: return "retry";
  }
  return "?";
}

// The text between `from` and `to` in `page`, if both are there.
std::optional<std::string> between(const std::string& page, std::string_view from, std::string_view to) {
  // The end mark is looked for only after the first start mark, so an earlier copy of it doesn't
  // count.
  const auto start = page.find(from);
  if (start == std::string::npos) return std::nullopt;
  const auto end = page.find(to, start + from.size());
  if (end == std::string::npos) return std::nullopt;
  return page.substr(start + from.size(), end - start - from.size());
}

}  // namespace

Result<void> Webview::load(const std::string& at) {
  // A refused load leaves the address and the record as they were.
  if (refuseLoads) return Error{"navigating to the page failed"};
  address = at;
  recovery.push_back("load " + at);
  return {};
}

void Webview::showDocument(const std::string& html, const std::string& at) {
  address = at;
  shownPage = html;
  // The page is recognised by its exact heading, so a reworded heading in the real page is
  // recorded as "(no heading)" until the text here follows.
  const auto has = [&html](const char* heading) { return html.find(heading) != std::string::npos; };
  if (has("<h1>This page stopped working</h1>")) {
    recovery.push_back("stopped @" + at);
  } else if (has("<h1>The disk is full</h1>")) {
    const auto folder = between(html, "Quarvel keeps its data in ", ", and the disk");
    // Reads the state at this moment: useLeastDisk(true) has to come before the page is shown, or
    // the entry carries the remark.
    recovery.push_back("storage " + folder.value_or("(no folder)") + " @" + at +
                       (leastDisk ? "" : " (disk not spared)"));
  } else {
    const char* kind = has("<h1>Quarvel can't reach the internet</h1>")                   ? "offline"
                       : has("<h1>The Quarvel service can't be reached right now</h1>") ? "service"
                       : has("<h1>Quarvel can't open this page</h1>")                   ? "problem"
                                                                                        : "(no heading)";
    recovery.push_back(std::string("page ") + kind + " @" + at);
  }
}

void Webview::runScript(std::string_view script) {
  recovery.push_back(script == readablePageScript() ? std::string("readable") : "script " + std::string(script));
}

void Webview::showConnecting(bool shown) { recovery.push_back(shown ? "connecting" : "hide connecting"); }

void Webview::makeAgain(const std::string& at) { recovery.push_back("recreate " + at); }

void Webview::startTimer(Timer timer, std::chrono::milliseconds delay) {
  timersRun[static_cast<std::size_t>(timer)] = true;
  recovery.push_back(std::string("timer ") + timerName(timer) + " " + std::to_string(delay.count()));
}

void Webview::stopTimer(Timer timer) {
  // The exchange stands first so that the flag is cleared for every timer; only a running reload
  // or retry timer leaves an entry.
  if (std::exchange(timersRun[static_cast<std::size_t>(timer)], false) &&
      (timer == Timer::Reload || timer == Timer::Retry))
    recovery.push_back(std::string("stop ") + timerName(timer));
}

void Webview::useLeastDisk(bool least) {
  // Only the return to normal is recorded; turning it on shows in `leastDisk` alone.
  if (!least) recovery.push_back("resume");
  leastDisk = least;
}

namespace {

// The engine steps, recorded on the web view; the shell's `failingStep` fails with its error.
class Engine : public WebviewEngine {
 public:
  Engine(Webview& view, Shell& shell) : view_(view), shell_(shell) {}
  bool runtimeAvailable() const override { return shell_.runtimeAvailable; }
  void showMissingRuntimeDialog(std::string_view downloadUrl) override {
    shell_.dialogShown = true;
    (void)step(std::nullopt, "dialog " + std::string(downloadUrl));
  }
  Result<void> create(const WebviewOptions& options) override {
    // Stored before the step, so the options can be read even when creation is made to fail.
    view_.options = options;
    return step(EngineStep::Create,
                "create " + options.profileFolder + " " + options.language + (options.automation ? " automation" : ""));
  }
  Result<void> installHandlers() override { return step(EngineStep::Handlers, "handlers"); }
  Result<void> registerBridge() override {
    return step(EngineStep::Bridge, "bridge " + std::to_string(view_.setup().scripts.size()));
  }
  Result<void> navigate(const std::string& url) override {
    // The page is told of its first address only if the step succeeded.
    if (auto r = step(EngineStep::Navigate, "navigate " + url); !r) return r;
    view_.firstPage(url);
    return {};
  }
  void followWindow() override { (void)step(std::nullopt, "follow"); }
  void show(bool visible, bool focus) override {
    (void)step(std::nullopt, std::string("show") + (visible ? " visible" : "") + (focus ? " focus" : ""));
  }
  void keepDropsFromEngine() override { (void)step(std::nullopt, "drops"); }

 private:
  Result<void> step(std::optional<EngineStep> which, std::string s) {
    // Recorded before the failure is decided, so a failing step is itself in the list. Steps
    // passed without a value, such as "follow" or "drops", can't fail.
    view_.steps.push_back(std::move(s));
    if (which && which == shell_.failingStep) return engineStepError(*which);
    return {};
  }
  Webview& view_;
  Shell& shell_;
};

}  // namespace

// ---- Windows ------------------------------------------------------------------------------------------------

Window::~Window() {
  destroy();
  shell_.windows.erase(request_.label);
}

void Window::destroy() {
  if (destroyed) return;
  // Set before the event goes out, so a second call, from a listener or the destructor, does
  // nothing and Destroyed is sent once.
  destroyed = true;
  webview_.reset();
  shell_.destroyedLabels.push_back(request_.label);
  shell_.send(request_.label, WindowEvent(WindowEvent::Kind::Destroyed));
}

Result<std::unique_ptr<NativeWindow>> Shell::createWindow(const NativeWindowRequest& request) {
  mainThread()->assertCurrent();
  if (failWindows) return Error{"failed to create window"};
  NativeWindowRequest kept = request;
  std::optional<WebviewSetup> setup = std::move(kept.webview);
  // Moving the value out leaves the optional engaged with an emptied setup; the reset makes the
  // kept request say that it has none.
  kept.webview.reset();
  auto window = std::make_unique<Window>(*this, std::move(kept));
  if (setup) {
    // Copied out first, because the next line moves the setup away and the order in which
    // arguments are evaluated isn't fixed.
    std::string label = setup->label;
    auto view = std::make_shared<Webview>(std::move(label), request.label, std::move(*setup), queue_);
    Engine engine(*view, *this);
    const auto made = createWebview(engine, view->setup(), *request.spec, "https://example.invalid/runtime");
    // Copied before the result is checked, as a failed view is gone once this returns.
    lastWebviewSteps = view->steps;
    if (!made) {
      window->destroyed = true;  // never shown: no Destroyed to report
      return made.error();
    }
    window->webview_ = std::move(view);
  }
  // A plain pointer: the caller owns the window, and its destructor takes the entry out again.
  windows[request.label] = window.get();
  return std::unique_ptr<NativeWindow>(std::move(window));
}

}  // namespace quarvel::headless

