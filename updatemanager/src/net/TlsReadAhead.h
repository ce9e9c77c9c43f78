#pragma once

struct ssl_st;
struct ssl_ctx_st;

namespace Korvane::UpdateManager
{
// Lets a guarded TLS connection read ahead: OpenSSL then takes up to
// BufferSize bytes from the socket in one read instead of two reads per
// record. Not larger: OpenSSL moves what is left in its buffer to the front
// before each record, so a larger buffer trades system calls for copying.
// Bytes read ahead sit in OpenSSL's buffer, where no poll of the socket sees
// them, so the connection's handle is kept to ask OpenSSL.
//
// Scope: a guarded socket connects within one; connections made inside it
// read ahead, others on the same context stay as they are.
class TlsReadAhead
{
public:
    static constexpr int BufferSize = 128 * 1024;

    // Once per context, before the first guarded connection on it. False when
    // the context already has a handshake callback of its own: read-ahead is
    // left off then.
    static bool Prepare(ssl_ctx_st* context);

    TlsReadAhead();
    ~TlsReadAhead();
    TlsReadAhead(const TlsReadAhead&) = delete;
    TlsReadAhead& operator=(const TlsReadAhead&) = delete;

    // The connection that began its handshake in this scope with read-ahead
    // on, or null.
    ssl_st* connection() const;
};
}
