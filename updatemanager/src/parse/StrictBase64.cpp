#include "updatemanager/src/parse/StrictBase64.h"

#include <openssl/evp.h>

#include <limits>
#include <vector>

namespace Korvane::UpdateManager
{
std::string StrictBase64::Encode(const std::string& bytes)
{
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
        return {};
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

std::optional<std::string> StrictBase64::Decode(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.empty() || text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    // Only the padding may stand outside the alphabet (npos: nothing does).
    if (text.find_first_not_of(alphabet) < text.size() - padding)
        return std::nullopt;
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    // EVP_DecodeBlock skips blanks and counts padding as zero bytes: the
    // checks above and below keep it to the canonical text.
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0 || static_cast<std::size_t>(length) != bytes.size())
        return std::nullopt;
    std::string decoded(reinterpret_cast<const char*>(bytes.data()), bytes.size() - padding);
    // Non-zero unused bits give another text for the same bytes.
    if (Encode(decoded) != text)
        return std::nullopt;
    return decoded;
}
}
