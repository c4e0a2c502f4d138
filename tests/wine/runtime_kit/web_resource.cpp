/*
 * Builds the COM objects around one intercepted request and reads back the body of the response it
 * is given. The event arguments tie them together: they hand out the request, keep the response,
 * and carry the finished flag that put_Response, Complete and endOfEvent share. An event ends
 * once, in endOfEvent when no deferral was taken and otherwise in Complete. A response's stream is
 * only stored when it arrives; readResponseBody drains it on a thread of its own and posts the
 * result back. Each step is traced under the request's number.
 */
#define CINTERFACE
#define COBJMACROS
#include "web_resource.hpp"

#include <memory>
#include <thread>

#include "text.hpp"

#include <cstring>

namespace runtime_kit {

using runtime_text::escape;
using runtime_text::narrow;
using runtime_text::taskString;
using runtime_text::widen;

namespace {

// A position in its own copy of the headers, valid from 0 up to the size, which stands for the
// end.
struct HeadersIterator : Object {
  HeaderList headers;
  std::size_t at = 0;
};

std::string number(const RequestArgs* a) { return std::to_string(a->number); }

// "TRUE when the iterator has not run out of headers"; GetCurrentHeader past the end has no header to give.
const ICoreWebView2HttpHeadersCollectionIteratorVtbl iteratorVtbl = [] {
  auto v = stubbed<ICoreWebView2HttpHeadersCollectionIteratorVtbl>();
  v.GetCurrentHeader = guarded("GetCurrentHeader", [](ICoreWebView2HttpHeadersCollectionIterator* This, LPWSTR* name,
                                                      LPWSTR* value) -> HRESULT {
    auto* i = self<HeadersIterator>(This);
    // Past the end neither output is written.
    if (i->at >= i->headers.size()) return E_INVALIDARG;
    *name = taskString(widen(i->headers[i->at].first));
    *value = taskString(widen(i->headers[i->at].second));
    return S_OK;
  });
  v.get_HasCurrentHeader = guarded("get_HasCurrentHeader", [](ICoreWebView2HttpHeadersCollectionIterator* This,
                                                              BOOL* has) -> HRESULT {
    auto* i = self<HeadersIterator>(This);
    *has = i->at < i->headers.size();
    return S_OK;
  });
  v.MoveNext = guarded("MoveNext", [](ICoreWebView2HttpHeadersCollectionIterator* This, BOOL* has) -> HRESULT {
    auto* i = self<HeadersIterator>(This);
    // The position stops at the size, so further calls keep answering FALSE. With two headers it
    // goes from 0 to 1 (TRUE), then to 2 (FALSE), and stays at 2.
    if (i->at < i->headers.size()) ++i->at;
    *has = i->at < i->headers.size();
    return S_OK;
  });
  return v;
}();

// Header names match without regard to case, as HTTP's do.
const ICoreWebView2HttpRequestHeadersVtbl headersVtbl = [] {
  auto v = stubbed<ICoreWebView2HttpRequestHeadersVtbl>();
  v.GetIterator = guarded("GetIterator", [](ICoreWebView2HttpRequestHeaders* This,
                                            ICoreWebView2HttpHeadersCollectionIterator** out) -> HRESULT {
    auto* it = make<HeadersIterator>(&iteratorVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2HttpHeadersCollectionIterator)});
    // Copied, so the iterator goes on working after the request and its headers are released.
    it->headers = self<RequestHeaders>(This)->headers;
    *out = as<ICoreWebView2HttpHeadersCollectionIterator>(it);
    return S_OK;
  });
  v.GetHeader = guarded("GetHeader", [](ICoreWebView2HttpRequestHeaders* This, LPCWSTR name, LPWSTR* value) -> HRESULT {
    // A null name becomes an empty string here and is then looked up like any other.
    const std::string wanted = narrow(name);
    // The first match wins where a name occurs more than once.
    for (const auto& [n, v] : self<RequestHeaders>(This)->headers)
      if (_stricmp(n.c_str(), wanted.c_str()) == 0) {
        *value = taskString(widen(v));
        return S_OK;
      }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  });
  v.Contains = guarded("Contains", [](ICoreWebView2HttpRequestHeaders* This, LPCWSTR name, BOOL* out) -> HRESULT {
    const std::string wanted = narrow(name);
    *out = FALSE;
    for (const auto& header : self<RequestHeaders>(This)->headers)
      if (_stricmp(header.first.c_str(), wanted.c_str()) == 0) *out = TRUE;
    return S_OK;
  });
  return v;
}();

