#pragma once
// JSON through nlohmann::json, with the strictness the shell needs: a bound on nesting, and, where a text's members
// are fields of a record (the manifest), a member named twice in one object is an error rather than the last one
// silently winning. Texts that are plain values (command arguments) keep the last one, as JSON readers do.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quarvel {

using Json = nlohmann::json;

/// How many arrays and objects may be open at once in a parsed text. Copying, comparing and writing a value
/// recurse once per level, so a limit at parse time is what keeps a page's deeply nested text from exhausting a
/// thread's stack anywhere later; real messages stay far below it.
inline constexpr int kMaxJsonDepth = 128;

/// Whether a member named twice in one object is an error, or the last one is the member's value.
enum class RepeatedMembers { Refused, LastWins };

/// Parses one JSON text. Fails with the parser's message on malformed text, with "duplicate member `<name>`" when an
/// object names a member twice (unless `LastWins`), and with "JSON nested deeper than 128 levels" past
/// kMaxJsonDepth (found while reading, before anything recursive runs on the value).
Result<Json> parseJson(std::string_view text, RepeatedMembers repeated = RepeatedMembers::Refused);

/// Whether parseJson would accept the text, with its failure text when not, without building the value: cheaper,
/// and bounded in memory by the depth limit and the members of the open objects.
Result<void> checkJson(std::string_view text, RepeatedMembers repeated = RepeatedMembers::Refused);
/// The two halves of checkJson: a quick pass that accepts plain texts (ASCII, small objects, no escaped member
/// names, no member named twice) or leaves them undecided, and the library's full reading, which decides every
/// text and names its fault.
bool quickJsonCheck(std::string_view text);
Result<void> libraryJsonCheck(std::string_view text, RepeatedMembers repeated = RepeatedMembers::Refused);
/// The value of a text that checkJson has accepted, built by the library; of a member named twice, the last one
/// counts. Should the library refuse the text after all, the answer is its error (with its message, as checkJson
/// gives it), never a stop: the text comes from a page.
Result<Json> parseCheckedJson(std::string_view text);

/// One member of an object in a checked text: its name as written (a string literal, quotes included) and the
/// text of its value, which is itself checked JSON. Both point into the text.
struct CheckedMember {
  std::string_view nameLiteral;
  std::string_view value;
  bool nameEscaped = false;  // whether the literal holds an escape, so that its bytes are not the name itself

  /// The name; fails with the library's error when the literal's escapes do not make a string.
  Result<std::string> name() const;
  /// Whether the member has that name, failing as name() does.
  Result<bool> named(std::string_view name) const;
};
/// The members of the object that a checked text is, in their order (a member named twice is there twice), read
/// without building anything; nothing when the text is some other value. A byte-order mark in front of the text is
/// passed over, as the check passes over it.
std::optional<std::vector<CheckedMember>> checkedObjectMembers(std::string_view checkedText);
/// The value text of the member with that name (the last, when it is named twice), or null when there is none;
/// fails as CheckedMember::named does on a member passed over on the way.
Result<const std::string_view*> findCheckedMember(const std::vector<CheckedMember>& members, std::string_view name);
/// The string a checked JSON string literal stands for; fails with the library's error when its escapes do not
/// make one.
Result<std::string> checkedStringValue(std::string_view literal);

/// Whether the JSON writer writes this string as its own bytes between quotes: printable ASCII without a quote or
/// a backslash.
bool isPlainJsonString(std::string_view text) noexcept;

/// Compact serialization (no spaces), the form every script and reply body uses. Invalid UTF-8 in strings is
/// replaced with U+FFFD rather than failing.
std::string toJsonText(const Json& value);

}  // namespace quarvel
