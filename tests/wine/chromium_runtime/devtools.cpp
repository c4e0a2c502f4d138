/*
 * Connects to a browser's DevTools endpoint on loopback and exchanges JSON messages with it over a
 * hand-written WebSocket client. connect() comes first: it finds the endpoint over HTTP, upgrades
 * a second connection, creates a message-only window and starts the reading thread. That thread
 * turns frames into closures for post(), which wakes the window; deliver() then runs them on the
 * connecting thread, which has to pump messages. Replies are matched to callbacks by the id send()
 * gave them. The id counter and that table have no lock, so send() belongs on the connecting
 * thread too.
 */
#include "devtools.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

namespace chromium_runtime {
namespace {

// Taken from the WM_APP range, which Windows leaves to applications, so it cannot be mistaken for
// a system message.
constexpr UINT kDeliver = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"Chromium Runtime DevTools";

// send() may take fewer bytes than offered, hence the loop. The cap keeps the cast to int in
// range: 150000 bytes go out as 65536, 65536 and 18928 if each call takes all it is given.
bool sendAll(SOCKET s, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = ::send(s, data, static_cast<int>(size > 65536 ? 65536 : size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// QUARVEL_DEVTOOLS_TRACE=1 writes every message both ways to standard error, cut at 300 bytes.
void trace(const char* direction, const std::string& text) {
  static const bool on = [] {
    char value[8] = {};
    return GetEnvironmentVariableA("QUARVEL_DEVTOOLS_TRACE", value, sizeof value) > 0 && value[0] == '1';
  }();
  if (on) std::fprintf(stderr, "devtools %s %s\n", direction, text.substr(0, 300).c_str());
}

// An orderly close by the peer (recv() returning 0) counts as failure, since the bytes asked for
// can no longer come. A size of 0 succeeds without touching the socket.
bool receiveExactly(SOCKET s, char* data, std::size_t size) {
  while (size > 0) {
    const int n = ::recv(s, data, static_cast<int>(size > 65536 ? 65536 : size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The head of an HTTP response, up to and including its empty line.
bool receiveHead(SOCKET s, std::string& head) {
  // Read byte by byte so that nothing after the empty line is consumed: the body or the first
  // WebSocket frames follow on the same socket and are read by other functions.
  char c;
  while (head.size() < 65536) {
    if (::recv(s, &c, 1, 0) != 1) return false;
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

// The caller owns the socket returned; on failure nothing is left open.
SOCKET dial(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  // Small frames leave at once instead of waiting for earlier data to be acknowledged.
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return s;
}

// Returns the 20 raw bytes of the digest, not hex text, because the handshake needs them in
// base64.
std::string sha1(const std::string& text) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::string out(20, '\0');
  DWORD size = 20;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    if (CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) {
      CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0);
      CryptGetHashParam(hash, HP_HASHVAL, reinterpret_cast<BYTE*>(out.data()), &size, 0);
      CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
  }
  return out;
}

// `name` must be given in lower case, as the search runs on a lowered copy. The value is cut from
// the original, whose positions are the same, because base64 values depend on case.
std::string headerValue(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // Skips the line break (2), the name and the colon (1): for "content-length", 14 characters, the
  // value is looked for from at + 17.
  std::size_t start = at + 3 + name.size();
  while (start < head.size() && head[start] == ' ') ++start;
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
  if (bytes.empty()) return {};
  DWORD size = 0;
  // Without NOCRLF the text would end in a line break, which would spoil the request header and
  // the comparison in connect().
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags, nullptr,
                       &size);
  std::string out(size, '\0');
  CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags,
                       out.data(), &size);
  // The first call counted the terminating null and the second does not: 16 bytes give 25, then
  // 24.
  out.resize(size);
  return out;
}

// Text that is not valid base64 gives an empty string, the same as empty input.
std::string base64Decode(const std::string& text) {
  if (text.empty()) return {};
  DWORD size = 0;
  CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                       nullptr);
  std::string out(size, '\0');
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr))
    return {};
  out.resize(size);
  return out;
}

// The Devtools object travels in the message itself, so the window keeps no state, and the object
// must outlive the messages posted for it.
struct DevtoolsWindow {
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kDeliver) {
      reinterpret_cast<Devtools*>(lp)->deliver();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
};

bool Devtools::connect(int port, std::string& error) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    error = "Winsock did not start";
    return false;
  }
  // The browser's endpoint is named by its version document.
  SOCKET s = dial(port);
  if (s == INVALID_SOCKET) {
    error = "nothing listens on 127.0.0.1:" + std::to_string(port);
    return false;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string request = "GET /json/version HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  // The browser keeps the connection open: the body is read by its length.
  std::string reply, body;
  if (sendAll(s, request.data(), request.size()) && receiveHead(s, reply)) {
    // A missing header reads as 0. That, or a length of 1 MiB or more, leaves the body empty, and
    // the parse below then fails.
    const long length = std::strtol(headerValue(reply, "content-length").c_str(), nullptr, 10);
    body.resize(length > 0 && length < (1 << 20) ? static_cast<std::size_t>(length) : 0);
    if (!receiveExactly(s, body.data(), body.size())) body.clear();
  }
  closesocket(s);
  // With exceptions turned off, malformed text yields a discarded value, which is_object()
  // rejects.
  const Json version = Json::parse(body, nullptr, false);
  if (!version.is_object() || !version.contains("webSocketDebuggerUrl")) {
    error = "no browser endpoint in the version document of 127.0.0.1:" + std::to_string(port);
    return false;
  }
  std::string path = version["webSocketDebuggerUrl"].get<std::string>();
  const std::size_t slash = path.find('/', path.find("//") + 2);
  path = slash == std::string::npos ? "/" : path.substr(slash);

  // The opening handshake, checked against the key's expected answer.
  s = dial(port);
  if (s == INVALID_SOCKET) {
    error = "the browser endpoint closed";
    return false;
  }
  std::string nonce(16, '\0');
  for (char& c : nonce) c = static_cast<char>(std::rand() & 0xFF);
  const std::string key = base64Encode(nonce);
  const std::string upgrade = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::string head;
  // rfind() from position 0 tests for a prefix. The accept value is the base64 of the SHA-1 of the
  // key text followed by the protocol's fixed GUID.
  if (!sendAll(s, upgrade.data(), upgrade.size()) || !receiveHead(s, head) || head.rfind("HTTP/1.1 101", 0) != 0 ||
      headerValue(head, "sec-websocket-accept") != base64Encode(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"))) {
    closesocket(s);
    error = "the browser refused the WebSocket handshake: " + head.substr(0, head.find("\r\n"));
    return false;
  }
  socket_ = s;

  WNDCLASSW k{};
  k.lpfnWndProc = DevtoolsWindow::proc;
  k.hInstance = GetModuleHandleW(nullptr);
  k.lpszClassName = kWindowClass;
  RegisterClassW(&k);
  // The window belongs to the calling thread, which is what brings the closures there. It and
  // socket_ must be set before the reading thread starts, as that thread uses both.
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
  std::thread([this] { readLoop(); }).detach();
  return true;
}

bool Devtools::sendFrame(int opcode, const std::string& payload) {
  std::string frame;
  // The high bit marks a final frame; messages are not split, so text starts with 0x81.
  frame += static_cast<char>(0x80 | opcode);
  // Lengths below 126 fit in the second byte; longer ones follow it, high byte first. 300 is
  // written as 126, 0x01, 0x2C.
  const std::size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<unsigned long long>(n) >> (8 * i)) & 0xFF);
  }
  // Every client frame is masked.
  char mask[4];
  for (char& c : mask) c = static_cast<char>(std::rand() & 0xFF);
  frame.append(mask, 4);
  const std::size_t start = frame.size();
  frame += payload;
  for (std::size_t i = 0; i < n; ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
  // The reading thread answers pings while send() may be writing; a frame can take several send()
  // calls, and two frames must not mix.
  std::lock_guard<std::mutex> hold(sendLock_);
  return sendAll(static_cast<SOCKET>(socket_), frame.data(), frame.size());
}

void Devtools::send(const std::string& method, const Json& params, const std::string& session, Reply done) {
  const int id = nextId_++;
  // Null params are sent as an empty object.
  Json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : params}};
  if (!session.empty()) message["sessionId"] = session;
  if (done) pending_[id] = std::move(done);
  trace(">", message.dump());
  if (!sendFrame(1, message.dump())) std::fprintf(stderr, "chromium runtime: sending %s failed\n", method.c_str());
}

