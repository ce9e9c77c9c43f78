#pragma once

#include <string>
#include <vector>

namespace Korvane::Test
{
// unshare's words for a private mount namespace (as root, or through a user
// namespace where that is allowed), or empty when this process may not make one.
std::vector<std::string> MountNamespaceWords();
}
