#include "updatemanager/src/ProductDescription.h"

#include "common/SystemPath.h"
#include "common/CLog.h"
#include "common/Resources.h"
#include "common/platform/TextConversion.h"
#include "updatemanager/src/install/SilentWords.h"
#include "updatemanager/src/product/Version.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace fs = boost::filesystem;
using boost::property_tree::ptree;

namespace Korvane::UpdateManager
{
namespace
{
const char* const Channel = "description";
const char* const Where = "Korvane::UpdateManager::ProductDescription::AddResourceServerInfo";

const char* const StyleBlock = "<style type=\"text/css\"> \n"
                               "h1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
                               "li{font-size:18px;} \n"
                               "h3{font-size:20px;}\n"
                               "html{background-color:#f7f7f7;}\n"
                               "p{font-size:18px;}\n"
                               "</style>";

std::string Optional(const ptree& entry, const std::string& path)
{
    return entry.get<std::string>(path, std::string());
}

// Unsigned decimal with optional surrounding white space; 0 for anything else.
uint64_t ParseSize(const std::string& text)
{
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isSpace(text[first]))
        ++first;
    while (last > first && isSpace(text[last - 1]))
        --last;
    if (first == last || text[first] < '0' || text[first] > '9')
        return 0;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + first, text.data() + last, value);
    return error == std::errc() && end == text.data() + last ? value : 0;
}

bool IsTrue(const std::string& text)
{
    return text == "true" || text == "1";
}

