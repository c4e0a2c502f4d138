/*
 * Turns URL text into one normalized string plus offsets into it. Url::parse trims and cleans the
 * input, then hands it to a one-use UrlParser, whose run() steps a state machine over the bytes,
 * appending each part to href_ and noting where it starts. Hosts go through parseHost, which tells
 * IPv6, IPv4, domain and opaque names apart. The byte-class and encode tables are built at compile
 * time and drive both scanning and encoding. Accessors such as query() cut views out of the
 * finished string, so any change to href_ has to keep the offsets in step.
 */
#include "base/url.hpp"

#include "base/ascii.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace quarvel {
namespace {

constexpr std::string_view kInvalidUrl = "invalid URL";

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char toLower(char c) { return asciiLower(c); }
// Holds only for bytes that pass isHex, so callers test that first.
constexpr int hexValue(char c) {
  return isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

using ByteSet = std::array<bool, 256>;

// Byte classes for the scanning loops, one table lookup per byte.
enum : std::uint8_t {
  kSchemeChar = 1,       // ASCII alphanumeric, "+", "-", "."
  kTabOrNewline = 2,
  kForbiddenDomainByte = 4,
  kEndSpecial = 8,       // ends an authority or path segment of a special URL: / \ ? #
  kEnd = 16,             // the same for other URLs: / ? #
  kHighByte = 32,        // not ASCII
  kPercentByte = 64,
  kUpper = 128,
};

// Each byte gets the OR of its flags, so a caller can OR the classes of a whole string and then
// ask about several kinds at once. "/" carries kForbiddenDomainByte, kEndSpecial and kEnd: 4 + 8 +
// 16 = 28.
constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t v = 0;
    const char ch = static_cast<char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || ch == '+' || ch == '-' ||
        ch == '.')
      v |= kSchemeChar;
    if (ch == '\t' || ch == '\n' || ch == '\r') v |= kTabOrNewline;
    // Has to cover the same bytes as isForbiddenDomain: parseHost tests this flag on ASCII names
    // and calls that function on converted ones.
    if (c < 0x21 || c == 0x7F || ch == '#' || ch == '/' || ch == ':' || ch == '<' || ch == '>' || ch == '?' ||
        ch == '@' || ch == '[' || ch == '\\' || ch == ']' || ch == '^' || ch == '|' || ch == '%')
      v |= kForbiddenDomainByte;
    if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') v |= kEndSpecial;
    if (ch == '/' || ch == '?' || ch == '#') v |= kEnd;
    if (c >= 0x80) v |= kHighByte;
    if (ch == '%') v |= kPercentByte;
    if (c >= 'A' && c <= 'Z') v |= kUpper;
    t[c] = v;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = makeClasses();
// char may be signed, so without the cast a byte such as 0xC3 could become a negative index.
inline std::uint8_t classOf(char c) { return kClass[static_cast<unsigned char>(c)]; }

// Marks the bytes to escape. From Query on, the sets grow out of one another: Path extends Query,
// Userinfo extends Path, Component extends Userinfo and FormUrlencoded extends Component. The
// comparisons on level need the enumerators to be declared in that order. "%" joins only at
// Component, so the smaller sets leave an escape such as "%41" as it is.
constexpr ByteSet makeSet(EncodeSet set) {
  ByteSet s{};
  // Control bytes, DEL and all non-ASCII bytes are escaped in every set.
  for (int c = 0; c < 256; ++c) s[c] = c < 0x20 || c > 0x7E;
  auto add = [&s](std::string_view chars) {
    for (char c : chars) s[static_cast<unsigned char>(c)] = true;
  };
  const int level = static_cast<int>(set);
  switch (set) {
    case EncodeSet::C0Control: return s;
    case EncodeSet::Fragment: add(" \"<>`"); return s;
    default: break;
  }
  add(" \"#<>");  // query
  // A side branch: it returns here so that Path and the sets after it do not inherit the
  // apostrophe.
  if (set == EncodeSet::SpecialQuery) {
    add("'");
    return s;
  }
  if (set == EncodeSet::Query) return s;
  add("?^`{}");  // path
  if (level >= static_cast<int>(EncodeSet::Userinfo)) add("/:;=@[\\]^|");
  if (level >= static_cast<int>(EncodeSet::Component)) add("$%&+,");
  if (level >= static_cast<int>(EncodeSet::FormUrlencoded)) add("!'()~");
  return s;
}

// Indexed by the enumerator's value, so the order has to follow EncodeSet. The parser also takes
// entries 0 and 1 directly, for opaque paths and fragments.
constexpr std::array<ByteSet, 8> kSets = {
    makeSet(EncodeSet::C0Control), makeSet(EncodeSet::Fragment), makeSet(EncodeSet::Query),
    makeSet(EncodeSet::SpecialQuery), makeSet(EncodeSet::Path), makeSet(EncodeSet::Userinfo),
    makeSet(EncodeSet::Component), makeSet(EncodeSet::FormUrlencoded)};

constexpr char kHexUpper[] = "0123456789ABCDEF";

// An escaped byte becomes its two halves as hex digits: 0xC3 gives 12 and 3, written "%C3".
inline void encodeByte(char c, const ByteSet& set, std::string& out) {
  const auto b = static_cast<unsigned char>(c);
  if (set[b]) {
    const char enc[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
    out.append(enc, 3);
  } else {
    out.push_back(c);
  }
}

// Appends `in`, copying runs that need no encoding in one piece.
inline void appendEncoded(std::string_view in, const ByteSet& set, std::string& out) {
  // With the space in the set, "a b" is handled as the run "a", the escape "%20", and a new run
  // from "b".
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t j = i;
    while (j < in.size() && !set[static_cast<unsigned char>(in[j])]) ++j;
    out.append(in.data() + i, j - i);
    if (j == in.size()) return;
    encodeByte(in[j], set, out);
    i = j + 1;
  }
}

constexpr bool isForbiddenHost(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// A domain has been percent-decoded before this test, so a "%" still in it is refused. Opaque
// hosts are not decoded and may keep theirs.
constexpr bool isForbiddenDomain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return isForbiddenHost(c) || b < 0x20 || c == '%' || b == 0x7F;
}

// A Windows drive letter: an ASCII letter followed by ":" or "|".
bool isDriveLetter(std::string_view s, bool normalizedOnly = false) {
  return s.size() == 2 && isAlpha(s[0]) && (s[1] == ':' || (!normalizedOnly && s[1] == '|'));
}
// The letter pair must fill a whole segment: "C:" and "C|/x" qualify, "C:x" does not.
bool startsWithDriveLetter(std::string_view s) {
  if (s.size() < 2 || !isDriveLetter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lowers only `a`, so `b` has to be passed in lower case.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLower(a[i]) != b[i]) return false;
  return true;
}
bool isSingleDot(std::string_view s) { return s == "." || equalsIgnoreCase(s, "%2e"); }
// Path encoding leaves "%" alone, so an escaped dot arrives here as "%2e" or "%2E" and still has
// to act as a dot.
bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsIgnoreCase(s, ".%2e") || equalsIgnoreCase(s, "%2e.") || equalsIgnoreCase(s, "%2e%2e");
}

