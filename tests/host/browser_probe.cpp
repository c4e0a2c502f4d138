// The whole shell in the real engine, its window on a loopback stand-in for the service, used as a person would:
// the browser keys and the mouse's side buttons pressed through the X server (xdotool), downloads started from the
// page, and a page that plays sound without a gesture.
//   quarvel_browser_probe <download folder> <snapshot folder> [keys] [downloads] [sound] [diskfull]   (the first
//   three parts unless some are named; diskfull wants the download folder on a disk of 1 MB; needs a display and a
//   window manager that gives the new window the focus; exit 0: all held)
// The download folder is the one the environment's XDG user directories name; the probe saves snapshots of the
// window with a download running and with every download ended, and prints one line per step and a verdict.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/gtk_windows.hpp"
#include "support/loopback.hpp"
#include "support/probe_app.hpp"

// Last: its X11 names would clash with the project's own.
#include <gdk/gdkx.h>

namespace {

using namespace quarvel;

constexpr const char* kPageA = "<!doctype html><title>a</title><p>page a <a id=b href=/b>to b</a>";
constexpr const char* kPageB = "<!doctype html><title>b</title><p>page b";
constexpr const char* kPageC = "<!doctype html><title>c</title><p>page c";
// A page that keeps F5 and Ctrl+R for itself: the browser must leave it alone.
constexpr const char* kGuarded = R"(<!doctype html><title>guarded</title><p>guarded<script>
let kept = 0;
addEventListener('keydown', (e) => {
  if (e.key === 'F5' || (e.ctrlKey && e.key === 'r')) { e.preventDefault(); document.title = 'kept ' + ++kept; }
});
</script>)";
// The page clicks its own links when its address's fragment names one ("#report-2"): the engine counts a script the
// probe runs in the page as the user's gesture, and a click in a fragment change as none.
constexpr const char* kDownloads =
    "<!doctype html><title>downloads</title><p><a id=report href=/report.txt download>report</a>"
    "<a id=attachment href=/attachment>attachment</a><script>"
    "addEventListener('hashchange', () => document.getElementById(location.hash.slice(1).split('-')[0]).click());"
    "</script>";
// A frame that starts downloads from its script, through a download link and by going to a file.
constexpr const char* kFrame = R"(<!doctype html><title>frame</title><a id=x href=/f/x.txt download>x</a><script>
addEventListener('load', () => { document.getElementById('x').click(); setTimeout(() => { location = '/f/frame.txt'; }, 50); });
</script>)";
// A page that starts 300 downloads from its script once loaded, with a frame of another origin in it and a control
// of its own at its foot. A download link is a navigation first, and a frame's next navigation replaces one not yet
// decided: each link is clicked once the server has had the request of the one before.
std::string manyDownloadsPage(const std::string& frame) {
  return R"(<!doctype html><title>many</title><style>
#foot { position: fixed; left: 0; right: 0; bottom: 0; height: 40px; background: #ffcc00; border: 0; }
</style><iframe src=")" + frame + R"("></iframe><button id=foot onclick="document.title = 'foot clicked'">foot</button>
<script>
const asked = async (i) => (await (await fetch('/hits/n/' + i + '.txt')).text()) !== '0';
addEventListener('load', async () => {
  for (let i = 0; i < 300; ++i) {
    const a = document.createElement('a');
    a.href = '/n/' + i + '.txt';
    a.download = '';
    document.body.append(a);
    a.click();
    while (!await asked(i)) await new Promise((done) => setTimeout(done, 2));
  }
});
</script>)";
}
// Sound without a gesture: a WAV made in the page played through an Audio element, and a video element that plays
// a WAV of the server by its autoplay attribute.
constexpr const char* kMedia = R"(<!doctype html><title>media</title>
<video id=v autoplay src=/tone.wav></video><script>
function wav() {
  const rate = 8000, n = rate / 2, b = new Uint8Array(44 + n), d = new DataView(b.buffer);
  const text = (at, s) => { for (let i = 0; i < s.length; ++i) b[at + i] = s.charCodeAt(i); };
  text(0, 'RIFF'); d.setUint32(4, 36 + n, true); text(8, 'WAVEfmt '); d.setUint32(16, 16, true);
  d.setUint16(20, 1, true); d.setUint16(22, 1, true); d.setUint32(24, rate, true); d.setUint32(28, rate, true);
  d.setUint16(32, 1, true); d.setUint16(34, 8, true); text(36, 'data'); d.setUint32(40, n, true);
  for (let i = 0; i < n; ++i) b[44 + i] = 128 + Math.round(100 * Math.sin(i / 4));
  let s = ''; for (const x of b) s += String.fromCharCode(x);
  return 'data:audio/wav;base64,' + btoa(s);
}
const r = {};
const report = () => { if ('audio' in r && 'video' in r) document.title = 'MEDIA:' + JSON.stringify(r); };
new Audio(wav()).play().then(() => { r.audio = 'playing'; report(); }, (e) => { r.audio = e.name; report(); });
// When a media element has enough data its autoplay starts in the same step, before this event is handled.
const v = document.getElementById('v');
v.addEventListener('canplaythrough', () => { r.video = v.paused ? 'paused' : 'playing'; report(); }, { once: true });
v.addEventListener('error', () => { r.video = 'error'; report(); });
</script>)";