// Folder part of a path: trailing separators dropped, then cut at the last
// "/" or "\"; empty when there is none.
std::string ParentOf(std::string path)
{
    path.erase(path.find_last_not_of("/\\") + 1);
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string PlainQuotes(const std::string& utf8)
{
    std::wstring text = Platform::FromUtf8(utf8);
    for (wchar_t& c : text)
    {
        if (c == 0x201C || c == 0x201D)
            c = L'"';
        else if (c == 0x2018 || c == 0x2019)
            c = L'\'';
    }
    return Platform::ToUtf8(text);
}

// One piece of a platform bound, read as an unsigned 32-bit number would be
// (leading white space and a sign allowed, digits up to the first other
// character) and cut to 16 bits; empty when it is not such a number.
std::optional<uint16_t> ParseBoundPiece(const std::string& piece)
{
    std::size_t pos = 0;
    while (pos < piece.size() && std::isspace(static_cast<unsigned char>(piece[pos])) != 0)
        ++pos;
    bool negative = false;
    if (pos < piece.size() && (piece[pos] == '+' || piece[pos] == '-'))
        negative = piece[pos++] == '-';
    const std::size_t digits = pos;
    uint64_t magnitude = 0;
    for (; pos < piece.size() && piece[pos] >= '0' && piece[pos] <= '9'; ++pos)
    {
        magnitude = magnitude * 10 + static_cast<uint64_t>(piece[pos] - '0');
        if (magnitude > UINT32_MAX)
            return std::nullopt;
    }
    if (pos == digits)
        return std::nullopt;
    const auto value = static_cast<uint32_t>(negative ? 0x100000000ull - magnitude : magnitude);
    return static_cast<uint16_t>(value & 0xFFFFu);
}

// The pieces of a dotted bound; a missing piece is left empty.
bool ParseBound(const std::string& text, std::optional<uint16_t> (&pieces)[3], std::size_t& count)
{
    std::vector<std::string> split;
    std::size_t from = 0;
    for (;;)
    {
        const std::size_t dot = text.find('.', from);
        split.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    count = std::min<std::size_t>(split.size(), 3);
    for (std::size_t i = 0; i < count; ++i)
    {
        pieces[i] = ParseBoundPiece(split[i]);
        if (!pieces[i])
            return false;
    }
    return true;
}
}

bool ProductDescription::AddResourceServerInfo(const ptree& entry)
{
    return AddResourceServerInfo(entry, [] { return Resources::Instance()->GetResourcesFolder(); });
}

bool ProductDescription::AddResourceServerInfo(const ptree& entry, const FolderLookup& resourcesFolder)
{
    std::string newName;
    std::string newPermalink;
    std::string newVersion;
    std::string productPage;
    try
    {
        const std::string sku = entry.get<std::string>("product_sku");
        const std::string id = Optional(entry, "product_id");
        if (key.id != sku && key.id != id)
            return false;
        newName = name.empty() ? entry.get<std::string>("name") : name;
        newPermalink = entry.get<std::string>("permalink");
        newVersion = entry.get<std::string>("version");
        productPage = Optional(entry, "links.product_page.href");
        if (productPage.empty())
            productPage = entry.get<std::string>("resources_site_link");
    }
    catch (const boost::property_tree::ptree_error& e)
    {
        CLog::Instance()->log(Channel, LOG_ERROR, Where, "Parse error: ", e.what());
        return false;
    }
    // Words the installer could not be given whole refuse the release.
    const std::string silentWords = Optional(entry, "silent");
    const std::string silentProblem = silentWords.empty() ? std::string() : SilentWords::Problem(silentWords);
    if (!silentProblem.empty())
    {
        CLog::Instance()->log(Channel, LOG_ERROR, Where, "The release's silent words ", silentProblem);
        return false;
    }

    const std::string notes = Optional(entry, "release_notes_html");
    const std::string notesUrl = notes.empty() ? std::string() : WriteReleaseNotes(notes, resourcesFolder);

    platformMinVersion = Optional(entry, "platform_min_version");
    platformMaxVersion = Optional(entry, "platform_max_version");
    platformDisplayVersion = Optional(entry, "platform_display_version");

    const std::string first64BitVersion = properties.get<std::string>("first_64bit_only", std::string());
    only64Bit = IsTrue(properties.get<std::string>("64bit_only", std::string())) ||
                (!first64BitVersion.empty() && ParseVersion(first64BitVersion) <= ParseVersion(newVersion));
    if (only64Bit && platformDisplayVersion.find("64") == std::string::npos)
        platformDisplayVersion += " 64 bit";

    installerSize = ParseSize(Optional(entry, "size"));
    checksum = Optional(entry, "checksum");
    sha256 = Optional(entry, "sha256");
    releaseKind = Optional(entry, "kind");
    signature = Optional(entry, "signature");
    for (const ReleaseStatement::ExtensionLine& line : ReleaseStatement::ExtensionLines())
        releaseExtensions.*line.value = Optional(entry, line.name);
    extendedSignature = Optional(entry, "signature_v2");
    patches = OfferedPatch::ListFrom(entry);

    name = newName;
    permalink = newPermalink;
    latestVersion = newVersion;
    productPageUrl = productPage;
    buyUrl = Optional(entry, "links.buy.href");
    releaseNotesUrl = notesUrl;
    productResourcesUrl = Optional(entry, "links.product_resources.href");
    faqUrl = Optional(entry, "links.faq_page.href");
    return true;
}

std::string ProductDescription::WriteReleaseNotes(const std::string& notes, const FolderLookup& resourcesFolder) const
{
    const std::string folder = resourcesFolder() + "temp";
    const std::string fileName = key.type + "_" + key.id + ".html";
    // The id comes from outside: it must not lead the page out of its folder.
    if (fileName.find_first_of("/\\") != std::string::npos)
        return std::string();
    try
    {
        const std::string parent = ParentOf(folder);
        if (parent.empty() || !fs::exists(SystemPathFromUtf8(parent)))
            return std::string();
        const fs::path folderPath = SystemPathFromUtf8(folder);
        if (!fs::exists(folderPath))
            fs::create_directory(folderPath);

        const fs::path path = folderPath / SystemPathFromUtf8(fileName);
        fs::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            return std::string();
        out << StyleBlock << "\n\n" << PlainQuotes(notes);
        out.close();
        return "file://" + fs::absolute(path).make_preferred().string();
    }
    catch (const fs::filesystem_error& e)
    {
        CLog::Instance()->log(Channel, LOG_ERROR, Where, e.what(), "\n[LOG] ## ", "dest_dir", " = ", folder);
        return std::string();
    }
}

bool ProductDescription::IsOsSupported() const
{
    return IsOsSupported(OsQuery());
}

bool ProductDescription::IsOsSupported(const OsQuery& os) const
{
    if (only64Bit && !os.is64Bit())
        return false;

    bool result = true;
    std::optional<uint16_t> pieces[3];
    std::size_t count = 0;
    if (!platformMinVersion.empty())
    {
        if (!ParseBound(platformMinVersion, pieces, count))
            return false;
        const auto piece = [&](std::size_t i) -> unsigned { return i < count ? *pieces[i] : 0u; };
        result = os.isVersionAtLeast(Platform::OsVersion{piece(0), piece(1), piece(2)});
    }
    if (!platformMaxVersion.empty())
    {
        if (!ParseBound(platformMaxVersion, pieces, count))
            return false;
        const auto piece = [&](std::size_t i) -> unsigned { return i < count ? *pieces[i] : 0xFFFFu; };
        // A present service pack bound is exclusive from the next one on (65535 wraps to 0).
        const unsigned servicePack = count > 2 ? (piece(2) + 1u) & 0xFFFFu : 0xFFFFu;
        if (result)
            result = !os.isVersionAtLeast(Platform::OsVersion{piece(0), piece(1), servicePack});
    }
    return result;
}
}