// ---- IPv4 ----------------------------------------------------------------------------------------------------

// Parses one IPv4 number; values beyond 2^32 saturate (they fail the range check either way).
std::optional<std::uint64_t> parseIpv4Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x1F" is 31 and "010" is 8. A lone "0" stays decimal, and a bare
  // "0x" has no digits left and counts as 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && isHex(c)) d = hexValue(c);
    else if (radix == 10 && isDigit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Clamping after each digit keeps the next product near 2^44 at most, so input of any length
    // fits in 64 bits, while 2^40 stays above every limit in parseIpv4.
    if (value > (1ULL << 40)) value = 1ULL << 40;
  }
  return value;
}

// Decides whether a host must be an IPv4 address. A last part made of digits is enough, even if it
// is no valid number: "1.09" goes to parseIpv4 and is rejected, since 9 is not an octal digit,
// instead of passing as a domain. One trailing dot is ignored.
bool endsInNumber(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // the single part was empty
  }
  const auto dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && isDigit(c);
  if (digits) return true;
  return parseIpv4Number(last).has_value();
}

// Takes one to four parts, the last filling all the bytes that the others leave. "127.1" has two
// parts, so the last may be up to 2^24 - 1, and the result is (127 << 24) + 1, which is 127.0.0.1.
std::optional<std::uint32_t> parseIpv4(std::string_view s) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  while (true) {
    const auto dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    // Refuses a fifth part before it could be stored past the end of `numbers`.
    if (count == 4) return std::nullopt;
    const auto n = parseIpv4Number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // One part gives a limit of 2^32, four parts give 2^8.
  const std::uint64_t limit = 1ULL << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serializeIpv4(std::uint32_t a, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i) out.push_back('.');
  }
}

