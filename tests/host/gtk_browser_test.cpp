// The Linux web view's browser keys and download names, as pure rules; the real engine's side is the browser probe.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <cstdlib>
#include <set>
#include <string>

#include "host/gtk/browser_keys.hpp"
#include "host/gtk/downloads.hpp"

namespace quarvel {
namespace {

// Caps Lock and Num Lock bits are ignored, while Shift, Ctrl and Alt must match exactly. Ctrl+R
// under Caps Lock and Ctrl+Shift+R both arrive as GDK_KEY_R, so the Shift bit, not the case of the
// letter, has to pick between Reload and ReloadBypassingCache.
TEST(GtkBrowserKeys, KeysAndWhatTheyDo) {
  constexpr auto none = static_cast<GdkModifierType>(0);
  // In C++ combining two of these flags with | gives an integer, which does not turn back into the
  // enum without a cast.
  const auto mods = [](guint m) { return static_cast<GdkModifierType>(m); };
  const GdkModifierType ctrl = GDK_CONTROL_MASK, alt = GDK_MOD1_MASK, shift = GDK_SHIFT_MASK;
  struct Case {
    const char* what;
    guint keyval;
    GdkModifierType state;
    // Changes the outcome for Esc, which stops a running load and is otherwise left to the page;
    // F5 reloads either way.
    bool loading;
    BrowserAction action;
  } cases[] = {
      {"Alt+Left", GDK_KEY_Left, alt, false, BrowserAction::Back},
      {"Alt+Right", GDK_KEY_Right, alt, false, BrowserAction::Forward},
      {"Left alone moves the caret or scrolls", GDK_KEY_Left, none, false, BrowserAction::None},
      {"Ctrl+Left moves by words", GDK_KEY_Left, ctrl, false, BrowserAction::None},
      {"Alt+Shift+Left", GDK_KEY_Left, mods(alt | shift), false, BrowserAction::None},
      {"the keyboard's back key", GDK_KEY_Back, none, false, BrowserAction::Back},
      {"the keyboard's forward key", GDK_KEY_Forward, none, false, BrowserAction::Forward},
      {"F5", GDK_KEY_F5, none, false, BrowserAction::Reload},
      {"F5 with Num Lock on", GDK_KEY_F5, mods(GDK_MOD2_MASK), false, BrowserAction::Reload},
      {"F5 while loading", GDK_KEY_F5, none, true, BrowserAction::Reload},
      {"Ctrl+R", GDK_KEY_r, ctrl, false, BrowserAction::Reload},
      {"Ctrl+R with Caps Lock on", GDK_KEY_R, mods(ctrl | GDK_LOCK_MASK), false, BrowserAction::Reload},
      {"Ctrl+Shift+R", GDK_KEY_R, mods(ctrl | shift), false, BrowserAction::ReloadBypassingCache},
      {"Shift+F5", GDK_KEY_F5, shift, false, BrowserAction::ReloadBypassingCache},
      {"Ctrl+F5", GDK_KEY_F5, ctrl, false, BrowserAction::ReloadBypassingCache},
      {"R alone is typing", GDK_KEY_r, none, false, BrowserAction::None},
      {"Alt+R", GDK_KEY_r, alt, false, BrowserAction::None},
      {"the keyboard's reload key", GDK_KEY_Reload, none, false, BrowserAction::Reload},
      {"Esc while loading", GDK_KEY_Escape, none, true, BrowserAction::Stop},
      {"Esc with nothing loading", GDK_KEY_Escape, none, false, BrowserAction::None},
      {"Shift+Esc", GDK_KEY_Escape, shift, true, BrowserAction::None},
      {"Ctrl+P", GDK_KEY_p, ctrl, false, BrowserAction::Print},
      {"Ctrl+Shift+P", GDK_KEY_P, mods(ctrl | shift), false, BrowserAction::None},
      {"P alone is typing", GDK_KEY_p, none, false, BrowserAction::None},
      // No zoom keys, and no keys for developer tools.
      {"Ctrl+plus", GDK_KEY_plus, ctrl, false, BrowserAction::None},
      {"Ctrl+equal", GDK_KEY_equal, ctrl, false, BrowserAction::None},
      {"Ctrl+minus", GDK_KEY_minus, ctrl, false, BrowserAction::None},
      {"Ctrl+0", GDK_KEY_0, ctrl, false, BrowserAction::None},
      {"Ctrl+keypad plus", GDK_KEY_KP_Add, ctrl, false, BrowserAction::None},
      {"F12", GDK_KEY_F12, none, false, BrowserAction::None},
      {"Ctrl+Shift+I", GDK_KEY_I, mods(ctrl | shift), false, BrowserAction::None},
      {"Ctrl+Shift+J", GDK_KEY_J, mods(ctrl | shift), false, BrowserAction::None},
      {"Ctrl+Shift+C", GDK_KEY_C, mods(ctrl | shift), false, BrowserAction::None},
      {"Ctrl+U", GDK_KEY_u, ctrl, false, BrowserAction::None},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row by its
  // label.
  for (const Case& c : cases) EXPECT_EQ(browserActionForKey(c.keyval, c.state, c.loading), c.action) << c.what;
}

TEST(GtkBrowserKeys, SideButtonsOfTheMouse) {
  EXPECT_EQ(browserActionForButton(8), BrowserAction::Back);
  EXPECT_EQ(browserActionForButton(9), BrowserAction::Forward);
  // Buttons 1 to 3 are the ordinary ones and 4 and 5 are the wheel on X11; 10 checks that the
  // range ends after 9.
  for (guint plain : {1u, 2u, 3u, 4u, 5u, 10u}) EXPECT_EQ(browserActionForButton(plain), BrowserAction::None) << plain;
}

// Each slash or control character becomes one underscore and the dots stay, so "../../.bashrc"
// turns into the single name ".._.._.bashrc". Empty, "." and ".." name no file and fall back to
// "download".
TEST(GtkDownloads, NamesFromWhatTheServerSuggests) {
  const struct {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"report.txt", "report.txt"},
      {"a/b.txt", "a_b.txt"},
      {"../../.bashrc", ".._.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"line\nbreak\t.txt", "line_break_.txt"},
      {"Bericht über März.pdf", "Bericht über März.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeDownloadName(c.suggested), c.name) << c.suggested;

  // A name too long for the file system keeps its extension and whole characters.
  const std::string longName = std::string(300, 'a') + ".pdf";
  // The limit counts bytes, not characters: 304 go in, and with ".pdf" kept at most 236 of the
  // letters can remain.
  const std::string cut = safeDownloadName(longName);
  EXPECT_LE(cut.size(), 240u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  std::string wide;
  // Each ü takes two bytes in UTF-8. Of 240 bytes the ending needs 7, leaving 233, an odd number:
  // a plain byte cut there would split an ü, so 116 of them fit and the name has 239 bytes.
  for (int i = 0; i < 200; ++i) wide += "ü";
  const std::string wideCut = safeDownloadName(wide + ".tar.gz");
  EXPECT_LE(wideCut.size(), 240u);
  EXPECT_TRUE(g_utf8_validate(wideCut.data(), static_cast<gssize>(wideCut.size()), nullptr)) << wideCut;
  // The double ending counts as one extension; keeping just ".gz" would fail here.
  EXPECT_EQ(wideCut.substr(wideCut.size() - 7), ".tar.gz");
}

// The number goes before the extension, counts from 1 and stops at the first free path; a taken
// "report (1).txt" does not matter while "report.txt" is free. "a.b.c" splits at its last dot but
// ".tar.gz" stays whole, and a leading dot starts no extension, hence ".bashrc (1)".
TEST(GtkDownloads, UniqueNames) {
  const struct {
    const char* name;
    std::set<std::string> taken;
    const char* path;
  } cases[] = {
      {"report.txt", {}, "/d/report.txt"},
      {"report.txt", {"/d/report.txt"}, "/d/report (1).txt"},
      {"report.txt", {"/d/report.txt", "/d/report (1).txt", "/d/report (2).txt"}, "/d/report (3).txt"},
      {"report.txt", {"/d/report (1).txt"}, "/d/report.txt"},
      {"notes.tar.gz", {"/d/notes.tar.gz"}, "/d/notes (1).tar.gz"},
      {"a.b.c", {"/d/a.b.c"}, "/d/a.b (1).c"},
      {"README", {"/d/README"}, "/d/README (1)"},
      {".bashrc", {"/d/.bashrc"}, "/d/.bashrc (1)"},
  };
  for (const auto& c : cases) {
    // The set plays the file system, so no files are created; the lookup receives the full path,
    // folder included.
    const auto taken = [&c](const std::string& path) { return c.taken.count(path) != 0; };
    EXPECT_EQ(uniqueDownloadPath("/d", c.name, taken), c.path) << c.name;
  }
}

// The XDG user directory when the user has one, else Downloads in the home folder.
TEST(GtkDownloads, TheUsersDownloadFolder) {
  gchar* config = g_dir_make_tmp("quarvel-dirs-XXXXXX", nullptr);
  ASSERT_NE(config, nullptr);
  const std::string dirs = std::string(config) + "/user-dirs.dirs";
  // GLib looks for user-dirs.dirs in this folder, which keeps the settings of whoever runs the
  // test out of the result.
  g_setenv("XDG_CONFIG_HOME", config, TRUE);
  // In this order: the library keeps a folder it has read once even when the file no longer names it.
  ASSERT_TRUE(g_file_set_contents(dirs.c_str(), "XDG_MUSIC_DIR=\"/srv/music\"\n", -1, nullptr));
  // GLib caches the special folders, so a changed file has no effect until this call.
  g_reload_user_special_dirs_cache();
  // The file names a music folder but no download folder, which leads to the fallback.
  EXPECT_EQ(downloadFolder(), std::string(g_get_home_dir()) + "/Downloads");
  ASSERT_TRUE(g_file_set_contents(dirs.c_str(), "XDG_DOWNLOAD_DIR=\"/srv/saved\"\n", -1, nullptr));
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(downloadFolder(), "/srv/saved");
  // g_rmdir removes only an empty folder, so the file goes first; the path string is freed last
  // because g_rmdir still reads it.
  g_unlink(dirs.c_str());
  g_rmdir(config);
  g_free(config);
}

}  // namespace
}  // namespace quarvel
