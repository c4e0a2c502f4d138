#include "base/json.hpp"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/fatal.hpp"

namespace quarvel {
namespace {

// Reads a text through the library's own lexer and grammar without building anything, enforcing what the shell
// adds to the grammar: the depth bound and members named once. The first fault ends the read, as it streams past,
// so the answer for a text with several faults is the first one in reading order.
class JsonChecker final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> fault;

  // Ready for another text. The room for the few names of small objects is kept; the sets of large ones go, so
  // a text with a great many members leaves nothing behind.
  void reset() {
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
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the readable part.
    if (const auto close = message.find("] "); message.starts_with("[json.exception") && close != std::string::npos)
      message.erase(0, close + 2);
    fault = std::move(message);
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

  int depth_ = 0;
  bool kinds_[kMaxJsonDepth] = {};  // whether each open container is an object
  std::size_t objectDepth_ = 0;
  std::vector<Members> objects_;
};

}  // namespace

Result<void> checkJson(std::string_view text) {
  // A raw NUL byte is never valid JSON (control characters in strings must be escaped), but the library stops
  // reading at one and would accept the text before it.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return Error{"parse error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte"};
  thread_local JsonChecker checker;
  checker.reset();
  const bool ok = Json::sax_parse(text.begin(), text.end(), &checker);
  std::optional<std::string> fault = std::move(checker.fault);
  checker.reset();
  if (ok) return {};
  return Error{fault ? std::move(*fault) : std::string("parse error")};
}

Json parseCheckedJson(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) fatalStop("JSON text that passed the check failed to parse");
  return value;
}

Result<Json> parseJson(std::string_view text) {
  if (auto r = checkJson(text); !r) return r.error();
  return parseCheckedJson(text);
}

std::string toJsonText(const Json& value) {
  // Most strings the shell writes (refusal texts, labels, names) are printable ASCII with nothing to escape; they
  // are written as they are, which is what the library would write for them.
  if (const auto* s = value.get_ptr<const std::string*>()) {
    bool plain = true;
    for (const char c : *s) {
      const auto b = static_cast<unsigned char>(c);
      plain &= b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
    }
    if (plain) {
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
