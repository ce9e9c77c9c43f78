#include "updatemanager/src/ResourcesRequest.h"

#include "common/CLog.h"
#include "common/stlutils.h"
#include "updatemanager/src/net/HttpDownload.h"
#include "updatemanager/src/parse/BoundedJson.h"

#include <Poco/Exception.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace Korvane::UpdateManager
{
namespace
{
const char* const Channel = "web";
// A description of every product of one type is a few kilobytes; no real
// answer comes near this.
constexpr std::size_t MaxAnswerSize = 4 * 1024 * 1024;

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
    // The message thread waits for this: a server that sends slowly gets a
    // few time-outs' worth for the whole answer, not one per receive.
    guard->setDeadline(TransferGuard::Clock::now() + ResourcesDeadlineSteps * timeout);
    struct DeadlineEnd
    {
        TransferGuard& guard;
        ~DeadlineEnd() { guard.clearDeadline(); }
    } deadlineEnd{*guard};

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
    bool tooLarge = false;
    while (!tooLarge && hasMore())
    {
        readChunk(body);
        tooLarge = body.tellp() > static_cast<std::streamoff>(MaxAnswerSize);
    }
    if (tooLarge)
    {
        // The rest is never read: the connection goes with it.
        responseStream = nullptr;
        closeSocket();
        status = HttpDownloadStatus::Failed;
    }

    switch (tooLarge ? HttpDownloadStatus::Complete : status)
    {
    case HttpDownloadStatus::Complete:
        try
        {
            ReadBoundedJson(body.str(), answer, MaxAnswerSize);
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
