// The whole shell in the real engine, with one window per way the service can be out of reach, each opening a
// loopback stand-in instead of the service: a port nobody listens on, a server that closes every connection at
// once, a server that takes the connection and never answers, a server whose certificate nobody trusts, a host
// name that cannot be resolved (one with an empty label, which the resolver refuses without asking any server), a
// port the engine refuses to use, a server that answers with a bare error page, and a port nobody listens on
// until its failure page is up, when a server starts there. The system's network monitor is the probe's own, so
// that the network is up or down when the probe says so.
// Two more windows navigate at the worst moment: one to a plain stand-in page the instant its start page's failure
// is reported, before the shell has answered it, and one from its failure page just before the network comes back;
// neither navigation may be replaced by the failure page or the retry of the address it left.
// For each window the probe waits for the shell's failure page and prints what the page holds; it saves a snapshot
// of each page into the folder given (and one of the unanswered window while it says it is connecting), waits for
// the restarted server's page to arrive by itself, reloads one page, takes the network away and reloads another,
// brings the network back, and prints one JSON line per window plus a final verdict line.
//   quarvel_load_failure_probe <certificate.pem> <key.pem> <snapshot folder>   (needs a display; exit 0: all held)
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/build_config.hpp"
#include "app/context.hpp"
#include "backend/backend.hpp"
#include "base/json.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "host/application.hpp"
#include "host/page_policy.hpp"
#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"
#include "support/probe_app.hpp"

namespace {

using namespace quarvel;

// The access table's answer to the inspection's call.
constexpr const char* kRefused = "Command plugin:window|set_title not allowed by ACL";

// What the page shows, whether the bridge is in it and the access table answers it.
constexpr const char* kInspect = R"JS(
const r = { text: document.body ? document.body.innerText : '', location: location.href };
const a = document.querySelector('a');
r.href = a ? a.href : null;
try {
  await window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', { title: 'x' });
  r.acl = 'allowed';
} catch (e) {
  r.acl = String(e);
}
return JSON.stringify(r);
)JS";

// A TCP stand-in: counts connections, and closes each at once, resets it, holds it open without a word (which, to
// a client that speaks TLS, is a handshake that never ends), or closes it once a request has come on it (counting
// requests apart from the connections the engine opens ahead of them, which it may never use).
struct TcpStandIn {
  enum class Mode { Close, Reset, Hold, CloseOnRequest };
  GSocketService* service = g_socket_service_new();
  Mode mode;
  int connections = 0;
  int requests = 0;
  char buffer[4096];
  std::vector<GSocketConnection*> held;
  guint16 port = 0;

  explicit TcpStandIn(Mode m) : mode(m) {
    port = testing::listenOnLoopback(service);
    g_signal_connect(service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* c, GObject*, gpointer data) -> gboolean {
                       auto* self = static_cast<TcpStandIn*>(data);
                       ++self->connections;
                       if (self->mode == Mode::Hold) {
                         self->held.push_back(G_SOCKET_CONNECTION(g_object_ref(c)));
                         return TRUE;
                       }
                       if (self->mode == Mode::CloseOnRequest) {
                         g_input_stream_read_async(
                             g_io_stream_get_input_stream(G_IO_STREAM(c)), self->buffer, sizeof self->buffer,
                             G_PRIORITY_DEFAULT, nullptr,
                             [](GObject* in, GAsyncResult* result, gpointer data) {
                               auto* c = static_cast<GSocketConnection*>(data);
                               const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(in), result, nullptr);
                               auto* self = static_cast<TcpStandIn*>(g_object_get_data(G_OBJECT(c), "stand-in"));
                               if (n > 0 && self) ++self->requests;
                               g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
                               g_object_unref(c);
                             },
                             g_object_ref(c));
                         g_object_set_data(G_OBJECT(c), "stand-in", self);
                         return TRUE;
                       }
                       if (self->mode == Mode::Reset) {
                         // A close with the linger time zero sends a reset in place of the orderly end.
                         linger now{};
                         now.l_onoff = 1;
                         setsockopt(g_socket_get_fd(g_socket_connection_get_socket(c)), SOL_SOCKET, SO_LINGER, &now,
                                    sizeof now);
                       }
                       g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
                       return TRUE;
                     }),
                     this);
    g_socket_service_start(service);
  }
  ~TcpStandIn() {
    g_socket_service_stop(service);
    for (auto* c : held) g_object_unref(c);
    g_object_unref(service);
  }
};

// A port that was free a moment ago and has nobody listening on it now.
guint16 refusedPort() {
  GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GSocketAddress* any = g_inet_socket_address_new_from_string("127.0.0.1", 0);
  g_socket_bind(s, any, FALSE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(s, nullptr);
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(s);
  return port;
}

// The system's network monitor, played by the probe: GIO's GNetworkMonitor interface as its reference manual
// describes it (a GInitable; the "network-available", "network-metered" and "connectivity" properties, "network-changed"
// emitted with the new availability whenever it changes, and can_reach), chosen through the network monitor
// extension point, where it outranks every monitor GIO brings (the engine's own processes keep the system's).
struct ProbeMonitor {
  GObject parent;
  gboolean available;
};
struct ProbeMonitorClass {
  GObjectClass parent;
};
void probeMonitorInterfaceInit(GNetworkMonitorInterface* iface);
void probeMonitorInitableInit(GInitableIface* iface) {
  iface->init = [](GInitable*, GCancellable*, GError**) -> gboolean { return TRUE; };
}
G_DEFINE_TYPE_WITH_CODE(ProbeMonitor, probe_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, probeMonitorInitableInit)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, probeMonitorInterfaceInit))
enum { kAvailable = 1, kMetered, kConnectivity };
void probe_monitor_init(ProbeMonitor* self) { self->available = TRUE; }
void probe_monitor_class_init(ProbeMonitorClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->get_property = [](GObject* o, guint id, GValue* value, GParamSpec*) {
    const gboolean up = reinterpret_cast<ProbeMonitor*>(o)->available;
    if (id == kAvailable) g_value_set_boolean(value, up);
    if (id == kMetered) g_value_set_boolean(value, FALSE);
    if (id == kConnectivity) g_value_set_enum(value, up ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
  };
  g_object_class_override_property(object, kAvailable, "network-available");
  g_object_class_override_property(object, kMetered, "network-metered");
  g_object_class_override_property(object, kConnectivity, "connectivity");
}
void probeMonitorInterfaceInit(GNetworkMonitorInterface* iface) {
  iface->can_reach = [](GNetworkMonitor* m, GSocketConnectable*, GCancellable*, GError** error) -> gboolean {
    if (reinterpret_cast<ProbeMonitor*>(m)->available) return TRUE;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "Network unreachable");
    return FALSE;
  };
}
// Installs the probe's monitor as the default one; before anything asks for it.
void installProbeMonitor() {
  g_io_extension_point_register(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, probe_monitor_get_type(), "quarvel-probe", 1000);
}
void setNetwork(bool up) {
  auto* monitor = reinterpret_cast<ProbeMonitor*>(g_network_monitor_get_default());
  monitor->available = up;
  g_object_notify(G_OBJECT(monitor), "network-available");
  g_signal_emit_by_name(monitor, "network-changed", up ? TRUE : FALSE);
}

