// What the real publish-release signs as a step down, read back from the
// records it stores: the release served around a partial rollout at publish,
// the one a halt serves, the one a rollback restores; and what it says when
// it has no key to sign with.
#include "releasefolder/RecordStatement.h"
#include "releasefolder/ReleaseRecord.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TestReleaseKey.h"
#include "updatemanager/src/verify/ReleaseVerifier.h"

#include <gtest/gtest.h>

using namespace Korvane::Test;
using Korvane::Releases::RecordStatement;
using Korvane::Releases::ReleaseRecord;
namespace fs = boost::filesystem;

class StepDownPublishTest : public ::testing::Test
{
protected:
    void SetUp() override { key = TestReleaseKey::WritePem(bench.dir / "release-key.pem").string(); }

    void Publish(const std::string& version, std::vector<std::string> extra = {})
    {
        const fs::path installer = bench.dir.WriteFile("in/" + version + "/setup.exe", "installer " + version);
        std::vector<std::string> words{"--sku", "demo", "--installer", installer.string(), "--version", version};
        words.insert(words.end(), extra.begin(), extra.end());
        const auto [code, output] = bench.Publish(words);
        ASSERT_EQ(code, 0) << output;
    }

    std::string Run(std::vector<std::string> words)
    {
        words.insert(words.begin(), {"--sku", "demo"});
        const auto [code, output] = bench.Publish(words);
        EXPECT_EQ(code, 0) << output;
        return output;
    }

    ReleaseRecord Current() const
    {
        return ReleaseRecord::FromJson(
            ReadFile(fs::path(bench.releases) / "channels" / "stable" / "demo" / "release.json"));
    }

    // The step down fallback is signed as (empty for none), after checking both its signatures.
    static std::string SignedStepDown(const ReleaseRecord& fallback)
    {
        std::string reason;
        const bool verifies = Korvane::UpdateManager::ReleaseVerifier({TestReleaseKey::PublicKey})
                                  .VerifyRelease(RecordStatement::Of(fallback), fallback.signature,
                                                 fallback.extendedSignature, reason);
        EXPECT_TRUE(verifies) << reason;
        return verifies ? fallback.extensions.stepDownFrom : "";
    }

    ReleaseBench bench{TestBinDir()};
    std::string key;
};

TEST_F(StepDownPublishTest, RolloutsHaltsAndRollbacksSignTheReleaseMachinesGoBackTo)
{
    Publish("1.0", {"--signing-key", key});
    Publish("2.0", {"--signing-key", key});
    const std::string plainSignature = Current().previous->signature;
    EXPECT_EQ(SignedStepDown(*Current().previous), "") << "a release to everyone signs no step down in advance";

    // A halt without the key halts, and says that machines on 2.0 stay there.
    const std::string unsigned_ = Run({"--halt"});
    EXPECT_NE(unsigned_.find("warning: demo 1.0 on stable is not signed as the step down from 2.0"), std::string::npos)
        << unsigned_;
    EXPECT_TRUE(Current().rollout.IsHalted());
    EXPECT_EQ(SignedStepDown(*Current().previous), "");

    const std::string halted = Run({"--halt", "--signing-key", key});
    EXPECT_EQ(halted.find("warning"), std::string::npos) << halted;
    EXPECT_EQ(SignedStepDown(*Current().previous), "2.0");
    EXPECT_EQ(Current().previous->signature, plainSignature) << "what older updaters verify is kept";

    // A partial rollout signs its fallback when it is published: a later halt
    // or rollback needs no key.
    Run({"--rollout", "100"});
    Publish("3.0", {"--signing-key", key, "--rollout", "10"});
    EXPECT_EQ(SignedStepDown(*Current().previous), "3.0");
    const std::string rolledBack = Run({"--rollback"});
    EXPECT_EQ(rolledBack.find("warning"), std::string::npos) << rolledBack;
    EXPECT_EQ(Current().version, "2.0");
    EXPECT_EQ(SignedStepDown(Current()), "3.0");
}
