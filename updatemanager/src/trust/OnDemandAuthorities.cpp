#include "updatemanager/src/trust/OnDemandAuthorities.h"

#include <Poco/Net/SSLException.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Poco::Korvane
{
namespace
{
using Authorities = std::shared_ptr<const OnDemandAuthorities>;

const char* const BeginLine = "-----BEGIN CERTIFICATE-----";
const char* const EndLine = "-----END CERTIFICATE-----";
// Stands for a subject that the shape walk cannot follow (a walked shape is
// empty or ends in a zero byte).
const std::string UnknownShape = "?";

// The bytes of the base64 text between from and to (line ends and blanks
// left out); false when it is not base64.
bool DecodeBase64(const std::string& text, std::size_t from, std::size_t to, std::string& bytes)
{
    std::string packed(to - from, '\0');
    char* out = &packed[0];
    for (std::size_t i = from; i < to; ++i)
    {
        const char c = text[i];
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            *out++ = c;
    }
    packed.resize(static_cast<std::size_t>(out - packed.data()));
    if (packed.empty() || packed.size() % 4 != 0)
        return false;
    bytes.assign(packed.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                        reinterpret_cast<const unsigned char*>(packed.data()),
                                        static_cast<int>(packed.size()));
    if (decoded < 0)
        return false;
    // The block decodes the padding as zero bytes.
    const std::size_t padding = packed[packed.size() - 1] != '=' ? 0 : packed[packed.size() - 2] != '=' ? 1 : 2;
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    return true;
}

// Steps over one DER element at p (or into it, when enter is set); false
// when it does not fit before end.
bool Step(const unsigned char*& p, const unsigned char* end, bool enter)
{
    const unsigned char* content = p;
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    // 0x80: an error; 0x01: an indefinite length, which the walk cannot follow.
    if ((ASN1_get_object(&content, &length, &tag, &objectClass, end - p) & 0x81) != 0 || length < 0 ||
        length > end - content)
        return false;
    p = enter ? content : content + length;
    return true;
}

// Where the subject of a DER certificate lies (tbsCertificate: optional
// [0] version, serial, signature, issuer, validity, subject).
bool FindSubject(const std::string& der, std::size_t& offset, std::size_t& size)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = begin + der.size();
    const unsigned char* p = begin;
    if (!Step(p, end, true) || !Step(p, end, true))
        return false;
    if (p < end && *p == 0xa0 && !Step(p, end, false))
        return false;
    for (int skipped = 0; skipped < 4; ++skipped)
        if (!Step(p, end, false))
            return false;
    const unsigned char* subject = p;
    if (!Step(p, end, false))
        return false;
    offset = static_cast<std::size_t>(subject - begin);
    size = static_cast<std::size_t>(p - subject);
    return true;
}

// The attribute types of a DER name, RDN by RDN (each RDN's types sorted, as
// its canonical form sorts them): names that differ in it never compare
// equal, so only names of the same shape need decoding. False when the
// name cannot be walked so (then it is compared with every one).
bool NameShape(const unsigned char* p, std::size_t size, std::string& shape)
{
    const unsigned char* const end = p + size;
    const unsigned char* rdn = p;
    if (!Step(rdn, end, true))
        return false;
    shape.clear();
    while (rdn < end)
    {
        const unsigned char* attribute = rdn;
        if (!Step(attribute, end, true) || !Step(rdn, end, false))
            return false;
        std::vector<std::string> types;
        while (attribute < rdn)
        {
            const unsigned char* type = attribute;
            if (!Step(type, rdn, true) || !Step(attribute, rdn, false))
                return false;
            // The type's content only: its length may be written in more than one way.
            long length = 0;
            int tag = 0;
            int objectClass = 0;
            if (type >= attribute ||
                ASN1_get_object(&type, &length, &tag, &objectClass, attribute - type) != 0 ||
                tag != V_ASN1_OBJECT || objectClass != V_ASN1_UNIVERSAL || length <= 0 || length > attribute - type)
                return false;
            types.emplace_back(1, static_cast<char>(length));
            types.back().append(reinterpret_cast<const char*>(type), static_cast<std::size_t>(length));
        }
        std::sort(types.begin(), types.end());
        for (const std::string& type : types)
            shape += type;
        shape += '\0'; // no type is empty
    }
    return true;
}

// The lookup's callback: adds the certificates named so to the store, then
// answers with one of them as OpenSSL's own lookups do (the store keeps the
// reference).
int GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* result)
{
    const auto* authorities = static_cast<const Authorities*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (type != X509_LU_X509 || authorities == nullptr || store == nullptr || name == nullptr ||
        (*authorities)->AddNamed(store, name) == 0)
        return 0;
    if (X509_STORE_lock(store) != 1)
        return 0;
    X509* found = X509_OBJECT_get0_X509(
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name));
    const bool ok = found != nullptr && X509_OBJECT_set1_X509(result, found) == 1;
    if (ok)
        X509_free(found); // set1 took a reference; the store's is the one handed out
    X509_STORE_unlock(store);
    return ok ? 1 : 0;
}

