#include "host/application.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <filesystem>

#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "app/build_config.hpp"
#include "host/headless/headless.hpp"
#include "support/death_regex.hpp"

namespace quarvel {
namespace {

TEST(Geometry, Placement) {
  const WindowSpec main = mainWindowSpec();
  struct Case {
    const char* what;
    std::vector<MonitorInfo> monitors;
    FrameAllowance frame;
    std::uint32_t width, height;
    double x, y;
  };
  const MonitorInfo at96{{0, 0, 1920, 1080}, PhysicalRect{0, 0, 1920, 1040}, 1.0, true};
  const MonitorInfo at150{{0, 0, 2880, 1620}, PhysicalRect{0, 0, 2880, 1560}, 1.5, true};
  const MonitorInfo small{{0, 0, 1024, 768}, PhysicalRect{0, 0, 1024, 728}, 1.0, true};
  const MonitorInfo left{{-1920, 0, 1920, 1080}, PhysicalRect{-1920, 0, 1920, 1040}, 1.0, false};
  for (const Case& c : {
           Case{"96 DPI", {at96}, {16, 31}, 1280, 800, 312, 104},
           Case{"150 %", {at150}, {24, 46}, 1920, 1200, (2880 - 1920 - 24) / 2 / 1.5, (1560 - (1200 + 46)) / 2 / 1.5},
           Case{"too small a work area", {small}, {16, 31}, 1280, 800, -136, -51},  // (1024-1296)/2, (728-831)/2
           Case{"two monitors: the primary one", {left, at96}, {16, 31}, 1280, 800, 312, 104},
           Case{"no frame known", {at96}, {0, 0}, 1280, 800, 320, 120},
       }) {
    const WindowPlacement p = placeWindow(main, c.monitors, c.frame);
    EXPECT_EQ(p.physicalWidth, c.width) << c.what;
    EXPECT_EQ(p.physicalHeight, c.height) << c.what;
    ASSERT_TRUE(p.position) << c.what;
    EXPECT_DOUBLE_EQ(p.position->x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(p.position->y, c.y) << c.what;
  }
  // The too-small case rounds toward zero: -51.5 -> -51.
  WindowSpec spec;
  spec.width = 100;
  spec.height = 50;
  spec.minWidth = 200;
  spec.maxHeight = 40;
  spec.x = 10;
  spec.y = 20;
  const WindowPlacement clamped = placeWindow(spec, {at150}, {});
  EXPECT_EQ(clamped.physicalWidth, 300u);
  EXPECT_EQ(clamped.physicalHeight, 60u);
  EXPECT_EQ(clamped.position->x, 10);
  spec.x = 99999;  // no monitor holds the point: created there at the logical size
  const WindowPlacement outside = placeWindow(spec, {at150}, {});
  EXPECT_EQ(outside.physicalWidth, 100u);
  EXPECT_EQ(outside.position->x, 99999);
  spec.preventOverflow = PreventOverflow(OverflowMargin{100, 100});
  spec.x.reset();
  spec.width = 5000;
  spec.height = 5000;
  spec.maxHeight.reset();
  const WindowPlacement limited = placeWindow(spec, {at96}, {16, 31});
  EXPECT_EQ(limited.physicalWidth, 1820u);
  EXPECT_EQ(limited.physicalHeight, 1040u - 100u - 31u);
}

using headless::Shell;

// A profile folder of the test's own, removed when the test ends.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    char dir[] = "/tmp/quarvel-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    home_ = dir;
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    setenv("XDG_CACHE_HOME", home_.c_str(), 1);
#endif
  }
  void TearDown() override {
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  std::unique_ptr<Application> makeApp(Shell& shell, bool icon = true, PlatformKind kind = PlatformKind::LinuxDesktop) {
    InvokeKey key = InvokeKey::fromText("0123456789abcdefghij");
    std::string ipc = renderIpcScript(key, platformForms(kind).scripts);
    AppContext ctx = buildAppContext(builtInAssetTable(), [icon] {
      return icon ? std::optional<RgbaImage>(RgbaImage{std::vector<std::uint8_t>(16, 1), 2, 2}) : std::nullopt;
    });
    auto app = std::make_unique<Application>(std::move(ctx), std::move(key), std::move(ipc), shell, kind,
                                             std::vector<std::string>{"quarvel", "a b\\"});
    app->assemble();
    return app;
  }

  std::string home_;
};

SchemeRequest endpointPost(std::string command, std::string key, std::string origin) {
  SchemeRequest r;
  r.method = "POST";
  r.url = "ipc://localhost/" + command;
  r.headers = {{"Content-Type", "application/json"}, {"Shell-Invoke-Key", std::move(key)},
               {"Origin", std::move(origin)}, {"Shell-Callback", "11"}, {"Shell-Error", "22"}};
  const std::string body = "{}";
  r.body = RequestBody(body.begin(), body.end());
  return r;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(ApplicationTest, ClosingTheOnlyWindowEndsWithZero) {
  Shell shell;
  shell.then([](Shell& s) { s.send("main", WindowEvent(WindowEvent::Kind::CloseRequested)); });
  auto app = makeApp(shell);
  EXPECT_EQ(app->modules().names(), (std::vector<std::string>{"path", "event", "window", "webview", "app",
                                                              "resources", "image", "menu", "__SHELL_CHANNEL__"}));
  EXPECT_EQ(app->state().environment, (std::vector<std::string>{"quarvel", "a b\\"}));
  std::optional<NativeWindowRequest> seen;
  shell.then([&](Shell& s) { (void)s; });
  const int status = app->run();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(app->setupDone());
  EXPECT_EQ(shell.destroyedLabels, std::vector<std::string>{"main"});
  EXPECT_TRUE(app->windows().empty());
  EXPECT_TRUE(std::filesystem::is_directory(*platformUserDataFolder("io.pelmarox.quarvel")));
}

TEST_F(ApplicationTest, TheMainWindowAndItsWebviewAsCreated) {
  Shell shell;
  auto app = makeApp(shell);
  shell.then([&](Shell& s) {
    ASSERT_EQ(s.windows.count("main"), 1u);
    const headless::Window& w = *s.windows.at("main");
    EXPECT_EQ(w.request().physicalWidth, 1280u);
    EXPECT_EQ(w.request().physicalHeight, 800u);
    ASSERT_TRUE(w.request().position);
    EXPECT_EQ(w.request().position->x, 312);  // centred with the shell's 16 x 31 frame
    EXPECT_EQ(w.request().position->y, 104);
    EXPECT_TRUE(w.request().icon.has_value());
    // Placed again once a backend learns the real frame: the same rule with that frame.
    ASSERT_TRUE(w.request().positionForFrame);
    EXPECT_EQ(w.request().positionForFrame(FrameAllowance{0, 0})->y, 120);
    ASSERT_TRUE(w.webview_);
    const headless::Webview& v = *w.webview_;
    EXPECT_EQ(v.label(), "main");
    EXPECT_EQ(v.windowLabel(), "main");
    EXPECT_EQ(v.steps.front().rfind("create " + *platformUserDataFolder("io.pelmarox.quarvel"), 0), 0u);
    EXPECT_EQ(v.steps.at(v.steps.size() - 4), "navigate https://" + std::string(build::kServiceHost) + "/start");
    EXPECT_EQ(v.steps.at(v.steps.size() - 5), "bridge " + std::to_string(v.setup().scripts.size()));
    EXPECT_TRUE(std::any_of(v.setup().scripts.begin(), v.setup().scripts.end(), [](const std::string& script) {
      return script.find("0123456789abcdefghij") != std::string::npos;  // the key reaches the page's scripts
    }));
    s.requestExit(std::nullopt);
  });
  EXPECT_EQ(app->run(), 0);
}

TEST_F(ApplicationTest, AnotherStartBringsTheWindowsToTheFront) {
  Shell shell;
  auto app = makeApp(shell);
  app->activate(Activation{"before the loop"});  // no window yet: it opens in front
  shell.then([&](Shell& s) {
    app->activate(Activation{"launcher-1_TIME42"});
    app->activate(Activation{});
    ASSERT_EQ(s.windows.count("main"), 1u);
    EXPECT_EQ(s.windows.at("main")->presented, (std::vector<std::string>{"launcher-1_TIME42", ""}));
    s.requestExit(std::nullopt);
  });
  EXPECT_EQ(app->run(), 0);
}

TEST_F(ApplicationTest, TheWebviewReachesTheLocalOriginTheEndpointAndPostedMessages) {
  Shell shell;
  auto app = makeApp(shell);
  shell.then([&](Shell& s) {
    headless::Webview& v = *s.windows.at("main")->webview_;
    // The local content origin answers from the asset table, on the task pool, back on the main thread.
    SchemeRequest page{"GET", "shell://localhost/anything", {}, {}};
    const auto offline = v.request("shell", page);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->status, 200);
    EXPECT_NE(text(offline->body).find("Quarvel can't reach the internet"), std::string::npos);
    // The endpoint refuses what the empty access table does not grant, for the service's page.
    const std::string service = "https://" + std::string(build::kServiceHost);
    const auto refused = v.request("ipc", endpointPost("plugin%3Awindow%7Cset_title", "0123456789abcdefghij", service));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 200);
    EXPECT_EQ(*refused->header("Shell-Response"), "error");
    EXPECT_EQ(text(refused->body), "\"Command plugin:window|set_title not allowed by ACL\"");
    // A request that cannot be an HTTP request is answered 400 before any handler sees it.
    SchemeRequest bad = endpointPost("plugin%3Awindow%7Cset_title", "0123456789abcdefghij", service);
    bad.headers.emplace("Bad Name", "1");
    const auto badRequest = v.request("ipc", std::move(bad));
    ASSERT_TRUE(badRequest);
    EXPECT_EQ(badRequest->status, 400);
    EXPECT_TRUE(badRequest->body.empty());
    // A wrong key gets no answer.
    EXPECT_FALSE(v.request("ipc", endpointPost("plugin%3Aapp%7Cversion", "wrong-key-wrong-key-", service),
                           std::chrono::milliseconds(50)));
    // A posted message is answered by a callback script in the page.
    v.postMessage(R"({"cmd":"plugin:app|version","callback":5,"error":6,"payload":{},"options":{},)"
                  R"("__SHELL_INVOKE_KEY__":"0123456789abcdefghij"})",
                  service + "/start");
    ASSERT_FALSE(v.evaluated.empty());
    EXPECT_NE(v.evaluated.back().find("runCallback(6"), std::string::npos) << v.evaluated.back();
    // One past the limit is refused from its first part, at once, with the error callback that part names.
    std::string huge = R"({"callback":5,"error":7,"__SHELL_INVOKE_KEY__":"0123456789abcdefghij","payload":")";
    huge.resize(kRequestLimit + 1, 'x');
    v.postMessage(huge, service + "/start");
    EXPECT_EQ(v.evaluated.back(), "window.__SHELL_INTERNALS__.runCallback(7, \"message is larger than 16777216 bytes\")");
    s.requestExit(std::nullopt);
  });
  EXPECT_EQ(app->run(), 0);
}

