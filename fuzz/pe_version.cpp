// The file version of a Windows executable, read from its bytes.
#include "common/platform/PeVersionReader.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::istringstream image(std::string(reinterpret_cast<const char*>(data), size));
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    (void)Korvane::Platform::ReadPeFileVersion(image, fileVersionMS, fileVersionLS);
    return 0;
}
