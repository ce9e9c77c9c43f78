#include "updatemanager/src/scanner/JsonVersionFinder.h"

#include "common/CLog.h"
#include "updatemanager/src/parse/BoundedJson.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace Korvane::UpdateManager
{
JsonVersionFinder::JsonVersionFinder(std::wstring path) : FileVersionFinder(std::move(path))
{
}

bool JsonVersionFinder::FindVersion(std::string& version, bool& fileExists) const
{
    const std::string narrowPath = NarrowPath();
    fileExists = Exists(narrowPath);
    if (!fileExists)
        return false;

    try
    {
        boost::property_tree::ptree tree;
        ReadBoundedJsonFile(narrowPath, tree);
        // An empty text still replaces the caller's version: it tells the set
        // that the file was read.
        version = tree.get_child(boost::property_tree::ptree::path_type("version", '\0')).data();
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        CLog::Instance()->log("update_manager", LOG_WARNING, "Bad json syntax in file '", narrowPath,
                              "': ", error.what());
        return false;
    }

    const bool found = !version.empty();
    if (found)
        CLog::Instance()->log("update_manager", LOG_DEBUG, "JsonVersion: Found version ", version, " for item ",
                              narrowPath);
    return found;
}
}
