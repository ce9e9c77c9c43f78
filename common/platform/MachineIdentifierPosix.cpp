/*
 * Reads /etc/machine-id into a bounded buffer and passes on only what UsableMachineIdentifier
 * accepts.
 */
#include "common/platform/MachineIdentifier.h"

#include <fstream>

namespace Korvane::Platform
{
bool ReadMachineIdentifier(std::string& identifier)
{
    std::ifstream in("/etc/machine-id", std::ios::binary);
    if (!in)
        return false;
    // Anything longer than a usable identifier is not one.
    std::string text(512, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, not badbit, so it passes.
    if (in.bad())
        return false;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!UsableMachineIdentifier(text))
        return false;
    identifier = text;
    return true;
}
}
