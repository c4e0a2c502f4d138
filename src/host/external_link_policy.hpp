#pragma once
// Links to other apps: an address of a scheme the engine cannot show (mailto:, tel:, a chat app's own) goes to the
// app the system has for its scheme, once the user has said so in a prompt. No app is started unasked, and a page
// cannot keep the user busy with prompts.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

/// The scheme of `address` (lower case, without ":") when it is one the engine does not show itself and so a link
/// to another app; nothing for the engine's own (web addresses, files, data:, blob:, about:, the shell's own
/// schemes), for a javascript: address and for text that is no address.
std::optional<std::string> externalScheme(std::string_view address);

/// The prompts a window's page opens for links to other apps. One prompt at a time: a page's link while one is
/// open is dropped. Once the user has cancelled one, the page's further links are dropped too until the user acts
/// in the page again (a key or a click), so that a page looping over such links is asked about once.
class ExternalLinkGate {
 public:
  /// Whether a link of the page's opens a prompt now; when it does, the prompt is counted as open.
  bool open() noexcept {
    if (state_ != State::Idle) return false;
    state_ = State::Open;
    return true;
  }
  /// The open prompt has ended; `cancelled` when the user chose not to go on.
  void ended(bool cancelled) noexcept {
    if (state_ == State::Open) state_ = cancelled ? State::Held : State::Idle;
  }
  /// The user pressed a key or a button in the page.
  void userActed() noexcept {
    if (state_ == State::Held) state_ = State::Idle;
  }

 private:
  enum class State { Idle, Open, Held } state_ = State::Idle;
};

}  // namespace quarvel
