#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Data the program keeps out of sight in its binary: the trusted CA bundle and
// some fixed texts. The tables are generated at build time from
// updatemanager/cmake/EncipheredTexts.txt and the system's CA bundle by
// updatemanager/cmake/EncipherData.cmake. To add a text, add a "name|text" line
// there and declare the name below.
namespace Korvane::UpdateManager::EncipheredData
{
struct Blob
{
    const unsigned char* bytes;
    std::size_t size;
};

extern const Blob caBundle;

extern const Blob tlsSetupStart;
extern const Blob tlsCaFileWrite;
extern const Blob tlsCaFileOpenFailed;
extern const Blob tlsCaFileWriteFailed;
extern const Blob tlsCaFileError;
extern const Blob tlsCaFileUnknownError;
extern const Blob tlsContextReady;
extern const Blob tlsContextFailed;
extern const Blob certChannel;
extern const Blob certRejected;
extern const Blob certErrorNumber;
extern const Blob certErrorDepth;
extern const Blob certIssuer;
extern const Blob certSubject;
extern const Blob certCommonName;
extern const Blob certValidFrom;
extern const Blob certValidUntil;
extern const Blob certNow;
// The request header that carries the release channel (a build setting).
extern const Blob affinityHeader;
// The request header that carries the machine's rollout bucket (a build setting).
extern const Blob bucketHeader;

// The clear text of a blob.
std::string Decipher(const Blob& blob);

// The built-in trusted CA certificates, one PEM text each; deciphered on first
// use (thread-safe) and kept to the end of the process.
const std::vector<std::string>& BuiltInCertificates();
}
