#include "publishrelease/NginxServerBlock.h"

#include "korvane/AffinityHeader.h"
#include "releasefolder/ReleaseFolder.h"

#include <cctype>

namespace Korvane::Releases
{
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
    const std::string fallback = kDefaultChannel;
    return "# Written by publish-release --export. Include it inside nginx's http block.\n"
           "# The affinity header picks the channel folder; a missing or unknown\n"
           "# channel, or a product the channel lacks, gets the " +
           fallback +
           " channel.\n"
           "map " +
           header +
           " $korvane_channel {\n"
           "    default \"" +
           fallback +
           "\";\n"
           "    \"~^[A-Za-z0-9_+-][A-Za-z0-9._+-]{0,127}$\" " +
           header +
           ";\n"
           "}\n"
           "\n"
           "server {\n"
           "    listen " +
           listen +
           ";\n"
           "    server_name _;\n"
           "    root \"" +
           exportRoot +
           "\";\n"
           "    autoindex off;\n"
           "    disable_symlinks on;\n"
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
           "    location /api/resources/ {\n"
           "        limit_except GET { deny all; }\n"
           "        default_type application/json;\n"
           "        try_files /answers/$korvane_channel$uri /answers/" +
           fallback +
           "$uri =404;\n"
           "    }\n"
           "    location /installers/ {\n"
           "        limit_except GET { deny all; }\n"
           "        try_files $uri =404;\n"
           "        types { }\n"
           "        default_type application/octet-stream;\n"
           "    }\n"
           "    location /errors/ {\n"
           "        internal;\n"
           "        default_type application/json;\n"
           "    }\n"
           "    location / {\n"
           "        return 404;\n"
           "    }\n"
           "}\n";
}
} // namespace Korvane::Releases
