#pragma once
// Access enforcement and dispatch: every command a page sends ends here, whichever transport carried it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/access.hpp"
#include "backend/backend.hpp"
#include "bridge/commands.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/scripts.hpp"

namespace quarvel {

/// A command text split into its parts. A module command begins "plugin:"; its module name runs to the first "|",
/// its command name from there to the next "|" or the end. Any other text is an application command named by all
/// of it.
struct CommandKeyParts {
  bool isModuleCommand = false;
  std::string_view module;
  std::string_view command;
};
CommandKeyParts splitCommandKey(std::string_view key) noexcept;

/// How custom schemes appear to the web view: "http://N.localhost/" (the Windows engine) or "N://localhost/" (a
/// scheme registered with the engine, on Linux).
enum class SchemeForm { LocalhostSubdomain, CustomScheme };

/// The custom URI schemes registered with the shell by the application or a module, behind its own lock.
class CustomSchemeRegistry {
 public:
  void add(std::string name);
  /// True when the registry is not empty and holds `name`.
  bool contains(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> names_;
};

/// Classifies the calling page: local when it is of the local content origin, of the frontend URL, or of a
/// registered custom scheme; remote otherwise.
AccessOrigin classifyOrigin(Url page, SchemeForm form, const std::optional<Url>& frontendUrl,
                            const CustomSchemeRegistry& schemes);
/// The same, a remote page lent to the origin rather than copied into it: good while `page` is.
AccessOrigin classifyLentOrigin(const Url& page, SchemeForm form, const std::optional<Url>& frontendUrl,
                                const CustomSchemeRegistry& schemes);

/// One call handed to a module.
struct ModuleCall {
  const WebviewContext& webview;
  std::string command;  // the bare command name
  BridgeBody body;
  HeaderMap headers;
  ReplySink reply;
  std::vector<GrantEntry> grants;
};

class CommandModule {
 public:
  virtual ~CommandModule() = default;
  virtual std::string_view name() const = 0;
  /// The module's page-side script, if it has one.
  virtual std::optional<std::string> pageScript(const ScriptPlatform&) const { return std::nullopt; }
  /// Called once at start-up with the module's entry of the manifest's module configuration (null when none).
  virtual Result<void> initialize(const Json& config) {
    (void)config;
    return {};
  }
  /// Takes the call when the module knows its command, and then answers through its reply sink, now or later.
  /// Runs under the module registry's lock: it must not wait on the registry.
  virtual bool acceptCall(ModuleCall& call) = 0;
};

/// The command modules in registration order, behind one lock.
class ModuleRegistry {
 public:
  /// Fails with "a module named {} is already registered".
  Result<void> add(std::unique_ptr<CommandModule> module);

  enum class Dispatch { NoModule, UnknownCommand, Accepted };
  /// Hands the call to the first module of that name, under the lock.
  Dispatch dispatch(std::string_view module, ModuleCall& call);

  std::vector<std::string> names() const;
  std::vector<std::string> pageScripts(const ScriptPlatform& platform) const;
  /// Initialises every module in registration order with its configuration entry; stops at the first failure.
  Result<void> initializeAll(const std::map<std::string, Json>& config);

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<CommandModule>> modules_;
};

/// One application command (a command without the module prefix).
struct AppCall {
  const WebviewContext& webview;
  std::string command;
  BridgeBody body;
  HeaderMap headers;
  ReplySink reply;
  std::optional<std::vector<GrantEntry>> access;
};
/// Takes the call and reports whether it accepted it.
using AppCommandHandler = std::function<bool(AppCall&)>;

class Dispatcher {
 public:
  struct Config {
    const InvokeKey* invokeKey = nullptr;
    std::shared_ptr<const AccessTable> access;
    SchemeForm schemeForm = SchemeForm::LocalhostSubdomain;
    std::optional<Url> frontendUrl;
    const CustomSchemeRegistry* customSchemes = nullptr;
    ModuleRegistry* modules = nullptr;
    AppCommandHandler appCommands;  // empty: accepts nothing
    /// Where the wrong-key line goes; standard error when empty.
    std::function<void(std::string_view)> diagnostics;
  };

  explicit Dispatcher(Config config) : config_(std::move(config)) {}

  /// That a call presented this process's invoke key: what admitInvokeKey gives, and what handleCommand takes, so
  /// that no call is dispatched unchecked and none is checked twice. Only the dispatcher makes one; it holds
  /// nothing, so handing it on costs nothing.
  class AdmittedKey {
   private:
    friend class Dispatcher;
    AdmittedKey() = default;
  };

  /// The invoke key check, made once per call by the transport that carried it, as early as it can read the key:
  /// the proof for this process's key; otherwise nothing, after writing the one diagnostic line. A call with a
  /// wrong key gets no answer at all.
  std::optional<AdmittedKey> admitInvokeKey(std::string_view presented) const;

  /// What access decided for one call: refused (its answer is notAllowedText of its command), or let through with
  /// its grants.
  struct Decision {
    bool refused = false;
    std::optional<std::vector<GrantEntry>> grants;
  };
  /// Classifies the calling page (lent, not copied) and resolves access for the command. A refused call, as most
  /// are, is answered by the caller, with no sink made for it and its text written straight into the answer.
  Decision decide(const WebviewContext& webview, std::string_view command, const Url& page, AdmittedKey) const;
  /// Dispatches a call that `decide` let through, with the fixed texts for one nobody handles.
  void dispatch(const WebviewContext& webview, BridgeRequest&& request, Decision&& decision, ReplySink reply,
                AdmittedKey) const;
  /// Both: a refusal goes to the sink too.
  void handleCommand(const WebviewContext& webview, BridgeRequest&& request, ReplySink reply, AdmittedKey key) const;

 private:
  Config config_;
};

/// The answer to a call that access refuses: "Command <command> not allowed by ACL".
inline constexpr std::string_view kNotAllowedHead = "Command ", kNotAllowedTail = " not allowed by ACL";
std::string notAllowedText(std::string_view command);

/// How many bytes of the received value the wrong-key line shows at most, counted after escaping.
inline constexpr std::size_t kShownInvokeKeyBytes = 64;

/// The one diagnostic line written for a request with a wrong invoke key: the received value with control
/// characters and non-ASCII bytes escaped and any occurrence of the process's own key masked, so that the key never
/// appears. A value longer than kShownInvokeKeyBytes of output is cut there and the line says so, with the
/// received length, so that a page cannot flood the standard error stream.
std::string wrongInvokeKeyLine(std::string_view received, std::string_view ownKey);

}  // namespace quarvel
