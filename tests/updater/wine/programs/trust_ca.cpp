// Adds the certificate of the PEM file named by its one argument to the
// "ROOT" system store of the Wine prefix, as a user or an administrator who
// trusts an authority would. Exits with 0 once it is there.
#include "common/platform/CommandLineWords.h"
#include "common/platform/TextConversion.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    const std::vector<std::string> words = Korvane::Platform::CommandLineWords();
    if (words.size() != 2)
        return 2;
    FILE* file = _wfopen(Korvane::Platform::FromUtf8(words[1]).c_str(), L"rb");
    if (file == nullptr)
        return 3;
    std::string pem;
    char buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        pem.append(buffer, read);
    std::fclose(file);

    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return 4;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
        return 4;
    return CertAddEncodedCertificateToSystemStoreW(L"ROOT", der.data(), size) ? 0 : 5;
}
