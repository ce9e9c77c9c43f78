#pragma once

#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct x509_st;
struct x509_store_st;
struct X509_name_st;

namespace Poco::Korvane
{
// The trusted authorities of a PEM file, read at once but parsed only when a
// certificate chain asks for one of their names: OpenSSL 3 spends over a
// million instructions on each certificate it parses, and a verification
// needs one or two of them. A store that has been asked for a name then holds every
// certificate of the list with that subject, just as if the whole file had
// been loaded, so the trust and every verification outcome stay the same.
class OnDemandAuthorities
{
public:
    // Reads the certificates of the file; throws Poco::Net::SSLContextException
    // when it cannot be read or holds none.
    explicit OnDemandAuthorities(const std::string& caFile);
    ~OnDemandAuthorities();
    OnDemandAuthorities(const OnDemandAuthorities&) = delete;
    OnDemandAuthorities& operator=(const OnDemandAuthorities&) = delete;

    std::size_t size() const { return certificates.size(); }

    // The context's store asks these authorities for a name it does not hold,
    // before any lookup that is attached after this one.
    static void Attach(ssl_ctx_st* context, const std::shared_ptr<const OnDemandAuthorities>& authorities);

    // Adds to the store every certificate of the list whose subject is name;
    // the number that matched.
    int AddNamed(x509_store_st* store, const X509_name_st* name) const;

    // Adds every certificate of the list that shares its subject with a
    // certificate the store already holds (which loading the whole file
    // would have put beside it).
    void AddNamesakes(x509_store_st* store) const;

private:
    std::vector<std::string> certificates; // DER
    std::vector<std::string> shapes;       // of each one's subject, see NameShape
};
}
