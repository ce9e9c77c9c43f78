#pragma once

#include <string>
#include <vector>

namespace Korvane::Updater
{
// The release keys compiled into this program (the CMake setting
// KORVANE_RELEASE_KEYS): base64 Ed25519 public keys, empty when the build
// takes unsigned releases. Defined in a source generated per executable.
const std::vector<std::string>& BuiltInReleaseKeys();
}
