#pragma once
// Loopback stand-ins for the probes that run the real engine: a socket service or an HTTP server listening on a
// free port of 127.0.0.1, and a page an HTTP server answers every request with. A probe that cannot listen ends with
// status 2 and says so.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarvel::testing {

/// Makes `service` listen on a free loopback port and returns the port.
inline guint16 listenOnLoopback(GSocketService* service) {
  GSocketAddress* any = g_inet_socket_address_new_from_string("127.0.0.1", 0);
  GSocketAddress* bound = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), any, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                     nullptr, &bound, nullptr)) {
    std::fprintf(stderr, "probe: a stand-in cannot listen\n");
    std::exit(2);
  }
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  return port;
}

/// Makes `server` listen on a free loopback port (IPv4 only, plus `options`) and returns the port.
inline int listenLocally(SoupServer* server, SoupServerListenOptions options = SoupServerListenOptions{}) {
  GError* error = nullptr;
  if (!soup_server_listen_local(server, 0, static_cast<SoupServerListenOptions>(options | SOUP_SERVER_LISTEN_IPV4_ONLY),
                                &error)) {
    std::fprintf(stderr, "probe: cannot listen: %s\n", error->message);
    std::exit(2);
  }
  GSList* uris = soup_server_get_uris(server);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return port;
}

/// Makes `server` answer every request with `page` (HTML, kept by the caller for the server's life) and `status`.
inline void serveFixedPage(SoupServer* server, guint status, const char* page) {
  struct Answer {
    guint status;
    const char* page;
  };
  soup_server_add_handler(
      server, "/",
      [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        const auto* answer = static_cast<const Answer*>(data);
        soup_server_message_set_status(msg, answer->status, nullptr);
        soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, answer->page, std::strlen(answer->page));
      },
      new Answer{status, page}, [](gpointer data) { delete static_cast<Answer*>(data); });
}

}  // namespace quarvel::testing
