#pragma once

#include <cstdint>
#include <string>

namespace Korvane::UpdateManager
{
// "a.b[.c[.d]]" as a.b.c.d packed into 16-bit fields; 0 when unreadable.
uint64_t ParseVersion(const std::string& text);

// Version order: the only way versions are compared.
bool IsOlderVersion(const std::string& version, const std::string& than);
}
