#include "common/Resources.h"

#include "common/CLog.h"
#include "common/platform/KnownFolder.h"
#include "common/platform/ModulePath.h"

namespace Korvane
{
namespace
{
const char* const channel = "description";

std::optional<std::string> LookUpProgramData()
{
    std::string path;
    if (!GetKnownFolderPath(KnownFolder::ProgramData, path))
        return std::nullopt;
    return path;
}
}

Resources::Resources() : Resources(LookUpProgramData(), GetDyLibFullPath()) {}

Resources::Resources(const std::optional<std::string>& programData, const std::string& module)
    : programDataPath(ReportProgramData(programData)), productName(ReportProductName(module))
{
}

std::string Resources::ReportProgramData(const std::optional<std::string>& programData)
{
    const std::string path = programData.value_or(std::string());
    CLog::Instance()->log(channel, LOG_INFO, "[CONF] ProgramData Path : ", path);
    if (!programData)
        CLog::Instance()->log(channel, LOG_ERROR, "[CONF] ProgramData not found - Path : ", path);
    return StripTrailingSeparators(path);
}

std::string Resources::ReportProductName(const std::string& module)
{
    CLog::Instance()->log(channel, LOG_NOTICE, "[CONF] GetDyLibFullPath filename:", module);
    if (module.empty())
    {
        CLog::Instance()->log(channel, LOG_NOTICE, "[CONF] DyLibFullPath not found - Path : ", module);
        return std::string();
    }
    const std::string name = ProductNameFromModulePath(module);
    CLog::Instance()->log(channel, LOG_NOTICE, "[CONF] productname:", name);
    return name;
}

std::string Resources::GetResourcesFolder() const
{
    if (resourcesFolder.empty())
        CLog::Instance()->log(channel, LOG_ERROR, "Resources Folder not yet defined");
    return resourcesFolder;
}

std::string Resources::StripTrailingSeparators(std::string path)
{
    const auto last = path.find_last_not_of("/\\");
    path.erase(last == std::string::npos ? 0 : last + 1);
    return path;
}

std::string Resources::ProductNameFromModulePath(const std::string& module)
{
    // Our POSIX module paths separate folders with "/", so both count.
    const auto separator = module.find_last_of("\\/");
    std::string name = separator == std::string::npos ? module : module.substr(separator + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    if (name == "Tonewright 3")
        name = "Tonewright 4";
    return name;
}
}
