/*
 * Creates web views through an engine that only records what it is asked to do, then checks the
 * order of the steps, where a failure stops them and what the window's spec turns into.
 * createWebview drives the engine, and the engine's log and stored options are what the tests read
 * afterwards. The other tests call the helpers for browser arguments, proxy, background, settings
 * and language tags directly, with small specs or made-up environments.
 */
#include "host/webview_host.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "host/win32/webview2_options.hpp"

#include <map>

namespace quarvel {
namespace {

// Records every step; fails or lacks what the test says.
class RecordingEngine : public WebviewEngine {
 public:
  bool runtimeAvailable() const override { return available; }
  // The result is dropped because this method returns nothing: naming such a step in failStep has
  // no effect beyond the log entry.
  void showMissingRuntimeDialog(std::string_view url) override { (void)step("dialog " + std::string(url)); }
  // Builds the real Win32 options from the spec and keeps them, so a test can check them without
  // WebView2. They are stored before the step is logged, and so even when it fails.
  Result<void> createEnvironment(const std::string&, const WindowSpec& spec, const std::string& language,
                                 bool automation) override {
    options = win32::environmentOptions(spec, language);
    return step(std::string("environment") + (automation ? " automation" : ""));
  }
  Result<void> createController(std::optional<Color> background, bool incognito) override {
    // The parameter hides the member of the same name, hence this->.
    this->background = background;
    return step(std::string("controller") + (incognito ? " private" : ""));
  }
  void setPreferredColorScheme(bool dark) override { (void)step(dark ? "scheme dark" : "scheme light"); }
  Result<void> applySetting(const WebviewSetting& s) override {
    // A setting above the engine's level counts as applied but leaves no log entry, so creation
    // goes on to the next one.
    if (s.level > maxLevel) return {};
    // The failing setting returns before it is logged, so the log ends with the setting before it.
    if (win32::settingName(s.id) == failing) return win32::settingFailed(s.id);
    return step("setting " + std::string(win32::settingName(s.id)));
  }
  Result<void> installHandlers() override { return step("handlers"); }
  Result<void> registerBridge() override { return step("bridge"); }
  Result<void> navigate(const std::string& url) override { return step("navigate " + url); }
  void followWindow() override { (void)step("follow"); }
  void show(bool visible, bool focus) override { (void)step(std::string("show") + (visible ? " visible" : "") + (focus ? " focus" : "")); }
  void keepDropsFromEngine() override { (void)step("drops"); }

