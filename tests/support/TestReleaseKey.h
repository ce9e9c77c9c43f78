#pragma once

#include "releasefolder/ReleaseSigningKey.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvane::Test
{
// The tests' own release signing key. Its public half is compiled into
// updater-test-signed (tests/CMakeLists.txt); it signs nothing but test data.
class TestReleaseKey
{
public:
    static const char* const PublicKey;
    static const char* const Pem;

    static Releases::ReleaseSigningKey Key();
    // Writes the key as PEM (mode 0600) to file and returns file.
    static boost::filesystem::path WritePem(const boost::filesystem::path& file);
    // The base64 signature of statement by key.
    static std::string Sign(const UpdateManager::ReleaseStatement& statement,
                            const Releases::ReleaseSigningKey& key = Key());
};
}
