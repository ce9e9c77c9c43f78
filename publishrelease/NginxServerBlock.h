#pragma once

#include <string>

namespace Korvane::Releases
{
// The nginx configuration that serves a static export: a map from the
// affinity header to a channel folder and one server block. It belongs inside
// nginx's http block.
class NginxServerBlock
{
public:
    // exportRoot: absolute folder of the export; listen: nginx's listen
    // argument (address:port).
    static std::string Text(const std::string& exportRoot, const std::string& listen);
    // nginx's variable for a request header: "$http_" and the name in lower
    // case with '-' as '_'.
    static std::string HeaderVariable(const std::string& headerName);
};
} // namespace Korvane::Releases
