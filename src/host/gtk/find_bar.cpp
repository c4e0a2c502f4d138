/*
 * Lays a find bar over the page and keeps its "3 of 12" count in step with the engine's search.
 * Typing starts a search, while keys, buttons and outside callers go through one step function.
 * The engine answers later by signal, so each question is queued with the generation it belongs
 * to, and an answer to an outdated one is taken off the queue and ignored. The overlay owns the
 * bar; the view holds a plain pointer that is cleared when either goes.
 */
#include "host/gtk/find_bar.hpp"

#include <deque>
#include <string>

#include "backend/backend.hpp"

namespace quarvel {

// `index` counts from 1, and is not looked at when `total` is 0.
std::string findCountText(unsigned index, unsigned total) {
  if (total == 0) return "No matches";
  return std::to_string(index) + " of " + std::to_string(total);
}

namespace {

constexpr const char* kStyle = R"CSS(
.quarvel-find { background-color: #1c1c26; color: #ececf2; border: 1px solid #34344a; border-top: none;
                border-radius: 0 0 6px 6px; padding: 6px 8px; }
.quarvel-find label { color: #b8b8c8; }
.quarvel-find label.none { color: #ff9a9a; }
.quarvel-find entry { background-color: #2c2c3c; background-image: none; color: #ececf2; border-color: #4a4a62;
                      box-shadow: none; caret-color: #ececf2; }
.quarvel-find entry selection { background-color: #7c8cff; color: #101016; }
.quarvel-find button { background-image: none; background-color: #2c2c3c; color: #ececf2; border-color: #4a4a62;
                       box-shadow: none; text-shadow: none; padding: 2px 10px; }
.quarvel-find button:hover { background-color: #3a3a50; }
)CSS";

// Wrapping at the ends is mirrored by the index arithmetic in found(); change one and the other
// must follow.
constexpr auto kOptions = static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);

class FindBar {
 public:
  FindBar(WebKitWebView* view, GtkWidget* overlay) : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(bar_, GTK_ALIGN_END);
    gtk_widget_set_valign(bar_, GTK_ALIGN_START);
    gtk_widget_set_margin_end(bar_, 16);
    entry_ = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Find in page");
    count_ = gtk_label_new("");
    // Room for "No matches", which is 10 characters, so the buttons stay put as short counts
    // change.
    gtk_label_set_width_chars(GTK_LABEL(count_), 10);
    GtkWidget* previous = gtk_button_new_with_label("Previous");
    GtkWidget* next = gtk_button_new_with_label("Next");
    GtkWidget* close = gtk_button_new_with_label("Close");
    for (GtkWidget* w : {entry_, count_, previous, next, close}) gtk_box_pack_start(GTK_BOX(bar_), w, FALSE, FALSE, 0);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
    // A provider added to a style context applies to that widget alone, not to its children, so
    // each widget gets it.
    for (GtkWidget* w : {bar_, entry_, count_, previous, next, close})
      gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "quarvel-find");

    const auto step = [](GtkWidget* button, FindStep s, FindBar* self) {
      struct Click {
        FindBar* bar;
        FindStep step;
      };
      // Each button has its own Click, freed together with its handler.
      g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                              auto* c = static_cast<Click*>(data);
                              callbackBarrier([c] { c->bar->act(c->step); });
                            }),
                            new Click{self, s}, [](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
                            G_CONNECT_DEFAULT);
    };
    step(previous, FindStep::Previous, this);
    step(next, FindStep::Next, this);
    step(close, FindStep::Close, this);
    g_signal_connect(entry_, "changed", G_CALLBACK(+[](GtkEditable*, gpointer data) {
                       callbackBarrier([data] { static_cast<FindBar*>(data)->search(); });
                     }),
                     this);
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                       gboolean handled = FALSE;
                       callbackBarrier([&] { handled = static_cast<FindBar*>(data)->key(event); });
                       return handled;
                     }),
                     this);
    g_signal_connect(finder_, "found-text", G_CALLBACK(+[](WebKitFindController*, guint count, gpointer data) {
                       callbackBarrier([data, count] { static_cast<FindBar*>(data)->found(count); });
                     }),
                     this);
    g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                       callbackBarrier([data] { static_cast<FindBar*>(data)->found(0); });
                     }),
                     this);
    // The page may close its view (window.close()) while the bar stays with the window: from then on it does
    // nothing.
    g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       callbackBarrier([data] { static_cast<FindBar*>(data)->forgetView(); });
                     }),
                     this);
    // The children are made visible now, since opening the bar later shows only the bar itself.
    gtk_widget_show_all(bar_);
    gtk_widget_hide(bar_);
    gtk_widget_set_no_show_all(bar_, TRUE);  // shown when asked for, not with the window
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar_);
  }
  // Touches none of the bar's own widgets, which may be gone by the time the overlay's data is
  // freed.
  ~FindBar() { forgetView(); }

  // Runs when the view is destroyed or the bar is deleted, whichever comes first; the second call
  // finds no view and returns. The handlers on the view and its finder carry `this`, so they must
  // go before the bar does, and clearing the view's data makes findBarOf give null.
  void forgetView() {
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(finder_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_set_data(G_OBJECT(view_), "quarvel-find-bar", nullptr);
    view_ = nullptr;
    finder_ = nullptr;
  }

  bool open() const { return view_ && gtk_widget_get_visible(bar_); }

  // Returns whether the step was taken, which key() passes on as "handled".
  bool act(FindStep step) {
    if (!view_) return false;
    switch (step) {
      case FindStep::Open:
        gtk_widget_show(bar_);
        gtk_widget_grab_focus(entry_);  // selects the text, ready to be typed over
        // Closing keeps the text but resets the total, so reopening searches for it again. With
        // matches already counted, the search and its position stay.
        if (total_ == 0) search();
        return true;
      case FindStep::Next:
      case FindStep::Previous:
        // A step on a closed bar opens it first. With no text it ends there, the entry focused,
        // and still counts as taken.
        if (!open()) act(FindStep::Open);
        if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) return true;
        // Every question is queued just before it is put to the engine; a call that gets an answer
        // but has no entry would shift all later answers.
        asked_.push_back({step, generation_});
        step == FindStep::Next ? webkit_find_controller_search_next(finder_)
                               : webkit_find_controller_search_previous(finder_);
        return true;
      case FindStep::Close:
        if (!open()) return false;
        gtk_widget_hide(bar_);
        webkit_find_controller_search_finish(finder_);
        // Makes answers still under way outdated, so they can't write a count into the closed bar.
        ++generation_;
        total_ = index_ = 0;
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        return true;
    }
    return false;
  }

 private:
  void search() {
    if (!view_) return;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    ++generation_;  // the answers still to come for an earlier text count for nothing
    total_ = index_ = 0;
    // Ending a search asks nothing of the engine, so nothing is queued here.
    if (!text || !*text) {
      webkit_find_controller_search_finish(finder_);
      showCount("");
      return;
    }
    asked_.push_back({FindStep::Open, generation_});
    webkit_find_controller_search(finder_, text, kOptions, G_MAXUINT);
  }

  // The engine answers each search and each step once, in the order they were asked, some while the user types on:
  // an answer goes with the oldest question still open. A search finds its first match from the top of the page;
  // each next or previous step moves one match on.
  void found(guint count) {
    Asked asked{FindStep::Open, generation_};
    if (!asked_.empty()) {
      asked = asked_.front();
      asked_.pop_front();
    }
    // Checked only after the entry is taken off, which keeps queue and answers aligned. Typing "a"
    // then "ab" queues generations 1 and 2; the answer for 1 is dropped and the one for 2 is
    // shown.
    if (asked.generation != generation_) return;
    // Only the search itself counts the matches; a step to the next one reports just the one it found.
    if (asked.step == FindStep::Open || count == 0) total_ = count;
    // From here `count` is the total of the whole search, also when a step was answered.
    count = total_;
    if (count == 0) {
      index_ = 0;
    } else if (asked.step == FindStep::Open || index_ == 0) {
      index_ = 1;
    } else if (asked.step == FindStep::Next) {
      // With 5 matches, 2 goes to 3, and 5 goes to 5 % 5 + 1 = 1.
      index_ = index_ % count + 1;
    } else {
      // The other way round: with 5 matches, 3 goes to 2 and 1 goes to 5.
      index_ = index_ <= 1 ? count : index_ - 1;
    }
    if (index_ > count) index_ = count;
    showCount(findCountText(index_, total_));
    GtkStyleContext* style = gtk_widget_get_style_context(count_);
    count == 0 ? gtk_style_context_add_class(style, "none") : gtk_style_context_remove_class(style, "none");
  }

  void showCount(const std::string& text) { gtk_label_set_text(GTK_LABEL(count_), text.c_str()); }

  bool key(GdkEventKey* event) {
    // Only Shift, Ctrl and Alt count, so Caps Lock or Num Lock doesn't stop a key from working.
    // Keys not handled here go on to the entry.
    const guint mods = event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK);
    switch (event->keyval) {
      case GDK_KEY_Escape:
        return mods == 0 && act(FindStep::Close);
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_F3:
        if (mods == 0) return act(FindStep::Next);
        if (mods == GDK_SHIFT_MASK) return act(FindStep::Previous);
        return false;
      default:
        return false;
    }
  }

  // Null once the view is gone, together with `finder_`; the methods that use them check this
  // first.
  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* count_ = nullptr;
  struct Asked {
    FindStep step;
    unsigned generation;
  };
  std::deque<Asked> asked_;  // the searches and steps the engine has not answered yet
  unsigned generation_ = 0;  // the text searched for now, counted
  // `index_` counts from 1; both are 0 while no match is known.
  unsigned index_ = 0, total_ = 0;
};

FindBar* findBarOf(WebKitWebView* view) {
  return static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), "quarvel-find-bar"));
}

}  // namespace

GtkWidget* holdWithFindBar(GtkWidget* content, WebKitWebView* view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  // The bar goes with the overlay that holds its widgets; the view only points to it.
  auto* bar = new FindBar(view, overlay);
  g_object_set_data_full(G_OBJECT(overlay), "quarvel-find-bar", bar,
                         [](gpointer data) { delete static_cast<FindBar*>(data); });
  // Set without a destroy function, since the overlay owns the bar; forgetView() clears it.
  g_object_set_data(G_OBJECT(view), "quarvel-find-bar", bar);
  gtk_widget_show(overlay);
  return overlay;
}

// False when the view has no bar, or when there was nothing to close.
bool findInPage(WebKitWebView* view, FindStep step) {
  FindBar* bar = findBarOf(view);
  return bar && bar->act(step);
}

bool findBarOpen(WebKitWebView* view) {
  FindBar* bar = findBarOf(view);
  return bar && bar->open();
}

}  // namespace quarvel
