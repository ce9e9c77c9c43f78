#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
//
// A release may carry extension lines as well. Their statement is signed
// apart from the one above, which stays what older updaters verify:
//
//   korvane-release-v2\n
//   sku=... sha256=...\n   (the five lines above, as they are)
//   NAME=VALUE\n           (each extension given, in the order of ExtensionLines)
//
// An extension VALUE is printable ASCII, spaces allowed; an empty one is not
// given. The order is fixed: "silent", then "step_down_from".
struct ReleaseStatement
{
    enum class Kind
    {
        Program,
        Zip,
        Msi
    };

    // The optional signed lines; each one is also the answer member of that name.
    struct Extensions
    {
        // The installer's words for a silent start, as a part of a Windows
        // command line.
        std::string silent;
        // The newer version this release is the signed step down from.
        std::string stepDownFrom;

        bool Any() const;
        bool operator==(const Extensions& other) const;
    };
    struct ExtensionLine
    {
        const char* name;
        std::string Extensions::*value;
    };
    // Every extension line in its signed order.
    static const std::vector<ExtensionLine>& ExtensionLines();

    std::string sku;
    std::string version;
    Kind kind = Kind::Program;
    uint64_t size = 0;
    std::string sha256;
    Extensions extensions;

    // The statement's bytes without extensions (the first form above); empty
    // when a field cannot be stated: an SKU or version that is empty or holds
    // anything but printable ASCII without spaces, a size of 0, or a SHA-256
    // that is not 64 lower-case hex digits.
    std::string Bytes() const;
    // The bytes with the extension lines (the second form); empty when there
    // are none, or when Bytes is empty or an extension cannot be stated.
    std::string ExtendedBytes() const;

    static const char* KindName(Kind kind);
    // "program", "zip" or "msi"; nothing for any other text.
    static std::optional<Kind> ParseKind(const std::string& name);
    // How the install thread treats a file with this extension (the exact
    // ".zip" is unpacked, ".msi" in any case installed by msiexec, everything
    // else run).
    static Kind KindOfExtension(const std::string& extension);
};
}
