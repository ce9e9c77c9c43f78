#pragma once

#include "updatemanager/src/product/ProductKey.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvane::UpdateManager
{
// The last installer installed of each product, kept in the user's local
// application data as the reference of the next update's patch. One file a
// product. The folder is untrusted disk: a kept file is hashed again before
// each use, and a cache that cannot be written costs the next patch only.
class InstallerCache
{
public:
    // folder: empty when the user has none; nothing is kept then.
    explicit InstallerCache(boost::filesystem::path folder);
    // The folder under the user's local application data.
    static boost::filesystem::path DefaultFolder();

    // Moves the installed file into the cache, replacing the product's
    // earlier one. False, with a log line, when it could not be kept (the
    // file then stays where it was).
    bool Keep(const ProductKey& key, const boost::filesystem::path& installed) const;
    // The product's kept file (UTF-8), or empty when there is none.
    std::string Find(const ProductKey& key) const;

    boost::filesystem::path PathFor(const ProductKey& key) const;

private:
    boost::filesystem::path folder;
};
}
