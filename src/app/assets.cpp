#include "app/assets.hpp"

#include "base/brotli.hpp"
#include "base/url.hpp"

namespace quarvel {

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return brotliDecode(it->second, it->second.size());
}

std::vector<std::string> AssetTable::cspHashes(std::string_view key) const {
  std::vector<std::string> out = globalCspHashes;
  if (const auto it = pageCspHashes.find(key); it != pageCspHashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a Windows path prefix at the start of `p`: a drive ("C:") or a share ("\\server\share", either
// separator), which needs both a server and a share name. 0 when there is none.
std::size_t prefixLength(std::string_view p) {
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return 2;
  if (p.size() > 2 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2])) {
    std::size_t i = 2;
    while (i < p.size() && !isSeparator(p[i])) ++i;  // server
    if (i + 1 >= p.size() || isSeparator(p[i + 1])) return 0;  // no share name after it
    ++i;
    while (i < p.size() && !isSeparator(p[i])) ++i;  // share
    return i;
  }
  return 0;
}

}  // namespace

std::string normalizeAssetKey(std::string_view path) {
  // A path begins at a root when it starts with a separator or with a drive followed by one.
  const bool rooted = (!path.empty() && isSeparator(path[0])) ||
                      (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2]));
  std::string text;
  text.reserve(path.size() + 1);
  if (!rooted) text.push_back('/');
  text.append(path);
  std::string_view rest = text;
  std::string key;
  key.reserve(text.size() + 1);
  if (const std::size_t prefix = prefixLength(rest)) {
    key.append(rest.substr(0, prefix));
    rest.remove_prefix(prefix);
  }
  key.push_back('/');  // the root (a share prefix has one even when no separator follows it)
  while (!rest.empty()) {
    while (!rest.empty() && isSeparator(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !isSeparator(rest[n])) ++n;
    const std::string_view component = rest.substr(0, n);
    rest.remove_prefix(n);
    if (component.empty() || component == ".") continue;
    key.append(component);
    key.push_back('/');
  }
  if (key != "/" && key.back() == '/') key.pop_back();
  return key;
}

std::string assetRequestPath(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string p = toValidUtf8(percentDecode(path));
  if (p.empty()) p = "index.html";
  else if (p.front() == '/') p.erase(0, 1);
  return p;
}

Result<ResolvedAsset> resolveAsset(const AssetTable& table, std::string_view path) {
  std::string p = assetRequestPath(path);
  // The path, then with ".html", then with "/index.html", then the index page; appended before normalising.
  for (const std::string_view suffix : {std::string_view(), std::string_view(".html"), std::string_view("/index.html")}) {
    std::string candidate = p;
    candidate += suffix;
    std::string key = normalizeAssetKey(candidate);
    if (auto bytes = table.get(key)) return ResolvedAsset{std::move(key), std::move(*bytes), std::move(p)};
  }
  std::string key = normalizeAssetKey("index.html");
  if (auto bytes = table.get(key)) return ResolvedAsset{std::move(key), std::move(*bytes), std::move(p)};
  return Error{"asset not found: " + p};
}

}  // namespace quarvel
