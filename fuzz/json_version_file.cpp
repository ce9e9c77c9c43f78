// A JSON version file read by the scanner's JSON version finder.
#include "common/platform/TextConversion.h"
#include "fuzz/support/FuzzSandbox.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const std::string path = Korvane::Fuzz::SandboxFolder() + "version.json";
    Korvane::Fuzz::WriteFile(path, data, size);

    const Korvane::UpdateManager::JsonVersionFinder finder(Korvane::Platform::FromUtf8(path));
    std::string version;
    bool fileExists = false;
    (void)finder.FindVersion(version, fileExists);
    return 0;
}
