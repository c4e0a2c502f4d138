#include "bridge/transport.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <memory_resource>
#include <mutex>
#include <type_traits>

#include "base/ascii.hpp"
#include "base/mime.hpp"

namespace quarvel {
namespace {

constexpr std::size_t kJsonParseThreshold = 10240;
constexpr std::size_t kMaxParseExpression = 1073741821;

// Two texts compared as bytes, inline: an origin and a message are read for every call.
bool same(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Whether the bytes at `p` are those of the literal. They are compared as words against constants, eight bytes at a
// step (four for a literal shorter than eight), the last step ending where the literal ends.
template <std::size_t N>
bool isLiteral(const char* p, const char (&literal)[N]) noexcept {
  constexpr std::size_t n = N - 1;
  if constexpr (n < 4) {
    return std::memcmp(p, literal, n) == 0;
  } else {
    using Word = std::conditional_t<(n >= 8), std::uint64_t, std::uint32_t>;
    constexpr std::size_t w = sizeof(Word);
    const auto word = [](const char* at) {
      Word v;
      std::memcpy(&v, at, w);
      return v;
    };
    Word diff = word(p + n - w) ^ word(literal + n - w);
    for (std::size_t k = 0; k + w < n; k += w) diff |= word(p + k) ^ word(literal + k);
    return diff == 0;
  }
}

// The request headers the endpoint reads on every call, each the first line of its name, as views into the
// request's lines.
struct EndpointHeaderLines {
  std::optional<std::string_view> contentType, invokeKey, origin, callback, error;
};
EndpointHeaderLines endpointHeaders(const SchemeRequest& request) {
  EndpointHeaderLines lines;
  request.forEachHeader([&lines](std::string_view name, std::string_view value) {
    // The five names differ in length, so one comparison tells each apart. The engine writes the names it knows
    // in their usual case and those the page sets in lower case: a byte comparison of a known length with either
    // form settles every line the page end sends, and only another case is folded.
    const auto take = [&](std::optional<std::string_view>& slot, const auto& usual, const auto& lower) {
      constexpr std::size_t n = sizeof usual - 1;
      if (!isLiteral(name.data(), lower) && !isLiteral(name.data(), usual) &&
          !asciiEqualsIgnoringCase(name, std::string_view(usual, n)))
        return;
      if (!slot) slot = value;
    };
    switch (name.size()) {
      case 12: take(lines.contentType, "Content-Type", "content-type"); break;
      case 6: take(lines.origin, "Origin", "origin"); break;
      case 16: take(lines.invokeKey, "Shell-Invoke-Key", "shell-invoke-key"); break;
      case 14: take(lines.callback, "Shell-Callback", "shell-callback"); break;
      case 11: take(lines.error, "Shell-Error", "shell-error"); break;
      default: break;
    }
  });
  return lines;
}

// Why a callback header that is not an id (digits, one "+" allowed) is refused.
Error callbackFault(const std::optional<std::string_view>& v, std::string_view name, std::string_view word) {
  if (!v) return Error{"missing " + std::string(name) + " header"};
  if (!isHeaderText(*v)) return Error{"Shell " + std::string(word) + " header value must be a string"};
  return Error{"Shell " + std::string(word) + " header value must be a numeric string"};
}

// The lines of every answer, one constant table for each kind.
constexpr FixedHeader kOptionsHeaders[] = {{"access-control-allow-origin", "*"},
                                           {"access-control-expose-headers", "Shell-Response"},
                                           {"access-control-allow-headers", "*"}};
constexpr FixedHeader kTextHeaders[] = {{"access-control-allow-origin", "*"},
                                        {"access-control-expose-headers", "Shell-Response"},
                                        {"content-type", "text/plain"}};
constexpr FixedHeader kOkJsonHeaders[] = {{"access-control-allow-origin", "*"},
                                          {"access-control-expose-headers", "Shell-Response"},
                                          {"shell-response", "ok"},
                                          {"content-type", "application/json"}};
constexpr FixedHeader kOkBytesHeaders[] = {{"access-control-allow-origin", "*"},
                                           {"access-control-expose-headers", "Shell-Response"},
                                           {"shell-response", "ok"},
                                           {"content-type", "application/octet-stream"}};
constexpr FixedHeader kErrorHeaders[] = {{"access-control-allow-origin", "*"},
                                         {"access-control-expose-headers", "Shell-Response"},
                                         {"shell-response", "error"},
                                         {"content-type", "application/json"}};

SchemeResponse textResponse(int status, std::string_view text) {
  SchemeResponse r;
  r.status = status;
  r.fixedHeaders = kTextHeaders;
  r.body.assign(text.begin(), text.end());
  return r;
}

// Texts that need no escape, quoted as one JSON string after what `out` holds, with room for it made once. The
// parts are a pack, so that the sizes of the constant ones are known where it is used.
template <class Out, class... Parts>
void appendQuoted(Out& out, const Parts&... parts) {
  const std::size_t at = out.size();
  out.resize(at + (2 + ... + std::string_view(parts).size()));
  auto* o = out.data() + at;
  *o++ = '"';
  const auto put = [&o](std::string_view part) {
    std::memcpy(o, part.data(), part.size());
    o += part.size();
  };
  (put(parts), ...);
  *o = '"';
}

// `runCallback(<id>, "<parts>")`, the parts needing no escape: the call's opening is made with room for the text,
// which then goes straight after it.
template <class... Parts>
std::string quotedCallbackScript(CallbackId id, const Parts&... parts) {
  std::string script = runCallbackScript(id, "", (2 + ... + std::string_view(parts).size()));
  script.pop_back();  // the closing parenthesis, written again after the text
  appendQuoted(script, parts...);
  script.push_back(')');
  return script;
}

// A failure's value as JSON text: a text, the usual failure, is quoted as it is, with no writer, when it needs
// no escape.
template <class Out>
void appendFailureJson(Out& out, const BridgeReply::Failure& failure) {
  const auto* text = std::get_if<std::string>(&failure.value);
  if (text && isPlainJsonString(*text)) {
    appendQuoted(out, *text);
    return;
  }
  const std::string json = text ? toJsonText(Json(*text)) : toJsonText(std::get<Json>(failure.value));
  out.insert(out.end(), json.begin(), json.end());
}
// The script that rejects a posted call with its failure, written into one buffer.
std::string failureScript(CallbackId id, const BridgeReply::Failure& failure) {
  const auto* text = std::get_if<std::string>(&failure.value);
  if (text && isPlainJsonString(*text)) return quotedCallbackScript(id, *text);
  std::string json;
  appendFailureJson(json, failure);
  return callbackScript(id, json);
}

// The script that rejects a posted call access refuses, its text written straight into it, as on the endpoint.
std::string notAllowedScript(CallbackId id, std::string_view command) {
  if (!isPlainJsonString(command)) return failureScript(id, BridgeReply::Failure{notAllowedText(command)});
  return quotedCallbackScript(id, kNotAllowedHead, command, kNotAllowedTail);
}

SchemeResponse replyResponse(BridgeReply& reply) {
  SchemeResponse r;
  r.status = 200;
  if (auto* ok = std::get_if<BridgeReply::Success>(&reply.outcome)) {
    if (const auto* json = std::get_if<std::string>(&ok->body)) {
      r.fixedHeaders = kOkJsonHeaders;
      r.body.assign(json->begin(), json->end());
    } else {
      r.fixedHeaders = kOkBytesHeaders;
      r.body = std::move(std::get<RawBytes>(ok->body).bytes);
    }
  } else {
    r.fixedHeaders = kErrorHeaders;
    appendFailureJson(r.body, std::get<BridgeReply::Failure>(reply.outcome));
  }
  return r;
}

// The answer to a call access refuses, its text written straight into the body as a JSON string: quoted as it
// stands when the command needs no escape (`plainJson`; the rest of the text needs none), else by the writer.
SchemeResponse notAllowedResponse(std::string_view command, bool plainJson) {
  SchemeResponse r;
  r.status = 200;
  r.fixedHeaders = kErrorHeaders;
  if (!plainJson) {
    const std::string json = toJsonText(Json(notAllowedText(command)));
    r.body.assign(json.begin(), json.end());
    return r;
  }
  appendQuoted(r.body, kNotAllowedHead, command, kNotAllowedTail);
  return r;
}

}  // namespace

namespace {

enum class BodyKind { Raw, Json };

// What the request line and headers say: the command, the two ids, how to read the body, the key presented and
// the page. Its views are into the request, into `decodedCommand` or, for the page, into the memo of pages: it
// stays where it is made while the request is handled there, and is never moved.
struct EndpointHead {
  std::string_view command;
  std::string decodedCommand;  // the command, when its address needs decoding
  bool plainJson = false;      // whether JSON writes the command as its own bytes
  CallbackId callback = 0, error = 0;
  BodyKind kind = BodyKind::Raw;
  std::string_view invokeKey;
  const Url* page = nullptr;

