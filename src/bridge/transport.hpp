#pragma once
// The command transport's shell end: the endpoint (an HTTP POST to the "ipc" scheme) and posted JSON messages,
// both turned into BridgeRequests for the dispatcher, and their replies turned back into something that settles
// the page's promise.

#include <memory>
#include <string>
#include <string_view>

#include "bridge/channels.hpp"
#include "bridge/dispatch.hpp"
#include "host/backend.hpp"

namespace quarvel {

/// Decodes an endpoint POST into a BridgeRequest, stopping at the first failure with its fixed text.
Result<BridgeRequest> decodeEndpointRequest(const SchemeRequest& request);

/// The endpoint of one web view.
class IpcEndpoint {
 public:
  /// The web view the endpoint was registered for, or null once it is gone.
  using FindWebview = std::function<std::shared_ptr<const WebviewContext>()>;
  IpcEndpoint(FindWebview findWebview, const Dispatcher& dispatcher)
      : findWebview_(std::move(findWebview)), dispatcher_(dispatcher) {}

  /// Answers OPTIONS and refuses other methods at once; a POST is decoded and dispatched, and answered when its
  /// reply comes (or never, after a wrong invoke key).
  void handle(const SchemeRequest& request, SchemeResponder responder) const;

 private:
  FindWebview findWebview_;
  const Dispatcher& dispatcher_;
};

/// A posted message, as the page sends it once the endpoint has failed.
struct PageMessage {
  std::string cmd;
  CallbackId callback = 0;
  CallbackId error = 0;
  Json payload;
  HeaderMap headers;
  bool customProtocolIpcBlocked = false;
  std::string invokeKey;
};
/// Fails with the reader's text (for example "missing field `cmd`").
Result<PageMessage> parsePageMessage(std::string_view text);

/// Handles one posted message from the document at `source`; the reply, if any, comes back by script.
void handlePostedMessage(std::string_view text, const Url& source, std::shared_ptr<const WebviewContext> webview,
                         const Dispatcher& dispatcher, ChannelDataStore& channels);

/// `window.__SHELL_INTERNALS__.runCallback(<id>, <data>)`, the data being the JSON text itself or, when longer than
/// 10240 bytes and an object or array, `JSON.parse('...')` of it.
std::string callbackScript(CallbackId id, std::string_view jsonText);

}  // namespace quarvel
