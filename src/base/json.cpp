#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/utf8.hpp"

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

}  // namespace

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
  if (repeated == RepeatedMembers::Refused) return libraryJsonCheck(text, repeated);
  JsonScanner scanner(text);
  if (scanner.value(0) && scanner.finished()) return {};
  return scanner.fault();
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

Result<Json> parseJson(std::string_view text, RepeatedMembers repeated) {
  if (auto r = checkJson(text, repeated); !r) return r.error();
  return parseCheckedJson(text);
}

JsonScanner::JsonScanner(std::string_view text) : text_(text), t_(text) {
  if (t_.starts_with("\xEF\xBB\xBF")) t_.remove_prefix(3);
}

bool JsonScanner::fail() {
  failed_ = true;
  return false;
}

Error JsonScanner::fault() const {
  if (auto r = libraryJsonCheck(text_, RepeatedMembers::LastWins); !r) return r.error();
  return Error{"parse error"};  // never expected: the two readings follow one grammar
}

void JsonScanner::skipSpaceRun() noexcept { i_ = quarvel::skipSpace(t_, i_); }

namespace {

int hexDigit(char c) noexcept {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The code unit of the four hex digits at t[i], or -1.
long hexUnit(std::string_view t, std::size_t i) noexcept {
  if (t.size() - i < 4) return -1;
  long unit = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int v = hexDigit(t[i + k]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

// How many bytes the well-formed UTF-8 sequence at t[i] takes (its lead byte being 0x80 or more), or 0 when it is
// not one: RFC 3629's table, which the library follows too (no overlong forms, no surrogates, nothing past U+10FFFF).
std::size_t utf8Sequence(std::string_view t, std::size_t i) noexcept {
  const auto at = [&](std::size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u; };
  const unsigned b = at(0);
  const auto tail = [&](std::size_t k) { return at(k) >= 0x80 && at(k) <= 0xBF; };
  if (b >= 0xC2 && b <= 0xDF) return tail(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && tail(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

// Of a number out of a double's range, whether it is too large (which the library refuses) rather than too
// small (which it reads as zero or a subnormal): its decimal exponent, from its digits and its exponent part.
bool tooLarge(std::string_view number) {
  long magnitude = 0;  // the power of ten of the first significant digit
  bool seen = false, fraction = false;
  std::size_t i = number[0] == '-' ? 1 : 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      fraction = true;
    } else if (!seen && number[i] == '0') {
      if (fraction) --magnitude;
    } else if (!seen) {
      seen = true;
      if (fraction) --magnitude;
    } else if (!fraction) {
      ++magnitude;
    }
  }
  long exponent = 0;
  if (i < number.size()) {
    const bool negative = number[i + 1] == '-';
    for (std::size_t k = i + 1; k < number.size(); ++k)
      if (number[k] >= '0' && number[k] <= '9') exponent = std::min(exponent * 10 + (number[k] - '0'), 100000L);
    if (negative) exponent = -exponent;
  }
  return seen && magnitude + exponent > 0;
}

// The bytes that stand for themselves in a string: printable ASCII other than the quote and the backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;

// The high bit of each byte of an eight-byte word that a string cannot hold as it stands: below 0x20, from 0x80 up,
// a quote, a backslash. Only a byte flagged itself sends a borrow on into the next, so a flag may follow the first
// one in a word but never comes before it.
constexpr std::uint64_t notPlainStringBytes(std::uint64_t w) noexcept {
  const auto zeroBytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((w - 0x20 * kOnes) & ~w & kHighs) | (w & kHighs) | zeroBytes(w ^ ('"' * kOnes)) |
         zeroBytes(w ^ ('\\' * kOnes));
}

// t_[i_] is the opening quote.
bool JsonScanner::string(std::string_view* inner, bool* escaped) {
  const std::size_t from = ++i_;
  bool escapes = false;
  while (true) {
    {
      // A run of plain bytes, the place and the end held in locals that stay in registers for the run.
      const char* const t = t_.data();
      const std::size_t size = t_.size();
      std::size_t i = i_;
      // Most strings of a message are short names and words: their first bytes are read one at a time, which ends
      // such a string soonest.
      const std::size_t head = std::min(size, i + 16);
      while (i < head && kPlainStringByte[static_cast<unsigned char>(t[i])]) ++i;
      // Past them, eight bytes at a step while all of them are plain; a word that is not is read a byte at a time.
      if (i == head) {
        for (; i + 8 <= size; i += 8) {
          std::uint64_t w;
          std::memcpy(&w, t + i, 8);
          if (notPlainStringBytes(w) != 0) break;
        }
      }
      while (i < size && kPlainStringByte[static_cast<unsigned char>(t[i])]) ++i;
      i_ = i;
    }
    if (i_ == t_.size()) return fail();
    const auto b = static_cast<unsigned char>(t_[i_]);
    if (b == '"') break;
    if (b < 0x20) return fail();
    if (b >= 0x80) {
      const std::size_t n = utf8Sequence(t_, i_);
      if (!n) return fail();
      i_ += n;
      continue;
    }
    escapes = true;
    if (++i_ == t_.size()) return fail();
    switch (t_[i_]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++i_; break;
      case 'u': {
        const long unit = hexUnit(t_, i_ + 1);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return fail();
        i_ += 5;
        if (unit >= 0xD800 && unit <= 0xDBFF) {  // a high surrogate takes an escaped low one straight after it
          if (t_.substr(i_, 2) != "\\u") return fail();
          const long low = hexUnit(t_, i_ + 2);
          if (low < 0xDC00 || low > 0xDFFF) return fail();
          i_ += 6;
        }
        break;
      }
      default: return fail();
    }
  }
  if (inner) *inner = t_.substr(from, i_ - from);
  if (escaped) *escaped = escapes;
  ++i_;
  return true;
}

bool JsonScanner::number() {
  const std::size_t from = i_;
  const auto digit = [this] { return i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9'; };
  const auto digits = [&] {
    if (!digit()) return false;
    while (digit()) ++i_;
    return true;
  };
  if (t_[i_] == '-') ++i_;
  if (i_ < t_.size() && t_[i_] == '0') ++i_;
  else if (!digits()) return fail();
  bool plain = true;
  if (i_ < t_.size() && t_[i_] == '.') {
    ++i_;
    if (!digits()) return fail();
  }
  if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
    plain = false;
    ++i_;
    if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
    if (!digits()) return fail();
  }
  // The library reads a number past 64-bit integers as a double and refuses one out of a double's range, which
  // takes an exponent or some 309 digits.
  if (!plain || i_ - from > 300) {
    double v;
    const char* begin = t_.data() + from;
    if (std::from_chars(begin, t_.data() + i_, v).ec == std::errc::result_out_of_range && tooLarge(t_.substr(from, i_ - from)))
      return fail();
  }
  return true;
}

bool JsonScanner::literal(std::string_view word) {
  if (t_.substr(i_, word.size()) != word) return fail();
  i_ += word.size();
  return true;
}

bool JsonScanner::value(int depth, std::string_view* text) {
  if (failed_) return false;
  skipSpace();
  const std::size_t from = i_;
  if (i_ == t_.size()) return fail();
  bool ok;
  switch (t_[i_]) {
    case '"': ok = string(nullptr, nullptr); break;
    case 't': ok = literal("true"); break;
    case 'f': ok = literal("false"); break;
    case 'n': ok = literal("null"); break;
    case '{': {
      ok = openObject(depth);
      std::string_view name;
      bool escaped;
      for (bool first = true; ok && member(first, name, escaped); first = false) ok = value(depth + 1);
      ok = ok && !failed_;
      break;
    }
    case '[': {
      if (depth >= kMaxJsonDepth) return fail();
      ++i_;
      ok = true;
      if (peek() == ']') {
        ++i_;
        break;
      }
      while (ok) {
        ok = value(depth + 1);
        const char next = ok ? peek() : '\0';
        if (next == ']') {
          ++i_;
          break;
        }
        if (next != ',') ok = fail();
        ++i_;
      }
      break;
    }
    default: ok = number(); break;
  }
  if (ok && text) *text = t_.substr(from, i_ - from);
  return ok;
}

bool JsonScanner::openObject(int depth) {
  if (failed_ || peek() != '{' || depth >= kMaxJsonDepth) return fail();
  ++i_;
  return true;
}

bool JsonScanner::member(bool first, std::string_view& name, bool& escaped) {
  if (failed_) return false;
  char next = peek();
  if (next == '}') {
    ++i_;
    return false;
  }
  if (!first) {
    if (next != ',') return fail();
    ++i_;
    next = peek();
  }
  if (next != '"' || !string(&name, &escaped)) return fail();
  if (peek() != ':') return fail();
  ++i_;
  return true;
}

bool JsonScanner::finished() {
  if (failed_) return false;
  skipSpace();
  return i_ == t_.size() || fail();
}

std::string jsonStringValue(std::string_view inner, bool escaped) {
  if (!escaped) return std::string(inner);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      out.push_back(inner[i]);
      continue;
    }
    switch (inner[++i]) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        unsigned long c = static_cast<unsigned long>(hexUnit(inner, i + 1));
        i += 4;
        if (c >= 0xD800 && c <= 0xDBFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(hexUnit(inner, i + 3)) - 0xDC00);
          i += 6;
        }
        appendUtf8(static_cast<char32_t>(c), out);
        break;
      }
      default: out.push_back(inner[i]); break;  // '"', '\\' and '/' stand for themselves
    }
  }
  return out;
}

// The bytes the writer writes as they are: the plain ones but DEL, which it escapes though a string may hold it.
constexpr auto kWrittenPlainByte = [] {
  std::array<bool, 256> plain = kPlainStringByte;
  plain[0x7F] = false;
  return plain;
}();

std::size_t plainJsonPrefix(std::string_view text) noexcept {
  // Eight bytes at a step: the bytes a string cannot hold as they stand, and DEL, which carries into its high bit
  // (as only a byte that is flagged anyway carries on into the next): the lowest flag is the first byte that is not
  // plain.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t flags = notPlainStringBytes(w) | ((w + kOnes) & kHighs);
    if (flags == 0) continue;
    if constexpr (std::endian::native == std::endian::little)
      return i + static_cast<std::size_t>(std::countr_zero(flags)) / 8;  // the first byte is the lowest
    break;
  }
  while (i < text.size() && kWrittenPlainByte[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

bool isPlainJsonString(std::string_view text) noexcept { return plainJsonPrefix(text) == text.size(); }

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
