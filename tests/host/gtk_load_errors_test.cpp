// How the Linux web view reads the engine's errors for a failed top-level load: each error as the engine was seen to
// give it for a way a load ends (the load failure probe shows the same ends in the real engine).
#include <gtest/gtest.h>

#include "host/gtk/load_errors.hpp"

namespace quarvel {
namespace {

// Each row pairs an error's domain, code and HTTP status with the kind expected from
// classifyLoadError. The code alone does not decide: G_IO_ERROR_CANCELLED means TimedOut, while
// WEBKIT_NETWORK_ERROR_CANCELLED means Cancelled.
TEST(GtkLoadErrors, EachEndOfALoadIsReadAsWhatItMeans) {
  // A quark is the same number for equal strings, so this one equals the domain of any error
  // registered under that name.
  const GQuark engineInternal = g_quark_from_static_string("WebKitErrorDomain");
  struct Case {
    const char* what;
    GQuark domain;
    int code;
    // Zero in the rows where no HTTP answer belongs to the error. It separates rows with the same
    // policy error: 200 gives Interrupted, 204 and 205 give Empty.
    unsigned status;
    LoadFailureKind kind;
  };
  const Case cases[] = {
      {"the engine's own end of a handshake that never finished", G_IO_ERROR, G_IO_ERROR_CANCELLED, 0,
       LoadFailureKind::TimedOut},
      {"a connection reset before an answer", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 0, LoadFailureKind::Closed},
      {"a connection reset during the handshake", G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, 0, LoadFailureKind::Closed},
      {"a handshake ended early", G_TLS_ERROR, G_TLS_ERROR_EOF, 0, LoadFailureKind::Closed},
      {"a certificate refused", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 0, LoadFailureKind::Other},
      {"a refused connection", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 0, LoadFailureKind::Refused},
      {"a name that does not resolve", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 0, LoadFailureKind::NotFound},
      {"a load replaced or stopped (Esc)", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 0,
       LoadFailureKind::Cancelled},
      {"an answer turned into a download", WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 200, LoadFailureKind::Interrupted},
      {"204 No Content", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 204,
       LoadFailureKind::Empty},
      {"205 Reset Content", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 205,
       LoadFailureKind::Empty},
      {"a port kept for other services, or a redirect to a document made from text", WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, 0, LoadFailureKind::UnusableAddress},
      {"the network process died under the load", engineInternal, 300, 0, LoadFailureKind::Unreachable},
  };
  for (const Case& c : cases) {
    // The text is the same in every row, so only domain, code and status can tell the cases apart.
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    // EXPECT rather than ASSERT: after a mismatch the error is still freed and the remaining rows
    // still run.
    EXPECT_EQ(classifyLoadError(error, c.status), c.kind) << c.what;
    g_error_free(error);
  }
}

TEST(GtkLoadErrors, OnlyACertificateFaultIsCalledOne) {
  GError* refused = g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "Unacceptable TLS certificate");
  // With no certificate flag set, the sentence names no particular fault, and the error's own text
  // is left out.
  EXPECT_EQ(describeLoadError(refused, "https://h.test/", GTlsCertificateFlags{}),
            "The connection to h.test is not secure: its certificate could not be checked.");
  g_error_free(refused);
  // Same domain as above but another code, so the domain alone must not lead to the certificate
  // sentence; here the error's own message is passed on after the host.
  GError* other = g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_MISC, "Something in TLS broke.");
  EXPECT_EQ(describeLoadError(other, "https://h.test/", GTlsCertificateFlags{}),
            "Loading the page from h.test failed: Something in TLS broke.");
  g_error_free(other);
}

}  // namespace
}  // namespace quarvel
