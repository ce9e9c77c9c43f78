#include "common/platform/KnownFolder.h"

#include <cstdlib>
#include <fstream>

namespace Korvane
{
namespace
{
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string WithoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file: a double-quoted
// absolute path or one starting with "$HOME". Empty when missing or invalid.
std::string UserDownloadDir(const std::string& file, const std::string& home)
{
    std::ifstream in(file);
    const std::string prefix = "XDG_DOWNLOAD_DIR=\"";
    std::string line;
    std::string found;
    while (std::getline(in, line))
    {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0)
            continue;
        std::string value;
        bool closed = false;
        for (size_t i = start + prefix.size(); i < line.size() && !closed; ++i)
        {
            if (line[i] == '"')
                closed = true;
            else if (line[i] == '\\' && i + 1 < line.size())
                value += line[++i];
            else
                value += line[i];
        }
        if (closed)
            found = value; // a later assignment wins, as in the shell
    }
    const std::string homeVariable = "$HOME";
    if (found.compare(0, homeVariable.size(), homeVariable) == 0 &&
        (found.size() == homeVariable.size() || found[homeVariable.size()] == '/'))
        return home.empty() ? "" : home + found.substr(homeVariable.size());
    return !found.empty() && found[0] == '/' ? found : "";
}

std::string DownloadsFolder(const std::string& home)
{
    std::string configHome = Environment("XDG_CONFIG_HOME");
    if (configHome.empty() || configHome[0] != '/')
        configHome = home.empty() ? "" : home + "/.config";
    if (!configHome.empty())
    {
        const std::string configured = UserDownloadDir(configHome + "/user-dirs.dirs", home);
        if (!configured.empty())
            return configured;
    }
    return home.empty() ? "" : home + "/Downloads";
}
}

bool GetKnownFolderPath(KnownFolder folder, std::string& path)
{
    const std::string home = Environment("HOME");
    std::string found;
    switch (folder)
    {
    case KnownFolder::Downloads:
        found = DownloadsFolder(home);
        break;
    case KnownFolder::Profile:
        found = home;
        break;
    case KnownFolder::LocalAppData:
    {
        // What XDG calls the user's data home.
        const std::string dataHome = Environment("XDG_DATA_HOME");
        found = !dataHome.empty() && dataHome[0] == '/' ? dataHome : home.empty() ? "" : home + "/.local/share";
        break;
    }
    case KnownFolder::ProgramData:
        found = "/var/lib";
        break;
    case KnownFolder::ProgramFilesX86:
    case KnownFolder::ProgramFilesX64:
        found = "/opt";
        break;
    }
    if (found.empty())
        return false;
    path = WithoutTrailingSeparators(found);
    return true;
}
}
