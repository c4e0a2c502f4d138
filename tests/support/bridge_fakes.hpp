#pragma once
// What tests, fuzz targets and benchmarks of the bridge share: a main thread that runs posted work at once, a web
// view that records the scripts it is given, and the program's dispatcher over the core modules and the channel
// module with the built-in (empty) access table.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "bridge/channels.hpp"
#include "bridge/modules.hpp"

namespace quarvel::testing {

class DirectMainThread : public MainThread {
 public:
  bool post(std::function<void()> task) override {
    task();
    return true;
  }
  bool isCurrent() const override { return true; }
};

class RecordingWebview : public WebviewContext {
 public:
  explicit RecordingWebview(std::string label = "main") : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::string windowLabel() const override { return "main"; }
  bool evaluateScript(std::string script) const override {
    scripts.push_back(std::move(script));
    return true;
  }
  mutable std::vector<std::string> scripts;

 private:
  std::string label_;
};

struct ShellRig {
  explicit ShellRig(std::string keyText, SchemeForm form = SchemeForm::LocalhostSubdomain)
      : key(InvokeKey::fromText(std::move(keyText))) {
    registered = registerCoreModules(modules).ok() && modules.add(std::make_unique<ChannelModule>(store)).ok();
    Dispatcher::Config c;
    c.invokeKey = &key;
    c.access = AccessTable::builtIn();
    c.schemeForm = form;
    c.customSchemes = &schemes;
    c.modules = &modules;
    c.diagnostics = [](std::string_view) {};
    dispatcher = std::make_unique<Dispatcher>(std::move(c));
  }

  InvokeKey key;
  CustomSchemeRegistry schemes;
  ModuleRegistry modules;
  ChannelDataStore store;
  bool registered = false;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace quarvel::testing
