#pragma once

#include "updatemanager/src/net/TransferGuard.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <memory>

namespace Korvane::UpdateManager
{
// An https session whose connection, direct or through a proxy's tunnel, is
// a guarded socket: a stop, the deadline and the time-out reach every read.
class GuardedHttpsSession : public Poco::Net::HTTPSClientSession
{
public:
    GuardedHttpsSession(Poco::Net::Context::Ptr context, std::shared_ptr<const TransferGuard> guard);

protected:
    void connect(const Poco::Net::SocketAddress& address) override;

private:
    Poco::Net::Context::Ptr context;
    std::shared_ptr<const TransferGuard> guard;
};
}
