#pragma once

#include <string>

namespace Korvane::UpdateManager
{
// Where an installer lands: the downloads folder joined with the last segment
// of its address. The name comes from the server, so it never steers the
// path, neither as sent nor once narrowed to the system's code page.
class InstallerDownloadPath
{
public:
    // Empty when the name could lead out of the folder, name the folder
    // itself, or is reserved on this system (logged).
    static std::wstring For(const std::string& downloadsFolder, const std::string& url);
};
}
