// Prints the words of its own command line, one per line, so tests can check
// how a started program sees its arguments.
#include "common/platform/CommandLineWords.h"

#include <cstdio>

int main()
{
    for (const std::string& word : Korvane::Platform::CommandLineWords())
        std::printf("%s\n", word.c_str());
    return 0;
}
