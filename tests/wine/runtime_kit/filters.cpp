/*
 * Keeps one web view's filters in a list and tests a request against them until one lets it
 * through. The request's address is normalised once, cheap checks of context, source kind and
 * frame come next, and the glob match comes last. Patterns are compared as given, so they must
 * spell scheme and host in lower case to match them.
 */
#include "filters.hpp"

#include <cwctype>

namespace runtime_kit {

bool wildcardMatch(std::wstring_view pattern, std::wstring_view text) {
  // Backtracking over the last star: linear for the patterns filters use.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = ++p;
      resume = t;
      continue;
    }
    if (p < pattern.size()) {
      wchar_t want = pattern[p];
      std::size_t width = 1;
      // A backslash before any other character is an ordinary one and matches itself.
      const bool escaped = want == L'\\' && p + 1 < pattern.size() && (pattern[p + 1] == L'*' || pattern[p + 1] == L'?');
      if (escaped) {
        want = pattern[p + 1];
        width = 2;
      }
      if ((!escaped && want == L'?') || want == text[t]) {
        p += width;
        ++t;
        continue;
      }
    }
    if (star == std::wstring_view::npos) return false;
    // Lets the last star take one more character and tries again. For *ab against aab, the first a
    // matches but the second is not b, so the star takes the first a and ab matches the rest.
    p = star;
    t = ++resume;
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

std::wstring normalisedUri(std::wstring_view uri) {
  std::wstring out(uri.substr(0, uri.find(L'#')));
  const std::size_t colon = out.find(L':');
  if (colon == std::wstring::npos) return out;
  for (std::size_t i = 0; i < colon; ++i) out[i] = static_cast<wchar_t>(std::towlower(out[i]));
  if (out.compare(colon, 3, L"://") != 0) return out;
  const std::size_t host = colon + 3;
  std::size_t end = out.find_first_of(L"/?", host);
  if (end == std::wstring::npos) end = out.size();
  const std::size_t at = out.rfind(L'@', end);
  for (std::size_t i = at != std::wstring::npos && at >= host ? at + 1 : host; i < end; ++i)
    out[i] = static_cast<wchar_t>(std::towlower(out[i]));
  if (end == out.size() || out[end] == L'?') out.insert(end, 1, L'/');
  return out;
}

HRESULT Filters::add(const wchar_t* uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  list_.push_back({uri ? uri : L"", context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false});
  return S_OK;
}

HRESULT Filters::add(const wchar_t* uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  if (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE) return E_INVALIDARG;
  list_.push_back({uri ? uri : L"", context, kinds, true});
  return S_OK;
}

bool Filters::cover(std::wstring_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, RequestSource source) const {
  const std::wstring normal = normalisedUri(uri);
  for (const Filter& f : list_) {
    if (f.uri.empty()) continue;  // a null or empty URI matches nothing
    if (f.context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL && f.context != context) continue;
    // The kinds are a bit mask, so one shared bit is enough.
    if (!(static_cast<unsigned>(f.kinds) & static_cast<unsigned>(source.kind))) continue;
    if (!f.frameWide && source.frame == Frame::CrossOrigin) continue;
    if (wildcardMatch(f.uri, normal)) return true;
  }
  return false;
}

}  // namespace runtime_kit
