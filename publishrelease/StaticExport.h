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
//   api/resources/TYPE/ID/windows/latest  the default channel's answers again
//   installers/...                       (the same locations as the releases folder)
//   errors/NNN.json                      short JSON error bodies
//   empty-answer.json                    the answer for an unknown id or type
//   nginx-server.conf
// Each answer is the bytes resources-server would send to a machine without a
// bucket: the release for every machine, with the release in rollout and its
// signed plan beside it, so updaters choose by themselves and a plain static
// host (no header rules) serves a rollout, schedules included. A request for
// several ids at once has no file to answer it.
class StaticExport
{
public:
    // Throws std::runtime_error when publicUrl is not an http(s) address.
    StaticExport(const ReleaseFolder& folder, const std::string& publicUrl, const std::string& listen);

    // Writes the export into a new folder beside output and makes output a
    // link to it in one rename; output must be missing, empty, or an earlier
    // export (marked by its ".korvane-export" file), which is then removed.
    // Returns the number of answers written. Throws std::runtime_error on a
    // failure, leaving an earlier export as it was.
    int Write(const boost::filesystem::path& output) const;

private:
    const ReleaseFolder& folder;
    std::string publicUrl;
    std::string listen;
};
} // namespace Korvane::Releases