TEST_F(ApplicationTest, AHeldCloseKeepsTheWindowAndAnExitCodeIsTheStatus) {
  Shell shell;
  auto app = makeApp(shell, false);
  app->events().registry().add("main", "shell://close-requested", nextListenerId(), EventTarget::window("main"));
  shell.then([](Shell& s) { s.send("main", WindowEvent(WindowEvent::Kind::CloseRequested)); });
  shell.then([&app](Shell& s) {
    EXPECT_FALSE(app->windows().empty());
    EXPECT_TRUE(s.destroyedLabels.empty());
    EXPECT_FALSE(s.windows.at("main")->request().icon.has_value());
    s.requestExit(3);
  });
  EXPECT_EQ(app->run(), 3);
  EXPECT_EQ(shell.destroyedLabels, std::vector<std::string>{"main"});  // clean-up on exiting
}

TEST_F(ApplicationTest, WindowsLabelRuleAndDuplicates) {
  Shell shell;
  WindowStore store;
  WindowSpec spec;
  spec.label = "main/:1_-";
  ASSERT_TRUE(createWindow(shell, store, spec, std::nullopt).ok());
  EXPECT_EQ(createWindow(shell, store, spec, std::nullopt).error().message, "a window with label `main/:1_-` already exists");
  spec.label = "has space";
  EXPECT_EQ(createWindow(shell, store, spec, std::nullopt).error().message,
            "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  spec.label = "caf\xC3\xA9";
  EXPECT_TRUE(createWindow(shell, store, spec, std::nullopt).ok());
  shell.failWindows = true;
  spec.label = "other";
  EXPECT_EQ(createWindow(shell, store, spec, std::nullopt).error().message, "failed to create window");
  EXPECT_FALSE(store.contains("other"));
}

TEST_F(ApplicationTest, WithoutTheRuntimeTheDialogThenAFatalStop) {
  EXPECT_DEATH(
      {
        Shell shell;
        shell.runtimeAvailable = false;
        auto app = makeApp(shell);
        app->run();
      },
      "Failed to setup app: Could not find the webview runtime, make sure it is installed" QUARVEL_DEATH_LINE_END);
}

TEST_F(ApplicationTest, AWindowThatCannotBeCreatedIsAFatalStop) {
  Shell shell;
  shell.failWindows = true;
  auto app = makeApp(shell);
  EXPECT_DEATH(app->run(), "Failed to setup app: failed to create window" QUARVEL_DEATH_LINE_END);
}

TEST_F(ApplicationTest, AThrowInsideTheLoopIsAFatalStop) {
  Shell shell;
  auto app = makeApp(shell);
  shell.then([](Shell& s) { s.queue().post([] { throw std::runtime_error("thrown by a task"); }); });
  EXPECT_DEATH(app->run(), "unexpected exception in a platform callback.*thrown by a task");
}

TEST(MainThread, WorkFromAnotherThreadIsAFatalStop) {
  headless::MainQueue queue;
  queue.assertCurrent();
  EXPECT_DEATH(std::thread([&queue] { queue.assertCurrent(); }).join(),
               "main-thread work was called from another thread");
}

TEST(Platform, TheManifestThreadHasExactly8MiBAndItsName) {
  std::size_t stack = 0;
  std::string name;
  ASSERT_TRUE(platform::runOnThreadWithStack(8 * 1024 * 1024, [&] {
    nameCurrentThread("generated shell context creation");
    name = currentThreadName();
#ifdef _WIN32
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    stack = high - low;
#else
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
#endif
  }));
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "generated shell context creation");
}

