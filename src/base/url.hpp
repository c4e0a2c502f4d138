#pragma once
// URL parsing and serialization by the rules of the WHATWG URL Standard.
//
// A parsed URL keeps its serialization (href) in one buffer and the components as offsets into it, so
// parsing costs one allocation in the common case and every accessor is a view.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quarvel {

enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
 public:
  /// Parses `input` against an optional base. The failure text is "invalid URL".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  const std::string& href() const noexcept { return href_; }
  /// The scheme without the trailing ":".
  std::string_view scheme() const noexcept { return view(0, schemeEnd_); }
  /// The scheme with the trailing ":", as the URL API's `protocol`.
  std::string_view protocol() const noexcept { return view(0, schemeEnd_ + 1); }
  std::string_view username() const noexcept { return view(usernameStart_, usernameEnd_); }
  std::string_view password() const noexcept { return view(passwordStart_, passwordEnd_); }
  HostKind hostKind() const noexcept { return hostKind_; }
  bool hasHost() const noexcept { return hostKind_ != HostKind::None; }
  /// The serialized host ("" when there is none), as the URL API's `hostname`.
  std::string_view hostname() const noexcept { return view(hostStart_, hostEnd_); }
  /// Host and port, as the URL API's `host`.
  std::string_view hostAndPort() const noexcept { return view(hostStart_, authorityEnd_); }
  /// The port; absent when the URL has none or it is the scheme's default.
  std::optional<std::uint16_t> port() const noexcept;
  bool hasOpaquePath() const noexcept { return opaquePath_; }
  std::string_view pathname() const noexcept { return view(pathStart_, pathEnd()); }
  /// The query without "?"; absent when the URL has none.
  std::optional<std::string_view> query() const noexcept;
  /// The fragment without "#"; absent when the URL has none.
  std::optional<std::string_view> fragment() const noexcept;
  /// "?" and the query, or "" when the query is absent or empty (the URL API's `search`).
  std::string_view search() const noexcept;
  /// "#" and the fragment, or "" when the fragment is absent or empty (the URL API's `hash`).
  std::string_view hash() const noexcept;
  bool isSpecial() const noexcept { return special_; }
  /// The ASCII serialization of the URL's origin; "null" for an opaque origin.
  std::string origin() const;
  /// The URL without its fragment.
  std::string_view withoutFragment() const noexcept { return view(0, fragmentStart_ ? fragmentStart_ : href_.size()); }

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  std::string_view view(std::size_t b, std::size_t e) const noexcept {
    return std::string_view(href_).substr(b, e - b);
  }
  std::size_t pathEnd() const noexcept {
    return queryStart_ ? queryStart_ : (fragmentStart_ ? fragmentStart_ : href_.size());
  }

  std::string href_;
  // Offsets into href_. queryStart_/fragmentStart_ point at "?"/"#" and are 0 when absent.
  std::uint32_t schemeEnd_ = 0;  // position of ":"
  std::uint32_t usernameStart_ = 0, usernameEnd_ = 0;
  std::uint32_t passwordStart_ = 0, passwordEnd_ = 0;
  std::uint32_t hostStart_ = 0, hostEnd_ = 0;
  std::uint32_t authorityEnd_ = 0;  // after the port
  std::uint32_t pathStart_ = 0;     // after a "/." that keeps a hostless path from reading as an authority
  std::uint32_t queryStart_ = 0, fragmentStart_ = 0;
  std::int32_t port_ = -1;
  HostKind hostKind_ = HostKind::None;
  bool opaquePath_ = false;
  bool special_ = false;
};

/// The default port of a special scheme, or -1.
int defaultPort(std::string_view scheme) noexcept;
bool isSpecialScheme(std::string_view scheme) noexcept;

/// The percent-encode sets of the URL Standard.
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

/// Appends `input` to `out`, percent-encoding every byte in `set` and every byte above 0x7E.
void percentEncode(std::string_view input, EncodeSet set, std::string& out);
/// Decodes "%XX" sequences to bytes; any other "%" stays as it is.
std::string percentDecode(std::string_view input);
/// Replaces every invalid UTF-8 sequence with U+FFFD (maximal subparts, as the Encoding Standard does).
std::string toValidUtf8(std::string_view input);
bool isValidUtf8(std::string_view input) noexcept;

/// The URL Standard's host parser: the serialized host, or nothing on failure. `special` selects domain (and IP
/// address) parsing; otherwise the input is an opaque host.
std::optional<std::string> parseHost(std::string_view input, bool special);

/// The URL Standard's "domain to ASCII" with beStrict false: UTS #46 processing, then the empty-result check.
Result<std::string> domainToAscii(std::string_view domain);

}  // namespace quarvel
