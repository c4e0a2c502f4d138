#pragma once
// Commands on the bridge: bodies, decoded requests, replies and the sink that takes exactly one reply.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/headers.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/url.hpp"

namespace quarvel {

using CallbackId = std::uint32_t;

/// A request or reply body: a JSON value (as JSON text on replies) or raw bytes.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RawBytes&, const RawBytes&) = default;
};
class BridgeBody {
 public:
  BridgeBody() = default;
  static BridgeBody json(Json v) { return BridgeBody(std::move(v)); }
  /// JSON text that checkJson has accepted, built into a value only when first read: most calls are refused
  /// before anything reads their arguments.
  static BridgeBody checkedJson(std::vector<std::uint8_t> text) { return BridgeBody(CheckedText{std::move(text)}); }
  static BridgeBody raw(std::vector<std::uint8_t> bytes) { return BridgeBody(RawBytes{std::move(bytes)}); }
  /// The empty JSON object, the body of a call without arguments, made into a value only when read.
  static BridgeBody emptyObject() { return BridgeBody(CheckedText{}); }
  bool isJson() const noexcept { return !std::holds_alternative<RawBytes>(value_); }
  /// The JSON value, or the library's error should checked text fail to parse after all (kept, so that every
  /// read gives the same answer). A body is read on one thread at a time, like the call that carries it.
  Result<const Json*> asJson() const;
  const std::vector<std::uint8_t>& asBytes() const { return std::get<RawBytes>(value_).bytes; }

 private:
  struct CheckedText {
    std::vector<std::uint8_t> bytes;
  };
  template <typename T>
  explicit BridgeBody(T v) : value_(std::move(v)) {}
  mutable std::variant<Json, RawBytes, CheckedText, Error> value_;
};

struct BridgeRequest {
  std::string command;
  CallbackId callback = 0;
  CallbackId error = 0;
  Url pageUrl;
  BridgeBody body;
  HeaderMap headers;
  /// When not empty, the headers are still the engine's lines, good only on the thread that received the request
  /// while it is handled there: they are copied into `headers` once the call is let through to a command.
  std::span<const HeaderLine> engineHeaders = {};
};

/// The outcome of one command: success with a body (JSON text or raw bytes), or failure with a JSON value.
struct BridgeReply {
  struct Success {
    std::variant<std::string, RawBytes> body;  // JSON text, or bytes
  };
  struct Failure {
    /// The value, or a refusal's text, the usual failure, kept as the string it is: no JSON value is made for it.
    std::variant<std::string, Json> value;
    /// The value as JSON: a text as a JSON string.
    Json json() const;
  };
  std::variant<Success, Failure> outcome;

  /// Success with a JSON value, written by the JSON writer.
  static BridgeReply successJson(const Json& value);
  /// Success with JSON text that the JSON writer already produced.
  static BridgeReply successJsonText(std::string jsonText) { return {Success{std::move(jsonText)}}; }
  static BridgeReply successBytes(std::vector<std::uint8_t> bytes) { return {Success{RawBytes{std::move(bytes)}}}; }
  static BridgeReply failure(Json value) { return {Failure{std::move(value)}}; }
  /// A refusal: the text as a JSON string.
  static BridgeReply refusal(std::string text) { return {Failure{std::move(text)}}; }
  bool isSuccess() const noexcept { return outcome.index() == 0; }
};

/// Takes exactly one reply, from any thread. Copies share one sink; the transport's answer function runs with the
/// reply. A second reply is a programming error and a fatal stop. A sink dropped without a reply answers nothing.
class ReplySink {
 public:
  using Answer = std::function<void(BridgeReply)>;
  /// The answer function is kept with the sink's shared state, in one allocation: every call makes a sink.
  template <class F>
    requires std::is_invocable_v<F&, BridgeReply>
  explicit ReplySink(F answer) : state_(std::make_shared<Holding<F>>(std::move(answer))) {}

  void reply(BridgeReply r) const;
  bool replied() const;

 private:
  struct State {
    virtual ~State() = default;
    /// Runs the answer once, and lets it go.
    virtual void answer(BridgeReply r) = 0;
    std::atomic<bool> replied{false};
  };
  template <class F>
  struct Holding final : State {
    explicit Holding(F f) : held(std::move(f)) {}
    void answer(BridgeReply r) override {
      F f = std::move(*held);
      held.reset();
      if constexpr (std::is_same_v<F, Answer>) {
        if (!static_cast<bool>(f)) return;  // an empty function answers nothing
      }
      f(std::move(r));
    }
    std::optional<F> held;
  };
  std::shared_ptr<State> state_;
};

/// Forms "invalid args `{key}` for command `{command}`: {reason}".
std::string invalidArgsText(std::string_view key, std::string_view command, std::string_view reason);

/// Reads one argument of a module command from its payload: the JSON value under `key`. Failures carry the full
/// "invalid args" text (with the JSON library's message when the payload does not parse). An optional argument that
/// is absent reads as null.
Result<Json> readArgument(const BridgeBody& body, std::string_view command, std::string_view key,
                          bool optional = false);

/// The text for a command that needs application state nobody registered.
std::string stateNotManagedText(std::string_view field, std::string_view command);

}  // namespace quarvel
