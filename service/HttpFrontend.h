#pragma once

#include "ApiRequest.h"

#include "ServiceHttpServer.h"

#include <QObject>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <vector>

namespace tavrel::service {

class AuthApi;
class ConnectionLane;
class ConnectionListener;
class Credentials;
class RealtimeHub;
class RestApi;
class StorageApi;
struct ServiceConfig;

// The one port: each connection is served by one of a few lanes (threads), which route /auth/v1,
// /rest/v1 and /storage/v1 to their handlers and write the answers themselves; WebSocket upgrades on
// /realtime/v1/websocket go to the realtime hub on this object's thread.
class HttpFrontend : public QObject {
    Q_OBJECT
public:
    HttpFrontend(const ServiceConfig& config, const Credentials& credentials, RestApi& rest, AuthApi& auth,
                 StorageApi& storage, RealtimeHub& realtime, QObject* parent = nullptr);
    ~HttpFrontend() override;

    // Gives the port listened on; throws StartupError when it cannot listen.
    quint16 listen();

private:
    void handle(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    static void write(const ApiResponse& response, QHttpServerResponder&& responder);
    ApiResponse dispatch(const ApiRequest& request);
    std::optional<ApiResponse> refuseKey(const ApiRequest& request) const;

    const ServiceConfig& m_config;
    const Credentials& m_credentials;
    RestApi& m_rest;
    AuthApi& m_auth;
    StorageApi& m_storage;
    RealtimeHub& m_realtime;
    ServiceHttpServer m_server;
    ConnectionListener* m_listener = nullptr; // adopts the connections that become WebSockets
    QThreadPool m_workers;
    int m_laneCount = 2;
    // Last, so the lanes stop before anything they use goes.
    std::vector<std::unique_ptr<ConnectionLane>> m_lanes;
};

} // namespace tavrel::service