// The process that holds the client's end of a loopback connection from `clientPort` to `serverPort`: the socket's
// inode from the kernel's table of TCP sockets (/proc/net/tcp, as proc(5) describes it: "local_address rem_address
// st ... inode", ports in hexadecimal), then the process among whose open files that socket is. -1 if none is.
pid_t processWithConnection(guint16 clientPort, guint16 serverPort) {
  const auto portOf = [](const std::string& address) {
    return static_cast<guint16>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
  };
  std::ifstream table("/proc/net/tcp");
  std::string line, inode;
  std::getline(table, line);  // the heading
  while (inode.empty() && std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    if (!node.empty() && node != "0" && portOf(local) == clientPort && portOf(remote) == serverPort) inode = node;
  }
  if (inode.empty()) return -1;
  const std::string socket = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec).string() == socket) return std::stoi(pid);
  }
  return -1;
}

// The string a script run in `view` ended with, "" when it failed or gave anything else.
std::string scriptResult(WebKitWebView* view, GAsyncResult* result) {
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, nullptr);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  if (value) g_object_unref(value);
  return text;
}

// Runs `body` (an async function's body that returns a string) in `view`; `then` gets the string ("" on failure).
void ask(WebKitWebView* view, const char* body, std::function<void(std::string)> then) {
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> then(static_cast<std::function<void(std::string)>*>(data));
        (*then)(scriptResult(WEBKIT_WEB_VIEW(v), result));
      },
      new std::function<void(std::string)>(std::move(then)));
}

GtkWindow* windowOf(WebKitWebView* view) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

// The share of a drawing's pixels that are at least 75 % white: text on the dark background.
double brightShare(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  long bright = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* px = data + y * stride + x * 4;
      if ((px[0] + px[1] + px[2]) / 3 >= 192) ++bright;
    }
  return w > 0 && h > 0 ? static_cast<double>(bright) / (static_cast<double>(w) * h) : 0;
}

struct Case {
  Case(std::string l, std::string u, std::string h, std::string href = {}, std::string at = {}, bool a = false)
      : label(std::move(l)), url(std::move(u)), heading(std::move(h)), tryAgain(href.empty() ? url : href),
        shownAt(at.empty() ? url : at), arrives(a) {}
  std::string label, url, heading;
  std::string tryAgain;  // where the page's link leads
  std::string shownAt;   // the address the page is shown under
  std::string shot = label;  // the snapshot's name
  bool retries = true;       // loads its address again by itself
  bool arrives;  // ends on the stand-in page it navigated to as its failure was reported
  WebKitWebView* view = nullptr;
  int starts = 0;  // loads started in the view (the failure page's own included)
  int startsAtInspection = 0;
  bool bridgeCutOff = false;  // the bridge's answer was cut off by a load that began as the page was read
  enum class State { Waiting, Inspecting, Snapshot, Shown } state = State::Waiting;
  Json page;
  bool snapshotSaved = false;
  int startsAtNetworkBack = -1;
};

struct Probe {
  std::vector<Case> cases;
  std::string shots;
  TcpStandIn* closing = nullptr;
  TcpStandIn* stalled = nullptr;
  std::string arrival;  // the plain stand-in page the navigating windows go to
  SoupServer* restarting = nullptr;  // the server that starts on the restarted window's port
  guint16 restartPort = 0;
  int ticks = 0;
  gint64 restartedAt = -1, arrivedAt = -1;  // monotonic µs: the server started, its page arrived by itself
  bool restartedArrived = false;
  double connectingBright = 0;  // the "Connecting…" state drawn over the unanswered window
  bool connectingSaved = false;
  enum class Phase { Pages, Reload, Offline, NetworkBack, Done } phase = Phase::Pages;
  int closedBeforeReload = 0;
  int stalledBeforeBack = 0;
  bool reloadedFailedAddress = false, networkBackReloaded = false, stalledReconnected = false;
  bool lateSent = false;          // the late window's navigation is on its way
  bool staleFailureSeen = false;  // the overtaken start page's failure was reported after the newer navigation
  bool overtakenAtFailure = false, navigationKeptAtNetworkBack = false, navigatedArrived = false;
  bool offlineShown = false;
  bool timedOut = false;
  // Esc pressed while a window connects, the network process of another killed as it connects.
  TcpStandIn* escaped = nullptr;
  TcpStandIn* dropped = nullptr;
  gint64 escLoadingSince = -1, droppedLoadingSince = -1;
  bool escPressed = false, networkProcessKilled = false;
  bool escStopSeen = false, networkLossSeen = false;  // the engine reported the load's end for each
  gint64 escPressedAt = -1;
  int escStartsAtPress = 0;
  // A link to an attachment in a page where the user typed: the page and the text must stay.
  gint64 attachmentClickedAt = -1;
  bool downloadStarted = false;
  enum class Kept { NotYet, Asked, Kept, Lost } attachmentKept = Kept::NotYet;
  std::string attachmentSeen;
  // "Try again" clicked a thousand times, by the pointer through the X server.
  TcpStandIn* clicked = nullptr;
  enum class Clicks { Waiting, Locating, Clicking, Settling, Counted } clicks = Clicks::Waiting;
  int connectionsBeforeClicks = 0, clickConnections = -1, requestsBeforeClicks = 0, clickRequests = -1;
  gint64 clicksEndedAt = -1;
  // The failure page's countdown seen moving, and the busy server's requests.
  bool countedDown = false, countdownAsked = false;
  std::vector<gint64> busyRequests;
  std::size_t busyBeforeOffline = 0;
  double busyShortestGap = 1e9;
};

