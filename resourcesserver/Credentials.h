#pragma once

#include <string>

namespace Korvane::Releases
{
// The one user name and password that Basic authentication accepts, read from
// a file holding "user:password" on its first line. The password is never
// logged or printed.
class Credentials
{
public:
    // Throws std::runtime_error when the file cannot be read or its line is
    // not a usable user and password.
    static Credentials FromFile(const std::string& path);

    // authorization: the request's Authorization value, empty when absent.
    bool Accepts(const std::string& authorization) const;
    // "user:password", for installer addresses the updater must authenticate
    // with (it can only take credentials from the address).
    std::string UserInfo() const { return user + ":" + password; }

private:
    Credentials(std::string user, std::string password);

    std::string user;
    std::string password;
};
} // namespace Korvane::Releases
