#include "host/gtk/webview_gtk.hpp"

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory_resource>
#include <mutex>

#include "app/build_config.hpp"
#include "base/ascii.hpp"
#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "host/gtk/automation.hpp"
#include "host/gtk/browser_keys.hpp"
#include "host/gtk/downloads.hpp"
#include "host/gtk/editing.hpp"
#include "host/gtk/external_links.hpp"
#include "host/gtk/find_bar.hpp"
#include "host/gtk/load_errors.hpp"
#include "host/gtk/permissions.hpp"
#include "host/gtk/sign_in.hpp"
#include "host/own_pages.hpp"
#include "host/page_driver.hpp"
#include "host/webview_host.hpp"

namespace quarvel {

// The local content origin in the engine's form: where a failure page goes that the engine will not show under the
// address that failed.
constexpr const char* kLocalOrigin = "shell://localhost/";

class GtkWebview : public WebviewContext, public std::enable_shared_from_this<GtkWebview>, private PageVerbs {
 public:
  GtkWebview(std::string label, std::string windowLabel, WebviewSetup setup, std::shared_ptr<MainThread> main)
      : label_(std::move(label)), windowLabel_(std::move(windowLabel)), setup_(std::move(setup)), main_(std::move(main)) {}
  ~GtkWebview() override {
    stopTimers();
    if (networkHandler_) g_signal_handler_disconnect(g_network_monitor_get_default(), networkHandler_);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  }

  const std::string& label() const override { return label_; }
  const std::string& windowLabel() const override { return windowLabel_; }

  bool evaluateScript(std::string script) const override {
    if (main_->isCurrent()) {  // already where web view work belongs
      evaluateNow(script);
      return true;
    }
    std::weak_ptr<const GtkWebview> weak = shared_from_this();
    return main_->post([weak, script = std::move(script)] {
      if (auto self = weak.lock()) self->evaluateNow(script);
    });
  }

  void evaluateNow(std::string_view script) const {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // ---- The engine's facts, told to the page driver

  // Top-level loads, the view's address, the failures, the network's news and the deaths of the web process.
  void watchPages() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(onAddressChanged), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect_after(view_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    networkHandler_ = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                       G_CALLBACK(onNetworkChanged), this);
    if (const char* address = webkit_web_view_get_uri(view_)) page_.addressChanged(address);
  }

