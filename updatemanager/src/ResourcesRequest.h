#pragma once

#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// Address of the resources request: server + "/api/resources/" + type + "/" +
// ids joined by ";" + "/" + platform + "/" + version. The server text is used
// unchanged (a trailing slash gives a double slash). The request itself is
// HttpDownload::GetResources.
std::string BuildResourcesUrl(const std::string& server, const std::string& type,
                              const std::vector<std::string>& ids, const std::string& platform,
                              const std::string& version);
}
