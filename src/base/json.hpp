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
/// and bounded in memory by the depth limit (and, where repeats are refused, the members of the open objects).
/// Where a repeated member is allowed, the text is read in one pass of its own; where it is refused, by the library.
Result<void> checkJson(std::string_view text, RepeatedMembers repeated = RepeatedMembers::Refused);
/// The library's full reading, which decides every text and names its fault.
Result<void> libraryJsonCheck(std::string_view text, RepeatedMembers repeated = RepeatedMembers::Refused);
/// The value of a text that checkJson has accepted, built by the library; of a member named twice, the last one
/// counts. Should the library refuse the text after all, the answer is its error (with its message, as checkJson
/// gives it), never a stop: the text comes from a page.
Result<Json> parseCheckedJson(std::string_view text);

/// One strict pass over a JSON text: the library's grammar (UTF-8, escapes, numbers in a double's range) and the
/// depth bound, read once, handing over the parts its caller asks for as it meets them and checking the rest
/// without building anything. The first fault stops it; its text is the library's own, found by reading the text
/// again with the library, which only a faulty text costs. A byte-order mark in front of the text is passed over,
/// as the library passes over it.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text);
  /// Reads `text` from `from` on, its caller having read what comes before (so no byte-order mark is looked for
  /// there); a fault is still named as the library names it in the whole text.
  JsonScanner(std::string_view text, std::size_t from) noexcept : text_(text), t_(text), i_(from) {}

  /// The first byte of the next value, after white space; 0 at the end of the text.
  char peek() noexcept {
    skipSpace();
    return i_ < t_.size() ? t_[i_] : '\0';
  }
  /// Reads the next value whole, checked, with `depth` containers open around it; `text`, when given, is its text.
  bool value(int depth, std::string_view* text = nullptr);
  /// Reads the "{" that comes next, with `depth` containers open around it.
  bool openObject(int depth);
  /// Reads the next member's name and its colon in the object whose "{" was just read (`first`) or whose last
  /// member's value was; the name is the literal's inner text, `escaped` when it holds an escape. False at the
  /// object's closing "}", which is read, or at a fault.
  bool member(bool first, std::string_view& name, bool& escaped);
  /// Whether the text ends here, after white space; a fault when something follows.
  bool finished();
  /// Where the reading is, and the text from an earlier such place to here.
  std::size_t position() const noexcept { return i_; }
  std::string_view since(std::size_t from) const noexcept { return t_.substr(from, i_ - from); }
  bool failed() const noexcept { return failed_; }
  /// The fault, as the library names it.
  Error fault() const;

 private:
  bool fail();
  // A text written by a script has no space between its tokens: the next byte, not a space, settles it inline.
  void skipSpace() noexcept {
    if (i_ < t_.size() && static_cast<unsigned char>(t_[i_]) > ' ') return;
    skipSpaceRun();
  }
  void skipSpaceRun() noexcept;
  bool string(std::string_view* inner, bool* escaped);
  bool number();
  bool literal(std::string_view word);

  std::string_view text_;  // the whole text, for the library's reading of a fault
  std::string_view t_;     // the text after a byte-order mark
  std::size_t i_ = 0;
  bool failed_ = false;
};
/// The string that a checked literal's inner text stands for.
std::string jsonStringValue(std::string_view inner, bool escaped);

/// Whether the JSON writer writes this string as its own bytes between quotes: printable ASCII without a quote or
/// a backslash.
bool isPlainJsonString(std::string_view text) noexcept;
/// How many of the text's first bytes are such bytes: where the first one that is not stands, or its size.
std::size_t plainJsonPrefix(std::string_view text) noexcept;

/// Compact serialization (no spaces), the form every script and reply body uses. Invalid UTF-8 in strings is
/// replaced with U+FFFD rather than failing.
std::string toJsonText(const Json& value);

}  // namespace quarvel
