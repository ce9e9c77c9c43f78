#pragma once

#include <Poco/Net/PrivateKeyPassphraseHandler.h>

#include <string>

namespace Poco::Korvane
{
// Answers any private-key passphrase request with an empty passphrase.
class MyEmptyPassphraseHandler : public Poco::Net::PrivateKeyPassphraseHandler
{
public:
    explicit MyEmptyPassphraseHandler(bool onServerSide);
    virtual ~MyEmptyPassphraseHandler();

    void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;
};
}
