/*
 * Carries a custom-scheme request from arrival to its single answer, and drives the event loop's
 * life on behalf of a platform backend. A request is first checked as HTTP; a bad one gets a 400
 * on the spot, a good one moves to its handler along with a responder. The responder's shared
 * state holds the engine callback and an atomic flag, and brings the answer to the main thread.
 * The loop part keeps one callback, set by run, through which window events and exit requests
 * pass.
 */
#include "backend/backend.hpp"

#include "base/url.hpp"

namespace quarvel {

// ---- Scheme answers -----------------------------------------------------------------------------------------

std::string_view httpReasonPhrase(int status) noexcept {
  // An unlisted status, such as 418, gets "OK" too. The views refer to string literals, so they
  // never expire.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "OK";
  }
}

// The view returned points into this response or its constant table, so copy it before changing or
// dropping the response. With the same name in both places, the fixed line wins.
std::optional<std::string_view> SchemeResponse::header(std::string_view name) const {
  for (const FixedHeader& h : fixedHeaders)
    if (asciiEqualsIgnoringCase(h.name, name)) return h.value;
  for (const auto& [n, v] : headers)
    if (asciiEqualsIgnoringCase(n, name)) return v;
  return std::nullopt;
}

void SchemeResponder::respond(SchemeResponse response) const {
  // The exchange is atomic: when two threads answer together, exactly one sees false and goes on.
  if (state_->answered.exchange(true)) fatalStop("a scheme request was answered twice");
  // On the main thread the answer goes out at once; from elsewhere it is handed over. A loop that is gone takes
  // no answers; the engine's request is gone with it.
  if (state_->mainThread->isCurrent()) {
    state_->deliver(std::move(response));
    return;
  }
  // The captured state keeps the engine callback alive after the last responder is gone. If the
  // post is refused, the task is destroyed undelivered, and since the flag is already set the
  // destructor reports no failure either.
  state_->mainThread->post([state = state_, r = std::move(response)]() mutable { state->deliver(std::move(r)); });
}

// Called while the state is being destroyed, so the callback arrives moved out into `failing` and
// a posted task touches nothing of the dying object.
void SchemeResponder::State::letGo(std::function<void()> failing) {
  if (!mainThread) return;
  if (mainThread->isCurrent()) {
    failing();
    return;
  }
  mainThread->post(std::move(failing));
}

// ---- Scheme requests ----------------------------------------------------------------------------------------

namespace {

// Whether a request's address is a URL. One of the internal form "<scheme>://localhost/..." always is, whatever
// follows the host: the URL parser refuses nothing in a path, query or fragment (it escapes or repairs it), so
// such an address, every request the shell's own pages make, needs no parse. Any other is judged by the parser.
bool isRequestAddress(std::string_view address) {
  constexpr std::string_view kHost = "://localhost";
  std::size_t i = 0;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!address.empty() && letter(address[0])) {
    i = 1;
    while (i < address.size() && (letter(address[i]) || (address[i] >= '0' && address[i] <= '9') ||
                                  address[i] == '+' || address[i] == '-' || address[i] == '.'))
      ++i;
    const std::string_view rest = address.substr(i);
    if (rest.starts_with(kHost) && (rest.size() == kHost.size() || rest[kHost.size()] == '/')) return true;
  }
  return Url::parse(address).ok();
}

}  // namespace

// Header views are only read during the visit, never kept. The address is looked at last, and only
// if the method and every header passed.
bool isHttpRequest(const SchemeRequest& request) {
  bool valid = isHttpToken(request.method);
  request.forEachHeader([&valid](std::string_view name, std::string_view value) {
    valid &= isHttpToken(name) & isHttpHeaderValue(value);
  });
  return valid && isRequestAddress(request.url);
}

SchemeResponse badRequestResponse() {
  SchemeResponse bad;
  bad.status = 400;
  return bad;
}

void serveSchemeRequest(const SchemeHandler& handler, SchemeRequest&& request, SchemeResponder responder) {
  // The check comes before the move, as the handler takes over the request's contents.
  if (!isHttpRequest(request)) {
    responder.respond(badRequestResponse());
    return;
  }
  handler(std::move(request), std::move(responder));
}

// ---- The loop's life ----------------------------------------------------------------------------------------

int WindowShell::run(std::function<bool(const LoopEvent&)> onEvent) {
  main_->assertCurrent();
  onEvent_ = std::move(onEvent);
  quitting_ = false;
  // Queued before the loop starts, so the callback receives Ready from inside the running loop.
  if (!main_->post([this] { onEvent_(LoopEvent{LoopEvent::Kind::Ready, {}, {}, {}}); }))
    fatalStop("the event loop does not take work");
  runLoop();
  // Posting is closed before Exiting is reported, so work the callback tries to post at that point
  // is refused.
  loopEnded();
  onEvent_(LoopEvent{LoopEvent::Kind::Exiting, {}, {}, {}});
  return exitCode_;
}

void WindowShell::requestExit(std::optional<int> code) {
  main_->assertCurrent();
  // A refusal by the callback changes nothing, so a later request asks it again. Once one is
  // accepted, further requests return here and the first exit code stands.
  if (quitting_ || !onEvent_(LoopEvent{LoopEvent::Kind::ExitRequested, code, {}, {}})) return;
  quitting_ = true;
  exitCode_ = code.value_or(0);
  quitLoop();
}

void WindowShell::windowEvent(const std::string& label, WindowEvent event) {
  main_->assertCurrent();
  // Events reported before run has set the callback are dropped.
  if (!onEvent_) return;
  if (event.kind == WindowEvent::Kind::Destroyed) {
    // The label is copied because the window's record may be gone by the time the task runs.
    main_->post([this, label] {
      onEvent_(LoopEvent{LoopEvent::Kind::Window, {}, label, WindowEvent(WindowEvent::Kind::Destroyed)});
    });
    return;
  }
  onEvent_(LoopEvent{LoopEvent::Kind::Window, {}, label, std::move(event)});
}

}  // namespace quarvel
