#pragma once
// The per-process invoke key: 16 random bytes as 20 Z85 characters, placed in every page's scripts and presented
// with every command request.

#include <string>
#include <string_view>

namespace quarvel {

class InvokeKey {
 public:
  /// A fresh key from the operating system's random source; a failing source is a fatal stop.
  static InvokeKey generate();
  /// A key with a given text, for tests.
  static InvokeKey fromText(std::string text) { return InvokeKey(std::move(text)); }

  const std::string& text() const noexcept { return text_; }
  /// Compares in time independent of where the texts differ, so that timing tells a page nothing about the key.
  bool matches(std::string_view presented) const noexcept;

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quarvel
