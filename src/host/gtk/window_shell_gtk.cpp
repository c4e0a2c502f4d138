// The window shell on Linux: GTK 3 windows and the GLib main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "backend/backend.hpp"
#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "host/gtk/webview_gtk.hpp"
// Last: its X11 names would clash with the project's own.
#include <gdk/gdkx.h>

namespace quarvel {
namespace {


// Runs tasks on the GLib main loop for callers on any thread. The thread that constructs this
// object counts as the main one, so it has to be built on the thread that will run the loop.
class GtkMainThread : public MainThread {
 public:
  GtkMainThread() : owner_(std::this_thread::get_id()) {}
  // Queues the task rather than running it at once, even when the caller is already on the main
  // thread. After stop() it returns false and the task is dropped unrun.
  bool post(std::function<void()> task) override {
    if (!alive_) return false;
    // GLib carries only a raw pointer, so the task moves to the heap. The source's destroy notify
    // deletes it, which also covers a source that is removed before it ever ran.
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          callbackBarrier([data] { (*static_cast<std::function<void()>*>(data))(); });
          // One run for each post; returning G_SOURCE_CONTINUE would repeat the task forever.
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }
  bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
  // Called from loopEnded(). Once the loop is over nothing would pick up a queued task, so from
  // here on post() refuses them.
  void stop() { alive_ = false; }

 private:
  std::thread::id owner_;
  // Atomic because post() reads it on whatever thread calls it, while stop() writes it from the
  // shell.
  std::atomic<bool> alive_{true};
};

class GtkWindowShell;

class GtkNativeWindow : public NativeWindow {
 public:
  GtkNativeWindow(GtkWindowShell& shell, std::string label, GtkWidget* window, double scale)
      : shell_(shell), label_(std::move(label)), window_(window), scale_(scale) {}
  ~GtkNativeWindow() override {
    destroy();
    if (settings)
      for (gulong id : themeHandlers)
        if (id) g_signal_handler_disconnect(settings, id);
  }
  std::shared_ptr<const WebviewContext> webview() const override { return asContext(webview_); }
  std::shared_ptr<GtkWebview> webview_;
  void destroy() override {
    if (GtkWidget* w = std::exchange(window_, nullptr)) gtk_widget_destroy(w);
  }
  void forget() { window_ = nullptr; }
  void present(const Activation& activation) override {
    if (!window_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    if (!activation.startupId.empty()) gtk_window_set_startup_id(window, activation.startupId.c_str());
    // The launch's time, from the startup id where it carries one; else the X server's time now, which is later
    // than anything the user did, so that the window manager gives this window the focus.
    guint32 time = GDK_CURRENT_TIME;
    if (const auto at = activation.startupId.rfind("_TIME"); at != std::string::npos)
      time = static_cast<guint32>(std::strtoul(activation.startupId.c_str() + at + 5, nullptr, 10));
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (time == GDK_CURRENT_TIME && gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(window, time);
  }

  GtkWindowShell& shell_;
  std::string label_;
  GtkWidget* window_;
  double scale_;
  // Last reported position and size in logical units. The starting values match no real window, so
  // the first configure-event reports both a Resized and a Moved.
  int lastX = INT32_MIN, lastY = INT32_MIN, lastW = -1, lastH = -1;
  GtkSettings* settings = nullptr;  // outlives the window: its handlers go with the window
  gulong themeHandlers[2] = {0, 0};
  bool dragInside = false;
  // Where the window goes once the window manager has told its frame; cleared once placed.
  std::function<std::optional<LogicalPosition>(FrameAllowance)> positionForFrame;
};

class GtkWindowShell : public WindowShell {
 public:
  // An end asked for by the session or a user's signal (a log-out, `kill`, Ctrl+C in a terminal) is a polite exit,
  // as the close button's: the windows go, the engine's processes end and write what they hold.
  GtkWindowShell() : WindowShell(std::make_shared<GtkMainThread>()) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      signalSources_.push_back(g_unix_signal_add(
          signal,
          [](gpointer data) -> gboolean {
            callbackBarrier([data] { static_cast<GtkWindowShell*>(data)->requestExit(std::nullopt); });
            return G_SOURCE_CONTINUE;
          },
          this));
    }
  }
  ~GtkWindowShell() override {
    for (guint source : signalSources_) g_source_remove(source);
  }