  /// The request a call let through goes on with, its page copied out of the memo.
  BridgeRequest request(BridgeBody body) const {
    BridgeRequest r;
    r.command = command;
    r.callback = callback;
    r.error = error;
    r.pageUrl = *page;
    r.body = std::move(body);
    return r;
  }
};

int hexValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The command as the page wrote it into the address: what follows "<scheme>://<host>/" (the internal form
// "ipc://localhost/", or the web view's own "http://ipc.localhost/"), up to a query or fragment, percent-decoded;
// bad UTF-8 becomes U+FFFD. The address is not taken apart by the URL parser, whose path has lost its dot
// segments: the commands "." and ".." are judged as themselves.
// A plain command is the address's own text; any other is decoded into `decoded`, which the answer then views.
// `plainJson` tells whether JSON writes the command as its own bytes (isPlainJsonString), found in the same pass.
std::string_view commandOf(std::string_view requestUrl, std::string& decoded, bool& plainJson) {
  std::string_view path;
  if (const auto scheme = requestUrl.find("://"); scheme != std::string_view::npos) {
    const auto slash = requestUrl.find('/', scheme + 3);
    if (slash != std::string_view::npos) path = requestUrl.substr(slash + 1);
  }
  // Up to a query or fragment, read in the same pass that tells whether the path needs decoding at all: most
  // commands are plain ASCII, with no escape and nothing to repair, and such a one is the path itself. One lookup
  // a byte tells both, and whether JSON would escape the byte.
  enum : std::uint8_t { kPlain = 0, kDecode = 1, kEnd = 2, kEscaped = 4 };
  static constexpr std::array<std::uint8_t, 256> kKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (std::size_t c = 0; c < 0x20; ++c) kinds[c] = kEscaped;
    kinds[0x7F] = kEscaped;
    kinds['"'] = kinds['\\'] = kEscaped;
    for (std::size_t c = 0x80; c < 256; ++c) kinds[c] = kDecode;
    kinds['%'] = kDecode;
    kinds['?'] = kinds['#'] = kEnd;
    return kinds;
  }();
  std::uint8_t seen = kPlain;
  std::size_t end = 0;
  for (std::uint8_t kind; end < path.size(); ++end) {
    if ((kind = kKinds[static_cast<unsigned char>(path[end])]) == kEnd) break;
    seen |= kind;
  }
  const bool plain = (seen & kDecode) == 0;
  path = path.substr(0, end);
  plainJson = seen == kPlain;
  if (plain) return path;
  std::string& command = decoded;
  command.clear();
  command.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
      c = static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
      i += 2;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      command = toValidUtf8(percentDecode(path));
      break;
    }
    command.push_back(c);
  }
  plainJson = isPlainJsonString(command);
  return command;
}

// The page's origin as a URL, or nothing when it is not one. A page sends the same origin on call after call, so
// the last one met is kept, per thread, and a repeat costs a comparison instead of a URL parse. The memo is
// changed only once the parse has returned, so a parse that throws leaves the last pair as it was.
// The page is lent, out of the memo, good until the next call on this thread.
const Url* pageOf(std::string_view origin) {
  struct Memo {
    std::string text;
    std::optional<Url> page;
    bool used = false;
  };
  thread_local Memo memo;
  if (memo.used && same(memo.text, origin)) return memo.page ? &*memo.page : nullptr;
  auto url = Url::parse(origin);
  std::optional<Url> page;
  if (url) page = std::move(url).value();
  Memo fresh{std::string(origin), std::move(page), true};
  memo = std::move(fresh);
  return memo.page ? &*memo.page : nullptr;
}

// The part of decoding that needs only the request line and headers, so that it runs before the body is looked
// at: the command, the key, the page, the callbacks, and whether the content type names a body this endpoint reads.
Result<void> decodeHead(const SchemeRequest& request, EndpointHead& out) {
  out.command = commandOf(request.url, out.decodedCommand, out.plainJson);

  // The content type: the two the page sends are already in the form the parser would give them.
  std::string_view contentType = "application/octet-stream";
  std::string parsedType;
  const EndpointHeaderLines headers = endpointHeaders(request);
  const auto isJson = [](std::string_view t) { return t.size() == 16 && isLiteral(t.data(), "application/json"); };
  if (const auto v = headers.contentType; v && (isJson(*v) || same(*v, "application/octet-stream"))) {
    contentType = *v;  // text of a header, as it is
  } else if (v && isHeaderText(*v)) {
    const auto mime = MimeType::parse(*v);
    if (!mime) return Error{"unknown content type"};
    contentType = parsedType = mime->serialize();
  }

  // The invoke key.
  const auto key = headers.invokeKey;
  if (!key) return Error{"missing Shell-Invoke-Key header"};
  if (!isHeaderText(*key)) return Error{"Shell invoke key header value must be a string"};

  // The page: Origin, an absolute URL.
  const auto origin = headers.origin;
  if (!origin) return Error{"missing Origin header"};
  if (!isHeaderText(*origin)) return Error{"Origin header value must be a string"};
  const Url* page = pageOf(*origin);
  if (!page) return Error{"Origin header is not a valid URL"};

  // The two callbacks: digits, as every page sends, are read here; anything else is refused.
  const auto digits = [](const std::optional<std::string_view>& v) {
    return v ? parseDecimalU32(*v, /*allowPlus=*/true) : std::nullopt;
  };
  if (const auto id = digits(headers.callback)) out.callback = *id;
  else return callbackFault(headers.callback, "Shell-Callback", "callback");
  if (const auto id = digits(headers.error)) out.error = *id;
  else return callbackFault(headers.error, "Shell-Error", "error");

  // The types are compared whole, parameters included.
  out.invokeKey = *key;
  out.page = page;
  if (isJson(contentType)) {
    out.kind = BodyKind::Json;
    return {};
  }
  if (same(contentType, "application/octet-stream")) {
    out.kind = BodyKind::Raw;
    return {};
  }
  return Error{"content type " + std::string(contentType) + " is not implemented"};
}

// The rest of decoding: the body by its kind.
Result<void> decodeBody(BodyKind kind, std::vector<std::uint8_t> body, BridgeBody& out) {
  if (kind == BodyKind::Raw) {
    out = BridgeBody::raw(std::move(body));
  } else if (body.empty() || (body.size() == 2 && body[0] == '{' && body[1] == '}')) {
    out = BridgeBody::emptyObject();  // a call without arguments
  } else {
    // Checked now, so that a bad body gets its decoding error; built only if the command reads it.
    // A member named twice keeps its last value, as the command will read it.
    if (auto r = checkJson(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                           RepeatedMembers::LastWins);
        !r)
      return r.error();
    out = BridgeBody::checkedJson(std::move(body));
  }
  return {};
}

// The request's headers for a command: the lines it keeps, or a copy of the engine's, which are good only here.
HeaderMap ownHeaders(SchemeRequest& request) {
  if (request.lines.empty()) return std::move(request.headers);
  HeaderMap map;
  for (const HeaderLine& h : request.lines) map.emplace(h.name, h.value);
  return map;
}

const std::string kBodyTooLarge = "request body is larger than " + std::to_string(kRequestLimit) + " bytes";
const std::string kMessageTooLarge = "message is larger than " + std::to_string(kRequestLimit) + " bytes";

}  // namespace

