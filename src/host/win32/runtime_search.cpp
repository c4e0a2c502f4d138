/*
 * Settles which WebView2 runtime to look for by working on text and numbers alone. Resolving takes
 * each setting separately from the first source that has a non-empty value, falls back to the
 * app's arguments, and turns the channel list into a mask. The resulting search then lists that
 * mask's channels in order. The version functions split dotted text into numbers and judge an
 * installed runtime against the minimum. No state is shared between calls.
 */
#include "host/win32/runtime_search.hpp"

#include <algorithm>
#include <optional>

namespace quarvel::win32 {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The number a text starts with, as C's strtol reads it (blanks, a sign, then digits; none without a digit).
std::optional<long long> leadingNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\v' || text.front() == '\f'))
    text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  long long n = 0;
  // The cap is applied after each digit, so n * 10 cannot overflow however long the text is, and a
  // capped number can never come back to 1.
  for (; !text.empty() && text.front() >= '0' && text.front() <= '9'; text.remove_prefix(1))
    n = std::min(n * 10 + (text.front() - '0'), 1LL << 40);  // enough to tell 1 from anything else
  return negative ? -n : n;
}

// The first source that sets the value.
template <class Member>
const std::optional<std::string>* firstSet(const std::vector<RuntimeOverrides>& sources, Member member) {
  // The reference matters: the returned pointer leads into `sources`, so it is valid only as long
  // as that vector is unchanged.
  for (const RuntimeOverrides& source : sources)
    if (const auto& value = source.*member; value && !value->empty()) return &value;
  return nullptr;
}

// The dotted numbers of a version, or none when it has anything else (or a number too large to compare).
std::optional<std::vector<unsigned long>> versionNumbers(std::string_view version) {
  std::vector<unsigned long> numbers;
  std::size_t start = 0;
  while (true) {
    // find gives npos after the last dot, and the min turns that into the end of the text.
    const std::size_t end = std::min(version.find('.', start), version.size());
    const std::string_view part = version.substr(start, end - start);
    // Nine digits at most keep n within a 32-bit unsigned long. The empty check turns away "",
    // "1..2" and "86.", whose last part starts at the end of the text.
    if (part.empty() || part.size() > 9) return std::nullopt;
    unsigned long n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    numbers.push_back(n);
    if (end == version.size()) return numbers;
    start = end + 1;
  }
}

}  // namespace

std::vector<ReleaseChannel> RuntimeSearch::channelOrder() const {
  std::vector<ReleaseChannel> order;
  for (unsigned i = 0; i < 4; ++i) {
    // With mask 5 and least stable first, i = 1 gives channel 2 and i = 3 gives channel 0, so the
    // order is Dev, Stable. Bits above 3 are ignored.
    const unsigned channel = leastStableFirst ? 3 - i : i;
    if (releaseChannels & (1u << channel)) order.push_back(static_cast<ReleaseChannel>(channel));
  }
  return order;
}

RuntimeSearch resolveRuntimeSearch(std::string userDataFolder, unsigned releaseChannels, bool leastStableFirst,
                                   const std::vector<RuntimeOverrides>& sources) {
  RuntimeSearch search;
  if (const auto* folder = firstSet(sources, &RuntimeOverrides::browserExecutableFolder)) search.fixedFolder = **folder;
  const auto* folder = firstSet(sources, &RuntimeOverrides::userDataFolder);
  search.userDataFolder = folder ? **folder : std::move(userDataFolder);
  const auto* channels = firstSet(sources, &RuntimeOverrides::releaseChannels);
  // An override replaces the app's mask and is not merged with it; a list such as "7" leaves 0,
  // for which channelOrder is empty.
  search.releaseChannels = channels ? parseReleaseChannels(**channels) : releaseChannels;
  // Microsoft's loader looks at the older preference only when no search kind is set (measured with both policies).
  const auto* kind = firstSet(sources, &RuntimeOverrides::channelSearchKind);
  if (!kind) kind = firstSet(sources, &RuntimeOverrides::releaseChannelPreference);
  // An empty optional never equals 1, so a text without a leading number means most stable first,
  // even when the app asked for the opposite.
  search.leastStableFirst = kind ? leadingNumber(**kind) == 1 : leastStableFirst;
  return search;
}

unsigned parseReleaseChannels(std::string_view list) {
  unsigned mask = 0;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = trimmed(list.substr(0, comma));
    const bool digits = !item.empty() && item.find_first_not_of("0123456789") == std::string_view::npos;
    if (!item.empty() && !digits) {
      mask |= 1u << static_cast<unsigned>(ReleaseChannel::Stable);
    } else if (digits) {
      // Dropping leading zeros lets the length test below judge a number of any size without
      // converting it: "002" becomes "2" and sets bit 2, "10" keeps two digits and names nothing,
      // and "00" becomes empty, which stands for channel 0.
      const std::size_t significant = std::min(item.find_first_not_of('0'), item.size());
      const std::string_view number = item.substr(significant);
      if (number.size() <= 1 && (number.empty() || number[0] <= '3'))
        mask |= 1u << static_cast<unsigned>(number.empty() ? 0 : number[0] - '0');
    }
    // The check comes after the entry is handled, so the text behind the last comma still counts.
    if (comma == std::string_view::npos) return mask;
    list.remove_prefix(comma + 1);
  }
}

std::optional<int> compareRuntimeVersions(std::string_view a, std::string_view b) {
  const auto x = versionNumbers(a), y = versionNumbers(b);
  if (!x || !y) return std::nullopt;
  for (std::size_t i = 0; i < std::max(x->size(), y->size()); ++i) {
    const unsigned long p = i < x->size() ? (*x)[i] : 0, q = i < y->size() ? (*y)[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

bool isUsableRuntimeVersion(std::string_view version) {
  // An uninstalled runtime leaves "0.0.0.0" or nothing behind, which the minimum turns away with the old ones.
  const auto order = compareRuntimeVersions(version, kMinimumRuntimeVersion);
  // The first test asks whether there is a result, not whether it is nonzero: an equal version
  // gives 0 and is accepted, while text that is no version is refused.
  return order && *order >= 0;
}

std::string_view releaseChannelName(ReleaseChannel channel) {
  switch (channel) {
    case ReleaseChannel::Stable: return "";
    case ReleaseChannel::Beta: return "beta";
    case ReleaseChannel::Dev: return "dev";
    case ReleaseChannel::Canary: return "canary";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

}  // namespace quarvel::win32
