#pragma once

#include <string>

namespace Korvane::Releases
{
// What one sender of install reports is known by, so that no single host
// weighs more than a few machines: an IPv4 address as its 4 bytes, an IPv6
// address by its /64 (8 bytes: one host is usually given a whole /64), an
// IPv4-mapped IPv6 address as the IPv4 one.
class SenderKey
{
public:
    // The key of an address written as text; empty when it is no address.
    static std::string Of(const std::string& address);
};
} // namespace Korvane::Releases
