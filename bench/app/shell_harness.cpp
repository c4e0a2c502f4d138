// The shell, whole: start-up, invoke round trips over the endpoint and by posted message, resident memory. The
// main window opens the offline page (the service is not reachable from a benchmark).
#include "bench/app/harness.hpp"

#include "app/context.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "host/application.hpp"
#include "host/backend.hpp"

extern const char kMeasureScript[];

int main() {
  using namespace quarvel;
  harness::Run run;
  run.start = std::chrono::steady_clock::now();
  nameCurrentThread("main");
  auto shell = createPlatformWindowShell();
  if (!shell) return 2;
  const ScriptPlatform forms = platformForms(platformKind()).scripts;
  InvokeKey key = InvokeKey::generate();
  // Rendered while `key` still holds its value, since the key is moved into the application below.
  std::string ipc = renderIpcScript(key, forms);
  std::optional<AppContext> context;
  // Builds the context on a thread with an 8 MiB stack (8 << 20 bytes). The optional lets that
  // thread construct it in place, and it must be filled before the next line reads it.
  quarvel::platform::runOnThreadWithStack(8 << 20, [&context] { context.emplace(buildAppContext(builtInAssetTable())); });
  // Has to happen before the context is moved into `app`, and needs at least one window in the
  // manifest.
  context->manifest.windows[0].url = AppContentPath{"index.html"};
  Application app(std::move(*context), std::move(key), std::move(ipc), **shell, platformKind(), {});
  app.assemble();
  // A refusal is caught and still counts as a completed round trip. The switch to posted messages
  // outlasts the restored `fetch`, so endpoint calls have to be measured before posted ones.
  run.script = std::string(R"JS(
    const b = window.__SHELL_INTERNALS__;
    window.__measureEndpoint = () => b.invoke('my_command').catch(() => {});
    let posting = false;
    window.__measurePosted = async () => {
      if (!posting) {  // one failed endpoint request turns the document to posted messages
        posting = true;
        const f = window.fetch;
        window.fetch = () => Promise.reject(new Error('switch to posted messages'));
        await b.invoke('my_command').catch(() => {});
        window.fetch = f;
      }
      return b.invoke('my_command').catch(() => {});
    };
  )JS") + kMeasureScript;
  run.watch();
  long rss = -1;
  harness::watchResident(rss);
  const int status = app.run();
  run.print(rss);
  return status;
}
