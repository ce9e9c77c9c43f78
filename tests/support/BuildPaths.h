#pragma once

#include <string>

// Paths the build knows. Each suite gets them from a source file of its own
// that the build writes (cmake/BuildPaths.cmake), not from its compile
// command, so that the suites compile alike from a clone in any folder.
// A path that the suite's build did not give is empty.
namespace Korvane::Test
{
// The folder of the build's programs: the product's, the tools' and the tests' own.
const std::string& TestBinDir();
// The project's source tree.
const std::string& SourceDir();
// The updater program that the window suites start.
const std::string& UpdaterBinary();
// Where the end-to-end suite keeps its screenshots.
const std::string& E2eScreenshots();
// The bin/ folder of the Windows build whose programs run under Wine.
const std::string& WindowsBinDir();
// The Wine loader for those programs.
const std::string& WineLoader();
// Where the Wine suite keeps its screenshots.
const std::string& WineScreenshots();
} // namespace Korvane::Test
