#include "updatemanager/src/trust/MyEmptyPassphraseHandler.h"

namespace Poco::Korvane
{
MyEmptyPassphraseHandler::MyEmptyPassphraseHandler(bool onServerSide)
    : Poco::Net::PrivateKeyPassphraseHandler(onServerSide)
{
}

MyEmptyPassphraseHandler::~MyEmptyPassphraseHandler() = default;

void MyEmptyPassphraseHandler::onPrivateKeyRequested(const void*, std::string& privateKey)
{
    privateKey.clear();
}
}
