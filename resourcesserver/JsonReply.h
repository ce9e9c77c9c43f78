#pragma once

#include <string>

namespace Korvane::Releases
{
// The short JSON error body: {"error":"message"}.
class JsonReply
{
public:
    static std::string Body(const std::string& message);
};
} // namespace Korvane::Releases
