#include "tests/support/TestReleaseKey.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

namespace Korvane::Test
{
// The key whose 32-byte seed is 01 02 ... 20.
const char* const TestReleaseKey::PublicKey = "ebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=";
const char* const TestReleaseKey::Pem = "-----BEGIN PRIVATE KEY-----\n"
                                        "MC4CAQAwBQYDK2VwBCIEIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n"
                                        "-----END PRIVATE KEY-----\n";

Releases::ReleaseSigningKey TestReleaseKey::Key()
{
    return Releases::ReleaseSigningKey::FromPem(Pem, "of the tests");
}

boost::filesystem::path TestReleaseKey::WritePem(const boost::filesystem::path& file)
{
    {
        boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << Pem;
    }
    boost::filesystem::permissions(file, boost::filesystem::owner_read | boost::filesystem::owner_write);
    return file;
}

std::string TestReleaseKey::Sign(const UpdateManager::ReleaseStatement& statement,
                                 const Releases::ReleaseSigningKey& key)
{
    return key.Sign(statement.Bytes());
}
}
