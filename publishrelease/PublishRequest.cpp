#include "publishrelease/PublishRequest.h"

#include "publishrelease/RolloutOptions.h"
#include "releasefolder/ReleaseFolder.h"
#include "releasefolder/SafeName.h"
#include "releasefolder/Utf8Text.h"
#include "updatemanager/src/install/SilentWords.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
constexpr std::streamsize kMaxReleaseNotes = 1 << 20;

void RequireSafe(const std::string& option, const std::string& value)
{
    if (!IsSafeName(value))
        throw std::invalid_argument("--" + option + " '" + value +
                                    "' must be 1 to 128 letters, digits, '.', '_', '-' or '+', not starting with '.'");
}

// The updater reads a bound as up to three dot-separated 16-bit numbers and
// counts a release with an unreadable bound as unsupported everywhere.
void RequireBound(const std::string& option, const std::string& value)
{
    if (value.empty())
        return;
    std::istringstream pieces(value);
    std::string piece;
    int count = 0;
    bool valid = value.back() != '.';
    while (valid && std::getline(pieces, piece, '.'))
    {
        valid = ++count <= 3 && !piece.empty() && piece.size() <= 5 &&
                piece.find_first_not_of("0123456789") == std::string::npos && std::stoul(piece) <= 65535;
    }
    if (!valid)
        throw std::invalid_argument("--" + option + " '" + value + "' must read MAJOR[.MINOR[.SERVICEPACK]]");
}

// Every text goes into the record as it is; the record must stay readable.
void RequireUtf8(const std::string& option, const std::string& value)
{
    if (!IsUtf8(value))
        throw std::invalid_argument("--" + option + " is not UTF-8 text");
}

// A bound as the updater compares it: missing parts count as 0.
std::vector<unsigned long> BoundParts(const std::string& value)
{
    std::vector<unsigned long> parts(3, 0);
    std::istringstream pieces(value);
    std::string piece;
    for (std::size_t i = 0; i < parts.size() && std::getline(pieces, piece, '.'); ++i)
        parts[i] = std::stoul(piece);
    return parts;
}

std::string ReadNotes(const std::string& path)
{
    if (fs::is_directory(path))
        throw std::invalid_argument("--release-notes: " + path + " is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read the release notes file " + path);
    std::string text(static_cast<std::size_t>(kMaxReleaseNotes) + 1, '\0');
    in.read(&text[0], kMaxReleaseNotes + 1);
    if (in.gcount() > kMaxReleaseNotes)
        throw std::invalid_argument("the release notes file " + path + " is larger than 1 MiB");
    if (in.bad())
        throw std::invalid_argument("cannot read the release notes file " + path);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!IsUtf8(text))
        throw std::invalid_argument("--release-notes: the file " + path + " is not UTF-8 text");
    return text;
}
} // namespace

PublishRequest PublishRequest::FromOptions(const CommandLineOptions& options)
{
    PublishRequest request;
    request.sku = options.Value("sku");
    RequireSafe("sku", request.sku);
    request.productId = options.Value("product-id");
    if (!request.productId.empty())
        RequireSafe("product-id", request.productId);
    request.name = options.Value("name", request.sku);
    RequireUtf8("name", request.name);
    request.type = options.Value("type", "soft");
    RequireSafe("type", request.type);
    request.channel = options.Value("channel", kDefaultChannel);
    RequireSafe("channel", request.channel);

    request.installer = options.Value("installer");
    if (request.installer.empty())
        throw std::invalid_argument("--installer FILE is required");
    boost::system::error_code error;
    const fs::file_status status = fs::status(request.installer, error);
    if (error || !fs::exists(status) || fs::is_directory(status) || status.type() == fs::character_file ||
        status.type() == fs::block_file)
        throw std::invalid_argument("the installer " + request.installer + " is not a file");
    if (fs::is_regular_file(status) && fs::file_size(request.installer, error) == 0)
        throw std::invalid_argument("the installer " + request.installer + " is empty");
    const std::string fileName = fs::path(request.installer).filename().string();
    if (!IsSafeName(fileName))
        throw std::invalid_argument("the installer's file name '" + fileName +
                                    "' must be letters, digits, '.', '_', '-' or '+': rename it before publishing");

    request.version = options.Value("version");
    if (options.Has("version") && !IsReleaseVersion(request.version))
        throw std::invalid_argument("--version '" + request.version +
                                    "' must be two to four dot-separated numbers, above 0.0");

    request.patches = PatchSettings::FromOptions(options);
    request.platformMinVersion = options.Value("platform-min");
    RequireBound("platform-min", request.platformMinVersion);
    request.platformMaxVersion = options.Value("platform-max");
    RequireBound("platform-max", request.platformMaxVersion);
    if (!request.platformMinVersion.empty() && !request.platformMaxVersion.empty() &&
        BoundParts(request.platformMaxVersion) < BoundParts(request.platformMinVersion))
        throw std::invalid_argument("--platform-min " + request.platformMinVersion + " is above --platform-max " +
                                    request.platformMaxVersion + ": no system would take the release");
    request.platformDisplayVersion = options.Value("platform-display");
    RequireUtf8("platform-display", request.platformDisplayVersion);
    if (options.Has("release-notes"))
        request.releaseNotesHtml = ReadNotes(options.Value("release-notes"));

    const std::pair<const char*, const char*> links[] = {{"product-page", "product_page"},
                                                         {"faq", "faq_page"},
                                                         {"buy", "buy"},
                                                         {"product-resources", "product_resources"}};
    for (const auto& [option, member] : links)
        if (options.Has(option))
        {
            request.links[member] = options.Value(option);
            RequireUtf8(option, request.links[member]);
        }
    if (options.Has("silent-args"))
    {
        request.silentArgs = options.Value("silent-args");
        const std::string problem = UpdateManager::SilentWords::Problem(request.silentArgs);
        if (!problem.empty())
            throw std::invalid_argument("--silent-args " + problem + ": give the installer's words on one line, at most " +
                                        std::to_string(UpdateManager::SilentWords::MaxCharacters) + " characters");
    }
    request.replace = options.Has("replace");
    // A signed line holds printable ASCII only.
    if (options.Has("signing-key") && std::any_of(request.silentArgs.begin(), request.silentArgs.end(), [](char c) {
            return static_cast<unsigned char>(c) > 0x7E;
        }))
        throw std::invalid_argument("--silent-args of a signed release must be ASCII text");
    request.signingKey = options.Value("signing-key");
    if (options.Has("signing-key") && request.signingKey.empty())
        throw std::invalid_argument("--signing-key needs the key's file");
    request.allowUnsigned = options.Has("unsigned");
    if (request.allowUnsigned && options.Has("signing-key"))
        throw std::invalid_argument("--unsigned and --signing-key do not go together");
    request.rollout = RolloutOptions::Plan(options, false);
    request.haltRule = HaltRule::FromOptions(options.Value("halt-above"), options.Value("halt-after"),
                                             options.Value("halt-confidence"));
    return request;
}
} // namespace Korvane::Releases
