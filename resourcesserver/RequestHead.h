#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <string>
#include <string_view>

namespace Korvane::Releases
{
// One request head, parsed strictly: what HTTP/1.1 lets a server reject, and
// what nginx rejects, is refused here before any handling.
struct RequestHead
{
    // 0 when the head is usable; else the status to answer and why.
    int status = 0;
    std::string error;
    boost::beast::http::request<boost::beast::http::empty_body> message;
    // A body follows the head (we never read one).
    bool hasBody = false;

    // raw: the head up to and including its empty line.
    static RequestHead Parse(std::string_view raw);
    // The end of a head in buffered bytes: the offset just past its empty
    // line, or 0 while it is incomplete.
    static std::size_t End(std::string_view buffered);
};
} // namespace Korvane::Releases