struct IpcEndpoint::Held {
  struct Request {
    SchemeResponder responder;
    std::size_t bodyBytes;
  };
  std::mutex mutex;
  std::deque<Request> requests;
  std::size_t bodyBytes = 0;
};

IpcEndpoint::IpcEndpoint(FindWebview findWebview, const Dispatcher& dispatcher, Executor decodeElsewhere)
    : findWebview_(std::move(findWebview)),
      dispatcher_(dispatcher),
      decodeElsewhere_(std::move(decodeElsewhere)),
      held_(std::make_shared<Held>()) {}

std::size_t IpcEndpoint::heldRequests() const {
  std::lock_guard<std::mutex> lock(held_->mutex);
  return held_->requests.size();
}

void IpcEndpoint::handle(SchemeRequest&& request, SchemeResponder responder) const {
  if (same(request.method, "OPTIONS")) {
    SchemeResponse r;
    r.status = 200;
    r.fixedHeaders = kOptionsHeaders;
    responder.respond(std::move(r));
    return;
  }
  if (!same(request.method, "POST")) {
    responder.respond(textResponse(405, "only POST and OPTIONS are allowed"));
    return;
  }
  std::shared_ptr<const WebviewContext> webview = findWebview_();
  if (!webview) {
    responder.respond(textResponse(500, "failed to acquire webview reference"));
    return;
  }
  EndpointHead head;
  if (auto r = decodeHead(request, head); !r) {
    responder.respond(textResponse(500, r.error().message));
    return;
  }
  // The key is checked here, once, from the headers alone: a wrong key's body is never decoded and goes when the
  // request does. The request stays unanswered, as a wrong key must, but only the newest ones are kept, within
  // both bounds; which are let go depends on their number and sizes alone, so it tells a page nothing about the key.
  const auto admitted = dispatcher_.admitInvokeKey(head.invokeKey);
  if (!admitted) {
    std::vector<Held::Request> released;
    {
      std::lock_guard<std::mutex> lock(held_->mutex);
      held_->requests.push_back({std::move(responder), request.body.size()});
      held_->bodyBytes += request.body.size();
      while (held_->requests.size() > kMaxHeldRequests || held_->bodyBytes > kMaxHeldBodyBytes) {
        held_->bodyBytes -= held_->requests.front().bodyBytes;
        released.push_back(std::move(held_->requests.front()));
        held_->requests.pop_front();
      }
    }
    return;  // those in `released` are let go here, outside the lock
  }
  if (request.body.tooLarge()) {
    responder.respond(textResponse(413, kBodyTooLarge));
    return;
  }
  const auto kind = head.kind;
  if (!decodeElsewhere_ || readsInline(request.body.size())) {
    BridgeBody body;
    if (auto r = decodeBody(kind, request.body.take(), body); !r) {
      responder.respond(textResponse(500, r.error().message));
      return;
    }
    // A refused call, as most are, is answered here, with no request or sink made for it.
    Dispatcher::Decision decision = dispatcher_.decide(*webview, head.command, *head.page, *admitted);
    if (decision.refused) {
      responder.respond(notAllowedResponse(head.command, head.plainJson));
      return;
    }
    // The page and the engine's lines are copied only for a call let through to a command.
    BridgeRequest decoded = head.request(std::move(body));
    if (request.lines.empty()) decoded.headers = std::move(request.headers);
    else decoded.engineHeaders = request.lines;
    dispatcher_.dispatch(*webview, std::move(decoded), std::move(decision),
                         ReplySink([responder = std::move(responder)](BridgeReply reply) {
                           responder.respond(replyResponse(reply));
                         }),
                         *admitted);
    return;
  }
  // The engine's headers, and the memo's page, can be read only here: they are copied before the body goes
  // elsewhere.
  BridgeRequest decoded = head.request({});
  decoded.headers = ownHeaders(request);
  decodeElsewhere_([dispatcher = &dispatcher_, webview = std::move(webview), kind, admitted = *admitted,
                    decoded = std::move(decoded), body = request.body.take(),
                    responder = std::move(responder)]() mutable {
    if (auto r = decodeBody(kind, std::move(body), decoded.body); !r) {
      responder.respond(textResponse(500, r.error().message));
      return;
    }
    dispatcher->handleCommand(*webview, std::move(decoded), ReplySink([responder](BridgeReply reply) {
                                responder.respond(replyResponse(reply));
                              }), admitted);
  });
}