  // Logs first and compares afterwards, so a step that fails through failStep is itself the last
  // entry. The whole text has to match: "environment" does not fail the step "environment
  // automation".
  Result<void> step(std::string s) {
    log.push_back(s);
    if (s == failStep) return Error{"step failed: " + s};
    return {};
  }
  std::vector<std::string> log;
  bool available = true;
  // The default lets all nine settings of the main window through; level 3 leaves five of them.
  int maxLevel = 9;
  // failing holds the bare name of a setting, failStep the full text of a log entry.
  std::string failing, failStep;
  win32::EnvironmentOptions options;
  std::optional<Color> background;
};

WebviewSetup setup() {
  WebviewSetup s;
  s.dataDirectory = "/data/io.pelmarox.quarvel";
  s.firstUrl = "https://quarvel.pelmarox.io/start";
  s.language = "en-US";
  return s;
}

// The last argument is the download address that the missing runtime dialog shows.
Result<void> create(RecordingEngine& e, const WindowSpec& spec) { return createWebview(e, setup(), spec, "https://example/dl"); }

TEST(WebviewHost, TheMainWindowInOrder) {
  const WindowSpec spec = mainWindowSpec();
  RecordingEngine e;
  ASSERT_TRUE(create(e, spec).ok());
  // Compares the whole log, so an extra, missing or moved step fails. Handlers and bridge come
  // before the navigation, so both are in place when the first page loads.
  EXPECT_EQ(e.log, (std::vector<std::string>{
                       "environment", "controller", "scheme light",
                       "setting IsStatusBarEnabled", "setting AreDefaultContextMenusEnabled",
                       "setting IsZoomControlEnabled", "setting AreDevToolsEnabled", "setting IsScriptEnabled",
                       "setting IsGeneralAutofillEnabled", "setting IsPinchZoomEnabled",
                       "setting IsSwipeNavigationEnabled", "setting IsNonClientRegionSupportEnabled", "handlers",
                       "bridge", "navigate https://quarvel.pelmarox.io/start", "follow", "show visible focus", "drops"}));
  EXPECT_EQ(e.options.additionalBrowserArguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(e.options.language, "en-US");
  EXPECT_EQ(e.options.targetCompatibleBrowserVersion, "145.0.3800.47");
  EXPECT_EQ(e.options.releaseChannels, 0xF);
  // The parentheses keep the commas inside the braces from being read as separators of the macro's
  // arguments.
  EXPECT_EQ(e.background, (Color{16, 16, 22, 255}));
}

TEST(WebviewHost, MissingRuntimeShowsTheDialogThenFails) {
  const WindowSpec spec = mainWindowSpec();
  RecordingEngine e;
  e.available = false;
  const auto r = create(e, spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Could not find the webview runtime, make sure it is installed");
  // The dialog is the only step: without a runtime, not even the environment is attempted.
  EXPECT_EQ(e.log, (std::vector<std::string>{"dialog https://example/dl"}));
  const win32::MissingRuntimeDialog d = win32::missingRuntimeDialog("https://example/dl");
  EXPECT_EQ(d.title, "Error");
  EXPECT_EQ(d.link, "https://example/dl");
  EXPECT_EQ(d.content, "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
                       "<A HREF=\"https://example/dl\">https://example/dl</A>\n\nYou may have it installed on another "
                       "user account, but it is not available for this one.\n");
}

TEST(WebviewHost, SettingsSkipWhatTheEngineLacksAndStopAtAFailure) {
  const WindowSpec spec = mainWindowSpec();
  RecordingEngine old;
  old.maxLevel = 3;
  ASSERT_TRUE(create(old, spec).ok());
  EXPECT_EQ(std::count_if(old.log.begin(), old.log.end(), [](const std::string& s) { return s.starts_with("setting"); }), 5);
  RecordingEngine failing;
  failing.failing = "IsScriptEnabled";
  const auto r = create(failing, spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the web view setting IsScriptEnabled could not be applied");
  // IsScriptEnabled comes right after this one. Nothing follows it in the log, so neither the
  // remaining settings nor the handlers were tried.
  EXPECT_EQ(failing.log.back(), "setting AreDevToolsEnabled");
  RecordingEngine environment;
  environment.failStep = "environment";
  EXPECT_EQ(create(environment, spec).error().message, "step failed: environment");
  // The single entry is the failed step itself.
  EXPECT_EQ(environment.log.size(), 1u);
}

TEST(WebviewHost, ArgumentsBackgroundAndSettingsFollowTheSpec) {
  // One spec is changed step by step, and each check sees all the changes above it, so the order
  // of the blocks matters.
  WindowSpec spec;
  spec.proxyUrl = *Url::parse("http://proxy.local:3128");
  EXPECT_EQ(win32::browserArguments(spec), "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                                           "--autoplay-policy=no-user-gesture-required --proxy-server=http://proxy.local:3128");
  spec.proxyUrl = *Url::parse("socks5://10.0.0.1:1081");
  EXPECT_TRUE(win32::browserArguments(spec).ends_with(" --proxy-server=socks5://10.0.0.1:1081"));
  // Without a port, a socks5 proxy gets 1080; the port 1081 given above was kept.
  spec.proxyUrl = *Url::parse("socks5://10.0.0.1");
  EXPECT_EQ(proxyServer(spec), "socks5://10.0.0.1:1080");
  // An https proxy yields no proxy server at all.
  spec.proxyUrl = *Url::parse("https://proxy.local");
  EXPECT_EQ(proxyServer(spec), std::nullopt);
  // Arguments given in the spec replace the default ones instead of being added to them.
  spec.additionalBrowserArgs = "--custom";
  EXPECT_EQ(win32::browserArguments(spec), "--custom");
  // An alpha between the ends is not kept: 100 becomes 255, while 0 below stays 0.
  spec.backgroundColor = Color{1, 2, 3, 100};
  EXPECT_EQ(controllerBackground(spec), (Color{1, 2, 3, 255}));
  spec.backgroundColor = Color{1, 2, 3, 0};
  EXPECT_EQ(controllerBackground(spec), (Color{1, 2, 3, 0}));
  // Transparency wins over the colour still set from the lines above.
  spec.transparent = true;
  EXPECT_EQ(controllerBackground(spec), (Color{0, 0, 0, 0}));
  spec.userAgent = "UA";
  spec.javascriptDisabled = true;
  const auto settings = webviewSettings(spec);
  // Checked by position: the user agent, when set, comes directly after the script setting.
  EXPECT_EQ(settings[4].id, WebviewSettingId::Script);
  EXPECT_EQ(std::get<bool>(settings[4].value), false);
  EXPECT_EQ(settings[5].id, WebviewSettingId::UserAgent);
  EXPECT_EQ(std::get<std::string>(settings[5].value), "UA");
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
