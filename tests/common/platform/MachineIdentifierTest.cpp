// What counts as a machine identifier, and that this machine's is read from
// where the system keeps it.
#include "common/platform/MachineIdentifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using Korvane::Platform::ReadMachineIdentifier;
using Korvane::Platform::UsableMachineIdentifier;

TEST(MachineIdentifierTest, OnlyAPrintableTextOfAtMost256BytesCounts)
{
    const struct
    {
        std::string text;
        const char* usable; // nullptr: refused
    } cases[] = {{"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
                 {"  {6F1B2C3D-0000-4000-8000-123456789ABC}\r\n", "{6F1B2C3D-0000-4000-8000-123456789ABC}"},
                 {std::string(256, 'a'), "long"},
                 {std::string(257, 'a'), nullptr},
                 {"", nullptr},
                 {" \n\t", nullptr},
                 {"uninitialized\n", nullptr},
                 {std::string("ab\0cd", 5), nullptr},
                 {"ab\x1b" "cd", nullptr}};
    for (const auto& c : cases)
    {
        std::string text = c.text;
        const bool usable = UsableMachineIdentifier(text);
        EXPECT_EQ(usable, c.usable != nullptr) << "'" << c.text << "'";
        if (usable && std::string(c.usable) != "long")
        {
            EXPECT_EQ(text, c.usable);
        }
    }
}

TEST(MachineIdentifierTest, ThisMachinesIdentifierIsItsMachineIdFile)
{
    std::ifstream in("/etc/machine-id");
    std::ostringstream content;
    content << in.rdbuf();
    std::string expected = content.str();
    std::string identifier;
    if (!UsableMachineIdentifier(expected))
    {
        EXPECT_FALSE(ReadMachineIdentifier(identifier));
        return;
    }
    ASSERT_TRUE(ReadMachineIdentifier(identifier));
    EXPECT_EQ(identifier, expected);
}
