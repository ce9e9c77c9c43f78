#pragma once

#include "releasefolder/ReleaseFolder.h"
#include "releasefolder/ReleaseIndex.h"
#include "resourcesserver/AccessLog.h"
#include "resourcesserver/ChecksumCache.h"
#include "resourcesserver/Credentials.h"

#include <iostream>
#include <optional>
#include <string>

namespace Korvane::Releases
{
// What every request handler shares; lives as long as the server.
struct ServerContext
{
    ReleaseFolder folder;
    ChecksumCache checksums;
    AccessLog& accessLog;
    std::optional<Credentials> credentials;
    // Installer addresses begin with this (scheme, host, port, optional prefix).
    std::string permalinkBase;
    // Read from the folder when the context is made, and kept current.
    ReleaseIndex index{folder, std::cerr, "resources-server"};
};
} // namespace Korvane::Releases
