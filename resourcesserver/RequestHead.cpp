#include "resourcesserver/RequestHead.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>

#include <cctype>

namespace Korvane::Releases
{
namespace http = boost::beast::http;

namespace
{
bool IsTokenCharacter(char c)
{
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alphanumeric || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

RequestHead Refused(int status, std::string error)
{
    RequestHead head;
    head.status = status;
    head.error = std::move(error);
    return head;
}

// What the generic parser lets through or reports vaguely: NUL bytes, bare
// line feeds, obsolete line folding and blanks before a field's colon.
std::string LineFault(std::string_view raw)
{
    if (raw.find('\0') != std::string_view::npos)
        return "NUL byte in the request head";
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            return "bare line feed in the request head";
    // Each field line up to the empty one; a text without line ends has none.
    std::size_t start = raw.find("\r\n");
    while (start != std::string_view::npos && start + 2 < raw.size())
    {
        start += 2;
        const std::size_t end = raw.find("\r\n", start);
        const std::string_view line = raw.substr(start, end - start);
        if (line.empty())
            break;
        if (line.front() == ' ' || line.front() == '\t')
            return "obsolete line folding in the request head";
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return "malformed header field";
        for (std::size_t i = 0; i < colon; ++i)
            if (!IsTokenCharacter(line[i]))
                return line[i] == ' ' || line[i] == '\t' ? "blank before a header field's colon"
                                                         : "malformed header field name";
        start = end;
    }
    return "";
}
} // namespace

std::size_t RequestHead::End(std::string_view buffered)
{
    // A bare "\n\n" ends a head too, so that it is refused at once rather
    // than left waiting for the head deadline.
    const std::size_t crlf = buffered.find("\r\n\r\n");
    const std::size_t lf = buffered.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos)
        return 0;
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf + 2 <= lf))
        return crlf + 4;
    return lf + 2;
}

RequestHead RequestHead::Parse(std::string_view raw)
{
    const std::string fault = LineFault(raw);
    if (!fault.empty())
        return Refused(400, fault);

    // The generic parser takes only versions 1.0 and 1.1 and calls any other
    // malformed; a well-formed other version is answered as unsupported.
    const std::string_view line = raw.substr(0, raw.find("\r\n"));
    const std::size_t space = line.rfind(' ');
    const std::string_view given = space == std::string_view::npos ? line : line.substr(space + 1);
    if (given.size() == 8 && given.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(given[5])) &&
        given[6] == '.' && std::isdigit(static_cast<unsigned char>(given[7])) && given != "HTTP/1.0" &&
        given != "HTTP/1.1")
        return Refused(505, "HTTP version not supported");

    http::request_parser<http::empty_body> parser;
    parser.eager(false);
    parser.header_limit(static_cast<std::uint32_t>(raw.size()) + 1);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(raw.data(), raw.size()), ec);
    if (ec || !parser.is_header_done())
        return Refused(400, "malformed request head" + (ec ? ": " + ec.message() : std::string()));

    // Transfer codings that do not end in chunked leave the body's length
    // unknown (RFC 9112, 6.3): what follows cannot be told from a next request.
    if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked())
        return Refused(400, "transfer codings that do not end in chunked");

    RequestHead head;
    head.hasBody = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
    head.message = parser.release();
    const unsigned version = head.message.version();
    if (version != 10 && version != 11)
        return Refused(505, "HTTP version not supported");
    const auto hosts = head.message.count(http::field::host);
    if (hosts > 1 || (version == 11 && hosts == 0))
        return Refused(400, hosts ? "more than one Host header" : "HTTP/1.1 request without a Host header");
    return head;
}
} // namespace Korvane::Releases
