// The Linux web view's find keys, find count, spelling languages and sign-in texts, as pure rules; the real
// engine's side is the page tools probe.
#include <gtest/gtest.h>

#include "host/gtk/browser_keys.hpp"
#include "host/gtk/editing.hpp"
#include "host/gtk/find_bar.hpp"
#include "host/gtk/sign_in.hpp"

namespace quarvel {
namespace {

// Ctrl+G is tried only with finding set and F3 only without it, so the table leaves open what each
// does in the opposite state.
TEST(GtkFindInPage, Keys) {
  constexpr auto none = static_cast<GdkModifierType>(0);
  const GdkModifierType ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK;
  // Combining two flags with | gives an integer in C++, which does not convert back to the enum by
  // itself, hence the cast.
  const auto both = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  struct Case {
    const char* what;
    guint keyval;
    GdkModifierType state;
    // These decide what Esc means: finding wins over loading, so with both set the first press
    // closes the bar and the load goes on.
    bool loading, finding;
    BrowserAction action;
  } cases[] = {
      {"Ctrl+F", GDK_KEY_f, ctrl, false, false, BrowserAction::Find},
      {"Ctrl+F with Caps Lock on", GDK_KEY_F, static_cast<GdkModifierType>(ctrl | GDK_LOCK_MASK), false, false,
       BrowserAction::Find},
      {"F alone is typing", GDK_KEY_f, none, false, false, BrowserAction::None},
      {"F3", GDK_KEY_F3, none, false, false, BrowserAction::FindNext},
      {"Shift+F3", GDK_KEY_F3, shift, false, false, BrowserAction::FindPrevious},
      {"Ctrl+G", GDK_KEY_g, ctrl, false, true, BrowserAction::FindNext},
      {"Ctrl+Shift+G", GDK_KEY_G, both, false, true, BrowserAction::FindPrevious},
      {"Esc closes the bar", GDK_KEY_Escape, none, false, true, BrowserAction::CloseFind},
      {"Esc closes the bar before it stops a load", GDK_KEY_Escape, none, true, true, BrowserAction::CloseFind},
      {"Esc with no bar stops a load", GDK_KEY_Escape, none, true, false, BrowserAction::Stop},
      {"Esc with neither is the page's", GDK_KEY_Escape, none, false, false, BrowserAction::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(browserActionForKey(c.keyval, c.state, c.loading, c.finding), c.action) << c.what;
}

// The first number is the current match and the second the total; a total of 0 gets words instead
// of "0 of 0".
TEST(GtkFindInPage, CountText) {
  EXPECT_EQ(findCountText(1, 3), "1 of 3");
  EXPECT_EQ(findCountText(12, 140), "12 of 140");
  EXPECT_EQ(findCountText(0, 0), "No matches");
}

// Names keep their order while encodings and modifiers are cut off and repeats collapse:
// de_AT@euro and de_AT together give one de_AT. C and POSIX name no language, so a list with
// nothing else falls back to en_US.
TEST(GtkSpelling, LanguagesFromTheLocale) {
  const struct {
    // The function gets only a pointer, so each list must end in nullptr to mark where reading
    // stops.
    std::vector<const char*> names;
    std::vector<std::string> languages;
  } cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C", nullptr}, {"de_DE", "de"}},
      {{"en_GB", "en", "de_AT@euro", "de_AT", "de", "C", nullptr}, {"en_GB", "en", "de_AT", "de"}},
      {{"C", nullptr}, {"en_US"}},
      {{"POSIX", "C", nullptr}, {"en_US"}},
      {{nullptr}, {"en_US"}},
  };
  // The last row's front is a null pointer, which gtest prints as (null).
  for (const auto& c : cases) EXPECT_EQ(spellingLanguages(c.names.data()), c.languages) << c.names.front();
  EXPECT_EQ(spellingLanguages(nullptr), std::vector<std::string>{"en_US"});
}

TEST(GtkSignIn, TheDialogNamesTheHostTheSecretGoesTo) {
  const SignInText site = signInText("service.example:8443", true, false, false);
  EXPECT_EQ(site.heading, "Sign in to service.example:8443");
  EXPECT_EQ(site.sentence, "Your name and password go to service.example:8443.");
  // The first and last flags both change from the call above, and both extra remarks appear; the
  // host has no port, so none is shown.
  const SignInText plain = signInText("10.0.0.1", false, false, true);
  EXPECT_EQ(plain.sentence,
            "The name or password was not accepted. Your name and password go to 10.0.0.1, over a connection that is "
            "not private.");
  EXPECT_EQ(signInText("proxy.example:3128", false, true, false).heading, "Sign in to the proxy proxy.example:3128");
}

}  // namespace
}  // namespace quarvel
