#include "host/gtk/downloads.hpp"

#include <glib/gstdio.h>

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "backend/backend.hpp"
#include "host/download_policy.hpp"
#include "host/gtk/style.hpp"
#include "host/own_pages.hpp"

namespace quarvel {

// GLib gives null when no download folder is configured; the home folder's "Downloads" then stands
// in. The configured string belongs to GLib and is only copied, while the built one is freed here.
std::string downloadFolder() {
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && *xdg) return xdg;
  gchar* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string folder(fallback);
  g_free(fallback);
  return folder;
}

namespace {

// Room for the " (n)" that a unique name adds, under the 255 bytes a file name may have.
constexpr std::size_t kNameBytes = 240;

// Where the extension of `name` starts ("a.tar.gz": ".tar.gz"), or npos.
std::size_t extensionStart(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".profile" has none.
  if (dot == std::string::npos || dot == 0) return std::string::npos;
  // For "a.tar.gz" the last dot is at 5, so the four bytes from 1 are compared with ".tar" and 1
  // is returned. ".tar.gz" would leave no stem, so there only ".gz" counts.
  const std::size_t tar = dot >= 4 ? dot - 4 : std::string::npos;
  if (tar != std::string::npos && tar > 0 && name.compare(tar, 4, ".tar") == 0) return tar;
  return dot;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string cutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut would fall
  // inside a character, so it moves back to that character's first byte.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  std::string name(suggested);
  // Turning slashes into underscores keeps the name a single path component: "../x" becomes
  // ".._x". The cast matters where char is signed: without it the bytes of non-ASCII characters
  // would be negative, count as below 0x20 and be replaced.
  for (char& c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (name.empty() || name == "." || name == "..") return "download";
  // The stem gives way before the extension does: 300 bytes followed by ".pdf" become 236 bytes
  // and ".pdf", 240 in all. An extension is itself held to 120 bytes, so that a long one cannot
  // use up the stem's room.
  if (name.size() > kNameBytes) {
    const std::size_t at = extensionStart(name);
    const std::string extension = at == std::string::npos ? "" : cutUtf8(name.substr(at), kNameBytes / 2);
    name = cutUtf8(name.substr(0, at), kNameBytes - extension.size()) + extension;
  }
  return name;
}

// Tries the plain name, then numbers placed before the extension: with "a.tar.gz" taken, the next
// candidate is "a (1).tar.gz". The loop has no upper bound and ends only when `taken` says no.
std::string uniqueDownloadPath(const std::string& folder, const std::string& name,
                               const std::function<bool(const std::string&)>& taken) {
  const std::string first = folder + "/" + name;
  if (!taken(first)) return first;
  const std::size_t at = extensionStart(name);
  const std::string stem = name.substr(0, at), extension = at == std::string::npos ? "" : name.substr(at);
  for (unsigned n = 1;; ++n) {
    std::string candidate = folder + "/" + stem + " (" + std::to_string(n) + ")" + extension;
    if (!taken(candidate)) return candidate;
  }
}

namespace {

// The paths that running downloads have been given and not yet made: two downloads of one name, started together,
// get two names.
std::set<std::string>& reservedPaths() {
  // One set for the whole process, so bars of different windows avoid each other's names too. It
  // has no lock: use it only from the thread that runs the GTK callbacks.
  static std::set<std::string> paths;
  return paths;
}

// lstat does not follow links, so a symbolic link whose target is missing still counts as taken.
bool pathTaken(const std::string& path) {
  GStatBuf st;
  return reservedPaths().count(path) != 0 || g_lstat(path.c_str(), &st) == 0;
}

// ---- The engine's network processes, as the process table shows them. The engine says nothing when its network
// process dies: its downloads stay where they were, with their files half made. A running process is known by its
// id and its start time (an id may be used again).

struct ProcessId {
  long pid = 0;
  unsigned long long started = 0;
  friend auto operator<=>(const ProcessId&, const ProcessId&) = default;
};

// The fields of /proc/<pid>/stat after the command name (proc(5)): state, parent, ..., the start time 19 later.
struct ProcessStat {
  std::string name;
  char state = 0;
  long parent = 0;
  unsigned long long started = 0;
};
std::optional<ProcessStat> readStat(long pid) {
  gchar* text = nullptr;
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  if (!g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return std::nullopt;
  const std::string stat(text);
  g_free(text);
  const std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat out;
  out.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  rest >> out.state >> out.parent;
  std::string skipped;
  for (int i = 0; i < 17 && rest; ++i) rest >> skipped;
  rest >> out.started;
  if (!rest) return std::nullopt;
  return out;
}

// The engine's network processes that this process started. The kernel keeps 15 bytes of a command's name. The
// children each thread has started are listed under it (proc(5), where the kernel offers the list); without the
// lists the whole process table is read.
std::set<ProcessId> networkProcesses() {
  std::vector<long> candidates;
  bool listed = false;
  if (GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr)) {
    while (const char* task = g_dir_read_name(tasks)) {
      gchar* text = nullptr;
      if (!g_file_get_contents(("/proc/self/task/" + std::string(task) + "/children").c_str(), &text, nullptr, nullptr))
        continue;
      listed = true;
      std::istringstream children(text);
      g_free(text);
      for (long pid = 0; children >> pid;) candidates.push_back(pid);
    }
    g_dir_close(tasks);
  }
  if (!listed) {
    if (GDir* all = g_dir_open("/proc", 0, nullptr)) {
      while (const char* entry = g_dir_read_name(all)) {
        char* end = nullptr;
        const long pid = std::strtol(entry, &end, 10);
        if (pid > 0 && !*end) candidates.push_back(pid);
      }
      g_dir_close(all);
    }
  }
  std::set<ProcessId> out;
  const long self = static_cast<long>(getpid());
  for (const long pid : candidates) {
    const auto stat = readStat(pid);
    if (stat && stat->parent == self && stat->name.rfind("WebKitNetworkPr", 0) == 0 && stat->state != 'Z')
      out.insert({pid, stat->started});
  }
  return out;
}

bool running(const ProcessId& p) {
  const auto stat = readStat(p.pid);
  return stat && stat->started == p.started && stat->state != 'Z' && stat->state != 'X';
}

constexpr const char* kStyle = R"CSS(
.quarvel-downloads { background-color: #1c1c26; color: #ececf2; border-top: 1px solid #34344a; padding: 6px 10px; }
.quarvel-downloads label { color: #ececf2; }
.quarvel-downloads .name { font-weight: bold; }
.quarvel-downloads .state { color: #b8b8c8; }
.quarvel-downloads .state.done { color: #8fe0a6; }
.quarvel-downloads .state.failed { color: #ff9a9a; }
.quarvel-downloads button { background-image: none; background-color: #2c2c3c; color: #ececf2; border-color: #4a4a62;
                            box-shadow: none; text-shadow: none; padding: 2px 10px; }
.quarvel-downloads button:hover { background-color: #3a3a50; }
.quarvel-downloads scrolledwindow, .quarvel-downloads viewport { background-color: #1c1c26; border: none; }
.quarvel-downloads scrollbar { background-color: #1c1c26; border: none; }
.quarvel-downloads scrollbar slider { background-color: #4a4a62; min-width: 6px; border: none; }
.quarvel-downloads progressbar trough { background-color: #34344a; border: none; min-height: 6px; }
.quarvel-downloads progressbar progress { background-color: #7c8cff; border: none; min-height: 6px; }
)CSS";

// The rows the bar shows at most before they scroll, in pixels: about five.
constexpr int kRowsHeight = 132;
// How often running downloads are checked for a network process that has gone, in seconds.
constexpr guint kNetworkCheckSeconds = 1;
// How many of the view's last navigations are remembered for the downloads they may become.
constexpr std::size_t kNavigationsKept = 512;

class DownloadBar;

struct DownloadRow {
  enum class Phase { Held, Running, Done, Failed };
  DownloadBar* bar = nullptr;
  WebKitDownload* download = nullptr;  // a reference of the row's own
  GtkWidget* box = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* state = nullptr;
  GtkWidget* action = nullptr;  // Cancel while it runs, Open once it is done
  std::string path;             // where it goes, once decided
  std::optional<std::string> suggested;  // the server's name, while the download waits for the user's answer
  bool reserved = false;
  Phase phase = Phase::Running;
  guint64 seen = 0;                  // what it had received at the last check
  std::set<ProcessId> network;       // the network processes there were when it started
  bool ended() const { return phase == Phase::Done || phase == Phase::Failed; }
};

class DownloadBar {
 public:
  DownloadBar(GtkWidget* holder, WebKitWebView* view) : holder_(holder), view_(view) {
    css_ = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css_, kStyle, -1, nullptr);

    // The question about a site's automatic downloads, above the rows.
    prompt_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_style_context_add_class(gtk_widget_get_style_context(prompt_), "quarvel-downloads");
    gtk_style_context_add_class(gtk_widget_get_style_context(prompt_), "prompt");
    question_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(question_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(question_), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(prompt_), question_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(prompt_), button("Block", [](DownloadBar& b) { b.answer(false); }), FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(prompt_), button("Allow", [](DownloadBar& b) { b.answer(true); }), FALSE, FALSE, 0);

    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "quarvel-downloads");
    rows_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller_), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller_), kRowsHeight);
    gtk_container_add(GTK_CONTAINER(scroller_), rows_);
    gtk_box_pack_start(GTK_BOX(bar_), scroller_, TRUE, TRUE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_valign(buttons, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(buttons), button("Open folder", [](DownloadBar& b) { b.openFolder(); }), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), button("Clear", [](DownloadBar& b) { b.clearEnded(); }), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), button("Close", [](DownloadBar& b) { b.dismiss(); }), FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(bar_), buttons, FALSE, FALSE, 0);

    // The view gives the bars their room: they sit under it, never over the page.
    gtk_box_pack_start(GTK_BOX(holder_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    for (GtkWidget* w : {prompt_, bar_}) {
      styleAll(w, css_);
      gtk_widget_show_all(w);
      gtk_widget_hide(w);
      gtk_widget_set_no_show_all(w, TRUE);  // shown when there is something to show, not with the window
      gtk_box_pack_start(GTK_BOX(holder_), w, FALSE, FALSE, 0);
    }
  }

  ~DownloadBar() {
    if (check_) g_source_remove(check_);
    // The widgets have gone with the window; the held downloads go too, as nobody is left to answer for them.
    for (auto& row : rows) {
      WebKitDownload* download = row->phase == DownloadRow::Phase::Held && !networkGone(*row)
                                     ? WEBKIT_DOWNLOAD(g_object_ref(row->download))
                                     : nullptr;
      forget(*row);
      if (download) {
        webkit_download_cancel(download);
        g_object_unref(download);
      }
    }
    g_object_unref(css_);
  }

  // ---- What the view tells

  // A navigation the view is asked about: whether the user's gesture started it, for the download it may become.
  void navigation(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return;
    navigations_.emplace_back(uri, webkit_navigation_action_is_user_gesture(action) != 0);
    if (navigations_.size() > kNavigationsKept) navigations_.pop_front();
  }

  // window.close() takes the view away and leaves the bar.
  void viewGone() { view_ = nullptr; }

  void committed(const char* uri) {
    page_ = uri ? uri : "";
    if (gate_.pageShown(page_)) refuseHeld();
    showQuestion();
  }

  void started(WebKitDownload* download) {
    // Another view's download, should a context ever hold two, is that view's bar's.
    if (WebKitWebView* of = webkit_download_get_web_view(download); !view_ || (of && of != view_)) return;
    const AutomaticDownloads::Verdict verdict = judge(download);
    if (verdict == AutomaticDownloads::Verdict::Refuse) {
      webkit_download_cancel(download);
      return;
    }
    auto row = std::make_unique<DownloadRow>();
    row->bar = this;
    row->download = WEBKIT_DOWNLOAD(g_object_ref(download));
    row->phase = verdict == AutomaticDownloads::Verdict::Hold ? DownloadRow::Phase::Held : DownloadRow::Phase::Running;
    row->network = networkProcesses();
    row->box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(row->box), "row");
    row->name = gtk_label_new(initialName(download).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(row->name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(row->name), 0);
    gtk_label_set_width_chars(GTK_LABEL(row->name), 28);  // every row's parts line up, whatever their texts
    gtk_label_set_max_width_chars(GTK_LABEL(row->name), 28);
    gtk_style_context_add_class(gtk_widget_get_style_context(row->name), "name");
    row->progress = gtk_progress_bar_new();
    gtk_widget_set_valign(row->progress, GTK_ALIGN_CENTER);
    row->state = gtk_label_new("Starting");
    gtk_label_set_xalign(GTK_LABEL(row->state), 0);
    gtk_label_set_ellipsize(GTK_LABEL(row->state), PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(GTK_LABEL(row->state), 48);
    gtk_label_set_max_width_chars(GTK_LABEL(row->state), 48);
    gtk_style_context_add_class(gtk_widget_get_style_context(row->state), "state");
    DownloadRow* r = row.get();
    row->action = gtk_button_new_with_label("Cancel");
    gtk_widget_set_size_request(row->action, 70, -1);
    gtk_widget_set_valign(row->action, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(row->action), "action");
    g_signal_connect(row->action, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       callbackBarrier([data] { static_cast<DownloadRow*>(data)->bar->act(*static_cast<DownloadRow*>(data)); });
                     }),
                     r);
    gtk_box_pack_start(GTK_BOX(row->box), row->name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row->box), row->progress, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row->box), row->state, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row->box), row->action, FALSE, FALSE, 0);
    styleAll(row->box, css_);
    // The newest row comes first, where the bar shows it without scrolling.
    gtk_box_pack_start(GTK_BOX(rows_), row->box, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(rows_), row->box, 0);

    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload*, gchar* suggested, gpointer data) -> gboolean {
                       callbackBarrier([data, suggested] {
                         auto& row = *static_cast<DownloadRow*>(data);
                         row.bar->destinationAsked(row, suggested ? suggested : "");
                       });
                       return TRUE;
                     }),
                     r);
    g_signal_connect(download, "received-data", G_CALLBACK(+[](WebKitDownload*, guint64, gpointer data) {
                       callbackBarrier([data] { showProgress(*static_cast<DownloadRow*>(data)); });
                     }),
                     r);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
                       callbackBarrier([data, error] {
                         auto& row = *static_cast<DownloadRow*>(data);
                         row.bar->failed(row, error);
                       });
                     }),
                     r);
    // Emitted at the end of every download, after "failed" for one that failed.
    g_signal_connect(
        download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
          callbackBarrier([data] { static_cast<DownloadRow*>(data)->bar->finished(*static_cast<DownloadRow*>(data)); });
        }),
        r);
    rows.push_back(std::move(row));
    if (r->phase == DownloadRow::Phase::Held) {
      showQuestion();
    } else {
      gtk_widget_show_all(r->box);
      gtk_widget_show(bar_);
      watchNetwork();
    }
  }

 private:
  template <class F>
  GtkWidget* button(const char* label, F) {
    GtkWidget* b = gtk_button_new_with_label(label);
    gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
    gtk_widget_set_can_default(b, FALSE);  // Enter stays with the page
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       callbackBarrier([data] { F{}(*static_cast<DownloadBar*>(data)); });
                     }),
                     this);
    return b;
  }

  // The last part of the address's path, until the server's name is known.
  static std::string initialName(WebKitDownload* download) {
    // Stays as it is when there is no request, the address does not parse, or its path has no last
    // part: GLib gives "/" or "." for those. A path of "/files/report.pdf" gives "report.pdf".
    std::string name = "download";
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr) {
      gchar* base = g_path_get_basename(g_uri_get_path(parsed));
      if (base && *base && std::string(base) != "/" && std::string(base) != ".") name = base;
      g_free(base);
      g_uri_unref(parsed);
    }
    return name;
  }

  // ---- Which downloads start

  // The engine tells a download's gesture only with the navigation it came from, and the document that asked for
  // it only in the request's headers: the referrer (where the page's policy sends one) and the fetch destination
  // of a navigation ("iframe" for a frame's).
  AutomaticDownloads::Verdict judge(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    bool gesture = false;
    // Downloads start in the order of the navigations they come from.
    if (uri)
      for (auto it = navigations_.begin(); it != navigations_.end(); ++it)
        if (it->first == uri) {
          gesture = it->second;
          navigations_.erase(it);
          break;
        }
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    AutomaticDownloads::Asked asked;
    asked.topPage = page_;
    if (referrer) asked.initiator = referrer;
    asked.fromFrame = destination && g_ascii_strcasecmp(destination, "document") != 0;
    asked.userGesture = gesture;
    return gate_.asked(asked);
  }

  void showQuestion() {
    const auto& site = gate_.question();
    if (!site) {
      gtk_widget_hide(prompt_);
      return;
    }
    const std::string text = *site + " wants to download several files";
    gtk_label_set_text(GTK_LABEL(question_), text.c_str());
    gtk_widget_show(prompt_);
  }

  void answer(bool allow) {
    gate_.answered(allow);
    showQuestion();
    if (!allow) {
      refuseHeld();
      return;
    }
    for (auto& row : rows) {
      if (row->phase != DownloadRow::Phase::Held) continue;
      row->phase = DownloadRow::Phase::Running;
      gtk_widget_show_all(row->box);
      if (row->suggested) decide(*row, *std::exchange(row->suggested, std::nullopt));
    }
    gtk_widget_show(bar_);
    watchNetwork();
  }

  // Held downloads the user did not allow never start and leave nothing.
  void refuseHeld() {
    for (auto it = rows.begin(); it != rows.end();) {
      if ((*it)->phase != DownloadRow::Phase::Held) {
        ++it;
        continue;
      }
      WebKitDownload* download = (*it)->download;
      g_object_ref(download);
      const bool gone = networkGone(**it);
      forget(**it);
      if (!gone) webkit_download_cancel(download);
      g_object_unref(download);
      gtk_widget_destroy((*it)->box);
      it = rows.erase(it);
    }
  }

  // ---- A download's course

  void destinationAsked(DownloadRow& row, const std::string& suggested) {
    if (row.ended()) return;
    WebKitURIResponse* response = webkit_download_get_response(row.download);
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status >= 400) {  // the server's error page is no file of the user's
      end(row, "Failed: the server refused it (" + std::to_string(status) + " " + soup_status_get_phrase(status) + ")",
          Engine::Running);
      return;
    }
    if (row.phase == DownloadRow::Phase::Held) {
      row.suggested = suggested;  // the engine waits until the destination is set or the download cancelled
      return;
    }
    decide(row, suggested);
  }

  void decide(DownloadRow& row, const std::string& suggested) {
    const std::string folder = downloadFolder();
    g_mkdir_with_parents(folder.c_str(), 0755);
    row.path = uniqueDownloadPath(folder, safeDownloadName(suggested), pathTaken);
    reservedPaths().insert(row.path);
    row.reserved = true;
    // The engine of this API takes the destination as a file URI.
    if (gchar* uri = g_filename_to_uri(row.path.c_str(), nullptr, nullptr)) {
      webkit_download_set_destination(row.download, uri);
      g_free(uri);
    }
    gchar* base = g_path_get_basename(row.path.c_str());
    gtk_label_set_text(GTK_LABEL(row.name), base);
    gtk_widget_set_tooltip_text(row.name, row.path.c_str());
    g_free(base);
  }

  static void setState(DownloadRow& row, const std::string& text, const char* kind) {
    gtk_label_set_text(GTK_LABEL(row.state), text.c_str());
    gtk_widget_set_tooltip_text(row.state, text.c_str());
    if (kind) gtk_style_context_add_class(gtk_widget_get_style_context(row.state), kind);
  }

  static void showProgress(DownloadRow& row) {
    if (row.phase != DownloadRow::Phase::Running) return;
    const guint64 received = webkit_download_get_received_data_length(row.download);
    WebKitURIResponse* response = webkit_download_get_response(row.download);
    const guint64 total = response ? webkit_uri_response_get_content_length(response) : 0;
    gchar* have = g_format_size(received);
    std::string text = have;
    g_free(have);
    if (total > 0 && received <= total) {
      gchar* all = g_format_size(total);
      text += std::string(" of ") + all;
      g_free(all);
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress),
                                    static_cast<double>(received) / static_cast<double>(total));
    } else {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(row.progress));
    }
    setState(row, text, nullptr);
  }

  // Why the engine gave up on a download, in the user's words. The engine hands a failed write on as a destination
  // error with the system's words for it (the same words here: its processes share this one's locale); by then
  // it has removed its part, so the disk may have room again.
  static std::string whyFailed(DownloadRow& row, const GError* error) {
    const std::string message = error && error->message ? error->message : "unknown error";
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
      const bool full = message.find(g_strerror(ENOSPC)) != std::string::npos ||
                        message.find(g_strerror(EDQUOT)) != std::string::npos ||
                        folderWithoutRoom({downloadFolder()});
      return full ? "Failed: the disk is full" : "Failed: the file cannot be written (" + message + ")";
    }
    // A network error once the server has begun to answer: the body broke off.
    WebKitURIResponse* response = webkit_download_get_response(row.download);
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK) && status >= 200 && status < 300)
      return "Failed: the server sent only part of the file (" + message + ")";
    return "Failed: " + message;
  }

  void failed(DownloadRow& row, const GError* error) {
    if (row.ended()) return;
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      end(row, "Cancelled", Engine::Ended);
      return;
    }
    // A destination the engine could not write may be someone else's file: only the engine's own part goes.
    end(row, whyFailed(row, error), Engine::Ended,
        !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION));
  }

  // The engine reports a body cut short by the server as a download that ended well where the response asked for
  // the connection to close: a body of a stated length (and no encoding that changes its size) that came short
  // failed. Two short bodies stay out of the shell's reach, reported as whole with nothing to tell them by: one in
  // chunks cut between two chunks (the engine's HTTP library takes the connection's end there for the body's) and
  // an encoded one on a connection asked to close (the count here is of decoded bytes, the length of encoded ones).
  static bool cutShort(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return false;
    const guint64 stated = webkit_uri_response_get_content_length(response);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    // A stated length of zero counts as unknown. With an encoding such as gzip the stated length
    // is that of the encoded body, so the two sizes cannot be compared.
    if (stated == 0 || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)) return false;
    return webkit_download_get_received_data_length(download) < stated;
  }

  void finished(DownloadRow& row) {
    if (row.ended()) return;
    if (cutShort(row.download)) {
      end(row, "Failed: the server sent only part of the file", Engine::Ended);
      return;
    }
    release(row);
    row.phase = DownloadRow::Phase::Done;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress), 1.0);
    setState(row, "Done", "done");
    gtk_button_set_label(GTK_BUTTON(row.action), "Open");
    gtk_widget_show(bar_);
  }

  // A download that did not end well: the row says why, and neither the file nor the engine's part of it stays.
  // One the engine has not ended is cancelled (the engine must not be asked to cancel one it has ended, nor one
  // whose network process has gone: it then faults), and one whose network process has gone is no longer heard.
  enum class Engine { Running, Ended, Gone };
  void end(DownloadRow& row, const std::string& why, Engine engine, bool removeFile = true) {
    row.phase = DownloadRow::Phase::Failed;
    setState(row, why, "failed");
    if (engine == Engine::Running) webkit_download_cancel(row.download);  // its signals then find the row ended
    if (engine == Engine::Gone) g_signal_handlers_disconnect_by_data(row.download, &row);
    if (!row.path.empty()) {
      if (removeFile) g_unlink(row.path.c_str());
      g_unlink((row.path + ".wkdownload").c_str());
    }
    release(row);
    gtk_widget_show_all(row.box);
    gtk_widget_set_child_visible(row.action, FALSE);  // the row keeps the button's room, to line up with the others
    gtk_widget_show(bar_);
  }

  static void release(DownloadRow& row) {
    if (row.reserved) reservedPaths().erase(row.path);
    row.reserved = false;
  }

  // The row's button: Cancel stops a running download, Open hands a finished file to the system's handler for it.
  void act(DownloadRow& row) {
    if (row.phase == DownloadRow::Phase::Running) {
      if (networkGone(row))
        end(row, "Failed: the engine's network process ended", Engine::Gone);
      else
        webkit_download_cancel(row.download);
      return;
    }
    if (row.phase == DownloadRow::Phase::Done) open(row.path);
  }

  void open(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return;
    GError* error = nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(holder_);
    if (!gtk_show_uri_on_window(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, uri, GDK_CURRENT_TIME, &error)) {
      std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error ? error->message : "");
      if (error) g_error_free(error);
    }
    g_free(uri);
  }

  void openFolder() { open(downloadFolder()); }

  // ---- The network process

  void watchNetwork() {
    if (check_) return;
    check_ = g_timeout_add_seconds(kNetworkCheckSeconds, [](gpointer data) -> gboolean {
      gboolean again = FALSE;
      callbackBarrier([data, &again] { again = static_cast<DownloadBar*>(data)->checkNetwork(); });
      if (!again) static_cast<DownloadBar*>(data)->check_ = 0;
      return again;
    }, this);
  }

  static bool networkGone(const DownloadRow& row) {
    return std::any_of(row.network.begin(), row.network.end(), [](const ProcessId& p) { return !running(p); });
  }

  // A running download whose network process has gone, and that has received nothing since the last check, will
  // receive nothing more: the engine never says so itself.
  bool checkNetwork() {
    bool runningLeft = false;
    for (auto& row : rows) {
      if (row->phase != DownloadRow::Phase::Running) continue;
      const guint64 received = webkit_download_get_received_data_length(row->download);
      if (received == row->seen && networkGone(*row)) {
        end(*row, "Failed: the engine's network process ended", Engine::Gone);
        continue;
      }
      row->seen = received;
      runningLeft = true;
    }
    return runningLeft;
  }

  // ---- The bar

  void clearEnded() {
    for (auto it = rows.begin(); it != rows.end();) {
      if (!(*it)->ended()) {
        ++it;
        continue;
      }
      forget(**it);
      gtk_widget_destroy((*it)->box);
      it = rows.erase(it);
    }
    if (std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r->phase == DownloadRow::Phase::Running; }))
      gtk_widget_hide(bar_);
  }

  // The user has seen the bar: ended downloads leave it; running ones stay, out of sight until they end.
  void dismiss() {
    clearEnded();
    gtk_widget_hide(bar_);
  }

  // The download may outlive the window: it no longer reports to this row.
  static void forget(DownloadRow& row) {
    if (!row.download) return;
    g_signal_handlers_disconnect_by_data(row.download, &row);
    release(row);
    g_object_unref(std::exchange(row.download, nullptr));
  }

  std::vector<std::unique_ptr<DownloadRow>> rows;  // in the order they started
  GtkWidget* holder_;
  WebKitWebView* view_;
  GtkWidget* prompt_ = nullptr;
  GtkWidget* question_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* scroller_ = nullptr;
  GtkWidget* rows_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  guint check_ = 0;
  std::string page_;  // the page the view has committed
  AutomaticDownloads gate_;
  std::deque<std::pair<std::string, bool>> navigations_;  // address, started by a gesture
};

}  // namespace

