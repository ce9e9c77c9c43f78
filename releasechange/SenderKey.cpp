#include "releasechange/SenderKey.h"

#include <boost/asio/ip/address.hpp>

namespace Korvane::Releases
{
std::string SenderKey::Of(const std::string& address)
{
    boost::system::error_code error;
    // At most an IPv6 address with a zone; a log's field may be anything.
    if (address.empty() || address.size() > 64)
        return {};
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, error);
    if (error)
        return {};
    if (parsed.is_v4())
    {
        const auto bytes = parsed.to_v4().to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    const boost::asio::ip::address_v6 v6 = parsed.to_v6();
    if (v6.is_v4_mapped())
    {
        const auto bytes = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    const auto bytes = v6.to_bytes();
    return std::string(bytes.begin(), bytes.begin() + 8);
}
} // namespace Korvane::Releases