  // A navigation, decided before the engine asks anything of the network: the policy may hold it. The answer to a
  // top-level load is noted for its failure, which says no more than that the answer was not shown.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response))
        static_cast<GtkWebview*>(data)->answerStatus_ =
            webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response));
      return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    bool held = false;
    callbackBarrier([&] {
      auto* self = static_cast<GtkWebview*>(data);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
      held = !self->page_.navigationAsked([decision] { webkit_policy_decision_ignore(decision); },
                                          address ? address : "",
                                          webkit_navigation_action_is_user_gesture(action) != FALSE);
    });
    return held;
  }

  // The view's address turns to that of a navigation as soon as it is asked for, before the engine starts it, and
  // follows its redirects; when a load fails it falls back to the page shown before (none, at first), which is no
  // navigation of its own.
  static void onAddressChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    callbackBarrier([view, data] {
      const char* address = webkit_web_view_get_uri(view);
      auto* self = static_cast<GtkWebview*>(data);
      self->page_.addressChanged(address ? address : "");
    });
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    callbackBarrier([view, event, data] {
      auto* self = static_cast<GtkWebview*>(data);
      const char* uri = webkit_web_view_get_uri(view);
      const std::string_view address = uri ? uri : "";
      switch (event) {
        case WEBKIT_LOAD_STARTED:
          self->answerStatus_ = 0;
          self->page_.loadStarted(address);
          break;
        case WEBKIT_LOAD_REDIRECTED: self->page_.loadRedirected(address); break;
        case WEBKIT_LOAD_COMMITTED:
          self->committed_ = true;
          self->page_.loadCommitted(address);
          break;
        case WEBKIT_LOAD_FINISHED: {
          WebKitWebResource* main = webkit_web_view_get_main_resource(view);
          WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
          const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
          SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
          const char* retryAfter = headers ? soup_message_headers_get_one(headers, "Retry-After") : nullptr;
          // Only an answer that says it has no body is empty: the engine's content length is 0 also for one
          // sent in chunks or until the connection closes, which says nothing of its length.
          const bool empty = headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
                             soup_message_headers_get_content_length(headers) == 0;
          self->page_.loadFinished(static_cast<int>(status),
                                   {.empty = empty,
                                    .retryAfter = retryAfter ? retryAfter : "",
                                    .now = std::chrono::system_clock::now()});
          break;
        }
      }
    });
  }

  static gboolean onTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
    static_cast<GtkWebview*>(data)->tlsErrors_ = errors;
    return FALSE;  // the load then fails as usual, and the failure handler says why
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent at, gchar* address, GError* error, gpointer data) {
    bool handled = false;
    callbackBarrier([&] {
      auto* self = static_cast<GtkWebview*>(data);
      const auto tls = std::exchange(self->tlsErrors_, GTlsCertificateFlags{});
      if (!address) return;
      const LoadFailureKind kind = classifyLoadError(error, std::exchange(self->answerStatus_, 0));
      handled = self->page_.loadFailed(
          kind, address, kind == LoadFailureKind::Other ? describeLoadError(error, address, tls) : "",
          at == WEBKIT_LOAD_COMMITTED);
    });
    return handled;
  }

  // Every reason the engine gives (a crash, the memory limit, an end asked for through its API) leaves the page
  // dead, as WebKitWebProcessTerminationReason documents them.
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    callbackBarrier([data] {
      auto* self = static_cast<GtkWebview*>(data);
      self->main_->assertCurrent();
      if (!self->view_) return;
      const char* uri = webkit_web_view_get_uri(self->view_);
      self->page_.processGone(ProcessGoneKind::Page, uri ? uri : "");
    });
  }

  // The server asks the user to sign in: the load waits on the user's answer from here on. (Connected before the
  // sign-in dialog's handler, which ends the signal's emission.)
  void watchSignIn() {
    g_signal_connect(view_, "authenticate",
                     G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest*, gpointer data) -> gboolean {
                       callbackBarrier([data] {
                         auto* self = static_cast<GtkWebview*>(data);
                         self->page_.credentialsAsked();
                       });
                       return FALSE;
                     }),
                     this);
  }

  static void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
    callbackBarrier([available, data] {
      auto* self = static_cast<GtkWebview*>(data);
      if (self->view_) self->page_.networkChanged(available, webkit_web_view_is_loading(self->view_));
    });
  }

  static gboolean onTimer(gpointer data) {
    callbackBarrier([data] {
      auto* t = static_cast<Timer*>(data);
      t->source = 0;
      GtkWebview* self = t->self;
      if (self->view_) self->page_.timerFired(t->which, webkit_web_view_is_loading(self->view_));
    });
    return G_SOURCE_REMOVE;
  }

  // The "Connecting…" state, drawn over what the view shows.
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkWebview*>(data);
    if (self->connecting_) callbackBarrier([=] { drawConnecting(widget, cr, self->committed_); });
    return FALSE;
  }

  // ---- The page driver's verbs, done in the engine. A view that is gone does nothing.

  Result<void> load(const std::string& address) override {
    if (view_) webkit_web_view_load_uri(view_, address.c_str());
    return {};
  }

  // A page of the shell's own goes in under the address it replaces, as the document's own address too, so that a
  // reload tries that address again and the bridge treats the page as one of its origin.
  void showDocument(const std::string& html, const std::string& address) override {
    if (view_) webkit_web_view_load_alternate_html(view_, html.c_str(), address.c_str(), address.c_str());
  }

  void runScript(std::string_view script) override { evaluateNow(script); }

  void showConnecting(bool shown) override {
    if (!view_) return;
    connecting_ = shown;
    gtk_widget_queue_draw(GTK_WIDGET(view_));
  }

  void makeAgain(const std::string&) override {}  // the engine's main process is never reported on its own here

  // The page is drawn without the graphics driver: the driver's shader cache is a file mapped into the web process
  // from the user's cache folder, and a write to a page of it that the full disk cannot back kills the process
  // (SIGBUS), which would leave the window blank.
  void useLeastDisk(bool least) override {
    if (!view_) return;
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    if (least) {
      if (!accelerationHeld_) savedAcceleration_ = webkit_settings_get_hardware_acceleration_policy(settings);
      accelerationHeld_ = true;
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    } else if (std::exchange(accelerationHeld_, false)) {
      webkit_settings_set_hardware_acceleration_policy(settings, savedAcceleration_);
    }
  }

  struct Timer {
    GtkWebview* self = nullptr;
    PagePolicy::Timer which{};
    guint source = 0;
  };
  void startTimer(PagePolicy::Timer which, std::chrono::milliseconds delay) override {
    if (!view_) return;
    stopTimer(which);
    Timer& t = timers_[static_cast<std::size_t>(which)];
    t.self = this;
    t.which = which;
    t.source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), onTimer, &t, nullptr);
  }
  void stopTimer(PagePolicy::Timer which) override {
    Timer& t = timers_[static_cast<std::size_t>(which)];
    if (t.source) g_source_remove(std::exchange(t.source, 0));
  }
  void stopTimers() {
    for (Timer& t : timers_)
      if (t.source) g_source_remove(std::exchange(t.source, 0));
  }

  WebKitWebView* view_ = nullptr;
  std::string label_;
  std::string windowLabel_;
  WebviewSetup setup_;
  std::shared_ptr<MainThread> main_;
  // The disk is judged full by the two folders the engine writes to.
  PageDriver page_{{.offlinePage = setup_.offlinePage,
                    .answersLoadFailures = true,
                    .localOrigin = kLocalOrigin,
                    .networkAvailable = g_network_monitor_get_network_available(g_network_monitor_get_default()) != 0,
                    .fullFolder = [this] { return folderWithoutRoom({setup_.dataDirectory, setup_.cacheDirectory}); }},
                   label_,
                   *this};
  std::array<Timer, PagePolicy::kTimers> timers_{};
  gulong networkHandler_ = 0;
  bool connecting_ = false;  // the "Connecting…" state is drawn
  bool committed_ = false;   // the view has shown a page
  guint answerStatus_ = 0;   // the HTTP status of the answer to the top-level load under way, once it is known
  GTlsCertificateFlags tlsErrors_{};
  bool accelerationHeld_ = false;
  WebKitHardwareAccelerationPolicy savedAcceleration_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
};

