// A patch applied to the kept installer. Beyond the sanitizers' findings, the
// run aborts when the rebuilt file is anything but exactly the announced size
// (or absent after a failure), or when anything else appears in its folder.
#include "fuzz/support/FuzzSandbox.h"
#include "updatemanager/src/delta/PatchApplier.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sfs = std::filesystem;
using Korvane::UpdateManager::PatchApplier;

namespace
{
// The kept installer, 64 KiB. The seed exact.bin rebuilds from it a
// 66000-byte target (400 bytes rewritten at 1000 and a 464-byte tail added),
// made with zstd -19 --long=27 --patch-from.
std::string Reference()
{
    std::string reference(65536, '\0');
    for (std::size_t i = 0; i < reference.size(); ++i)
        reference[i] = static_cast<char>((i * 7 + i / 13) % 256);
    return reference;
}

[[noreturn]] void Broken(const std::string& what)
{
    std::fprintf(stderr, "patch application: %s\n", what.c_str());
    std::abort();
}
}

// Input: two bytes that set the announced size near the seeds' 66000 bytes,
// then the patch.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const uint64_t announced = 65000 + (data[0] | (data[1] << 8)) % 2048;
    const sfs::path root = Korvane::Fuzz::FreshFolder("patch");
    static const std::string reference = Reference();
    Korvane::Fuzz::WriteFile((root / "kept").string(), reinterpret_cast<const uint8_t*>(reference.data()),
                             reference.size());
    Korvane::Fuzz::WriteFile((root / "patch").string(), data + 2, size - 2);
    const sfs::path output = root / "setup.exe";

    const std::string failure = PatchApplier::Apply((root / "kept").string(), (root / "patch").string(),
                                                    output.string(), announced);
    std::error_code error;
    if (failure.empty())
    {
        if (sfs::file_size(output, error) != announced || error)
            Broken("applied, but not the announced size");
    }
    else if (sfs::exists(output, error))
        Broken("failed (" + failure + "), but the output stays");
    for (const auto& entry : sfs::directory_iterator(root))
    {
        const std::string name = entry.path().filename().string();
        if (name != "kept" && name != "patch" && name != "setup.exe")
            Broken("wrote " + name);
    }
    return 0;
}
