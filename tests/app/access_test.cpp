/*
 * Tests the permission catalogue compiled into the program and the table that decides whether a
 * command may run for a given window, web view and origin. The catalogue tests count and sample
 * the manifests of the built-in table. The rule tests build tables from hand-written grants and
 * denials and ask resolveAccess, which answers with the matching grants or with nothing. The scope
 * number on a grant serves as a tag there, showing which entries were picked. Tests that compile
 * URL patterns are skipped where the Unicode library is not available.
 */
#include "app/access.hpp"
#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(AccessCatalogue, CountsAndOrder) {
  const auto table = AccessTable::builtIn();
  const auto locked = table->lock();
  const auto& manifests = locked.manifests();
  std::vector<std::string> names;
  std::size_t permissions = 0, defaultSets = 0, commands = 0;
  for (const auto& [name, m] : manifests) {
    names.push_back(name);
    permissions += m.permissions.size();
    // Adds 1 for a manifest with a default set and 0 otherwise, so the total of 10 below means
    // that each of the ten manifests has one.
    defaultSets += m.defaultSet.has_value();
    EXPECT_TRUE(m.permissionSets.empty()) << name;
    EXPECT_FALSE(m.attachedJson.has_value()) << name;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.id);
      // The two sizes add up to one, so a permission either allows a single command or denies a
      // single command, never both.
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
      EXPECT_FALSE(p.description || p.scopeAllow || p.scopeDeny || p.codes || p.numberTag) << id;
      // Only the allow side is added, so a denial contributes 0: of the 330 permissions, 165 allow
      // a command and the other 165 deny one.
      commands += p.allow.size();
    }
  }
  // Compared as a vector, so the iteration order of the manifests is checked along with the names.
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                             "core:resources", "core:tray", "core:webview", "core:window"}));
  EXPECT_EQ(permissions, 330u);
  EXPECT_EQ(commands, 165u);
  EXPECT_EQ(defaultSets, 10u);

  // The "core" manifest has no permissions of its own. Its default set points at the default sets
  // of the other nine by full name, in an order that is not alphabetical and is compared as it
  // stands.
  const PermissionManifest& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.defaultSet->id, "default");
  EXPECT_EQ(core.defaultSet->description, "");
  EXPECT_EQ(core.defaultSet->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));

  struct Count {
    const char* manifest;
    std::size_t permissions;
    std::size_t defaults;
  };
  // The nine permission counts add up to the 330 above. "core" is left out because its references
  // name sets in other manifests and would fail the lookup in its own permissions.
  for (const Count& c : {Count{"core:app", 32, 8}, Count{"core:event", 8, 4}, Count{"core:image", 10, 5},
                         Count{"core:menu", 44, 22}, Count{"core:path", 16, 8}, Count{"core:resources", 2, 1},
                         Count{"core:tray", 24, 12}, Count{"core:webview", 36, 4}, Count{"core:window", 158, 28}}) {
    const PermissionManifest& m = manifests.at(c.manifest);
    EXPECT_EQ(m.permissions.size(), c.permissions) << c.manifest;
    EXPECT_EQ(m.defaultSet->permissions.size(), c.defaults) << c.manifest;
    // Here the references are bare identifiers, and each must exist in the same manifest; a
    // misspelt or removed permission shows up as a dangling reference.
    for (const std::string& ref : m.defaultSet->permissions) EXPECT_TRUE(m.permissions.count(ref)) << ref;
  }
}

TEST(AccessCatalogue, SampleIdentifiers) {
  const auto table = AccessTable::builtIn();
  const auto& manifests = table->lock().manifests();
  struct Sample {
    const char* manifest;
    const char* id;
    const char* command;
    bool allow;
  };
  // Identifiers are written with hyphens and commands with underscores: "allow-set-title" and
  // "deny-set-title" both name the command "set_title", one on each side.
  for (const Sample& s : {Sample{"core:window", "allow-set-title", "set_title", true},
                          Sample{"core:window", "deny-set-title", "set_title", false},
                          Sample{"core:app", "allow-shell-version", "shell_version", true},
                          Sample{"core:app", "deny-fetch-data-store-identifiers", "fetch_data_store_identifiers", false},
                          Sample{"core:event", "allow-emit-to", "emit_to", true},
                          Sample{"core:image", "allow-from-bytes", "from_bytes", true},
                          Sample{"core:menu", "deny-set-as-help-menu-for-nsapp", "set_as_help_menu_for_nsapp", false},
                          Sample{"core:path", "allow-resolve-directory", "resolve_directory", true},
                          Sample{"core:resources", "deny-close", "close", false},
                          Sample{"core:tray", "allow-set-show-menu-on-left-click", "set_show_menu_on_left_click", true},
                          Sample{"core:webview", "allow-internal-toggle-devtools", "internal_toggle_devtools", true}}) {
    const Permission& p = manifests.at(s.manifest).permissions.at(s.id);
    // The flag picks the list that must hold exactly this command; the next check takes the
    // opposite list, which must be empty.
    EXPECT_EQ(s.allow ? p.allow : p.deny, std::vector<std::string>{s.command}) << s.id;
    EXPECT_TRUE((s.allow ? p.deny : p.allow).empty()) << s.id;
  }
  // The first and last references pin both ends of the set, whose length of 28 is checked in the
  // test above.
  EXPECT_EQ(manifests.at("core:window").defaultSet->permissions.front(), "allow-get-all-windows");
  EXPECT_EQ(manifests.at("core:window").defaultSet->permissions.back(), "allow-internal-toggle-maximize");
}