// get_Content gives no stream for a request without a body.
const ICoreWebView2WebResourceRequestVtbl requestVtbl = [] {
  auto v = stubbed<ICoreWebView2WebResourceRequestVtbl>();
  v.get_Uri = guarded("get_Uri", [](ICoreWebView2WebResourceRequest* This, LPWSTR* out) -> HRESULT {
    auto* r = self<Request>(This);
    *out = nullptr;
    // A failure code stored in the request is answered in place of the address, with the output
    // already null.
    if (FAILED(r->uriFailure)) return r->uriFailure;
    *out = taskString(widen(r->uri));
    return S_OK;
  });
  v.get_Method = guarded("get_Method", [](ICoreWebView2WebResourceRequest* This, LPWSTR* out) -> HRESULT {
    *out = taskString(widen(self<Request>(This)->method));
    return S_OK;
  });
  v.get_Content = guarded("get_Content", [](ICoreWebView2WebResourceRequest* This, IStream** out) -> HRESULT {
    // Each call with a body makes a new stream that starts at the first byte, so two readers do
    // not share a position.
    const std::string& body = self<Request>(This)->body;
    *out = nullptr;
    if (body.empty()) return S_OK;
    *out = memoryStream(body);
    return *out ? S_OK : E_OUTOFMEMORY;
  });
  v.get_Headers = guarded("get_Headers", [](ICoreWebView2WebResourceRequest* This,
                                            ICoreWebView2HttpRequestHeaders** out) -> HRESULT {
    RequestHeaders* h = self<Request>(This)->headers;
    // The caller will release what it is given, while the request keeps its own reference; without
    // this count the headers would go too early.
    addRef(h);
    *out = as<ICoreWebView2HttpRequestHeaders>(h);
    return S_OK;
  });
  return v;
}();

const ICoreWebView2WebResourceResponseVtbl responseVtbl = [] {
  auto v = stubbed<ICoreWebView2WebResourceResponseVtbl>();
  v.get_StatusCode = guarded("get_StatusCode", [](ICoreWebView2WebResourceResponse* This, int* out) -> HRESULT {
    *out = self<Response>(This)->status;
    return S_OK;
  });
  v.get_ReasonPhrase = guarded("get_ReasonPhrase", [](ICoreWebView2WebResourceResponse* This, LPWSTR* out) -> HRESULT {
    *out = taskString(widen(self<Response>(This)->reason));
    return S_OK;
  });
  return v;
}();

// "Complete should only be run once for each deferral taken": a second call, or one after the event is over,
// answers E_UNEXPECTED.
const ICoreWebView2DeferralVtbl deferralVtbl = [] {
  auto v = stubbed<ICoreWebView2DeferralVtbl>();
  v.Complete = guarded("Complete", [](ICoreWebView2Deferral* This) -> HRESULT {
    // GetDeferral counted a reference to the arguments, so they are still there when the program
    // completes long after the handler returned.
    RequestArgs* a = self<Deferral>(This)->args;
    if (a->finished) {
      trace("request " + number(a) + " completed twice");
      return E_UNEXPECTED;
    }
    // Set before the callback, so a Complete or put_Response made from inside it is already
    // refused.
    a->finished = true;
    trace("request " + number(a) + " deferral completed");
    if (a->onCompleted) a->onCompleted(a);
    return S_OK;
  });
  return v;
}();

}  // namespace