// ---- IPv6 ----------------------------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parseIpv6(std::string_view in) {
  // Pieces are stored in reading order. The "::" takes one zero piece itself, and `compress`
  // remembers the index after it, so that the pieces behind the gap can be moved to the end once
  // their number is known.
  std::array<std::uint16_t, 8> address{};
  int pieceIndex = 0;
  int compress = -1;
  std::size_t p = 0;
  // Gives -1 past the end, so looking ahead needs no bounds test of its own.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    // A colon at the very start is valid only as the first half of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++pieceIndex;
  }
  while (at(p) != -1) {
    // All eight pieces are filled and text is still left.
    if (pieceIndex == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of each gap undecided.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++pieceIndex;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && isHex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hexValue(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // The digits just read as hex were really the first decimal number of an embedded IPv4
    // address, so p steps back over them to read them again. The address fills two pieces and so
    // cannot start after index 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (pieceIndex > 6) return std::nullopt;
      int numbersSeen = 0;
      while (at(p) != -1) {
        int piece = -1;
        if (numbersSeen > 0) {
          if (at(p) == '.' && numbersSeen < 4) ++p;
          else return std::nullopt;
        }
        if (at(p) == -1 || !isDigit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && isDigit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          // -1 means no digit yet. A 0 followed by another digit is refused, so "01" fails here
          // although parseIpv4Number would read it as octal.
          if (piece == -1) piece = number;
          else if (piece == 0) return std::nullopt;
          else piece = piece * 10 + number;
          if (piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one piece, the first as its high byte: 192 and 168 give 192 * 256 +
        // 168 = 0xC0A8. The index therefore moves on only after the second and fourth numbers.
        address[pieceIndex] = static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:2:" is refused.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[pieceIndex++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Swaps the pieces after the gap to the end, last one first. For "::1", pieceIndex is 2 and
    // compress is 1, so one swap exchanges address[7] with address[1] and zeros remain before it.
    // Without a gap, exactly eight pieces are required.
    int swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[pieceIndex], address[compress + swaps - 1]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return std::nullopt;
  }
  return address;
}

void serializeIpv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and starting from a length of 1
    // leaves a lone zero piece written out.
    if (j - i > bestLen) {
      bestLen = j - i;
      compress = i;
    }
    i = j;
  }
  out.push_back('[');
  bool ignore0 = false;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the gap has already written its own ":", so one more completes "::". At
      // index 0 there is no such piece and both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, a[i], 16);
    out.append(buf, r.ptr);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- Hosts ---------------------------------------------------------------------------------------------------

// Parses a host and appends its serialization to `out`. Returns HostKind::None on failure.
HostKind parseHost(std::string_view in, bool opaque, std::string& out) {
  // Brackets mean IPv6 or failure, whatever the scheme. On failure further down, part of the name
  // may already be in `out`, so a caller that gets None has to discard the text.
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return HostKind::None;
    const auto a = parseIpv6(in.substr(1, in.size() - 2));
    if (!a) return HostKind::None;
    serializeIpv6(*a, out);
    return HostKind::Ipv6;
  }
  if (opaque) {
    for (char c : in)
      if (isForbiddenHost(c)) return HostKind::None;
    // An empty opaque host is legal; its own kind keeps it apart from None, which means failure.
    if (in.empty()) return HostKind::Empty;
    percentEncode(in, EncodeSet::C0Control, out);
    return HostKind::Opaque;
  }
  // `out` may already hold the scheme and credentials, so the host's start is kept for lowercasing
  // and for cutting the name away again when it is an IPv4 address.
  const std::size_t start = out.size();
  // An ASCII name (after percent-decoding) is only lowercased; anything else goes through UTS #46.
  std::uint8_t classes = 0;
  for (char c : in) classes |= classOf(c);
  std::string decoded;
  std::string_view name = in;
  if (classes & kPercentByte) {
    decoded = percentDecode(in);
    name = decoded;
    // Decoding can bring in new bytes, such as "/" from "%2F", so the classes are taken afresh
    // from the decoded name.
    classes = 0;
    for (char c : name) classes |= classOf(c);
  }
  if (!(classes & kHighByte)) {
    if (classes & kForbiddenDomainByte) return HostKind::None;
    out.append(name);
    if (classes & kUpper)
      for (std::size_t i = start; i < out.size(); ++i) out[i] = toLower(out[i]);
  } else {
    // Decoded bytes need not be UTF-8; broken sequences become U+FFFD before the conversion sees
    // them.
    auto result = domainToAscii(toValidUtf8(name));
    if (!result) return HostKind::None;
    // This name did not go through the class test of the ASCII branch, so its converted form is
    // checked here.
    for (char c : *result)
      if (isForbiddenDomain(c)) return HostKind::None;
    out += *result;
  }
  const std::string_view host = std::string_view(out).substr(start);
  if (host.empty()) return HostKind::None;
  if (endsInNumber(host)) {
    const auto v4 = parseIpv4(host);
    out.resize(start);
    if (!v4) return HostKind::None;
    serializeIpv4(*v4, out);
    return HostKind::Ipv4;
  }
  return HostKind::Domain;
}

}  // namespace

// ---- Public helpers ------------------------------------------------------------------------------------------

std::optional<std::string> parseHost(std::string_view input, bool special) {
  // Without `special` the opaque rules apply, so empty input gives an empty string; with it, empty
  // input gives nothing.
  std::string out;
  if (parseHost(input, !special, out) == HostKind::None) return std::nullopt;
  return out;
}

// isSpecialScheme treats every scheme with a port here as special, so adding one also changes how
// its slashes, host, path and query are parsed.
int defaultPort(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool isSpecialScheme(std::string_view scheme) noexcept { return scheme == "file" || defaultPort(scheme) != -1; }

// Appends to `out` without clearing it. `input` must not be a view into `out`, which may
// reallocate while growing.
void percentEncode(std::string_view input, EncodeSet set, std::string& out) {
  appendEncoded(input, kSets[static_cast<std::size_t>(set)], out);
}

// Decodes in a single pass and leaves malformed escapes as they stand: "%G1" is unchanged, and
// "%2541" becomes "%41", not "A".
std::string percentDecode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && isHex(input[i + 1]) && isHex(input[i + 2])) {
      out.push_back(static_cast<char>(hexValue(input[i + 1]) * 16 + hexValue(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one. Returns in `sub` the length
// of the maximal subpart to replace with one U+FFFD.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i, std::size_t& sub) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  sub = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the first continuation byte has a narrower range for some leads: after E0 and F0 the
  // raised minimum excludes overlong forms, after ED the lowered maximum excludes surrogates, and
  // after F4 it stops at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // `sub` grows with each accepted byte. For E2 82 41 it is 2 when 41 fails, so E2 82 is replaced
  // as one unit and 41 is read again as "A".
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    sub = k + 1;
  }
  return need + 1;
}
}  // namespace

bool isValidUtf8(std::string_view input) noexcept {
  std::size_t sub;
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t n = utf8SequenceLength(input, i, sub);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view input) {
  if (isValidUtf8(input)) return std::string(input);
  std::string out;
  out.reserve(input.size() + 8);
  std::size_t sub;
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t n = utf8SequenceLength(input, i, sub);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // `sub` is at least 1, so the loop moves forward even on a lone bad byte.
      i += sub;
    } else {
      out.append(input.substr(i, n));
      i += n;
    }
  }
  return out;
}

