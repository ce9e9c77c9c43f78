#pragma once

#include "updatemanager/src/scanner/FileVersionFinder.h"

#include <string>

namespace Korvane::UpdateManager
{
// Reads the member "version" of a JSON file.
class JsonVersionFinder : public FileVersionFinder
{
public:
    explicit JsonVersionFinder(std::wstring path);
    ~JsonVersionFinder() override = default;

    bool FindVersion(std::string& version, bool& fileExists) const override;
};
}
