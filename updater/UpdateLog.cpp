#include "updater/UpdateLog.h"

#include "common/CLog.h"
#include "common/LogFile.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace Korvane::Updater
{
namespace
{
// Lives to the end of the process, past the log's own destruction.
std::unique_ptr<LogFile> file;
}

bool UpdateLog::SwitchOn(const std::string& path, std::string& why)
{
    errno = 0;
    auto opened = std::make_unique<LogFile>(path);
    if (!opened->IsOpen())
    {
        why = errno != 0 ? std::strerror(errno) : "it cannot be opened for writing";
        return false;
    }
    file = std::move(opened);
    CLog* log = CLog::Instance();
    for (const char* channel :
         {"update_manager", "download", "install", "web", "description", "init", "external", "timing"})
        log->SetLevelThreshold(channel, LOG_INFO);
    log->SetSink(file.get());
    log->SetSinkOutput(true);
    return true;
}
}