// Builds half a second of sound: 4000 samples of one byte at 8000 a second, behind the 44 header
// bytes. The RIFF size counts what follows its own field, so it is 36 + 4000 = 4036 for a file of
// 4044 bytes.
std::string wavFile() {
  const std::uint32_t n = 4000;
  std::string w = "RIFF";
  // WAV numbers are little-endian whatever the host's order is, so the bytes are shifted out
  // lowest first: 4036 (0x0FC4) becomes C4 0F 00 00.
  auto u32 = [&w](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&w](std::uint16_t v) {
    for (int i = 0; i < 2; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  u32(36 + n);
  w += "WAVEfmt ";
  // In order: the length of this chunk (16), PCM, one channel, 8000 samples a second, 8000 bytes a
  // second, one byte per sample frame, 8 bits per sample. A change of rate or width must change
  // the derived byte rate and frame size too.
  u32(16), u16(1), u16(1), u32(8000), u32(8000), u16(1), u16(8);
  w += "data";
  u32(n);
  // A square wave with a period of 16 samples, so 8000 / 16 = 500 Hz. Eight-bit samples are
  // unsigned with silence at 128, and 40 and 216 lie 88 to either side of it.
  for (std::uint32_t i = 0; i < n; ++i) w += static_cast<char>(i % 16 < 8 ? 40 : 216);
  return w;
}

// Bytes that no encoding shrinks.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  guint32 x = 2027;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::string gzipped(const std::string& bytes) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  GOutputStream* out = g_converter_output_stream_new(memory, G_CONVERTER(compressor));
  g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
  g_output_stream_close(out, nullptr, nullptr);
  std::string z(static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory))),
                g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
  g_object_unref(out);
  g_object_unref(memory);
  g_object_unref(compressor);
  return z;
}

// A raw HTTP stand-in for large downloads: it sends the headers and the first half of the body, then waits; the
// probe has it send the rest or cut the connection. The body goes as it is with its length and a request to close
// the connection (the engine then reports a short body as a whole one, which the shell's length check catches), in
// chunks (cut in the middle of one), or gzip-encoded with its encoded length and no request to close (the engine
// reports both cut short as failed; a chunked body cut between two chunks, and an encoded one on a connection
// asked to close, the engine reports as whole, with nothing the shell could tell them by).
struct HalfwayServer {
  enum class Framing { Plain, Chunked, Gzip };
  GSocketService* service = g_socket_service_new();
  guint16 port = 0;
  std::vector<GSocketConnection*> held;
  std::string name;
  std::size_t size = 0;
  Framing framing;

  HalfwayServer(std::string fileName, std::size_t bytes, Framing how = Framing::Plain)
      : name(std::move(fileName)), size(bytes), framing(how) {
    port = testing::listenOnLoopback(service);
    // The engine may open a connection ahead of a request and never use it: each connection is answered once its
    // request arrives, read without holding up the loop.
    g_signal_connect(service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* c, GObject*, gpointer data) -> gboolean {
                       auto* pending = new Pending;
                       pending->server = static_cast<HalfwayServer*>(data);
                       pending->connection = G_SOCKET_CONNECTION(g_object_ref(c));
                       g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(c)), pending->request,
                                                 sizeof pending->request, G_PRIORITY_DEFAULT, nullptr, requestRead,
                                                 pending);
                       return TRUE;
                     }),
                     this);
    g_socket_service_start(service);
  }
  ~HalfwayServer() {
    g_socket_service_stop(service);
    for (auto* c : held) g_object_unref(c);
    g_object_unref(service);
  }
  struct Pending {
    HalfwayServer* server;
    GSocketConnection* connection;
    char request[4096] = {};
  };
  // A request line and headers have come (what they say does not matter): the headers and half the body go back.
  static void requestRead(GObject* stream, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    if (g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr) <= 0) {
      g_object_unref(p->connection);
      return;
    }
    HalfwayServer& self = *p->server;
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"" +
        self.name + "\"\r\n";
    switch (self.framing) {
      case Framing::Plain:
        self.write(p->connection, head + "Content-Length: " + std::to_string(self.size) + "\r\nConnection: close\r\n\r\n");
        self.write(p->connection, std::string(self.size / 2, 'x'));
        break;
      case Framing::Chunked: {
        self.write(p->connection, head + "Transfer-Encoding: chunked\r\n\r\n");
        const std::size_t chunk = 16384;
        std::string body;
        for (std::size_t at = 0; at + chunk <= self.size / 2; at += chunk) body += "4000\r\n" + std::string(chunk, 'c') + "\r\n";
        self.write(p->connection, body + "4000\r\n" + std::string(chunk / 2, 'c'));  // half a chunk, then nothing
        break;
      }
      case Framing::Gzip: {
        const std::string z = gzipped(noise(self.size));
        self.write(p->connection, head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(z.size()) + "\r\n\r\n");
        self.write(p->connection, z.substr(0, z.size() / 2));
        break;
      }
    }
    self.held.push_back(p->connection);
  }
  void write(GSocketConnection* c, const std::string& bytes) {
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(c)), bytes.data(), bytes.size(), nullptr,
                              nullptr, nullptr);
  }
  // The rest of a plain body, or the connection cut.
  void finish(bool complete) {
    for (auto* c : held) {
      if (complete) write(c, std::string(size - size / 2, 'y'));
      g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
      g_object_unref(c);
    }
    held.clear();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
};

// One action and the condition that ends it. tick() calls act once and then asks done, first in
// that same tick and then every 50 ms, so done must not already hold because of the state before
// act.
struct Step {
  std::string name;
  std::function<void()> act;
  std::function<bool()> done;
};

struct Probe {
  std::string folder, shots, base;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  std::map<std::string, int> hits;    // requests per path
  SoupServerMessage* slow = nullptr;  // the held request, while its connection lasts
  bool slowAsked = false;
  std::vector<Step> steps;
  std::size_t at = 0;
  bool acting = false;
  int ticks = 0, stepTicks = 0;
  int failures = 0;
  bool finished = false;
  guint64 paints = 0;  // the window's draws
  std::vector<std::string> notes;
  std::string manyPage;  // the page of many downloads
};

// Plain C callbacks and the captureless step lambdas reach the probe through this. It points at a
// local of main(), which sets it before the server or a step can run.
Probe* gProbe = nullptr;

// A failed check is counted and the run goes on, so one run can report several. The count decides
// the exit status.
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok:" : "FAILED:", what.c_str());
  if (!ok) ++gProbe->failures;
}

