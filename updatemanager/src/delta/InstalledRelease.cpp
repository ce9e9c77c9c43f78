#include "updatemanager/src/delta/InstalledRelease.h"

#include "common/CLog.h"
#include "updatemanager/src/product/Version.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <boost/system/error_code.hpp>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
namespace
{
const char* const Channel = "update_manager";
const std::string Tag = "korvane-installed-v1\n";
const std::string SignatureLine = "signature=";
// Far above any statement: a larger file is not one of ours.
constexpr std::streamsize MaxFileSize = 4096;

// The value of the statement's line "name=...", or empty.
std::string LineValue(const std::string& statement, const std::string& name)
{
    const std::string start = "\n" + name + "=";
    const std::size_t at = statement.find(start);
    if (at == std::string::npos)
        return {};
    const std::size_t value = at + start.size();
    return statement.substr(value, statement.find('\n', value) - value);
}
}

InstalledRelease::InstalledRelease(const InstallerCache& cache) : cache(cache) {}

fs::path InstalledRelease::PathFor(const ProductKey& key) const
{
    fs::path path = cache.PathFor(key);
    if (!path.empty())
        path.replace_extension(".release");
    return path;
}

bool InstalledRelease::Remember(const ProductKey& key, const ReleaseStatement& statement,
                                const std::string& signature) const
{
    const fs::path target = PathFor(key);
    const std::string bytes = statement.Bytes();
    if (target.empty() || bytes.empty() || signature.empty())
        return false;
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".new");
    boost::system::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (!error)
    {
        fs::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << Tag << SignatureLine << signature << "\n" << bytes;
        out.close();
        if (!out)
            error = boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
    // One rename: a reader finds the earlier release or this one, never half of either.
    if (!error)
        fs::rename(temporary, target, error);
    if (error)
    {
        boost::system::error_code ignored;
        fs::remove(temporary, ignored);
        CLog::Instance()->log(Channel, LOG_WARNING, "Could not remember release ", statement.version, " of ", key.id,
                              " in ", target.string(), ": ", error.message());
        return false;
    }
    return true;
}

std::optional<std::string> InstalledRelease::Version(const ProductKey& key, const ReleaseVerifier& verifier) const
{
    const fs::path path = PathFor(key);
    boost::system::error_code error;
    if (path.empty() || !fs::exists(path, error))
        return std::nullopt;
    std::string text;
    {
        fs::ifstream in(path, std::ios::binary);
        if (in)
        {
            std::string buffer(MaxFileSize + 1, '\0');
            in.read(&buffer[0], MaxFileSize + 1);
            text = buffer.substr(0, static_cast<std::size_t>(in.gcount()));
        }
    }
    const auto damaged = [&](const std::string& why) {
        CLog::Instance()->log(Channel, LOG_WARNING, "The remembered release ", path.string(), " of ", key.id,
                              " is not used (", why, "): no installed release is remembered");
        return std::nullopt;
    };
    if (text.size() > static_cast<std::size_t>(MaxFileSize) || text.compare(0, Tag.size(), Tag) != 0 ||
        text.compare(Tag.size(), SignatureLine.size(), SignatureLine) != 0)
        return damaged("not a remembered release");
    const std::size_t signatureEnd = text.find('\n', Tag.size());
    if (signatureEnd == std::string::npos)
        return damaged("not a remembered release");
    const std::size_t signatureStart = Tag.size() + SignatureLine.size();
    const std::string signature = text.substr(signatureStart, signatureEnd - signatureStart);
    const std::string statement = text.substr(signatureEnd + 1);
    std::string reason;
    if (!verifier.Verify(statement, signature, reason))
        return damaged(reason);
    // Signed, so well formed: the maker's tools state nothing else.
    if (statement.compare(0, 19, "korvane-release-v1\n") != 0 || LineValue(statement, "sku") != key.id)
        return damaged("the statement is of another product");
    const std::string version = LineValue(statement, "version");
    if (ParseVersion(version) == 0)
        return damaged("its version does not read");
    return version;
}

bool InstalledRelease::AllowsStep(const std::string& installed, const std::string& offered,
                                  const std::string& stepDownFrom)
{
    if (!IsOlderVersion(offered, installed))
        return true;
    return !stepDownFrom.empty() && ParseVersion(stepDownFrom) != 0 && !IsOlderVersion(stepDownFrom, installed);
}
}
