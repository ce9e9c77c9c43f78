#pragma once

#include "common/CSingleton.h"

#include <optional>
#include <string>

namespace Korvane
{
// The machine's configuration folders and the running program's name, found
// once on first use and read-only afterwards.
class Resources : public CSingleton<Resources>
{
public:
    // Looks the folders up on this machine.
    Resources();
    // Builds from given lookup results: the ProgramData path (none when the
    // lookup failed) and the module path (empty when not found).
    Resources(const std::optional<std::string>& programData, const std::string& module);

    // Logs an error when no resources folder has been defined; returns it.
    std::string GetResourcesFolder() const;

    // Removes every trailing "/" and "\".
    static std::string StripTrailingSeparators(std::string path);
    // The module's file name without its extension; "Tonewright 3" is the
    // predecessor's module name and stands for "Tonewright 4".
    static std::string ProductNameFromModulePath(const std::string& module);

    const std::string programDataPath;
    const std::string productName;
    const std::string resourcesFolder;

private:
    static std::string ReportProgramData(const std::optional<std::string>& programData);
    static std::string ReportProductName(const std::string& module);
};
}
