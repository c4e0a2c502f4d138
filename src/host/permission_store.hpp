#pragma once
// What pages may use: the user's answers to a page's permission requests, kept per origin and kind in the profile,
// and the order in which a window puts the open requests to the user.
//
// A kind the user allowed for an origin is allowed again without asking; a blocked one stays blocked without
// asking again. The decisions are one small JSON text in the profile folder, read strictly:
//   {"version": 1, "decisions": [{"origin": "https://a.example", "permission": "notifications",
//                                 "decision": "allow"}, ...]}
// where `permission` is a kind's name, with ":" and a detail for the kinds that carry one (the media key system
// "protected-media:org.w3.clearkey", the embedded site "storage-access:b.example", the engine's name of a kind this
// program does not know "other:WebKitFooPermissionRequest").

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quarvel {

enum class PermissionKind {
  Notifications,
  Geolocation,
  Camera,
  Microphone,
  CameraAndMicrophone,
  ScreenCapture,
  DeviceList,      // the names of the cameras and microphones
  Clipboard,       // reading what the clipboard holds
  PointerLock,
  ProtectedMedia,  // detail: the media key system
  StorageAccess,   // detail: the embedded site that asks for its own cookies
  Other,           // detail: the engine's name for the request
};

/// What a page asks for: a kind, and a detail for the kinds that carry one (empty for the others).
struct PermissionQuestion {
  PermissionKind kind = PermissionKind::Other;
  std::string detail;

  /// The form the decisions file keys it by: "notifications", "protected-media:org.w3.clearkey".
  std::string key() const;
  /// The question from that form; fails on an unknown kind, a detail on a kind without one, or a missing one.
  static Result<PermissionQuestion> fromKey(std::string_view key);
  /// What the site wants, as the prompt says it after the site's name: "wants to show notifications".
  std::string wants() const;

  friend bool operator==(const PermissionQuestion&, const PermissionQuestion&) = default;
};

enum class PermissionDecision { Allow, Block };

/// The longest decisions file read: far more than a user ever answers, and a bound on a damaged one.
inline constexpr std::size_t kPermissionFileLimit = 1024 * 1024;

/// The decisions of one profile.
class PermissionStore {
 public:
  /// The decisions a file's text holds. Fails, naming the fault, on anything but the format above: malformed JSON,
  /// a missing or unknown member, another version, an origin that is not one (a web origin as the URL standard
  /// serializes it), an unknown kind, a decision other than "allow" or "block", one origin and permission named
  /// twice, or a text longer than kPermissionFileLimit.
  static Result<PermissionStore> read(std::string_view text);
  /// The file's text: one decision a line, sorted, ending with a newline.
  std::string text() const;

  std::optional<PermissionDecision> find(const std::string& origin, const PermissionQuestion& question) const;
  /// Records a decision; false when it was already the one recorded (nothing to write).
  bool remember(const std::string& origin, const PermissionQuestion& question, PermissionDecision decision);
  /// The origins with that decision for that question, sorted.
  std::vector<std::string> origins(const PermissionQuestion& question, PermissionDecision decision) const;

 private:
  std::map<std::pair<std::string, std::string>, PermissionDecision> decisions_;  // (origin, key)
};

/// The origin a page's request is put to the user under: the page's own address's origin, as the URL standard
/// serializes it. Nothing for an address whose origin is opaque ("null": data:, about:blank): such a page has no
/// name to be asked under, and its requests are refused.
std::optional<std::string> permissionOrigin(std::string_view pageAddress);

/// The requests of one window's page, put to the user one at a time. A request whose answer the store holds is
/// answered at once. Others wait for the prompt: a request of the origin and question the prompt shows, or one that
/// already waits, joins it and gets the same answer, so a page that asks again and again still gets one prompt;
/// past kMaxWaiting different questions a request is refused unasked, so a page cannot queue prompts without end.
/// When the page moves to another origin every waiting request is refused, and nothing is remembered.
/// Requests are the caller's ids; the caller answers them in the engine.
class PermissionPrompts {
 public:
  static constexpr std::size_t kMaxWaiting = 4;

  enum class Answer { Allow, Block, Ask, Wait, Refuse };
  /// Ask: the prompt for this request is to be shown now; Wait: it waits (for the shown prompt or behind it).
  Answer request(std::uint64_t id, const std::string& origin, const PermissionQuestion& question,
                 const PermissionStore& store);

  struct Prompt {
    std::string origin;
    PermissionQuestion question;
    std::vector<std::uint64_t> requests;
  };
  /// The prompt being shown, if any.
  const Prompt* shown() const { return prompts_.empty() ? nullptr : &prompts_.front(); }

  /// The user's answer to the shown prompt: the requests it answers. The next prompt, if any, is shown then.
  std::vector<std::uint64_t> answer(PermissionDecision decision, PermissionStore& store, bool& changed);
  /// The page is now of `origin` (nothing: of none): the requests refused, those of every prompt of another origin.
  std::vector<std::uint64_t> pageMoved(const std::optional<std::string>& origin);

 private:
  std::deque<Prompt> prompts_;  // the shown one first
};

}  // namespace quarvel
