#include "base/json.hpp"

#include <set>
#include <vector>

namespace quarvel {
namespace {

struct DuplicateMember {
  std::string name;
};
struct TooDeep {};

}  // namespace

Result<Json> parseJson(std::string_view text) {
  // The parser reports every member name as a "key" event of the innermost open object.
  std::vector<std::set<std::string, std::less<>>> open;
  // `depth` counts the containers already open around the event, so an array or object starting at depth
  // kMaxJsonDepth would be one level too many. The parser itself keeps its state on the heap, and stopping here
  // leaves a partial value that is destroyed without recursion.
  auto callback = [&open](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        break;
      case Json::parse_event_t::object_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto& name = parsed.get_ref<const std::string&>();
        if (!open.back().insert(name).second) throw DuplicateMember{name};
        break;
      }
      default:
        break;
    }
    return true;
  };
  // A raw NUL byte is never valid JSON (control characters in strings must be escaped), but the library stops
  // reading at one and would accept the text before it.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return Error{"parse error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte"};
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const TooDeep&) {
    return Error{"JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  } catch (const DuplicateMember& d) {
    return Error{"duplicate member `" + d.name + "`"};
  } catch (const Json::exception& e) {
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the readable part.
    if (const auto close = message.find("] "); message.starts_with("[json.exception") && close != std::string::npos)
      message.erase(0, close + 2);
    return Error{std::move(message)};
  }
}

std::string toJsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace quarvel
