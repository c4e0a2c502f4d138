#include "host/gtk/browser_keys.hpp"

#include <gtk/gtk.h>

#include "backend/backend.hpp"
#include "host/gtk/find_bar.hpp"
#include "host/print_gate.hpp"

namespace quarvel {

BrowserAction browserActionForKey(guint keyval, GdkModifierType state, bool loading, bool finding) {
  const guint mods = state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  const guint key = gdk_keyval_to_lower(keyval);
  constexpr guint none = 0, shift = GDK_SHIFT_MASK, ctrl = GDK_CONTROL_MASK, alt = GDK_MOD1_MASK;
  switch (key) {
    case GDK_KEY_Left:
      return mods == alt ? BrowserAction::Back : BrowserAction::None;
    case GDK_KEY_Right:
      return mods == alt ? BrowserAction::Forward : BrowserAction::None;
    case GDK_KEY_Back:
      return mods == none ? BrowserAction::Back : BrowserAction::None;
    case GDK_KEY_Forward:
      return mods == none ? BrowserAction::Forward : BrowserAction::None;
    case GDK_KEY_F5:
      return mods == none                    ? BrowserAction::Reload
             : mods == shift || mods == ctrl ? BrowserAction::ReloadBypassingCache
                                             : BrowserAction::None;
    case GDK_KEY_r:
      return mods == ctrl             ? BrowserAction::Reload
             : mods == (ctrl | shift) ? BrowserAction::ReloadBypassingCache
                                      : BrowserAction::None;
    case GDK_KEY_Refresh:
    case GDK_KEY_Reload:
      return mods == none ? BrowserAction::Reload : BrowserAction::None;
    case GDK_KEY_Escape:
      if (mods == none && finding) return BrowserAction::CloseFind;
      return mods == none && loading ? BrowserAction::Stop : BrowserAction::None;
    case GDK_KEY_Stop:
      return mods == none && loading ? BrowserAction::Stop : BrowserAction::None;
    case GDK_KEY_f:
      return mods == ctrl ? BrowserAction::Find : BrowserAction::None;
    case GDK_KEY_F3:
      return mods == none ? BrowserAction::FindNext : mods == shift ? BrowserAction::FindPrevious : BrowserAction::None;
    case GDK_KEY_g:
      return mods == ctrl ? BrowserAction::FindNext
             : mods == (ctrl | shift) ? BrowserAction::FindPrevious
                                      : BrowserAction::None;
    case GDK_KEY_p:
      return mods == ctrl ? BrowserAction::Print : BrowserAction::None;
    default:
      return BrowserAction::None;
  }
}

BrowserAction browserActionForButton(guint button) {
  return button == 8 ? BrowserAction::Back : button == 9 ? BrowserAction::Forward : BrowserAction::None;
}

namespace {

// The system's print dialog for the page, over the window; it runs until the user has chosen.
WebKitPrintOperationResponse runPrintDialog(WebKitWebView* view, WebKitPrintOperation* print) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return webkit_print_operation_run_dialog(print, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
}

// Whether the view's web process has ended and no load has started since: the engine then hands no key to a page
// and emits none back, so the keys act at once.
bool pageGone(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), "quarvel-page-gone") != nullptr; }

PrintGate& printGate(WebKitWebView* view) {
  auto* gate = static_cast<PrintGate*>(g_object_get_data(G_OBJECT(view), "quarvel-print-gate"));
  if (!gate) {
    gate = new PrintGate;
    g_object_set_data_full(G_OBJECT(view), "quarvel-print-gate", gate,
                           [](gpointer data) { delete static_cast<PrintGate*>(data); });
  }
  return *gate;
}

