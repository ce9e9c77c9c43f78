#pragma once

#include "updatemanager/src/net/TransferGuard.h"

#include <Poco/Net/HTTPClientSession.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Korvane::UpdateManager
{
// A client session for host and port, over TLS (with the process's default
// client context) when secure, whose every receive first waits through guard.
std::unique_ptr<Poco::Net::HTTPClientSession> MakeGuardedSession(bool secure, const std::string& host, uint16_t port,
                                                                 std::shared_ptr<const TransferGuard> guard);
}
