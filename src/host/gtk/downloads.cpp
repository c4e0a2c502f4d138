/*
 * Shows the downloads of a web context in a bar laid over the web view and decides where their
 * files go. holdWithDownloads() wraps the view in an overlay that owns the bar, and each download
 * the context starts becomes a row whose address is the data of its signal handlers. The handlers
 * run from choosing a destination through progress to the end, where a body that came short is
 * turned into a failure. Names are cleaned, shortened and made unique against both the disk and a
 * set of reserved paths shared by all bars. A row must be disconnected from its download before it
 * is freed.
 */
#include "host/gtk/downloads.hpp"

#include <glib/gstdio.h>

#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "backend/backend.hpp"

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
.quarvel-downloads progressbar trough { background-color: #34344a; border: none; min-height: 6px; }
.quarvel-downloads progressbar progress { background-color: #7c8cff; border: none; min-height: 6px; }
)CSS";

class DownloadBar;

// The widget pointers are borrowed from the container that holds the box; only the download is a
// counted reference, which forget() gives back.
struct DownloadRow {
  DownloadBar* bar = nullptr;
  WebKitDownload* download = nullptr;  // a reference of the row's own
  GtkWidget* box = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* state = nullptr;
  std::string path;  // where it goes, once decided
  bool reserved = false;
  bool ended = false;
  bool failed = false;
};

class DownloadBar {
 public:
  explicit DownloadBar(GtkWidget* overlay) : overlay_(overlay) {
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "quarvel-downloads");
    gtk_widget_set_halign(bar_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(bar_, GTK_ALIGN_END);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
    // In GTK 3 a provider added to a style context applies to that widget alone, not to its
    // children. Hence styleAll() walks down the tree, and whatever is added later has to be styled
    // on its own.
    styleAll(bar_, css);
    rows_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(bar_), rows_, TRUE, TRUE, 0);
    GtkWidget* close = gtk_button_new_with_label("Close");
    gtk_widget_set_valign(close, GTK_ALIGN_START);
    styleAll(close, css);
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       callbackBarrier([data] { static_cast<DownloadBar*>(data)->dismiss(); });
                     }),
                     this);
    // Packed from the end, the first button lands outermost: "Close" sits at the far edge with
    // "Open folder" beside it.
    gtk_box_pack_end(GTK_BOX(bar_), close, FALSE, FALSE, 0);
    GtkWidget* open = gtk_button_new_with_label("Open folder");
    gtk_widget_set_valign(open, GTK_ALIGN_START);
    styleAll(open, css);
    g_signal_connect(open, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       callbackBarrier([data] { static_cast<DownloadBar*>(data)->openFolder(); });
                     }),
                     this);
    gtk_box_pack_end(GTK_BOX(bar_), open, FALSE, FALSE, 0);
    css_ = css;
    // show_all comes first so that the children are visible; after that, showing or hiding the bar
    // alone is enough.
    gtk_widget_show_all(bar_);
    gtk_widget_hide(bar_);
    gtk_widget_set_no_show_all(bar_, TRUE);  // shown when there is something to show, not with the window
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), bar_);
  }

  ~DownloadBar() {
    // Downloads still running would otherwise call back into rows that are about to be freed.
    for (auto& row : rows) forget(*row);
    g_object_unref(css_);
  }

  void started(WebKitDownload* download) {
    auto row = std::make_unique<DownloadRow>();
    row->bar = this;
    row->download = WEBKIT_DOWNLOAD(g_object_ref(download));
    row->box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    row->name = gtk_label_new(initialName(download).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(row->name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(row->name), 0);
    gtk_widget_set_size_request(row->name, 220, -1);
    gtk_style_context_add_class(gtk_widget_get_style_context(row->name), "name");
    row->progress = gtk_progress_bar_new();
    gtk_widget_set_valign(row->progress, GTK_ALIGN_CENTER);
    row->state = gtk_label_new("Starting");
    gtk_label_set_xalign(GTK_LABEL(row->state), 0);
    gtk_widget_set_size_request(row->state, 200, -1);
    gtk_label_set_ellipsize(GTK_LABEL(row->state), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(row->state), 40);
    gtk_style_context_add_class(gtk_widget_get_style_context(row->state), "state");
    gtk_box_pack_start(GTK_BOX(row->box), row->name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row->box), row->progress, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row->box), row->state, FALSE, FALSE, 0);
    for (GtkWidget* w : {row->box, row->name, row->progress, row->state}) styleAll(w, css_);
    gtk_box_pack_start(GTK_BOX(rows_), row->box, FALSE, FALSE, 0);
    gtk_widget_show_all(row->box);

    // The row lives on the heap behind a unique_ptr, so this address stays good for the handlers
    // when the vector grows or closes up.
    DownloadRow* r = row.get();
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload*, gchar* suggested, gpointer data) -> gboolean {
                       callbackBarrier([data, suggested] {
                         static_cast<DownloadRow*>(data)->bar->decide(*static_cast<DownloadRow*>(data), suggested);
                       });
                       // TRUE ends the emission, so the engine's own handler does not go on to
                       // pick another destination.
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
                         row.failed = true;
                         const bool cancelled =
                             g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
                         setState(row, cancelled ? "Cancelled" : "Failed", "failed");
                       });
                     }),
                     r);
    // Emitted at the end of every download, after "failed" for one that failed.
    g_signal_connect(
        download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
          callbackBarrier([data] { static_cast<DownloadRow*>(data)->bar->ended(*static_cast<DownloadRow*>(data)); });
        }),
        r);
    rows.push_back(std::move(row));
    gtk_widget_show(bar_);
  }

 private:
  static void styleAll(GtkWidget* w, GtkCssProvider* css) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(w))
      gtk_container_forall(
          GTK_CONTAINER(w),
          [](GtkWidget* child, gpointer data) { styleAll(child, static_cast<GtkCssProvider*>(data)); }, css);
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

  void decide(DownloadRow& row, const char* suggested) {
    const std::string folder = downloadFolder();
    g_mkdir_with_parents(folder.c_str(), 0755);
    // A missing suggestion is passed on as an empty string, which safeDownloadName() turns into
    // "download".
    row.path = uniqueDownloadPath(folder, safeDownloadName(suggested ? suggested : ""), pathTaken);
    // Reserved at once, because the file may not exist yet and the disk check alone would give the
    // same path to the next download. ended() or forget() releases it.
    reservedPaths().insert(row.path);
    row.reserved = true;
    // The engine of this API takes the destination as a file URI.
    if (gchar* uri = g_filename_to_uri(row.path.c_str(), nullptr, nullptr)) {
      webkit_download_set_destination(row.download, uri);
      g_free(uri);
    }
    // The label changes from the name guessed at the start to the one really used, with any " (n)"
    // that was added.
    gchar* base = g_path_get_basename(row.path.c_str());
    gtk_label_set_text(GTK_LABEL(row.name), base);
    gtk_widget_set_tooltip_text(row.name, row.path.c_str());
    g_free(base);
  }

  static void setState(DownloadRow& row, const std::string& text, const char* kind) {
    gtk_label_set_text(GTK_LABEL(row.state), text.c_str());
    // Style classes are only added, never taken away, so `kind` is for final states; progress
    // texts pass null.
    if (kind) gtk_style_context_add_class(gtk_widget_get_style_context(row.state), kind);
  }

  static void showProgress(DownloadRow& row) {
    if (row.ended) return;
    const guint64 received = webkit_download_get_received_data_length(row.download);
    WebKitURIResponse* response = webkit_download_get_response(row.download);
    const guint64 total = response ? webkit_uri_response_get_content_length(response) : 0;
    gchar* have = g_format_size(received);
    std::string text = have;
    g_free(have);
    // 512 bytes of 2048 set the bar to 0.25. With no stated length, or once more has arrived than
    // was stated, a fraction would mean nothing and the bar pulses instead.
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

  // The engine reports a body cut short by the server as a download that ended well: a body of a stated length
  // (and no encoding that changes its size) that came short failed.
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

  void ended(DownloadRow& row) {
    row.ended = true;
    // The reservation is no longer needed: a file that was written is now found on disk, and a
    // name that was never used becomes free again.
    if (row.reserved) reservedPaths().erase(row.path);
    row.reserved = false;
    // A row that "failed" has already marked keeps its text, be it "Cancelled" or "Failed".
    // Otherwise 600 bytes of a stated 1000 become a failure here, before the row could be shown as
    // done.
    if (!row.failed && cutShort(row.download)) {
      row.failed = true;
      if (!row.path.empty()) g_unlink(row.path.c_str());  // never a part of the file under the file's name
      setState(row, "Failed: the server sent only part of the file", "failed");
    }
    if (!row.failed) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress), 1.0);
      setState(row, "Done", "done");
    }
    // The bar may have been closed while this download was running; its end brings the bar back
    // with the result.
    gtk_widget_show(bar_);
  }

  // The user has seen the bar: ended downloads leave it; running ones stay, out of sight until they end.
  void dismiss() {
    for (auto it = rows.begin(); it != rows.end();) {
      if (!(*it)->ended) {
        ++it;
        continue;
      }
      // The order counts: the handlers are disconnected first, then the widgets go, and only then
      // is the row they point to freed.
      forget(**it);
      gtk_widget_destroy((*it)->box);
      it = rows.erase(it);
    }
    gtk_widget_hide(bar_);
  }

  void openFolder() {
    const std::string folder = downloadFolder();
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return;
    GError* error = nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(overlay_);
    // With no window as parent the folder is still opened. A failure goes to standard error only
    // and nothing changes in the bar.
    if (!gtk_show_uri_on_window(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, uri, GDK_CURRENT_TIME, &error)) {
      std::fprintf(stderr, "cannot open the download folder %s: %s\n", folder.c_str(), error ? error->message : "");
      if (error) g_error_free(error);
    }
    g_free(uri);
  }

  // The download may outlive the window: it no longer reports to this row.
  static void forget(DownloadRow& row) {
    if (!row.download) return;
    // Matches on the row's address, so one call removes every handler that started() connected
    // with it.
    g_signal_handlers_disconnect_by_data(row.download, &row);
    // "finished" can no longer reach this row to release the path, so it is released here.
    if (row.reserved) reservedPaths().erase(row.path);
    row.reserved = false;
    g_object_unref(std::exchange(row.download, nullptr));
  }

  std::vector<std::unique_ptr<DownloadRow>> rows;  // in the order they started
  // Not a reference of the bar's own: the overlay owns the bar through its object data.
  GtkWidget* overlay_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* rows_ = nullptr;
  GtkCssProvider* css_ = nullptr;
};

}  // namespace

GtkWidget* holdWithDownloads(WebKitWebView* view, WebKitWebContext* context) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  auto* bar = new DownloadBar(overlay);
  // Ties the bar's life to the overlay: when the overlay's data is cleared the bar is deleted, and
  // its destructor detaches the rows.
  g_object_set_data_full(G_OBJECT(overlay), "quarvel-downloads", bar,
                         [](gpointer data) { delete static_cast<DownloadBar*>(data); });
  // The context may outlive the window; the connection goes with the bar's widget.
  g_signal_connect_object(
      context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer data) {
        callbackBarrier([data, d] {
          auto* bar = static_cast<DownloadBar*>(g_object_get_data(G_OBJECT(data), "quarvel-downloads"));
          if (bar) bar->started(d);
        });
      }),
      overlay, G_CONNECT_DEFAULT);
  gtk_widget_show(overlay);
  return overlay;
}

}  // namespace quarvel
