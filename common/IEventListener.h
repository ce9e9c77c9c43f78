#pragma once

namespace Korvane
{
template <typename T>
class IEventListener
{
public:
    virtual ~IEventListener() = default;
    virtual void OnEvent(const T& event) = 0;
};
}
