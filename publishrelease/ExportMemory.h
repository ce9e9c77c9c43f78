#pragma once

#include "releasefolder/ReleaseFolder.h"

#include <boost/filesystem/path.hpp>

#include <ostream>
#include <string>

namespace Korvane::Releases
{
// The static export a releases folder was last exported to, kept as
// export.json in the folder ({"folder":..., "public_url":..., "listen":...}),
// so that every later change of what is served rewrites it: an export never
// lags behind the record it was made from.
class ExportMemory
{
public:
    static constexpr const char* kFile = "export.json";

    // Remembers the export just written (its folder made absolute).
    static void Remember(const ReleaseFolder& folder, const boost::filesystem::path& output,
                         const std::string& publicUrl, const std::string& listen);

    // Rewrites the remembered export, if any, and says so on out ("rewrote the
    // export at PATH: N answers"). False, with the reason on errors, when it
    // could not be rewritten; the earlier export then stays served.
    static bool Rewrite(const ReleaseFolder& folder, std::ostream& out, std::ostream& errors);
};
} // namespace Korvane::Releases