// Sends input through the X server, as the keyboard and the mouse would.
void xdotool(const std::string& args) {
  // The loop stands still while the command runs, so the window handles the input after the step's
  // act has returned. Failing to send input exits with 2, apart from the 1 of a failed check, as
  // then nothing was tested.
  const std::string command = "xdotool " + args;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, &error) || status != 0) {
    std::fprintf(stderr, "probe: %s failed\n", command.c_str());
    if (error) g_error_free(error);
    std::exit(2);
  }
}
// The keys go to whichever window has the focus, which is why the first step waits for it.
// Modifiers that happen to be held down are lifted for the call, so that they do not turn F5 into
// another shortcut.
void key(const std::string& keys) { xdotool("key --clearmodifiers " + keys); }
// A click lands where the pointer is, so the pointer is first moved to a point inside this window,
// counted from the window's own corner.
void button(int n) {
  const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(gProbe->window));
  xdotool("mousemove --window " + std::to_string(xid) + " 400 300 click " + std::to_string(n));
}

std::string uri() {
  const char* u = webkit_web_view_get_uri(gProbe->view);
  return u ? u : "";
}
std::string title() {
  const char* t = webkit_web_view_get_title(gProbe->view);
  return t ? t : "";
}
bool shows(const std::string& path) {
  const std::string u = uri();
  return u.substr(0, u.find('#')) == gProbe->base + path && !webkit_web_view_is_loading(gProbe->view);
}
void load(const std::string& path) { webkit_web_view_load_uri(gProbe->view, (gProbe->base + path).c_str()); }

// The download bar's rows as the window shows them, in the order they started (the bar shows the newest first):
// name, state, progress and the row's button (Cancel or Open, while it has one).
struct Row {
  std::string name, state;
  double fraction = 0;
  GtkWidget* action = nullptr;
};
// The window's visible widgets that `wanted` picks, in order (and what they hold, unless `intoFound` is false).
void collect(GtkWidget* w, const std::function<bool(GtkWidget*)>& wanted, std::vector<GtkWidget*>& out,
             bool intoFound = true) {
  if (!gtk_widget_get_visible(w)) return;
  const bool found = wanted(w);
  if (found) out.push_back(w);
  if (GTK_IS_CONTAINER(w) && !WEBKIT_IS_WEB_VIEW(w) && (!found || intoFound)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l; l = l->next) collect(GTK_WIDGET(l->data), wanted, out, intoFound);
    g_list_free(children);
  }
}
void collect(GtkWidget* w, const char* styleClass, std::vector<GtkWidget*>& out, bool intoFound = true) {
  collect(
      w, [styleClass](GtkWidget* x) { return gtk_style_context_has_class(gtk_widget_get_style_context(x), styleClass) != 0; },
      out, intoFound);
}
std::vector<Row> rows() {
  std::vector<GtkWidget*> boxes;
  collect(gProbe->window, "row", boxes, false);
  std::vector<Row> out;
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
    Row r;
    GList* children = gtk_container_get_children(GTK_CONTAINER(*it));
    for (GList* l = children; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      GtkStyleContext* style = gtk_widget_get_style_context(w);
      if (GTK_IS_LABEL(w) && gtk_style_context_has_class(style, "name")) r.name = gtk_label_get_text(GTK_LABEL(w));
      if (GTK_IS_LABEL(w) && gtk_style_context_has_class(style, "state")) r.state = gtk_label_get_text(GTK_LABEL(w));
      if (GTK_IS_PROGRESS_BAR(w)) r.fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w));
      if (GTK_IS_BUTTON(w) && gtk_widget_get_visible(w) && gtk_widget_get_child_visible(w)) r.action = w;
    }
    g_list_free(children);
    out.push_back(r);
  }
  return out;
}
GtkWidget* buttonLabelled(const std::string& label) {
  std::vector<GtkWidget*> buttons;
  collect(gProbe->window, [](GtkWidget* w) { return GTK_IS_BUTTON(w) != 0; }, buttons);
  for (GtkWidget* b : buttons)
    if (const char* l = GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : nullptr; l && label == l) return b;
  return nullptr;
}
bool rowIs(std::size_t i, const std::string& name, const std::string& state) {
  const auto r = rows();
  return i < r.size() && r[i].name == name && r[i].state.rfind(state, 0) == 0;
}
// The question about a site's automatic downloads, while the window shows it.
std::string question() {
  std::vector<GtkWidget*> prompts;
  collect(gProbe->window, "prompt", prompts);
  if (prompts.empty()) return "";
  GList* children = gtk_container_get_children(GTK_CONTAINER(prompts.front()));
  std::string text = GTK_IS_LABEL(children->data) ? gtk_label_get_text(GTK_LABEL(children->data)) : "";
  g_list_free(children);
  return text;
}

// Rows i and i + 1 are the two downloads of one file started together, in either order: which of them takes the
// plain name depends on which one the engine asks about first.
bool twinRowsAre(std::size_t i, const std::string& name, const std::string& renamed, const std::string& state) {
  const auto r = rows();
  if (i + 1 >= r.size()) return false;
  // With "big (1).bin" in row 3 and "big.bin" in row 4 this is false, and row 4 is taken as the
  // plain one. If neither row has the plain name, row i + 1 is taken and the name test below
  // refuses it.
  const bool plainFirst = r[i].name == name;
  const Row& plain = r[plainFirst ? i : i + 1];
  const Row& other = r[plainFirst ? i + 1 : i];
  return plain.name == name && other.name == renamed && plain.state.rfind(state, 0) == 0 &&
         other.state.rfind(state, 0) == 0;
}

// A file that cannot be read gives a marker text, so that a missing file fails the comparison with
// the expected contents instead of passing for an empty one.
std::string fileText(const std::string& path) {
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return "<missing>";
  std::string s(text, size);
  g_free(text);
  return s;
}

// The window as the X server shows it, bar and page.
void windowShot(const std::string& name) {
  // Drawing requests may still wait in this process's buffer, and the command below blocks the
  // loop. Without the flush it could capture the window before they reach the X server.
  gdk_display_flush(gdk_display_get_default());
  const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(gProbe->window));
  const std::string command = "import -window " + std::to_string(xid) + " " + gProbe->shots + "/" + name + ".png";
  gint status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) || status != 0)
    check(false, "snapshot " + name);
}

