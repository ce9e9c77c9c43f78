#pragma once

#include <string>
#include <vector>

namespace Korvane::Platform
{
// The certificates the system itself trusts for TLS, each as its DER bytes:
// on Windows those of the "ROOT" and "CA" system stores; elsewhere none (the
// TLS library reads the system's trust files itself there).
std::vector<std::string> SystemTrustedCertificates();
}
