#pragma once

#include <string>

namespace Korvane::Platform
{
// The machine's own identifier, as the system keeps it for every program:
// on Windows the MachineGuid value under
// HKLM\SOFTWARE\Microsoft\Cryptography (64-bit view), elsewhere
// /etc/machine-id. Surrounding white space is dropped. False when there is
// none, it cannot be read, or it is empty, longer than 256 bytes, holds a
// control character, or is systemd's "uninitialized".
bool ReadMachineIdentifier(std::string& identifier);

// The check ReadMachineIdentifier applies to what it read; trims text.
bool UsableMachineIdentifier(std::string& text);
}
