#pragma once
// One DevTools protocol connection to a browser on the loopback interface: a WebSocket (RFC 6455, client side)
// over Winsock. Commands are sent from the thread that made the connection; a reader thread receives the
// browser's messages and hands them to that thread's message loop, where replies meet their callbacks and events
// go to the event handler.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace chromium_runtime {

using Json = nlohmann::json;

class Devtools {
 public:
  using Reply = std::function<void(const Json& result, const Json& error)>;

  /// Connects to the browser's own endpoint at 127.0.0.1:`port`; false with `error` set when that fails.
  bool connect(int port, std::string& error);

  /// Sends one command, on the browser or on a target's `session`; `done` runs on the connecting thread.
  void send(const std::string& method, const Json& params, const std::string& session = {}, Reply done = {});

  /// Events (messages without an id), on the connecting thread.
  std::function<void(const Json& message)> onEvent;
  /// The connection ended (the browser went away), on the connecting thread.
  std::function<void()> onClosed;

  /// Runs `f` later on the connecting thread's loop.
  void post(std::function<void()> f);

 private:
  void readLoop();
  void deliver();
  bool sendFrame(int opcode, const std::string& payload);

  unsigned long long socket_ = ~0ull;
  void* window_ = nullptr;  // the message-only window the reader posts to
  int nextId_ = 1;
  std::map<int, Reply> pending_;
  std::mutex sendLock_, queueLock_;
  std::vector<std::function<void()>> queue_;
  friend struct DevtoolsWindow;
};

/// Base64 both ways (screencast frames, request and response bodies).
std::string base64Encode(const std::string& bytes);
std::string base64Decode(const std::string& text);

}  // namespace chromium_runtime
