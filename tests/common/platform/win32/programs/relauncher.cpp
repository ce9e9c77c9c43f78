// Replaces itself by the program named in its first argument, handing on its
// arguments from that one on, the way the updater relaunches a product. Exits
// with 1 when the program cannot be started.
#include "common/platform/CommandLineWords.h"
#include "common/platform/Process.h"

int main()
{
    const std::vector<std::string> words = Korvane::Platform::CommandLineWords();
    if (words.size() < 2)
        return 2;
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    Korvane::Platform::ExecReplace(arguments.front(), arguments);
    return 1;
}
