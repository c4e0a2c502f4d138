#pragma once
// The command transport's shell end: the endpoint (an HTTP POST to the "ipc" scheme) and posted JSON messages,
// both turned into BridgeRequests for the dispatcher, and their replies turned back into something that settles
// the page's promise.

#include <memory>
#include <string>
#include <string_view>

#include "backend/backend.hpp"
#include "bridge/channels.hpp"
#include "bridge/dispatch.hpp"

namespace quarvel {

/// How many requests with a wrong invoke key one endpoint holds unanswered, and how many body bytes they may have
/// had between them. The shell keeps no body, only the means to answer, but the engine keeps each held request
/// whole, body included; past either bound the oldest are let go, which the engine reports to its page as a failed
/// request. Sixteen keep a page that probes with a few made-up keys waiting as a wrong key should, while a flood
/// pins at most 4 MiB of bodies in the engine.
inline constexpr std::size_t kMaxHeldRequests = 16;
inline constexpr std::size_t kMaxHeldBodyBytes = 4u << 20;

/// The endpoint of one web view.
class IpcEndpoint {
 public:
  /// The web view the endpoint was registered for, or null once it is gone.
  using FindWebview = std::function<std::shared_ptr<const WebviewContext>()>;
  /// Runs a task on some thread other than the main one (a task pool).
  using Executor = std::function<void(std::function<void()>)>;
  /// Without an executor every body is decoded and dispatched on the receiving thread.
  IpcEndpoint(FindWebview findWebview, const Dispatcher& dispatcher, Executor decodeElsewhere = {});

  /// Answers OPTIONS and refuses other methods at once. A POST's headers are decoded and its invoke key checked
  /// before its body is looked at: a wrong key keeps only the responder, unanswered and bounded in number. A body
  /// past the request limit is refused (413, "request body is larger than 16777216 bytes"): decoding a JSON body
  /// can take many times its size in memory, so the limit is what keeps one request's cost in hand. Then the body
  /// is decoded (off the receiving thread when large) and the request dispatched, and answered when its reply
  /// comes.
  void handle(SchemeRequest&& request, SchemeResponder responder) const;

  /// How many wrong-key requests are held unanswered now.
  std::size_t heldRequests() const;

 private:
  struct Held;
  FindWebview findWebview_;
  const Dispatcher& dispatcher_;
  Executor decodeElsewhere_;
  std::shared_ptr<Held> held_;
};

/// A posted message, as the page sends it once the endpoint has failed.
struct PageMessage {
  std::string cmd;
  CallbackId callback = 0;
  CallbackId error = 0;
  BridgeBody payload;
  HeaderMap headers;
  bool customProtocolIpcBlocked = false;
  std::string invokeKey;
};
/// Fails with the reader's text (for example "missing field `cmd`").
Result<PageMessage> parsePageMessage(std::string_view text);
/// The full reading behind parsePageMessage, which judges every member of any text and names its first fault.
/// parsePageMessage gives the same answer for every text; it reads the shape the page end writes a shorter way.
Result<PageMessage> parseAnyPageMessage(std::string_view text);

/// Where the reply to a posted message would go, as far as it can be read from a text that may not parse.
struct PostedReplyAddress {
  std::optional<CallbackId> error;
  std::optional<std::string> invokeKey;
};
PostedReplyAddress readReplyAddress(std::string_view text);

/// Handles one posted message from the document at `source`; the reply, if any, comes back by script. A text
/// longer than kRequestLimit is refused as refuseOversizedPostedMessage does; one that is not read inline
/// (readsInline) is moved to `decodeElsewhere`, when given, and read there.
void handlePostedMessage(std::string text, const Url& source, std::shared_ptr<const WebviewContext> webview,
                         const Dispatcher& dispatcher, ChannelDataStore& channels,
                         const IpcEndpoint::Executor& decodeElsewhere = {});
/// Refuses a posted message longer than kRequestLimit from its first part alone (`head`, at least the first
/// kPostedHeadBytes of it when it has that many): a console error in the page, and the call's error callback with
/// "message is larger than 16777216 bytes" when its first part names that callback and the right key.
void refuseOversizedPostedMessage(std::string_view head, const WebviewContext& webview, const Dispatcher& dispatcher);
/// How much of a posted text is read for its reply address; the page end writes the address first.
inline constexpr std::size_t kPostedHeadBytes = kPostedTextHead;

/// `window.__SHELL_INTERNALS__.runCallback(<id>, <data>)`, the data being the JSON text itself or, when longer than
/// 10240 bytes and an object or array, `JSON.parse('...')` of it.
std::string callbackScript(CallbackId id, std::string_view jsonText);

}  // namespace quarvel