// ---- The parser ----------------------------------------------------------------------------------------------

class UrlParser {
 public:
  // Keeps only a view and a pointer, so the text and the base must outlive run(). run() moves url_
  // out, so a parser serves for one URL.
  UrlParser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url> run();

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, File, FileSlash, FileHost, PathStart, Path,
    OpaquePath, Query, Fragment, Done
  };

  // Bytes come back as 0 to 255, so a 0xFF byte cannot be taken for the -1 that marks the end.
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : -1; }
  bool special() const { return url_.special_; }
  bool slashLike(int c) const { return c == '/' || (special() && c == '\\'); }
  bool fileScheme() const { return url_.scheme() == "file"; }

  std::string& out() { return url_.href_; }
  std::uint32_t size() { return static_cast<std::uint32_t>(url_.href_.size()); }

  // Starts href_ over, so it has to come before any other part is written. schemeEnd_ is the index
  // of the ":", and special_ is set last because it is worked out from the scheme just stored.
  void setScheme(std::string_view scheme) {
    out().assign(scheme);
    for (char& ch : out()) ch = toLower(ch);
    url_.schemeEnd_ = size();
    out().push_back(':');
    url_.special_ = isSpecialScheme(url_.scheme());
  }
  // Records an absent authority: the path follows the scheme directly.
  void noAuthority() {
    // All authority offsets fall on the current end, which makes every range between them empty.
    url_.usernameStart_ = url_.usernameEnd_ = url_.passwordStart_ = url_.passwordEnd_ = size();
    url_.hostStart_ = url_.hostEnd_ = url_.authorityEnd_ = size();
    url_.hostKind_ = HostKind::None;
    url_.port_ = -1;
    url_.pathStart_ = size();
  }
  // Appends "//", the credentials and the host already serialized in `host`.
  void writeAuthority(std::string_view username, std::string_view password, HostKind kind, std::string_view host) {
    // "u" and "p" are written as "//u:p@". An empty password drops the ":", and with both empty
    // the "@" goes too; the recorded ranges leave these separators out. Callers that go on to
    // parse a host append it afterwards and move hostEnd_ and authorityEnd_ themselves.
    out() += "//";
    url_.usernameStart_ = size();
    out() += username;
    url_.usernameEnd_ = size();
    if (!password.empty()) out().push_back(':');
    url_.passwordStart_ = size();
    out() += password;
    url_.passwordEnd_ = size();
    if (!username.empty() || !password.empty()) out().push_back('@');
    url_.hostStart_ = size();
    out() += host;
    url_.hostEnd_ = url_.authorityEnd_ = size();
    url_.hostKind_ = kind;
  }
  // Copies the base's credentials, host and port.
  void copyBaseAuthority() {
    const Url& b = *base_;
    if (!b.hasHost()) {
      noAuthority();
      return;
    }
    // The difference in scheme length between the two strings. It is 0 for the present callers,
    // whose scheme was taken from the base or found equal to it.
    const std::uint32_t shift = size() - b.schemeEnd_ - 1;
    out().append(b.href_, b.schemeEnd_ + 1, b.authorityEnd_ - b.schemeEnd_ - 1);
    url_.usernameStart_ = b.usernameStart_ + shift;
    url_.usernameEnd_ = b.usernameEnd_ + shift;
    url_.passwordStart_ = b.passwordStart_ + shift;
    url_.passwordEnd_ = b.passwordEnd_ + shift;
    url_.hostStart_ = b.hostStart_ + shift;
    url_.hostEnd_ = b.hostEnd_ + shift;
    url_.authorityEnd_ = size();
    url_.hostKind_ = b.hostKind_;
    url_.port_ = b.port_;
    url_.pathStart_ = size();
  }
  void copyBasePath() {
    url_.pathStart_ = size();
    out() += base_->pathname();
  }
  void copyBaseQuery() {
    // The query comes without its "?", which is written again here, so a query that is present but
    // empty survives the copy.
    if (const auto q = base_->query()) {
      url_.queryStart_ = size();
      out().push_back('?');
      out() += *q;
    }
  }
  std::string_view path() { return std::string_view(out()).substr(url_.pathStart_); }
  // Cuts the last segment together with its slash, so "/a/b" becomes "/a". A file path that is
  // just "/C:" is left alone, which keeps ".." from climbing above the drive.
  void shortenPath() {
    const std::string_view p = path();
    if (fileScheme() && p.size() == 3 && p[0] == '/' && isDriveLetter(p.substr(1), true)) return;
    const auto slash = p.rfind('/');
    if (slash != std::string_view::npos) out().resize(url_.pathStart_ + slash);
  }
  void startQuery() {
    // Taken before the "?" is written, so it points at the "?" itself. A scheme and ":" come
    // first, so the offset cannot be 0, and 0 is free to mean no query. fragmentStart_ works the
    // same way.
    url_.queryStart_ = size();
    out().push_back('?');
    state_ = State::Query;
  }
  void startFragment() {
    url_.fragmentStart_ = size();
    out().push_back('#');
    state_ = State::Fragment;
  }

  bool port(std::size_t& p);
  void path(std::size_t& p);

  std::string_view in_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
};

