// One process per profile on a Linux desktop: the application id as a well-known name on the D-Bus session bus,
// with the org.freedesktop.Application interface that desktop launchers call, and an flock(2) lock on a file in
// the profile folder. The bus is reached through GIO's GDBus, which dispatches the calls this process gets on the
// main context, and so in the GTK loop.
//
// References: the D-Bus specification, "Message Bus Messages" (org.freedesktop.DBus.RequestName and its flags and
// replies, ReleaseName); the Desktop Entry Specification, "D-Bus Activation" (org.freedesktop.Application, its
// object path made from the id, platform-data keys "desktop-startup-id" and "activation-token"); flock(2) (a lock
// belongs to the open file description and goes with its last descriptor, so with the process).
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "backend/backend.hpp"

namespace quarvel {
namespace {

constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// RequestName's flag and replies (D-Bus specification).
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
// How long a start waits for the running process to answer: it may itself be starting on a busy machine.
constexpr int kActivateTimeoutMs = 20000;

// The object path of an application id: "/" and the id with "." as "/" (and "-" as "_", which a path may not hold).
std::string objectPath(std::string_view id) {
  std::string path = "/";
  for (char c : id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, or the per-user bus of a systemd session in
// XDG_RUNTIME_DIR. Never an autolaunched bus: a bus started for this process alone reaches no other start.
std::string sessionBusAddress() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
    const std::string socket = std::string(run) + "/bus";
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return {};
}

class LinuxInstance : public InstancePlatform {
 public:
  explicit LinuxInstance(std::string_view identifier) : name_(identifier), path_(objectPath(identifier)) {}
  ~LinuxInstance() override {
    release();
    if (bus_) g_object_unref(bus_);
    // The lock's descriptor is left open: the lock lasts until the process has ended, after every destructor.
  }

  Claim claimApplicationId() override {
    if (!connect()) return Claim::NoBus;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) {
      g_error_free(error);
      return Claim::NoBus;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    owned_ = answer == kPrimaryOwner || answer == kAlreadyOwner;
    return owned_ ? Claim::Won : Claim::Taken;
  }

  Handover activateOwner() override {
    if (!bus_) return Handover::Failed;
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
    // What the launcher gave this start, for the window that takes the focus in its place.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && *id)
      g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(id));
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token)
      g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(token));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, name_.c_str(), path_.c_str(), kInterface, "Activate",
                                                  g_variant_new("(a{sv})", &data), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kActivateTimeoutMs, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      return Handover::Done;
    }
    // No owner any more, or one that left the bus without answering: it ended.
    const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    g_error_free(error);
    return gone ? Handover::OwnerGone : Handover::Failed;
  }

  Lock lockProfile(const std::string& folder, std::chrono::milliseconds patience) override {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string file = folder + "/instance.lock";
    if (lockFd_ < 0) lockFd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (lockFd_ < 0) {
      // The folder's own failure says more than the file's (which then reads "No such file or directory").
      const int e = ec ? ec.value() : errno;
      const std::string why = std::strerror(e);
      if (e == ENOSPC || e == EDQUOT) return {Lock::Kind::NoRoom, why};
      return {Lock::Kind::Failed, why};
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
      if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return {Lock::Kind::Held, {}};
      const int e = errno;
      if (e == EINTR) continue;
      if (e != EWOULDBLOCK) return {Lock::Kind::Failed, std::strerror(e)};
      if (std::chrono::steady_clock::now() >= deadline) return {Lock::Kind::HeldElsewhere, {}};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void onActivated(std::function<void(const Activation&)> handler) override { handler_ = std::move(handler); }

  void release() override {
    if (!bus_) return;
    if (registration_) g_dbus_connection_unregister_object(bus_, std::exchange(registration_, 0));
    if (!std::exchange(owned_, false)) return;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }

 private:
  // The connection, with the application's object in place before its name is asked for, so that no call to the
  // name finds nothing there.
  bool connect() {
    if (bus_) return true;
    const std::string address = sessionBusAddress();
    if (address.empty()) return false;
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      g_error_free(error);
      return false;
    }
    // The process ends by its own rules, never because the bus went away.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          callbackBarrier([&] {
            auto* self = static_cast<LinuxInstance*>(data);
            if (std::strcmp(method, "Activate") != 0) {
              g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                    "no such method");
              return;
            }
            Activation activation;
            GVariant* platformData = g_variant_get_child_value(parameters, 0);
            const gchar* id = nullptr;
            if (g_variant_lookup(platformData, "activation-token", "&s", &id) ||
                g_variant_lookup(platformData, "desktop-startup-id", "&s", &id))
              activation.startupId = id;
            g_variant_unref(platformData);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (self->handler_) self->handler_(activation);
          });
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, path_.c_str(), node->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    return registration_ != 0;
  }

  std::string name_, path_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
  int lockFd_ = -1;
  std::function<void(const Activation&)> handler_;
};

}  // namespace

std::unique_ptr<InstancePlatform> createPlatformInstance(std::string_view identifier) {
  return std::make_unique<LinuxInstance>(identifier);
}

}  // namespace quarvel
