#pragma once

#include "releasefolder/ReleaseSigningKey.h"

#include <boost/filesystem/path.hpp>

namespace Korvane::Releases
{
// A new signing key pair on disk: FOLDER/release-key.pem, the private key,
// readable only by its owner (0600 from its creation on), and
// FOLDER/release-key.pub, the public key's text and a line feed.
class KeyPairFiles
{
public:
    // Makes the key and both files; never replaces an existing key. Throws
    // std::runtime_error on failure.
    static ReleaseSigningKey Create(const boost::filesystem::path& folder);

private:
    // Creates file (never replacing one) with mode and writes content to disk.
    static void WriteNew(const boost::filesystem::path& file, const std::string& content, unsigned mode);
};
} // namespace Korvane::Releases