TEST(PlatformDeathTest, AFailureOnTheManifestThreadNamesIt) {
  EXPECT_DEATH(platform::runOnThreadWithStack(8 * 1024 * 1024,
                                              [] {
                                                nameCurrentThread("generated shell context creation");
                                                fatalStop("the application version does not parse");
                                              }),
               "fatal error in thread 'generated shell context creation' \\(id " QUARVEL_DEATH_NUMBER "\\)");
}

// The report names the source file as the source tree does, whichever folder the build ran in.
TEST(PlatformDeathTest, TheReportNamesTheSourceFileRelativeToTheTree) {
  EXPECT_DEATH(fatalStop("stopped here"),
               "\\) at tests/host/application_test\\.cpp:" QUARVEL_DEATH_NUMBER ":" QUARVEL_DEATH_NUMBER ":" QUARVEL_DEATH_LINE_END
               "stopped here");
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// Recurses until the stack runs out (the limit is never reached in practice).
[[gnu::noinline]] int deepen(int depth, int limit) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == limit) return frame[0];
  return deepen(depth + 1, limit) + frame[0];
}

TEST(PlatformDeathTest, AStackOverflowIsAFatalReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports overflows itself";
#else
  EXPECT_DEATH(
      {
        platform::reserveStackOverflowReport(20480);
        deepen(0, std::numeric_limits<int>::max());
      },
#ifdef _WIN32
      "fatal error: a thread has overflowed its stack");
#else
      "fatal error in thread 'quarvel_host_te' \\(id " QUARVEL_DEATH_NUMBER "\\): a thread has overflowed its stack");
