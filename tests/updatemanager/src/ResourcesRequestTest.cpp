#include "updatemanager/src/ResourcesRequest.h"
#include "updatemanager/src/net/HttpDownload.h"

#include "tests/support/DeepJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHttpServer.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using Korvane::Test::LogCapture;
using Korvane::Test::Reply;
using Korvane::Test::TestHttpServer;
using Korvane::UpdateManager::BuildResourcesUrl;
using Korvane::UpdateManager::HttpDownload;
using Korvane::UpdateManager::HttpDownloadStatus;

namespace
{
const std::string ResourcesPath = "/api/resources/soft/A%3BB/windows/latest";

class ResourcesRequestTest : public ::testing::Test
{
protected:
    std::string Url() const { return BuildResourcesUrl(server.Url(""), "soft", {"A", "B"}, "windows", "latest"); }

    std::vector<std::string> WebLines(int level) const
    {
        std::vector<std::string> lines;
        for (const auto& entry : log.Entries())
            if (entry.channel == "web" && entry.level == LogLevelName(level))
                lines.push_back(entry.message);
        return lines;
    }

    LogCapture log{{"web"}};
    TestHttpServer server;
    HttpDownload http;
    boost::property_tree::ptree answer;
};

TEST(BuildResourcesUrl, JoinsTheParametersAsPathSegments)
{
    EXPECT_EQ(BuildResourcesUrl("https://s.example", "soft", {"A", "B"}, "windows", "latest"),
              "https://s.example/api/resources/soft/A;B/windows/latest");
    EXPECT_EQ(BuildResourcesUrl("s.example/", "soft", {"A"}, "windows", "latest"),
              "s.example//api/resources/soft/A/windows/latest");
    EXPECT_EQ(BuildResourcesUrl("S", "soft", {}, "windows", "latest"), "S/api/resources/soft//windows/latest");
}

TEST_F(ResourcesRequestTest, SendsTheIdsEncodedAndTheCallersHeaders)
{
    server.Serve(ResourcesPath, Reply::Of(R"({"resources":[{"product_sku":"A","version":"2.1"},{"product_id":7}]})"));

    ASSERT_TRUE(http.GetResources(Url(), {{"X-Affinity-Id", "staging"}}, answer));

    const auto request = server.LastRequest();
    EXPECT_EQ(request.target, ResourcesPath);
    EXPECT_EQ(request.Count("X-Affinity-Id"), 1);
    EXPECT_EQ(request.Header("X-Affinity-Id"), "staging");
    EXPECT_FALSE(request.Has("Range"));
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    const auto& entries = answer.get_child("resources");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().second.get<std::string>("version"), "2.1");
    EXPECT_EQ(entries.back().second.get<std::string>("product_id"), "7");

    // Without headers none is added; a trailing slash of the server stays.
    answer.clear();
    server.SetDefault(Reply::Of(R"({"resources":[]})"));
    ASSERT_TRUE(http.GetResources(BuildResourcesUrl(server.Url("/"), "soft", {"A"}, "windows", "latest"), {}, answer));
    EXPECT_EQ(server.LastRequest().target, "//api/resources/soft/A/windows/latest");
    EXPECT_FALSE(server.LastRequest().Has("X-Affinity-Id"));
}

// The resources request follows redirects as every other request does (a
// server moved, an http address sent on to https), by the same rule.
TEST_F(ResourcesRequestTest, FollowsRedirectsWithItsHeaders)
{
    Reply moved = Reply::Of("", 301);
    moved.headers.push_back({"Location", server.Url("/moved" + ResourcesPath)});
    server.Serve(ResourcesPath, moved);
    server.Serve("/moved" + ResourcesPath, Reply::Of(R"({"resources":[{"product_sku":"A","version":"3.0"}]})"));

    ASSERT_TRUE(http.GetResources(Url(), {{"X-Affinity-Id", "staging"}}, answer));
    EXPECT_EQ(answer.get_child("resources").front().second.get<std::string>("version"), "3.0");
    EXPECT_EQ(server.LastRequest().target, "/moved" + ResourcesPath);
    EXPECT_EQ(server.LastRequest().Header("X-Affinity-Id"), "staging");
}

TEST_F(ResourcesRequestTest, AnswersThatParseWithoutEntries)
{
    const std::string deepest =
        R"({"resources":[], )" + Korvane::Test::DeepMember(Korvane::Test::AcceptedJsonDepth) + "}";
    for (const std::string& body : {std::string(R"({"other":1})"), std::string(R"({"resources":[]})"),
                                    std::string(R"({"resources":{}})"), deepest})
    {
        answer.clear();
        server.Serve(ResourcesPath, Reply::Of(body));
        EXPECT_TRUE(http.GetResources(Url(), {}, answer)) << body;
        EXPECT_EQ(answer.get_child("resources", {}).size(), 0u) << body;
        EXPECT_TRUE(WebLines(LOG_ERROR).empty()) << body;
    }
}

