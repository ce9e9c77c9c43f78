#include "tests/support/TrustStore.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>

namespace Korvane::Test
{
namespace
{
std::string Der(X509* certificate)
{
    unsigned char* der = nullptr;
    const int size = certificate != nullptr ? i2d_X509(certificate, &der) : 0;
    std::string bytes = size > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)) : "";
    OPENSSL_free(der);
    return bytes;
}
}

X509* TrustStore::ReadCertificate(const std::string& file)
{
    FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr)
        return nullptr;
    X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    return certificate;
}

std::string TrustStore::HashedName(const std::string& file)
{
    X509* certificate = ReadCertificate(file);
    if (certificate == nullptr)
        return "";
    char hashed[16];
    std::snprintf(hashed, sizeof(hashed), "%08lx.0", X509_subject_name_hash(certificate));
    X509_free(certificate);
    return hashed;
}

std::set<std::string> TrustStore::Certificates(const std::string& pemText)
{
    std::set<std::string> certificates;
    BIO* in = BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size()));
    while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr))
    {
        certificates.insert(Der(certificate));
        X509_free(certificate);
    }
    BIO_free(in);
    return certificates;
}

std::set<std::string> TrustStore::Held(SSL_CTX* context)
{
    std::set<std::string> held;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            held.insert(Der(certificate));
    return held;
}

int TrustStore::Verify(SSL_CTX* context, X509* certificate)
{
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    int result = X509_V_ERR_UNSPECIFIED;
    if (certificate != nullptr && check != nullptr &&
        X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context), certificate, nullptr) == 1)
        result = X509_verify_cert(check) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(check);
    X509_STORE_CTX_free(check);
    return result;
}

int TrustStore::Verify(SSL_CTX* context, const std::string& certificateFile)
{
    X509* certificate = ReadCertificate(certificateFile);
    const int result = Verify(context, certificate);
    X509_free(certificate);
    return result;
}
}
