#include "updatemanager/src/ResourcesRequest.h"

#include "common/CLog.h"
#include "common/stlutils.h"
#include "updatemanager/src/HttpDownload.h"

#include <Poco/Exception.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace Korvane::UpdateManager
{
namespace
{
const char* const Channel = "web";

void DumpReceived(const std::string& text)
{
    if (CLog::Instance()->isEnabled(Channel, LOG_DEBUG))
        CLog::Instance()->log(Channel, LOG_DEBUG, "Received:\n", text);
}
}

std::string BuildResourcesUrl(const std::string& server, const std::string& type,
                              const std::vector<std::string>& ids, const std::string& platform,
                              const std::string& version)
{
    return server + "/api/resources/" + type + "/" + stlutils::join(ids.begin(), ids.end(), ";") + "/" + platform +
           "/" + version;
}

bool HttpDownload::GetResources(const std::string& url, const Headers& headers, boost::property_tree::ptree& answer)
{
    try
    {
        request(url, headers);
    }
    catch (const std::exception& e)
    {
        // Only the URI parser throws out of request: a malformed address is
        // as unreachable as a server that does not answer.
        const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
        CLog::Instance()->log(Channel, LOG_ERROR, "Error connecting to ", RedactedUrl(url), ": ",
                              poco != nullptr ? poco->displayText() : std::string(e.what()));
        accepted = false;
        status = HttpDownloadStatus::ConnectionFailed;
        return false;
    }
    if (!accepted)
        return false;

    std::stringstream body;
    while (hasMore())
        readChunk(body);

    switch (status)
    {
    case HttpDownloadStatus::Complete:
        try
        {
            boost::property_tree::read_json(body, answer);
            return true;
        }
        catch (const boost::property_tree::json_parser_error& e)
        {
            CLog::Instance()->log(Channel, LOG_ERROR, "Invalid json format Response: ", e.what());
        }
        catch (...)
        {
            CLog::Instance()->log(Channel, LOG_ERROR, "Fatal error reading json response.");
        }
        DumpReceived(body.str());
        return false;
    case HttpDownloadStatus::Interrupted:
        CLog::Instance()->log(Channel, LOG_ERROR, "Failed to get resources, connection interrupted.");
        return false;
    default:
        CLog::Instance()->log(Channel, LOG_ERROR, "Failed to get resources. Unknown error.");
        return false;
    }
}
}
