#pragma once
// Channels: streams of messages from the shell to a page callback. Small payloads travel inside the delivery
// script; large ones are stored per web view and fetched by the page with the channel module's fetch command.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "bridge/dispatch.hpp"

namespace quarvel {

/// A stored reply body: JSON text (written by the JSON writer) or raw bytes.
using ChannelBody = std::variant<std::string, RawBytes>;

inline constexpr std::size_t kRawInlineLimit = 1024;   // raw payloads shorter than this go inside the script
inline constexpr std::size_t kJsonInlineLimit = 8191;  // JSON payloads up to this go inside the script

/// `window.__SHELL_INTERNALS__.runCallback(<id>, <data>)`, the data being a script expression; `room` more bytes
/// are reserved, for a caller that writes more of the data itself.
std::string runCallbackScript(CallbackId id, std::string_view data, std::size_t room = 0);
/// Bytes as a JSON array of their decimal values, "[1,2,3]".
std::string bytesArray(const std::vector<std::uint8_t>& bytes);

/// Per web view label: data id -> stored body, and the counter new ids come from. One lock.
class ChannelDataStore {
 public:
  /// Stores the body under a new id: the counter's value, skipping ids still present.
  std::uint32_t store(const std::string& webviewLabel, ChannelBody body);
  /// Removes and returns the body; nothing when the id is not there.
  std::optional<ChannelBody> take(const std::string& webviewLabel, std::uint32_t id);

 private:
  struct Entry {
    std::uint32_t counter = 0;
    std::map<std::uint32_t, ChannelBody> bodies;
  };
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

/// The script expression that delivers `body` as `wrap(expression)`, or stores it and fetches it.
std::string channelDeliveryScript(const WebviewContext& webview, ChannelDataStore& store, CallbackId id,
                                  const ChannelBody& body, std::optional<std::uint32_t> index);

/// A channel the page created by passing "__CHANNEL__:<id>" as a command argument. Each send takes the next index;
/// releasing the channel sends the end message.
class PageChannel {
 public:
  PageChannel(std::shared_ptr<const WebviewContext> webview, ChannelDataStore& store, CallbackId id)
      : webview_(std::move(webview)), store_(store), id_(id) {}
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  void send(const ChannelBody& body);
  CallbackId id() const noexcept { return id_; }

 private:
  std::shared_ptr<const WebviewContext> webview_;
  ChannelDataStore& store_;
  CallbackId id_;
  std::atomic<std::uint32_t> index_{0};
};

/// Reads a channel argument value; fails with "invalid channel value `{}`, expected a string in the `__CHANNEL__:ID`
/// format".
Result<std::unique_ptr<PageChannel>> channelFromArgument(const Json& value,
                                                         std::shared_ptr<const WebviewContext> webview,
                                                         ChannelDataStore& store);

/// Delivers a reply body straight to a callback (no wrapper object, no end message).
void sendDirect(const WebviewContext& webview, ChannelDataStore& store, CallbackId id, const ChannelBody& body);

/// The channel module "__SHELL_CHANNEL__" with its one command, `fetch`.
class ChannelModule : public CommandModule {
 public:
  explicit ChannelModule(ChannelDataStore& store) : store_(store) {}
  std::string_view name() const override { return "__SHELL_CHANNEL__"; }
  bool acceptCall(ModuleCall& call) override;

 private:
  ChannelDataStore& store_;
};

}  // namespace quarvel
