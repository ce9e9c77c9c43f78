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
    // The answer for an id or type the export has no answer of, in the
    // export's top folder (where no request reaches it directly).
    static constexpr const char* kEmptyAnswerFile = "empty-answer.json";

    // exportRoot: absolute folder of the export; listen: nginx's listen
    // argument (address:port).
    static std::string Text(const std::string& exportRoot, const std::string& listen);
    // nginx's variable for a request header: "$http_" and the name in lower
    // case with '-' as '_'.
    static std::string HeaderVariable(const std::string& headerName);
};
} // namespace Korvane::Releases
