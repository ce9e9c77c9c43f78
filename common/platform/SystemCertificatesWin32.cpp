/*
 * Gathers the encoded X.509 certificates of two system stores into one list. A store that cannot
 * be opened is skipped, so the list may be partial or empty, and duplicates are kept.
 */
#include "common/platform/SystemCertificates.h"

#include <windows.h>
#include <wincrypt.h>

namespace Korvane::Platform
{
std::vector<std::string> SystemTrustedCertificates()
{
    std::vector<std::string> certificates;
    for (const wchar_t* name : {L"ROOT", L"CA"})
    {
        const HCERTSTORE store = CertOpenSystemStoreW(0, name);
        if (store == nullptr)
            continue;
        PCCERT_CONTEXT certificate = nullptr;
        // Each call frees the context passed in, so the body must not free it.
        while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr)
        {
            if (certificate->dwCertEncodingType & X509_ASN_ENCODING)
                certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                          certificate->cbCertEncoded);
        }
        CertCloseStore(store, 0);
    }
    return certificates;
}
}