// Each pass looks at the byte at p, lets the current state consume what it handles and picks the
// next state. A state that leaves p alone hands the same byte on to its successor. An error
// returns at once and the half-built url_ is dropped.
Result<Url> UrlParser::run() {
  std::size_t p = 0;
  std::size_t schemeStart = 0;
  out().reserve(in_.size() + 16);
  while (state_ != State::Done) {
    const int c = at(p);
    switch (state_) {
      case State::SchemeStart:
        if (c != -1 && isAlpha(static_cast<char>(c))) {
          state_ = State::Scheme;
          schemeStart = p;
          ++p;
        } else {
          state_ = State::NoScheme;
        }
        break;

      case State::Scheme:
        if (c != -1 && (classOf(static_cast<char>(c)) & kSchemeChar)) {
          while (p < in_.size() && (classOf(in_[p]) & kSchemeChar)) ++p;
        } else if (c == ':') {
          setScheme(in_.substr(schemeStart, p - schemeStart));
          const std::string_view scheme = url_.scheme();
          ++p;
          if (scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme() == scheme) {
            // "http:x" is relative to a base that is also http; with any other base, or none, the
            // branch below makes x the host.
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (at(p) == '/') {
            state_ = State::PathOrAuthority;
            ++p;
          } else {
            // No "/" follows the colon, as in "mailto:a@b", so the rest is kept as opaque text and
            // not split into segments.
            noAuthority();
            url_.opaquePath_ = true;
            state_ = State::OpaquePath;
          }
        } else {
          state_ = State::NoScheme;
          // "a/b" looks like a scheme until the "/", so reading starts over from the first byte as
          // a relative reference.
          p = 0;
        }
        break;

      case State::NoScheme:
        // An opaque path has no segments to resolve against, so such a base accepts nothing but a
        // fragment.
        if (!base_ || (base_->hasOpaquePath() && c != '#')) return Error{std::string(kInvalidUrl)};
        if (base_->hasOpaquePath()) {
          url_ = *base_;
          // Drops the base's own fragment from the copy, and its offset with it, before the new
          // one is started.
          out().resize(base_->withoutFragment().size());
          url_.fragmentStart_ = 0;
          ++p;
          startFragment();
        } else {
          setScheme(base_->scheme());
          state_ = base_->scheme() != "file" ? State::Relative : State::File;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          p += 2;
        } else {
          state_ = State::Relative;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
          ++p;
        } else {
          // The "/" already consumed is not lost, because path() opens each segment with a "/" of
          // its own. The other states that skip a slash before State::Path count on this too.
          noAuthority();
          state_ = State::Path;
        }
        break;

      case State::Relative:
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
          ++p;
        } else {
          // What the reference leaves out comes from the base: "?q" keeps the path, "#f" keeps
          // path and query, and an empty reference keeps all but the fragment. For "c" against
          // "/a/b", the path is shortened to "/a" and path() then adds "/c".
          copyBaseAuthority();
          copyBasePath();
          if (c == '?') {
            ++p;
            startQuery();
          } else if (c == '#') {
            copyBaseQuery();
            ++p;
            startFragment();
          } else if (c == -1) {
            copyBaseQuery();
            state_ = State::Done;
          } else {
            shortenPath();
            state_ = State::Path;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else if (c == '/') {
          state_ = State::Authority;
          ++p;
        } else {
          // "/x" keeps only the base's authority. No path text is copied, so the new path starts
          // from nothing.
          copyBaseAuthority();
          state_ = State::Path;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') p += 2;
        state_ = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c == '/' || c == '\\') ++p;
        else state_ = State::Authority;
        break;

      case State::Authority: {
        // The authority runs to the first "/", "?" or "#" ("\" too for special schemes); credentials end at its
        // last "@", earlier ones being part of them.
        const std::uint8_t endClass = special() ? kEndSpecial : kEnd;
        std::size_t end = p;
        while (end < in_.size() && !(classOf(in_[end]) & endClass)) ++end;
        const std::string_view auth = in_.substr(p, end - p);
        const auto atSign = auth.rfind('@');
        std::string username, password;
        std::string_view hostPort = auth;
        if (atSign != std::string_view::npos) {
          const std::string_view info = auth.substr(0, atSign);
          // The first colon splits the credentials and later ones belong to the password:
          // "a:b:c@h" has the username "a" and the password "b:c", stored as "b%3Ac".
          const auto colon = info.find(':');
          percentEncode(info.substr(0, colon), EncodeSet::Userinfo, username);
          if (colon != std::string_view::npos)
            percentEncode(info.substr(colon + 1), EncodeSet::Userinfo, password);
          hostPort = auth.substr(atSign + 1);
          if (hostPort.empty()) return Error{std::string(kInvalidUrl)};
        }
        // The host ends at a ":" outside brackets.
        std::size_t hostLen = 0;
        bool inBrackets = false;
        while (hostLen < hostPort.size()) {
          const char h = hostPort[hostLen];
          if (h == ':' && !inBrackets) break;
          if (h == '[') inBrackets = true;
          if (h == ']') inBrackets = false;
          ++hostLen;
        }
        const std::string_view hostText = hostPort.substr(0, hostLen);
        const bool hasPort = hostLen < hostPort.size();
        if (hostText.empty() && (special() || hasPort)) return Error{std::string(kInvalidUrl)};
        // The host is left empty because parseHost appends it straight to href_. Its kind and end
        // are recorded only once it has succeeded.
        writeAuthority(username, password, HostKind::None, {});
        const HostKind kind = parseHost(hostText, !special(), out());
        if (kind == HostKind::None) return Error{std::string(kInvalidUrl)};
        url_.hostKind_ = kind;
        url_.hostEnd_ = url_.authorityEnd_ = size();
        if (hasPort) {
          p = end - (hostPort.size() - hostLen) + 1;
          if (!port(p)) return Error{std::string(kInvalidUrl)};
        } else {
          p = end;
        }
        // Has to follow port(), which may have added ":" and digits to the authority.
        url_.pathStart_ = size();
        state_ = State::PathStart;
        break;
      }

      case State::File:
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
          ++p;
        } else if (base_ && base_->scheme() == "file") {
          copyBaseAuthority();
          copyBasePath();
          if (c == '?') {
            ++p;
            startQuery();
          } else if (c == '#') {
            copyBaseQuery();
            ++p;
            startFragment();
          } else if (c == -1) {
            copyBaseQuery();
            state_ = State::Done;
          } else {
            if (!startsWithDriveLetter(in_.substr(p))) shortenPath();
            else out().resize(url_.pathStart_);
            state_ = State::Path;
          }
        } else {
          writeAuthority({}, {}, HostKind::Empty, {});
          url_.pathStart_ = size();
          state_ = State::Path;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
          ++p;
        } else {
          if (base_ && base_->scheme() == "file") {
            copyBaseAuthority();
            const std::string_view bp = base_->pathname();
            if (!startsWithDriveLetter(in_.substr(p)) && bp.size() >= 3 && isDriveLetter(bp.substr(1, 2), true) &&
                (bp.size() == 3 || bp[3] == '/'))
              out() += bp.substr(0, 3);
          } else {
            writeAuthority({}, {}, HostKind::Empty, {});
            url_.pathStart_ = size();
          }
          state_ = State::Path;
        }
        break;

      case State::FileHost: {
        std::size_t end = p;
        while (end < in_.size() && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' && in_[end] != '#') ++end;
        const std::string_view buffer = in_.substr(p, end - p);
        if (isDriveLetter(buffer)) {
          // "file://C:/..." : the drive letter starts the path and the host stays empty.
          writeAuthority({}, {}, HostKind::Empty, {});
          url_.pathStart_ = size();
          state_ = State::Path;  // p stays at the letter, which opens the first segment
          break;
        }
        writeAuthority({}, {}, HostKind::Empty, {});
        if (!buffer.empty()) {
          const HostKind kind = parseHost(buffer, false, out());
          if (kind == HostKind::None) return Error{std::string(kInvalidUrl)};
          url_.hostKind_ = kind;
          url_.hostEnd_ = url_.authorityEnd_ = size();
          if (url_.hostname() == "localhost") {
            out().resize(url_.hostStart_);
            url_.hostKind_ = HostKind::Empty;
            url_.hostEnd_ = url_.authorityEnd_ = size();
          }
        }
        url_.pathStart_ = size();
        p = end;
        state_ = State::PathStart;
        break;
      }

      case State::PathStart:
        if (special()) {
          if (c == '/' || c == '\\') ++p;
          state_ = State::Path;
        } else if (c == '?') {
          ++p;
          startQuery();
        } else if (c == '#') {
          ++p;
          startFragment();
        } else if (c != -1) {
          if (c == '/') ++p;
          state_ = State::Path;
        } else {
          state_ = State::Done;
        }
        break;

      case State::Path:
        path(p);
        break;

      case State::OpaquePath:
        if (c == '?') {
          ++p;
          startQuery();
        } else if (c == '#') {
          ++p;
          startFragment();
        } else if (c == ' ') {
          // Spaces are kept except one directly before "?" or "#", so "a  ?" becomes "a %20?".
          const int next = at(p + 1);
          if (next == '?' || next == '#') out() += "%20";
          else out().push_back(' ');
          ++p;
        } else if (c != -1) {
          encodeByte(static_cast<char>(c), kSets[0], out());
          ++p;
        } else {
          state_ = State::Done;
        }
        break;

      case State::Query: {
        const ByteSet& set = kSets[static_cast<std::size_t>(special() ? EncodeSet::SpecialQuery : EncodeSet::Query)];
        // Only "#" ends a query, so a further "?" is part of it. Without a "#", find gives npos
        // and min brings that back to the end of the input.
        const std::size_t hashAt = std::min(in_.find('#', p), in_.size());
        appendEncoded(in_.substr(p, hashAt - p), set, out());
        p = hashAt;
        if (p < in_.size()) {
          ++p;
          startFragment();
        } else {
          state_ = State::Done;
        }
        break;
      }

      case State::Fragment:
        // The rest of the input belongs to the fragment, and a second "#" stays as it is because
        // the set does not include it.
        appendEncoded(in_.substr(p), kSets[1], out());
        p = in_.size();
        state_ = State::Done;
        break;

      case State::Done:
        break;
    }
  }
  // A hostless URL whose path begins with an empty segment gets "/." so that it does not read as an authority.
  if (!url_.hasHost() && !url_.opaquePath_ && path().size() > 1 && path()[0] == '/' && path()[1] == '/') {
    out().insert(url_.pathStart_, "/.");
    url_.pathStart_ += 2;
    if (url_.queryStart_) url_.queryStart_ += 2;
    if (url_.fragmentStart_) url_.fragmentStart_ += 2;
  }
  // url_ is a member, so without std::move it would be copied.
  return std::move(url_);
}

void UrlParser::path(std::size_t& p) {
  const ByteSet& set = kSets[static_cast<std::size_t>(EncodeSet::Path)];
  while (true) {
    // Each pass handles one segment. It is written with its "/" first and judged afterwards, and
    // segStart is the point to cut back to when it proves to be a dot segment.
    const std::uint32_t segStart = size();
    out().push_back('/');
    const std::uint8_t endClass = special() ? kEndSpecial : kEnd;
    std::size_t end = p;
    while (end < in_.size() && !(classOf(in_[end]) & endClass)) ++end;
    appendEncoded(in_.substr(p, end - p), set, out());
    p = end;
    const int c = at(p);
    // Views href_, so it is stale after a resize; the branches below test it first and do not use
    // it once they have cut the string.
    const std::string_view seg = std::string_view(out()).substr(segStart + 1);
    const bool slash = slashLike(c);
    if (isDoubleDot(seg)) {
      // Removes the ".." itself, then the segment before it: "/a/b/.." goes to "/a/b" and on to
      // "/a". At the end of the path a "/" is added, giving "/a/"; when a slash follows in the
      // input, the next pass writes it instead.
      out().resize(segStart);
      shortenPath();
      if (!slash) out().push_back('/');
    } else if (isSingleDot(seg)) {
      out().resize(segStart);
      if (!slash) out().push_back('/');
    } else if (fileScheme() && segStart == url_.pathStart_ && isDriveLetter(seg)) {
      // segStart is the "/", so the letter is at + 1 and its ":" or "|" at + 2; "/C|" becomes
      // "/C:". This is done for the first segment only.
      out()[segStart + 2] = ':';
    }
    if (slash) {
      ++p;
      continue;
    }
    if (c == '?') {
      ++p;
      startQuery();
    } else if (c == '#') {
      ++p;
      startFragment();
    } else {
      state_ = State::Done;
    }
    return;
  }
}

// Reads the digits after ":" up to the end of the authority. An empty port is no port.
bool UrlParser::port(std::size_t& p) {
  // Leaves p on the byte that ends the port, where State::PathStart goes on.
  std::uint32_t value = 0;
  bool any = false;
  int c;
  while ((c = at(p)) != -1 && !slashLike(c) && c != '?' && c != '#') {
    if (!isDigit(static_cast<char>(c))) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit also bounds the sum: it cannot pass 65535 * 10 + 9 = 655359,
    // however many digits follow. Leading zeros do no harm, and "0080" is 80.
    if (value > 65535) return false;
    any = true;
    ++p;
  }
  if (any && static_cast<int>(value) != defaultPort(url_.scheme())) {
    url_.port_ = static_cast<std::int32_t>(value);
    out().push_back(':');
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out().append(buf, r.ptr);
    url_.authorityEnd_ = size();
  }
  return true;
}

namespace {
constexpr bool isC0OrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool isTabOrNewline(char c) { return c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

Result<Url> Url::parse(std::string_view input, const Url* base) {
  while (!input.empty() && isC0OrSpace(input.front())) input.remove_prefix(1);
  while (!input.empty() && isC0OrSpace(input.back())) input.remove_suffix(1);
  // One pass over the bytes decides whether the input can be parsed in place. Only text with tabs
  // or newlines, or with invalid UTF-8, pays for a copy.
  std::uint8_t classes = 0;
  for (char c : input) classes |= classOf(c);
  if (!(classes & kTabOrNewline) && (!(classes & kHighByte) || isValidUtf8(input)))
    return UrlParser(input, base).run();
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input)
    if (!isTabOrNewline(c)) cleaned.push_back(c);
  // Comes after the tabs and newlines are gone, so that a UTF-8 sequence they had split is whole
  // again and not replaced.
  cleaned = toValidUtf8(cleaned);
  return UrlParser(cleaned, base).run();
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // The parsed base is a local that lives until the second parse has returned. If the base is
  // invalid its error is returned, even when the input is a complete URL by itself.
  auto b = parse(base);
  if (!b) return b.error();
  return parse(input, &*b);
}

std::optional<std::uint16_t> Url::port() const noexcept {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::optional<std::string_view> Url::query() const noexcept {
  if (!queryStart_) return std::nullopt;
  return view(queryStart_ + 1, fragmentStart_ ? fragmentStart_ : href_.size());
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (!fragmentStart_) return std::nullopt;
  return view(fragmentStart_ + 1, href_.size());
}

std::string_view Url::search() const noexcept {
  const auto q = query();
  if (!q || q->empty()) return {};
  // Starts at the "?" itself and covers it and the query text, hence the + 1.
  return view(queryStart_, queryStart_ + 1 + q->size());
}

std::string_view Url::hash() const noexcept {
  const auto f = fragment();
  if (!f || f->empty()) return {};
  return view(fragmentStart_, href_.size());
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  // Only schemes with a default port have an origin made of scheme, host and port.
  if (s == "file" || defaultPort(s) == -1) return "null";
  std::string out;
  out.reserve(authorityEnd_);
  out += s;
  out += "://";
  out += hostAndPort();
  return out;
}

}  // namespace quarvel