namespace {

// A 32-bit callback id written as a JSON number: digits alone are read at once, anything else (a sign, a fraction,
// an exponent) as the library reads it, which gives the same answer. Nothing when the value is not such a number;
// the library's error should it refuse the value.
Result<std::optional<CallbackId>> checkedCallbackId(std::string_view value) {
  if (value.empty() || value[0] == '"' || value[0] == '{' || value[0] == '[') return std::optional<CallbackId>();
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) return parseDecimalU32(value);
  const auto v = parseCheckedJson(value);
  if (!v) return v.error();
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFu) return std::optional<CallbackId>();
  return std::optional<CallbackId>(static_cast<CallbackId>(v->get<std::uint64_t>()));
}

// One member of a record met in the message: its name's literal (inner text) and its value's text.
struct RecordMember {
  std::string_view name;
  bool escaped;
  std::string_view value;

  std::string decodedName() const { return jsonStringValue(name, escaped); }
  bool named(std::string_view wanted) const { return escaped ? decodedName() == wanted : same(name, wanted); }
};
// A message's records are a few members each: they are kept in an arena on the stack, and only a text with a great
// many members reaches the heap.
using Record = std::pmr::vector<RecordMember>;

// The message and its options are records: each of their members is named once. (Values inside them, the payload
// and the header object, keep the last of a repeated member, as JSON does.) The fault named is the first repeat in
// reading order. Names are compared as their literals' bytes unless they hold an escape; a large record is sorted.
Result<void> namedOnce(const Record& members) {
  if (members.size() <= 16 && std::none_of(members.begin(), members.end(), [](const RecordMember& m) { return m.escaped; })) {
    for (std::size_t k = 1; k < members.size(); ++k)
      for (std::size_t j = 0; j < k; ++j)
        if (same(members[j].name, members[k].name)) return Error{"duplicate member `" + std::string(members[k].name) + "`"};
    return {};
  }
  std::vector<std::string> decoded;
  decoded.reserve(members.size());  // never grown again, so the views stay good
  std::vector<std::pair<std::string_view, std::size_t>> names;
  names.reserve(members.size());
  for (std::size_t k = 0; k < members.size(); ++k) {
    const RecordMember& m = members[k];
    names.emplace_back(m.escaped ? std::string_view(decoded.emplace_back(m.decodedName())) : m.name, k);
  }
  std::size_t repeat = members.size();
  if (names.size() <= 16) {
    for (std::size_t k = 1; k < names.size() && repeat == members.size(); ++k)
      for (std::size_t j = 0; j < k; ++j)
        if (names[j].first == names[k].first) {
          repeat = k;
          break;
        }
  } else {
    std::sort(names.begin(), names.end());
    for (std::size_t k = 1; k < names.size(); ++k)
      if (names[k].first == names[k - 1].first && (k < 2 || names[k - 2].first != names[k].first))
        repeat = std::min(repeat, names[k].second);  // the second of each name
    if (repeat < members.size()) return Error{"duplicate member `" + members[repeat].decodedName() + "`"};
    return {};
  }
  if (repeat < members.size()) return Error{"duplicate member `" + std::string(names[repeat].first) + "`"};
  return {};
}

