/*
 * Builds the client's services over one shared transport and session, and forwards every new
 * access token to the realtime connection on each authentication change.
 */
#include "ServiceClient.h"

namespace tavrel::hosted {

// Members are built in declaration order, so the transport and the auth client exist before the
// services that hold references to them; the realtime client gets functions, so it reads the TLS
// setup and the token only when it needs them.
ServiceClient::ServiceClient(ServiceOptions options, CredentialStore* store, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_http(m_options), m_auth(m_options, m_http, store),
      m_rest(m_options, m_http, m_auth), m_storage(m_options, m_http, m_auth),
      m_realtime(
          m_options, [this] { return m_http.sslConfiguration(); }, [this] { return m_auth.accessToken(); }) {
    // Declared last, this subscription is destroyed first, so forwarding stops before the realtime
    // and auth clients go.
    m_tokenForwarding = m_auth.onAuthStateChange([this](AuthEvent, const std::optional<AuthSession>&) {
        m_realtime.setAccessToken(m_auth.currentAccessToken());
    });
}

ServiceClient::~ServiceClient() = default;

} // namespace tavrel::hosted
