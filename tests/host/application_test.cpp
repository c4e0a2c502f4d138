#include "host/application.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstdlib>
#include <limits>
#include <filesystem>

#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "host/platform_host.hpp"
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

class FakeWindow : public NativeWindow {
 public:
  FakeWindow(std::function<void()> onDestroy) : onDestroy_(std::move(onDestroy)) {}
  void destroy() override {
    if (auto f = std::exchange(onDestroy_, nullptr)) f();
  }

 private:
  std::function<void()> onDestroy_;
};

// A window shell without windows: requests are recorded, events come from the test.
class FakeShell : public WindowShell {
 public:
  std::vector<MonitorInfo> monitors() const override { return {{{0, 0, 1920, 1080}, PhysicalRect{0, 0, 1920, 1040}, 1.0, true}}; }
  FrameAllowance frameAllowance(bool decorated) const override { return decorated ? FrameAllowance{16, 31} : FrameAllowance{}; }
  Result<std::unique_ptr<NativeWindow>> createWindow(const NativeWindowRequest& r) override {
    if (failCreation) return Error{"failed to create window"};
    requests.push_back({r.label, r.physicalWidth, r.physicalHeight, *r.position, r.icon.has_value(), r.webview.has_value()});
    const std::string label = r.label;
    return std::unique_ptr<NativeWindow>(std::make_unique<FakeWindow>([this, label] { destroyed.push_back(label); }));
  }
  int run(std::function<bool(const LoopEvent&)> onEvent) override {
    onEvent_ = std::move(onEvent);
    onEvent_(LoopEvent{LoopEvent::Kind::Ready, {}, {}, {}});
    for (std::size_t i = 0; i < script.size() && !exited; ++i) script[i](*this);
    onEvent_(LoopEvent{LoopEvent::Kind::Exiting, {}, {}, {}});
    return exitCode;
  }
  void requestExit(std::optional<int> code) override {
    if (onEvent_(LoopEvent{LoopEvent::Kind::ExitRequested, code, {}, {}})) {
      exited = true;
      exitCode = code.value_or(0);
    }
  }
  std::shared_ptr<MainThread> mainThread() override { return nullptr; }
  void send(const std::string& label, WindowEvent e) { onEvent_(LoopEvent{LoopEvent::Kind::Window, {}, label, e}); }

  struct Request {
    std::string label;
    std::uint32_t width, height;
    LogicalPosition position;
    bool icon;
    bool webview;
  };
  std::vector<Request> requests;
  std::vector<std::string> destroyed;
  std::vector<std::function<void(FakeShell&)>> script;
  bool failCreation = false;
  bool exited = false;
  int exitCode = -1;

 private:
  std::function<bool(const LoopEvent&)> onEvent_;
};

std::unique_ptr<Application> makeApp(FakeShell& shell, bool icon = true) {
#ifndef _WIN32
  // The web view's profile folder goes somewhere of the test's own (on Windows it is the known folder's).
  static const std::string home = [] {
    char dir[] = "/tmp/quarvel-test-XXXXXX";
    return std::string(mkdtemp(dir));
  }();
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", home.c_str(), 1);
#endif
  const ScriptPlatform platform = ScriptPlatform::linux();
  InvokeKey key = InvokeKey::fromText("0123456789abcdefghij");
  std::string ipc = renderIpcScript(key, platform);
  AppContext ctx = buildAppContext(builtInAssetTable(), [icon] {
    return icon ? std::optional<RgbaImage>(RgbaImage{std::vector<std::uint8_t>(16, 1), 2, 2}) : std::nullopt;
  });
  auto app = std::make_unique<Application>(std::move(ctx), std::move(key), std::move(ipc), shell, platform,
                                           SchemeForm::CustomScheme, std::vector<std::string>{"quarvel", "a b\\"});
  app->assemble();
  return app;
}

TEST(Application, ClosingTheOnlyWindowEndsWithZero) {
  FakeShell shell;
  shell.script = {[](FakeShell& s) { s.send("main", WindowEvent(WindowEvent::Kind::CloseRequested)); },
                  [](FakeShell& s) { s.send("main", WindowEvent(WindowEvent::Kind::Destroyed)); }};
  auto app = makeApp(shell);
  EXPECT_EQ(app->modules().names(), (std::vector<std::string>{"path", "event", "window", "webview", "app",
                                                              "resources", "image", "menu", "__SHELL_CHANNEL__"}));
  EXPECT_EQ(app->state().environment, (std::vector<std::string>{"quarvel", "a b\\"}));
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(app->setupDone());
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].label, "main");
  EXPECT_EQ(shell.requests[0].width, 1280u);
  EXPECT_EQ(shell.requests[0].height, 800u);
  EXPECT_EQ(shell.requests[0].position.x, 312);
  EXPECT_EQ(shell.requests[0].position.y, 104);
  EXPECT_TRUE(shell.requests[0].icon);
  EXPECT_TRUE(shell.requests[0].webview);
  EXPECT_TRUE(std::filesystem::is_directory(platformUserDataFolder("io.pelmarox.quarvel")));
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"main"});
  EXPECT_TRUE(app->windows().empty());
}

TEST(Application, AHeldCloseKeepsTheWindowAndAnExitCodeIsTheStatus) {
  FakeShell shell;
  auto app = makeApp(shell, false);
  app->events().registry().add("main", "shell://close-requested", nextListenerId(), EventTarget::window("main"));
  shell.script = {[](FakeShell& s) { s.send("main", WindowEvent(WindowEvent::Kind::CloseRequested)); },
                  [&app](FakeShell& s) {
                    EXPECT_FALSE(app->windows().empty());
                    EXPECT_TRUE(s.destroyed.empty());
                    s.requestExit(3);
                  }};
  EXPECT_EQ(app->run(), 3);
  EXPECT_FALSE(shell.requests.at(0).icon);
  EXPECT_EQ(shell.destroyed, std::vector<std::string>{"main"});  // clean-up on exiting
}

TEST(Windows, LabelRuleAndDuplicates) {
  FakeShell shell;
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
  shell.failCreation = true;
  spec.label = "other";
  EXPECT_EQ(createWindow(shell, store, spec, std::nullopt).error().message, "failed to create window");
  EXPECT_FALSE(store.contains("other"));
}

TEST(ApplicationDeathTest, AWindowThatCannotBeCreatedIsAFatalStop) {
  FakeShell shell;
  shell.failCreation = true;
  auto app = makeApp(shell);
  EXPECT_DEATH(app->run(), "Failed to setup app: failed to create window" QUARVEL_DEATH_LINE_END);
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
      "fatal error: a thread has overflowed its stack");
#endif
}

}  // namespace
}  // namespace quarvel