void FreeLookup(X509_LOOKUP* lookup)
{
    delete static_cast<Authorities*>(X509_LOOKUP_get_method_data(lookup));
    X509_LOOKUP_set_method_data(lookup, nullptr);
}

X509_LOOKUP_METHOD* LookupMethod()
{
    // Lives as long as the process: every store made with it may refer to it.
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("Korvane built-in authorities");
        if (made != nullptr)
        {
            X509_LOOKUP_meth_set_get_by_subject(made, GetBySubject);
            X509_LOOKUP_meth_set_free(made, FreeLookup);
        }
        return made;
    }();
    return method;
}
}

OnDemandAuthorities::OnDemandAuthorities(const std::string& caFile)
{
    const std::string failed = "Cannot load CA file/directory at " + caFile;
    std::ifstream file(caFile, std::ios::binary | std::ios::ate);
    if (!file)
        throw Poco::Net::SSLContextException(failed, "cannot open it");
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    if (!file.read(&text[0], static_cast<std::streamsize>(text.size())))
        throw Poco::Net::SSLContextException(failed, "cannot read it");

    std::size_t from = text.find(BeginLine);
    while (from != std::string::npos)
    {
        const std::size_t body = from + std::strlen(BeginLine);
        const std::size_t to = text.find(EndLine, body);
        std::string der;
        std::size_t offset = 0;
        std::size_t size = 0;
        ERR_set_mark();
        const bool readable =
            to != std::string::npos && DecodeBase64(text, body, to, der) && FindSubject(der, offset, size);
        std::string shape;
        if (readable && !NameShape(reinterpret_cast<const unsigned char*>(der.data()) + offset, size, shape))
            shape = UnknownShape;
        ERR_pop_to_mark();
        // Loading the file as a whole would fail on any such block as well.
        if (!readable)
            throw Poco::Net::SSLContextException(failed, "a certificate that cannot be read");
        certificates.push_back(std::move(der));
        shapes.push_back(std::move(shape));
        from = text.find(BeginLine, to + std::strlen(EndLine));
    }
    if (certificates.empty())
        throw Poco::Net::SSLContextException(failed, "no certificate in it");
}

OnDemandAuthorities::~OnDemandAuthorities() = default;

void OnDemandAuthorities::Attach(ssl_ctx_st* context, const std::shared_ptr<const OnDemandAuthorities>& authorities)
{
    X509_LOOKUP_METHOD* method = LookupMethod();
    X509_STORE* store = context != nullptr ? SSL_CTX_get_cert_store(context) : nullptr;
    X509_LOOKUP* lookup = method != nullptr && store != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
    if (lookup == nullptr)
        throw Poco::Net::SSLContextException("Cannot add the built-in authorities to the context");
    X509_LOOKUP_set_method_data(lookup, new Authorities(authorities));
}

int OnDemandAuthorities::AddNamed(X509_STORE* store, const X509_NAME* name) const
{
    // Runs inside a handshake: only the errors raised here are dropped.
    ERR_set_mark();
    const unsigned char* nameDer = nullptr;
    std::size_t nameSize = 0;
    std::string shape;
    const bool shaped = X509_NAME_get0_der(name, &nameDer, &nameSize) == 1 && NameShape(nameDer, nameSize, shape);
    int matched = 0;
    for (std::size_t i = 0; i < certificates.size(); ++i)
    {
        if (shaped && shapes[i] != shape && shapes[i] != UnknownShape)
            continue;
        std::size_t offset = 0;
        std::size_t size = 0;
        FindSubject(certificates[i], offset, size);
        const auto* p = reinterpret_cast<const unsigned char*>(certificates[i].data()) + offset;
        X509_NAME* subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(size));
        const bool same = subject != nullptr && X509_NAME_cmp(subject, name) == 0;
        X509_NAME_free(subject);
        if (!same)
            continue;
        p = reinterpret_cast<const unsigned char*>(certificates[i].data());
        X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(certificates[i].size()));
        if (certificate == nullptr)
            continue;
        // Its extensions are read now, while it is still ours alone: OpenSSL
        // fills that cache on first use, which other threads may then share.
        X509_check_purpose(certificate, -1, 0);
        // A certificate the store holds already is not added twice.
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        ++matched;
    }
    ERR_pop_to_mark();
    return matched;
}

void OnDemandAuthorities::AddNamesakes(X509_STORE* store) const
{
    std::vector<X509_NAME*> held;
    if (X509_STORE_lock(store) != 1)
        return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            held.push_back(X509_NAME_dup(X509_get_subject_name(certificate)));
    X509_STORE_unlock(store);
    for (X509_NAME* name : held)
    {
        if (name != nullptr)
            AddNamed(store, name);
        X509_NAME_free(name);
    }
}
}