// A response set once the event is over would reach no one: put_Response then answers E_UNEXPECTED.
const ICoreWebView2WebResourceRequestedEventArgsVtbl requestArgsVtbl = [] {
  auto v = stubbed<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
  v.get_Request = guarded("get_Request", [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                            ICoreWebView2WebResourceRequest** out) -> HRESULT {
    auto* a = self<RequestArgs>(This);
    *out = nullptr;
    if (FAILED(a->requestFailure)) return a->requestFailure;
    addRef(a->request);
    *out = as<ICoreWebView2WebResourceRequest>(a->request);
    return S_OK;
  });
  v.put_Response = guarded("put_Response", [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                              ICoreWebView2WebResourceResponse* response) -> HRESULT {
    auto* a = self<RequestArgs>(This);
    // Refused before anything is touched: the earlier response and the reference counts stay as
    // they were.
    if (a->finished) return E_UNEXPECTED;
    auto* r = self<Response>(response);
    // The new reference is taken before the old one is dropped. Setting the same response twice
    // could otherwise destroy it in between.
    if (r) addRef(r);
    releaseOwned(std::exchange(a->response, r));
    if (r) {
      const std::string n = number(a);
      trace("response " + n + " status=" + std::to_string(r->status) + " reason=" + r->reason);
      trace("response " + n + " headers=" + escape(r->headers));
      // Only a missing body can be reported now. The size of a stream is known once
      // readResponseBody has read it to the end, and that writes the body line instead.
      if (!r->hasContent) trace("response " + n + " body=0 none");
    }
    // Runs after the response is in place, so the callback can read it from the arguments.
    if (a->onResponse) a->onResponse(a);
    return S_OK;
  });
  v.GetDeferral = guarded("GetDeferral", [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                            ICoreWebView2Deferral** out) -> HRESULT {
    auto* a = self<RequestArgs>(This);
    *out = nullptr;
    // Leaves before the deferred flag is set, so endOfEvent still closes the event as if no
    // deferral had been asked for.
    if (FAILED(a->deferralFailure)) return a->deferralFailure;
    auto* d = make<Deferral>(&deferralVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2Deferral)});
    d->args = a;
    addRef(a);
    // Never set back here: from now on endOfEvent answers false and the event is left for Complete
    // to end.
    a->deferred = true;
    trace("request " + number(a) + " deferral taken");
    *out = as<ICoreWebView2Deferral>(d);
    return S_OK;
  });
  v.get_ResourceContext = guarded("get_ResourceContext", [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) -> HRESULT {
    *out = self<RequestArgs>(This)->context;
    return S_OK;
  });
  return v;
}();

Request* makeRequest(std::string method, std::string uri, HeaderList headers, std::string body) {
  auto* r = make<Request>(&requestVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2WebResourceRequest)});
  r->method = std::move(method);
  r->uri = std::move(uri);
  r->body = std::move(body);
  // The headers are a COM object with a count of their own, so a program may keep them apart from
  // the request.
  r->headers = make<RequestHeaders>(&headersVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2HttpRequestHeaders)});
  r->headers->headers = std::move(headers);
  return r;
}

// Answers true only when this call ends the event. False means that a deferral was taken or that
// the event had already ended, so a second call answers false as well.
bool endOfEvent(RequestArgs* a) {
  if (a->deferred || a->finished) return false;
  a->finished = true;
  return true;
}

// The stream is kept with a reference of its own and not read here. A null reason or null headers
// become empty strings.
Response* makeResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers) {
  auto* r = make<Response>(&responseVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2WebResourceResponse)});
  r->status = status;
  r->reason = narrow(reason);
  r->headers = narrow(headers);
  r->hasContent = content != nullptr;
  r->content = content;
  if (content) content->lpVtbl->AddRef(content);
  return r;
}

// Gives back the reference makeResponse took on the stream.
Response::~Response() {
  if (content) content->lpVtbl->Release(content);
}

