#include "host/headless/headless.hpp"

#include <utility>

#include "host/webview_host.hpp"

namespace quarvel::headless {

// ---- The loop ---------------------------------------------------------------------------------------------------

bool MainQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
  return true;
}

bool MainQueue::runPending() {
  assertCurrent();
  bool ran = false;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    callbackBarrier(task);
    ran = true;
  }
}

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
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(tasks_);
  }
}

void Shell::runLoop() {
  quit_ = false;
  while (!quit_) {
    if (queue_->runPending()) continue;
    if (steps_.empty()) return;
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step(*this);
  }
}

// ---- Web views ------------------------------------------------------------------------------------------------

bool Webview::evaluateScript(std::string script) const {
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

std::optional<SchemeResponse> Webview::request(const std::string& scheme, SchemeRequest request,
                                               std::chrono::milliseconds timeout) {
  main_->assertCurrent();
  const SchemeHandler& handler = scheme == "shell" ? setup_.shellScheme : setup_.ipcScheme;
  struct Answer {
    bool arrived = false;
    std::optional<SchemeResponse> response;
  };
  auto answer = std::make_shared<Answer>();
  handler(std::move(request), SchemeResponder(main_, [answer](std::optional<SchemeResponse> r) {
            answer->arrived = true;
            answer->response = std::move(r);
          }));
  main_->pumpUntil([&] { return answer->arrived; }, timeout);
  requestFailed = answer->arrived && !answer->response;
  return answer->response;
}

void Webview::postMessage(const std::string& text, const std::string& source) {
  main_->assertCurrent();
  // As a real backend does: a text past the limit comes as its first part, marked.
  if (text.size() > kPostedTextLimit) setup_.postedMessage(text.substr(0, kPostedTextHead), source, true);
  else setup_.postedMessage(text, source, false);
  main_->runPending();
}

Webview::Webview(std::string label, std::string windowLabel, WebviewSetup setup, std::shared_ptr<MainQueue> main,
                 bool answersLoadFailures)
    : label_(std::move(label)),
      windowLabel_(std::move(windowLabel)),
      setup_(std::move(setup)),
      main_(std::move(main)),
      policy_({.offlinePage = setup_.offlinePage,
               .answersLoadFailures = answersLoadFailures,
               .localOrigin = "shell://localhost/",  // the Linux form
               .networkAvailable = true,
               .fullFolder = [this] { return fullFolder; }}) {}

void Webview::firstPage(const std::string& url) { apply(policy_.firstPage(url)); }

void Webview::addressChanged(const std::string& at) {
  main_->assertCurrent();
  address = at;
  apply(policy_.addressChanged(at));
}

bool Webview::navigationAsked(const std::string& to, bool byUser) {
  main_->assertCurrent();
  auto answer = policy_.navigationAsked(to, byUser, now);
  if (answer.held) recovery.push_back("held");
  apply(answer.actions);
  return !answer.held;
}

void Webview::loadStarted(const std::string& at) {
  main_->assertCurrent();
  address = at;
  apply(policy_.loadStarted(at));
}

void Webview::loadRedirected(const std::string& at) {
  main_->assertCurrent();
  address = at;
  apply(policy_.loadRedirected(at));
}

void Webview::loadCommitted(const std::string& at) {
  main_->assertCurrent();
  address = at;
  apply(policy_.loadCommitted(at));
}

void Webview::loadFinished(int status, const LoadAnswer& answer) {
  main_->assertCurrent();
  apply(policy_.loadFinished(status, answer));
}

void Webview::credentialsAsked() {
  main_->assertCurrent();
  apply(policy_.credentialsAsked());
}

void Webview::loadFailed(LoadFailureKind kind, const std::string& at, const std::string& what, bool afterCommit) {
  main_->assertCurrent();
  auto answer = policy_.loadFailed(kind, at, what, afterCommit);
  if (answer.handled) recovery.push_back("handled");
  apply(answer.actions);
}

void Webview::processGone(ProcessGoneKind kind) {
  main_->assertCurrent();
  apply(policy_.processGone(kind, address, now));
}

void Webview::networkChanged(bool available) {
  main_->assertCurrent();
  apply(policy_.networkChanged(available, busy));
}

bool Webview::fireTimer(PagePolicy::Timer timer) {
  main_->assertCurrent();
  if (!std::exchange(timersRun[static_cast<std::size_t>(timer)], false)) return false;
  apply(policy_.timerFired(timer, busy));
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

// Which of the shell's failure pages `page` is, by its heading.
std::string failurePageKind(const std::string& page) {
  const auto has = [&page](const char* heading) { return page.find(heading) != std::string::npos; };
  if (has("<h1>Quarvel can't reach the internet</h1>")) return "offline";
  if (has("<h1>The Quarvel service can't be reached right now</h1>")) return "service";
  if (has("<h1>Quarvel can't open this page</h1>")) return "problem";
  return "(no heading)";
}

}  // namespace

void Webview::apply(const PagePolicy::Actions& actions) {
  using Kind = PagePolicy::Action::Kind;
  using Timer = PagePolicy::Timer;
  for (const auto& a : actions) {
    switch (a.kind) {
      case Kind::Load:
        address = a.address;
        recovery.push_back("load " + a.address);
        break;
      case Kind::StartTimer:
        timersRun[static_cast<std::size_t>(a.timer)] = true;
        recovery.push_back(std::string("timer ") + timerName(a.timer) + " " + std::to_string(a.delay.count()));
        break;
      case Kind::StopTimer:
        if (std::exchange(timersRun[static_cast<std::size_t>(a.timer)], false) &&
            (a.timer == Timer::Reload || a.timer == Timer::Retry))
          recovery.push_back(std::string("stop ") + timerName(a.timer));
        break;
      case Kind::ShowFailurePage:
        // A page of the shell's own is a document under the address it replaces, as the GTK backend shows it.
        address = a.address;
        shownPage = a.page;
        recovery.push_back("page " + failurePageKind(a.page) + " @" + a.address);
        break;
      case Kind::ShowStoppedPage:
      case Kind::ShowStorageFullPage: {
        address = a.address;
        shownPage = a.page;
        const bool stopped = a.kind == Kind::ShowStoppedPage;
        const char* heading = stopped ? "<h1>This page stopped working</h1>" : "<h1>The disk is full</h1>";
        recovery.push_back((stopped ? std::string("stopped") : "storage " + a.folder) + " @" + a.address +
                           (a.page.find(heading) == std::string::npos ? " (no heading)" : ""));
        break;
      }
      case Kind::Resume: recovery.push_back("resume"); break;
      case Kind::LeaveAlone: recovery.push_back("leave alone"); break;
      case Kind::Recreate: recovery.push_back("recreate " + a.address); break;
      case Kind::ShowConnecting: recovery.push_back("connecting"); break;
      case Kind::HideConnecting: recovery.push_back("hide connecting"); break;
      case Kind::MakeReadable: recovery.push_back("readable"); break;
    }
  }
}

namespace {

// The engine steps, recorded on the web view.
class Engine : public WebviewEngine {
 public:
  Engine(Webview& view, Shell& shell) : view_(view), shell_(shell) {}
  bool runtimeAvailable() const override { return shell_.runtimeAvailable; }
  void showMissingRuntimeDialog(std::string_view downloadUrl) override {
    shell_.dialogShown = true;
    step("dialog " + std::string(downloadUrl));
  }
  Result<void> createEnvironment(const std::string& folder, const WindowSpec&, const std::string& language,
                                 bool automation) override {
    step("environment " + folder + " " + language + (automation ? " automation" : ""));
    return {};
  }
  Result<void> createController(std::optional<Color>, bool) override {
    step("controller");
    return {};
  }
  void setPreferredColorScheme(bool dark) override { step(dark ? "scheme dark" : "scheme light"); }
  Result<void> applySetting(const WebviewSetting& s) override {
    step("setting " + std::to_string(static_cast<int>(s.id)));
    return {};
  }
  Result<void> installHandlers() override {
    step("handlers");
    return {};
  }
  Result<void> registerBridge() override {
    step("bridge " + std::to_string(view_.setup().scripts.size()));
    return {};
  }
  Result<void> navigate(const std::string& url) override {
    step("navigate " + url);
    view_.firstPage(url);
    return {};
  }
  void followWindow() override { step("follow"); }
  void show(bool visible, bool focus) override {
    step(std::string("show") + (visible ? " visible" : "") + (focus ? " focus" : ""));
  }
  void keepDropsFromEngine() override { step("drops"); }

 private:
  void step(std::string s) { view_.steps.push_back(std::move(s)); }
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
  kept.webview.reset();
  auto window = std::make_unique<Window>(*this, std::move(kept));
  if (setup) {
    std::string label = setup->label;
    auto view = std::make_shared<Webview>(std::move(label), request.label, std::move(*setup), queue_);
    Engine engine(*view, *this);
    if (auto r = createWebview(engine, view->setup(), *request.spec, "https://example.invalid/runtime"); !r) {
      window->destroyed = true;  // never shown: no Destroyed to report
      return r.error();
    }
    window->webview_ = std::move(view);
  }
  windows[request.label] = window.get();
  return std::unique_ptr<NativeWindow>(std::move(window));
}

}  // namespace quarvel::headless

