#pragma once

#include "updatemanager/src/net/TransferGuard.h"

#include <memory>
#include <utility>

namespace Korvane::UpdateManager
{
// A socket whose every receive first waits through guard. Poco reads the
// answer head and body through receiveBytes; waiting here first bounds every
// read however slowly the peer sends.
template <class Base>
class GuardedSocketImpl : public Base
{
public:
    template <class... Args>
    explicit GuardedSocketImpl(std::shared_ptr<const TransferGuard> guard, Args&&... args)
        : Base(std::forward<Args>(args)...), guard(std::move(guard))
    {
    }

    int receiveBytes(void* buffer, int length, int flags = 0) override
    {
        guard->waitReadable(*this);
        return Base::receiveBytes(buffer, length, flags);
    }

protected:
    std::shared_ptr<const TransferGuard> guard;
};
}