namespace {

template <class T>
struct GObjectUnref {
  void operator()(T* p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// The engine ends the program through GLib's error level where it cannot go on. Its process launcher does, for
// one, when a new web or network process dies before it has sent its process id: the launcher waits for that id
// right after starting the process, with no way to fail and nothing a program can do about it. Such an end gets
// the fatal report, with the engine's own words, instead of a bare trap.
void reportEngineErrors() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    static GLogFunc previous = nullptr;
    previous = g_log_set_default_handler(
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
          if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL))) {
            previous(domain, level, message, data);
            return;
          }
          callbackBarrier([domain, message] {
            fatalStop("the web engine ended the program: " + std::string(domain ? domain : "") +
                      (domain ? ": " : "") + (message ? message : ""));
          });
        },
        nullptr);
  });
}

// What one read of the stream takes: a body shorter than this is all there after the first read. The engine keeps
// a page's body in memory and hands it over through a stream of unknown size, so a small body is all read where
// the request arrives, with no hop to another thread and back; only the rest of a larger one, past what the
// contract reads inline, is read on a worker thread, so that the loop never waits on a large copy.
constexpr std::size_t kFirstBodyRead = 16 * 1024;

enum class BodyRead { Complete, Partial, Failed };
// How far one call reads: the first part alone, what may be read inline, or the whole body.
enum class Reading { FirstPart, Inline, Whole };

// Reads a request body on from what `out` holds, as far as `reading` says (Partial when the stream has not
// ended there). A body past the limit ends the reading, marked too large.
BodyRead readBody(GInputStream* stream, RequestBody& out, Reading reading) {
  std::uint8_t chunk[kFirstBodyRead];
  while (true) {
    if ((reading == Reading::FirstPart && out.size() >= kFirstBodyRead) ||
        (reading == Reading::Inline && !readsInline(out.size())))
      return BodyRead::Partial;
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
    if (n < 0 || error) {
      if (error) g_error_free(error);
      return BodyRead::Failed;
    }
    if (n == 0 || !out.append(chunk, static_cast<std::size_t>(n))) return BodyRead::Complete;
  }
}

