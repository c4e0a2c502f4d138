#pragma once
// MIME types by the rules of the WHATWG MIME Sniffing Standard: parsing and serialization.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel {

struct MimeType {
  std::string type;     // lowercase
  std::string subtype;  // lowercase
  std::vector<std::pair<std::string, std::string>> parameters;  // names lowercase, in first-seen order

  /// Parses UTF-8 text; nothing on failure.
  static std::optional<MimeType> parse(std::string_view text);
  /// "type/subtype".
  std::string essence() const { return type + "/" + subtype; }
  /// "type/subtype;name=value..." with values quoted where they must be.
  std::string serialize() const;
};

}  // namespace quarvel