  // Lists the monitors in physical pixels, or nothing when there is no display. GDK gives logical
  // rectangles, so each is multiplied by its own monitor's scale: 1920x1080 at scale 2 becomes
  // 3840x2160.
  std::vector<MonitorInfo> monitors() const override {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      const int scale = gdk_monitor_get_scale_factor(m);
      GdkRectangle g, w;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &w);
      auto physical = [scale](const GdkRectangle& r) {
        return PhysicalRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
      };
      // Without a primary monitor (a bare X server says none), the first one stands in.
      out.push_back({physical(g), physical(w), static_cast<double>(scale), primary ? m == primary : i == 0});
    }
    return out;
  }

  // GTK learns the frame only from the window manager once a window is mapped: windows are placed without one,
  // then moved by the same rule once it is known (positionForFrame).
  FrameAllowance frameAllowance(bool) const override { return {}; }

  Result<std::unique_ptr<NativeWindow>> createWindow(const NativeWindowRequest& r) override;

  void report(const std::string& label, WindowEvent e) { windowEvent(label, std::move(e)); }

 protected:
  void runLoop() override {
    gtk_main();
    settleEngine();
  }
  void quitLoop() override { gtk_main_quit(); }
  void loopEnded() override { static_cast<GtkMainThread&>(*mainThread()).stop(); }

 private:
  // The engine's network process keeps what pages write to local storage in memory for half a second before it
  // writes it to the profile, and it does not write it when the program ends first: the end waits, its windows
  // already out of sight, three times that long, so that what a page saved just before the window was closed (a
  // draft, a setting) is there at the next start.
  static constexpr guint kEngineWriteSettleMs = 1500;
  void settleEngine() {
    if (!engineStarted()) return;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) gtk_widget_hide(GTK_WIDGET(l->data));
    g_list_free(windows);
    GMainLoop* settle = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(kEngineWriteSettleMs, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, settle);
    g_main_loop_run(settle);
    g_main_loop_unref(settle);
  }

  std::vector<guint> signalSources_;
};

// The close button of a window under a dialog that holds it (the print dialog, which runs until the user has
// chosen) is dropped by the toolkit, so a page that opens the dialog again and again would keep the window for good.
// The close button always closes: the dialogs over the window are closed (as cancelled), and once they have let go
// of the window it is asked to close, as by its button.
void closeOnceUnheld(GtkWidget* window, int tries) {
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(window)));
  if (grab && gtk_widget_get_toplevel(grab) != window && tries < 100) {
    struct Retry {
      GtkWidget* window;
      int tries;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20, [](gpointer data) -> gboolean {
      const Retry r = *static_cast<Retry*>(data);
      callbackBarrier([r] { closeOnceUnheld(r.window, r.tries); });
      return G_SOURCE_REMOVE;
    }, new Retry{window, tries + 1}, [](gpointer data) { delete static_cast<Retry*>(data); });
    return;
  }
  if (!gtk_widget_in_destruction(window)) gtk_window_close(GTK_WINDOW(window));
  g_object_unref(window);
}

void onDisplayEvent(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE) {
    GtkWidget* window = gtk_get_event_widget(event);
    GtkWidget* grab = GTK_IS_WINDOW(window)
                          ? gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(window)))
                          : nullptr;
    if (grab && gtk_widget_get_toplevel(grab) != window) {
      callbackBarrier([window] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l; l = l->next)
          if (gtk_window_get_transient_for(GTK_WINDOW(l->data)) == GTK_WINDOW(window) &&
              gtk_window_get_modal(GTK_WINDOW(l->data)))
            gtk_window_close(GTK_WINDOW(l->data));
        g_list_free(windows);
        closeOnceUnheld(GTK_WIDGET(g_object_ref(window)), 0);
      });
      return;
    }
  }
  gtk_main_do_event(event);
}

// The display the program was started on, named in the report when the connection to it is lost.
std::string& displayName() {
  static std::string name;
  return name;
}

// A colour as GTK's CSS reads it, written the same whatever the user's locale says about decimal points.
std::string cssColor(const Color& c) {
  char alpha[32];
  const auto end = std::to_chars(alpha, alpha + sizeof alpha, c.a / 255.0, std::chars_format::fixed, 6).ptr;
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::string(alpha, end) + ")";
}

// Expects tightly packed RGBA rows, four bytes a pixel, with at least width * 4 * height bytes.
// The caller owns the returned reference and must unref it.
GdkPixbuf* pixbufFrom(const RgbaImage& image) {
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the
  // image may go away afterwards.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                           static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  return p;
}

