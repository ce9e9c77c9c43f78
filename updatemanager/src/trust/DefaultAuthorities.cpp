#include "updatemanager/src/trust/DefaultAuthorities.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace Poco::Korvane
{
namespace
{
std::string DefaultCaFile()
{
    const char* fromEnvironment = std::getenv(X509_get_default_cert_file_env());
    return fromEnvironment != nullptr ? fromEnvironment : X509_get_default_cert_file();
}

// The PEM blocks of text that are not in known, one after another.
std::string UnknownBlocks(const std::string& text, const std::vector<std::string>& known)
{
    const std::unordered_set<std::string_view> trusted(known.begin(), known.end());
    static const std::string_view begin = "-----BEGIN ";
    static const std::string_view end = "-----END ";
    static const std::string_view dashes = "-----";
    std::string rest;
    std::size_t from = text.find(begin);
    while (from != std::string::npos)
    {
        const std::size_t endLine = text.find(end, from);
        const std::size_t close = endLine == std::string::npos ? endLine : text.find(dashes, endLine + end.size());
        if (close == std::string::npos)
        {
            // An unfinished block goes to the parser as it is.
            rest.append(text, from, std::string::npos);
            break;
        }
        const std::size_t to = close + dashes.size();
        const std::string_view block(text.data() + from, to - from);
        if (trusted.count(block) == 0)
        {
            rest.append(block);
            rest += '\n';
        }
        from = text.find(begin, to);
    }
    return rest;
}

// Adds the certificates and revocation lists of pem, as OpenSSL loads a CA file.
void AddPem(X509_STORE* store, const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr)
        return;
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (items == nullptr)
        return;
    for (int i = 0; i < sk_X509_INFO_num(items); ++i)
    {
        const X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509 != nullptr)
            X509_STORE_add_cert(store, item->x509);
        if (item->crl != nullptr)
            X509_STORE_add_crl(store, item->crl);
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
}
}

void AddDefaultAuthorities(ssl_ctx_st* context, const std::vector<std::string>& alreadyTrusted)
{
    X509_STORE* store = SSL_CTX_get_cert_store(context);

    std::ifstream file(DefaultCaFile(), std::ios::binary);
    if (file)
    {
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string rest = UnknownBlocks(text, alreadyTrusted);
        if (!rest.empty())
            AddPem(store, rest);
    }

    // Looked into only when a chain needs them, as OpenSSL's default set-up does.
    if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    if (X509_LOOKUP* defaultStore = X509_STORE_add_lookup(store, X509_LOOKUP_store()))
        X509_LOOKUP_add_store(defaultStore, nullptr);
#endif
    ERR_clear_error();
}
}
