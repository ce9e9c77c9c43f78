#pragma once

#include <string>
#include <vector>

struct x509_store_st;

namespace Poco::Korvane
{
// Adds certificates, each as DER bytes (what the system's certificate store
// trusts), to store as trusted authorities. One OpenSSL cannot read is left
// out with a log line on "init"; one already there is no error. Returns how
// many the store took (one already there included).
int AddSystemAuthorities(x509_store_st* store, const std::vector<std::string>& certificates);
}
