/*
 * Turns message bodies into scripts that call a page callback, and answers the page when it
 * fetches a body too large for the script. PageChannel::send and sendDirect both go through
 * channelDeliveryScript, which writes the body inline or parks it in ChannelDataStore. In the
 * second case the script invokes the fetch command, and ChannelModule::acceptCall takes the body
 * out under the same web view label and id. The store is shared by reference, so it must outlive
 * the channels and the module.
 */
#include "bridge/channels.hpp"

#include <charconv>

#include "base/ascii.hpp"

namespace quarvel {

std::uint32_t ChannelDataStore::store(const std::string& webviewLabel, ChannelBody body) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = entries_[webviewLabel];
  // The counter wraps to 0 after 4294967295, so an id may still belong to a body nobody fetched.
  // Without the loop below, emplace would keep the old body and drop the new one.
  std::uint32_t id = e.counter++;
  while (e.bodies.count(id)) id = e.counter++;
  e.bodies.emplace(id, std::move(body));
  return id;
}

std::optional<ChannelBody> ChannelDataStore::take(const std::string& webviewLabel, std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto entry = entries_.find(webviewLabel);
  if (entry == entries_.end()) return std::nullopt;
  const auto it = entry->second.bodies.find(id);
  if (it == entry->second.bodies.end()) return std::nullopt;
  ChannelBody body = std::move(it->second);
  // A body can be taken once; a second fetch of the id finds nothing. The entry stays even when
  // empty, so its counter runs on.
  entry->second.bodies.erase(it);
  return body;
}

std::string bytesArray(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  // At most three digits and a comma for each byte, plus the brackets: {1, 20, 255} reserves 14
  // and writes the 10 characters of "[1,20,255]".
  out.reserve(bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string(bytes[i]);
  }
  out.push_back(']');
  return out;
}

std::string runCallbackScript(CallbackId id, std::string_view data, std::size_t room) {
  // Written into one buffer of the right size: a reply's script is made for every call.
  constexpr std::string_view kCall = "window.__SHELL_INTERNALS__.runCallback(";
  // Ten digits hold the largest 32-bit id, 4294967295, so to_chars cannot run out of room.
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  std::string script;
  script.reserve(kCall.size() + static_cast<std::size_t>(end - digits) + 2 + data.size() + 1 + room);
  script += kCall;
  script.append(digits, end);
  script += ", ";
  // The data goes in unescaped, so it must already be a valid script expression.
  script += data;
  script += ')';
  return script;
}

namespace {

// The message expression wrapped for a page channel ({ message, index }) or left bare for a direct channel.
std::string wrap(const std::string& message, std::optional<std::uint32_t> index) {
  if (!index) return message;
  return "{ message: " + message + ", index: " + std::to_string(*index) + " }";
}

}  // namespace

std::string channelDeliveryScript(const WebviewContext& webview, ChannelDataStore& store, CallbackId id,
                                  const ChannelBody& body, std::optional<std::uint32_t> index) {
  // The two limits differ at the edge: 1023 raw bytes go inline and 1024 are stored, while 8191
  // bytes of JSON still go inline.
  if (const auto* raw = std::get_if<RawBytes>(&body); raw && raw->bytes.size() < kRawInlineLimit)
    return runCallbackScript(id, wrap("new Uint8Array(" + bytesArray(raw->bytes) + ").buffer", index));
  if (const auto* json = std::get_if<std::string>(&body); json && json->size() <= kJsonInlineLimit)
    return runCallbackScript(id, wrap(jsonDataExpression(*json), index));
  // The body is stored while the script is being built, so it stays in the store if the script
  // never runs.
  const std::uint32_t dataId = store.store(webview.label(), body);
  return "window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { 'Shell-Channel-Id': '" +
         std::to_string(dataId) + "' } }).then((response) => " + runCallbackScript(id, wrap("response", index)) +
         ").catch(console.error)";
}

PageChannel::~PageChannel() {
  // The end message carries the number of sends: after indexes 0, 1 and 2 it says 3.
  webview_->evaluateScript(runCallbackScript(id_, "{ end: true, index: " + std::to_string(index_.load()) + " }"));
}

void PageChannel::send(const ChannelBody& body) {
  // Concurrent sends get distinct indexes, but their scripts may be evaluated in another order. A
  // fetched body can also arrive after a later inline one, and the index still shows its place.
  const std::uint32_t index = index_.fetch_add(1);
  webview_->evaluateScript(channelDeliveryScript(*webview_, store_, id_, body, index));
}

Result<std::unique_ptr<PageChannel>> channelFromArgument(const Json& value,
                                                         std::shared_ptr<const WebviewContext> webview,
                                                         ChannelDataStore& store) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  const std::string text = value.is_string() ? value.get<std::string>() : toJsonText(value);
  const Error malformed{"invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format"};
  if (!value.is_string() || !std::string_view(text).starts_with(kPrefix)) return malformed;
  const auto id = parseDecimalU32(std::string_view(text).substr(kPrefix.size()));
  if (!id) return malformed;
  return std::make_unique<PageChannel>(std::move(webview), store, *id);
}

void sendDirect(const WebviewContext& webview, ChannelDataStore& store, CallbackId id, const ChannelBody& body) {
  webview.evaluateScript(channelDeliveryScript(webview, store, id, body, std::nullopt));
}

bool ChannelModule::acceptCall(ModuleCall& call) {
  // False leaves the answer to the dispatcher. Once this method has replied it must return true,
  // or the dispatcher would reply again and cause a fatal stop.
  if (call.command != "fetch") return false;
  const auto header = call.headers.find("Shell-Channel-Id");
  const auto id = header != call.headers.end() && isHeaderText(header->second) ? parseDecimalU32(header->second)
                                                                                : std::nullopt;
  if (!id) {
    call.reply.reply(BridgeReply::refusal("missing channel id header"));
    return true;
  }
  // The label comes from the calling web view, not from the page's headers, so an id finds only
  // bodies stored for that web view.
  auto body = store_.take(call.webview.label(), *id);
  if (!body) {
    call.reply.reply(BridgeReply::refusal("data not found"));
    return true;
  }
  if (auto* json = std::get_if<std::string>(&*body)) call.reply.reply(BridgeReply::successJsonText(std::move(*json)));
  else call.reply.reply(BridgeReply::successBytes(std::move(std::get<RawBytes>(*body).bytes)));
  return true;
}

}  // namespace quarvel