// How much of the body the engine says it holds, when its stream can tell without being read.
std::optional<std::size_t> bodySize(GInputStream* stream) {
  if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream))) return std::nullopt;
  const goffset start = g_seekable_tell(G_SEEKABLE(stream));
  if (!g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
  const goffset end = g_seekable_tell(G_SEEKABLE(stream));
  if (!g_seekable_seek(G_SEEKABLE(stream), start, G_SEEK_SET, nullptr, nullptr)) return std::nullopt;
  return end >= start ? std::optional<std::size_t>(static_cast<std::size_t>(end - start)) : std::nullopt;
}

void finish(WebKitURISchemeRequest* request, std::optional<SchemeResponse> answer) {
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SchemeResponse& response = *answer;
  const std::size_t size = response.body.size();
  // The body goes to the engine without a copy: the bytes keep the vector and free it when the engine is done.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), size,
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> r(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(r.get(), static_cast<guint>(response.status),
                                        httpReasonPhrase(response.status).data());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // A constant table's lines are written as they are: lower-case names and text values.
  for (const FixedHeader& h : response.fixedHeaders) {
    soup_message_headers_append(headers, h.name, h.value);
    if (g_strcmp0(h.name, "content-type") == 0) webkit_uri_scheme_response_set_content_type(r.get(), h.value);
  }
  std::string lower;  // one buffer for every name, lower-cased in place
  for (const auto& [name, value] : response.headers) {
    if (!isHeaderText(value)) continue;  // never a header value that is not text
    lower.assign(name);
    for (char& c : lower) c = asciiLower(c);
    soup_message_headers_append(headers, lower.c_str(), value.c_str());
    if (lower == "content-type") webkit_uri_scheme_response_set_content_type(r.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, r.get());
}

// Posted texts, read out of the engine's strings. A text is measured before anything is converted: one longer than
// the limit is never converted whole, only its first part, so a page that posts a huge text costs the shell that
// part alone (a string's UTF-16 units are never more than its UTF-8 bytes). A longer text than one part is
// converted a part at a time, each in its own turn of the main loop, so that no text holds the loop for a frame;
// what else arrives meanwhile is read in between. Main thread only.
class PostedTextReader {
 public:
  using Deliver = std::function<void(std::string text, bool tooLarge)>;

  // Never destroyed: the engine's values it may still hold cannot outlive the engine at exit.
  static PostedTextReader& instance() {
    static PostedTextReader* reader = new PostedTextReader;
    return *reader;
  }

  // A posted string as the engine's plain script interface holds it: the wrapped one makes an object of every value
  // it hands back, and reading the length through an object costs more than the rest of a short message's
  // handling. The plain string knows its length at once, and a short one is converted straight into the text the
  // shell keeps, with no buffer of the engine's in between. The deprecated getters are the way to that interface
  // from a message.
  class PlainText {
   public:
    explicit PlainText(WebKitJavascriptResult* result) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      JSGlobalContextRef context = webkit_javascript_result_get_global_context(result);
      JSValueRef value = webkit_javascript_result_get_value(result);
      G_GNUC_END_IGNORE_DEPRECATIONS
      if (context && value && JSValueIsString(context, value)) string_ = JSValueToStringCopy(context, value, nullptr);
    }
    ~PlainText() {
      if (string_) JSStringRelease(string_);
    }
    PlainText(const PlainText&) = delete;
    PlainText& operator=(const PlainText&) = delete;

    explicit operator bool() const { return string_ != nullptr; }
    // In the engine's units, as the string's length property counts them.
    std::size_t length() const { return JSStringGetLength(string_); }
    // The engine's own UTF-8 form, up to a NUL as the engine's C string ends there.
    std::string utf8() const {
      std::string out(JSStringGetMaximumUTF8CStringSize(string_), '\0');
      const std::size_t written = JSStringGetUTF8CString(string_, out.data(), out.size());
      out.resize(written ? std::strlen(out.c_str()) : 0);
      return out;
    }

   private:
    JSStringRef string_ = nullptr;
  };

  // A short text, as most are, is handed to `now` at once. A longer one goes to the Deliver that `later` makes,
  // only then: whole once read in parts, or at once as its first part alone when it is too large.
  template <typename Now, typename Later>
  void take(JSCValue* value, const PlainText& plain, Now&& now, Later&& later) {
    const std::size_t length = plain ? plain.length() : lengthOf(value);
    if (length <= kPart) {
      now(plain ? plain.utf8() : convert(value));
      return;
    }
    Helpers& h = helpersFor(value);
    if (length > kRequestLimit) {
      GObjectPtr<JSCValue> head(part(h, value, 0, kPostedTextHead));
      later()(convert(head.get()), true);
      return;
    }
    Job job{GObjectPtr<JSCValue>(JSC_VALUE(g_object_ref(value))), length, 0, {}, Deliver(later())};
    job.text.reserve(length);
    jobs_.push_back(std::move(job));
    if (!source_) source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &PostedTextReader::step, this, nullptr);
  }

 private:
  // About 3 ms of converting (the engine's conversion takes some 25 ns a unit).
  static constexpr std::size_t kPart = 128 * 1024;

  struct Helpers {
    JSCContext* context = nullptr;
    GObjectPtr<JSCValue> part;
  };
  struct Job {
    GObjectPtr<JSCValue> value;
    std::size_t length, done;
    std::string text;
    Deliver deliver;
  };

  // The part function is made once in each script context the engine hands values in (one, in practice); it holds
  // its context.
  Helpers& helpersFor(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    for (Helpers& h : helpers_)
      if (h.context == context) return h;
    Helpers h;
    h.context = context;
    // A part never ends between the two halves of a surrogate pair.
    h.part.reset(jsc_context_evaluate(
        context,
        "(s, from, count) => { let end = Math.min(s.length, from + count); const c = s.charCodeAt(end - 1);"
        " if (end < s.length && c >= 0xD800 && c < 0xDC00) ++end; return s.slice(from, end); }",
        -1));
    helpers_.push_back(std::move(h));
    return helpers_.back();
  }
  // The string's own length property, read without a call into a script.
  static std::size_t lengthOf(JSCValue* value) {
    GObjectPtr<JSCValue> n(jsc_value_object_get_property(value, "length"));
    return n && jsc_value_is_number(n.get()) ? static_cast<std::size_t>(jsc_value_to_double(n.get())) : 0;
  }
  static JSCValue* part(Helpers& h, JSCValue* value, std::size_t from, std::size_t count) {
    return jsc_value_function_call(h.part.get(), JSC_TYPE_VALUE, value, G_TYPE_DOUBLE, static_cast<double>(from),
                                   G_TYPE_DOUBLE, static_cast<double>(count), G_TYPE_NONE);
  }
  static std::string convert(JSCValue* value) {
    gchar* text = value ? jsc_value_to_string(value) : nullptr;
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }

  static gboolean step(gpointer data) {
    auto* self = static_cast<PostedTextReader*>(data);
    Job& job = self->jobs_.front();
    Helpers& h = self->helpersFor(job.value.get());
    GObjectPtr<JSCValue> piece(part(h, job.value.get(), job.done, kPart));
    const std::size_t units = piece ? lengthOf(piece.get()) : 0;
    if (units == 0) {
      job.done = job.length;  // the engine gave nothing more: what was read is the text
    } else {
      gchar* text = jsc_value_to_string(piece.get());
      if (text) job.text += text;
      g_free(text);
      job.done += units;
    }
    if (job.done < job.length) return G_SOURCE_CONTINUE;
    Job finished = std::move(job);
    self->jobs_.pop_front();
    finished.value.reset();
    const bool more = !self->jobs_.empty();
    if (!more) self->source_ = 0;
    callbackBarrier([&finished] { finished.deliver(std::move(finished.text), false); });
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  std::deque<Job> jobs_;
  std::vector<Helpers> helpers_;
  guint source_ = 0;
};

// The key under which a view keeps its web view, made once: a request finds its web view by it.
GQuark webviewQuark() {
  static const GQuark quark = g_quark_from_static_string("quarvel-webview");
  return quark;
}

// One scheme request, its body read, handed to the shell's handler; the answer goes back on the main thread.
void dispatchScheme(WebKitURISchemeRequest* request, const SchemeHandler& handler, GtkWebview& webview,
                    RequestBody body, BodyRead read) {
  if (read == BodyRead::Failed) {  // a body cut short is never taken for the whole one
    finish(request, std::nullopt);
    return;
  }
  SchemeRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  r.url = webkit_uri_scheme_request_get_uri(request);
  // The header lines are handed over as views into the engine's headers, which the request keeps: a page sends a
  // dozen or so, held on the stack here.
  std::array<std::byte, 32 * sizeof(HeaderLine)> room;
  std::pmr::monotonic_buffer_resource arena(room.data(), room.size());
  std::pmr::vector<HeaderLine> lines(&arena);
  lines.reserve(24);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
          static_cast<std::pmr::vector<HeaderLine>*>(data)->push_back({name, value});
        },
        &lines);
  }
  r.lines = lines;
  r.body = std::move(body);
  g_object_ref(request);
  SchemeResponder responder(webview.main_, [request](std::optional<SchemeResponse> response) {
    finish(request, std::move(response));
    g_object_unref(request);
  });
  serveSchemeRequest(handler, std::move(r), std::move(responder));
}