void Devtools::post(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.push_back(std::move(f));
  }
  // Each closure posts one message, but deliver() takes the whole queue, so a later message may
  // find nothing left to do.
  PostMessageW(static_cast<HWND>(window_), kDeliver, 0, reinterpret_cast<LPARAM>(this));
}

void Devtools::deliver() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    // Taking the queue out lets the closures run without the lock, so they may call post()
    // themselves; what they add waits for its own message.
    ready.swap(queue_);
  }
  // Nothing may unwind into the window procedure that called this: a message of an unexpected shape is reported
  // and the rest still delivered.
  for (auto& f : ready) {
    try {
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "chromium runtime: a DevTools message could not be handled: %s\n", e.what());
    }
  }
}

// Frames in, messages out: text messages (continuations joined) become JSON on the connecting thread; pings are
// answered; a close or a broken connection ends the loop.
void Devtools::readLoop() {
  const SOCKET s = static_cast<SOCKET>(socket_);
  std::string message;
  while (true) {
    unsigned char head[2];
    if (!receiveExactly(s, reinterpret_cast<char*>(head), 2)) break;
    const int opcode = head[0] & 0x0F;
    const bool fin = (head[0] & 0x80) != 0;
    // 126 and 127 are markers for a length in the next 2 or 8 bytes: 0x01, 0x2C becomes (1 << 8) |
    // 44 = 300.
    unsigned long long n = head[1] & 0x7F;
    if (n >= 126) {
      unsigned char extended[8];
      const int bytes = n == 126 ? 2 : 8;
      if (!receiveExactly(s, reinterpret_cast<char*>(extended), static_cast<std::size_t>(bytes))) break;
      n = 0;
      for (int i = 0; i < bytes; ++i) n = (n << 8) | extended[i];
    }
    char mask[4] = {};
    const bool masked = (head[1] & 0x80) != 0;
    if (masked && !receiveExactly(s, mask, 4)) break;
    std::string payload(static_cast<std::size_t>(n), '\0');
    if (n > 0 && !receiveExactly(s, payload.data(), payload.size())) break;
    if (masked)
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    if (opcode == 8) break;
    // A ping may arrive between the fragments of a message, so the text gathered so far is left
    // alone.
    if (opcode == 9) {
      sendFrame(10, payload);
      continue;
    }
    if (opcode == 10) continue;
    message += payload;
    if (!fin) continue;
    trace("<", message);
    Json parsed = Json::parse(message, nullptr, false);
    message.clear();
    if (parsed.is_discarded()) continue;
    post([this, parsed = std::move(parsed)] {
      if (parsed.contains("id")) {
        auto it = pending_.find(parsed["id"].get<int>());
        if (it == pending_.end()) return;
        // Moved out and erased before the call, so the callback runs once and may itself call
        // send(), which adds to pending_.
        Reply done = std::move(it->second);
        pending_.erase(it);
        // A failed command carries no result: the callback gets an empty object and the error. On
        // success the error is null.
        done(parsed.value("result", Json::object()), parsed.value("error", Json()));
      } else if (onEvent) {
        onEvent(parsed);
      }
    });
  }
  // Queued like the messages, so onClosed runs on the connecting thread after those received
  // before the end.
  post([this] {
    if (onClosed) onClosed();
  });
}

}  // namespace chromium_runtime
