#include "updatemanager/src/trust/MyRejectCertificateHandler.h"

#include "common/CLog.h"
#include "updatemanager/src/trust/EncipheredData.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Net/X509Certificate.h>

namespace Poco::Korvane
{
namespace
{
namespace Secret = ::Korvane::UpdateManager::EncipheredData;

std::string Rfc1123(const Poco::DateTime& time)
{
    return Poco::DateTimeFormatter::format(time, "%w, %d %b %Y %H:%M:%S %Z");
}

// POCO reads the validity from the certificate's two-digit-year time text; a
// certificate it cannot read must still be logged and rejected.
std::string Validity(const Poco::Net::X509Certificate& certificate, bool start)
{
    try
    {
        return Rfc1123(start ? certificate.validFrom() : certificate.expiresOn());
    }
    catch (const Poco::Exception& e)
    {
        return e.displayText();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}
}

MyRejectCertificateHandler::MyRejectCertificateHandler(bool handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide)
{
}

MyRejectCertificateHandler::~MyRejectCertificateHandler() = default;

void MyRejectCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& errorCert)
{
    // Called from inside OpenSSL's handshake: nothing may escape from here.
    try
    {
        const Poco::Net::X509Certificate& certificate = errorCert.certificate();
        const std::string validFrom = Validity(certificate, true);
        const std::string validUntil = Validity(certificate, false);
        const std::string now = Rfc1123(Poco::DateTime());
        CLog::Instance()->log(Secret::Decipher(Secret::certChannel), LOG_ERROR,
                              Secret::Decipher(Secret::certRejected), errorCert.errorMessage(),
                              Secret::Decipher(Secret::certErrorNumber), errorCert.errorNumber(),
                              Secret::Decipher(Secret::certErrorDepth), errorCert.errorDepth(),
                              Secret::Decipher(Secret::certIssuer), certificate.issuerName(),
                              Secret::Decipher(Secret::certSubject), certificate.subjectName(),
                              Secret::Decipher(Secret::certCommonName), certificate.commonName(),
                              Secret::Decipher(Secret::certValidFrom), validFrom,
                              Secret::Decipher(Secret::certValidUntil), validUntil,
                              Secret::Decipher(Secret::certNow), now);
    }
    catch (...)
    {
    }
    errorCert.setIgnoreError(false);
}
}
