/*
 * Ties the module registry, the dispatcher and the manifest's windows to the shell's event loop.
 * assemble comes before run, as it builds the dispatcher that the windows' handlers use; the
 * windows then open on the loop's Ready event. For each window, webviewSetup prepares folders,
 * scripts and the handlers that carry page requests to the task pool and the dispatcher. The event
 * bus, the endpoints and the message handlers reach web views through weak pointers kept by label,
 * so a view that is gone reads as null. The end of the last window asks the loop to exit.
 */
#include "host/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/fatal.hpp"
#include "base/utf8.hpp"
#include "bridge/modules.hpp"
#include "bridge/scripts.hpp"
#include "app/build_config.hpp"
#include "host/local_origin.hpp"
#include "host/webview_host.hpp"

namespace quarvel {

// Any kind other than Windows gets the Linux desktop values.
PlatformForms platformForms(PlatformKind kind) {
  if (kind == PlatformKind::Windows) return {ScriptPlatform::windows(), SchemeForm::LocalhostSubdomain};
  return {ScriptPlatform::linuxDesktop(), SchemeForm::CustomScheme};
}

std::string localContentAddress(SchemeForm form, std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return (form == SchemeForm::LocalhostSubdomain ? "http://shell.localhost/" : "shell://localhost/") + std::string(path);
}

Application::Application(AppContext context, InvokeKey key, std::string ipcScript, WindowShell& shell,
                         PlatformKind platform, std::vector<std::string> environment)
    : context_(std::move(context)),
      key_(std::move(key)),
      ipcScript_(std::move(ipcScript)),
      shell_(shell),
      platform_(platformForms(platform).scripts),
      schemeForm_(platformForms(platform).schemes),
      bus_(listeners_, [this] {
        // Runs when the bus asks, not during construction: webviews_ is declared after bus_ and
        // does not exist yet at this point. Entries whose view is gone stay in the map and are
        // skipped here.
        std::vector<std::shared_ptr<const WebviewContext>> out;
        for (const auto& [label, weak] : webviews_)
          if (auto w = weak.lock()) out.push_back(std::move(w));
        return out;
      }) {
  state_.environment = std::move(environment);
}

void Application::assemble() {
  constexpr std::string_view kFailed = "Quarvel failed to start";
  if (auto r = registerCoreModules(modules_, std::make_unique<EventModule>(bus_)); !r) fatalStop(kFailed, r.error());
  if (auto r = modules_.add(std::make_unique<ChannelModule>(state_.channels)); !r) fatalStop(kFailed, r.error());
  // Initialisation follows both registrations, so that the core and channel modules get their part
  // of the manifest's configuration.
  if (auto r = modules_.initializeAll(context_.manifest.moduleConfig); !r) fatalStop(kFailed, r.error());
  Dispatcher::Config config;
  // The dispatcher is given pointers to members of this object, which therefore has to stay in
  // place and outlive it.
  config.invokeKey = &key_;
  config.access = context_.access;
  config.schemeForm = schemeForm_;
  if (const Url* url = std::get_if<Url>(&context_.manifest.frontendSource)) config.frontendUrl = *url;
  config.customSchemes = &customSchemes_;
  config.modules = &modules_;
  dispatcher_ = std::make_unique<Dispatcher>(std::move(config));
}

int Application::run() {
  return shell_.run([this](const LoopEvent& e) { return onLoopEvent(e); });
}

std::shared_ptr<const WebviewContext> Application::findWebview(const std::string& label) const {
  const auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second.lock();
}

// Needs the dispatcher and the task pool to exist already: the handlers built here dereference the
// one and keep a raw pointer to the other.
Result<WebviewSetup> Application::webviewSetup(const WindowSpec& spec) {
  WebviewSetup s;
  s.label = spec.label;
  // The profile folder first, created with its parents; the cache folder is the engine's to fill and may fail.
  auto data = platformUserDataFolder(context_.manifest.identifier);
  if (!data) return data.error();
  s.dataDirectory = std::move(data).value();
  std::error_code ec;
  std::filesystem::create_directories(pathFromUtf8(s.dataDirectory), ec);
  // A full disk is no reason to stop: the web view then says so in the window (the storage page).
  if (ec && ec != std::errc::no_space_on_device)
    return Error{"failed to create the user data folder " + s.dataDirectory + ": " + ec.message()};
  if (auto cache = platformCacheFolder(context_.manifest.identifier)) {
    s.cacheDirectory = std::move(cache).value();
    std::filesystem::create_directories(pathFromUtf8(s.cacheDirectory), ec);
  }
  s.language = platformLanguage();
  const Url* external = std::get_if<Url>(&spec.url);
  s.firstUrl = external ? external->href() : localContentAddress(schemeForm_, std::get<AppContentPath>(spec.url).path);
  s.background = spec.backgroundColor;
  const char* automation = std::getenv("SHELL_WEBVIEW_AUTOMATION");
  // Only the exact text "true" turns automation on; "1" or "TRUE" does not.
  s.automation = automation && std::string_view(automation) == "true";

  s.scripts.push_back(hostIpcScript(platform_));
  for (BridgeScript& b : buildBridgeScripts({ipcScript_, spec.label, spec.label, context_.manifest.freezePrototype,
                                             spec.useHttpsScheme, &platform_, modules_.pageScripts(platform_)}))
    s.scripts.push_back(std::move(b.text));

  const auto first = Url::parse(s.firstUrl);
  // The origin is fixed from the window's first address and goes with every local content answer,
  // even after the page has moved on; an address that does not parse gives "null".
  const std::string origin =
      first ? pageOrigin(*first, spec.useHttpsScheme, schemeForm_ == SchemeForm::LocalhostSubdomain) : "null";
  std::shared_ptr<const AssetTable> assets = context_.assets;
  TaskPool* pool = pool_.get();
  // The task holds its own share of the assets and takes only the address out of the request, so
  // nothing in it refers to the caller's request once the pool runs it.
  s.shellScheme = [assets, origin, pool](SchemeRequest&& request, SchemeResponder responder) {
    pool->submit([assets, origin, url = std::move(request.url), responder] {
      responder.respond(serveLocalRequest(*assets, origin, url));
    });
  };
  const std::string label = spec.label;
  // Large bodies and messages are decoded on the task pool, so that the loop never waits on them.
  IpcEndpoint::Executor elsewhere = [pool](std::function<void()> task) { pool->submit(std::move(task)); };
  // The view is looked up by label at each call because it does not exist yet: it is created from
  // this very setup.
  auto endpoint = std::make_unique<IpcEndpoint>([this, label] { return findWebview(label); }, *dispatcher_, elsewhere);
  IpcEndpoint* raw = endpoint.get();
  endpoints_[label] = std::move(endpoint);
  s.ipcScheme = [raw](SchemeRequest&& request, SchemeResponder responder) {
    raw->handle(std::move(request), std::move(responder));
  };
  s.offlinePage = assets->get("/index.html").value_or("");
  // A document sends many messages from one address: it is parsed again only when it changes.
  auto lastSource = std::make_shared<std::pair<std::string, std::optional<Url>>>();
  // The handler's copies share lastSource, which has no lock, so calls must not overlap. A message
  // whose source does not parse is dropped and the remembered address stays as it was.
  s.postedMessage = [this, label, lastSource, elsewhere](std::string text, std::string source, bool tooLarge) {
    auto& [address, url] = *lastSource;
    if (!url || address != source) {
      auto parsed = Url::parse(source);
      if (!parsed) return;
      address = std::move(source);
      url = std::move(parsed).value();
    }
    auto webview = findWebview(label);
    if (tooLarge) {
      if (webview) refuseOversizedPostedMessage(text, *webview, *dispatcher_);
      return;
    }
    handlePostedMessage(std::move(text), *url, std::move(webview), *dispatcher_, state_.channels, elsewhere);
  };
  return s;
}

void Application::openManifestWindows() {
  setupDone_ = true;
  // Must precede webviewSetup, which copies the raw pool pointer into its handlers.
  if (!pool_) pool_ = std::make_unique<TaskPool>(2);
  for (const WindowSpec& spec : context_.manifest.windows) {
    if (!spec.create) continue;
    auto setup = webviewSetup(spec);
    if (!setup) fatalStop("Failed to setup app: " + setup.error().message);
    auto created = createWindow(shell_, windows_, spec, context_.defaultWindowIcon, std::move(setup).value());
    if (!created) fatalStop("Failed to setup app: " + created.error().message);
    // Recorded before the created events go out, so that the bus can already find the new view.
    // The map holds it weakly and does not prolong its life.
    if (auto webview = (*created)->native->webview()) webviews_[spec.label] = webview;
    (void)emitCreated(bus_, false, spec.label);
    (void)emitCreated(bus_, true, spec.label);
  }
}

void Application::activate(const Activation& activation) {
  shell_.mainThread()->assertCurrent();
  for (const std::string& label : windows_.labels())
    if (WindowRecord* w = windows_.find(label)) w->native->present(activation);
}

bool Application::onLoopEvent(const LoopEvent& event) {
  switch (event.kind) {
    case LoopEvent::Kind::Ready:
      openManifestWindows();
      return true;
    case LoopEvent::Kind::ExitRequested:
      return true;  // never prevented
    case LoopEvent::Kind::Exiting:
      // Each record leaves the store before its window is destroyed, so a Destroyed event that
      // follows finds nothing to remove and asks for no further exit.
      for (const std::string& label : windows_.labels())
        if (auto w = windows_.remove(label)) w->native->destroy();
      std::fflush(stdout);
      return true;
    case LoopEvent::Kind::Window:
      break;
  }
  if (!event.event) return true;
  const WindowEvent& e = *event.event;
  switch (e.kind) {
    case WindowEvent::Kind::CloseRequested:
      if (requestClose(bus_, event.window)) {
        // The record is looked up only after requestClose has agreed, and stays in the store until
        // the Destroyed event removes it.
        if (WindowRecord* w = windows_.find(event.window)) w->native->destroy();
      }
      return true;
    case WindowEvent::Kind::Destroyed: {
      (void)emitWindowEvent(bus_, event.window, e, true);
      // With windows "a" and "b", the end of "a" leaves the store non-empty and the loop runs on;
      // the end of "b" empties it and requests the exit. A repeated event for "b" removes nothing,
      // so gone is empty and no second request is made.
      auto gone = windows_.remove(event.window);
      if (windows_.empty() && gone) shell_.requestExit(std::nullopt);
      return true;
    }
    default:
      (void)emitWindowEvent(bus_, event.window, e, true);
      return true;
  }
}

}  // namespace quarvel