const RecordMember* findMember(const Record& members, std::string_view name) {
  for (auto m = members.rbegin(); m != members.rend(); ++m)
    if (m->named(name)) return &*m;
  return nullptr;
}

bool isString(std::string_view value) { return value[0] == '"'; }

// The message's members the shell reads, found in one pass over its record once each name is known to be there
// once: the six names differ in length but two, so a name is compared with one of them at most.
struct MessageMembers {
  const RecordMember *cmd = nullptr, *callback = nullptr, *error = nullptr, *payload = nullptr, *options = nullptr,
                     *key = nullptr;
};
MessageMembers messageMembers(const Record& members) {
  MessageMembers out;
  for (const RecordMember& m : members) {
    std::string decoded;
    const std::string_view name = m.escaped ? std::string_view(decoded = m.decodedName()) : m.name;
    const RecordMember** slot;
    std::string_view wanted;
    switch (name.size()) {
      case 3: slot = &out.cmd, wanted = "cmd"; break;
      case 5: slot = &out.error, wanted = "error"; break;
      case 7:
        if (name[0] == 'p') slot = &out.payload, wanted = "payload";
        else slot = &out.options, wanted = "options";
        break;
      case 8: slot = &out.callback, wanted = "callback"; break;
      case 20: slot = &out.key, wanted = "__SHELL_INVOKE_KEY__"; break;
      default: continue;
    }
    if (std::memcmp(name.data(), wanted.data(), name.size()) == 0) *slot = &m;
  }
  return out;
}

// A string value's text as the string it stands for.
std::string stringValue(std::string_view literal) {
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  return jsonStringValue(inner, inner.find('\\') != std::string_view::npos);
}

// The posted text in one pass: the members of the message, of its options and of their headers are recorded as
// they are met, every other value is checked and passed over, and nothing is built.
class MessageReader {
 public:
  explicit MessageReader(std::string_view text) : in_(text) {}

 private:
  std::array<std::byte, 2048> room_;
  std::pmr::monotonic_buffer_resource arena_{room_.data(), room_.size()};

 public:
  Record message{&arena_}, options{&arena_}, headers{&arena_};

  // Fails with the reader's text: the library's for a fault of the JSON itself.
  Result<void> read() {
    message.reserve(8);  // the page end's message has six members, its options one or two
    options.reserve(4);
    if (in_.peek() != '{') {
      if (!in_.value(0) || !in_.finished()) return in_.fault();
      return Error{"invalid type: expected a message object"};
    }
    if (!object(0, message) || !in_.finished()) return in_.fault();
    return {};
  }

