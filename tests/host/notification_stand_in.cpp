// A stand-in for the desktop's notification service, for tests on a session bus of their own. It owns
// org.freedesktop.Notifications and answers as the Desktop Notifications Specification (version 1.2,
// https://specifications.freedesktop.org/notification-spec/1.2/) describes a server: GetCapabilities, Notify (ids
// from 1, a nonzero replaces_id keeps its id), CloseNotification (then NotificationClosed with reason 3) and
// GetServerInformation. Each Notify is written to the record file as one JSON line.
//
// What a person does is asked for through a second interface at the same path,
// io.pelmarox.quarvel.test.NotificationStandIn:
//   Click(u id) -> b   a click on the notification's body: the notification server's "default" action is invoked
//                      (ActionInvoked(id, "default")) only when the client listed one, and the notification is then
//                      dismissed by the user (NotificationClosed(id, 2)). False for an id not shown.
//   usage: quarvel_notification_stand_in <record file>
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="io.pelmarox.quarvel.test.NotificationStandIn">
    <method name="Click"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>
)XML";

struct Server {
  std::string recordFile;
  guint32 lastId = 0;
  std::map<guint32, std::vector<std::string>> shown;  // id -> the actions the client listed (key, label, ...)
};

void emit(GDBusConnection* bus, const char* sender, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus, sender, kPath, "org.freedesktop.Notifications", signal, args, nullptr);
}

void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
            GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto& s = *static_cast<Server*>(data);
  const std::string m = method;
  if (m == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
  } else if (m == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    std::vector<std::string> list;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) list.emplace_back(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    const guint32 id = replaces && s.shown.count(replaces) ? replaces : ++s.lastId;
    s.shown[id] = list;
    const quarvel::Json line = {{"id", id}, {"app", app}, {"summary", summary}, {"body", body}, {"actions", list}};
    std::ofstream(s.recordFile, std::ios::app) << line.dump() << "\n";
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  } else if (m == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    if (s.shown.erase(id)) emit(bus, sender, "NotificationClosed", g_variant_new("(uu)", id, 3u));
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (m == "Click" && g_strcmp0(interface, "io.pelmarox.quarvel.test.NotificationStandIn") == 0) {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    const auto it = s.shown.find(id);
    if (it == s.shown.end()) {
      g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
      return;
    }
    // Actions come as pairs of key and label; the signals go to every listener, as a server broadcasts them.
    bool hasDefault = false;
    for (std::size_t i = 0; i < it->second.size(); i += 2) hasDefault = hasDefault || it->second[i] == "default";
    s.shown.erase(it);
    if (hasDefault) emit(bus, nullptr, "ActionInvoked", g_variant_new("(us)", id, "default"));
    emit(bus, nullptr, "NotificationClosed", g_variant_new("(uu)", id, 2u));
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", hasDefault));
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarvel_notification_stand_in <record file>\n");
    return 2;
  }
  Server server;
  server.recordFile = argv[1];
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "stand-in: no session bus: %s\n", error->message);
    return 2;
  }
  static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
  for (GDBusInterfaceInfo** i = node->interfaces; *i; ++i)
    g_dbus_connection_register_object(bus, kPath, *i, &vtable, &server, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The name is asked for once the object is there; losing it (another service has it) ends the stand-in.
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                               [](GDBusConnection*, const gchar*, gpointer data) {
                                 std::fprintf(stderr, "stand-in: cannot own the name\n");
                                 g_main_loop_quit(static_cast<GMainLoop*>(data));
                               },
                               loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}
