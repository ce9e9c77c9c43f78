// What the system tells about itself: 64-bit or not, its version as the
// manifest lets the program see it, the version comparison behind the
// minimum and maximum platform versions, and thread ids.
#include "common/platform/OsInfo.h"
#include "common/platform/ThreadId.h"
#include "Win32TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Korvane::Platform;
using namespace Korvane::Test;

namespace
{
// The version the system really runs, whatever the manifest says.
OsVersion TrueVersion()
{
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    OsVersion version;
    if (rtlGetVersion != nullptr && rtlGetVersion(&info) == 0)
        version = {info.dwMajorVersion, info.dwMinorVersion, info.wServicePackMajor};
    return version;
}

TEST(OsInfo, A32BitProcessUnderWow64CountsAs64Bit)
{
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    if (Is32BitProcess())
    {
        EXPECT_EQ(wow64 != FALSE, IsOs64Bit());
    }
    else
    {
        EXPECT_FALSE(wow64);
        EXPECT_TRUE(IsOs64Bit());
    }
    if (RunsUnderWine()) // the test prefix is a 64-bit one
    {
        EXPECT_TRUE(IsOs64Bit());
    }
}

// Without the manifest's supportedOS entry Windows 10 would report itself as 6.2.
TEST(OsInfo, SeesTheTrueVersionThroughTheManifest)
{
    const OsVersion truth = TrueVersion();
    const OsVersion seen = CurrentOsVersion();
    EXPECT_EQ(truth.major, seen.major);
    EXPECT_EQ(truth.minor, seen.minor);
    EXPECT_EQ(truth.servicePack, seen.servicePack);
    if (RunsUnderWine()) // scripts/test-win32.sh sets Windows 10
    {
        EXPECT_EQ(10u, seen.major);
        EXPECT_EQ(0u, seen.minor);
    }
}

// Rows relative to the running version v: a minimum bound is IsOsVersionAtLeast;
// a maximum bound admits v when v is not at least (max with the service pack + 1,
// or 65535 for a missing piece).
TEST(OsInfo, VersionComparisonByMajorMinorServicePack)
{
    const OsVersion v = CurrentOsVersion();
    ASSERT_GE(v.major, 6u);
    struct Row
    {
        OsVersion bound;
        bool atLeast;
    };
    const Row rows[] = {
        {v, true},
        {{v.major, v.minor, v.servicePack + 1}, false},
        {{v.major, v.minor + 1, 0}, false},
        {{v.major + 1, 0, 0}, false},
        {{v.major - 1, 65535, 65535}, true},
        {{5, 1, 3}, true},
        {{0, 0, 0}, true},
        {{v.major, v.minor, 65535}, v.servicePack == 65535}, // maximum "major.minor" admits v
        {{v.major, 65535, 65535}, false},                    // maximum "major" admits v
        {{v.major - 1, v.minor, 65535}, true},               // a lower maximum excludes v
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.atLeast, IsOsVersionAtLeast(row.bound))
            << row.bound.major << "." << row.bound.minor << "." << row.bound.servicePack;
}

TEST(ThreadId, IsTheSystemsIdOfTheCallingThread)
{
    EXPECT_EQ(GetCurrentThreadId(), CurrentThreadId());
    unsigned long mine = 0, system = 0;
    std::thread([&] {
        mine = CurrentThreadId();
        system = GetCurrentThreadId();
    }).join();
    EXPECT_EQ(system, mine);
    EXPECT_NE(CurrentThreadId(), mine);
}
}
