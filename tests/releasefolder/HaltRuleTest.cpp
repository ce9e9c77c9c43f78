// The halt rule: a failure share above the threshold with the rule's
// confidence, checked again with every counted install. The table shows, by
// simulation with a fixed seed, how often a rollout halts at a true failure
// rate within a number of installs; the options and the stored rule read
// back the same.
#include "releasefolder/HaltRule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

using namespace Korvane::Releases;

TEST(HaltRuleTest, ASmallCanaryThatAlwaysFailsHaltsAndOneFailureInTenDoesNot)
{
    const HaltRule rule; // 5 %, at least 5, 95 %
    const struct
    {
        int64_t counted;
        int64_t failed;
        bool triggered;
    } cases[] = {{4, 4, false}, {5, 5, true},   {10, 10, true},   {10, 1, false}, {10, 2, false},
                 {40, 1, false}, {100, 5, false}, {100, 20, true}, {0, 0, false},  {1000, 60, false}};
    for (const auto& c : cases)
        EXPECT_EQ(rule.Triggered(c.counted, c.failed), c.triggered) << c.failed << " of " << c.counted;
    EXPECT_EQ(rule.Reason(10, 10), "10 of 10 installs failed (100%), above 5% with 95% confidence");
    EXPECT_NE(rule.Words().find("at least 5 installs are counted and more than 5% of installs fail with 95% "
                                "confidence"),
              std::string::npos)
        << rule.Words();
}

TEST(HaltRuleTest, BelowTheThresholdARolloutRarelyHaltsAndAtFourTimesItNearlyAlways)
{
    const HaltRule rule;
    // The smallest failure count that halts at each count, up to the largest size.
    constexpr int64_t kLargest = 100000;
    std::vector<int64_t> needed(kLargest + 1, 0);
    for (int64_t n = rule.After(), k = 0; n <= kLargest; ++n)
    {
        while (k <= n && !rule.Triggered(n, k))
            ++k;
        needed[static_cast<std::size_t>(n)] = k;
    }
    const double rates[] = {0.01, 0.04, 0.06, 0.20, 1.00};
    const int64_t sizes[] = {10, 100, 1000, kLargest};
    constexpr int kRuns = 1000;
    std::mt19937_64 random(42);
    std::printf("share of %d rollouts halted within N installs\n  rate      N=10     N=100    N=1000   N=100000\n",
                kRuns);
    for (const double rate : rates)
    {
        std::printf("  %3.0f%%  ", rate * 100);
        for (const int64_t size : sizes)
        {
            // Installs up to each failure come as a geometric gap; the rule is
            // checked after every install, and halts at the first failure
            // count that meets it (between failures the needed count only grows).
            std::geometric_distribution<int64_t> gap(rate);
            int halted = 0;
            for (int run = 0; run < kRuns; ++run)
            {
                int64_t installs = 0;
                for (int64_t failures = 1;; ++failures)
                {
                    installs += rate >= 1 ? 1 : gap(random) + 1;
                    if (installs > size)
                        break;
                    const int64_t at = std::max(installs, rule.After());
                    if (at <= size && needed[static_cast<std::size_t>(at)] <= failures)
                    {
                        ++halted;
                        break;
                    }
                }
            }
            const double share = static_cast<double>(halted) / kRuns;
            std::printf("  %6.1f%%", share * 100);
            if (rate < 0.05)
            {
                EXPECT_LE(share, 0.05) << "rate " << rate << ", " << size << " installs";
            }
            if (rate >= 0.2 && size >= 100)
            {
                EXPECT_GE(share, 0.95) << "rate " << rate << ", " << size << " installs";
            }
            if (rate >= 1)
            {
                EXPECT_EQ(halted, kRuns) << size << " installs";
            }
            if (rate == 0.06 && size == kLargest)
            {
                EXPECT_GE(share, 0.95) << "a true 6% shows once enough installs are in";
            }
        }
        std::printf("\n");
    }
}

TEST(HaltRuleTest, TheOptionsAndTheStoredRuleReadBack)
{
    const auto defaults = HaltRule::FromOptions("", "", "");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->After(), 5);
    EXPECT_DOUBLE_EQ(defaults->AbovePercent(), 5);
    EXPECT_DOUBLE_EQ(defaults->ConfidencePercent(), 95);
    const auto given = HaltRule::FromOptions("2.5%", "10", "99%");
    ASSERT_TRUE(given);
    EXPECT_DOUBLE_EQ(given->AbovePercent(), 2.5);
    EXPECT_EQ(given->After(), 10);
    EXPECT_DOUBLE_EQ(given->ConfidencePercent(), 99);
    const auto stored = HaltRule::FromObject(given->ToObject());
    EXPECT_DOUBLE_EQ(stored.AbovePercent(), 2.5);
    EXPECT_EQ(stored.After(), 10);
    EXPECT_DOUBLE_EQ(stored.ConfidencePercent(), 99);
    // A rule stored before confidence was kept reads with the default.
    Poco::JSON::Object::Ptr old = new Poco::JSON::Object;
    old->set("above_percent", 5);
    old->set("after", 50);
    EXPECT_DOUBLE_EQ(HaltRule::FromObject(old).ConfidencePercent(), 95);
    EXPECT_FALSE(HaltRule::FromOptions("off", ""));
    EXPECT_FALSE(HaltRule::FromOptions("", "off"));
    const struct
    {
        const char* above;
        const char* after;
        const char* confidence;
    } bad[] = {{"100%", "", ""}, {"-1", "", ""},  {"five", "", ""}, {"%", "", ""},     {"1..2", "", ""},
               {"", "0", ""},    {"", "-3", ""},  {"", "many", ""}, {"", "", "100%"}, {"", "", "49%"},
               {"", "", "sure"}, {"", "", "off"}, {"", "", "%"}};
    for (const auto& c : bad)
        EXPECT_THROW(HaltRule::FromOptions(c.above, c.after, c.confidence), std::invalid_argument)
            << c.above << " " << c.after << " " << c.confidence;
}
