/*
 * Turns a page's permission requests into answers. A question becomes a string key through one
 * table of kinds, and the store maps an origin and that key to allow or block. Reading builds a
 * store from text through the same table, and writing gives the text back. The prompt queue asks
 * the store first and queues only what it does not hold; the user's answer then goes back into the
 * store, with a flag telling the caller whether anything changed.
 */
#include "host/permission_store.hpp"

#include <algorithm>
#include <array>

#include "base/json.hpp"
#include "base/url.hpp"

namespace quarvel {
namespace {

// One row ties a kind to its name in the decisions file, so renaming one makes read() fail on
// files that hold the old name.
struct KindInfo {
  PermissionKind kind;
  std::string_view name;
  bool detailed;
  std::string_view wants;  // after "wants to"
};

// Other stays last, because info() falls back to the last row. A new kind needs a row here and a
// larger count.
constexpr std::array<KindInfo, 12> kKinds{{
    {PermissionKind::Notifications, "notifications", false, "show notifications"},
    {PermissionKind::Geolocation, "geolocation", false, "know your location"},
    {PermissionKind::Camera, "camera", false, "use your camera"},
    {PermissionKind::Microphone, "microphone", false, "use your microphone"},
    {PermissionKind::CameraAndMicrophone, "camera-microphone", false, "use your camera and microphone"},
    {PermissionKind::ScreenCapture, "screen-capture", false, "see your screen"},
    {PermissionKind::DeviceList, "device-list", false, "know which cameras and microphones you have"},
    {PermissionKind::Clipboard, "clipboard", false, "read what you copied"},
    {PermissionKind::PointerLock, "pointer-lock", false, "hide and take over your mouse pointer"},
    {PermissionKind::ProtectedMedia, "protected-media", true, "play protected media"},
    {PermissionKind::StorageAccess, "storage-access", true, "let an embedded site use its cookies"},
    {PermissionKind::Other, "other", true, "use a feature of this device"},
}};

const KindInfo& info(PermissionKind kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k;
  // A kind without a row is keyed and worded as Other.
  return kKinds.back();
}

// A detail is a name the engine gives (a key system, a domain, a type name): printable ASCII without spaces.
bool validDetail(std::string_view detail) {
  if (detail.empty() || detail.size() > 256) return false;
  // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
  // 0x7F).
  return std::all_of(detail.begin(), detail.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// These are the two words read() accepts.
std::string_view decisionName(PermissionDecision d) { return d == PermissionDecision::Allow ? "allow" : "block"; }

}  // namespace

std::string PermissionQuestion::key() const {
  std::string out(info(kind).name);
  // A detail set on a kind that carries none stays out of the key, so the store ignores it.
  if (info(kind).detailed) out += ":" + detail;
  return out;
}

Result<PermissionQuestion> PermissionQuestion::fromKey(std::string_view key) {
  // Only the first colon splits, so a detail may itself hold colons.
  const std::size_t colon = key.find(':');
  // Without a colon the position is npos, and substr takes the whole key as the name.
  const std::string_view name = key.substr(0, colon);
  for (const KindInfo& k : kKinds) {
    if (k.name != name) continue;
    if (!k.detailed) {
      // Even a bare trailing colon, as in "camera:", is refused.
      if (colon != std::string_view::npos) return Error{"the permission `" + std::string(key) + "` has no detail"};
      return PermissionQuestion{k.kind, ""};
    }
    // No colon gives an empty detail, which validDetail() refuses, so "other" and "other:" fail
    // alike.
    const std::string_view detail = colon == std::string_view::npos ? "" : key.substr(colon + 1);
    if (!validDetail(detail)) return Error{"the permission `" + std::string(key) + "` lacks a valid detail"};
    return PermissionQuestion{k.kind, std::string(detail)};
  }
  return Error{"unknown permission `" + std::string(key) + "`"};
}

std::string PermissionQuestion::wants() const {
  std::string out = "wants to " + std::string(info(kind).wants);
  if (kind == PermissionKind::ProtectedMedia || kind == PermissionKind::Other) out += " (" + detail + ")";
  // The embedded site belongs inside the sentence, so this replaces the table's wording.
  if (kind == PermissionKind::StorageAccess) out = "wants to let " + detail + " use its cookies here";
  return out;
}

Result<PermissionStore> PermissionStore::read(std::string_view text) {
  // Checked before parsing, so the parser's work is bounded; a text of exactly the limit passes.
  if (text.size() > kPermissionFileLimit) return Error{"the file is larger than 1 MiB"};
  auto parsed = parseJson(text);
  if (!parsed) return parsed.error();
  const Json& root = *parsed;
  // Checks the member names both ways, for strangers and for absentees. The subscripts further
  // down rely on it having passed.
  const auto exactly = [](const Json& object, std::initializer_list<std::string_view> names,
                          std::string_view what) -> Result<void> {
    if (!object.is_object()) return Error{std::string(what) + " is not an object"};
    for (const auto& [name, _] : object.items())
      if (std::find(names.begin(), names.end(), name) == names.end())
        return Error{std::string(what) + " has an unknown member `" + name + "`"};
    for (std::string_view name : names)
      if (!object.contains(name)) return Error{std::string(what) + " lacks `" + std::string(name) + "`"};
    return {};
  };
  if (auto r = exactly(root, {"version", "decisions"}, "the file"); !r) return r.error();
  if (!root["version"].is_number_integer() || root["version"] != 1) return Error{"the file's version is not 1"};
  if (!root["decisions"].is_array()) return Error{"`decisions` is not an array"};
  // Handed out only once each entry has passed: one bad entry fails the whole text.
  PermissionStore store;
  std::size_t index = 0;
  for (const Json& entry : root["decisions"]) {
    // Counts from 0, so the first entry is "decision 0" in messages.
    const std::string what = "decision " + std::to_string(index++);
    if (auto r = exactly(entry, {"origin", "permission", "decision"}, what); !r) return r.error();
    if (!entry["origin"].is_string() || !entry["permission"].is_string() || !entry["decision"].is_string())
      return Error{what + " has a member that is not a string"};
    const std::string origin = entry["origin"].get<std::string>();
    if (permissionOrigin(origin) != origin) return Error{what + ": `" + origin + "` is not an origin"};
    auto question = PermissionQuestion::fromKey(entry["permission"].get<std::string>());
    if (!question) return Error{what + ": " + question.error().message};
    const std::string decision = entry["decision"].get<std::string>();
    if (decision != "allow" && decision != "block")
      return Error{what + ": the decision `" + decision + "` is neither allow nor block"};
    // emplace keeps an existing entry and reports false, so a duplicate is an error and neither
    // decision wins silently.
    if (!store.decisions_
             .emplace(std::pair(origin, question->key()),
                      decision == "allow" ? PermissionDecision::Allow : PermissionDecision::Block)
             .second)
      return Error{what + " repeats an earlier one's origin and permission"};
  }
  return store;
}

std::string PermissionStore::text() const {
  // Written by the JSON writer, one decision a line so that a person can read and mend the file.
  std::string out = "{\"version\": 1, \"decisions\": [";
  // The comma goes before each entry but the first, so none trails.
  bool first = true;
  for (const auto& [key, decision] : decisions_) {
    const Json entry = {{"origin", key.first}, {"permission", key.second}, {"decision", decisionName(decision)}};
    out += first ? "\n  " : ",\n  ";
    out += entry.dump();
    first = false;
  }
  // An empty store closes its bracket on the same line.
  out += decisions_.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::optional<PermissionDecision> PermissionStore::find(const std::string& origin,
                                                        const PermissionQuestion& question) const {
  const auto it = decisions_.find({origin, question.key()});
  if (it == decisions_.end()) return std::nullopt;
  return it->second;
}

bool PermissionStore::remember(const std::string& origin, const PermissionQuestion& question,
                               PermissionDecision decision) {
  // try_emplace leaves an existing decision untouched, so the old value can still be compared with
  // the new one.
  auto [it, added] = decisions_.try_emplace({origin, question.key()}, decision);
  if (added) return true;
  if (it->second == decision) return false;
  it->second = decision;
  return true;
}

std::vector<std::string> PermissionStore::origins(const PermissionQuestion& question,
                                                  PermissionDecision decision) const {
  std::vector<std::string> out;
  const std::string key = question.key();
  // The map is ordered by origin first and holds an origin once per key, so the result is sorted
  // and free of duplicates.
  for (const auto& [k, d] : decisions_)
    if (k.second == key && d == decision) out.push_back(k.first);
  return out;
}

std::optional<std::string> permissionOrigin(std::string_view pageAddress) {
  auto url = Url::parse(pageAddress);
  if (!url) return std::nullopt;
  std::string origin = url->origin();
  if (origin == "null") return std::nullopt;
  return origin;
}

PermissionPrompts::Answer PermissionPrompts::request(std::uint64_t id, const std::string& origin,
                                                     const PermissionQuestion& question,
                                                     const PermissionStore& store) {
  if (auto known = store.find(origin, question))
    return *known == PermissionDecision::Allow ? Answer::Allow : Answer::Block;
  for (Prompt& p : prompts_) {
    // Joining comes before the limit check, so a repeated question is taken even when the queue is
    // full.
    if (p.origin == origin && p.question == question) {
      p.requests.push_back(id);
      return Answer::Wait;
    }
  }
  // The shown prompt counts too: with a limit of 4, a fifth different question is refused.
  if (prompts_.size() >= kMaxWaiting) return Answer::Refuse;
  prompts_.push_back({origin, question, {id}});
  // A size of 1 means the queue was empty, so no other prompt is showing.
  return prompts_.size() == 1 ? Answer::Ask : Answer::Wait;
}

std::vector<std::uint64_t> PermissionPrompts::answer(PermissionDecision decision, PermissionStore& store,
                                                     bool& changed) {
  // Set first, so the caller's flag is defined on the early return as well.
  changed = false;
  if (prompts_.empty()) return {};
  // Moved out before the pop, which destroys the front element.
  Prompt p = std::move(prompts_.front());
  prompts_.pop_front();
  changed = store.remember(p.origin, p.question, decision);
  // A member of a local is not moved implicitly; without std::move the ids would be copied.
  return std::move(p.requests);
}

std::vector<std::uint64_t> PermissionPrompts::pageMoved(const std::optional<std::string>& origin) {
  std::vector<std::uint64_t> refused;
  std::deque<Prompt> kept;
  for (Prompt& p : prompts_) {
    // Kept prompts hold their order, but the front may change, so the caller has to look at
    // shown() again. Without an origin no prompt is kept.
    if (origin && p.origin == *origin) {
      kept.push_back(std::move(p));
    } else {
      refused.insert(refused.end(), p.requests.begin(), p.requests.end());
    }
  }
  prompts_ = std::move(kept);
  return refused;
}

}  // namespace quarvel
