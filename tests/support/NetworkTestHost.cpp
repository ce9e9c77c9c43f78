#include "tests/support/NetworkTestHost.h"

#include "tests/support/TestPlatform.h"

#include <cstdlib>

namespace Korvane::Test
{
namespace
{
bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
}

NetworkTestHost::NetworkTestHost()
{
    if (!CanMakeNetworkNamespaces())
    {
        skipReason = "needs root to create a network namespace";
        return;
    }
    if (!Run("command -v ip"))
    {
        skipReason = "needs the ip command (iproute2)";
        return;
    }
    const long pid = CurrentProcessId();
    name = "kvt" + std::to_string(pid);
    // A /30 of 10.213.0.0/16 chosen by the process id, so parallel runs differ.
    const long block = pid % 16384;
    const std::string net = "10.213." + std::to_string(block / 64) + ".";
    address = net + std::to_string((block % 64) * 4 + 1);
    const std::string peer = net + std::to_string((block % 64) * 4 + 2);
    const std::string ns = "ip netns exec " + name + " ";
    made = Run("ip netns add " + name);
    if (!made)
    {
        // A sandbox without network namespaces, even for root.
        skipReason = "this machine does not allow network namespaces";
        return;
    }
    const bool ok = Run("ip link add " + name + "a type veth peer name " + name + "b netns " + name) &&
                    Run("ip addr add " + address + "/30 dev " + name + "a") &&
                    Run("ip link set " + name + "a up") && Run(ns + "ip addr add " + peer + "/30 dev " + name + "b") &&
                    Run(ns + "ip link set " + name + "b up") && Run(ns + "ip link set lo up");
    if (!ok)
        failure = "could not set up the test host " + address + " in namespace " + name;
}

NetworkTestHost::~NetworkTestHost()
{
    if (made)
    {
        Run("ip link del " + name + "a");
        Run("ip netns del " + name);
    }
}
}