// Steps that have the window drawn again, with what the steps before it checked, and then take its snapshot.
void addShot(Probe& p, const std::string& name) {
  // Shared between the two lambdas, which are copied into the step and run long after this
  // function has returned.
  auto mark = std::make_shared<guint64>(0);
  p.steps.push_back({"paint before " + name,
                     [mark] {
                       *mark = gProbe->paints;
                       // This only asks for a draw, which happens once the loop runs again. The
                       // step therefore waits until the count has passed the mark, and the
                       // snapshot is taken in a later tick.
                       gtk_widget_queue_draw(gProbe->window);
                     },
                     [mark] { return gProbe->paints > *mark; }});
  p.steps.push_back({"snapshot " + name, [name] { windowShot(name); }, [] { return true; }});
}

// The steps build on one another's history: a, b, back to a, forward to b, then c. Moving one, or
// adding a load in between, changes where the next back or forward lands.
void keySteps(Probe& p) {
  auto& s = p.steps;
  s.push_back({"the link to b", [] { load("/b"); }, [] { return shows("/b") && title() == "b"; }});
  s.push_back({"Alt+Left goes back", [] { key("alt+Left"); }, [] { return shows("/a"); }});
  s.push_back({"Alt+Right goes forward", [] { key("alt+Right"); }, [] { return shows("/b"); }});
  // One step of history each, never two: from c the back button ends on b, not a.
  s.push_back({"on to c", [] { load("/c"); }, [] { return shows("/c"); }});
  s.push_back({"mouse button 8 goes back", [] { button(8); }, [] { return shows("/b"); }});
  s.push_back({"mouse button 9 goes forward", [] { button(9); }, [] { return shows("/c"); }});
  s.push_back({"back to b", [] { key("alt+Left"); }, [] { return shows("/b"); }});
  // Shared by the three reload steps, each of which sets it anew in its act before sending its
  // keys.
  auto hitsBefore = std::make_shared<int>(0);
  // The address and title are the same before and after a reload, so the server's count of
  // requests is what shows that one took place.
  s.push_back({"F5 reloads",
               [hitsBefore] {
                 *hitsBefore = gProbe->hits["/b"];
                 key("F5");
               },
               [hitsBefore] { return gProbe->hits["/b"] == *hitsBefore + 1 && shows("/b"); }});
  s.push_back({"Ctrl+R reloads",
               [hitsBefore] {
                 *hitsBefore = gProbe->hits["/b"];
                 key("ctrl+r");
               },
               [hitsBefore] { return gProbe->hits["/b"] == *hitsBefore + 1 && shows("/b"); }});
  // Zoom keys and the developer tools' keys do nothing; the reload after them shows that they have been handled.
  s.push_back({"no zoom and no developer tools",
               [hitsBefore] {
                 *hitsBefore = gProbe->hits["/b"];
                 key("ctrl+plus ctrl+equal ctrl+minus ctrl+0 F12 ctrl+shift+i ctrl+shift+j ctrl+shift+c");
                 // Buttons 4 and 5 are the wheel up and down. Two turns up and one down would
                 // leave the page zoomed in if the wheel zoomed, so the steps cannot cancel out
                 // and hide it.
                 xdotool("keydown ctrl click 4 click 4 click 5 keyup ctrl");
                 // Input arrives in the order it was sent, so once this reload has reached the
                 // server the keys before it have been through the window.
                 key("F5");
               },
               [hitsBefore] { return gProbe->hits["/b"] == *hitsBefore + 1 && shows("/b"); }});
  s.push_back({"zoom and inspector untouched",
               [] {
                 check(webkit_web_view_get_zoom_level(gProbe->view) == 1.0, "the page's zoom stays at 1");
                 WebKitWebInspector* inspector = webkit_web_view_get_inspector(gProbe->view);
                 check(!webkit_web_inspector_get_web_view(inspector), "no developer tools opened");
                 GList* windows = gtk_window_list_toplevels();
                 int shown = 0;
                 // The list also holds top-level windows that exist but are hidden, so the visible
                 // ones are counted rather than the list's length.
                 for (GList* l = windows; l; l = l->next) shown += gtk_widget_get_visible(GTK_WIDGET(l->data)) ? 1 : 0;
                 g_list_free(windows);
                 check(shown == 1, "no other window opened");
               },
               [] { return true; }});
  s.push_back({"a page that keeps F5", [] { load("/guarded"); }, [] { return shows("/guarded"); }});
  s.push_back({"F5 goes to the page", [] { key("F5"); }, [] { return title() == "kept 1"; }});
  // Had F5 reloaded the page, its count would have started again.
  s.push_back({"Ctrl+R goes to the page", [] { key("ctrl+r"); }, [] { return title() == "kept 2"; }});
  // The server holds this request unanswered, so the load cannot end by itself and the next step
  // can put its end down to Esc.
  s.push_back({"Esc while a page loads", [] { load("/slow"); },
               [] { return gProbe->slowAsked && webkit_web_view_is_loading(gProbe->view); }});
  s.push_back({"Esc stops the load", [] { key("Escape"); }, [] { return !webkit_web_view_is_loading(gProbe->view); }});
  s.push_back({"b again", [] { load("/b"); }, [] { return shows("/b"); }});
  // The dialog is recognised by its type name among the top-level windows, and cancelled as soon
  // as it has been seen.
  s.push_back({"Ctrl+P opens the print dialog", [] { key("ctrl+p"); },
               [] {
                 GList* windows = gtk_window_list_toplevels();
                 GtkWidget* dialog = nullptr;
                 for (GList* l = windows; l; l = l->next)
                   if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" &&
                       gtk_widget_get_visible(GTK_WIDGET(l->data)))
                     dialog = GTK_WIDGET(l->data);
                 g_list_free(windows);
                 if (!dialog) return false;
                 const bool over = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(gProbe->window);
                 // A check inside done would repeat on every tick; here it runs once, because done
                 // returns true right after it.
                 check(over, "the print dialog belongs to the window");
                 gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                 return true;
               }});
  // There is nothing to do but wait: the cancel was sent in the step before, and the dialog must
  // be gone, with the page still on b, before other steps go on.
  s.push_back({"the print dialog closed", [] {},
               [] {
                 GList* windows = gtk_window_list_toplevels();
                 bool open = false;
                 for (GList* l = windows; l; l = l->next)
                   open = open || (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" &&
                                   gtk_widget_get_visible(GTK_WIDGET(l->data)));
                 g_list_free(windows);
                 return !open && shows("/b");
               }});
}

