#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::UpdateManager
{
// What the maker signs for one release. Its bytes are fixed (and documented
// for makers' own servers) so that the signing tool and the updater agree:
//
//   korvane-release-v1\n
//   sku=SKU\n
//   version=VERSION\n
//   kind=program|zip|msi\n
//   size=SIZE\n
//   sha256=SHA256\n
//
// SIZE is decimal without leading zeros, SHA256 64 lower-case hex digits.
// The kind is what the updater does with the file: unpack a zip archive,
// install a Windows Installer package with msiexec, or run a program, so a
// signed file cannot be replayed as another kind.
struct ReleaseStatement
{
    enum class Kind
    {
        Program,
        Zip,
        Msi
    };

    std::string sku;
    std::string version;
    Kind kind = Kind::Program;
    uint64_t size = 0;
    std::string sha256;

    // The statement's bytes; empty when a field cannot be stated: an SKU or
    // version that is empty or holds anything but printable ASCII without
    // spaces, a size of 0, or a SHA-256 that is not 64 lower-case hex digits.
    std::string Bytes() const;

    static const char* KindName(Kind kind);
    // "program", "zip" or "msi"; nothing for any other text.
    static std::optional<Kind> ParseKind(const std::string& name);
    // How the install thread treats a file with this extension (the exact
    // ".zip" is unpacked, ".msi" in any case installed by msiexec, everything
    // else run).
    static Kind KindOfExtension(const std::string& extension);
};
}
