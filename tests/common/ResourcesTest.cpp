#include "common/Resources.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Korvane::Resources;
using Korvane::Test::LogCapture;

TEST(ResourcesTest, ProductNameIsTheModuleFileNameWithoutExtension)
{
    struct Case
    {
        std::string module;
        std::string productName;
    };
    const Case cases[] = {
        {"C:\\Apps\\Tonewright 3.exe", "Tonewright 4"},
        {"C:\\Apps\\Tonewright 33.exe", "Tonewright 33"},
        {"C:\\my.dir\\tool", "tool"},
        {"C:\\Program Files\\Korvane\\Updater.exe", "Updater"},
        {"D:\\libs\\plugin.v2.dll", "plugin.v2"},
        {"Tonewright 3", "Tonewright 4"},
        {"/opt/korvane/bin/updater", "updater"},
        {"/usr/lib/my.dir/libtool.so", "libtool"},
        {"C:\\Apps\\", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resources::ProductNameFromModulePath(c.module), c.productName) << c.module;
}

TEST(ResourcesTest, TrailingSeparatorsAreStripped)
{
    struct Case
    {
        std::string path;
        std::string stripped;
    };
    const Case cases[] = {
        {"C:\\ProgramData\\", "C:\\ProgramData"},
        {"C:\\ProgramData", "C:\\ProgramData"},
        {"/var/lib//\\/", "/var/lib"},
        {"/", ""},
        {"\\/\\", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resources::StripTrailingSeparators(c.path), c.stripped) << c.path;
}

TEST(ResourcesTest, ConstructionReportsWhatItFound)
{
    LogCapture capture({"description"});
    const Resources resources(std::string("C:\\ProgramData\\"), "C:\\Apps\\Tonewright 3.exe");
    EXPECT_EQ(resources.programDataPath, "C:\\ProgramData");
    EXPECT_EQ(resources.productName, "Tonewright 4");
    EXPECT_EQ(resources.resourcesFolder, "");

    std::vector<std::string> lines;
    for (const LogCapture::Entry& entry : capture.Entries())
        lines.push_back(entry.channel + " " + entry.level + " " + entry.message);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "description info [CONF] ProgramData Path : C:\\ProgramData\\",
                         "description notice [CONF] GetDyLibFullPath filename:C:\\Apps\\Tonewright 3.exe",
                         "description notice [CONF] productname:Tonewright 4",
                     }));
}

TEST(ResourcesTest, ConstructionReportsWhatItMissed)
{
    LogCapture capture({"description"});
    const Resources resources(std::nullopt, "");
    EXPECT_EQ(resources.programDataPath, "");
    EXPECT_EQ(resources.productName, "");

    std::vector<std::string> lines;
    for (const LogCapture::Entry& entry : capture.Entries())
        lines.push_back(entry.level + " " + entry.message);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "info [CONF] ProgramData Path : ",
                         "error [CONF] ProgramData not found - Path : ",
                         "notice [CONF] GetDyLibFullPath filename:",
                         "notice [CONF] DyLibFullPath not found - Path : ",
                     }));
}

TEST(ResourcesTest, UndefinedResourcesFolderIsReportedAndEmpty)
{
    LogCapture capture({"description"});
    const Resources resources(std::string("/srv"), "/opt/tool");
    capture.Clear();
    EXPECT_EQ(resources.GetResourcesFolder(), "");
    const auto entries = capture.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, "error");
    EXPECT_EQ(entries[0].message, "Resources Folder not yet defined");
}

TEST(ResourcesTest, InstanceDescribesThisMachine)
{
    Resources* resources = Resources::Instance();
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(Resources::Instance(), resources);
    EXPECT_EQ(resources->productName, "ResourcesTest");
    EXPECT_EQ(resources->programDataPath, Resources::StripTrailingSeparators(resources->programDataPath));
}
}
