#pragma once

#include <string>
#include <vector>

struct ssl_ctx_st;

namespace Poco::Korvane
{
// Adds the TLS library's default trust (its default CA file, folder and
// store) to context, as OpenSSL's own default set-up does, except that the
// certificates of the default file whose PEM text is one of alreadyTrusted
// are not parsed a second time.
void AddDefaultAuthorities(ssl_ctx_st* context, const std::vector<std::string>& alreadyTrusted);
}
