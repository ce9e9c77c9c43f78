#pragma once

#include "releasechange/ReportIntake.h"
#include "releasechange/ReportStore.h"
#include "releasefolder/ReleaseFolder.h"
#include "releasefolder/ReleaseIndex.h"
#include "resourcesserver/AccessLog.h"
#include "resourcesserver/ChecksumCache.h"
#include "resourcesserver/Credentials.h"
#include "resourcesserver/ReportQueue.h"
#include "resourcesserver/ReportSource.h"

#include <iostream>
#include <memory>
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
    // Null when the report database cannot be opened: reports are then not counted.
    std::unique_ptr<ReportStore> reportStore{};
    std::unique_ptr<ReportIntake> reports{};
    std::unique_ptr<ReportQueue> reportQueue{};
    // Whose address a report is weighed by (--trusted-proxy).
    ReportSource reportSource{{}};
    // The status page's one user; without it there is no page.
    std::optional<Credentials> statusCredentials{};
};
} // namespace Korvane::Releases