// The built-in table carries the catalogue but no rules, and describing a permission does not
// grant it. Hence every key, whether a plugin command, an unprefixed one or the empty string, is
// refused for local and remote origins alike.
TEST(AccessTable, TheProgramTableGrantsNothing) {
  const auto table = AccessTable::builtIn();
  const auto locked = table->lock();
  EXPECT_FALSE(locked.appHasRules());
  EXPECT_TRUE(locked.commandScopes().empty());
  EXPECT_TRUE(locked.globalScopes().empty());
  const AccessOrigin remote = AccessOrigin::remote(*Url::parse("https://quarvel.pelmarox.io/start"));
  for (const char* key : {"plugin:window|set_title", "plugin:app|exit", "plugin:event|listen", "my_command", ""}) {
    for (const AccessOrigin& origin : {AccessOrigin::local(), remote}) {
      EXPECT_FALSE(locked.resolveAccess(key, "main", "main", origin).has_value()) << key;
    }
  }
}

// Builds one rule entry. Web view patterns come before window patterns, and each pattern must
// compile, since the result is dereferenced without a check.
GrantEntry grant(GrantContext context, std::vector<const char*> webviews, std::vector<const char*> windows,
                 std::optional<std::uint64_t> scope = std::nullopt) {
  // Filled by position, so this line depends on the order of the fields in GrantEntry.
  GrantEntry g{scope, {}, {}, std::move(context)};
  for (const char* p : webviews) g.webviewPatterns.push_back(*LabelPattern::compile(p));
  for (const char* p : windows) g.windowPatterns.push_back(*LabelPattern::compile(p));
  return g;
}

// Fixture with one table whose entries differ in context, labels and scope, plus the three origins
// that the tests ask from: local, one that the remote grant covers and one that it does not.
class AccessRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before table_ is made; the test body does not run then, so it
    // never meets the null pointer.
    if (!unicode::libraryAvailable()) GTEST_SKIP() << "URL patterns need the system's Unicode library (icu.dll)";
    AccessRules rules;
    // Three grants for one command, tagged 1 to 3: local by web view, remote by window and local
    // by window. Their order matters, because the answers are compared in stored order.
    rules.allowedCommands["plugin:window|set_title"] = {
        grant(GrantContext::local(), {"main"}, {}, 1),
        grant(*GrantContext::remote("https://*.pelmarox.io/*"), {}, {"ma*"}, 2),
        grant(GrantContext::local(), {}, {"settings"}, 3),
    };
    rules.allowedCommands["plugin:window|close"] = {grant(GrantContext::local(), {"*"}, {"*"})};
    rules.deniedCommands["plugin:window|close"] = {grant(*GrantContext::remote("https://evil.example/*"), {"x"}, {})};
    rules.allowedCommands["plugin:app|exit"] = {grant(GrantContext::local(), {"*"}, {"*"})};
    rules.deniedCommands["plugin:app|exit"] = {grant(GrantContext::local(), {"nothing-matches"}, {})};
    table_ = std::make_unique<AccessTable>(builtInPermissionCatalogue(), std::move(rules));
  }
  // Reduces an answer to its scope numbers: nullopt for a refusal, 0 for a grant without a scope.
  // The window comes before the web view here, the reverse of the order in grant().
  std::optional<std::vector<std::uint64_t>> scopes(std::string_view key, std::string_view window,
                                                   std::string_view webview, const AccessOrigin& origin) {
    const auto r = table_->lock().resolveAccess(key, window, webview, origin);
    if (!r) return std::nullopt;
    std::vector<std::uint64_t> out;
    for (const GrantEntry& g : *r) out.push_back(g.scopeRef.value_or(0));
    return out;
  }
  std::unique_ptr<AccessTable> table_;
  const AccessOrigin local_ = AccessOrigin::local();
  const AccessOrigin service_ = AccessOrigin::remote(*Url::parse("https://quarvel.pelmarox.io/start"));
  const AccessOrigin other_ = AccessOrigin::remote(*Url::parse("https://other.example/"));
};

