#pragma once

#include "common/LogSink.h"

#include <boost/filesystem/fstream.hpp>

#include <mutex>
#include <string>

// A log sink that appends every line to a file, flushed line by line so that
// a crash or an exec loses nothing already logged.
class LogFile : public LogSink
{
public:
    // path is UTF-8. IsOpen tells whether the file could be opened.
    explicit LogFile(const std::string& path);

    bool IsOpen() const { return out.is_open() && out.good(); }
    void Write(const std::string& line) override;

private:
    std::mutex guard;
    boost::filesystem::ofstream out;
};