 private:
  // The members of the object that comes next into `into`, `depth` containers being open around it; the message's
  // options and their headers are recorded too, where they are objects.
  bool object(int depth, Record& into) {
    if (!in_.openObject(depth)) return false;
    std::string_view name;
    bool escaped;
    for (bool first = true; in_.member(first, name, escaped); first = false) {
      RecordMember m{name, escaped, {}};
      Record* inner = nullptr;
      if (in_.peek() == '{') {
        if (&into == &message && m.named("options")) inner = &options;
        else if (&into == &options && m.named("headers")) inner = &headers;
      }
      const std::size_t from = in_.position();
      if (inner) {
        inner->clear();  // of a member named twice, the last is kept (and the repeat refused later)
        if (!object(depth + 1, *inner)) return false;
        m.value = in_.since(from);
      } else if (!in_.value(depth + 1, &m.value)) {
        return false;
      }
      into.push_back(m);
    }
    return !in_.failed();
  }

  JsonScanner in_;
};

}  // namespace

namespace {

// A header of the message's options. The same name written twice (as JSON bytes, not as the names a header map
// takes for one) keeps the last value, as for any JSON object.
void addHeader(HeaderMap& headers, std::string name, std::string value) {
  auto [from, to] = headers.equal_range(name);
  while (from != to && from->first != name) ++from;
  if (from != to) from->second = std::move(value);
  else headers.emplace(std::move(name), std::move(value));
}

// The page end writes every message in one shape, its reply address first:
//   {"callback":<id>,"error":<id>,"__SHELL_INVOKE_KEY__":"<key>","cmd":"<command>","options":{<options>},"payload":<value>}
// its options being "customProtocolIpcBlocked":<boolean>, after "headers":{<name>:<value>,...} when the call has
// headers. A text in exactly that shape, its ids plain digits and its strings printable ASCII with no escape, is
// read here by comparing its bytes in the order they come, its strings taken as views and its payload alone checked
// by the scanner. Every such text is one the full reading accepts, with the same message: six members, each once,
// each of its kind. Any other text, and any fault, is left to the full reading, which alone decides and names
// faults; what is read of a key here depends on the text alone, never on the key it is checked against.
class PageEndReader {
 public:
  explicit PageEndReader(std::string_view text) : t_(text) {}

  // True with the message read into `m` and `key` a view into the text; false with `m` as it was.
  bool read(PageMessage& m, std::string_view& key) {
    CallbackId callback, error;
    std::string_view presented, cmd, payload;
    HeaderMap headers;
    bool blocked;
    const bool shaped = word("{\"callback\":") && id(callback) && word(",\"error\":") && id(error) &&
                        word(",\"__SHELL_INVOKE_KEY__\":") && plainString(presented) && word(",\"cmd\":") &&
                        plainString(cmd) && word(",\"options\":{") && options(headers, blocked) &&
                        word(",\"payload\":") && value(payload) && word("}") && i_ == t_.size();
    if (!shaped) return false;
    m.cmd.assign(cmd);
    m.callback = callback;
    m.error = error;
    m.payload = BridgeBody::checkedJson({payload.begin(), payload.end()});
    m.headers = std::move(headers);
    m.customProtocolIpcBlocked = blocked;
    key = presented;
    return true;
  }

