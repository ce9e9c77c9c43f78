#include "updatemanager/src/trust/EncipheredData.h"

namespace Korvane::UpdateManager::EncipheredData
{
namespace
{
// Inverse of the build-time map b -> (b * 167 + 91) mod 256 (23 * 167 = 1 mod 256).
unsigned char Plain(unsigned char code)
{
    return static_cast<unsigned char>((code - 91) * 23);
}

std::vector<std::string> SplitCertificates(const std::string& bundle)
{
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    std::vector<std::string> certificates;
    std::size_t from = bundle.find(begin);
    while (from != std::string::npos)
    {
        const std::size_t to = bundle.find(end, from);
        if (to == std::string::npos)
            break;
        certificates.push_back(bundle.substr(from, to + end.size() - from));
        from = bundle.find(begin, to);
    }
    return certificates;
}
}

std::string Decipher(const Blob& blob)
{
    std::string text(blob.size, '\0');
    for (std::size_t i = 0; i < blob.size; ++i)
        text[i] = static_cast<char>(Plain(blob.bytes[i]));
    return text;
}

const std::vector<std::string>& BuiltInCertificates()
{
    static const std::vector<std::string> certificates = SplitCertificates(Decipher(caBundle));
    return certificates;
}
}
