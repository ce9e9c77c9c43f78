#include "updatemanager/src/net/TlsReadAhead.h"

#include <openssl/ssl.h>

#include <mutex>

namespace Korvane::UpdateManager
{
namespace
{
struct Connecting
{
    TlsReadAhead* scope = nullptr;
    SSL* connection = nullptr;
};

thread_local Connecting connecting;

// Called by OpenSSL for every connection of the context; it touches only one
// whose handshake starts inside a scope on this thread, before OpenSSL sets
// up its read buffer.
void OnHandshakeState(const SSL* ssl, int where, int)
{
    if ((where & SSL_CB_HANDSHAKE_START) == 0 || connecting.scope == nullptr || connecting.connection != nullptr)
        return;
    SSL* connection = const_cast<SSL*>(ssl);
    SSL_set_read_ahead(connection, 1);
    SSL_set_default_read_buffer_len(connection, TlsReadAhead::BufferSize);
    connecting.connection = connection;
}
}

bool TlsReadAhead::Prepare(SSL_CTX* context)
{
    // Sessions for one context may be made on several threads.
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    void (*current)(const SSL*, int, int) = SSL_CTX_get_info_callback(context);
    if (current == nullptr)
        SSL_CTX_set_info_callback(context, OnHandshakeState);
    return current == nullptr || current == OnHandshakeState;
}

TlsReadAhead::TlsReadAhead()
{
    connecting.scope = this;
    connecting.connection = nullptr;
}

TlsReadAhead::~TlsReadAhead()
{
    connecting.scope = nullptr;
    connecting.connection = nullptr;
}

SSL* TlsReadAhead::connection() const
{
    return connecting.scope == this ? connecting.connection : nullptr;
}
}
