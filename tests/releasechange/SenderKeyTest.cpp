// Whom a report's weight is counted against: an IPv4 address as such, an
// IPv6 one by its /64, and nothing for what is no address.
#include "releasechange/SenderKey.h"

#include <gtest/gtest.h>

using Korvane::Releases::SenderKey;

TEST(SenderKeyTest, OneHostIsOneKeyAndAnIpv6HostIsItsSlash64)
{
    EXPECT_EQ(SenderKey::Of("192.0.2.7"), std::string("\xc0\x00\x02\x07", 4));
    EXPECT_NE(SenderKey::Of("192.0.2.7"), SenderKey::Of("192.0.2.8"));
    EXPECT_EQ(SenderKey::Of("::ffff:192.0.2.7"), SenderKey::Of("192.0.2.7"));
    // Every address of one /64 is one sender; the next /64 another.
    EXPECT_EQ(SenderKey::Of("2001:db8:1:2::1"), SenderKey::Of("2001:db8:1:2:ffff:ffff:ffff:ffff"));
    EXPECT_EQ(SenderKey::Of("2001:db8:1:2::1").size(), 8u);
    EXPECT_NE(SenderKey::Of("2001:db8:1:2::1"), SenderKey::Of("2001:db8:1:3::1"));
    for (const char* text : {"", "-", "host.example", "192.0.2", "300.0.0.1", "2001:db8::1::2"})
        EXPECT_EQ(SenderKey::Of(text), "") << text;
    EXPECT_EQ(SenderKey::Of(std::string(100, '1')), "");
}