// Whether a page's text holds each of the parts of `want` (separated by "|"), in order.
bool shows(const std::string& text, const std::string& want) {
  std::size_t at = 0, from = 0;
  while (from <= want.size()) {
    const std::size_t bar = std::min(want.find('|', from), want.size());
    at = text.find(want.substr(from, bar - from), at);
    if (at == std::string::npos) return false;
    from = bar + 1;
  }
  return true;
}

// Runs the inspection script in the case's view; the answer comes back on the loop. A load may begin to replace the
// page while it is read (its own try of the failed address, which a busy machine can bring before the answer): the
// text and address were the page's, but its call of the bridge may have been cut off by the load, and is then not
// judged.
void inspect(Case& c) {
  c.state = Case::State::Inspecting;
  c.startsAtInspection = c.starts;
  webkit_web_view_call_async_javascript_function(
      c.view, kInspect, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Case*>(data);
        auto page = parseJson(scriptResult(WEBKIT_WEB_VIEW(view), result));
        if (!page || !shows(page->value("text", ""), c->heading)) {
          c->state = Case::State::Waiting;  // not there yet: look again later
          return;
        }
        c->page = *page;
        c->page["uri"] = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
        c->bridgeCutOff = c->starts != c->startsAtInspection && page->value("acl", "") != kRefused;
        c->state = Case::State::Snapshot;
      },
      &c);
}

// Whether anything in `surface` is as bright as the text of a page of the shell's own (the readability check's
// threshold): a blank page in the background's colour has nothing.
bool hasBrightPixel(cairo_surface_t* surface) {
  cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  bool bright = false;
  for (int y = 0; data && y < height && !bright; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width && !bright; ++x) {
      const std::uint32_t px = row[x];
      const double gray = 0.299 * ((px >> 16) & 0xff) + 0.587 * ((px >> 8) & 0xff) + 0.114 * (px & 0xff);
      bright = gray > 0.75 * 255;
    }
  }
  cairo_surface_unmap_image(surface, image);
  return bright;
}

// Saves what the view shows as <folder>/<label>.png.
void snapshot(Case& c, const std::string& folder) {
  c.state = Case::State::Shown;
  struct Target {
    Case* c;
    std::string path;
  };
  webkit_web_view_get_snapshot(
      c.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Target> t(static_cast<Target*>(data));
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        // A load that began since the page was read (a try of the failed address) may be what was drawn: the
        // snapshot is taken again.
        if (t->c->starts != t->c->startsAtInspection) {
          t->c->startsAtInspection = t->c->starts;
          t->c->state = Case::State::Snapshot;
          if (surface) cairo_surface_destroy(surface);
          return;
        }
        if (!surface) return;
        // A try of the failed address that the engine sends on to a document it makes itself (a redirect to
        // data:) shows that blank document for a moment before the failure page is back: a snapshot with no text
        // on it is of that moment, and is taken again once the page is back. (A server's own page may have no
        // bright text at all.)
        if (t->c->heading.find("Quarvel") != std::string::npos && !hasBrightPixel(surface)) {
          t->c->state = Case::State::Waiting;
          cairo_surface_destroy(surface);
          return;
        }
        t->c->snapshotSaved = cairo_surface_write_to_png(surface, t->path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
      },
      new Target{&c, folder + "/" + c.shot + ".png"});
}

Case* find(Probe& p, const std::string& label) {
  for (Case& c : p.cases)
    if (c.label == label) return &c;
  return nullptr;
}

bool allShown(const Probe& p) {
  for (const Case& c : p.cases)
    if (c.state != Case::State::Shown || !c.snapshotSaved) return false;
  return true;
}

