#pragma once
// What tests, fuzz targets and benchmarks of the bridge share: the one main thread and the one web view they run
// against, each set up for the case at hand, and the program's dispatcher over the core modules and the channel
// module with the built-in (empty) access table.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "bridge/channels.hpp"
#include "bridge/modules.hpp"

namespace quarvel::testing {

/// The main-thread primitive of backend.hpp. Run at once, a posted task runs inside post(), on the caller's thread.
/// Queued, it waits until the test calls runAll(), as a real loop would run it later; posting is allowed from any
/// thread, as the primitive's contract has it. `current` is what isCurrent() answers, so a test can play a call
/// that arrives off the main thread.
class FakeMainThread : public MainThread {
 public:
  enum class Runs { AtOnce, Queued };
  explicit FakeMainThread(Runs runs = Runs::AtOnce, bool currentThread = true) : current(currentThread), runs_(runs) {}

  bool post(std::function<void()> task) override {
    if (runs_ == Runs::AtOnce) {
      task();
      return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    return true;
  }
  bool isCurrent() const override { return current; }

  /// Runs the queued tasks, those they post included, until none is left.
  void runAll() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::size_t queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }

  bool current;

 private:
  Runs runs_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

/// A web view (backend.hpp's WebviewContext) in window "main" that records what it is given: each script, unless
/// told to keep only their size (for benchmarks that send millions), and how often its window's label
/// was read. One that refuses scripts plays a web view whose loop is gone: it records the script and reports that
/// it could not be handed over.
class RecordingWebview : public WebviewContext {
 public:
  struct Options {
    std::string label = "main";
    bool acceptsScripts = true;
    bool keepsScripts = true;
  };
  RecordingWebview() : RecordingWebview(Options{}) {}
  explicit RecordingWebview(Options options) : options_(std::move(options)) {}

  const std::string& label() const override { return options_.label; }
  const std::string& windowLabel() const override {
    ++windowLabelReads;
    return windowLabel_;
  }
  bool evaluateScript(std::string script) const override {
    scriptBytes += script.size();
    if (options_.keepsScripts) scripts.push_back(std::move(script));
    return options_.acceptsScripts;
  }

  mutable std::vector<std::string> scripts;
  mutable std::size_t scriptBytes = 0;
  mutable int windowLabelReads = 0;
  const std::string windowLabel_ = "main";

 private:
  Options options_;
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
