#pragma once

namespace Korvane::Platform
{
struct OsVersion
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned servicePack = 0;
};

// Whether the operating system is 64-bit (a 32-bit process on a 64-bit system counts as 64-bit).
bool IsOs64Bit();

// The running system's version triple (Windows: major, minor, service pack as
// the system reports them to the program; POSIX: the kernel's release numbers).
OsVersion CurrentOsVersion();

// Whether the running system's version is at least the given one, compared by
// major, then minor, then service pack (Windows: VerifyVersionInfoW).
bool IsOsVersionAtLeast(const OsVersion& minimum);
}
