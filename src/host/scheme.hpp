#pragma once
// The platform-neutral custom-scheme transport that the local content origin and the command endpoint ride on.
// A backend converts its engine's request into a SchemeRequest and a SchemeResponse back into its engine's answer;
// everything in between is here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/headers.hpp"

namespace quarvel {

/// The main thread's event loop, as seen by code that runs elsewhere.
class MainThread {
 public:
  virtual ~MainThread() = default;
  /// Runs `task` on the main thread, later. False when the loop no longer runs; the task is then destroyed here.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool isCurrent() const = 0;
};

struct SchemeRequest {
  std::string method;
  /// The address in the internal form "<scheme>://localhost/<path>".
  std::string url;
  /// Header lines as the engine gave them.
  HeaderMap headers;
  std::vector<std::uint8_t> body;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  void setHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  /// The first value of a header, compared without regard to ASCII case.
  const std::string* header(std::string_view name) const;
};

/// Answers one scheme request exactly once, from any thread; the answer reaches the engine on the main thread (at
/// once when given there, else handed over). Answering twice is a programming error and a fatal stop.
class SchemeResponder {
 public:
  using Deliver = std::function<void(SchemeResponse)>;  // runs on the main thread
  SchemeResponder(std::shared_ptr<MainThread> mainThread, Deliver deliver);

  void respond(SchemeResponse response) const;

 private:
  struct State {
    std::shared_ptr<MainThread> mainThread;
    Deliver deliver;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace quarvel