TEST_F(ResourcesRequestTest, AnswerWithoutContentLengthIsReadWhole)
{
    // Large enough to need several chunks.
    std::string body = R"({"resources":[)";
    for (int i = 0; i < 500; ++i)
        body += std::string(i ? "," : "") + R"({"product_sku":"SKU)" + std::to_string(i) + R"(","notes":"........"})";
    body += "]}";
    for (const auto length : {Reply::Length::Chunked, Reply::Length::Close})
    {
        answer.clear();
        Reply reply = Reply::Of(body);
        reply.length = length;
        server.Serve(ResourcesPath, reply);
        ASSERT_TRUE(http.GetResources(Url(), {}, answer));
        EXPECT_EQ(answer.get_child("resources").size(), 500u);
    }
}

TEST_F(ResourcesRequestTest, NotJsonIsLoggedWithTheBody)
{
    server.Serve(ResourcesPath, Reply::Of("<html>maintenance</html>"));

    EXPECT_FALSE(http.GetResources(Url(), {}, answer));

    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Complete);
    const auto errors = WebLines(LOG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Invalid json format Response: ", 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), std::string("Invalid json format Response: ").size());
    const auto debug = WebLines(LOG_DEBUG);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Received:\n<html>maintenance</html>"), debug.end());
    EXPECT_TRUE(answer.empty());
}

TEST_F(ResourcesRequestTest, AnswersTooDeepOrTooLargeAreRefusedLikeInvalidJson)
{
    // Deep enough to overflow the stack of a reader without a depth limit.
    const Reply deep = Reply::Of(std::string(200000, '[') + std::string(200000, ']'));
    const Reply oneTooDeep = Reply::Of(R"({"resources": [], )" +
                                       Korvane::Test::DeepMember(Korvane::Test::AcceptedJsonDepth + 1) + "}");
    // Never ends: the request must give up long before the stall point.
    Reply endless = Reply::Of(R"({"resources":[")" + std::string(8 * 1024 * 1024, 'x') + R"("]})");
    endless.length = Reply::Length::Close;
    endless.stallAfter = 6 * 1024 * 1024;
    for (const Reply& reply : {deep, oneTooDeep, endless})
    {
        log.Clear();
        answer.clear();
        server.Serve(ResourcesPath, reply);
        EXPECT_FALSE(http.GetResources(Url(), {}, answer));
        const auto errors = WebLines(LOG_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Invalid json format Response: ", 0), 0u) << errors[0];
        EXPECT_TRUE(answer.empty());
    }
}

TEST_F(ResourcesRequestTest, RefusedAnswerIsLoggedOnlyByTheTransfer)
{
    server.SetDefault(Reply::Of("no such product", 404));

    EXPECT_FALSE(http.GetResources(Url(), {}, answer));

    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Failed);
    EXPECT_EQ(WebLines(LOG_ERROR),
              std::vector<std::string>{"Request " + ResourcesPath + " failed,\n  response:\nno such product"});
}

TEST_F(ResourcesRequestTest, BodyBrokenOffIsInterrupted)
{
    Reply reply = Reply::Of(std::string(20000, ' ') + "{}");
    reply.cutAfter = 10000;
    server.Serve(ResourcesPath, reply);

    EXPECT_FALSE(http.GetResources(Url(), {}, answer));

    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Interrupted);
    EXPECT_EQ(WebLines(LOG_ERROR), std::vector<std::string>{"Failed to get resources, connection interrupted."});
}

TEST_F(ResourcesRequestTest, TricklingAnswerEndsAtTheDeadlineAsAnInterruption)
{
    // Time-out 0.5 s, so the whole request may take 1.5 s; the answer, a byte
    // every 0.2 s, would take well over a minute.
    http.setTimeout(std::chrono::milliseconds(500));
    Reply slow = Reply::Of(R"({"resources":[]})" + std::string(400, ' '));
    slow.trickle = std::chrono::milliseconds(200);
    server.Serve(ResourcesPath, slow);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http.GetResources(Url(), {}, answer));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(http.getStatus(), HttpDownloadStatus::Interrupted);
    EXPECT_EQ(WebLines(LOG_ERROR), std::vector<std::string>{"Failed to get resources, connection interrupted."});

    // The next request has a deadline of its own.
    server.Serve(ResourcesPath, Reply::Of(R"({"resources":[]})"));
    EXPECT_TRUE(http.GetResources(Url(), {}, answer));
}

TEST_F(ResourcesRequestTest, UnreachableAndMalformedAddressesAreConnectionFailures)
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string closed = "http://127.0.0.1:" + std::to_string(socket.address().port());
    socket.close();

    struct Case
    {
        std::string url;
        std::string logged; // start of the one error line
    };
    const Case cases[] = {
        {BuildResourcesUrl(closed, "soft", {"A"}, "windows", "latest"), "Error connecting to " + closed + "/api/"},
        {"http://127.0.0.1:notaport/api", "Error connecting to http://127.0.0.1:notaport/api: "},
        {"http://user:pw@127.0.0.1:99999999/api", "Error connecting to http://user:***@127.0.0.1:99999999/api: "},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        bool result = true;
        EXPECT_NO_THROW(result = http.GetResources(c.url, {}, answer)) << c.url;
        EXPECT_FALSE(result);
        EXPECT_EQ(http.getStatus(), HttpDownloadStatus::ConnectionFailed) << c.url;
        const auto errors = WebLines(LOG_ERROR);
        ASSERT_EQ(errors.size(), 1u) << c.url;
        EXPECT_EQ(errors[0].rfind(c.logged, 0), 0u) << errors[0];
        EXPECT_EQ(errors[0].find(":pw@"), std::string::npos);
    }
}
}
