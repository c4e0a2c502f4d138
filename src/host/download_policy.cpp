#include "host/download_policy.hpp"

#include "base/url.hpp"

namespace quarvel {

namespace {

// An address's origin; an address that does not parse, and an opaque origin, stand for no site at all: they
// match nothing, not even themselves.
std::optional<std::string> originOf(std::string_view address) {
  auto url = Url::parse(address);
  if (!url) return std::nullopt;
  std::string origin = url->origin();
  if (origin == "null") return std::nullopt;
  return origin;
}

}  // namespace

AutomaticDownloads::Verdict AutomaticDownloads::asked(const Asked& d) {
  const auto top = originOf(d.topPage);
  if (d.userGesture) return Verdict::Start;
  // A frame that does not say where it comes from is taken for one of another origin.
  const auto from = d.initiator ? originOf(*d.initiator) : std::nullopt;
  const bool sameOrigin = top && from ? *top == *from : !d.fromFrame && !d.initiator;
  if (!sameOrigin || !top) return Verdict::Refuse;
  if (*top != page_) pageShown(d.topPage);
  if (const auto it = answers_.find(*top); it != answers_.end()) return it->second ? Verdict::Start : Verdict::Refuse;
  if (!ownUsed_) {
    ownUsed_ = true;
    return Verdict::Start;
  }
  question_ = *top;
  return Verdict::Hold;
}

bool AutomaticDownloads::pageShown(std::string_view address) {
  page_ = originOf(address).value_or("");
  ownUsed_ = false;
  if (question_ && *question_ != page_) {
    question_.reset();
    return true;
  }
  return false;
}

void AutomaticDownloads::answered(bool allow) {
  if (!question_) return;
  answers_[*question_] = allow;
  question_.reset();
}

}  // namespace quarvel
