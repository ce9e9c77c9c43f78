#pragma once

#include <boost/filesystem/path.hpp>

namespace Korvane::Test
{
// An installer made now by makensis from a script in the style of NSIS's own
// examples: no option parsing of its own, so it runs silently only when
// started with "/S" and shows its wizard otherwise. It installs product as
// product.exe (with an uninstaller) under Program Files\Wine Product, writes
// version 2.1.0.0 into the registry and carries it as its version resource.
// A 64-bit installer when sixtyFourBit. Returns folder/setup.exe.
boost::filesystem::path MakeNsisInstaller(const boost::filesystem::path& folder, const boost::filesystem::path& product,
                                          bool sixtyFourBit);
}
