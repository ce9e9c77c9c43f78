#include "releasefolder/ReleaseFolder.h"

#include "releasefolder/AtomicFile.h"
#include "releasefolder/SafeName.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
const char* const kChannels = "channels";
const char* const kInstallers = "installers";
const char* const kRecordName = "release.json";
// Rewritten after every record write; hidden, so never a channel.
const char* const kChangeMark = ".changed";

std::string RandomSuffix()
{
    static const char digits[] = "0123456789abcdef";
    std::random_device device;
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = digits[device() % 16];
    return suffix;
}

bool IsInside(const fs::path& file, const fs::path& folder)
{
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
        if (f == file.end() || *f != *d)
            return false;
    return f != file.end();
}
} // namespace

ReleaseFolder::ReleaseFolder(const fs::path& root) : root(root) {}

fs::path ReleaseFolder::ProductFolder(const std::string& channel, const std::string& sku) const
{
    return root / kChannels / channel / sku;
}

fs::path ReleaseFolder::RecordPath(const std::string& channel, const std::string& sku) const
{
    return ProductFolder(channel, sku) / kRecordName;
}

std::optional<ReleaseRecord> ReleaseFolder::Load(const std::string& channel, const std::string& sku) const
{
    if (!IsSafeName(channel) || !IsSafeName(sku))
        return std::nullopt;
    const fs::path path = RecordPath(channel, sku);
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    try
    {
        return ReleaseRecord::FromJson(text.str());
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
}

void ReleaseFolder::Store(const ReleaseRecord& record) const
{
    if (!IsSafeName(record.channel) || !IsSafeName(record.sku))
        throw std::runtime_error("channel and SKU must be safe names");
    AtomicFile::Write(RecordPath(record.channel, record.sku), record.ToJson());
    // Unique per write: a new file may get the old one's inode and time.
    const std::string mark = Poco::DateTimeFormatter::format(Poco::Timestamp(), "%Y%m%dT%H%M%S.%F") + " " +
                             record.channel + "/" + record.sku + " " + RandomSuffix() + RandomSuffix() + "\n";
    try
    {
        AtomicFile::Write(root / kChannels / kChangeMark, mark);
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error(std::string("the release is stored, but a running resources-server may not find "
                                             "it by product id until the next publish: ") +
                                 e.what());
    }
}

std::string ReleaseFolder::ChangeMark() const
{
    std::ifstream in((root / kChannels / kChangeMark).string(), std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}

std::optional<ReleaseRecord> ReleaseFolder::LoadOrReport(const std::string& channel, const std::string& sku,
                                                        std::ostream& errors, const std::string& program) const
{
    try
    {
        return Load(channel, sku);
    }
    catch (const std::runtime_error& e)
    {
        errors << program << ": skipped " << e.what() << std::endl;
        return std::nullopt;
    }
}

fs::path ReleaseFolder::SetAside(const std::string& channel, const std::string& sku) const
{
    const fs::path record = RecordPath(channel, sku);
    const std::string stem = record.string() + ".unreadable-" +
                             Poco::DateTimeFormatter::format(Poco::Timestamp(), "%Y%m%dT%H%M%SZ");
    fs::path aside = stem;
    for (int n = 2; fs::exists(aside); ++n)
        aside = stem + "-" + std::to_string(n);
    fs::rename(record, aside);
    return aside;
}

void ReleaseFolder::RemoveStrayRecordWrites(const std::string& channel, const std::string& sku) const
{
    const std::string prefix = std::string(".") + kRecordName + ".tmp-";
    boost::system::error_code error;
    for (fs::directory_iterator it(ProductFolder(channel, sku), error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind(prefix, 0) == 0 && fs::is_regular_file(it->symlink_status()))
        {
            boost::system::error_code ignored;
            fs::remove(it->path(), ignored);
        }
}

std::vector<std::string> ReleaseFolder::SafeSubfolders(const fs::path& folder) const
{
    std::vector<std::string> names;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (IsSafeName(name) && fs::is_directory(it->symlink_status()))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ReleaseFolder::Channels() const
{
    return SafeSubfolders(root / kChannels);
}

std::vector<std::string> ReleaseFolder::Products(const std::string& channel) const
{
    std::vector<std::string> products;
    if (!IsSafeName(channel))
        return products;
    for (const std::string& sku : SafeSubfolders(root / kChannels / channel))
        if (fs::is_regular_file(RecordPath(channel, sku)))
            products.push_back(sku);
    return products;
}

std::string ReleaseFolder::NewInstallerLocation(const std::string& channel, const std::string& sku,
                                                const std::string& version, const std::string& fileName) const
{
    for (;;)
    {
        const std::string release = version + "-" + RandomSuffix();
        const std::string location =
            std::string(kInstallers) + "/" + channel + "/" + sku + "/" + release + "/" + fileName;
        if (!fs::exists(InstallerFile(location).parent_path()))
            return location;
    }
}

fs::path ReleaseFolder::InstallerFile(const std::string& location) const
{
    return root / fs::path(location);
}

std::optional<fs::path> ReleaseFolder::ResolveInstaller(const std::vector<std::string>& segments) const
{
    if (segments.size() != 4 || !std::all_of(segments.begin(), segments.end(), IsSafeName))
        return std::nullopt;
    boost::system::error_code error;
    const fs::path folder = fs::canonical(root / kInstallers, error);
    if (error)
        return std::nullopt;
    const fs::path file = fs::canonical(folder / segments[0] / segments[1] / segments[2] / segments[3], error);
    if (error || !IsInside(file, folder) || !fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

void ReleaseFolder::PruneInstallers(const std::string& channel, const std::string& sku,
                                    const std::vector<std::string>& keepLocations) const
{
    const fs::path productInstallers = root / kInstallers / channel / sku;
    for (const std::string& release : SafeSubfolders(productInstallers))
    {
        const fs::path folder = productInstallers / release;
        const bool kept = std::any_of(keepLocations.begin(), keepLocations.end(), [&](const std::string& location) {
            return InstallerFile(location).parent_path() == folder;
        });
        boost::system::error_code ignored;
        if (!kept)
            fs::remove_all(folder, ignored);
    }
}
} // namespace Korvane::Releases
