#pragma once

#include "releasefolder/ReleaseFolder.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvane::Releases
{
// Writes the resources answers of a releases folder as plain files, one per
// product and channel, beside the installers they name and an nginx server
// block that serves them:
//   answers/CHANNEL/api/resources/TYPE/ID/windows/latest
//   installers/...                       (the same locations as the releases folder)
//   errors/NNN.json                      short JSON error bodies
//   nginx-server.conf
// A request for several ids at once has no file to answer it.
class StaticExport
{
public:
    StaticExport(const ReleaseFolder& folder, const std::string& publicUrl, const std::string& listen);

    // Writes the export into output, which must be empty, missing, or an
    // earlier export (marked by its ".korvane-export" file); an earlier
    // export's files are replaced. Returns the number of answers written.
    // Throws std::runtime_error on a failure.
    int Write(const boost::filesystem::path& output) const;

private:
    const ReleaseFolder& folder;
    std::string publicUrl;
    std::string listen;
};
} // namespace Korvane::Releases
