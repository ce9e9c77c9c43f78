#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Korvane::Fuzz
{
// A folder of the fuzzer's own under the temporary folder ($TMPDIR), made on
// first use and removed when the process ends normally. Ends with "/".
const std::string& SandboxFolder();

// A fresh, empty folder inside the sandbox for one input (removed and made
// again on each call with the same name). Ends with "/".
std::string FreshFolder(const std::string& name);

// Writes the bytes to path (replacing it); aborts when that fails, as the
// fuzzer would otherwise test nothing.
void WriteFile(const std::string& path, const uint8_t* data, std::size_t size);
}
