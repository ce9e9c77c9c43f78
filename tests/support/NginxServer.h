#pragma once

#include "tests/support/CapturedChildProcess.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <utility>

namespace Korvane::Test
{
// Debian's nginx in the foreground, its files (configuration, pid, logs,
// temporary folders) in a folder the caller owns, serving one included
// server block. Stopped on destruction.
class NginxServer
{
public:
    static bool Installed();
    // nginx -t on the same configuration: exit code and output.
    static std::pair<int, std::string> Check(const boost::filesystem::path& folder,
                                             const boost::filesystem::path& include);

    // folder: scratch folder for nginx; include: the server block file;
    // url: where it listens ("http://127.0.0.1:PORT"), polled until it answers.
    NginxServer(const boost::filesystem::path& folder, const boost::filesystem::path& include, const std::string& url);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Whether it came up; otherwise Diagnostics tells why.
    bool Running() const { return running; }
    std::string Diagnostics() const;

private:
    boost::filesystem::path folder;
    std::unique_ptr<CapturedChildProcess> process;
    bool running = false;
};
} // namespace Korvane::Test
