#include "releasechange/ProductLock.h"

#include <boost/filesystem/operations.hpp>
#include <boost/interprocess/exceptions.hpp>

#include <fstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
namespace
{
boost::interprocess::file_lock OpenLock(const fs::path& productFolder)
{
    fs::create_directories(productFolder);
    const fs::path file = productFolder / ".lock";
    std::ofstream(file.string(), std::ios::app).close();
    try
    {
        return boost::interprocess::file_lock(file.c_str());
    }
    catch (const boost::interprocess::interprocess_exception& e)
    {
        throw std::runtime_error("cannot lock " + file.string() + ": " + e.what());
    }
}
} // namespace

ProductLock::ProductLock(const fs::path& productFolder) : lock(OpenLock(productFolder))
{
    lock.lock();
}

ProductLock::~ProductLock()
{
    lock.unlock();
}
} // namespace Korvane::Releases
