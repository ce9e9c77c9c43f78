#include "updatemanager/src/trust/SSLContextInitializer.h"

#include "common/CLog.h"
#include "common/Resources.h"
#include "common/platform/KnownFolder.h"
#include "common/platform/SystemCertificates.h"
#include "updatemanager/src/trust/DefaultAuthorities.h"
#include "updatemanager/src/trust/EncipheredData.h"
#include "updatemanager/src/trust/MyEmptyPassphraseHandler.h"
#include "updatemanager/src/trust/MyRejectCertificateHandler.h"
#include "updatemanager/src/trust/OnDemandAuthorities.h"
#include "updatemanager/src/trust/SystemAuthorities.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/PrivateKeyFactory.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/TemporaryFile.h>

#include <openssl/ssl.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace Poco::Korvane
{
namespace
{
namespace Secret = ::Korvane::UpdateManager::EncipheredData;

const char* const Channel = "init";

using PassphraseHandlerPtr = Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr;
using CertificateHandlerPtr = Poco::Net::SSLManager::InvalidCertificateHandlerPtr;

// Writes the built-in trust list to path; false (logged) when that fails.
bool WriteCaFile(const std::string& path)
{
    try
    {
        CLog::Instance()->log(Channel, LOG_DEBUG, Secret::Decipher(Secret::tlsCaFileWrite));
        std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!out)
            throw std::runtime_error(Secret::Decipher(Secret::tlsCaFileOpenFailed) + path);
        for (const std::string& certificate : Secret::BuiltInCertificates())
            out << certificate << '\n';
        out.close();
        // A half-written list would load silently with fewer authorities.
        if (!out)
            throw std::runtime_error(Secret::Decipher(Secret::tlsCaFileWriteFailed) + path);
        return true;
    }
    catch (const std::exception& e)
    {
        CLog::Instance()->log(Channel, LOG_ERROR, Secret::Decipher(Secret::tlsCaFileError), e.what());
    }
    catch (...)
    {
        CLog::Instance()->log(Channel, LOG_ERROR, Secret::Decipher(Secret::tlsCaFileUnknownError));
    }
    return false;
}

// Makes the client context from the CA file at path the SSLManager's default.
bool InstallContext(const std::string& path, const PassphraseHandlerPtr& passphrase,
                    const CertificateHandlerPtr& rejecter)
{
    std::string message;
    try
    {
        // The CA file is read here rather than by the context, which would
        // parse all of its certificates; the library's default authorities
        // are added below, so that the ones they share with ours are not
        // parsed again.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_RELAXED, 9,
                                   false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        const auto builtIn = std::make_shared<const OnDemandAuthorities>(path);
        OnDemandAuthorities::Attach(context->sslContext(), builtIn);
        AddDefaultAuthorities(context->sslContext(), Secret::BuiltInCertificates());
        builtIn->AddNamesakes(SSL_CTX_get_cert_store(context->sslContext()));
        // What the system trusts besides (Windows: its certificate stores).
        AddSystemAuthorities(SSL_CTX_get_cert_store(context->sslContext()),
                             ::Korvane::Platform::SystemTrustedCertificates());
        context->enableExtendedCertificateVerification(true);
        Poco::Net::SSLManager::instance().initializeClient(passphrase, rejecter, context);
        CLog::Instance()->log(Channel, LOG_INFO, Secret::Decipher(Secret::tlsContextReady));
        return true;
    }
    catch (const Poco::Exception& e)
    {
        message = e.displayText();
    }
    catch (const std::exception& e)
    {
        message = e.what();
    }
    catch (...)
    {
        message = "unknown exception";
    }
    CLog::Instance()->log(Channel, LOG_ERROR, Secret::Decipher(Secret::tlsContextFailed), message);
    return false;
}

// One candidate folder: its temporary CA file lives only while the context loads it.
bool TryFolder(const std::string& folder, const PassphraseHandlerPtr& passphrase,
               const CertificateHandlerPtr& rejecter)
{
    Poco::TemporaryFile file(folder);
    return WriteCaFile(file.path()) && InstallContext(file.path(), passphrase, rejecter);
}
}

const char* const SSLContextInitializer::FactoryName = "MyEmptyPassphraseHandler";

SSLContextInitializer::SSLContextInitializer()
{
    Poco::Net::SSLManager& manager = Poco::Net::SSLManager::instance();
    if (manager.privateKeyFactoryMgr().hasFactory(FactoryName))
        return;

    CLog::Instance()->log(Channel, LOG_DEBUG, Secret::Decipher(Secret::tlsSetupStart));
    const PassphraseHandlerPtr passphrase = new MyEmptyPassphraseHandler(false);
    const CertificateHandlerPtr rejecter = new MyRejectCertificateHandler(false);
    manager.initializeClient(passphrase, rejecter, nullptr);
    manager.privateKeyFactoryMgr().setFactory(FactoryName,
                                              new Poco::Net::PrivateKeyFactoryImpl<MyEmptyPassphraseHandler>());

    // The system's temporary folder, then the resources folder, then the
    // user's profile; the later ones are looked up only when needed.
    if (TryFolder("", passphrase, rejecter))
        return;
    if (TryFolder(::Korvane::Resources::Instance()->GetResourcesFolder(), passphrase, rejecter))
        return;
    std::string profile;
    if (::Korvane::GetKnownFolderPath(::Korvane::KnownFolder::Profile, profile))
        TryFolder(profile, passphrase, rejecter);
    // Without a context of our own, POCO makes its default one on first use.
}

SSLContextInitializer::~SSLContextInitializer() = default;
}
