#pragma once
// The window's own dark style for the bars and dialogs the shell adds.

#include <gtk/gtk.h>

namespace quarvel {

/// Gives `widget` and every widget it holds now the style sheet `css`, over the theme's.
inline void styleAll(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { styleAll(child, static_cast<GtkCssProvider*>(data)); }, css);
}

}  // namespace quarvel