// The engine's network process, which this process started; 0 when there is none.
long networkProcess() {
  long found = 0;
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  while (const char* entry = dir ? g_dir_read_name(dir) : nullptr) {
    const long pid = std::atol(entry);
    gchar* text = nullptr;
    if (pid <= 0 || !g_file_get_contents(("/proc/" + std::string(entry) + "/stat").c_str(), &text, nullptr, nullptr))
      continue;
    const std::string stat(text);
    g_free(text);
    const std::size_t close = stat.rfind(')');
    char state = 0;
    long parent = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
        parent == static_cast<long>(getpid()) && state != 'Z' && stat.find("(WebKitNetworkPr") != std::string::npos)
      found = pid;
  }
  if (dir) g_dir_close(dir);
  return found;
}

bool exists(const std::string& name) { return g_file_test((gProbe->folder + "/" + name).c_str(), G_FILE_TEST_EXISTS); }

// A widget's place in the window.
GdkRectangle placeInWindow(GtkWidget* w) {
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(w, gProbe->window, 0, 0, &x, &y);
  return {x, y, a.width, a.height};
}

// Steps that wait until the loop has gone round `ticks` times more, to show that something did not happen.
std::function<bool()> afterTicks(int ticks, std::function<bool()> still) {
  auto left = std::make_shared<int>(ticks);
  return [left, still = std::move(still)] { return --*left <= 0 && still(); };
}