struct PendingRead {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::weak_ptr<GtkWebview> webview;
  const SchemeHandler* handler;
  GObjectPtr<GInputStream> stream;
  RequestBody body;
  BodyRead result = BodyRead::Complete;
};

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  callbackBarrier([request, data] {
    const auto* handler = static_cast<const SchemeHandler*>(data);
    auto* webview = static_cast<GtkWebview*>(
        g_object_get_qdata(G_OBJECT(webkit_uri_scheme_request_get_web_view(request)), webviewQuark()));
    if (!webview) {
      finish(request, std::nullopt);
      return;
    }
    webview->main_->assertCurrent();
    GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) {
      dispatchScheme(request, *handler, *webview, {}, BodyRead::Complete);
      return;
    }
    // A short body, as most are, is read at once. Only one that fills the first read may be long: then the stream
    // is asked its size, and a body past the limit is refused without reading the rest of it.
    RequestBody body;
    BodyRead read = readBody(stream.get(), body, Reading::FirstPart);
    if (read == BodyRead::Partial) {
      const auto rest = bodySize(stream.get());
      if (rest && !body.announce(*rest)) {
        dispatchScheme(request, *handler, *webview, std::move(body), BodyRead::Complete);
        return;
      }
      if (rest) body.reserve(body.size() + std::min(*rest, kInlineRequestBytes));
      read = readBody(stream.get(), body, Reading::Inline);
    }
    if (read != BodyRead::Partial) {
      dispatchScheme(request, *handler, *webview, std::move(body), read);
      return;
    }
    // A large body: the rest is read on a worker thread, then the request is handled back here.
    auto* pending = new PendingRead{GObjectPtr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
                                    webview->weak_from_this(), handler, std::move(stream), std::move(body),
                                    BodyRead::Complete};
    GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer) {
      callbackBarrier([result] {
        std::unique_ptr<PendingRead> p(static_cast<PendingRead*>(g_task_get_task_data(G_TASK(result))));
        g_task_set_task_data(G_TASK(result), nullptr, nullptr);
        auto webview = p->webview.lock();
        if (!webview || !webview->view_) {
          finish(p->request.get(), std::nullopt);
          return;
        }
        dispatchScheme(p->request.get(), *p->handler, *webview, std::move(p->body), p->result);
      });
    }, nullptr);
    g_task_set_task_data(task, pending, nullptr);
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
      auto* p = static_cast<PendingRead*>(data);
      p->result = readBody(p->stream.get(), p->body, Reading::Whole);
      g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
  });
}

