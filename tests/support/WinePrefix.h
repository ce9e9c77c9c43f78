#pragma once

#include "tests/support/TempDir.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace Korvane::Test
{
// A throwaway Wine prefix with a home folder of its own (Wine links the
// user's Downloads and other folders into HOME), booted and served by a
// persistent wineserver until the destructor ends it. Programs run with the
// loader given (wine for 32-bit programs, wine64 for 64-bit ones).
class WinePrefix
{
public:
    WinePrefix(std::string loader, const std::string& display);
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // The whole environment for a Windows program of this prefix.
    const std::vector<std::string>& Environment() const { return environment; }
    const std::string& Loader() const { return loader; }
    // C:\ of the prefix, on the Linux side.
    boost::filesystem::path DriveC() const;
    // The prefix user's Downloads folder, on the Linux side.
    boost::filesystem::path Downloads() const;
    // A Linux path as Windows programs of the prefix name it (through Z:).
    static std::string WindowsPath(const boost::filesystem::path& path);
    // A REG_SZ value in the registry's 32- or 64-bit view; empty when there
    // is none.
    std::string RegistryText(const std::string& key, const std::string& name, int view) const;

private:
    void RunTool(const std::vector<std::string>& words) const;

    std::string loader;
    TempDir dir;
    std::vector<std::string> environment;
};
}