// The context is matched first in effect, then either label is enough. For window "settings" with
// web view "main" and a local origin, grant 1 matches by web view and grant 3 by window, while
// grant 2 is remote and drops out, giving {1, 3}.
TEST_F(AccessRulesTest, ContextAndLabelsSelectEntriesInStoredOrder) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(scopes("plugin:window|set_title", "main", "main", local_), V{1});
  EXPECT_EQ(scopes("plugin:window|set_title", "settings", "main", local_), (V{1, 3}));  // web view or window
  EXPECT_EQ(scopes("plugin:window|set_title", "main", "main", service_), V{2});
  EXPECT_EQ(scopes("plugin:window|set_title", "other", "other", local_), std::nullopt);  // no label matches
  EXPECT_EQ(scopes("plugin:window|set_title", "main", "main", other_), std::nullopt);    // pattern misses
  // The web view label "main" does not help, because grant 2 lists no web view patterns and an
  // empty list matches nothing.
  EXPECT_EQ(scopes("plugin:window|set_title", "other", "main", service_), std::nullopt);  // remote needs window "ma*"
}

TEST_F(AccessRulesTest, LocalAndRemoteNeverCoverEachOther) {
  const auto& t = *table_;
  EXPECT_FALSE(t.lock().resolveAccess("plugin:app|exit", "main", "main", service_).has_value());  // local grant only
  AccessRules rules;
  // The pattern takes any https host and the labels take anything, so the local refusal below can
  // only come from the context. The catalogue is empty: resolving needs the rules alone.
  rules.allowedCommands["k"] = {grant(*GrantContext::remote("https://*/*"), {"*"}, {"*"})};
  AccessTable remoteOnly({}, std::move(rules));
  EXPECT_FALSE(remoteOnly.lock().resolveAccess("k", "main", "main", local_).has_value());
  EXPECT_TRUE(remoteOnly.lock().resolveAccess("k", "main", "main", service_).has_value());
}

TEST_F(AccessRulesTest, AMatchingDenialWinsWhateverTheLabels) {
  // The denial's label patterns ("nothing-matches") play no part.
  EXPECT_FALSE(table_->lock().resolveAccess("plugin:app|exit", "main", "main", local_).has_value());
  // A denial whose context does not match leaves the grant standing.
  EXPECT_TRUE(table_->lock().resolveAccess("plugin:window|close", "main", "main", local_).has_value());
  const AccessOrigin evil = AccessOrigin::remote(*Url::parse("https://evil.example/page"));
  AccessRules rules;
  rules.allowedCommands["plugin:window|close"] = {grant(*GrantContext::remote("https://evil.example/*"), {"*"}, {})};
  // This denial has no label patterns at all, yet it must still beat a grant that matches by web
  // view.
  rules.deniedCommands["plugin:window|close"] = {grant(*GrantContext::remote("https://evil.example/*"), {}, {})};
  AccessTable t({}, std::move(rules));
  EXPECT_FALSE(t.lock().resolveAccess("plugin:window|close", "main", "main", evil).has_value());
}

// The exact key would be granted for these labels and this origin (scope 1), so the spelling alone
// causes each refusal: letter case, a space at either end, a missing last letter or a missing
// prefix.
TEST_F(AccessRulesTest, KeysCompareExactly) {
  for (const char* key : {"plugin:window|Set_title", "plugin:window|set_title ", " plugin:window|set_title",
                          "plugin:window|set_titl", "window|set_title", "plugin:Window|set_title"})
    EXPECT_FALSE(table_->lock().resolveAccess(key, "main", "main", local_).has_value()) << key;
}

TEST(GrantContext, RemotePatternCompilesAtConstruction) {
  if (!unicode::libraryAvailable()) GTEST_SKIP() << "URL patterns need the system's Unicode library (icu.dll)";
  const auto ok = GrantContext::remote("https://*.pelmarox.io/*");
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->isLocal());
  EXPECT_EQ(ok->remotePatternSource(), "https://*.pelmarox.io/*");
  // The group is never closed, so the error comes back from remote() itself and not later, when an
  // origin is matched.
  const auto bad = GrantContext::remote("https://(unclosed/*");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("invalid URL pattern"), std::string::npos);
  EXPECT_FALSE(GrantContext::remote("/relative/*").ok());  // a pattern string without a base needs a scheme
}

}  // namespace
}  // namespace quarvel
