/*
 * Checks how a window's description turns into the options and command line for a WebView2
 * environment, which completed navigations count as page loads, and what the dialog for a missing
 * runtime says. The option tests go through one helper, which turns a WindowSpec into
 * WebviewOptions under a fixed language; the results then go to browserArguments or
 * environmentOptions and are compared as exact text or numbers.
 */
#include "host/win32/webview2_options.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "host/webview_host.hpp"

namespace quarvel::win32 {
namespace {

// Compared verbatim, so the order of the switches and the single space between them matter; the
// proxy cases append to this text.
constexpr const char* kFixedArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

WebviewOptions optionsFor(const WindowSpec& spec) {
  WebviewSetup setup;
  setup.language = "en-US";
  return webviewOptions(setup, spec, false);
}

TEST(Webview2Options, TheMainWindowsEnvironment) {
  const EnvironmentOptions o = environmentOptions(optionsFor(mainWindowSpec()));
  EXPECT_EQ(o.additionalBrowserArguments, kFixedArguments);
  EXPECT_EQ(o.language, "en-US");
  EXPECT_EQ(o.targetCompatibleBrowserVersion, "145.0.3800.47");
  EXPECT_EQ(o.releaseChannels, 0xF);
  EXPECT_EQ(o.channelSearchKind, 0);
  EXPECT_FALSE(o.browserExtensionsEnabled);
  EXPECT_EQ(o.scrollBarStyle, 0);
}

// The browser's command line from the options: the fixed features, autoplay and the proxy; or the window's own.
TEST(Webview2Options, BrowserArguments) {
  WindowSpec spec;
  spec.proxyUrl = *Url::parse("http://proxy.local:3128");
  EXPECT_EQ(browserArguments(optionsFor(spec)), std::string(kFixedArguments) + " --proxy-server=http://proxy.local:3128");
  spec.proxyUrl = *Url::parse("socks5://10.0.0.1");
  // The address above names no port, so the switch is expected to carry 1080, the SOCKS default.
  EXPECT_EQ(browserArguments(optionsFor(spec)), std::string(kFixedArguments) + " --proxy-server=socks5://10.0.0.1:1080");
  // Starts from a fresh spec because the shared one still holds a proxy, which would add its own
  // switch.
  WebviewOptions silent = optionsFor(WindowSpec{});
  silent.autoplay = false;
  EXPECT_EQ(browserArguments(silent), "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  // The spec still has its socks5 proxy, yet only this text is expected: a window's own arguments
  // replace the fixed ones and the proxy switch.
  spec.additionalBrowserArgs = "--custom --proxy-server=http://other:1";
  EXPECT_EQ(browserArguments(optionsFor(spec)), "--custom --proxy-server=http://other:1");
  spec.browserExtensionsEnabled = true;
  spec.scrollBarStyle = ScrollBarStyle::FluentOverlay;
  const EnvironmentOptions o = environmentOptions(optionsFor(spec));
  EXPECT_TRUE(o.browserExtensionsEnabled);
  EXPECT_EQ(o.scrollBarStyle, 1);
}

// A completed navigation is a page's load when it succeeded or the server answered; the runtime's own error page
// (after a render process exit, or for a server it could not reach) never is.
TEST(Webview2Options, CompletedNavigationsThatLoadedAPage) {
  struct Case {
    const char* what;
    bool success;
    int httpStatus;
    bool errorPage;
    bool load;
  };
  // The error-page flag outweighs the status: 404 without it is a load, 500 with it is not. Status
  // 0 counts only together with success.
  for (const Case& c : {Case{"a page", true, 200, false, true}, Case{"a document of the shell's", true, 0, false, true},
                        Case{"the service's 404 page", false, 404, false, true},
                        Case{"the runtime's page after a render process exit", false, 0, true, false},
                        Case{"a refused connection", false, 0, false, false},
                        Case{"the runtime's page for an empty 500", false, 500, true, false}})
    EXPECT_EQ(isPageLoad(c.success, c.httpStatus, c.errorPage), c.load) << c.what;
}

TEST(Webview2Options, MissingRuntimeDialog) {
  const MissingRuntimeDialog d = missingRuntimeDialog("https://example/dl");
  EXPECT_EQ(d.title, "Error");
  EXPECT_EQ(d.link, "https://example/dl");
  // The link must appear twice, as the anchor's target and as its visible text.
  EXPECT_EQ(d.content, "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
                       "<A HREF=\"https://example/dl\">https://example/dl</A>\n\nYou may have it installed on another "
                       "user account, but it is not available for this one.\n");
}

}  // namespace
}  // namespace quarvel::win32
