// The confirm file beside a downloaded installer, read back as the manager
// does when it decides an installer's status and when the install thread
// picks how to install it.
#include "common/platform/TextConversion.h"
#include "fuzz/support/FuzzSandbox.h"
#include "updatemanager/src/install/Installer.h"
#include "updatemanager/src/product/ProductStatus.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Korvane::UpdateManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string folder = Korvane::Fuzz::FreshFolder("confirm");
    const std::string installerPath = folder + "setup.exe";
    const uint8_t installerBytes[] = {'M', 'Z', 0, 0};
    Korvane::Fuzz::WriteFile(installerPath, installerBytes, sizeof installerBytes);
    Korvane::Fuzz::WriteFile(installerPath + ".confirm", data, size);

    Installer installer;
    installer.filePath = Korvane::Platform::FromUtf8(installerPath);
    (void)installer.ReadConfirmedSize();
    (void)installer.InstallerExtension();
    installer.status.store(StatusUnknown);
    installer.UpdateStatus("0.0", "1.0");
    return 0;
}
