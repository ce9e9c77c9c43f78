#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/interprocess/sync/file_lock.hpp>

namespace Korvane::Releases
{
// Serialises publishers of one product and channel: two publishes at once
// would each keep the same previous release and lose the other's.
class ProductLock
{
public:
    // Creates the product folder and its hidden ".lock" file, then waits for
    // the lock. Throws std::runtime_error when the lock file cannot be made.
    explicit ProductLock(const boost::filesystem::path& productFolder);
    ~ProductLock();
    ProductLock(const ProductLock&) = delete;
    ProductLock& operator=(const ProductLock&) = delete;

private:
    boost::interprocess::file_lock lock;
};
} // namespace Korvane::Releases
