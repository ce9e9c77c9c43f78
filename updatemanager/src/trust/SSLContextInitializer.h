#pragma once

#include <Poco/Crypto/OpenSSLInitializer.h>

namespace Poco::Korvane
{
// Sets up, once per process, the default TLS client context of POCO's
// SSLManager: built-in trusted authorities plus the system's, a fixed cipher
// list, server name checks, and handlers that reject (and log) bad server
// certificates. Construction reports nothing; failures are logged on "init".
class SSLContextInitializer : public Poco::Crypto::OpenSSLInitializer
{
public:
    SSLContextInitializer();
    virtual ~SSLContextInitializer();

    // Name under which the passphrase handler's factory is registered; its
    // presence marks a set-up that has already run in this process.
    static const char* const FactoryName;
};
}
