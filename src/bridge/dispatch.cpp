/*
 * Decides whether a page's command may run and hands it to whoever implements it. A transport
 * first trades the presented key for an AdmittedKey through admitInvokeKey, which decide and
 * dispatch both demand. decide classifies the page as local or remote and looks up its grants;
 * dispatch then routes the call to a module through ModuleRegistry or to the application's
 * handler. handleCommand runs those two in order. The registries guard their lists with their own
 * mutexes, and a module takes its call while the registry's is held.
 */
#include "bridge/dispatch.hpp"

#include <cstdio>

namespace quarvel {

// The parts are views into key and live no longer than it does. "plugin:a|b|c" gives module "a"
// and command "b", dropping the rest; "plugin:a" gives module "a" and an empty command.
CommandKeyParts splitCommandKey(std::string_view key) noexcept {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return {false, {}, key};
  const std::string_view rest = key.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {true, rest, {}};
  const std::string_view after = rest.substr(bar + 1);
  return {true, rest.substr(0, bar), after.substr(0, after.find('|'))};
}

void CustomSchemeRegistry::add(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_.insert(std::move(name));
}

bool CustomSchemeRegistry::contains(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !names_.empty() && names_.find(name) != names_.end();
}

namespace {

constexpr std::string_view kLocalScheme = "shell";
constexpr std::string_view kLocalhostSuffix = ".localhost";

bool sameSchemeHostPort(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() && a.port() == b.port();
}

// "A '/' follows the scheme's ':'".
bool isHierarchical(const Url& u) {
  const std::string& href = u.href();
  const std::size_t colon = u.scheme().size();
  return colon + 1 < href.size() && href[colon + 1] == '/';
}

}  // namespace

AccessOrigin classifyOrigin(Url page, SchemeForm form, const std::optional<Url>& frontendUrl,
                            const CustomSchemeRegistry& schemes) {
  // The lent origin refers to the local parameter page, which ends with this call. A remote result
  // is therefore rebuilt to own the page before it is returned.
  AccessOrigin origin = classifyLentOrigin(page, form, frontendUrl, schemes);
  if (origin.kind == AccessOrigin::Kind::Remote) return AccessOrigin::remote(std::move(page));
  return origin;
}

// Tries three ways to be local, in order: the shell's own content origin, the frontend URL, then a
// registered custom scheme. A page that matches none of them is remote.
AccessOrigin classifyLentOrigin(const Url& page, SchemeForm form, const std::optional<Url>& frontendUrl,
                                const CustomSchemeRegistry& schemes) {
  const bool subdomain = form == SchemeForm::LocalhostSubdomain;
  // The local content origin for this page.
  const std::string_view localScheme = subdomain ? (page.scheme() == "https" ? "https" : "http") : kLocalScheme;
  static const std::string kSubdomainHost = std::string(kLocalScheme) + std::string(kLocalhostSuffix);
  const std::string_view localHost = subdomain ? std::string_view(kSubdomainHost) : "localhost";
  // The local content origin itself; the port plays no part.
  if (page.scheme() == localScheme && page.hostname() == localHost) return AccessOrigin::local();
  // The frontend URL, else the local content origin: same scheme, host and port.
  // The three possible local origins, parsed once rather than on every command.
  static const Url kHttp = *Url::parse("http://shell.localhost");
  static const Url kHttps = *Url::parse("https://shell.localhost");
  static const Url kCustom = *Url::parse("shell://localhost");
  const Url& local = !subdomain ? kCustom : localScheme == "https" ? kHttps : kHttp;
  const Url& base = frontendUrl ? *frontendUrl : local;
  if (isHierarchical(base) && sameSchemeHostPort(page, base)) return AccessOrigin::local();
  // A registered custom scheme in the platform's form.
  const std::string_view host = page.hostname();
  if (subdomain) {
    // ".localhost" is 10 characters long, so "app.localhost" leaves "app" to look up. The scheme
    // must be http or https, which localScheme has already narrowed to the page's own.
    if (page.scheme() == localScheme && host.size() >= 10 && host.ends_with(kLocalhostSuffix) &&
        schemes.contains(host.substr(0, host.size() - kLocalhostSuffix.size())))
      return AccessOrigin::local();
  } else if (host == "localhost" && schemes.contains(page.scheme())) {
    return AccessOrigin::local();
  }
  return AccessOrigin::remoteLent(page);
}

Result<void> ModuleRegistry::add(std::unique_ptr<CommandModule> module) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Names are kept unique because dispatch stops at the first module that matches, so a second one
  // of the same name would never be called.
  for (const auto& m : modules_)
    if (m->name() == module->name())
      return Error{"a module named " + std::string(module->name()) + " is already registered"};
  modules_.push_back(std::move(module));
  return {};
}

