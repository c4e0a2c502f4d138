#pragma once
// A web resource request as the runtimes raise it, and the program's answer: the request with its headers
// (ICoreWebView2WebResourceRequest, ICoreWebView2HttpRequestHeaders and ICoreWebView2HttpHeadersCollectionIterator
// on learn.microsoft.com/microsoft-edge/webview2/reference/win32/), the response the environment makes
// (ICoreWebView2Environment::CreateWebResourceResponse, ICoreWebView2WebResourceResponse), and the event's arguments
// with their deferral (ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2Deferral).
#include "com_kit.hpp"

#include <WebView2.h>

#include <string>
#include <utility>
#include <vector>

namespace runtime_kit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestHeaders : Object {
  HeaderList headers;  // in the order the request carries them
};

struct Request : Object {
  std::string method, uri, body;
  RequestHeaders* headers = nullptr;  // owned
  HRESULT uriFailure = S_OK;          // what get_Uri answers instead, where a step has it fail
  ~Request() { releaseOwned(headers); }
};

struct Response : Object {
  int status = 0;
  std::string reason, headers, body;  // the headers as the program gave them, one "name: value" a line
  bool hasContent = false;            // a content stream was given, even an empty one
};

struct RequestArgs : Object {
  Request* request = nullptr;    // owned
  Response* response = nullptr;  // the one put_Response set, owned
  int number = 0;                // the runtime's count of requests, for its log
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
  bool deferred = false;  // GetDeferral was called
  bool finished = false;  // the event is over: it returned without a deferral, or its deferral completed
  HRESULT requestFailure = S_OK, deferralFailure = S_OK;  // what get_Request, GetDeferral answer instead
  /// The runtime's part, when put_Response set a response and when the deferral completed; either may be null.
  void (*onResponse)(RequestArgs*) = nullptr;
  void (*onCompleted)(RequestArgs*) = nullptr;
  ~RequestArgs() {
    releaseOwned(request);
    releaseOwned(response);
  }
};

struct Deferral : Object {
  RequestArgs* args = nullptr;  // owned
  ~Deferral() { releaseOwned(args); }
};

extern const ICoreWebView2WebResourceRequestedEventArgsVtbl requestArgsVtbl;

/// A request with its headers, ready to be handed to a WebResourceRequested handler.
Request* makeRequest(std::string method, std::string uri, HeaderList headers, std::string body);

/// The event's arguments for `request`, which they then own. T may add the runtime's own state.
template <class T = RequestArgs>
T* makeRequestArgs(Request* request) {
  auto* a = make<T>(&requestArgsVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2WebResourceRequestedEventArgs)});
  a->request = request;
  return a;
}

/// Ends the event when its handler has returned: true (and `finished`) unless a deferral holds it open.
bool endOfEvent(RequestArgs* a);

/// ICoreWebView2Environment::CreateWebResourceResponse: the content stream read from its start.
Response* makeResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers);

/// A stream over a copy of `bytes`, or null when no memory is left.
IStream* memoryStream(const std::string& bytes);

}  // namespace runtime_kit
