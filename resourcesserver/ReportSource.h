#pragma once

#include <string>
#include <vector>

namespace Korvane::Releases
{
// Whose address an install report is weighed by: the connection's, unless
// the connection comes from a proxy that the maker named (--trusted-proxy,
// an nginx or load balancer in front); then the address that proxy put last
// into X-Forwarded-For. A forwarded address from anyone else is ignored: any
// client can write the header.
class ReportSource
{
public:
    // trusted: the proxies' addresses. Throws std::invalid_argument for one
    // that is no IP address.
    explicit ReportSource(const std::vector<std::string>& trusted);

    // peer: the connection's address; forwardedFor: the X-Forwarded-For
    // fields in the order received (joined by commas), empty when none.
    std::string Of(const std::string& peer, const std::string& forwardedFor) const;
    bool Any() const { return !trusted.empty(); }

private:
    std::vector<std::string> trusted; // normalised
};
} // namespace Korvane::Releases
