#include "base/json.hpp"

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quarvel {
namespace {

// The library's message without its "[json.exception.parse_error.101] " tag; the rest is the readable part.
std::string libraryMessage(const nlohmann::detail::exception& e) {
  std::string message = e.what();
  if (const auto close = message.find("] "); message.starts_with("[json.exception") && close != std::string::npos)
    message.erase(0, close + 2);
  return message;
}

// JSON's four space characters, between any two tokens.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && isJsonSpace(t[i])) ++i;
  return i;
}

// Reads a text through the library's own lexer and grammar without building anything, enforcing what the shell
// adds to the grammar: the depth bound and members named once. The first fault ends the read, as it streams past,
// so the answer for a text with several faults is the first one in reading order.
class JsonChecker final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> fault;

  // Ready for another text. The room for the few names of small objects is kept; the sets of large ones go, so
  // a text with a great many members leaves nothing behind.
  void reset(RepeatedMembers repeated = RepeatedMembers::Refused) {
    repeatedAllowed_ = repeated == RepeatedMembers::LastWins;
    fault.reset();
    depth_ = 0;
    objectDepth_ = 0;
    for (Members& m : objects_) m.many.reset();
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool key(string_t& name) override {
    if (repeatedAllowed_) return true;
    Members& m = objects_[objectDepth_ - 1];
    if (m.many) {
      if (!m.many->insert(name).second) return duplicate(name);
      return true;
    }
    for (const std::string& seen : m.few)
      if (seen == name) return duplicate(name);
    if (m.few.size() < kFewMembers) {
      m.few.push_back(name);
    } else {  // a large object: from here on a set keeps the check from growing with the square of its size
      m.many = std::make_unique<std::set<std::string, std::less<>>>(m.few.begin(), m.few.end());
      m.many->insert(name);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    fault = libraryMessage(e);
    return false;
  }

 private:
  static constexpr std::size_t kFewMembers = 16;
  struct Members {
    std::vector<std::string> few;
    std::unique_ptr<std::set<std::string, std::less<>>> many;
  };

  // `depth_` counts the containers already open, so one starting at depth kMaxJsonDepth is one level too many.
  bool open(bool object) {
    if (depth_ >= kMaxJsonDepth) {
      fault = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    kinds_[depth_++] = object;
    if (object) {
      if (objects_.size() == objectDepth_) objects_.emplace_back();
      Members& m = objects_[objectDepth_++];
      m.few.clear();  // the slot of an earlier, closed object at this depth is reused
      m.many.reset();
    }
    return true;
  }
  bool close() {
    if (kinds_[--depth_]) --objectDepth_;
    return true;
  }
  bool duplicate(const std::string& name) {
    fault = "duplicate member `" + name + "`";
    return false;
  }

  bool repeatedAllowed_ = false;
  int depth_ = 0;
  bool kinds_[kMaxJsonDepth] = {};  // whether each open container is an object
  std::size_t objectDepth_ = 0;
  std::vector<Members> objects_;
};

// The texts pages send are mostly plain: ASCII, few members, no escapes in member names. For those a single pass
// over the bytes settles that the library would accept the text, at a small part of its lexer's cost. Anything
// else, and every text with a fault, is left to the library, which says what the fault is; so this pass only
// ever answers "accepted", never a failure of its own.
class QuickCheck {
 public:
  explicit QuickCheck(std::string_view t) : t_(t) {}

  bool accepted() {
    if (!value()) return false;
    skipSpace();
    return i_ == t_.size();
  }

 private:
  static constexpr std::size_t kMembers = 16;

  void skipSpace() { i_ = quarvel::skipSpace(t_, i_); }
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }

  bool value() {
    skipSpace();
    if (i_ == t_.size()) return false;
    switch (t_[i_]) {
      case '{': return object();
      case '[': return array();
      case '"': return string(nullptr);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }
  bool word(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool digits() {
    const std::size_t from = i_;
    while (i_ < t_.size() && digit(t_[i_])) ++i_;
    return i_ > from;
  }
  bool number() {
    const std::size_t from = i_;
    if (at('-')) ++i_;
    if (at('0')) ++i_;
    else if (i_ == t_.size() || t_[i_] < '1' || t_[i_] > '9' || !digits()) return false;
    if (at('.')) {
      ++i_;
      if (!digits()) return false;
    }
    // The library refuses a number whose magnitude is out of a double's range; without an exponent, and with
    // at most 300 digits, none can be.
    return !at('e') && !at('E') && i_ - from <= 300;
  }
  // ASCII only, and no escape at all in a member name (whose bytes are then its name).
  bool string(std::string_view* name) {
    const std::size_t from = ++i_;
    for (; i_ < t_.size(); ++i_) {
      const auto b = static_cast<unsigned char>(t_[i_]);
      if (b == '"') break;
      if (b < 0x20 || b >= 0x80) return false;
      if (b != '\\') continue;
      if (name || ++i_ == t_.size()) return false;
      switch (t_[i_]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          if (t_.size() - i_ < 5) return false;
          unsigned unit = 0;
          for (int k = 1; k <= 4; ++k) {
            const char h = t_[i_ + k];
            const int v = digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (v < 0) return false;
            unit = unit * 16 + static_cast<unsigned>(v);
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) return false;  // surrogate pairs are the library's to judge
          i_ += 4;
          break;
        }
        default: return false;
      }
    }
    if (i_ == t_.size()) return false;
    if (name) *name = t_.substr(from, i_ - from);
    ++i_;
    return true;
  }
  bool open() {
    if (depth_ >= kMaxJsonDepth) return false;
    ++depth_;
    ++i_;
    return true;
  }
  bool array() {
    if (!open()) return false;
    skipSpace();
    if (!at(']')) {
      for (;;) {
        if (!value()) return false;
        skipSpace();
        if (!at(',')) break;
        ++i_;
      }
      if (!at(']')) return false;
    }
    ++i_;
    --depth_;
    return true;
  }
  bool object() {
    if (!open()) return false;
    std::array<std::string_view, kMembers> names;
    std::size_t count = 0;
    skipSpace();
    if (!at('}')) {
      for (;;) {
        skipSpace();
        std::string_view name;
        if (!at('"') || !string(&name) || count == kMembers) return false;
        for (std::size_t k = 0; k < count; ++k)
          if (names[k] == name) return false;
        names[count++] = name;
        skipSpace();
        if (!at(':')) return false;
        ++i_;
        if (!value()) return false;
        skipSpace();
        if (!at(',')) break;
        ++i_;
      }
      if (!at('}')) return false;
    }
    ++i_;
    --depth_;
    return true;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

bool quickJsonCheck(std::string_view text) { return QuickCheck(text).accepted(); }

Result<void> libraryJsonCheck(std::string_view text, RepeatedMembers repeated) {
  // A raw NUL byte is never valid JSON (control characters in strings must be escaped), but the library stops
  // reading at one and would accept the text before it.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return Error{"parse error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte"};
  thread_local JsonChecker checker;
  checker.reset(repeated);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &checker);
  std::optional<std::string> fault = std::move(checker.fault);
  checker.reset();
  if (ok) return {};
  return Error{fault ? std::move(*fault) : std::string("parse error")};
}

Result<void> checkJson(std::string_view text, RepeatedMembers repeated) {
  if (quickJsonCheck(text)) return {};
  return libraryJsonCheck(text, repeated);
}

Result<Json> parseCheckedJson(std::string_view text) {
  // The check and this parse are the library's own reading twice over, so a refusal here is not expected; the
  // library's exception is the one way to have its message without a third reading.
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Error{libraryMessage(e)};
  }
}

namespace {

// The scanner below walks text that the check has accepted, so it only has to find where things end, never to
// judge them: strings end at the first quote without a backslash before it, containers at their matching bracket
// outside strings, and other values at the next delimiter.
std::size_t stringEnd(std::string_view t, std::size_t i) {  // t[i] is the opening quote
  for (++i; t[i] != '"'; ++i)
    if (t[i] == '\\') ++i;
  return i + 1;
}

std::size_t valueEnd(std::string_view t, std::size_t i) {
  if (t[i] == '"') return stringEnd(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int open = 0;
    do {
      if (t[i] == '"') {
        i = stringEnd(t, i);
        continue;
      }
      if (t[i] == '{' || t[i] == '[') ++open;
      else if (t[i] == '}' || t[i] == ']') --open;
      ++i;
    } while (open > 0);
    return i;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !isJsonSpace(t[i])) ++i;
  return i;
}

}  // namespace

std::optional<std::vector<CheckedMember>> checkedObjectMembers(std::string_view t) {
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  std::size_t i = skipSpace(t, 0);
  if (i == t.size() || t[i] != '{') return std::nullopt;
  std::vector<CheckedMember> members;
  members.reserve(8);
  i = skipSpace(t, i + 1);
  while (t[i] != '}') {
    const std::size_t nameEnd = stringEnd(t, i);
    const std::string_view name = t.substr(i, nameEnd - i);
    const bool escaped = name.find('\\') != std::string_view::npos;
    i = skipSpace(t, skipSpace(t, nameEnd) + 1);  // past the colon
    const std::size_t end = valueEnd(t, i);
    members.push_back({name, t.substr(i, end - i), escaped});
    i = skipSpace(t, end);
    if (t[i] == ',') i = skipSpace(t, i + 1);
  }
  return members;
}

Result<std::string> CheckedMember::name() const { return checkedStringValue(nameLiteral); }

Result<bool> CheckedMember::named(std::string_view name) const {
  if (!nameEscaped) return nameLiteral.substr(1, nameLiteral.size() - 2) == name;
  auto decoded = checkedStringValue(nameLiteral);
  if (!decoded) return decoded.error();
  return *decoded == name;
}

Result<const std::string_view*> findCheckedMember(const std::vector<CheckedMember>& members, std::string_view name) {
  for (auto m = members.rbegin(); m != members.rend(); ++m) {
    const auto named = m->named(name);
    if (!named) return named.error();
    if (*named) return &m->value;
  }
  return nullptr;
}

Result<std::string> checkedStringValue(std::string_view literal) {
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto value = parseCheckedJson(literal);
  if (!value) return value.error();
  return value->get<std::string>();
}

Result<Json> parseJson(std::string_view text, RepeatedMembers repeated) {
  if (quickJsonCheck(text)) {
    // Should the quick pass ever accept a text the library refuses, the library's answer is the one given.
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) return value;
  }
  if (auto r = libraryJsonCheck(text, repeated); !r) return r.error();
  return parseCheckedJson(text);
}

bool isPlainJsonString(std::string_view text) noexcept {
  bool plain = true;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    plain &= b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
  }
  return plain;
}

std::string toJsonText(const Json& value) {
  // Most strings the shell writes (refusal texts, labels, names) are printable ASCII with nothing to escape; they
  // are written as they are, which is what the library would write for them.
  if (const auto* s = value.get_ptr<const std::string*>()) {
    if (isPlainJsonString(*s)) {
      std::string out;
      out.reserve(s->size() + 2);
      out.push_back('"');
      out += *s;
      out.push_back('"');
      return out;
    }
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quarvel
