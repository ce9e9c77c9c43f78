// resources-server: answers the updater's resources requests from a releases
// folder written by publish-release and serves the installers.
#include "resourcesserver/ResourcesServer.h"
#include "resourcesserver/ServerOptions.h"

#include <Poco/Exception.h>

#include <csignal>
#include <iostream>
#include <pthread.h>

using namespace Korvane::Releases;

namespace
{
// Blocks the stop signals in every thread (the workers inherit the mask), so
// that the main thread alone receives them through sigwait.
sigset_t BlockStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signals;
}
} // namespace

int main(int argc, char** argv)
{
    CommandLineOptions grammar = ServerOptions::Grammar();
    ServerOptions options;
    try
    {
        grammar.Parse(argc, argv);
        if (grammar.Has("help"))
        {
            std::cout << ServerOptions::Usage();
            return 0;
        }
        options = ServerOptions::From(grammar);
    }
    catch (const std::invalid_argument& e)
    {
        std::cerr << "resources-server: " << e.what() << "\n" << ServerOptions::Usage();
        return 2;
    }

    const sigset_t stopSignals = BlockStopSignals();
    try
    {
        ResourcesServer server(options);
        server.Start();
        std::cout << "resources-server: listening on " << server.Url() << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
        std::cout << "resources-server: stopping" << std::endl;
        server.Stop();
    }
    catch (const Poco::Exception& e)
    {
        std::cerr << "resources-server: " << e.displayText() << std::endl;
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "resources-server: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
