#include "releasechange/CombinedLogFormat.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>

namespace Korvane::Releases
{
std::optional<LogRequest> CombinedLogFormat::Parse(const std::string& text) const
{
    const std::size_t addressEnd = text.find(' ');
    const std::size_t open = text.find(" [");
    const std::size_t close = open == std::string::npos ? open : text.find("] \"", open);
    if (addressEnd == 0 || close == std::string::npos)
        return std::nullopt;
    const std::string logged = text.substr(open + 2, close - open - 2);
    Poco::DateTime time;
    int zone = 0;
    if (!HasShape(logged, "99/aaa/9999:99:99:99 +9999") ||
        !Poco::DateTimeParser::tryParse("%d/%b/%Y:%H:%M:%S %Z", logged, time, zone))
        return std::nullopt;
    time.makeUTC(zone);
    const std::size_t requestStart = close + 3;
    const std::size_t requestEnd = text.find('"', requestStart);
    if (requestEnd == std::string::npos)
        return std::nullopt;
    const std::string rest = text.substr(requestEnd + 1);
    if (rest.size() < 4 || rest[0] != ' ' || rest.find_first_not_of("0123456789", 1) != 4)
        return std::nullopt;
    LogRequest request;
    request.clientAddress = text.substr(0, addressEnd);
    request.time = time.timestamp();
    request.status = std::stoi(rest.substr(1, 3));
    // A request line that is not "METHOD TARGET PROTOCOL" (nginx logs what a
    // bad client sent) leaves method and target empty.
    const std::string line = text.substr(requestStart, requestEnd - requestStart);
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    if (firstSpace != std::string::npos && lastSpace != firstSpace)
    {
        request.method = line.substr(0, firstSpace);
        request.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    }
    return request;
}
} // namespace Korvane::Releases
