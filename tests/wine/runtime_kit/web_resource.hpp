#pragma once
// A web resource request as the runtimes raise it, and the program's answer: the request with its headers
// (ICoreWebView2WebResourceRequest, ICoreWebView2HttpRequestHeaders and ICoreWebView2HttpHeadersCollectionIterator
// on learn.microsoft.com/microsoft-edge/webview2/reference/win32/), the response the environment makes
// (ICoreWebView2Environment::CreateWebResourceResponse, ICoreWebView2WebResourceResponse), and the event's arguments
// with their deferral (ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2Deferral).
#include "com_kit.hpp"

#include <WebView2.h>

#include <functional>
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
  std::string reason, headers, body;  // the headers as the program gave them, one "name: value" a line; the
                                      // body once the content stream has been read
  bool hasContent = false;            // a content stream was given, even an empty one
  IStream* content = nullptr;         // the program's stream, held until the event is over and it has been read
  ~Response();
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

/// ICoreWebView2Environment::CreateWebResourceResponse: the content stream is held, not read.
Response* makeResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers);

/// Reads the content stream of the response the event ended with, as WebView2 reads it: once the event is over
/// ("Stream must have all the content data available by the time the WebResourceRequested event deferral of this
/// response is completed"), from its current position until Read gives no more ("IStream semantics apply"), on a
/// thread of the runtime's own rather than the UI thread ("Stream should be agile or be created from a background
/// thread to prevent performance impact to the UI thread": ICoreWebView2WebResourceResponse::get_Content). An
/// agile stream is read there directly; any other through COM's marshalling, its calls carried to the thread of
/// its apartment. `post` runs a function later on the runtime's thread (it is called from the reading thread);
/// `done` runs there once the body is in `response->body`, or at once when there is no stream to read.
void readResponseBody(RequestArgs* a, void (*post)(std::function<void()>), std::function<void()> done);

/// A stream over a copy of `bytes`, or null when no memory is left.
IStream* memoryStream(const std::string& bytes);

}  // namespace runtime_kit