ModuleRegistry::Dispatch ModuleRegistry::dispatch(std::string_view module, ModuleCall& call) {
  // The lock is held throughout acceptCall, so a module that replies at once also runs the
  // transport's answer function under it. Calling back into this registry from there would lock a
  // non-recursive mutex twice.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : modules_)
    if (m->name() == module) return m->acceptCall(call) ? Dispatch::Accepted : Dispatch::UnknownCommand;
  return Dispatch::NoModule;
}

std::vector<std::string> ModuleRegistry::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& m : modules_) out.emplace_back(m->name());
  return out;
}

std::vector<std::string> ModuleRegistry::pageScripts(const ScriptPlatform& platform) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& m : modules_)
    if (auto script = m->pageScript(platform)) out.push_back(std::move(*script));
  return out;
}

Result<void> ModuleRegistry::initializeAll(const std::map<std::string, Json>& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : modules_) {
    const auto entry = config.find(std::string(m->name()));
    // A module without an entry gets a null value. On a failure the modules before it stay
    // initialised and those after it are not touched.
    if (auto r = m->initialize(entry == config.end() ? Json() : entry->second); !r) return r;
  }
  return {};
}

// Builds the shown text piece by piece, each piece being the mask, a four-character escape or one
// plain character. The first piece that would pass the limit ends the loop, so 64 plain bytes are
// shown whole and a 65th causes the cut.
std::string wrongInvokeKeyLine(std::string_view received, std::string_view ownKey) {
  constexpr std::string_view kMask = "<this process's key>";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  bool cut = false;
  for (std::size_t i = 0; i < received.size() && !cut; ++i) {
    // A received value can hold the real key (with a byte added, say); the line must not carry it.
    std::string piece;
    // An empty key must be excluded: every position starts with it, and ownKey.size() - 1 would
    // wrap round.
    if (!ownKey.empty() && received.substr(i).starts_with(ownKey)) {
      piece = kMask;
      // One less than the key's length, since the loop adds the last step. With the key "abc", a
      // received "abcd" shows the mask and then "d".
      i += ownKey.size() - 1;
    } else if (const auto b = static_cast<unsigned char>(received[i]);
               b < 0x20 || b >= 0x7F || b == '"' || b == '\\') {
      // The high and low halves of the byte index the digits, so a line feed, 0x0A, becomes \x0a.
      // Escaping quotes and backslashes as well keeps the received value from closing the quotes
      // or imitating an escape.
      piece = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
    } else {
      piece = std::string(1, received[i]);
    }
    // Pieces are kept whole, so an escape or the mask is never split by the cut.
    if (shown.size() + piece.size() > kShownInvokeKeyBytes) cut = true;
    else shown += piece;
  }
  std::string line = "quarvel: dropped a command whose __SHELL_INVOKE_KEY__ is not this process's key (received \"";
  line += shown;
  line += '"';
  if (cut) line += "... cut, " + std::to_string(received.size()) + " bytes in all";
  line += ')';
  return line;
}

