#pragma once

#include <cstddef>
#include <string>

namespace Korvane::Test
{
// Installer contents of successive releases that share most of their bytes,
// as releases that change a few files do: the same incompressible base with
// a few regions rewritten per release. Deterministic.
class SimilarReleases
{
public:
    explicit SimilarReleases(std::size_t size = 256 * 1024, const std::string& head = "");

    // Release n: the base with n's regions rewritten (0: the base itself).
    std::string Release(int n) const;

private:
    std::string base;
};
}
