#include "tests/support/NetworkTestHosts.h"

#include "tests/support/TestPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace Korvane::Test
{
namespace
{
bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Many ip commands in one process: the set-up of 40 hosts stays quick.
bool Batch(const std::string& options, const std::vector<std::string>& commands)
{
    FILE* ip = ::popen(("ip " + options + " -force -batch - >/dev/null 2>&1").c_str(), "w");
    if (!ip)
        return false;
    for (const std::string& command : commands)
        std::fprintf(ip, "%s\n", command.c_str());
    return ::pclose(ip) == 0;
}
} // namespace

NetworkTestHosts::NetworkTestHosts(int count)
{
    if (!CanMakeNetworkNamespaces())
    {
        skipReason = "needs root to create network namespaces";
        return;
    }
    if (!Run("command -v ip"))
    {
        skipReason = "needs the ip command (iproute2)";
        return;
    }
    if (count < 1 || count > 250)
    {
        failure = "a bridge holds 1 to 250 test hosts";
        return;
    }
    const long pid = CurrentProcessId();
    prefix = "kv" + std::to_string(pid % 10000000);
    // A /24 of 10.128.0.0/10 chosen by the process id.
    const std::string net = "10." + std::to_string(128 + pid / 256 % 64) + "." + std::to_string(pid % 256) + ".";
    gateway = net + "1";
    const std::string bridgeName = prefix + "br";
    if (!Run("ip link add " + bridgeName + " type bridge"))
    {
        // A sandbox without the means, even for root.
        skipReason = "this machine does not allow a bridge of network namespaces";
        return;
    }
    bridge = true;
    if (!Batch("", {"addr add " + gateway + "/24 dev " + bridgeName, "link set " + bridgeName + " up"}))
    {
        failure = "could not set up the bridge " + bridgeName;
        return;
    }
    std::vector<std::string> root;
    for (int host = 0; host < count; ++host)
        root.push_back("netns add " + Namespace(host));
    if (!Batch("", root))
    {
        skipReason = "this machine does not allow network namespaces";
        made = count; // whatever was made is removed
        return;
    }
    made = count;
    root.clear();
    for (int host = 0; host < count; ++host)
    {
        const std::string outer = prefix + "v" + std::to_string(host);
        root.push_back("link add " + outer + " type veth peer name eth0 netns " + Namespace(host));
        root.push_back("link set " + outer + " master " + bridgeName + " up");
        addresses.push_back(net + std::to_string(host + 2));
    }
    bool ok = Batch("", root);
    for (int host = 0; ok && host < count; ++host)
        ok = Batch("-n " + Namespace(host), {"addr add " + Address(host) + "/24 dev eth0", "link set eth0 up",
                                             "link set lo up"});
    if (!ok)
        failure = "could not set up the test hosts on " + net + "0/24";
}

NetworkTestHosts::~NetworkTestHosts()
{
    std::vector<std::string> commands;
    // A namespace takes its end of the pair along; the bridge goes last.
    for (int host = 0; host < made; ++host)
        commands.push_back("netns del " + Namespace(host));
    if (bridge)
        commands.push_back("link del " + prefix + "br");
    Batch("", commands);
}

std::string NetworkTestHosts::Namespace(int host) const
{
    return prefix + "n" + std::to_string(host);
}

std::vector<std::string> NetworkTestHosts::Exec(int host) const
{
    return {"/usr/sbin/ip", "netns", "exec", Namespace(host)};
}

bool NetworkTestHosts::RunIn(int host, const std::function<void()>& work) const
{
    bool entered = false;
    std::thread thread([&] {
        const int descriptor = ::open(("/run/netns/" + Namespace(host)).c_str(), O_RDONLY | O_CLOEXEC);
        entered = descriptor >= 0 && ::setns(descriptor, CLONE_NEWNET) == 0;
        if (descriptor >= 0)
            ::close(descriptor);
        if (entered)
            work();
    });
    thread.join();
    return entered;
}
} // namespace Korvane::Test
