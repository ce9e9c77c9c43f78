// The access log formats the tally reads, on fixture logs written from each
// format's public description: every format gives the same six requests
// (client address included), and no format reads another's lines.
#include "releasechange/BoundedLineReader.h"
#include "releasechange/LogFormat.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

using namespace Korvane::Releases;
using Korvane::Test::SourceDir;

namespace
{
struct Fixture
{
    const char* file;
    const char* format;
    const char* fields;
};

const Fixture kFixtures[] = {
    {"combined.log", "combined", ""},
    {"cloudfront.log", "cloudfront", ""},
    {"cloudflare.jsonl", "json", ""},
    {"akamai.jsonl", "json", "address=cliIP,time=reqTimeSec,method=reqMethod,target=reqPath,query=queryStr,"
                             "status=statusCode"},
    {"google.jsonl", "json", "address=httpRequest.remoteIp,time=timestamp,method=httpRequest.requestMethod,"
                             "target=httpRequest.requestUrl,status=httpRequest.status"},
};

std::string Report(const std::string& version, const std::string& outcome, int bucket)
{
    return "/api/report?type=soft&sku=demo&version=" + version + "&outcome=" + outcome +
           "&code=" + (outcome == "error" ? "1603" : "0") + "&bucket=" + std::to_string(bucket) + "&delivery=whole";
}

std::string Shown(const LogRequest& request)
{
    return request.clientAddress + " " + std::to_string(request.time.epochTime()) + " " + request.method + " " +
           request.target + " " + std::to_string(request.status);
}

// What the format reads from the file, line by line as the tally does.
std::vector<std::string> Read(const std::string& file, LogFormat& format)
{
    std::ifstream in(SourceDir() + "/tests/publishrelease/logs/" + file, std::ios::binary);
    if (!in)
        throw std::runtime_error("no fixture " + file);
    BoundedLineReader reader(in, 16384);
    format.StartFile();
    std::vector<std::string> requests;
    std::string line;
    while (reader.Next(line) == BoundedLineReader::Result::Line)
        if (!format.TakeHeader(line))
            if (const auto request = format.Parse(line))
                requests.push_back(Shown(*request));
    return requests;
}
} // namespace

TEST(LogFormatTest, EveryFormatGivesTheSameRequestsWithTheirClientAddresses)
{
    const std::string at = "17976744"; // 2026-12-19 10:00:0X UTC, in seconds
    const std::vector<std::string> expected{
        "192.0.2.10 " + at + "01 GET " + Report("2.0", "complete", 1) + " 204",
        "198.51.100.7 " + at + "02 GET " + Report("2.0", "error", 2) + " 204",
        "192.0.2.10 " + at + "03 GET " + Report("2.0", "complete", 1) + " 204",
        "2001:db8::1 " + at + "04 GET " + Report("2.0", "complete", 3) + " 204",
        "203.0.113.5 " + at + "05 GET " + Report("7.0", "error", 4) + " 204",
        "203.0.113.5 " + at + "06 GET /api/resources/soft/demo/windows/latest 200",
    };
    for (const Fixture& fixture : kFixtures)
    {
        const auto format = LogFormat::Make(fixture.format, fixture.fields);
        EXPECT_EQ(Read(fixture.file, *format), expected) << fixture.file;
    }
}

TEST(LogFormatTest, NoFormatReadsAnotherFormatsLines)
{
    for (const Fixture& reader : kFixtures)
        for (const Fixture& fixture : kFixtures)
        {
            if (&reader == &fixture)
                continue;
            const auto format = LogFormat::Make(reader.format, reader.fields);
            EXPECT_EQ(Read(fixture.file, *format), std::vector<std::string>()) << reader.file << " on " << fixture.file;
        }
}

TEST(LogFormatTest, CloudFrontReadsColumnsByTheirFieldsLineAndForgetsThemWithTheFile)
{
    const auto format = LogFormat::Make("cloudfront", "");
    const std::string row = "204\t/api/report\tGET\ta=1\t10:00:00\t2026-12-19\t192.0.2.1";
    EXPECT_FALSE(format->Parse(row));
    EXPECT_TRUE(format->TakeHeader("#Fields: sc-status cs-uri-stem cs-method cs-uri-query time date c-ip"));
    const auto request = format->Parse(row);
    ASSERT_TRUE(request);
    EXPECT_EQ(Shown(*request), "192.0.2.1 1797674400 GET /api/report?a=1 204");
    // A row with a column too few or too many is not one.
    EXPECT_FALSE(format->Parse(row + "\textra"));
    EXPECT_FALSE(format->Parse(row.substr(0, row.rfind('\t'))));
    format->StartFile();
    EXPECT_FALSE(format->Parse(row));
}

TEST(LogFormatTest, JsonTimesInEveryUnitAndBadLinesAndMappings)
{
    const auto format = LogFormat::Make("json", "");
    const std::string head = R"({"ClientIP":"192.0.2.1","ClientRequestMethod":"GET","ClientRequestURI":"/x",)"
                             R"("EdgeResponseStatus":204,"EdgeStartTimestamp":)";
    for (const char* time : {"1797674400", "1797674400123", "1797674400123456", "1797674400123456789",
                             "\"1797674400.5\"", "\"2026-12-19T10:00:00Z\"", "\"2026-12-19T11:00:00+01:00\""})
    {
        const auto request = format->Parse(head + time + "}");
        ASSERT_TRUE(request) << time;
        EXPECT_EQ(request->time.epochTime(), 1797674400) << time;
    }
    for (const std::string& line :
         {head + "\"yesterday\"}", head + "1797674400", head + "-5}", std::string("[1,2]"), std::string("{}"),
          std::string(R"({"ClientIP":"a","ClientRequestMethod":"GET","ClientRequestURI":"/x","EdgeResponseStatus":2040,)"
                      R"("EdgeStartTimestamp":1})"),
          "{\"deep\":" + std::string(100, '[') + std::string(100, ']') + "}"})
        EXPECT_FALSE(format->Parse(line)) << line;
    for (const char* fields : {"addr=ip", "address", "address=", "time=t,,status=s"})
        EXPECT_THROW(LogFormat::Make("json", fields), std::invalid_argument) << fields;
    EXPECT_THROW(LogFormat::Make("combined", "address=ip"), std::invalid_argument);
    EXPECT_THROW(LogFormat::Make("apache", ""), std::invalid_argument);
}