void downloadSteps(Probe& p, std::map<std::string, HalfwayServer*> servers, const std::string& manyPage,
                   const std::string& thirdSite) {
  auto& s = p.steps;
  HalfwayServer &big = *servers["big"], &cut = *servers["cut"], &chunked = *servers["chunked"],
                &gzip = *servers["gzip"], &stop = *servers["stop"], &net = *servers["net"];
  s.push_back({"the downloads page", [] { load("/downloads"); }, [] { return shows("/downloads"); }});
  auto clicks = std::make_shared<int>(0);
  const auto click = [clicks](const char* id) { load("/downloads#" + std::string(id) + "-" + std::to_string(++*clicks)); };
  // The page's own clicks are no user's: its first download starts, the next waits for the user's answer.
  s.push_back({"a download link", [click] { click("report"); },
               [] { return rowIs(0, "report.txt", "Done") && question().empty(); }});
  const std::string asked = p.base + " wants to download several files";
  s.push_back({"the same link again asks first", [click] { click("report"); },
               [asked] { return question() == asked && rows().size() == 1; }});
  addShot(p, "question");
  s.push_back({"Enter leaves the question to the user", [] { key("Return"); },
               afterTicks(10, [asked] {
                 GtkWidget* allow = buttonLabelled("Allow");
                 check(allow && !gtk_widget_has_default(allow) && !gtk_widget_has_focus(allow),
                       "the question's buttons are not the default and take no focus");
                 check(gtk_widget_has_focus(GTK_WIDGET(gProbe->view)), "the page keeps the focus");
                 return question() == asked && rows().size() == 1;
               })});
  s.push_back({"the user allows the site",
               [] {
                 GtkWidget* allow = buttonLabelled("Allow");
                 check(allow != nullptr, "the question offers Allow");
                 if (allow) gtk_button_clicked(GTK_BUTTON(allow));
               },
               [] { return rowIs(1, "report (1).txt", "Done") && question().empty(); }});
  s.push_back(
      {"a link to an attachment", [click] { click("attachment"); }, [] { return rowIs(2, "notes.tar.gz", "Done"); }});
  // Two downloads of one name at once, each held half-way: they get two names.
  const std::string cutName = cut.name, bigUrl = big.url(), cutUrl = cut.url();
  s.push_back({"a large download, twice at once",
               [bigUrl] {
                 webkit_web_view_download_uri(gProbe->view, bigUrl.c_str());
                 webkit_web_view_download_uri(gProbe->view, bigUrl.c_str());
               },
               [] {
                 const auto r = rows();
                 return r.size() == 5 && twinRowsAre(3, "big.bin", "big (1).bin", "") && r[3].fraction == 0.5 &&
                        r[4].fraction == 0.5 && r[3].state.find(" of ") != std::string::npos &&
                        r[4].state.find(" of ") != std::string::npos;
               }});
  s.push_back({"a running download offers Cancel", [] {},
               [] {
                 const auto r = rows();
                 return r.size() == 5 && r[3].action && gtk_button_get_label(GTK_BUTTON(r[3].action)) == std::string("Cancel");
               }});
  addShot(p, "running");
  s.push_back({"the large download ends", [&big] { big.finish(true); },
               [] { return twinRowsAre(3, "big.bin", "big (1).bin", "Done"); }});
  const std::string partly = "Failed: the server sent only part of the file";
  s.push_back({"a download cut short", [cutUrl] { webkit_web_view_load_uri(gProbe->view, cutUrl.c_str()); },
               [cutName] { return rowIs(5, cutName, "") && rows()[5].state.find(" of ") != std::string::npos; }});
  s.push_back({"it fails", [&cut] { cut.finish(false); }, [cutName, partly] { return rowIs(5, cutName, partly); }});
  // Cut in the middle of a chunk, and a gzip body short of its encoded length.
  std::size_t at = 6;
  for (HalfwayServer* server : {&chunked, &gzip}) {
    const std::string name = server->name, url = server->url();
    s.push_back({"a " + name + " download under way", [url] { webkit_web_view_download_uri(gProbe->view, url.c_str()); },
                 [name, at] { return rowIs(at, name, "") && rows()[at].state != "Starting"; }});
    s.push_back({"the " + name + " download cut short", [server] { server->finish(false); },
                 [name, at, partly] { return rowIs(at, name, partly); }});
    ++at;
  }
  const std::string stopUrl = stop.url(), netUrl = net.url();
  s.push_back({"a download to cancel", [stopUrl] { webkit_web_view_download_uri(gProbe->view, stopUrl.c_str()); },
               [] { return rowIs(8, "stop.bin", "") && rows()[8].fraction == 0.5; }});
  s.push_back({"Cancel stops it",
               [] {
                 GtkWidget* cancel = rows()[8].action;
                 check(cancel && gtk_button_get_label(GTK_BUTTON(cancel)) == std::string("Cancel"), "its row offers Cancel");
                 if (cancel) gtk_button_clicked(GTK_BUTTON(cancel));
               },
               [] { return rowIs(8, "stop.bin", "Cancelled") && !rows()[8].action; }});
  // The engine's network process dies under a running download: the engine says nothing of it.
  s.push_back({"a download when the network process dies", [netUrl] { webkit_web_view_download_uri(gProbe->view, netUrl.c_str()); },
               [] { return rowIs(9, "net.bin", "") && rows()[9].fraction == 0.5 && networkProcess() != 0; }});
  s.push_back({"the network process is killed",
               [] {
                 const long pid = networkProcess();
                 std::printf("killing the network process %ld\n", pid);
                 kill(static_cast<pid_t>(pid), SIGKILL);
               },
               [] { return rowIs(9, "net.bin", "Failed: the engine's network process ended"); }});
  s.push_back({"a file the server refuses",
               [] { webkit_web_view_download_uri(gProbe->view, (gProbe->base + "/missing.bin").c_str()); },
               [] { return rowIs(10, "missing.bin", "Failed: the server refused it (404 Not Found)"); }});
  addShot(p, "ended");
  s.push_back({"the files",
               [] {
                 const std::string& f = gProbe->folder;
                 check(fileText(f + "/report.txt") == "the report\n", "report.txt holds the file");
                 check(fileText(f + "/report (1).txt") == "the report\n", "report (1).txt holds the file");
                 check(fileText(f + "/notes.tar.gz") == "notes", "notes.tar.gz holds the attachment");
                 check(fileText(f + "/big.bin").size() == 300000 && fileText(f + "/big (1).bin").size() == 300000,
                       "both large downloads are whole");
                 for (const char* name : {"cut.bin", "chunked.bin", "gzip.bin", "stop.bin", "net.bin", "missing.bin"})
                   check(!exists(name) && !exists(std::string(name) + ".wkdownload"),
                         std::string("no file and no part of ") + name);
                 check(shows("/downloads"), "the page stays while it downloads");
               },
               [] { return true; }});
  s.push_back({"open a finished file",
               [] {
                 GtkWidget* open = rows()[0].action;
                 check(open && gtk_button_get_label(GTK_BUTTON(open)) == std::string("Open"), "a finished row offers Open");
                 if (open) gtk_button_clicked(GTK_BUTTON(open));
               },
               [] { return true; }});
  s.push_back({"open the folder",
               [] {
                 GtkWidget* open = buttonLabelled("Open folder");
                 check(open != nullptr, "the bar offers to open the folder");
                 if (open) gtk_button_clicked(GTK_BUTTON(open));
               },
               [] { return true; }});
  s.push_back({"clear the ended downloads",
               [] {
                 GtkWidget* clear = buttonLabelled("Clear");
                 check(clear != nullptr, "the bar can clear ended downloads");
                 if (clear) gtk_button_clicked(GTK_BUTTON(clear));
               },
               [] { return rows().empty() && !buttonLabelled("Clear"); }});

  // A page of another origin starts 300 downloads from its script, and a frame of this one's origin tries too.
  const std::string manyAsked = manyPage.substr(0, manyPage.find('/', 8)) + " wants to download several files";
  s.push_back({"a page that starts 300 downloads", [manyPage] { webkit_web_view_load_uri(gProbe->view, manyPage.c_str()); },
               [manyAsked] { return question() == manyAsked && rows().size() == 1 && title() == "many"; }});
  s.push_back({"the user allows them",
               [] {
                 if (GtkWidget* allow = buttonLabelled("Allow")) gtk_button_clicked(GTK_BUTTON(allow));
               },
               [] {
                 const auto r = rows();
                 return r.size() == 300 &&
                        std::all_of(r.begin(), r.end(), [](const Row& x) { return x.state == "Done"; });
               }});
  s.push_back({"the bar keeps to its room",
               [] {
                 std::vector<GtkWidget*> bars;
                 collect(gProbe->window, "quarvel-downloads", bars, false);
                 check(bars.size() == 1, "one bar is shown, and no question");
                 const GdkRectangle bar = bars.empty() ? GdkRectangle{} : placeInWindow(bars.front());
                 const GdkRectangle window = placeInWindow(gProbe->window);
                 std::printf("the bar: %d px high at %d in a window %dx%d\n", bar.height, bar.y, window.width, window.height);
                 check(bar.height > 0 && bar.height <= 200, "the bar is at most 200 px high with 300 rows");
                 check(bar.y + bar.height == window.height, "the bar is at the window's foot");
                 const GdkRectangle view = placeInWindow(GTK_WIDGET(gProbe->view));
                 check(view.y + view.height <= bar.y, "the page ends where the bar begins");
                 for (const char* label : {"Open folder", "Clear", "Close"}) {
                   GtkWidget* b = buttonLabelled(label);
                   const GdkRectangle r = b ? placeInWindow(b) : GdkRectangle{};
                   check(b && gtk_widget_get_mapped(b) && r.x >= 0 && r.y >= bar.y && r.x + r.width <= window.width &&
                             r.y + r.height <= window.height,
                         std::string("the bar's ") + label + " button is in the window");
                 }
                 for (const Row& r : rows())
                   if (r.name.rfind("many-", 0) != 0) check(false, "a row of the frame's: " + r.name);
                 // The engine did ask the server for the frame's file: the rule refused the download it became.
                 check(gProbe->hits["/f/frame.txt"] >= 1, "the frame of another origin asked for a file");
                 check(!exists("x.txt") && !exists("frame.txt"), "the frame of another origin started no download");
               },
               [] { return true; }});
  addShot(p, "many");
  s.push_back({"the page's control at its foot",
               [] {
                 const GdkRectangle view = placeInWindow(GTK_WIDGET(gProbe->view));
                 const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(gProbe->window));
                 xdotool("mousemove --window " + std::to_string(xid) + " 200 " + std::to_string(view.y + view.height - 10) +
                         " click 1");
               },
               [] { return title() == "foot clicked"; }});
  s.push_back({"close the bar",
               [] {
                 GtkWidget* close = buttonLabelled("Close");
                 check(close != nullptr, "the bar can be closed");
                 if (close) gtk_button_clicked(GTK_BUTTON(close));
               },
               [] { return rows().empty(); }});
  // A site the user blocks: the download held for the answer never starts, nor do the site's later ones.
  const std::string third = thirdSite + "/downloads";
  const std::string thirdAsked = thirdSite + " wants to download several files";
  s.push_back({"a third site's page", [third] { webkit_web_view_load_uri(gProbe->view, third.c_str()); },
               [third] { return uri() == third && !webkit_web_view_is_loading(gProbe->view); }});
  s.push_back({"its first download",
               [third] { webkit_web_view_load_uri(gProbe->view, (third + "#report-1").c_str()); },
               [] { return rowIs(0, "report (2).txt", "Done"); }});
  s.push_back({"its second asks first",
               [third] { webkit_web_view_load_uri(gProbe->view, (third + "#report-2").c_str()); },
               [thirdAsked] { return question() == thirdAsked; }});
  s.push_back({"the user blocks the site",
               [] {
                 if (GtkWidget* block = buttonLabelled("Block")) gtk_button_clicked(GTK_BUTTON(block));
               },
               [] { return question().empty() && rows().size() == 1; }});
  s.push_back({"the blocked site's next download",
               [third] { webkit_web_view_load_uri(gProbe->view, (third + "#report-3").c_str()); },
               afterTicks(20, [] {
                 check(!exists("report (3).txt") && !exists("report (3).txt.wkdownload"),
                       "the blocked downloads left nothing");
                 return question().empty() && rows().size() == 1;
               })});
  // The user's own click on the page's link still downloads (the link is the page's first thing, at its corner).
  s.push_back({"the user's click on the blocked site's link",
               [] {
                 const GdkRectangle view = placeInWindow(GTK_WIDGET(gProbe->view));
                 const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(gProbe->window));
                 xdotool("mousemove --window " + std::to_string(xid) + " " + std::to_string(view.x + 20) + " " +
                         std::to_string(view.y + 26) + " click 1");
               },
               [] { return rowIs(1, "report (3).txt", "Done") && question().empty(); }});
}

