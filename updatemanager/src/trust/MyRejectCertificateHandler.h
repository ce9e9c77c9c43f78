#pragma once

#include <Poco/Net/InvalidCertificateHandler.h>

namespace Poco::Korvane
{
// Logs the data of a server certificate that failed verification and rejects it.
class MyRejectCertificateHandler : public Poco::Net::InvalidCertificateHandler
{
public:
    explicit MyRejectCertificateHandler(bool handleErrorsOnServerSide);
    virtual ~MyRejectCertificateHandler();

    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
};
}
