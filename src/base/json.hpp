#pragma once
// JSON through nlohmann::json, with the strictness the shell needs: a member named twice in one object is an
// error rather than the last one silently winning.

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.hpp"

namespace quarvel {

using Json = nlohmann::json;

/// Parses one JSON text. Fails with the parser's message on malformed text and with
/// "duplicate member `<name>`" when an object names a member twice.
Result<Json> parseJson(std::string_view text);

/// Compact serialization (no spaces), the form every script and reply body uses. Invalid UTF-8 in strings is
/// replaced with U+FFFD rather than failing.
std::string toJsonText(const Json& value);

}  // namespace quarvel
