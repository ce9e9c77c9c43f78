// The answer head of an installer download (status, Content-Length,
// Content-Range, Content-Disposition) and the body after it, sent from a
// loopback socket to the real HTTP session.
#include "fuzz/support/LoopbackAnswer.h"
#include "updatemanager/src/net/HttpDownload.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using Korvane::Fuzz::LoopbackAnswer;
using Korvane::UpdateManager::HttpDownload;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks a resume offset, so that 206 and 416 answers with
    // their Content-Range are reached as well as plain ones.
    const int64_t offsets[] = {0, 0, 1, 100, 1024, 65536, 1000000, INT64_MAX / 2};
    const int64_t offset = offsets[data[0] % (sizeof offsets / sizeof offsets[0])];

    LoopbackAnswer& server = LoopbackAnswer::Instance();
    server.Set(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    HttpDownload http;
    http.setOffset(offset);
    http.request(server.BaseUrl() + "/files/setup.exe", {{"Accept", "*/*"}});
    if (http.getAccepted())
    {
        std::ostringstream body;
        while (http.hasMore())
            http.readChunk(body);
    }
    (void)http.getStatus();
    (void)http.getExtension();
    (void)http.getProgress();
    return 0;
}