#endif
#endif
}

}  // namespace
}  // namespace quarvel

#ifndef _WIN32
namespace quarvel {
namespace {

// A fault handler installed after ours, as the web engine does when it starts.
void engineHandler(int, siginfo_t*, void*) {
  static const char kText[] = "the engine's handler ran\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
  _exit(3);
}

[[maybe_unused]] void installEngineHandler() {
  struct sigaction action{};
  action.sa_sigaction = engineHandler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

// The address comes through a volatile, so that an optimised build cannot see the bad write coming and refuse it.
[[gnu::noinline, maybe_unused]] void writeThrough(std::uintptr_t address) {
  volatile std::uintptr_t at = address;
  *reinterpret_cast<volatile int*>(at) = 1;
}

TEST(PlatformDeathTest, OtherFaultsAreReportedAsSuchNamingTheThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports faults itself";
#else
  EXPECT_DEATH(
      {
        platform::reserveStackOverflowReport(20480);
        nameCurrentThread("main");
        writeThrough(16);
      },
      "fatal error in thread 'main' \\(id " QUARVEL_DEATH_NUMBER "\\): a memory access fault \\(SIGSEGV\\)");
#endif
}

TEST(PlatformDeathTest, TheOverflowReportStaysInFrontOfALaterHandler) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports overflows itself";
#else
  EXPECT_DEATH(
      {
        platform::reserveStackOverflowReport(20480);
        installEngineHandler();
        platform::keepFaultReportFirst();
        deepen(0, std::numeric_limits<int>::max());
      },
      "a thread has overflowed its stack");
  // Faults that are not an overflow still reach the later handler.
  EXPECT_EXIT(
      {
        platform::reserveStackOverflowReport(20480);
        installEngineHandler();
        platform::keepFaultReportFirst();
        writeThrough(16);
      },
      ::testing::ExitedWithCode(3), "the engine's handler ran");
#endif
}

}  // namespace
}  // namespace quarvel
#endif
