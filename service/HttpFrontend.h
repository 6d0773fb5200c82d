#pragma once

#include "ApiRequest.h"

#include "ServiceHttpServer.h"

#include <QObject>
#include <QThreadPool>

#include <optional>

namespace tavrel::service {

class AuthApi;
class Credentials;
class RealtimeHub;
class RestApi;
class StorageApi;
struct ServiceConfig;

// The one port: routes /auth/v1, /rest/v1 and /storage/v1 to their handlers on worker threads and
// hands WebSocket upgrades on /realtime/v1/websocket to the realtime hub.
class HttpFrontend : public QObject {
    Q_OBJECT
public:
    HttpFrontend(const ServiceConfig& config, const Credentials& credentials, RestApi& rest, AuthApi& auth,
                 StorageApi& storage, RealtimeHub& realtime, QObject* parent = nullptr);

    // Gives the port listened on; throws StartupError when it cannot listen.
    quint16 listen();

private:
    void handle(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    ApiResponse dispatch(const ApiRequest& request);
    std::optional<ApiResponse> refuseKey(const ApiRequest& request) const;

    const ServiceConfig& m_config;
    const Credentials& m_credentials;
    RestApi& m_rest;
    AuthApi& m_auth;
    StorageApi& m_storage;
    RealtimeHub& m_realtime;
    ServiceHttpServer m_server;
    QThreadPool m_workers;
};

} // namespace tavrel::service
