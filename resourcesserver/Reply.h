#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvane::Releases
{
// One answer as the handler decides it, apart from the connection: status,
// header fields and either a text body or a part of an open file.
struct Reply
{
    // An open file descriptor, closed with the last copy.
    class File
    {
    public:
        explicit File(int descriptor);
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        int Descriptor() const { return descriptor; }

    private:
        int descriptor;
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    // When set, the body is length bytes of the file from offset.
    std::shared_ptr<File> file;
    uint64_t offset = 0;
    uint64_t length = 0;
    // HEAD and 304: the fields describe a body that is not sent.
    bool withoutBody = false;
    // The connection ends after this answer.
    bool close = false;

    uint64_t ContentLength() const { return file ? length : body.size(); }
    void Set(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }

    // {"error":"message"}: the body of every 4xx and 5xx we send.
    static Reply Error(int status, const std::string& message);
    // The status line, the fields (with Content-Length, Date, Server and
    // Connection added) and the empty line. Always HTTP/1.1.
    std::string Head(bool keepAliveHeader) const;
};
} // namespace Korvane::Releases
