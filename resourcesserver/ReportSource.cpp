#include "resourcesserver/ReportSource.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
// One written form per address (IPv4-mapped IPv6 as IPv4); empty for none.
std::string Normalised(const std::string& text)
{
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
    if (error)
        return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
} // namespace

ReportSource::ReportSource(const std::vector<std::string>& proxies)
{
    for (const std::string& proxy : proxies)
    {
        const std::string address = Normalised(proxy);
        if (address.empty())
            throw std::invalid_argument("--trusted-proxy '" + proxy + "' must be an IP address");
        trusted.push_back(address);
    }
}

std::string ReportSource::Of(const std::string& peer, const std::string& forwardedFor) const
{
    if (trusted.empty() || std::find(trusted.begin(), trusted.end(), Normalised(peer)) == trusted.end())
        return peer;
    // The proxy appends the address it saw; what comes before, the client wrote.
    const std::size_t comma = forwardedFor.rfind(',');
    const std::string last = Normalised(Trimmed(comma == std::string::npos ? forwardedFor : forwardedFor.substr(comma + 1)));
    return last.empty() ? peer : last;
}
} // namespace Korvane::Releases