// Does what the action asks of the view; false when it asks nothing.
bool perform(WebKitWebView* view, BrowserAction action) {
  switch (action) {
    case BrowserAction::None:
      return false;
    case BrowserAction::Back:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      return true;
    case BrowserAction::Forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      return true;
    case BrowserAction::Reload:
      webkit_web_view_reload(view);
      return true;
    case BrowserAction::ReloadBypassingCache:
      webkit_web_view_reload_bypass_cache(view);
      return true;
    case BrowserAction::Stop:
      webkit_web_view_stop_loading(view);
      return true;
    case BrowserAction::Find: return findInPage(view, FindStep::Open);
    case BrowserAction::FindNext: return findInPage(view, FindStep::Next);
    case BrowserAction::FindPrevious: return findInPage(view, FindStep::Previous);
    case BrowserAction::CloseFind: return findInPage(view, FindStep::Close);
    case BrowserAction::Print: {
      WebKitPrintOperation* print = webkit_print_operation_new(view);
      runPrintDialog(view, print);
      g_object_unref(print);
      return true;
    }
  }
  return false;
}

}  // namespace

void installBrowserKeys(WebKitWebView* view) {
  // The page's own print calls, held back once the user has cancelled one of them; the user's keys and clicks in
  // the page, seen before the page sees them, let the page print again.
  printGate(view);
  g_signal_connect(view, "print", G_CALLBACK(+[](WebKitWebView* v, WebKitPrintOperation* print, gpointer) -> gboolean {
                     callbackBarrier([v, print] {
                       PrintGate& gate = printGate(v);
                       if (!gate.pageMayPrint()) return;
                       const auto response = runPrintDialog(v, print);
                       gate.pageDialogEnded(response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL);
                     });
                     return TRUE;  // the engine's own handler would open the dialog again
                   }),
                   nullptr);
  for (const char* input : {"key-press-event", "button-press-event"})
    g_signal_connect(view, input, G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                       printGate(WEBKIT_WEB_VIEW(widget)).userActed();
                       return FALSE;
                     }),
                     nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     g_object_set_data(G_OBJECT(v), "quarvel-page-gone", GINT_TO_POINTER(1));
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, gpointer) {
                     g_object_set_data(G_OBJECT(v), "quarvel-page-gone", nullptr);
                   }),
                   nullptr);
  // The engine takes the arrow keys for scrolling, with or without Alt, and reports them handled even when nothing
  // scrolls: Alt+Left and Alt+Right act before the page sees them. Where there is no page to see them, every key
  // acts here.
  g_signal_connect(
      view, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
        auto* v = WEBKIT_WEB_VIEW(widget);
        if (event->keyval != GDK_KEY_Left && event->keyval != GDK_KEY_Right && !pageGone(v)) return FALSE;
        gboolean handled = FALSE;
        callbackBarrier([&] {
          handled = perform(v, browserActionForKey(event->keyval, static_cast<GdkModifierType>(event->state), false,
                                                   findBarOpen(v)));
        });
        return handled;
      }),
      nullptr);
  // The engine hands every other key to the page first and, when the page has not handled it, emits it here again:
  // connected after the engine's own handler, this one sees only that second emission.
  g_signal_connect_after(
      view, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
        gboolean handled = FALSE;
        callbackBarrier([&] {
          auto* v = WEBKIT_WEB_VIEW(widget);
          handled = perform(v, browserActionForKey(event->keyval, static_cast<GdkModifierType>(event->state),
                                                   webkit_web_view_is_loading(v), findBarOpen(v)));
        });
        return handled;
      }),
      nullptr);
  // The side buttons never reach the page: the engine would take them as plain clicks.
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) -> gboolean {
                     const BrowserAction action = browserActionForButton(event->button);
                     if (action == BrowserAction::None) return FALSE;
                     if (event->type == GDK_BUTTON_PRESS)
                       callbackBarrier([&] { perform(WEBKIT_WEB_VIEW(widget), action); });
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) -> gboolean {
                     return browserActionForButton(event->button) != BrowserAction::None;
                   }),
                   nullptr);
}

}  // namespace quarvel
