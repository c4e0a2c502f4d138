#include "app/access.hpp"

namespace quarvel {

Result<GrantContext> GrantContext::remote(std::string_view pattern) {
  auto compiled = UrlPattern::create(pattern);
  // A context without `remote_` counts as local, so a pattern that fails to compile must return an
  // error and not a default context.
  if (!compiled) return compiled.error();
  GrantContext c;
  c.remote_ = std::make_shared<const Remote>(Remote{std::string(pattern), std::move(compiled).value()});
  return c;
}

const std::string& GrantContext::remotePatternSource() const noexcept {
  static const std::string empty;
  return remote_ ? remote_->source : empty;
}

bool GrantContext::matches(const AccessOrigin& origin) const {
  if (!remote_) return origin.kind == AccessOrigin::Kind::Local;
  const Url* page = origin.page();
  return origin.kind == AccessOrigin::Kind::Remote && page && remote_->pattern.test(*page);
}

std::optional<std::vector<GrantEntry>> AccessTable::Locked::resolveAccess(std::string_view commandKey,
                                                                          std::string_view windowLabel,
                                                                          std::string_view webviewLabel,
                                                                          const AccessOrigin& origin) const {
  const AccessRules& rules = table_.rules_;
  // Denials are matched by origin alone: their label patterns are not consulted, so one refuses
  // the command in every window.
  if (const auto denied = rules.deniedCommands.find(commandKey); denied != rules.deniedCommands.end()) {
    for (const GrantEntry& d : denied->second)
      if (d.context.matches(origin)) return std::nullopt;
  }
  const auto allowed = rules.allowedCommands.find(commandKey);
  if (allowed == rules.allowedCommands.end()) return std::nullopt;
  std::vector<GrantEntry> kept;
  for (const GrantEntry& g : allowed->second) {
    if (!g.context.matches(origin)) continue;
    // One matching label of either kind is enough: window pattern "main" covers web view "side"
    // inside window "main". An entry with no patterns covers nothing.
    bool labels = false;
    for (const LabelPattern& p : g.webviewPatterns) labels = labels || p.matches(webviewLabel);
    for (const LabelPattern& p : g.windowPatterns) labels = labels || p.matches(windowLabel);
    if (labels) kept.push_back(g);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::shared_ptr<const AccessTable> AccessTable::builtIn() {
  // The resolved rules are compiled in empty: no grant, no denial, no scope, and application commands follow
  // no rules.
  return std::make_shared<const AccessTable>(builtInPermissionCatalogue(), AccessRules{});
}

}  // namespace quarvel
