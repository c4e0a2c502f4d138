#pragma once
// The WebResourceRequested filters of one web view, and which requests they let the event see, as WebView2.idl
// documents them:
// - ICoreWebView2::AddWebResourceRequestedFilter "is deprecated and does not behave as expected for iframes. It
//   will cause the WebResourceRequested event to fire only for the main frame and its same-origin iframes"; it
//   knows no source kinds, so it sees documents' requests alone (the source kinds came with
//   ICoreWebView2_22 so that shared and service workers could be seen at all);
// - ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds "will let the event to fire for all
//   iframes on the document", for the source kinds of its mask, and "returns E_INVALIDARG if requestSourceKinds
//   equals to zero";
// - for both, the URI is "a glob style wildcard string in which a `*` matches zero or more characters and a `?`
//   matches exactly one character", escaped "using a backslash just before the wildcard character"; it is matched
//   "over the URI as a whole string", "after the URI has been normalized, any URI fragment has been removed"; a
//   null URI "matches no URIs"; the resource context must be the request's, or
//   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL.
// A request no filter covers is not raised at all: the runtime sends it to the network as it is. Non-ASCII host
// names (converted to punycode before the comparison) are not modelled: no test request carries one.
#include <WebView2.h>

#include <string>
#include <string_view>
#include <vector>

namespace runtime_kit {

/// The frame a request comes from, as seen from the web view's main frame.
enum class Frame { Main, SameOrigin, CrossOrigin };

struct RequestSource {
  Frame frame = Frame::Main;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
};

/// Whether `text` matches the glob `pattern` as a whole.
bool wildcardMatch(std::wstring_view pattern, std::wstring_view text);

/// The form filters are compared with: the fragment removed, the scheme and host in lower case, and "/" for the
/// empty path of an address with a host.
std::wstring normalisedUri(std::wstring_view uri);

class Filters {
 public:
  /// AddWebResourceRequestedFilter.
  HRESULT add(const wchar_t* uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  /// AddWebResourceRequestedFilterWithRequestSourceKinds.
  HRESULT add(const wchar_t* uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
              COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds);
  /// Whether a request for `uri` in `context` from `source` raises WebResourceRequested.
  bool cover(std::wstring_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, RequestSource source) const;

 private:
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
    bool frameWide;  // added with source kinds: every frame's requests, not only the main frame's origin
  };
  std::vector<Filter> list_;
};

}  // namespace runtime_kit
