#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Korvane::Test
{
// Several test hosts, each with an address of its own: a network namespace
// per host, joined by a veth pair to one bridge in this namespace, whose
// address (gateway) is where a server for the hosts listens. Names and the
// /24 come from the process id, so parallel runs differ; everything is
// removed on destruction. Needs root and the ip command; skipReason says
// why not, failure what went wrong.
class NetworkTestHosts
{
public:
    explicit NetworkTestHosts(int count);
    ~NetworkTestHosts();
    NetworkTestHosts(const NetworkTestHosts&) = delete;
    NetworkTestHosts& operator=(const NetworkTestHosts&) = delete;

    int Count() const { return static_cast<int>(addresses.size()); }
    const std::string& Address(int host) const { return addresses.at(static_cast<std::size_t>(host)); }
    // Words that run a program inside the host: "ip netns exec NAME".
    std::vector<std::string> Exec(int host) const;
    // Runs work on a thread of its own inside the host's network namespace
    // (its sockets are the host's) and waits for it. False when the thread
    // could not enter the namespace.
    bool RunIn(int host, const std::function<void()>& work) const;

    std::string skipReason;
    std::string failure;
    std::string gateway;

private:
    std::string Namespace(int host) const;

    std::string prefix;
    std::vector<std::string> addresses;
    bool bridge = false;
    int made = 0;
};
} // namespace Korvane::Test
