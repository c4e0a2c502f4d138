#pragma once
// The built-in files: a read-only table of Brotli-compressed files keyed by normalised path.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quarvel {

struct AssetTable {
  /// Asset key (see normalizeAssetKey) to one complete Brotli stream. The bytes are not owned: the built-in
  /// table points at data compiled into the executable.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> entries;
  /// Content-security-policy source hashes for every HTML asset.
  std::vector<std::string> globalCspHashes;
  /// Further hashes for single HTML assets, by key.
  std::map<std::string, std::vector<std::string>, std::less<>> pageCspHashes;

  /// The decoded bytes of the file under exactly this key; nothing when the key is missing or its stream does not
  /// decode completely. Decodes afresh on every call.
  std::optional<std::string> get(std::string_view key) const;
  /// globalCspHashes followed by the page's own hashes.
  std::vector<std::string> cspHashes(std::string_view key) const;
};

/// Turns any path text into key form: rooted, "/" between components, no trailing "/" (Windows path rules: "/"
/// and "\" both separate, runs of separators count as one, "." components vanish, ".." components stay).
std::string normalizeAssetKey(std::string_view path);

/// A request's path as the table is searched with it: one trailing "/" removed, percent-decoded (invalid UTF-8
/// becoming U+FFFD), then "index.html" when empty, else without one leading "/".
std::string assetRequestPath(std::string_view path);

struct ResolvedAsset {
  std::string key;          // the key that answered
  std::string bytes;        // its decoded content
  std::string requestPath;  // the path as assetRequestPath gave it, which names the file's type
};

/// Maps the path of a request to the local content origin (already cut at "?" or "#") onto a file: the path
/// itself, then with ".html", then with "/index.html", then "index.html". Fails with "asset not found: {}".
Result<ResolvedAsset> resolveAsset(const AssetTable& table, std::string_view path);

/// The table compiled into the executable (generated at build time from assets/).
const AssetTable& builtInAssets();

}  // namespace quarvel
