#pragma once

#include "updatemanager/src/verify/ReleaseStatement.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvane::Releases
{
// How the updater starts a published installer for a silent install: with
// the words of the kind its content shows, or with the maker's own.
struct SilentStart
{
    // What the release carries; empty: the updater's default ("/VERYSILENT",
    // msiexec's "/qn /norestart" for a package).
    std::string words;
    // For the maker: the kind recognised and the words it will get.
    std::string description;

    // file: the installer as published; given: --silent-args, empty when not
    // given, which replaces the words of a recognised kind. Throws
    // std::runtime_error for words given to a zip archive, which is unpacked.
    static SilentStart Choose(const boost::filesystem::path& file, UpdateManager::ReleaseStatement::Kind kind,
                              const std::string& given);
};
} // namespace Korvane::Releases
