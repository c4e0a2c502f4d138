#pragma once
// The access table: the permission catalogue of the core command modules and the resolved grants and denials
// that decide whether a page may run a command.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/label_pattern.hpp"
#include "base/result.hpp"
#include "base/url.hpp"
#include "base/urlpattern.hpp"

namespace quarvel {

struct Permission {
  std::string id;
  std::optional<std::string> description;
  std::vector<std::string> allow;  // bare command names
  std::vector<std::string> deny;
  std::optional<std::vector<Json>> scopeAllow;
  std::optional<std::vector<Json>> scopeDeny;
  std::optional<std::vector<std::uint8_t>> codes;
  std::optional<std::uint64_t> numberTag;
};

struct PermissionSet {
  std::string id;
  std::string description;
  /// A bare identifier names a permission or set of the same manifest; "<manifest>:<id>" one of another manifest,
  /// "default" naming its default set.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> defaultSet;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permissionSets;
  std::optional<Json> attachedJson;
};

/// How a calling page is classified: the local content origin, or a remote page with its URL.
struct AccessOrigin {
  enum class Kind : std::uint8_t { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<Url> url;  // for Remote
  /// For Remote instead of `url`: the page's address lent by the caller, good while access is decided.
  const Url* lent = nullptr;

  static AccessOrigin local() { return {}; }
  static AccessOrigin remote(Url url) { return {Kind::Remote, std::move(url)}; }
  static AccessOrigin remoteLent(const Url& url) { return {Kind::Remote, std::nullopt, &url}; }
  /// The page's address, for Remote.
  const Url* page() const noexcept { return url ? &*url : lent; }
};

/// The origin kind a grant or denial applies to. A remote context holds its URL pattern's source text and the
/// pattern compiled from it; a pattern that does not compile fails construction.
class GrantContext {
 public:
  static GrantContext local() { return GrantContext(); }
  static Result<GrantContext> remote(std::string_view pattern);

  bool isLocal() const noexcept { return !remote_; }
  /// The pattern's source text; empty for a local context.
  const std::string& remotePatternSource() const noexcept;
  bool matches(const AccessOrigin& origin) const;

 private:
  struct Remote {
    std::string source;
    UrlPattern pattern;
  };
  std::shared_ptr<const Remote> remote_;
};

struct GrantEntry {
  std::optional<std::uint64_t> scopeRef;
  std::vector<LabelPattern> windowPatterns;
  std::vector<LabelPattern> webviewPatterns;
  GrantContext context;
};

struct ScopeValues {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

/// The resolved rules. Keys of the command maps are CommandKeys exactly as a request names them.
struct AccessRules {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowedCommands;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> deniedCommands;
  std::map<std::uint64_t, ScopeValues> commandScopes;
  std::map<std::string, ScopeValues> globalScopes;
  bool appHasRules = false;
};

class AccessTable {
 public:
  AccessTable(std::map<std::string, PermissionManifest> manifests, AccessRules rules)
      : manifests_(std::move(manifests)), rules_(std::move(rules)) {}

  /// The table compiled into the program: the complete catalogue and no rules at all.
  static std::shared_ptr<const AccessTable> builtIn();

  /// The table read under its lock. Taken for one resolveAccess and the read of appHasRules, and released before
  /// a command runs.
  class Locked {
   public:
    /// The grants that cover the command for this window, web view and origin, in stored order; nothing when it
    /// is not granted. A matching denial wins over every grant.
    std::optional<std::vector<GrantEntry>> resolveAccess(std::string_view commandKey, std::string_view windowLabel,
                                                         std::string_view webviewLabel,
                                                         const AccessOrigin& origin) const;
    bool appHasRules() const noexcept { return table_.rules_.appHasRules; }
    const std::map<std::uint64_t, ScopeValues>& commandScopes() const noexcept { return table_.rules_.commandScopes; }
    const std::map<std::string, ScopeValues>& globalScopes() const noexcept { return table_.rules_.globalScopes; }
    const std::map<std::string, PermissionManifest>& manifests() const noexcept { return table_.manifests_; }

   private:
    friend class AccessTable;
    explicit Locked(const AccessTable& t) : table_(t), guard_(t.mutex_) {}
    const AccessTable& table_;
    std::lock_guard<std::mutex> guard_;
  };
  Locked lock() const { return Locked(*this); }

 private:
  std::map<std::string, PermissionManifest> manifests_;
  AccessRules rules_;
  mutable std::mutex mutex_;
};

/// The compiled-in permission catalogue of the core command modules.
std::map<std::string, PermissionManifest> builtInPermissionCatalogue();

}  // namespace quarvel
