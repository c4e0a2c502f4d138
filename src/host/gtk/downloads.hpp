#pragma once
// Downloads on Linux. The engine has no download interface of its own: every download of a web view goes, without
// a dialog, to the user's download folder under the name the server suggests (made unique when a file of that name
// is there), and a bar at the foot of the window, under the page, lists the window's downloads with their progress,
// how each ended and why, a button for each (Cancel while it runs, Open once done) and buttons that open the folder
// and clear the ended ones. Downloads a page starts without the user pass the automatic-download rule
// (host/download_policy.hpp), whose question to the user is a bar of its own above the downloads.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace quarvel {

/// The user's download folder: the XDG user directory for downloads, else "Downloads" in the home folder.
std::string downloadFolder();

/// A file name from the one a server suggests: folder separators and control characters become "_", a name of
/// nothing, "." or ".." becomes "download", and a name too long for the file system is shortened, keeping its
/// extension.
std::string safeDownloadName(std::string_view suggested);

/// `folder`/`name`, or the first of `folder`/"stem (1).ext", "stem (2).ext", … for which `taken` is false (the
/// extension of "a.tar.gz" is ".tar.gz"; a name that starts with its only dot has none).
std::string uniqueDownloadPath(const std::string& folder, const std::string& name,
                               const std::function<bool(const std::string&)>& taken);

/// Puts `view` into the widget the window holds, above the bars of its downloads, and sends the downloads of
/// `context` (the view's own) to the download folder. Returns that widget. Main thread.
GtkWidget* holdWithDownloads(WebKitWebView* view, WebKitWebContext* context);

}  // namespace quarvel
