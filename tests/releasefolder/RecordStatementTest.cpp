// A record's signed statement: signed by the maker's tools, stored, served in
// the answer and verified as the updater verifies it.
#include "releasefolder/RecordStatement.h"

#include "releasefolder/ResourceEntry.h"
#include "tests/support/TestReleaseKey.h"
#include "updatemanager/src/ProductDescription.h"
#include "updatemanager/src/verify/ReleaseVerifier.h"

#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace Korvane::Releases;
using Korvane::Test::TestReleaseKey;
using Korvane::UpdateManager::ProductDescription;
using Korvane::UpdateManager::ReleaseStatement;
using Korvane::UpdateManager::ReleaseVerifier;

namespace
{
ReleaseRecord Record()
{
    ReleaseRecord record;
    record.sku = "korvane-demo";
    record.channel = "stable";
    record.version = "1.0";
    record.installer = "installers/stable/korvane-demo/1.0-00000000/setup.exe";
    record.size = 402;
    record.checksum = std::string(32, 'a');
    record.sha256 = std::string(64, 'b');
    record.kind = "program";
    return record;
}

// What the updater reads of the served entry, and whether its signatures hold.
bool ServedEntryVerifies(const ReleaseRecord& record, ProductDescription& description)
{
    std::istringstream answer(ResourceEntry::Answer({ResourceEntry::Build(record, "http://127.0.0.1/x", record.size,
                                                                          record.checksum)}));
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(answer, tree);
    description = ProductDescription(Korvane::UpdateManager::LocalProductInfo());
    description.key = {record.sku, "soft"};
    if (!description.AddResourceServerInfo(tree.get_child("resources").front().second))
        return false;
    ReleaseStatement statement;
    statement.sku = record.sku;
    statement.version = description.latestVersion;
    statement.kind = *ReleaseStatement::ParseKind(description.releaseKind);
    statement.size = description.installerSize;
    statement.sha256 = description.sha256;
    statement.extensions = description.releaseExtensions;
    std::string reason;
    return ReleaseVerifier({TestReleaseKey::PublicKey})
        .VerifyRelease(statement, description.signature, description.extendedSignature, reason);
}
}

TEST(RecordStatementTest, PlainRecordsStayAsTheyWereAndExtendedOnesCarryBothSignatures)
{
    ReleaseRecord plain = Record();
    RecordStatement::Sign(plain, TestReleaseKey::Key());
    EXPECT_EQ(plain.signature, TestReleaseKey::Sign(RecordStatement::Of(plain)));
    EXPECT_EQ(plain.extendedSignature, "");
    EXPECT_EQ(plain.ToJson().find("signature_v2"), std::string::npos);
    EXPECT_EQ(plain.ToJson().find("step_down_from"), std::string::npos);
    ProductDescription served;
    EXPECT_TRUE(ServedEntryVerifies(plain, served));
    EXPECT_FALSE(served.releaseExtensions.Any());

    ReleaseRecord stepDown = Record();
    stepDown.extensions.stepDownFrom = "2.0";
    RecordStatement::Sign(stepDown, TestReleaseKey::Key());
    EXPECT_EQ(stepDown.signature, plain.signature) << "older updaters verify the same plain statement";
    EXPECT_FALSE(stepDown.extendedSignature.empty());
    const ReleaseRecord stored = ReleaseRecord::FromJson(stepDown.ToJson());
    EXPECT_EQ(stored.extensions.stepDownFrom, "2.0");
    EXPECT_EQ(stored.extendedSignature, stepDown.extendedSignature);
    ASSERT_TRUE(ServedEntryVerifies(stored, served));
    EXPECT_EQ(served.releaseExtensions.stepDownFrom, "2.0");

    // Edited on the host: refused; stripped with its signature: the plain release.
    ReleaseRecord edited = stored;
    edited.extensions.stepDownFrom = "9.0";
    EXPECT_FALSE(ServedEntryVerifies(edited, served));
    ReleaseRecord stripped = stored;
    stripped.extensions = {};
    stripped.extendedSignature.clear();
    EXPECT_TRUE(ServedEntryVerifies(stripped, served));
    EXPECT_FALSE(served.releaseExtensions.Any());

    // Signing again without the extension drops its signature.
    RecordStatement::Sign(stripped, TestReleaseKey::Key());
    EXPECT_EQ(stripped.extendedSignature, "");

    ReleaseRecord unknownKind = Record();
    unknownKind.kind = "script";
    EXPECT_THROW(RecordStatement::Sign(unknownKind, TestReleaseKey::Key()), std::runtime_error);
}
