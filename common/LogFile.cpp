#include "common/LogFile.h"

#include "common/SystemPath.h"

LogFile::LogFile(const std::string& path)
{
    out.open(Korvane::SystemPathFromUtf8(path), std::ios::out | std::ios::app | std::ios::binary);
}

void LogFile::Write(const std::string& line)
{
    std::lock_guard<std::mutex> lock(guard);
    out << line;
    out.flush();
}
