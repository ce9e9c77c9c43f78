#include "publishrelease/NginxServerBlock.h"

#include "korvane/AffinityHeader.h"
#include "korvane/BucketHeader.h"
#include "publishrelease/RolloutExport.h"
#include "releasechange/InstallReport.h"
#include "releasefolder/ReleaseFolder.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Korvane::Releases
{
namespace
{
const char* const kDollarVariable = "korvane_dollar";

// A path as one quoted nginx string. nginx reads "$name" in any string as a
// variable and has no escape for a literal '$': it comes from a variable that
// holds one. Control characters cannot be written at all.
std::string QuotedPath(const std::string& path, bool& needsDollar)
{
    std::string quoted = "\"";
    for (const char c : path)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw std::runtime_error("nginx cannot serve from " + path + ": it holds a control character");
        if (c == '$')
        {
            quoted += std::string("${") + kDollarVariable + "}";
            needsDollar = true;
        }
        else
        {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
    }
    return quoted + "\"";
}

void RequireListen(const std::string& listen)
{
    const bool plain = !listen.empty() && std::all_of(listen.begin(), listen.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string(".:[]*-_").find(c) != std::string::npos;
    });
    if (!plain)
        throw std::runtime_error("--listen '" + listen + "' must be ADDRESS:PORT or PORT");
}
} // namespace

std::string NginxServerBlock::HeaderVariable(const std::string& headerName)
{
    std::string variable = "$http_";
    for (const char c : headerName)
        variable += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return variable;
}

std::string NginxServerBlock::Text(const std::string& exportRoot, const std::string& listen)
{
    const std::string header = HeaderVariable(kAffinityHeaderName);
    const std::string bucket = HeaderVariable(kBucketHeaderName);
    const std::string rollout = std::string("/") + RolloutExport::kFolder + "/";
    const std::string fallback = kDefaultChannel;
    bool needsDollar = false;
    const std::string root = QuotedPath(exportRoot, needsDollar);
    RequireListen(listen);
    const std::string dollar =
        needsDollar ? std::string("geo $") + kDollarVariable + " {\n    default \"$\";\n}\n\n" : std::string();
    // A safe name (SafeName.h) as an nginx regular expression.
    const std::string safeName = "[A-Za-z0-9_+-][A-Za-z0-9._+-]{0,127}";
    return "# Written by publish-release --export. Include it inside nginx's http block.\n"
           "# The affinity header picks the channel folder; a missing or unknown\n"
           "# channel, or a product the channel lacks, gets the " +
           fallback +
           " channel.\n" +
           dollar + "map " +
           header +
           " $korvane_channel {\n"
           "    default \"" +
           fallback +
           "\";\n"
           "    \"~^" +
           safeName + "$\" " +
           header +
           ";\n"
           "}\n"
           "\n"
           "# The rollout bucket (0-999, written plainly) as its group of ten; anything\n"
           "# else is no bucket.\n"
           "map " +
           bucket +
           " $korvane_bucket_group {\n"
           "    default \"none\";\n"
           "    \"~^[0-9]$\" \"0\";\n"
           "    \"~^([1-9])[0-9]$\" \"$1\";\n"
           "    \"~^([1-9][0-9])[0-9]$\" \"$1\";\n"
           "}\n"
           "\n"
           "server {\n"
           "    listen " +
           listen +
           ";\n"
           "    server_name _;\n"
           "    root " +
           root +
           ";\n"
           "    autoindex off;\n"
           "    # The root is a link that each export replaces; nothing beneath it may be one.\n"
           "    disable_symlinks on from=$document_root;\n"
           "    server_tokens off;\n"
           "    large_client_header_buffers 4 8k;\n"
           "    client_header_timeout 15s;\n"
           "    send_timeout 30s;\n"
           "    max_ranges 1;\n"
           "    error_page 400 /errors/400.json;\n"
           "    error_page 403 /errors/403.json;\n"
           "    error_page 404 /errors/404.json;\n"
           "    error_page 405 /errors/405.json;\n"
           "\n"
           "    # GET and HEAD only, whatever the path, as resources-server.\n"
           "    if ($request_method !~ ^(GET|HEAD)$) {\n"
           "        return 405;\n"
           "    }\n"
           "\n"
           "    # One id: its answer, or the empty answer resources-server gives for an\n"
           "    # id or type it does not know. A range of an answer gets all of it.\n"
           "    # A bucket group inside a product's rollout has an answer of its own.\n"
           "    # The headers choose the answer, so nothing may cache it.\n"
           "    location ~ \"^/api/resources/" +
           safeName + "/" + safeName +
           "/windows/latest$\" {\n"
           "        default_type application/json;\n"
           "        max_ranges 0;\n"
           "        etag off;\n"
           "        if_modified_since off;\n"
           "        add_header Cache-Control \"no-store\";\n"
           "        add_header Vary \"" +
           kAffinityHeaderName + ", " + kBucketHeaderName +
           "\";\n"
           "        try_files " +
           rollout + "$korvane_channel/$korvane_bucket_group$uri /answers/$korvane_channel$uri " + rollout +
           fallback + "/$korvane_bucket_group$uri /answers/" + fallback + "$uri /" + kEmptyAnswerFile +
           " =404;\n"
           "    }\n"
           "    # Install reports: the empty answer; their counts come from the access log\n"
           "    # (publish-release --tally).\n"
           "    location = " + std::string(InstallReport::kPath) + " {\n"
           "        add_header Cache-Control \"no-store\";\n"
           "        return 204;\n"
           "    }\n"
           "    location /installers/ {\n"
           "        try_files $uri =404;\n"
           "        types { }\n"
           "        default_type application/octet-stream;\n"
           "    }\n"
           "    location /errors/ {\n"
           "        internal;\n"
           "        default_type application/json;\n"
           "    }\n"
           "    location = /errors/405.json {\n"
           "        internal;\n"
           "        default_type application/json;\n"
           "        add_header Allow \"GET, HEAD\" always;\n"
           "    }\n"
           "    location / {\n"
           "        return 404;\n"
           "    }\n"
           "}\n";
}
} // namespace Korvane::Releases
