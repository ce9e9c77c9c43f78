// The scanner definition file: products, macros and their version rules.
#include "common/CException.h"
#include "common/platform/TextConversion.h"
#include "fuzz/support/FuzzSandbox.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Korvane;
using namespace Korvane::UpdateManager;

namespace
{
// No registry: every value read fails, as on a system without one.
class NoRegistry : public Platform::IRegistry
{
public:
    bool ReadString(Platform::RegistryRoot, const std::wstring&, const std::wstring&, Platform::RegistryView,
                    std::string&) const override
    {
        return false;
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const std::string path = Fuzz::SandboxFolder() + "scanner.json";
    static const NoRegistry registry;
    Fuzz::WriteFile(path, data, size);

    // Folders inside the sandbox, so that no rule names a real program.
    PathMacroSources sources;
    sources.knownFolder = [](KnownFolder, std::string& folder) {
        folder = Fuzz::SandboxFolder() + "known";
        return true;
    };
    sources.environment = [](const std::string&) { return std::string(); };

    Scanner scanner("windows", registry, sources);
    try
    {
        if (!scanner.LoadDefinition(Platform::FromUtf8(path)))
            return 0;
    }
    catch (const CException&)
    {
        // An element naming a macro the file lacks: the caller's to report.
    }
    for (const LocalProductInfo& product : scanner.Products())
        (void)scanner.KnowsProduct(product.key);
    return 0;
}
