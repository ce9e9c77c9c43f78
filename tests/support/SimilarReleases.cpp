/*
 * Builds repeatable, similar byte strings from fixed seeds.
 */
#include "tests/support/SimilarReleases.h"

#include <random>

namespace Korvane::Test
{
SimilarReleases::SimilarReleases(std::size_t size, const std::string& head) : base(head)
{
    std::mt19937 random(12345);
    while (base.size() < size)
        base.push_back(static_cast<char>(random() & 0xff));
}

std::string SimilarReleases::Release(int n) const
{
    std::string content = base;
    std::mt19937 random(static_cast<unsigned>(n) * 7919u);
    for (int region = 0; n > 0 && region < 3; ++region)
    {
        // Regions start in the middle half of the base, from 65536 to 196607 for 256 KiB, so a
        // short head survives. They may overlap.
        const std::size_t start = base.size() / 4 + random() % (base.size() / 2);
        for (std::size_t i = start; i < start + 2000 && i < content.size(); ++i)
            content[i] = static_cast<char>(random() & 0xff);
    }
    return content;
}
}