// The download folder is on a disk with less room than the file needs.
void diskFullSteps(Probe& p, HalfwayServer& full) {
  const std::string url = full.url();
  p.steps.push_back({"a download larger than the disk's room",
                     [url] { webkit_web_view_download_uri(gProbe->view, url.c_str()); },
                     [] { return rowIs(0, "full.bin", "Failed: the disk is full"); }});
  p.steps.push_back({"the full disk's files",
                     [] { check(!exists("full.bin") && !exists("full.bin.wkdownload"), "no file and no part of full.bin"); },
                     [] { return true; }});
  // The window then closes with a download held for the user's answer.
  p.steps.push_back({"a download waiting for the answer",
                     [] { webkit_web_view_download_uri(gProbe->view, (gProbe->base + "/report.txt").c_str()); },
                     [] { return !question().empty(); }});
}

void soundSteps(Probe& p) {
  auto& s = p.steps;
  // The page sets this title once both results are in, so the prefix alone tells that the next
  // step can read them.
  s.push_back({"sound without a gesture", [] { load("/media"); }, [] { return title().rfind("MEDIA:", 0) == 0; }});
  s.push_back({"media results",
               [] {
                 // Skips the 6 characters of "MEDIA:" to reach the JSON. A result missing from it
                 // reads as an empty string and fails its check.
                 const auto r = parseJson(title().substr(6));
                 std::printf("media: %s\n", title().c_str() + 6);
                 check(r && r->value("audio", "") == "playing", "new Audio(...).play() resolves without a gesture");
                 check(r && r->value("video", "") == "playing", "<video autoplay> with sound plays");
               },
               [] { return true; }});
}

// The probe's driver, called every 50 ms by the main loop: it finds the web view, then takes one
// step after another, and closes the windows when the steps are over or one has timed out.
gboolean tick(gpointer) {
  Probe& p = *gProbe;
  // The window is created after the timer, so early ticks may find nothing. They return before the
  // counters, and a step's time starts once the view is there.
  if (!p.view) {
    p.view = testing::findWebView();
    if (!p.view) return G_SOURCE_CONTINUE;
    p.window = gtk_widget_get_toplevel(GTK_WIDGET(p.view));
    // Connected to run after the window's own drawing, so the count rises when the contents have
    // been drawn. FALSE lets the drawing go on as usual.
    g_signal_connect_after(p.window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                             ++gProbe->paints;
                             return FALSE;
                           }),
                           nullptr);
  }
  ++p.ticks;
  ++p.stepTicks;
  // Reached in the tick after the last step's done. Closing the windows is what brings app.run()
  // in main() to its end.
  if (p.at == p.steps.size()) {
    p.finished = true;
    testing::closeVisibleWindows();
    return G_SOURCE_REMOVE;
  }
  Step& step = p.steps[p.at];
  // The run stops at the first step that times out, since later steps rely on the page and the
  // rows that it should have left. The address, title and rows are printed to show how far it got.
  if (p.stepTicks > 300) {  // 15 s for one step: it will not happen
    check(false, step.name + " (timed out on " + uri() + ", title \"" + title() + "\")");
    for (const Row& r : rows())
      std::printf("download row: %s | %s | %.2f\n", r.name.c_str(), r.state.c_str(), r.fraction);
    testing::closeVisibleWindows();
    return G_SOURCE_REMOVE;
  }
  if (!p.acting) {
    p.acting = true;
    step.act();
  }
  // Returning here keeps the step current; its done is asked again in the next tick.
  if (!step.done()) return G_SOURCE_CONTINUE;
  std::printf("step: %s (%lu draws)\n", step.name.c_str(), static_cast<unsigned long>(p.paints));
  ++p.at;
  p.acting = false;
  p.stepTicks = 0;
  return G_SOURCE_CONTINUE;
}