namespace {

// The free-threaded marshaller's class: a stream that marshals through it may be called from any thread.
constexpr CLSID kFreeThreadedMarshaler = {0x0000033A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Tells whether the stream may be called directly from another thread. It either carries the agile
// marker or names the free-threaded marshaller as the class that would unmarshal it within the
// process.
bool agile(IStream* stream) {
  IUnknown* marker = nullptr;
  if (SUCCEEDED(stream->lpVtbl->QueryInterface(stream, IID_IAgileObject, reinterpret_cast<void**>(&marker)))) {
    // Only the answer to the query matters, so the reference that came with it goes back at once.
    marker->lpVtbl->Release(marker);
    return true;
  }
  IMarshal* marshal = nullptr;
  // Without a marshaller of its own the stream gets COM's standard one, which ties it to its
  // apartment.
  if (FAILED(stream->lpVtbl->QueryInterface(stream, IID_IMarshal, reinterpret_cast<void**>(&marshal)))) return false;
  CLSID unmarshaller{};
  const bool free = SUCCEEDED(marshal->lpVtbl->GetUnmarshalClass(marshal, IID_IStream, stream, MSHCTX_INPROC, nullptr,
                                                                  MSHLFLAGS_NORMAL, &unmarshaller)) &&
                    IsEqualCLSID(unmarshaller, kFreeThreadedMarshaler);
  marshal->lpVtbl->Release(marshal);
  return free;
}

}  // namespace

// Calls done on every path: at once, on the caller's stack, when there is no content or it cannot
// be marshalled, and otherwise from the function given to post. That post is called on the reading
// thread, so it has to accept calls from there.
void readResponseBody(RequestArgs* a, void (*post)(std::function<void()>), std::function<void()> done) {
  Response* r = a->response;
  if (!r || !r->content) return done();
  const std::string n = number(a);
  const bool direct = agile(r->content);
  IStream* marshalled = nullptr;
  if (direct) {
    // The reading thread releases the stream when it has finished, whichever way it got it, so the
    // direct way needs a reference to give away.
    r->content->lpVtbl->AddRef(r->content);
  } else if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IStream, reinterpret_cast<IUnknown*>(r->content),
                                                          &marshalled))) {
    trace("response " + n + " content cannot be handed to another thread");
    return done();
  }
  addRef(a);  // the event's arguments stay until the body is in
  IStream* given = direct ? r->content : marshalled;
  std::thread([a, r, n, direct, given, post, done = std::move(done)]() mutable {
    // The thread must have joined an apartment before it can unmarshal the stream.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IStream* stream = given;
    // Uses up the marshalling stream and gives a proxy. Each Read then runs in the stream's own
    // apartment; if that is single-threaded, its thread must keep pumping messages or the read
    // waits for good.
    if (!direct && FAILED(CoGetInterfaceAndReleaseStream(given, IID_IStream, reinterpret_cast<void**>(&stream))))
      stream = nullptr;
    // Shared, because std::function needs a callable it can copy, and copies of the pointer do not
    // copy the body.
    auto body = std::make_shared<std::string>();
    bool failed = stream == nullptr;
    if (stream) {
      char chunk[65536];
      for (;;) {
        ULONG got = 0;
        // A short read is not the end; only zero bytes or a failure is. A body of 150000 bytes may
        // come as 65536, 65536 and 18928, and then 0.
        const HRESULT hr = stream->lpVtbl->Read(stream, chunk, sizeof chunk, &got);
        // What was read before the failure is kept and still becomes the body, with the failure
        // noted in the trace.
        if (FAILED(hr)) failed = true;
        if (FAILED(hr) || got == 0) break;
        body->append(chunk, got);
      }
      // Released before CoUninitialize, as a proxy must not outlive the apartment it was
      // unmarshalled in.
      stream->lpVtbl->Release(stream);
    }
    // Balances only a CoInitializeEx that succeeded.
    if (SUCCEEDED(com)) CoUninitialize();
    // The response is changed only inside this posted function, not on the reading thread.
    post([a, r, n, direct, body, failed, done = std::move(done)] {
      r->body = std::move(*body);
      trace("response " + n + " body=" + std::to_string(r->body.size()) + " stream");
      trace("response " + n + " content read on a thread of the runtime's own, " +
            (direct ? std::string("the stream agile") : std::string("through the stream's apartment")) +
            (failed ? ", a read failed" : ""));
      done();
      // Gives back the reference taken before the thread started. It comes after done, which may
      // still use the arguments and their response.
      releaseOwned(a);
    });
  }).detach();
}

IStream* memoryStream(const std::string& bytes) {
  // CreateStreamOnHGlobal needs a moveable block, which has no address until it is locked.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!memory) return nullptr;
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // TRUE makes the stream the block's owner, to free it on its last release. Only when no stream
  // was made is it freed here, and null is returned.
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) GlobalFree(memory);
  return stream;
}

}  // namespace runtime_kit
