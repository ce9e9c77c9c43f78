#include "updatemanager/src/trust/SystemAuthorities.h"

#include "common/CLog.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace Poco::Korvane
{
int AddSystemAuthorities(X509_STORE* store, const std::vector<std::string>& certificates)
{
    int added = 0;
    for (const std::string& der : certificates)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        // Trailing bytes make it no certificate either.
        if (certificate == nullptr || bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
        {
            X509_free(certificate);
            ERR_clear_error();
            CLog::Instance()->log("init", LOG_WARNING, "A certificate of the system's store (", der.size(),
                                  " bytes) cannot be read; left out");
            continue;
        }
        if (X509_STORE_add_cert(store, certificate) == 1)
            ++added;
        ERR_clear_error();
        X509_free(certificate);
    }
    if (added > 0)
        CLog::Instance()->log("init", LOG_INFO, "Trusted ", added, " authorities of the system's store");
    return added;
}
}
