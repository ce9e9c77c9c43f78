#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// What the maker signs for a release in rollout: which release, and who may
// take it. A statement of its own beside the release statement, so that a
// host that edits the plan cannot widen a rollout. Its bytes are fixed (and
// documented for makers' own servers), each line ended by '\n':
//
//   korvane-rollout-v1
//   sku=SKU
//   version=VERSION
//   sha256=SHA256
//   plan=share            plan=schedule          plan=halted
//   share=P               schedule=P1,P2,...
//                         start=SECONDS
//                         step=SECONDS
//
// P: a whole percentage from 0 to 100 written plainly; a schedule's shares
// rise strictly; start is the schedule's first step in seconds since 1970
// (UTC), step the seconds between steps (positive). Numbers are decimal
// without leading zeros.
struct RolloutStatement
{
    enum class Plan
    {
        Share,
        Schedule,
        Halted
    };

    std::string sku;
    std::string version;
    std::string sha256;
    Plan plan = Plan::Share;
    int share = 0;
    std::vector<int> schedule;
    int64_t start = 0;
    int64_t step = 0;

    // Empty when the statement cannot be made: a field as ReleaseStatement
    // refuses it, a share outside 0-100, a schedule that is empty or does not
    // rise, a negative start or a step that is not positive.
    std::string Bytes() const;
    // The share in percent at now (seconds since 1970): 0 when halted, and 0
    // before a schedule's start, whatever the clock's error.
    int ShareAt(int64_t now) const;
};
}
