// What the report endpoint takes from anyone: the one well-formed report,
// and a table of what is not one.
#include "releasechange/InstallReport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Korvane::Releases;

namespace
{
const std::string kValid = "type=soft&sku=demo&version=2.0&outcome=error&code=3&bucket=17&delivery=whole";
} // namespace

TEST(InstallReportTest, AWellFormedReportCarriesEveryMember)
{
    const auto report =
        InstallReport::FromTarget("/api/report?" + kValid + "&machine=0123456789abcdef&affinity=beta&later=ignored");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->machine, "0123456789abcdef");
    EXPECT_EQ(report->type, "soft");
    EXPECT_EQ(report->sku, "demo");
    EXPECT_EQ(report->version, "2.0");
    EXPECT_EQ(report->outcome, "error");
    EXPECT_TRUE(report->Failed());
    EXPECT_EQ(report->code, 3);
    EXPECT_EQ(report->bucket, 17);
    EXPECT_EQ(report->delivery, "whole");
    EXPECT_EQ(report->affinity, "beta");

    const auto complete = InstallReport::Parse(
        "sku=demo&type=soft&version=1.2.3.4&outcome=complete&code=0&bucket=999&delivery=patch");
    ASSERT_TRUE(complete);
    EXPECT_FALSE(complete->Failed());
    EXPECT_EQ(complete->machine, "") << "an updater of today sends no pseudonym";
    EXPECT_EQ(complete->bucket, 999);
    // Windows exit codes either way round.
    for (const char* code : {"-1073741819", "4294967295"})
        EXPECT_TRUE(InstallReport::Parse("type=soft&sku=demo&version=2.0&outcome=error&code=" + std::string(code) +
                                         "&bucket=1&delivery=whole"))
            << code;
}

TEST(InstallReportTest, AnythingElseIsNoReport)
{
    const auto with = [](const std::string& name, const std::string& value) {
        std::string query = kValid;
        const std::size_t at = query.find(name + "=");
        const std::size_t end = query.find('&', at);
        return query.replace(at, end == std::string::npos ? std::string::npos : end - at, name + "=" + value);
    };
    const std::string cases[] = {
        "",
        kValid.substr(0, kValid.find("&delivery")), // a member missing
        kValid + "&bucket=18",                       // given twice
        kValid + "&flag",                            // no value
        with("bucket", "1000"),
        with("bucket", "-1"),
        with("bucket", "017"),
        with("bucket", "seven"),
        with("outcome", "installed"),
        with("delivery", "delta"),
        with("version", "0.0"),
        with("version", "two"),
        with("sku", ".."),
        with("sku", "a%2Fb"),
        with("type", ""),
        with("code", "4294967296"),
        with("code", "1e3"),
        with("code", ""),
        kValid + "&affinity=../x",
        // A pseudonym malformed or doubled.
        kValid + "&machine=0123456789ABCDEF",
        kValid + "&machine=0123456789abcde",
        kValid + "&machine=0123456789abcdef0",
        kValid + "&machine=",
        kValid + "&machine=0123456789abcdeg",
        kValid + "&machine=0123456789abcdef&machine=0123456789abcdef",
        with("sku", "%ZZ"),
        kValid + "&pad=" + std::string(2000, 'x'),
    };
    for (const std::string& query : cases)
        EXPECT_FALSE(InstallReport::Parse(query)) << query;
    for (const std::string& target :
         std::vector<std::string>{"/api/report", "/api/report?", "/api/reports?" + kValid, "/api/report/x?" + kValid})
        EXPECT_FALSE(InstallReport::FromTarget(target)) << target;
}
