#include "host/webview_host.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/context.hpp"
#include "host/headless/headless.hpp"

namespace quarvel {
namespace {

using headless::EngineStep;

WebviewSetup setup() {
  WebviewSetup s;
  s.label = "main";
  s.dataDirectory = "/data/io.pelmarox.quarvel";
  s.cacheDirectory = "/cache/io.pelmarox.quarvel";
  s.firstUrl = "https://quarvel.pelmarox.io/start";
  s.language = "en-US";
  s.scripts = {"one", "two"};
  return s;
}

// A window with a web view, made by the headless shell's engine: the result and the steps it took.
struct Made {
  Result<std::unique_ptr<NativeWindow>> window;
  std::vector<std::string> steps;
  std::optional<WebviewOptions> options;
};

Made make(headless::Shell& shell, const WindowSpec& spec) {
  NativeWindowRequest request;
  request.label = spec.label;
  request.spec = &spec;
  request.webview = setup();
  auto window = shell.createWindow(request);
  std::optional<WebviewOptions> options;
  if (window && shell.windows.count(spec.label)) options = shell.windows.at(spec.label)->webview_->options;
  return {std::move(window), shell.lastWebviewSteps, std::move(options)};
}

TEST(WebviewHost, TheMainWindowInOrder) {
  headless::Shell shell;
  const WindowSpec spec = mainWindowSpec();
  const Made made = make(shell, spec);
  ASSERT_TRUE(made.window.ok());
  EXPECT_EQ(made.steps, (std::vector<std::string>{"create /data/io.pelmarox.quarvel en-US", "handlers", "bridge 2",
                                                  "navigate https://quarvel.pelmarox.io/start", "follow",
                                                  "show visible focus", "drops"}));
  ASSERT_TRUE(made.options);
  const WebviewOptions& o = *made.options;
  EXPECT_EQ(o.cacheFolder, "/cache/io.pelmarox.quarvel");
  EXPECT_EQ(o.background, (Color{16, 16, 22, 255}));
  EXPECT_EQ(o.proxy, std::nullopt);
  EXPECT_TRUE(o.autoplay);
  EXPECT_FALSE(o.engineArguments);
  EXPECT_FALSE(o.darkColorScheme || o.privateMode || o.automation || o.browserExtensions || o.overlayScrollBars);
  // The settings by name: no developer tools or zoom, scripts and form filling on, the engine's user agent.
  const WebviewSettings& s = o.settings;
  EXPECT_FALSE(s.statusBar || s.zoomControl || s.devTools || s.pinchZoom || s.swipeNavigation || s.userAgent);
  EXPECT_TRUE(s.defaultContextMenus && s.script && s.generalAutofill && s.nonClientRegionSupport);
}

// Whichever step of the creation fails, it ends there with that step's error, and no window is kept.
TEST(WebviewHost, AFailingStepEndsTheCreationWithItsError) {
  const WindowSpec spec = mainWindowSpec();
  struct Case {
    EngineStep step;
    const char* error;
    const char* lastStep;
  };
  for (const Case& c : {Case{EngineStep::Create, "failed to create the web view", "create /data/io.pelmarox.quarvel en-US"},
                        Case{EngineStep::Handlers, "installing the close handler failed (0x80004005)", "handlers"},
                        Case{EngineStep::Bridge, "failed to register the message handler", "bridge 2"},
                        Case{EngineStep::Navigate, "navigating to the page failed (0x80004005)",
                             "navigate https://quarvel.pelmarox.io/start"}}) {
    SCOPED_TRACE(c.lastStep);
    headless::Shell shell;
    shell.failingStep = c.step;
    const Made made = make(shell, spec);
    ASSERT_FALSE(made.window.ok());
    EXPECT_EQ(made.window.error().message, c.error);
    ASSERT_FALSE(made.steps.empty());
    EXPECT_EQ(made.steps.back(), c.lastStep);
    EXPECT_EQ(shell.windows.count("main"), 0u);
    EXPECT_TRUE(shell.destroyedLabels.empty());  // never shown, so no Destroyed either
  }
  // Without a runtime the dialog is all: then the missing-runtime error.
  headless::Shell shell;
  shell.runtimeAvailable = false;
  const Made made = make(shell, spec);
  ASSERT_FALSE(made.window.ok());
  EXPECT_EQ(made.window.error().message, "Could not find the webview runtime, make sure it is installed");
  EXPECT_EQ(made.steps, (std::vector<std::string>{"dialog https://example.invalid/runtime"}));
  EXPECT_TRUE(shell.dialogShown);
}

TEST(WebviewHost, TheWindowsWishesBecomeItsOptions) {
  const WebviewSetup s = setup();
  WindowSpec spec;
  // A proxy by its address, the scheme's port where it names none; an HTTPS proxy is none the engines take.
  struct Proxy {
    const char* url;
    std::optional<std::string> proxy;
  };
  for (const Proxy& p : {Proxy{"http://proxy.local:3128", "http://proxy.local:3128"},
                         Proxy{"socks5://10.0.0.1:1081", "socks5://10.0.0.1:1081"},
                         Proxy{"socks5://10.0.0.1", "socks5://10.0.0.1:1080"}, Proxy{"http://proxy.local", "http://proxy.local:80"},
                         Proxy{"https://proxy.local", std::nullopt}}) {
    spec.proxyUrl = *Url::parse(p.url);
    const WebviewOptions o = webviewOptions(s, spec, false);
    EXPECT_EQ(o.proxy, p.proxy) << p.url;
    EXPECT_TRUE(o.autoplay);
    EXPECT_FALSE(o.engineArguments);
  }
  // The window's own command line is the engine's, and the proxy and autoplay are read from it alone.
  struct Arguments {
    const char* line;
    std::optional<std::string> proxy;
    bool autoplay;
  };
  for (const Arguments& a : {Arguments{"--custom", std::nullopt, false},
                             Arguments{"--proxy-server=socks5://h:9 --x", "socks5://h:9", false},
                             Arguments{"--x --autoplay-policy=no-user-gesture-required --proxy-server=http://p:1",
                                       "http://p:1", true}}) {
    spec.additionalBrowserArgs = a.line;
    const WebviewOptions o = webviewOptions(s, spec, false);
    EXPECT_EQ(o.engineArguments, a.line);
    EXPECT_EQ(o.proxy, a.proxy) << a.line;
    EXPECT_EQ(o.autoplay, a.autoplay) << a.line;
  }
  // The background takes alpha 0 or 255 only; a transparent window is fully transparent whatever its colour.
  spec.backgroundColor = Color{1, 2, 3, 100};
  EXPECT_EQ(webviewOptions(s, spec, false).background, (Color{1, 2, 3, 255}));
  spec.backgroundColor = Color{1, 2, 3, 0};
  EXPECT_EQ(webviewOptions(s, spec, false).background, (Color{1, 2, 3, 0}));
  spec.transparent = true;
  EXPECT_EQ(webviewOptions(s, spec, false).background, (Color{0, 0, 0, 0}));
  // The rest of the window's wishes, each to its own option.
  spec.userAgent = "UA";
  spec.javascriptDisabled = true;
  spec.zoomHotkeysEnabled = true;
  spec.generalAutofillEnabled = false;
  spec.incognito = true;
  spec.browserExtensionsEnabled = true;
  spec.scrollBarStyle = ScrollBarStyle::FluentOverlay;
  const WebviewOptions o = webviewOptions(s, spec, true);
  EXPECT_EQ(o.settings.userAgent, "UA");
  EXPECT_FALSE(o.settings.script);
  EXPECT_TRUE(o.settings.zoomControl && o.settings.pinchZoom);
  EXPECT_FALSE(o.settings.generalAutofill);
  EXPECT_TRUE(o.privateMode && o.browserExtensions && o.overlayScrollBars && o.darkColorScheme);
  EXPECT_EQ(o.profileFolder, "/data/io.pelmarox.quarvel");
  EXPECT_EQ(o.language, "en-US");
}

TEST(WebviewHost, LanguageTags) {
  // The encoding after the dot and the modifier after the at sign are cut off, and the underscore
  // becomes a hyphen. The locale "C" names no language and gives an empty tag.
  EXPECT_EQ(languageTag("en_US.UTF-8"), "en-US");
  EXPECT_EQ(languageTag("de_DE@euro"), "de-DE");
  EXPECT_EQ(languageTag("fr"), "fr");
  EXPECT_EQ(languageTag("C.UTF-8"), "");
  EXPECT_EQ(languageTag(""), "");
  // The desktop's order: LANGUAGE's first entry, then LC_ALL, LC_MESSAGES, LANG; empty ones do not count.
  struct Case {
    std::map<std::string, std::string> env;
    const char* tag;
  };
  // In the first case LANGUAGE wins over LC_ALL, and only "fr_FR" of its list counts. In the
  // second, LANGUAGE and LC_ALL are set but empty, so LC_MESSAGES decides before LANG.
  for (const Case& c : {Case{{{"LANGUAGE", "fr_FR:de"}, {"LC_ALL", "es_ES.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "fr-FR"},
                        Case{{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "en_US"}}, "pt-BR"},
                        Case{{{"LC_ALL", "it_IT.UTF-8"}, {"LC_MESSAGES", "pt_BR.UTF-8"}}, "it-IT"},
                        Case{{{"LANG", "nl_NL.UTF-8"}}, "nl-NL"},
                        Case{{{"LANG", "C.UTF-8"}}, ""},
                        Case{{}, ""}}) {
    // Plays the part of getenv: null for a variable that is not set, an empty string for one set
    // to nothing. The pointer stays valid during the call because the map in c owns the text.
    const std::string tag = posixLanguage([&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(tag, c.tag);
  }
}

}  // namespace
}  // namespace quarvel
