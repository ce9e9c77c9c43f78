#include "publishrelease/ExportMemory.h"

#include "publishrelease/StaticExport.h"
#include "releasechange/ProductLock.h"
#include "releasefolder/AtomicFile.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Korvane::Releases
{
void ExportMemory::Remember(const ReleaseFolder& folder, const fs::path& output, const std::string& publicUrl,
                            const std::string& listen)
{
    Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
    object.set("folder", fs::absolute(output).lexically_normal().string());
    object.set("public_url", publicUrl);
    object.set("listen", listen);
    std::ostringstream text;
    object.stringify(text, 2);
    text << '\n';
    AtomicFile::Write(folder.Root() / kFile, text.str());
}

bool ExportMemory::Rewrite(const ReleaseFolder& folder, std::ostream& out, std::ostream& errors)
{
    const fs::path file = folder.Root() / kFile;
    if (!fs::exists(fs::symlink_status(file)))
        return true;
    std::string where = "the export";
    try
    {
        std::ifstream in(file.string(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in && !in.eof())
            throw std::runtime_error("cannot read " + file.string());
        const Poco::JSON::Object::Ptr object =
            Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
        const std::string output = object->getValue<std::string>("folder");
        if (output.empty())
            throw std::runtime_error(file.string() + " names no folder");
        where = "the export at " + output;
        // One rewrite at a time, each reading the records afresh: the last
        // one switched in holds every change made before it.
        const ProductLock lock(folder.Root());
        const StaticExport exporter(folder, object->getValue<std::string>("public_url"),
                                    object->getValue<std::string>("listen"));
        const int answers = exporter.Write(output);
        out << "rewrote the export at " << output << ": " << answers << " answers\n";
        return true;
    }
    catch (const Poco::Exception& e)
    {
        errors << "publish-release: cannot rewrite " << where << ": " << file.string()
               << " is unreadable (" << e.displayText() << "); run --export again\n";
    }
    catch (const std::exception& e)
    {
        errors << "publish-release: cannot rewrite " << where << ": " << e.what() << "; run --export again\n";
    }
    return false;
}
} // namespace Korvane::Releases