GtkWidget* holdWithDownloads(WebKitWebView* view, WebKitWebContext* context) {
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  auto* bar = new DownloadBar(holder, view);
  g_object_set_data_full(G_OBJECT(holder), "quarvel-downloads", bar,
                         [](gpointer data) { delete static_cast<DownloadBar*>(data); });
  // The context may outlive the window; the connections go with the bar's widget.
  g_signal_connect_object(
      context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer data) {
        callbackBarrier([data, d] {
          if (auto* bar = static_cast<DownloadBar*>(g_object_get_data(G_OBJECT(data), "quarvel-downloads")))
            bar->started(d);
        });
      }),
      holder, G_CONNECT_DEFAULT);
  g_signal_connect_object(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        callbackBarrier([data, decision] {
          if (auto* bar = static_cast<DownloadBar*>(g_object_get_data(G_OBJECT(data), "quarvel-downloads")))
            bar->navigation(webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        });
        return FALSE;
      }),
      holder, G_CONNECT_DEFAULT);
  g_signal_connect_object(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                            if (event != WEBKIT_LOAD_COMMITTED) return;
                            callbackBarrier([v, data] {
                              if (auto* bar = static_cast<DownloadBar*>(g_object_get_data(G_OBJECT(data), "quarvel-downloads")))
                                bar->committed(webkit_web_view_get_uri(v));
                            });
                          }),
                          holder, G_CONNECT_DEFAULT);
  g_signal_connect_object(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                            callbackBarrier([data] {
                              if (auto* bar = static_cast<DownloadBar*>(g_object_get_data(G_OBJECT(data), "quarvel-downloads")))
                                bar->viewGone();
                            });
                          }),
                          holder, G_CONNECT_DEFAULT);
  gtk_widget_show(holder);
  return holder;
}

}  // namespace quarvel