// The host sequence's steps on WebKitGTK. Settings without a WebKitGTK equivalent report Unsupported.
class GtkEngine : public WebviewEngine {
 public:
  GtkEngine(GtkWebview& self, GtkWidget* window) : self_(self), window_(window) {}

  bool runtimeAvailable() const override { return true; }  // the engine is linked in
  void showMissingRuntimeDialog(std::string_view) override {}  // never asked: the engine is always there

  // The profile's context (data, caches, cookies, proxy, language, the shell's schemes), then the view with its
  // content manager, site policies and background, then its settings.
  Result<void> create(const WebviewOptions& o) override {
    reportEngineErrors();  // before the engine starts its first process
    const WebviewSetup& s = self_.setup_;
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", o.profileFolder.c_str(), "base-cache-directory", o.cacheFolder.c_str(), nullptr));
    if (o.proxy) {
      WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(o.proxy->c_str(), nullptr);
      webkit_website_data_manager_set_network_proxy_settings(data.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
      webkit_network_proxy_settings_free(settings);
    }
    // The cookie store is a file of the profile, beside local storage and IndexedDB: persistent cookies outlive
    // the process, and the engine's network process writes each change as it is made, so an end by a signal or a
    // crash keeps them too. Session cookies are never written and end with the process.
    const std::string cookies = o.profileFolder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    webkit_web_context_set_automation_allowed(context_.get(), o.automation);
    checkSpelling(context_.get());
    if (o.automation)
      handWebViewToAutomation(context_.get(), [weak = self_.weak_from_this()]() -> WebKitWebView* {
        auto self = weak.lock();
        return self ? self->view_ : nullptr;
      });
    if (!o.language.empty()) {
      const gchar* languages[] = {o.language.c_str(), nullptr};
      webkit_web_context_set_preferred_languages(context_.get(), languages);
    }
    // The context owns copies of the handlers: it may outlive this object.
    const GDestroyNotify freeHandler = [](gpointer data) { delete static_cast<SchemeHandler*>(data); };
    webkit_web_context_register_uri_scheme(context_.get(), "shell", onSchemeRequest, new SchemeHandler(s.shellScheme),
                                           freeHandler);
    webkit_web_context_register_uri_scheme(context_.get(), "ipc", onSchemeRequest, new SchemeHandler(s.ipcScheme),
                                           freeHandler);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    for (const char* scheme : {"shell", "ipc"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }

    // Private mode has no form here: the profile decides, and this program's window is not private. The colour
    // scheme comes from GTK's own dark-theme preference, which follows the system.
    content_.reset(webkit_user_content_manager_new());
    // Media may play without a gesture only when the engine's per-site policy says so too, and that policy is
    // fixed when the view is made.
    GObjectPtr<WebKitWebsitePolicies> policies(webkit_website_policies_new_with_policies(
        "autoplay", o.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr));
    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                "user-content-manager", content_.get(), "is-controlled-by-automation",
                                                o.automation, "website-policies", policies.get(), nullptr));
    if (!widget) return Error{"failed to create the web view"};
    self_.view_ = WEBKIT_WEB_VIEW(widget);
    g_object_set_qdata(G_OBJECT(widget), webviewQuark(), &self_);
    if (const auto& c = o.background) {
      const GdkRGBA rgba{c->r / 255.0, c->g / 255.0, c->b / 255.0, c->a / 255.0};
      webkit_web_view_set_background_color(self_.view_, &rgba);
    }
    gtk_container_add(GTK_CONTAINER(window_),
                      holdWithFindBar(holdWithDownloads(self_.view_, context_.get()), self_.view_));

    // WebKitGTK shows its context menu and has no zoom keys of its own: those two hold as they are. It has no
    // status bar, form filling, pinch setting or window regions to set.
    WebKitSettings* settings = webkit_web_view_get_settings(self_.view_);
    webkit_settings_set_enable_developer_extras(settings, o.settings.devTools);
    webkit_settings_set_enable_javascript(settings, o.settings.script);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, !o.autoplay);
    if (o.settings.userAgent) webkit_settings_set_user_agent(settings, o.settings.userAgent->c_str());
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, o.settings.swipeNavigation);
    return {};
  }

  Result<void> installHandlers() override {
    WebKitWebView* view = self_.view_;
    installExternalLinks(view);  // first: links to other apps go no further, whatever the other handlers decide
    installPermissionPrompts(view, self_.setup_.dataDirectory);
    // No new windows: window.open gets nothing, links aimed at a new window are ignored.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }),
                     nullptr);
    // window.close() removes the web view; the window stays, showing its background.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) { gtk_widget_destroy(GTK_WIDGET(v)); }),
                     nullptr);
    // The view goes with its window; scripts posted after that find no view and do nothing.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<GtkWebview*>(data);
                       self->view_ = nullptr;
                       self->stopTimers();
                     }),
                     &self_);
    installBrowserKeys(view);
    installContextMenu(view);
    self_.watchSignIn();
    installSignIn(view);
    // A top-level page that cannot be loaded is replaced by a readable page of the shell's own, and a dead page
    // is loaded again: the page policy hears the engine's facts.
    self_.watchPages();
    return {};
  }

  Result<void> registerBridge() override {
    for (const std::string& script : self_.setup_.scripts) {
      WebKitUserScript* u = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_.get(), u);
      webkit_user_script_unref(u);
    }
    g_signal_connect_data(
        content_.get(), "script-message-received::ipc",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          callbackBarrier([result, data] {
            auto self = static_cast<std::weak_ptr<GtkWebview>*>(data)->lock();
            if (!self || !self->view_) return;
            self->main_->assertCurrent();
            // The engine's script runtime installs its fault handlers with the first message it hands over, once
            // per process: the report is put back in front then, not on every message.
            static std::once_flag faultReportRechecked;
            std::call_once(faultReportRechecked, platform::keepFaultReportFirst);
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (!jsc_value_is_string(value)) return;
            const char* uri = webkit_web_view_get_uri(self->view_);
            const PostedTextReader::PlainText plain(result);
            // A short text is handed on while the view is known to be there; a longer one may come after it is gone.
            PostedTextReader::instance().take(
                value, plain,
                [&self, uri](std::string text) { self->setup_.postedMessage(std::move(text), uri ? uri : "", false); },
                [&self, uri] {
                  return [weak = self->weak_from_this(), source = std::string(uri ? uri : "")](std::string text,
                                                                                              bool tooLarge) mutable {
                    auto self = weak.lock();
                    if (!self || !self->view_) return;
                    self->setup_.postedMessage(std::move(text), std::move(source), tooLarge);
                  };
                });
          });
        }),
        new std::weak_ptr<GtkWebview>(self_.weak_from_this()),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkWebview>*>(data); }, G_CONNECT_DEFAULT);
    if (!webkit_user_content_manager_register_script_message_handler(content_.get(), "ipc"))
      return Error{"failed to register the message handler"};
    return {};
  }

  Result<void> navigate(const std::string& url) override {
    return self_.page_.firstPage(url);
  }
  void followWindow() override {}  // a GTK child takes its parent's size by itself
  void show(bool visible, bool focus) override {
    if (visible) gtk_widget_show(GTK_WIDGET(self_.view_));
    if (focus) gtk_widget_grab_focus(GTK_WIDGET(self_.view_));
  }
  // Dropped files are the window's drag events, never a navigation: the view takes no drops itself.
  void keepDropsFromEngine() override { gtk_drag_dest_unset(GTK_WIDGET(self_.view_)); }

 private:
  GtkWebview& self_;
  GtkWidget* window_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
};

}  // namespace

namespace {
bool startedEngine = false;  // main thread only
}  // namespace

bool engineStarted() { return startedEngine; }

Result<std::shared_ptr<GtkWebview>> createGtkWebview(GtkWidget* window, std::string windowLabel, WebviewSetup setup,
                                                     const WindowSpec& spec, std::shared_ptr<MainThread> mainThread) {
  mainThread->assertCurrent();
  startedEngine = true;
  // The label is taken before the setup is moved: both go into the same call.
  std::string label = setup.label;
  auto self = std::make_shared<GtkWebview>(std::move(label), std::move(windowLabel), std::move(setup),
                                           std::move(mainThread));
  GtkEngine engine(*self, window);
  if (auto r = createWebview(engine, self->setup_, spec, build::kWebviewRuntimeDownloadUrl); !r) {
    if (self->view_) gtk_widget_destroy(GTK_WIDGET(self->view_));
    return r.error();
  }
  return self;
}

std::shared_ptr<const WebviewContext> asContext(const std::shared_ptr<GtkWebview>& webview) { return webview; }

}  // namespace quarvel
