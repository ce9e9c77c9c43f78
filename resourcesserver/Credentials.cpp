#include "resourcesserver/Credentials.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace Korvane::Releases
{
namespace
{
// Characters that stand in an address's user information without escaping,
// so the credentials reach the updater's downloader unchanged.
bool IsPlain(const std::string& text)
{
    if (text.empty() || text.size() > 128)
        return false;
    for (const char c : text)
    {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && std::string("-._~!$&'()*+,;=").find(c) == std::string::npos)
            return false;
    }
    return true;
}

// Compares without stopping at the first difference, so timing tells nothing.
bool SameText(const std::string& a, const std::string& b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
    return difference == 0 && !b.empty();
}
} // namespace

Credentials::Credentials(std::string user, std::string password) : user(std::move(user)), password(std::move(password))
{
}

Credentials Credentials::FromFile(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        throw std::runtime_error("cannot read the credentials file " + path);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !IsPlain(line.substr(0, colon)) || !IsPlain(line.substr(colon + 1)))
        throw std::runtime_error("the credentials file " + path +
                                 " must hold user:password, each 1 to 128 letters, digits or -._~!$&'()*+,;=");
    return Credentials(line.substr(0, colon), line.substr(colon + 1));
}

bool Credentials::Accepts(const std::string& authorization) const
{
    // "Basic" in any case, blanks, then base64 of user:password.
    const std::size_t blank = authorization.find(' ');
    if (blank != 5)
        return false;
    for (std::size_t i = 0; i < 5; ++i)
        if ((authorization[i] | 0x20) != "basic"[i])
            return false;
    const std::size_t start = authorization.find_first_not_of(' ', blank);
    if (start == std::string::npos)
        return false;
    std::string decoded;
    try
    {
        std::istringstream encoded(authorization.substr(start));
        Poco::Base64Decoder decoder(encoded);
        decoded.assign(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return false;
    const bool userMatches = SameText(decoded.substr(0, colon), user);
    const bool passwordMatches = SameText(decoded.substr(colon + 1), password);
    return userMatches && passwordMatches;
}
} // namespace Korvane::Releases
