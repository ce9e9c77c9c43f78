#include "publishrelease/PatchPublisher.h"

#include "publishrelease/PatchMaker.h"
#include "releasefolder/AtomicFile.h"
#include "updatemanager/src/verify/FileChecksum.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
bool Exists(const ReleaseFolder& folder, const std::string& location)
{
    boost::system::error_code error;
    return fs::is_regular_file(folder.InstallerFile(location), error);
}

// Beside the installer, named after the installer it starts from.
std::string PatchLocation(const std::string& installer, const std::string& sourceSha256)
{
    const std::size_t slash = installer.rfind('/');
    const std::string folder = installer.substr(0, slash + 1);
    std::string name = "from-" + sourceSha256.substr(0, 16) + ".zst";
    if (folder + name == installer)
        name = "from-" + sourceSha256 + ".zst";
    return folder + name;
}
} // namespace

PatchPublisher::PatchPublisher(const ReleaseFolder& folder, PatchSettings settings)
    : folder(folder), settings(settings)
{
}

ReleasePatches PatchPublisher::Make(const ReleaseRecord& record, const std::optional<ReleaseRecord>& current) const
{
    ReleasePatches made;
    if (settings.from <= 0 || !current)
        return made;
    std::vector<ReleasePatches::Source> candidates{{current->installer, current->sha256}};
    candidates.insert(candidates.end(), current->patches.sources.begin(), current->patches.sources.end());
    std::set<std::string> seen{record.sha256};
    for (const ReleasePatches::Source& source : candidates)
    {
        if (static_cast<int>(made.sources.size()) >= settings.from)
            break;
        if (source.sha256.size() != 64 || !seen.insert(source.sha256).second || !Exists(folder, source.installer))
            continue;
        made.sources.push_back(source);
    }

    const auto limit = static_cast<uint64_t>(std::floor(static_cast<double>(record.size) * settings.maxRatio));
    const fs::path target = folder.InstallerFile(record.installer);
    for (const ReleasePatches::Source& source : made.sources)
    {
        const std::optional<std::string> patch = PatchMaker::Make(folder.InstallerFile(source.installer), target, limit);
        if (!patch)
            continue;
        ReleasePatches::Patch item;
        item.sourceSha256 = source.sha256;
        item.file = PatchLocation(record.installer, source.sha256);
        const fs::path file = folder.InstallerFile(item.file);
        AtomicFile::Write(file, *patch);
        item.size = patch->size();
        if (!UpdateManager::computeDigests(file, item.checksum, item.sha256))
            throw std::runtime_error("cannot read back " + file.string());
        made.patches.push_back(item);
    }
    return made;
}

std::vector<std::string> PatchPublisher::KeptInstallers(const ReleasePatches& patches)
{
    std::vector<std::string> kept;
    for (const ReleasePatches::Source& source : patches.sources)
        kept.push_back(source.installer);
    return kept;
}

ReleasePatches PatchPublisher::WithoutMissingSources(ReleasePatches patches, const ReleaseFolder& folder)
{
    patches.sources.erase(std::remove_if(patches.sources.begin(), patches.sources.end(),
                                         [&](const ReleasePatches::Source& source) {
                                             return !Exists(folder, source.installer);
                                         }),
                          patches.sources.end());
    return patches;
}
} // namespace Korvane::Releases
