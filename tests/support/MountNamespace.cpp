#include "tests/support/MountNamespace.h"

#include "tests/support/CapturedChildProcess.h"

namespace Korvane::Test
{
std::vector<std::string> MountNamespaceWords()
{
    for (std::vector<std::string> words :
         {std::vector<std::string>{"--mount", "--propagation", "private"},
          std::vector<std::string>{"--user", "--map-root-user", "--mount", "--propagation", "private"}})
    {
        std::vector<std::string> probe = words;
        probe.push_back("true");
        if (CapturedChildProcess::Run("/usr/bin/unshare", probe).first == 0)
            return words;
    }
    return {};
}
}
