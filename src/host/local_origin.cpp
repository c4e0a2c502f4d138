/*
 * Answers a request for the app's local content from an asset table, and works out the strings
 * that go with such an answer. A request's address loses its query and fragment, then its fixed
 * base, and the path left over is looked up; the bytes found and the path they were asked for by
 * then decide the content type. The finished response can be flattened into header lines. Two
 * further functions deal with a page's own address: one derives its origin, the other turns the
 * http(s) subdomain form of a custom scheme back into the scheme itself. Nothing is kept between
 * calls.
 */
#include "host/local_origin.hpp"

#include <array>
#include <cstring>

#include "base/ascii.hpp"

namespace quarvel {
namespace {

using namespace std::string_view_literals;

// The size test comes first because substr throws when the offset lies past the end. The "ustar"
// entry, for example, needs a body of at least 262 bytes (257 + 5).
bool startsWith(std::string_view body, std::string_view magic, std::size_t offset = 0) {
  return body.size() >= offset + magic.size() && body.substr(offset, magic.size()) == magic;
}

// The magic has to be written with the sv suffix when it holds a zero byte: read as a plain C
// string, "\0asm" would have length zero and match every body.
struct Signature {
  std::string_view magic;
  std::size_t offset;
  std::string_view type;
};

// Well-known signatures of non-text formats, first match wins.
constexpr std::array<Signature, 40> kSignatures = {{
    {"\x7F" "ELF"sv, 0, "application/x-executable"},
    {"MZ"sv, 0, "application/vnd.microsoft.portable-executable"},
    {"\xCF\xFA\xED\xFE"sv, 0, "application/x-mach-binary"},
    {"\0asm"sv, 0, "application/wasm"},
    {"\x89PNG\r\n\x1A\n"sv, 0, "image/png"},
    {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
    {"GIF87a"sv, 0, "image/gif"},
    {"GIF89a"sv, 0, "image/gif"},
    {"WEBP"sv, 8, "image/webp"},
    {"BM"sv, 0, "image/bmp"},
    {"II*\0"sv, 0, "image/tiff"},
    {"MM\0*"sv, 0, "image/tiff"},
    {"\0\0\1\0"sv, 0, "image/x-icon"},
    {"ftypavif"sv, 4, "image/avif"},
    {"ftypheic"sv, 4, "image/heif"},
    {"ftypisom"sv, 4, "video/mp4"},
    {"ftypmp42"sv, 4, "video/mp4"},
    {"ftypqt  "sv, 4, "video/quicktime"},
    {"\x1A\x45\xDF\xA3"sv, 0, "video/webm"},
    {"AVI "sv, 8, "video/x-msvideo"},
    {"ID3"sv, 0, "audio/mpeg"},
    {"\xFF\xFB"sv, 0, "audio/mpeg"},
    {"OggS"sv, 0, "audio/ogg"},
    {"fLaC"sv, 0, "audio/x-flac"},
    {"WAVE"sv, 8, "audio/x-wav"},
    {"wOFF"sv, 0, "font/woff"},
    {"wOF2"sv, 0, "font/woff2"},
    {"\0\1\0\0\0"sv, 0, "font/ttf"},
    {"OTTO"sv, 0, "font/otf"},
    {"%PDF-"sv, 0, "application/pdf"},
    {"{\\rtf"sv, 0, "application/rtf"},
    {"PK\x03\x04"sv, 0, "application/zip"},
    {"\x1F\x8B"sv, 0, "application/gzip"},
    {"BZh"sv, 0, "application/x-bzip2"},
    {"\xFD" "7zXZ\0"sv, 0, "application/x-xz"},
    {"7z\xBC\xAF\x27\x1C"sv, 0, "application/x-7z-compressed"},
    {"Rar!\x1A\x07"sv, 0, "application/vnd.rar"},
    {"ustar"sv, 257, "application/x-tar"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, 0, "application/x-ole-storage"},
    {"SQLite format 3\0"sv, 0, "application/vnd.sqlite3"},
}};

// The MIME Sniffing Standard's HTML patterns, after leading whitespace, each followed by a space or ">".
bool looksLikeHtml(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size() && (body[i] == '\t' || body[i] == '\n' || body[i] == '\f' || body[i] == '\r' || body[i] == ' '))
    ++i;
  // Sixteen bytes are enough: the longest pattern, "<!doctype html", has 14, and one more is
  // needed for the byte after it.
  const std::string rest = asciiLower(body.substr(i, 16));
  for (std::string_view p : {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font",
                             "<table", "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"}) {
    // The body must go on past the pattern, so that `rest[p.size()]` exists; one that ends right
    // after "<html" is no match. For "<body>" the pattern "<b" fails on the "o" and the search
    // goes on to "<body".
    if (rest.size() <= p.size() || rest.compare(0, p.size(), p) != 0) continue;
    const char after = rest[p.size()];
    if (after == ' ' || after == '>') return true;  // every pattern, "<!--" too, ends with a tag-terminating byte
  }
  return false;
}

}  // namespace

// Decides in three rounds: suffixes that settle the type whatever the bytes are, then the content,
// then suffixes that count only when the content said nothing. An .ico file holding a PNG is
// therefore "image/png". An empty body with an unlisted suffix ends at "text/html".
std::string guessMimeType(std::string_view path, std::string_view body) {
  const auto dot = path.rfind('.');
  // Without a dot the whole path is the suffix, and a dot in a folder name counts too:
  // "/v1.2/page" gives "2/page". Neither matches a listed type, so the content decides.
  const std::string suffix = asciiLower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (suffix == "css" || suffix == "less" || suffix == "sass" || suffix == "styl") return "text/css";
  if (suffix == "csv") return "text/csv";
  if (suffix == "html") return "text/html";
  if (suffix == "js" || suffix == "mjs") return "text/javascript";
  if (suffix == "json") return "application/json";
  if (suffix == "jsonld") return "application/ld+json";
  if (suffix == "svg") return "image/svg+xml";
  if (suffix == "txt") return "text/plain";
  for (const Signature& s : kSignatures)
    if (startsWith(body, s.magic, s.offset)) return std::string(s.type);
  if (looksLikeHtml(body)) return "text/html";
  if (startsWith(body, "<?xml")) return "text/xml";
  if (startsWith(body, "#!/")) return "text/x-shellscript";
  if (suffix == "bin") return "application/octet-stream";
  if (suffix == "ico") return "image/vnd.microsoft.icon";
  if (suffix == "mp4") return "video/mp4";
  if (suffix == "rtf") return "application/rtf";
  return "text/html";
}

std::string pageOrigin(const Url& firstPage, bool useHttpsScheme, bool subdomainForm) {
  const std::string_view scheme = firstPage.scheme();
  if (scheme == "data") return "null";
  if (scheme != "http" && scheme != "https") {
    if (!subdomainForm) return std::string(scheme) + "://localhost";
    return std::string(useHttpsScheme ? "https://" : "http://") + std::string(scheme) + ".localhost";
  }
  std::string origin = std::string(scheme) + "://" + std::string(firstPage.hostname());
  if (firstPage.port()) origin += ":" + std::to_string(*firstPage.port());
  return origin;
}

namespace {
std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains `what` is not
  // replaced again. `what` must not be empty, or the loop would never end.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}
}  // namespace

std::string toInternalForm(std::string_view address, const std::vector<std::string>& schemes) {
  std::string out(address);
  for (const std::string& s : schemes) {
    out = replaceAll(std::move(out), "https://" + s + ".", s + "://");
    out = replaceAll(std::move(out), "http://" + s + ".", s + "://");
  }
  return out;
}

std::string responseHeaderLines(const SchemeResponse& response) {
  std::string lines;
  response.forEachHeader([&lines](std::string_view name, std::string_view value) {
    // A value that fails the check drops its whole header, since each line of the result has to
    // stand for exactly one header.
    if (!isHeaderText(value)) return;
    lines += asciiLower(name);
    lines += ": ";
    lines += value;
    lines += '\n';
  });
  return lines;
}

SchemeResponse serveLocalRequest(const AssetTable& assets, std::string_view origin, std::string_view url) {
  std::string_view address = url.substr(0, url.find_first_of("?#"));
  constexpr std::string_view kBase = "shell://localhost";
  const std::string_view path = address.starts_with(kBase) ? address.substr(kBase.size()) : std::string_view();
  SchemeResponse r;
  auto asset = resolveAsset(assets, path);
  if (!asset) {
    // Whatever the lookup's error is, it becomes a 500 with the message as plain text. The origin
    // header is set here as well, because a page of another origin could not read the message
    // without it.
    r.status = 500;
    r.setHeader("Content-Type", "text/plain");
    r.setHeader("Access-Control-Allow-Origin", std::string(origin));
    r.body.assign(asset.error().message.begin(), asset.error().message.end());
    return r;
  }
  std::string body = std::move(asset->bytes);
  // The repair comes before the type is guessed, so the guess sees the same bytes that are sent.
  // `asset->bytes` has been moved from by now; only the key and request path are still used.
  if (asset->key.ends_with(".html")) body = toValidUtf8(body);
  r.status = 200;
  r.setHeader("Access-Control-Allow-Origin", std::string(origin));
  // The path as the request gave it, not the file that answered, names the type ("index.html" for "/").
  r.setHeader("Content-Type", guessMimeType(asset->requestPath, body));
  r.body.assign(body.begin(), body.end());
  return r;
}

}  // namespace quarvel
