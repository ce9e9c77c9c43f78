#pragma once

#include <string>

namespace Korvane::Fuzz
{
// A tiny server on 127.0.0.1 that answers every connection with the same raw
// bytes: it reads the request head, sends the bytes as they are and closes.
// Made on first use; lives until the process ends.
class LoopbackAnswer
{
public:
    static LoopbackAnswer& Instance();

    // The bytes the next connections get.
    virtual void Set(std::string bytes) = 0;
    // "http://127.0.0.1:<port>"
    virtual std::string BaseUrl() const = 0;

protected:
    virtual ~LoopbackAnswer() = default;
};
}