 private:
  // The words are literals of known lengths, each compared as a few words against constants.
  template <std::size_t N>
  bool word(const char (&w)[N]) noexcept {
    constexpr std::size_t n = N - 1;
    if (t_.size() - i_ < n || !isLiteral(t_.data() + i_, w)) return false;
    i_ += n;
    return true;
  }
  // Digits with no leading zero, within 32 bits: ten digits at most, read in one pass. The page end's ids are mostly
  // of nine or ten digits: eight that come together are taken at once.
  bool id(CallbackId& out) noexcept {
    const char* const from = t_.data() + i_;
    const char* const end = from + std::min<std::size_t>(t_.size() - i_, 11);
    const char* p = from;
    std::uint64_t value = 0;
    if (end - p >= 8) {
      if (const auto first = eightDigits(p)) {
        value = *first;
        p += 8;
      }
    }
    for (; p != end && static_cast<unsigned>(*p - '0') < 10; ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
    const std::size_t digits = static_cast<std::size_t>(p - from);
    if (digits == 0 || digits > 10 || (*from == '0' && digits > 1) || value > 0xFFFFFFFFu) return false;
    out = static_cast<CallbackId>(value);
    i_ += digits;
    return true;
  }
  // A string that stands for its own bytes, printable ASCII with no escape, up to its closing quote, which is the
  // first byte that is not plain; `inner` is what is between its quotes.
  bool plainString(std::string_view& inner) noexcept {
    if (i_ == t_.size() || t_[i_] != '"') return false;
    const std::string_view rest = t_.substr(i_ + 1);
    const std::size_t n = plainJsonPrefix(rest);
    if (n == rest.size() || rest[n] != '"') return false;
    inner = rest.substr(0, n);
    i_ += n + 2;
    return true;
  }
  bool options(HeaderMap& headers, bool& blocked) {
    if (word("\"headers\":{")) {
      if (!word("}")) {
        do {
          std::string_view name, value;
          if (!plainString(name) || !word(":") || !plainString(value)) return false;
          addHeader(headers, std::string(name), std::string(value));
        } while (word(","));
        if (!word("}")) return false;
      }
      if (!word(",")) return false;
    }
    if (!word("\"customProtocolIpcBlocked\":")) return false;
    if (word("true")) blocked = true;
    else if (word("false")) blocked = false;
    else return false;
    return word("}");
  }
  // The payload, a member of the message: one container is open around it.
  bool value(std::string_view& text) {
    JsonScanner in(t_, i_);
    if (!in.value(1, &text)) return false;
    i_ = in.position();
    return true;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Any text, read in full: every member judged, every fault named.
Result<void> readAnyPageMessage(std::string_view text, PageMessage& m, std::string_view& key) {
  // The whole text is read before any member is judged, so a fault of the JSON comes first wherever it is.
  MessageReader reader(text);
  if (auto r = reader.read(); !r) return r.error();
  const Record& members = reader.message;
  if (auto r = namedOnce(members); !r) return r.error();
  const MessageMembers picked = messageMembers(members);
  auto id = [](const RecordMember* v, std::string_view name, CallbackId& out) -> Result<void> {
    if (!v) return Error{"missing field `" + std::string(name) + "`"};
    // Digits alone, as the page end writes an id, are read here; anything else as the library reads it.
    if (const auto n = parseDecimalU32(v->value)) {
      out = *n;
      return {};
    }
    const auto n = checkedCallbackId(v->value);
    if (!n) return n.error();
    if (!*n) return Error{"invalid value for field `" + std::string(name) + "`: expected an unsigned 32-bit number"};
    out = **n;
    return {};
  };
  const RecordMember* cmd = picked.cmd;
  if (!cmd) return Error{"missing field `cmd`"};
  if (!isString(cmd->value)) return Error{"invalid type for field `cmd`: expected a string"};
  m.cmd = stringValue(cmd->value);
  if (auto r = id(picked.callback, "callback", m.callback); !r) return r.error();
  if (auto r = id(picked.error, "error", m.error); !r) return r.error();
  const RecordMember* payload = picked.payload;
  if (!payload) return Error{"missing field `payload`"};
  m.payload = BridgeBody::checkedJson({payload->value.begin(), payload->value.end()});
  const RecordMember* options = picked.options;
  if (options && !same(options->value, "null")) {
    if (options->value[0] != '{') return Error{"invalid type for field `options`: expected an object"};
    if (auto r = namedOnce(reader.options); !r) return r.error();
    // A member set to null counts as absent.
    auto option = [&reader](std::string_view name) -> const RecordMember* {
      const RecordMember* value = findMember(reader.options, name);
      return value && !same(value->value, "null") ? value : nullptr;
    };
    if (const RecordMember* headers = option("headers")) {
      if (headers->value[0] != '{') return Error{"invalid type for field `headers`: expected an object"};
      for (const RecordMember& h : reader.headers) {
        std::string name = h.decodedName();
        if (!isString(h.value)) return Error{"invalid type for header `" + name + "`: expected a string"};
        addHeader(m.headers, std::move(name), stringValue(h.value));
      }
    }
    if (const RecordMember* blocked = option("customProtocolIpcBlocked")) {
      const bool yes = same(blocked->value, "true");
      if (!yes && !same(blocked->value, "false"))
        return Error{"invalid type for field `customProtocolIpcBlocked`: expected a boolean"};
      m.customProtocolIpcBlocked = yes;
    }
  }
  const RecordMember* presented = picked.key;
  if (!presented) return Error{"missing field `__SHELL_INVOKE_KEY__`"};
  if (!isString(presented->value)) return Error{"invalid type for field `__SHELL_INVOKE_KEY__`: expected a string"};
  const std::string_view inner = presented->value.substr(1, presented->value.size() - 2);
  if (inner.find('\\') == std::string_view::npos) {
    key = inner;
  } else {
    m.invokeKey = jsonStringValue(inner, true);
    key = m.invokeKey;
  }
  return {};
}

// The message read into `m`, which the caller holds: a message is read for every posted call, and never moved.
// The key presented is `key`: a view into the text, or, when written with an escape, into `m.invokeKey`, which
// alone holds it then.
Result<void> readPageMessage(std::string_view text, PageMessage& m, std::string_view& key) {
  if (text.size() > kRequestLimit) return Error{kMessageTooLarge};
  if (PageEndReader(text).read(m, key)) return {};
  return readAnyPageMessage(text, m, key);
}

}  // namespace

namespace {

Result<PageMessage> parsedMessage(std::string_view text, auto read) {
  PageMessage m;
  std::string_view key;
  if (auto r = read(text, m, key); !r) return r.error();
  if (m.invokeKey.empty()) m.invokeKey = key;
  return m;
}

}  // namespace

Result<PageMessage> parsePageMessage(std::string_view text) { return parsedMessage(text, readPageMessage); }
Result<PageMessage> parseAnyPageMessage(std::string_view text) {
  if (text.size() > kRequestLimit) return Error{kMessageTooLarge};
  return parsedMessage(text, readAnyPageMessage);
}

std::string callbackScript(CallbackId id, std::string_view json) {
  const bool container = !json.empty() && (json[0] == '{' || json[0] == '[');
  if (container && (json.size() > kJsonParseThreshold || literalWouldLoseMembers(json))) {
    // The parse expression is written straight after the call's opening, so a large reply is copied once.
    std::string script = runCallbackScript(id, "");
    script.pop_back();  // the closing parenthesis, written again after the expression
    if (appendJsonParseExpression(script, json, kMaxParseExpression)) {
      script.push_back(')');
      return script;
    }
  }
  return runCallbackScript(id, json);
}

namespace {

// Records the top-level `error` and `__SHELL_INVOKE_KEY__` members as the text streams past, whatever comes after
// them: the page end writes both first, so they can be read from a message that fails anywhere later on
// (nested too deep, malformed, a member of the wrong type). Nested values are walked but never built, so depth
// costs nothing here. A member named twice makes its value unreadable.
class ReplyAddressReader final : public nlohmann::json_sax<Json> {
 public:
  PostedReplyAddress address;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && key_ == "error" && v <= 0xFFFFFFFFu) set(address.error, static_cast<CallbackId>(v), seenError_);
    else scalar();
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (depth_ == 1 && key_ == "__SHELL_INVOKE_KEY__") set(address.invokeKey, std::move(v), seenKey_);
    else scalar();
    return true;
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  template <typename T>
  void set(std::optional<T>& slot, T value, bool& seen) {
    if (seen) slot.reset();
    else slot = std::move(value);
    seen = true;
  }
  // Any other value under one of the two names spoils it.
  bool scalar() {
    if (depth_ != 1) return true;
    if (key_ == "error") {
      address.error.reset();
      seenError_ = true;
    } else if (key_ == "__SHELL_INVOKE_KEY__") {
      address.invokeKey.reset();
      seenKey_ = true;
    }
    return true;
  }
  bool open() {
    if (depth_ == 0 && opened_) return false;
    if (depth_ == 1) scalar();
    opened_ = true;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool opened_ = false;
  std::string key_;
  bool seenError_ = false, seenKey_ = false;
};

}  // namespace

PostedReplyAddress readReplyAddress(std::string_view text) {
  ReplyAddressReader reader;
  try {
    Json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const Json::exception&) {
    return {};
  }
  return reader.address;
}

namespace {

// A posted text that cannot be taken: the page is told why on its console, and the call is rejected when its
// error callback and a right key can be read from the first part of the text (the page end writes them first).
void refusePostedMessage(std::string_view text, const std::string& reason, const WebviewContext& webview,
                         const Dispatcher& dispatcher) {
  const std::string failure = toJsonText(Json(reason));
  webview.evaluateScript("console.error(" + failure + ")");
  const PostedReplyAddress address = readReplyAddress(text.substr(0, std::min(text.size(), kPostedHeadBytes)));
  if (address.error && address.invokeKey && dispatcher.admitInvokeKey(*address.invokeKey))
    webview.evaluateScript(callbackScript(*address.error, failure));
}

}  // namespace

void refuseOversizedPostedMessage(std::string_view head, const WebviewContext& webview, const Dispatcher& dispatcher) {
  refusePostedMessage(head, kMessageTooLarge, webview, dispatcher);
}

void handlePostedMessage(std::string text, const Url& source, std::shared_ptr<const WebviewContext> webview,
                         const Dispatcher& dispatcher, ChannelDataStore& channels,
                         const IpcEndpoint::Executor& decodeElsewhere) {
  if (!webview) return;
  // The size first: a text past the limit is refused from its first part alone, and nothing more of it is read.
  if (text.size() > kRequestLimit) {
    refuseOversizedPostedMessage(text, *webview, dispatcher);
    return;
  }
  if (decodeElsewhere && !readsInline(text.size())) {
    decodeElsewhere([text = std::move(text), source, webview = std::move(webview), dispatcher = &dispatcher,
                     channels = &channels]() mutable {
      handlePostedMessage(std::move(text), source, std::move(webview), *dispatcher, *channels);
    });
    return;
  }
  PageMessage m;
  std::string_view key;  // into the text, which is kept until the key is checked
  if (auto read = readPageMessage(text, m, key); !read) {
    refusePostedMessage(text, read.error().message, *webview, dispatcher);
    return;
  }
  // The key is checked here, once the message is read; a wrong one is dropped unanswered.
  const auto admitted = dispatcher.admitInvokeKey(key);
  if (!admitted) return;
  // A refused call, as most are, is answered here, with no request or sink made for it.
  Dispatcher::Decision decision = dispatcher.decide(*webview, m.cmd, source, *admitted);
  if (decision.refused) {
    webview->evaluateScript(notAllowedScript(m.error, m.cmd));
    return;
  }
  std::string().swap(text);  // the payload is in the message now
  const bool channelAllowed = m.cmd != kFetchChannelDataCommand && !m.customProtocolIpcBlocked;
  BridgeRequest request{std::move(m.cmd), m.callback, m.error, source, std::move(m.payload), std::move(m.headers)};
  const CallbackId callback = m.callback, error = m.error;
  ChannelDataStore* store = &channels;
  dispatcher.dispatch(
      *webview, std::move(request), std::move(decision),
      ReplySink([webview, store, callback, error, channelAllowed](BridgeReply reply) {
        if (const auto* failure = std::get_if<BridgeReply::Failure>(&reply.outcome)) {
          webview->evaluateScript(failureScript(error, *failure));
          return;
        }
        auto& body = std::get<BridgeReply::Success>(reply.outcome).body;
        if (auto* json = std::get_if<std::string>(&body)) {
          if (channelAllowed && !json->empty() && (json->front() == '{' || json->front() == '['))
            sendDirect(*webview, *store, callback, ChannelBody(std::move(*json)));
          else
            webview->evaluateScript(callbackScript(callback, *json));
          return;
        }
        auto& raw = std::get<RawBytes>(body);
        if (channelAllowed) sendDirect(*webview, *store, callback, ChannelBody(std::move(raw)));
        else webview->evaluateScript(callbackScript(callback, bytesArray(raw.bytes)));
      }),
      *admitted);
}

}  // namespace quarvel
