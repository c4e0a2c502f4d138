/*
 * Reads command arguments out of request bodies and passes a command's reply to its transport.
 * readArgument goes through BridgeBody::asJson, which parses checked text on the first read and
 * keeps the value or the error in the body. ReplySink::reply guards the transport's answer with a
 * flag shared by all copies of the sink.
 */
#include "bridge/commands.hpp"

#include "base/fatal.hpp"

namespace quarvel {

BridgeReply BridgeReply::successJson(const Json& value) { return {Success{toJsonText(value)}}; }

Json BridgeReply::Failure::json() const {
  if (const auto* text = std::get_if<std::string>(&value)) return Json(*text);
  return std::get<Json>(value);
}

void ReplySink::reply(BridgeReply r) const {
  // The exchange sets and tests the flag in one step, so of two threads replying together only one
  // gets past.
  if (state_->replied.exchange(true)) fatalStop("a command was answered twice");
  state_->answer(std::move(r));
}

bool ReplySink::replied() const { return state_->replied.load(); }

Result<const Json*> BridgeBody::asJson() const {
  if (const auto* text = std::get_if<CheckedText>(&value_); text && text->bytes.empty()) {
    value_ = Json::object();
  } else if (text) {
    const std::string_view view(reinterpret_cast<const char*>(text->bytes.data()), text->bytes.size());
    auto value = parseCheckedJson(view);
    // value_ is replaced only after parsing has finished, because view points into the text it
    // holds.
    if (value) value_ = std::move(value).value();
    else value_ = value.error();
  }
  if (const auto* error = std::get_if<Error>(&value_)) return *error;
  // std::get throws for a raw body, which is why readArgument tests isJson first.
  return &std::get<Json>(value_);
}

std::string invalidArgsText(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<Json> readArgument(const BridgeBody& body, std::string_view command, std::string_view key, bool optional) {
  const std::string cmd(command), k(key);
  if (key.empty())
    return Error{invalidArgsText(key, command, "command " + cmd + " has an argument with no name with a non-optional value")};
  if (!body.isJson())
    return Error{invalidArgsText(
        key, command, "command " + cmd + " expected a value for key " + k + " but the IPC call used a bytes payload")};
  const auto json = body.asJson();
  if (!json) return Error{invalidArgsText(key, command, json.error().message)};
  const Json& payload = **json;
  if (payload.is_object()) {
    if (const auto it = payload.find(k); it != payload.end()) return *it;
  }
  // Reached when the key is absent or the payload is not an object, such as an array. A key
  // present with null was returned above, even for a required argument.
  if (optional) return Json();
  return Error{invalidArgsText(key, command, "command " + cmd + " missing required key " + k)};
}

std::string stateNotManagedText(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must register the state with the application before calling this command.";
}

}  // namespace quarvel
