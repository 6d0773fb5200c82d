#pragma once

// One connection to one hosted project: its authentication, REST, storage and realtime services,
// sharing one HTTP client, one session and one realtime connection. The realtime channels are
// authorised with the session's access token, sent again whenever it changes.

#include "AuthClient.h"
#include "HttpTransport.h"
#include "RealtimeClient.h"
#include "RestClient.h"
#include "ServiceOptions.h"
#include "StorageClient.h"
#include "Subscription.h"

#include <QObject>

namespace tavrel::hosted {

class CredentialStore;

class ServiceClient : public QObject {
    Q_OBJECT

public:
    // The store keeps the session between runs (it may be null: this run only) and must outlive
    // the client.
    ServiceClient(ServiceOptions options, CredentialStore* store, QObject* parent = nullptr);
    ~ServiceClient() override;

    const ServiceOptions& options() const { return m_options; }
    AuthClient& auth() { return m_auth; }
    RestClient& rest() { return m_rest; }
    StorageClient& storage() { return m_storage; }
    RealtimeClient& realtime() { return m_realtime; }

private:
    ServiceOptions m_options;
    HttpTransport m_http;
    AuthClient m_auth;
    RestClient m_rest;
    StorageClient m_storage;
    RealtimeClient m_realtime;
    Subscription m_tokenForwarding;
};

} // namespace tavrel::hosted