std::optional<Dispatcher::AdmittedKey> Dispatcher::admitInvokeKey(std::string_view presented) const {
  if (config_.invokeKey->matches(presented)) return AdmittedKey();
  const std::string line = wrongInvokeKeyLine(presented, config_.invokeKey->text());
  if (config_.diagnostics) {
    // The handler gets a view of a local string, so it must copy the text if it keeps it.
    config_.diagnostics(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return std::nullopt;
}

std::string notAllowedText(std::string_view command) {
  std::string text;
  text.reserve(kNotAllowedHead.size() + command.size() + kNotAllowedTail.size());
  text += kNotAllowedHead;
  text += command;
  text += kNotAllowedTail;
  return text;
}

void Dispatcher::handleCommand(const WebviewContext& webview, BridgeRequest&& request, ReplySink reply,
                               AdmittedKey key) const {
  // decide only reads the request, so the request can still be moved into dispatch afterwards.
  Decision decision = decide(webview, request.command, request.pageUrl, key);
  if (decision.refused) {
    reply.reply(BridgeReply::refusal(notAllowedText(request.command)));
    return;
  }
  dispatch(webview, std::move(request), std::move(decision), std::move(reply), key);
}

Dispatcher::Decision Dispatcher::decide(const WebviewContext& webview, std::string_view command, const Url& page,
                                        AdmittedKey) const {
  const Config& c = config_;
  // Who is calling: the page is lent to the origin for the decision, with no copy.
  const AccessOrigin origin = classifyLentOrigin(page, c.schemeForm, c.frontendUrl, *c.customSchemes);
  const bool local = origin.kind == AccessOrigin::Kind::Local;

  // Access, under the table's lock and, inside it, the window's.
  std::optional<std::vector<GrantEntry>> grants;
  bool appHasRules;
  {
    // Both answers are read under one hold of the table's lock, so they describe the same state of
    // the rules.
    const auto table = c.access->lock();
    grants = table.resolveAccess(command, webview.windowLabel(), webview.label(), origin);
    appHasRules = table.appHasRules();
  }

  // Refused unless granted; a local page's own commands need no grant while the program sets no rules.
  const CommandKeyParts parts = splitCommandKey(command);
  const bool appCommand = !parts.isModuleCommand;
  if (!(local && !appHasRules && appCommand)) {
    // What counts is whether grants exist, not whether the list has entries. A remote page needs
    // them even for an application command. kFetchChannelDataCommand passes without any, from
    // remote pages too.
    if (command != kFetchChannelDataCommand && !grants) return Decision{true, std::nullopt};
  }
  return Decision{false, std::move(grants)};
}

void Dispatcher::dispatch(const WebviewContext& webview, BridgeRequest&& request, Decision&& decision,
                          ReplySink reply, AdmittedKey) const {
  const Config& c = config_;
  std::optional<std::vector<GrantEntry>>& grants = decision.grants;
  // The parts are views into request.command, so that string must not be moved or changed while
  // they are in use. The calls built below copy their command text for this reason.
  const CommandKeyParts parts = splitCommandKey(request.command);
  const bool appCommand = !parts.isModuleCommand;

  // Past the refusals the command may read the headers: they are copied out of the engine's request now.
  for (const HeaderLine& h : request.engineHeaders) request.headers.emplace(h.name, h.value);
  // Emptied so that nothing later reads the engine's lines, which are good only during handling on
  // the receiving thread.
  request.engineHeaders = {};

  // The module gets a copy of the sink, so this function can still answer when no module takes the
  // call. Missing grants become an empty list for a module, while an application command receives
  // the optional as it is.
  if (!appCommand) {
    // A module's command.
    ModuleCall call{webview, std::string(parts.command), std::move(request.body), std::move(request.headers), reply,
                    grants.value_or(std::vector<GrantEntry>{})};
    switch (c.modules->dispatch(parts.module, call)) {
      case ModuleRegistry::Dispatch::NoModule:
        reply.reply(BridgeReply::refusal("plugin " + std::string(parts.module) + " not found"));
        return;
      case ModuleRegistry::Dispatch::UnknownCommand:
        reply.reply(BridgeReply::refusal("Command " + std::string(parts.command) + " not found"));
        return;
      case ModuleRegistry::Dispatch::Accepted:
        // Accepted does not mean answered: the module may keep a copy of the sink and reply later.
        return;
    }
    return;
  }

  // The program's own command.
  AppCall call{webview, request.command, std::move(request.body), std::move(request.headers), reply, std::move(grants)};
  // The empty handler is tested first because calling an empty std::function throws. A handler
  // that returns false must not have replied, since the refusal below would then be a second reply
  // and a fatal stop.
  if (!c.appCommands || !c.appCommands(call))
    reply.reply(BridgeReply::refusal("Command " + request.command + " not found"));
}

}  // namespace quarvel