// Every page and file of the loopback stand-ins.
const SoupServerCallback serve = [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
        ++gProbe->hits[path];
        const std::string p = path;
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        const auto send = [msg](const char* type, const std::string& body) {
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
        };
        if (p == "/slow") {  // held until the probe ends
          soup_server_message_pause(msg);
          gProbe->slow = msg;
          gProbe->slowAsked = true;
          g_signal_connect(msg, "disconnected",
                           G_CALLBACK(+[](SoupServerMessage*, gpointer) { gProbe->slow = nullptr; }), nullptr);
        } else if (p == "/a") {
          send("text/html", kPageA);
        } else if (p == "/b") {
          send("text/html", kPageB);
        } else if (p == "/c") {
          send("text/html", kPageC);
        } else if (p == "/guarded") {
          send("text/html", kGuarded);
        } else if (p == "/downloads") {
          send("text/html", kDownloads);
        } else if (p == "/report.txt") {
          send("text/plain", "the report\n");
        } else if (p == "/attachment") {
          soup_message_headers_append(headers, "Content-Disposition", "attachment; filename=\"notes.tar.gz\"");
          send("application/gzip", "notes");
        } else if (p == "/frame") {
          send("text/html", kFrame);
        } else if (p.rfind("/hits/", 0) == 0) {
          send("text/plain", std::to_string(gProbe->hits[p.substr(5)]));
        } else if (p == "/many") {
          send("text/html", gProbe->manyPage);
        } else if (p.rfind("/f/", 0) == 0 || p.rfind("/n/", 0) == 0) {
          const std::string name = p[1] == 'f' ? p.substr(3) : "many-" + p.substr(3);
          soup_message_headers_append(headers, "Content-Disposition", ("attachment; filename=\"" + name + "\"").c_str());
          send("text/plain", name);
        } else if (p == "/media") {
          send("text/html", kMedia);
        } else if (p == "/tone.wav") {
          send("audio/wav", wavFile());
        } else {
          soup_server_message_set_status(msg, 404, nullptr);
        }
      };

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it happens, beside the engine's messages
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: quarvel_browser_probe <download folder> <snapshot folder> [keys] [downloads] [sound] [diskfull]\n");
    return 2;
  }
  auto shell = testing::startProbe();
  Probe probe;
  gProbe = &probe;
  probe.folder = argv[1];
  probe.shots = argv[2];

  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, "/", serve, nullptr, nullptr);
  probe.base = "http://127.0.0.1:" + std::to_string(testing::listenLocally(server));
  // The page of many downloads comes from another origin than the frame in it: another port.
  SoupServer* other = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(other, "/", serve, nullptr, nullptr);
  const std::string otherBase = "http://127.0.0.1:" + std::to_string(testing::listenLocally(other));
  probe.manyPage = manyDownloadsPage(probe.base + "/frame");
  SoupServer* third = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(third, "/", serve, nullptr, nullptr);
  const std::string thirdBase = "http://127.0.0.1:" + std::to_string(testing::listenLocally(third));
  using Framing = HalfwayServer::Framing;
  HalfwayServer big("big.bin", 300000), cut("cut.bin", 200000), chunked("chunked.bin", 200000, Framing::Chunked),
      gzip("gzip.bin", 200000, Framing::Gzip), stop("stop.bin", 300000), net("net.bin", 6600000),
      full("full.bin", 3000000);
  probe.steps.push_back({"the window has the focus", [] { gtk_window_present(GTK_WINDOW(gProbe->window)); },
                         [] {
                           return shows("/a") && gtk_window_is_active(GTK_WINDOW(gProbe->window)) &&
                                  gtk_widget_has_focus(GTK_WIDGET(gProbe->view));
                         }});
  const std::vector<std::string> parts(argv + 3, argv + argc);
  const auto wanted = [&parts](const char* part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  if (wanted("keys")) keySteps(probe);
  if (wanted("downloads"))
    downloadSteps(probe,
                  {{"big", &big}, {"cut", &cut}, {"chunked", &chunked}, {"gzip", &gzip}, {"stop", &stop}, {"net", &net}},
                  otherBase + "/many", thirdBase);
  if (wanted("sound")) soundSteps(probe);
  // Only when asked for: the download folder must be on a small disk.
  if (std::find(parts.begin(), parts.end(), "diskfull") != parts.end()) diskFullSteps(probe, full);

  const int status = testing::runShell(*shell, probe.base + "/a", [] { g_timeout_add(50, tick, nullptr); });
  if (probe.slow) soup_server_message_unpause(probe.slow);
  for (HalfwayServer* h : {&stop, &net, &chunked, &gzip, &full}) h->finish(false);
  g_object_unref(other);
  g_object_unref(third);
  g_object_unref(server);

  check(probe.finished, "every step was taken");
  check(status == 0, "the application ended with " + std::to_string(status));
  std::printf("%s\n", probe.failures == 0 ? "browser: all held" : "browser: FAILED");
  return probe.failures == 0 ? 0 : 1;
}
