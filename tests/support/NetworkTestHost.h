#pragma once

#include <string>

namespace Korvane::Test
{
// A host address that is not loopback, which POCO checks against the server
// certificate: one end of a veth pair whose other end lives in a network
// namespace made for this test process. Everything is removed again on
// destruction. Needs root and the ip command; skipReason says why not.
class NetworkTestHost
{
public:
    NetworkTestHost();
    ~NetworkTestHost();
    NetworkTestHost(const NetworkTestHost&) = delete;
    NetworkTestHost& operator=(const NetworkTestHost&) = delete;

    std::string skipReason;
    std::string failure;
    std::string address;

private:
    std::string name;
    bool made = false;
};
}