std::vector<std::string> pathsFromUris(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

// Once the window manager has framed the window, the frame's size is known: the window is moved to where the
// placement rule puts it with that frame.
void placeByFrame(GtkNativeWindow* self, GtkWidget* widget) {
  if (!self->positionForFrame) return;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  // Until the window manager has sized its frame, the frame reads as a stub (1x1 at the root's corner) or lags
  // behind the window; only a frame that holds the whole window tells its size.
  const bool holdsWindow = frame.x <= x && frame.y <= y && frame.x + frame.width >= x + width &&
                           frame.y + frame.height >= y + height;
  if (!holdsWindow) return;
  const double s = gtk_widget_get_scale_factor(widget);
  // Horizontal counts both side borders, vertical only the part above the content. With content
  // 800x600 at (100,130) and a frame of 802x631 at (99,100), scale 1 gives 2 and 30, and scale 2
  // gives 4 and 60.
  const FrameAllowance allowance{static_cast<std::int32_t>(std::lround((frame.width - width) * s)),
                                 static_cast<std::int32_t>(std::lround((y - frame.y) * s))};
  if (allowance.horizontal <= 0 && allowance.vertical <= 0) return;  // no frame yet, or none at all
  // The rule is taken out before it is called, so it runs once. The configure-event that follows
  // the move below finds none, and later moves by the user are left alone.
  const auto position = std::exchange(self->positionForFrame, nullptr)(allowance);
  if (position)
    gtk_window_move(GTK_WINDOW(widget), static_cast<int>(std::lround(position->x)),
                    static_cast<int>(std::lround(position->y)));
}

// Turns GTK signals into WindowEvents for the shell. Sizes and positions are logical in GTK and
// physical in the events, hence the multiplications by the scale factor. The window must already
// sit at its final heap address, since each handler keeps the raw pointer.
void connectSignals(GtkNativeWindow* w) {
  GtkWidget* widget = w->window_;
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self] { self->shell_.report(self->label_, WindowEvent(WindowEvent::Kind::CloseRequested)); });
                     return TRUE;  // the application decides, and destroys the window itself
                   }),
                   w);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self] {
                       self->forget();
                       self->shell_.report(self->label_, WindowEvent(WindowEvent::Kind::Destroyed));
                     });
                   }),
                   w);
  g_signal_connect(widget, "configure-event", G_CALLBACK(+[](GtkWidget* wd, GdkEventConfigure*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self, wd] {
                       // Goes first, while the placement is still open; the position and size are
                       // read after it.
                       placeByFrame(self, wd);
                       const double s = gtk_widget_get_scale_factor(wd);
                       int x, y, width, height;
                       gtk_window_get_position(GTK_WINDOW(wd), &x, &y);
                       gtk_window_get_size(GTK_WINDOW(wd), &width, &height);
                       // GTK sends configure-event for moves and resizes alike, and may repeat it
                       // unchanged. Comparing with the last values reports only what really
                       // changed.
                       if (width != self->lastW || height != self->lastH) {
                         self->lastW = width;
                         self->lastH = height;
                         WindowEvent e(WindowEvent::Kind::Resized);
                         // 800x600 at scale 2 is reported as 1600x1200.
                         e.width = static_cast<std::uint32_t>(std::lround(width * s));
                         e.height = static_cast<std::uint32_t>(std::lround(height * s));
                         self->shell_.report(self->label_, e);
                       }
                       if (x != self->lastX || y != self->lastY) {
                         self->lastX = x;
                         self->lastY = y;
                         WindowEvent e(WindowEvent::Kind::Moved);
                         e.x = std::lround(x * s);
                         e.y = std::lround(y * s);
                         self->shell_.report(self->label_, e);
                       }
                     });
                     // FALSE lets GTK's own handling of the event go on; the focus handlers below
                     // return it for the same reason.
                     return FALSE;
                   }),
                   w);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self] { self->shell_.report(self->label_, WindowEvent(WindowEvent::Kind::Focused)); });
                     return FALSE;
                   }),
                   w);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self] { self->shell_.report(self->label_, WindowEvent(WindowEvent::Kind::Blurred)); });
                     return FALSE;
                   }),
                   w);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(+[](GObject* o, GParamSpec*, gpointer data) {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self, o] {
                       GtkWidget* wd = GTK_WIDGET(o);
                       const double s = gtk_widget_get_scale_factor(wd);
                       int width, height;
                       gtk_window_get_size(GTK_WINDOW(wd), &width, &height);
                       // Carries the new physical size as well. A window that stays 800 logical
                       // units wide goes from 800 to 1600 pixels when the scale goes from 1 to 2,
                       // and the configure handler, which compares logical sizes, would see no
                       // change.
                       WindowEvent e(WindowEvent::Kind::ScaleChanged);
                       e.scaleFactor = s;
                       e.width = static_cast<std::uint32_t>(std::lround(width * s));
                       e.height = static_cast<std::uint32_t>(std::lround(height * s));
                       self->shell_.report(self->label_, e);
                     });
                   }),
                   w);
  // The system's light or dark choice, as GTK's settings carry it.
  auto onTheme = +[](GObject* settings, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    callbackBarrier([self, settings] {
      gboolean preferDark = FALSE;
      gchar* theme = nullptr;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
      WindowEvent e(WindowEvent::Kind::ThemeChanged);
      // Either sign is enough: the prefer-dark setting, or a theme name ending in "-dark", such as
      // "Adwaita-dark". The name can be null, so it is tested first.
      e.dark = preferDark || (theme && g_str_has_suffix(theme, "-dark"));
      g_free(theme);
      self->shell_.report(self->label_, e);
    });
  };
  GtkSettings* settings = gtk_widget_get_settings(widget);
  // The settings object is shared by the windows on the screen and outlives this one, so the ids
  // are kept for the destructor to disconnect.
  w->themeHandlers[0] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(onTheme), w);
  w->themeHandlers[1] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(onTheme), w);
  w->settings = settings;
  // Files dragged onto the window (the web view takes them itself once it fills the window).
  static GtkTargetEntry uriTarget = {const_cast<gchar*>("text/uri-list"), 0, 0};
  // With the default behaviours GTK itself answers the drag, fetches the data on a drop and
  // finishes it. That is why no "drag-drop" handler is needed, only the one that receives the
  // data.
  gtk_drag_dest_set(widget, GTK_DEST_DEFAULT_ALL, &uriTarget, 1, GDK_ACTION_COPY);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(+[](GtkWidget* wd, GdkDragContext*, gint x, gint y, guint, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self, wd, x, y] {
                       const double s = gtk_widget_get_scale_factor(wd);
                       // GTK has no separate enter signal, so the first motion after a leave or a
                       // drop counts as DragEnter and the following ones as DragOver.
                       WindowEvent e(self->dragInside ? WindowEvent::Kind::DragOver : WindowEvent::Kind::DragEnter);
                       self->dragInside = true;
                       e.dragX = x * s;
                       e.dragY = y * s;
                       self->shell_.report(self->label_, e);
                     });
                     return FALSE;
                   }),
                   w);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self] {
                       // A leave is reported only if an enter was reported before it.
                       if (!self->dragInside) return;
                       self->dragInside = false;
                       self->shell_.report(self->label_, WindowEvent(WindowEvent::Kind::DragLeave));
                     });
                   }),
                   w);
  g_signal_connect(widget, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* wd, GdkDragContext*, gint x, gint y, GtkSelectionData* sel, guint, guint, gpointer data) {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     callbackBarrier([self, wd, x, y, sel] {
                       const double s = gtk_widget_get_scale_factor(wd);
                       self->dragInside = false;
                       WindowEvent e(WindowEvent::Kind::DragDrop);
                       e.paths = pathsFromUris(sel);
                       e.dragX = x * s;
                       e.dragY = y * s;
                       self->shell_.report(self->label_, e);
                     });
                   }),
                   w);
}