gboolean tick(gpointer data) {
  auto* p = static_cast<Probe*>(data);
  if (++p->ticks > 900) {  // 90 s: give up, and say so
    p->timedOut = true;
    // Where it stood: each window's loads since the network came back, and the phase's other conditions.
    for (const Case& c : p->cases)
      std::fprintf(stderr, "probe: at the end %s had %d loads (%d when the network came back), state %d\n",
                   c.label.c_str(), c.starts, c.startsAtNetworkBack, static_cast<int>(c.state));
    std::fprintf(stderr, "probe: phase %d, navigated arrived %d, stalled connections %d (%d before)\n",
                 static_cast<int>(p->phase), p->navigatedArrived, p->stalled->connections, p->stalledBeforeBack);
    testing::closeVisibleWindows();
    return G_SOURCE_REMOVE;
  }
  // Each window's web view, known by the address it was sent to.
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    auto* view = testing::webViewIn(GTK_WIDGET(l->data));
    if (!view) continue;
    const char* uri = webkit_web_view_get_uri(view);
    for (Case& c : p->cases) {
      if (c.view || !uri || c.url != uri) continue;
      c.view = view;
      c.starts = 1;  // the first load had started before the probe found the view
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                         if (e == WEBKIT_LOAD_STARTED) ++static_cast<Case*>(data)->starts;
                       }),
                       &c);
    }
  }
  g_list_free(windows);

  for (Case& c : p->cases) {
    if (!c.view) continue;
    if (c.state == Case::State::Waiting && !webkit_web_view_is_loading(c.view)) inspect(c);
    if (c.state == Case::State::Snapshot) snapshot(c, p->shots);
  }

  // While the unanswered window waits, what it draws: once the "Connecting…" state is there, it is saved.
  Case* stalledCase = find(*p, "stalled");
  if (!p->connectingSaved && stalledCase->view && stalledCase->state == Case::State::Waiting &&
      webkit_web_view_is_loading(stalledCase->view)) {
    GtkWidget* widget = GTK_WIDGET(stalledCase->view);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(widget),
                                                          gtk_widget_get_allocated_height(widget));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    const double bright = brightShare(surface);
    if (bright > 0) {
      p->connectingBright = bright;
      p->connectingSaved = cairo_surface_write_to_png(surface, (p->shots + "/connecting.png").c_str()) == CAIRO_STATUS_SUCCESS;
    }
    cairo_surface_destroy(surface);
  }

  // The restarted window's server starts once the window shows its failure page; from then on nothing is done to
  // the window, and its page must arrive within the first waits of the retries.
  Case* restarted = find(*p, "restarted");
  if (restarted->state == Case::State::Shown && p->restartedAt < 0) {
    GSocketAddress* at = g_inet_socket_address_new_from_string("127.0.0.1", p->restartPort);
    GError* error = nullptr;
    if (!soup_server_listen(p->restarting, at, static_cast<SoupServerListenOptions>(0), &error)) {
      std::fprintf(stderr, "probe: the restarted server cannot listen: %s\n", error->message);
      g_error_free(error);
    }
    g_object_unref(at);
    p->restartedAt = g_get_monotonic_time();
  }
  if (p->restartedAt >= 0 && !p->restartedArrived && restarted->view) {
    // (the time is taken on the loop's clock: ticks come late on a busy machine, the retry timers too)
    const char* title = webkit_web_view_get_title(restarted->view);
    if (!webkit_web_view_is_loading(restarted->view) && title && std::string(title) == "back") {
      p->restartedArrived = true;
      p->arrivedAt = g_get_monotonic_time();
    }
  }

  const gint64 now = g_get_monotonic_time();
  // Esc, through the X server, once the window has waited a while on a server that says nothing.
  // (Once every window is up, so that none takes the focus from it as the key goes; a key that found another
  // window is pressed again.)
  Case* esc = find(*p, "esc");
  const bool allUp = std::all_of(p->cases.begin(), p->cases.end(), [](const Case& c) { return c.view; });
  if (esc->view && esc->state == Case::State::Waiting && allUp) {
    if (p->escLoadingSince < 0 && webkit_web_view_is_loading(esc->view)) p->escLoadingSince = now;
    if (p->escPressed && now - p->escPressedAt > 2 * G_USEC_PER_SEC && webkit_web_view_is_loading(esc->view) &&
        esc->starts == p->escStartsAtPress)
      p->escPressed = false;
    if (!p->escPressed && p->escLoadingSince >= 0 && now - p->escLoadingSince > 3 * G_USEC_PER_SEC / 2) {
      GtkWindow* window = windowOf(esc->view);
      if (!gtk_window_is_active(window) || !gtk_widget_has_focus(GTK_WIDGET(esc->view))) {
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(esc->view));
      } else if (webkit_web_view_is_loading(esc->view)) {
        p->escPressed = g_spawn_command_line_sync("xdotool key Escape", nullptr, nullptr, nullptr, nullptr);
        p->escPressedAt = now;
        p->escStartsAtPress = esc->starts;
      }
    }
  }
  // The engine's network process of one window killed while that window connects: the process holding the
  // connection the stand-in took.
  Case* dropped = find(*p, "killed");
  if (dropped->view && p->droppedLoadingSince < 0 && webkit_web_view_is_loading(dropped->view))
    p->droppedLoadingSince = now;
  if (dropped->view && !p->networkProcessKilled && !p->dropped->held.empty() && p->droppedLoadingSince >= 0 &&
      now - p->droppedLoadingSince > 3 * G_USEC_PER_SEC / 2 && webkit_web_view_is_loading(dropped->view)) {
    GSocketAddress* from = g_socket_connection_get_remote_address(p->dropped->held.front(), nullptr);
    const guint16 clientPort = from ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(from)) : 0;
    if (from) g_object_unref(from);
    const pid_t pid = processWithConnection(clientPort, p->dropped->port);
    std::string name;
    if (pid > 0) std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    if (pid > 0 && pid != getpid() && name.find("Network") != std::string::npos) {
      kill(pid, SIGKILL);
      p->networkProcessKilled = true;
    }
  }
  // The attachment: the user's text typed into the page, then its link followed (a plain link, no download
  // attribute). The page is read again once the loop has passed the moment the policy's limit for an unanswered
  // load, and its first try again, would have come for the link's load: timers of the same loop run in the order
  // they are due, so a limit still running would have fired before this look.
  Case* attachment = find(*p, "attachment");
  if (attachment->state == Case::State::Shown && p->attachmentClickedAt < 0) {
    p->attachmentClickedAt = now;
    ask(attachment->view, "document.getElementById('typed').value = 'typed by the user';"
                          "document.querySelector('a').click(); return 'clicked';", [](std::string) {});
  }
  const gint64 limits = std::chrono::duration_cast<std::chrono::microseconds>(PagePolicy::kStalledLimit +
                                                                              PagePolicy::kFirstRetry).count();
  if (p->attachmentClickedAt >= 0 && p->attachmentKept == Probe::Kept::NotYet && p->downloadStarted &&
      now - p->attachmentClickedAt > limits + G_USEC_PER_SEC) {
    p->attachmentKept = Probe::Kept::Asked;
    ask(attachment->view, "return document.getElementById('typed').value + ' at ' + location.href;",
        [p, want = "typed by the user at " + attachment->url](std::string seen) {
          p->attachmentSeen = seen;
          p->attachmentKept = seen == want ? Probe::Kept::Kept : Probe::Kept::Lost;
        });
  }
  // A thousand clicks on the failure page's "Try again", 10 ms apart, once Esc is done with the keyboard's focus.
  Case* clicks = find(*p, "clicks");
  if (clicks->state == Case::State::Shown && esc->state == Case::State::Shown &&
      p->clicks == Probe::Clicks::Waiting) {
    GtkWindow* window = windowOf(clicks->view);
    if (!gtk_window_is_active(window)) {
      gtk_window_present(window);
    } else {
      p->clicks = Probe::Clicks::Locating;
      ask(clicks->view, "const r = document.querySelector('a').getBoundingClientRect();"
                        "return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);",
          [p, clicks](std::string at) {
            int x = 0, y = 0, originX = 0, originY = 0;
            if (std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) {
              p->clicks = Probe::Clicks::Waiting;  // the page was on its way again: look again
              return;
            }
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(clicks->view)), &originX, &originY);
            const std::string command = "xdotool mousemove " + std::to_string(originX + x) + " " +
                                        std::to_string(originY + y) + " click --repeat 1000 --delay 10 1";
            gchar** argv = nullptr;
            GPid pid = 0;
            if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr) ||
                !g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                               nullptr, &pid, nullptr)) {
              std::fprintf(stderr, "probe: xdotool could not be started\n");
              p->clicks = Probe::Clicks::Counted;
              g_strfreev(argv);
              return;
            }
            g_strfreev(argv);
            p->connectionsBeforeClicks = p->clicked->connections;
            p->requestsBeforeClicks = p->clicked->requests;
            p->clicks = Probe::Clicks::Clicking;
            g_child_watch_add(pid, [](GPid child, gint, gpointer data) {
                                auto* p = static_cast<Probe*>(data);
                                g_spawn_close_pid(child);
                                p->clicks = Probe::Clicks::Settling;
                                p->clicksEndedAt = g_get_monotonic_time();
                              },
                              p);
          });
    }
  }
  if (p->clicks == Probe::Clicks::Settling && now - p->clicksEndedAt > G_USEC_PER_SEC &&
      !webkit_web_view_is_loading(clicks->view)) {
    p->clickConnections = p->clicked->connections - p->connectionsBeforeClicks;
    p->clickRequests = p->clicked->requests - p->requestsBeforeClicks;
    p->clicks = Probe::Clicks::Counted;
  }
  // The wait the refused window's failure page says, seen counting down.
  Case* refusedCase = find(*p, "refused");
  if (!p->countedDown && !p->countdownAsked && refusedCase->state == Case::State::Shown) {
    p->countdownAsked = true;
    ask(refusedCase->view, R"JS(
const n = document.querySelector('[data-retry-in]');
if (!n) return 'no';
const s = Number(n.dataset.retryIn);
const said = s >= 60 && s % 60 === 0 ? (s / 60) + (s === 60 ? ' minute' : ' minutes') : s + (s === 1 ? ' second' : ' seconds');
return n.textContent !== said ? 'yes' : 'no';)JS",
        [p](std::string moved) {
          p->countedDown = std::string_view(moved) == "yes";
          p->countdownAsked = false;
        });
  }

  Case* closed = find(*p, "closed");
  switch (p->phase) {
    case Probe::Phase::Pages:
      // A reload of a failure page asks the failed address again: the stand-in sees another connection.
      if (closed->state == Case::State::Shown && closed->snapshotSaved) {
        p->closedBeforeReload = p->closing->connections;
        closed->state = Case::State::Waiting;
        webkit_web_view_reload(closed->view);
        p->phase = Probe::Phase::Reload;
      }
      break;
    case Probe::Phase::Reload: {
      if (!allShown(*p) || !p->restartedArrived) break;
      p->reloadedFailedAddress = p->closing->connections > p->closedBeforeReload;
      p->busyBeforeOffline = p->busyRequests.size();
      for (std::size_t i = 1; i < p->busyBeforeOffline; ++i)
        p->busyShortestGap = std::min(p->busyShortestGap,
                                      static_cast<double>(p->busyRequests[i] - p->busyRequests[i - 1]) / G_USEC_PER_SEC);
      // With the network gone, the refused window's "Try again" gets the offline page.
      setNetwork(false);
      Case* refused = find(*p, "refused");
      refused->heading = "Quarvel can't reach the internet|Check your connection, then try again. Quarvel tries again in";
      refused->tryAgain = std::string(build::kStartPage);
      refused->shot = "offline";
      refused->state = Case::State::Waiting;
      refused->snapshotSaved = false;
      webkit_web_view_reload(refused->view);
      p->phase = Probe::Phase::Offline;
      break;
    }
    case Probe::Phase::Offline:
      if (!allShown(*p)) break;
      p->offlineShown = true;
      // The system reports the network back: every window showing a failure page loads its address again.
      for (Case& c : p->cases) c.startsAtNetworkBack = c.starts;
      p->stalledBeforeBack = p->stalled->connections;
      {
        // A navigation away from a failure page, asked for just before the network comes back: the retry of the
        // failed address must leave it running.
        Case* navigated = find(*p, "navigated");
        webkit_web_view_load_uri(navigated->view, p->arrival.c_str());
        setNetwork(true);
        const char* uri = webkit_web_view_get_uri(navigated->view);
        p->navigationKeptAtNetworkBack = uri && p->arrival == uri;
      }
      p->phase = Probe::Phase::NetworkBack;
      break;
    case Probe::Phase::NetworkBack: {
      bool all = true;
      for (const Case& c : p->cases) all = all && (c.arrives || !c.retries || c.starts > c.startsAtNetworkBack);
      Case* navigated = find(*p, "navigated");
      const char* title = webkit_web_view_get_title(navigated->view);
      p->navigatedArrived = !webkit_web_view_is_loading(navigated->view) && title && std::string(title) == "arrived";
      if (!all || !p->navigatedArrived || p->stalled->connections <= p->stalledBeforeBack) break;
      if (p->clicks != Probe::Clicks::Counted || p->attachmentKept == Probe::Kept::NotYet ||
          p->attachmentKept == Probe::Kept::Asked || !p->countedDown)
        break;
      p->networkBackReloaded = true;
      p->stalledReconnected = true;
      p->phase = Probe::Phase::Done;
      testing::closeVisibleWindows();
      return G_SOURCE_REMOVE;
    }
    case Probe::Phase::Done:
      break;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// How many threads the process has now.
std::size_t threadCount() {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    ++n;
  return n;
}

// The engine's threads for the views of the closed windows end after the main loop has, and the sanitizer's leak
// check at exit stops every thread and reads its stack: a thread that ends during that check takes its stack away
// under the check, which then fails. So the probe returns only once its threads have stayed as many for half a
// second (or after ten seconds, whatever they do).
void letThreadsSettle() {
  std::size_t last = threadCount();
  for (int quiet = 0, round = 0; quiet < 5 && round < 100; ++round) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(G_USEC_PER_SEC / 10);
    const std::size_t now = threadCount();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

int main(int argc, char** argv) {
  // GLib's pools keep their idle threads instead of ending them after a while: no thread of theirs ends at a moment
  // of its own, such as during the leak check at exit.
  g_thread_pool_set_max_idle_time(0);
  installProbeMonitor();
  if (argc != 4) {
    std::fprintf(stderr, "usage: quarvel_load_failure_probe <certificate.pem> <key.pem> <snapshot folder>\n");
    return 2;
  }
  auto shell = testing::startProbe();
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(argv[1], argv[2], &error);
  if (!certificate) {
    std::fprintf(stderr, "probe: %s\n", error->message);
    return 2;
  }
  SoupServer* untrusted = soup_server_new("tls-certificate", certificate, nullptr);
  g_object_unref(certificate);
  testing::serveFixedPage(untrusted, 200, "<!doctype html><title>trusted after all</title>");
  const int tlsPort = testing::listenLocally(untrusted, SOUP_SERVER_LISTEN_HTTPS);
  using Mode = TcpStandIn::Mode;
  TcpStandIn closing(Mode::Close), stalled(Mode::Hold), handshakeStalled(Mode::Hold), resetting(Mode::Reset),
      escaped(Mode::Hold), dropped(Mode::Hold), clicked(Mode::CloseOnRequest);
  SoupServer* plain = soup_server_new(nullptr, nullptr);
  testing::serveFixedPage(plain, 200, "<!doctype html><title>arrived</title><p>arrived <a href=\"/\">here</a>");
  const int plainPort = testing::listenLocally(plain);

  // A server's bare error page: no style of its own.
  SoupServer* failing = soup_server_new(nullptr, nullptr);
  testing::serveFixedPage(failing, 500, "<html><head><title>500 Internal Server Error</title></head><body><h1>500 "
                                        "Internal Server Error</h1><p>The server could not answer.</p></body></html>");
  const int failingPort = testing::listenLocally(failing);
  // The server that is not there at first and starts later, on a port that was free.
  SoupServer* restarting = soup_server_new(nullptr, nullptr);
  testing::serveFixedPage(restarting, 200, "<!doctype html><title>back</title><p>back again");

  Probe probe;
  // Answers a page should never be left blank by, a busy server that says when to come back, and a page with a
  // field and a plain link to an attachment.
  SoupServer* odd = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      odd, "/",
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        const std::string at = path;
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        const auto page = [msg](guint status, const char* type, const char* body) {
          soup_server_message_set_status(msg, status, nullptr);
          soup_server_message_set_response(msg, type, SOUP_MEMORY_STATIC, body, std::strlen(body));
        };
        if (at == "/no-content") {
          soup_server_message_set_status(msg, 204, nullptr);
        } else if (at == "/empty") {
          page(200, "text/html", "");
        } else if (at == "/chunked") {
          // A page whose length is not said: in chunks, as many servers send what they make as they go.
          soup_server_message_set_status(msg, 200, nullptr);
          soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
          soup_message_headers_set_content_type(headers, "text/html", nullptr);
          SoupMessageBody* body = soup_server_message_get_response_body(msg);
          soup_message_body_append(body, SOUP_MEMORY_STATIC, "<!doctype html><title>chunked</title>", 37);
          soup_message_body_append(body, SOUP_MEMORY_STATIC, "<h1>Chunked page</h1><p>Sent in parts.", 38);
          soup_message_body_complete(body);
        } else if (at == "/redirect-port" || at == "/redirect-data") {
          soup_server_message_set_redirect(msg, 302, at == "/redirect-port" ? "http://127.0.0.1:1/x"
                                                                            : "data:text/html,<p>redirected");
        } else if (at == "/busy") {
          static_cast<Probe*>(data)->busyRequests.push_back(g_get_monotonic_time());
          soup_message_headers_replace(headers, "Retry-After", "1");
          page(503, "text/html", "<!doctype html><title>busy</title><h1>Busy</h1><p>Come back in a second.");
        } else if (at == "/file") {
          soup_message_headers_replace(headers, "Content-Disposition", "attachment; filename=notes.txt");
          page(200, "text/plain", "the attachment");
        } else {
          page(200, "text/html", "<!doctype html><title>attachment</title><h1>Attachment page</h1>"
                                 "<input id=typed> <a href=\"/file\">the file</a>");
        }
      },
      &probe, nullptr);
  const int oddPort = testing::listenLocally(odd);
  const auto oddAt = [oddPort](const char* path) { return "http://127.0.0.1:" + std::to_string(oddPort) + path; };
  probe.escaped = &escaped;
  probe.dropped = &dropped;
  probe.clicked = &clicked;
  probe.shots = argv[3];
  probe.restarting = restarting;
  probe.restartPort = refusedPort();
  probe.closing = &closing;
  probe.stalled = &stalled;
  probe.arrival = "http://127.0.0.1:" + std::to_string(plainPort) + "/arrived";
  const std::string service = "The Quarvel service can't be reached right now", other = "Quarvel can't open this page";
  const auto local = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/start"; };
  probe.cases = {
      {"refused", local(refusedPort()), service + "|127.0.0.1 refused the connection. Quarvel tries again in"},
      {"closed", local(closing.port), service + "|127.0.0.1 closed the connection without answering."},
      {"stalled", local(stalled.port), service + "|127.0.0.1 did not answer. Quarvel tries again in"},
      {"handshake", "https://127.0.0.1:" + std::to_string(handshakeStalled.port) + "/start",
       service + "|127.0.0.1 did not answer. Quarvel tries again in"},
      {"reset", "https://127.0.0.1:" + std::to_string(resetting.port) + "/start",
       service + "|127.0.0.1 closed the connection without answering. Quarvel tries again in"},
      // (Esc and the killed process are known by the engine's report of the load's end; a busy machine may bring the
      // page's own try, which finds the same server, before the first page is read.)
      {"esc", local(escaped.port), "Quarvel tries again in"},
      {"killed", local(dropped.port), "Quarvel tries again in"},
      {"clicks", local(clicked.port), service + "|127.0.0.1 closed the connection without answering."},
      {"no-content", oddAt("/no-content"), other + "|127.0.0.1 sent an empty page. Quarvel tries again in"},
      {"empty", oddAt("/empty"), other + "|127.0.0.1 sent an empty page. Quarvel tries again in"},
      {"chunked", oddAt("/chunked"), "Chunked page|Sent in parts.", "-"},
      {"redirect-port", oddAt("/redirect-port"),
       other + "|127.0.0.1 sent Quarvel on to 127.0.0.1:1, where pages can't be loaded: that port is kept for other "
               "services. Quarvel tries again in",
       {}, "shell://localhost/"},
      {"redirect-data", oddAt("/redirect-data"),
       other + "|127.0.0.1 sent Quarvel on to an address it does not open. Quarvel tries again in", {},
       "shell://localhost/"},
      {"busy", oddAt("/busy"), "Busy|Come back in a second.", "-"},
      {"attachment", oddAt("/attachment"), "Attachment page", oddAt("/file")},
      {"untrusted", "https://127.0.0.1:" + std::to_string(tlsPort) + "/start",
       other + "|The connection to 127.0.0.1 is not secure: its certificate is not from an authority this system "
               "trusts and is for another site."},
      {"unknown", "https://quarvel..invalid/start", service + "|The address of quarvel..invalid could not be found."},
      // (no "Try again": the engine drops a link to such a port without a word)
      {"blocked", local(1), other + "|Pages can't be loaded from 127.0.0.1:1: that port is kept for other services.",
       "-", "shell://localhost/"},
      {"error500", local(failingPort), "500 Internal Server Error|The server could not answer.", "-"},
      {"restarted", local(probe.restartPort), service + "|127.0.0.1 refused the connection. Quarvel tries again in 2"},
      {"overtaken", local(refusedPort()), "arrived", {}, {}, true},
      {"overtaken-late", local(refusedPort()), "arrived", {}, {}, true},
      {"navigated", local(refusedPort()), service},
  };

  find(probe, "blocked")->retries = false;
  find(probe, "error500")->retries = false;
  find(probe, "restarted")->retries = false;  // its page is back before the network is
  find(probe, "busy")->retries = false;       // its own page, asked for again when the server said
  find(probe, "attachment")->retries = false;
  find(probe, "chunked")->retries = false;  // a page of the server's own, with no length said: no empty page
  // (Its clicks may still be under way as the network comes back, and a "Try again" dropped then leaves the retry to
  // its timer, which waits long after so many tries; the other windows show the network's news.)
  find(probe, "clicks")->retries = false;
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT));
  g_signal_add_emission_hook(
      g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT), 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
        auto* download = WEBKIT_DOWNLOAD(g_value_get_object(&params[1]));
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        if (uri && std::string(uri).ends_with("/file")) static_cast<Probe*>(data)->downloadStarted = true;
        return TRUE;
      },
      &probe, nullptr);

  // The overtaken window's start page fails, and before the shell can hear of it the window is sent elsewhere: as
  // its load starts the main loop is held until the engine has found the port closed and reported it, and only
  // then is the new navigation asked for, so that the failure reaches the shell after it. (Emission hooks see the
  // signal of every view; the window is known by its address.)
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));  // its signals exist once the class does
  g_signal_add_emission_hook(
      g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        Case* c = find(*p, "overtaken");
        auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
        const char* uri = webkit_web_view_get_uri(view);
        if (p->overtakenAtFailure || g_value_get_enum(&params[1]) != WEBKIT_LOAD_STARTED || !uri || c->url != uri)
          return TRUE;
        g_usleep(G_USEC_PER_SEC);
        webkit_web_view_load_uri(view, p->arrival.c_str());
        p->overtakenAtFailure = true;
        return TRUE;
      },
      &probe, nullptr);
  g_signal_add_emission_hook(
      g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        const char* failing = g_value_get_string(&params[2]);
        if (p->overtakenAtFailure && failing && find(*p, "overtaken")->url == failing) p->staleFailureSeen = true;
        const auto* error = static_cast<const GError*>(g_value_get_boxed(&params[3]));
        if (failing && error && find(*p, "esc")->url == failing && error->domain == WEBKIT_NETWORK_ERROR &&
            error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
          p->escStopSeen = true;
        // (The engine mostly says the load failed inside it; on a busy machine it may say it was cancelled.)
        if (failing && error && find(*p, "killed")->url == failing && p->networkProcessKilled && !p->networkLossSeen) {
          std::printf("killed: the load ended with %s %d: %s\n", g_quark_to_string(error->domain), error->code,
                      error->message);
          p->networkLossSeen = true;
        }
        // The late window is sent elsewhere just after the shell has answered its failure with the failure page,
        // while the engine is still on its way to showing it (about then the engine may show the failure page in
        // place of the newer navigation).
        Case* late = find(*p, "overtaken-late");
        if (!failing || late->url != failing || p->lateSent) return TRUE;
        p->lateSent = true;
        late->view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
        g_timeout_add_full(
            G_PRIORITY_HIGH, 15,
            [](gpointer data) -> gboolean {
              auto* p = static_cast<Probe*>(data);
              webkit_web_view_load_uri(find(*p, "overtaken-late")->view, p->arrival.c_str());
              return G_SOURCE_REMOVE;
            },
            p, nullptr);
        return TRUE;
      },
      &probe, nullptr);
  // A window of the main window's kind for each case, on the case's address.
  const auto windows = [&probe](AppContext& context) {
    const WindowSpec main = context.manifest.windows.at(0);
    context.manifest.windows.clear();
    for (const Case& c : probe.cases) {
      WindowSpec spec = main;
      spec.label = c.label;
      auto url = Url::parse(c.url);
      if (!url) {
        std::fprintf(stderr, "probe: %s does not parse\n", c.url.c_str());
        std::exit(2);
      }
      spec.url = *url;
      context.manifest.windows.push_back(std::move(spec));
    }
  };
  const int status =
      testing::runShellWith(*shell, windows, [&probe](Application&, std::string_view) { g_timeout_add(100, tick, &probe); });
  letThreadsSettle();
  g_object_unref(untrusted);
  g_object_unref(plain);
  g_object_unref(failing);
  g_object_unref(restarting);
  g_object_unref(odd);

  int failures = 0;
  const auto check = [&failures](bool ok, const std::string& what) {
    if (!ok) {
      std::fprintf(stderr, "probe: %s\n", what.c_str());
      ++failures;
    }
  };
  for (const Case& c : probe.cases) {
    std::printf("%s %s\n", c.label.c_str(), c.page.dump().c_str());
    check(c.state == Case::State::Shown && c.snapshotSaved, c.label + ": no failure page was shown");
    if (c.page.is_null()) continue;
    if (c.bridgeCutOff)
      std::printf("note: %s: a try of the page cut off the bridge's answer as it was read\n", c.label.c_str());
    else
      check(c.page.value("acl", "") == kRefused, c.label + ": the bridge did not answer as on any page");
    if (c.arrives) {
      check(c.page.value("uri", "") == probe.arrival, c.label + ": ended on " + c.page.value("uri", ""));
      continue;
    }
    // Shown under the failed address (or the local origin's, for an address the engine will not use), with the
    // bridge in it and the access table answering.
    // (The document's own address, read with its text: the view's may have moved on to a try of the failed
    // address by the time the answer is back.)
    check(c.page.value("location", "") == c.shownAt, c.label + ": the page's address is " + c.page.value("location", ""));
    const std::string href = c.page["href"].is_string() ? c.page["href"].get<std::string>() : "-";
    check(href == c.tryAgain, c.label + ": \"try again\" leads to " + href);
  }
  check(probe.connectingSaved, "the unanswered window never said it was connecting");
  check(probe.restartedArrived, "the restarted server's page did not arrive by itself");
  if (probe.restartedArrived) {
    const double seconds = static_cast<double>(probe.arrivedAt - probe.restartedAt) / G_USEC_PER_SEC;
    std::printf("restarted: arrived %.1f s after its server started\n", seconds);
    // By the third try at the latest: the waits before them are 2, 4 and 8 s.
    check(seconds < 14, "the restarted server's page took " + std::to_string(seconds) + " s to arrive");
  }
  check(probe.offlineShown, "with the network down the offline page was not shown");
  check(probe.reloadedFailedAddress, "reloading the failure page did not ask the failed address again");
  check(probe.networkBackReloaded, "the network coming back did not load the start pages again");
  check(probe.overtakenAtFailure, "no navigation was started as a failure was reported");
  if (!probe.staleFailureSeen) std::printf("note: the engine reported no failure for the overtaken start page\n");
  check(probe.navigationKeptAtNetworkBack, "the retry when the network came back replaced a newer navigation");
  check(probe.navigatedArrived, "the navigation away from a failure page did not arrive");
  check(probe.stalledReconnected, "the stalled window did not try its server again");
  check(probe.escPressed && probe.escStopSeen, "Esc did not stop the connecting window's load");
  check(probe.networkProcessKilled && probe.networkLossSeen,
        "the network process of the connecting window was not killed under its load");
  std::printf("attachment: %s\n", probe.attachmentSeen.c_str());
  check(probe.downloadStarted, "the attachment link did not start a download");
  check(probe.attachmentKept == Probe::Kept::Kept, "the attachment link did not keep the page and its text");
  // (The engine opens a connection ahead of each navigation it is asked for, before the shell can drop it: those
  // carry no request.)
  std::printf("clicks: 1000 clicks of \"Try again\" made %d requests (%d connections opened)\n", probe.clickRequests,
              probe.clickConnections);
  check(probe.clickRequests >= 1 && probe.clickRequests <= 12,
        "1000 clicks of \"Try again\" made " + std::to_string(probe.clickRequests) + " requests");
  check(probe.countedDown, "the failure page's wait never counted down");
  std::printf("busy: %zu requests before the network went, at least %.2f s apart\n", probe.busyBeforeOffline,
              probe.busyShortestGap);
  check(probe.busyBeforeOffline >= 3, "the busy server was not asked again after its Retry-After");
  check(probe.busyShortestGap >= 0.9, "the busy server was asked again before its Retry-After");
  check(!probe.timedOut, "the probe timed out");
  check(status == 0, "the application ended with " + std::to_string(status));
  std::printf("%s\n", failures == 0 ? "load failures: all held" : "load failures: FAILED");
  return failures == 0 ? 0 : 1;
}