// Builds the widget, applies the spec, connects the signals, adds the web view and shows the
// window last, so it doesn't appear half set up. Failures return an Error with the widget already
// destroyed. Main thread only.
Result<std::unique_ptr<NativeWindow>> GtkWindowShell::createWindow(const NativeWindowRequest& r) {
  mainThread()->assertCurrent();
  const WindowSpec& spec = *r.spec;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return Error{"failed to create window"};
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, spec.title.c_str());
  // The request gives the size in physical pixels and GTK wants logical ones: 1600 at scale 2
  // becomes 800. A missing or negative scale counts as 1, which also avoids dividing by zero.
  const double s = r.scaleFactor > 0 ? r.scaleFactor : 1;
  gtk_window_set_default_size(window, static_cast<int>(std::lround(r.physicalWidth / s)),
                              static_cast<int>(std::lround(r.physicalHeight / s)));
  // A first placement made without knowing the frame; placeByFrame may correct it once the window
  // is mapped.
  if (r.position) gtk_window_move(window, static_cast<int>(std::lround(r.position->x)), static_cast<int>(std::lround(r.position->y)));
  // Minimum and maximum sizes stay logical; GTK applies them at the window's scale.
  GdkGeometry hints{};
  int mask = 0;
  // GTK takes width and height limits as a pair, so a missing one gets a value that doesn't
  // restrict: a minimum width of 400 alone becomes 400x0, a maximum width of 800 alone 800 by
  // G_MAXSHORT.
  if (spec.minWidth || spec.minHeight) {
    hints.min_width = static_cast<int>(spec.minWidth.value_or(0));
    hints.min_height = static_cast<int>(spec.minHeight.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (spec.maxWidth || spec.maxHeight) {
    hints.max_width = static_cast<int>(spec.maxWidth.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(spec.maxHeight.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_deletable(window, spec.closable);
  gtk_window_set_skip_taskbar_hint(window, spec.skipTaskbar);
  gtk_window_set_keep_above(window, spec.alwaysOnTop);
  gtk_window_set_keep_below(window, spec.alwaysOnBottom);
  gtk_window_set_accept_focus(window, spec.focusable);
  if (spec.visibleOnAllWorkspaces) gtk_window_stick(window);
  if (spec.maximized) gtk_window_maximize(window);
  if (spec.fullscreen) gtk_window_fullscreen(window);
  if (r.icon) {
    if (GdkPixbuf* icon = pixbufFrom(*r.icon)) {
      gtk_window_set_icon(window, icon);
      // The window holds its own reference to the icon, so the one from pixbufFrom is released
      // here.
      g_object_unref(icon);
    }
  }
  // The background colour, painted before any content.
  if (spec.backgroundColor) {
    const std::string css = "window { background-color: " + cssColor(*spec.backgroundColor) + "; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* error = nullptr;
    const bool loaded = gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error) && !error;
    if (loaded)
      gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Released on both paths: after success the style context keeps the provider alive.
    g_object_unref(provider);
    if (!loaded) {
      std::string message = "failed to set the window background (" + css + ")";
      if (error) message += ": " + std::string(error->message);
      if (error) g_error_free(error);
      // No GtkNativeWindow exists and no signals are connected yet, so the widget is destroyed
      // directly and no Destroyed event is reported.
      gtk_widget_destroy(widget);
      return Error{message};
    }
  }
  if (spec.theme) {
    // This is a setting of the whole application, not of one window: windows already open follow
    // it and report ThemeChanged. The new window doesn't, as its handlers are connected only
    // further down.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *spec.theme == Theme::Dark, nullptr);
  }
  auto native = std::make_unique<GtkNativeWindow>(*this, r.label, widget, s);
  native->positionForFrame = r.positionForFrame;
  // From here on the widget's handlers point at native. Moving the unique_ptr on return leaves the
  // object where it is, so the pointer stays good.
  connectSignals(native.get());
  if (r.webview) {
    auto webview = createGtkWebview(widget, r.label, *r.webview, spec, mainThread());
    if (!webview) {
      // The signals are connected by now, so this reports Destroyed for the label before the error
      // is returned.
      native->destroy();
      return webview.error();
    }
    native->webview_ = std::move(webview).value();
    platform::keepFaultReportFirst();  // the engine installs fault handlers of its own as it starts
  }
  // A window that starts hidden is not shown here at all, and its focus wish has no effect.
  if (spec.visible) {
    gtk_widget_show_all(widget);
    if (spec.focus) gtk_window_present(window);
  }
  return std::unique_ptr<NativeWindow>(std::move(native));
}

}  // namespace

Result<std::unique_ptr<WindowShell>> createPlatformWindowShell() {
  // Docks and task bars put a window under the desktop entry its class (X11) or application id (Wayland, the
  // program name) names: both are the application's identifier, the name of the installed entry.
  g_set_prgname("io.pelmarox.quarvel");
  g_set_application_name("Quarvel");
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open a display (is DISPLAY set?)"};
  gdk_set_program_class("io.pelmarox.quarvel");  // after the set-up, which makes one from the program name
  // The toolkit ends the program with a bare status 1 when the X server goes away (closed, crashed, or the session
  // ended without the program hearing of it): the fatal report says what happened instead.
  gdk_event_handler_set(onDisplayEvent, nullptr, nullptr);
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    displayName() = gdk_display_get_name(display);
    XSetIOErrorHandler([](Display*) -> int {
      fatalStop("lost the connection to the display " + displayName());
    });
  }
  return std::unique_ptr<WindowShell>(std::make_unique<GtkWindowShell>());
}

PlatformKind platformKind() noexcept { return PlatformKind::LinuxDesktop; }

}  // namespace quarvel
