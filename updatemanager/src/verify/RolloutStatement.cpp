#include "updatemanager/src/verify/RolloutStatement.h"

#include "updatemanager/src/verify/StatementField.h"

namespace Korvane::UpdateManager
{
namespace
{
const char* const Prefix = "korvane-rollout-v1";

bool IsShare(int share)
{
    return share >= 0 && share <= 100;
}

bool IsRising(const std::vector<int>& shares)
{
    if (shares.empty())
        return false;
    for (std::size_t i = 0; i < shares.size(); ++i)
        if (!IsShare(shares[i]) || (i > 0 && shares[i] <= shares[i - 1]))
            return false;
    return true;
}
}

std::string RolloutStatement::Bytes() const
{
    if (!StatementField::IsPlain(sku) || !StatementField::IsPlain(version) || !StatementField::IsSha256Hex(sha256))
        return {};
    std::string bytes = std::string(Prefix) + "\nsku=" + sku + "\nversion=" + version + "\nsha256=" + sha256 + "\n";
    switch (plan)
    {
    case Plan::Share:
        if (!IsShare(share))
            return {};
        return bytes + "plan=share\nshare=" + std::to_string(share) + "\n";
    case Plan::Schedule:
    {
        if (!IsRising(schedule) || start < 0 || step <= 0)
            return {};
        std::string shares;
        for (const int value : schedule)
            shares += (shares.empty() ? "" : ",") + std::to_string(value);
        return bytes + "plan=schedule\nschedule=" + shares + "\nstart=" + std::to_string(start) +
               "\nstep=" + std::to_string(step) + "\n";
    }
    case Plan::Halted:
        break;
    }
    return bytes + "plan=halted\n";
}

int RolloutStatement::ShareAt(int64_t now) const
{
    switch (plan)
    {
    case Plan::Share:
        return share;
    case Plan::Schedule:
    {
        if (schedule.empty() || step <= 0 || now < start)
            return 0;
        const int64_t steps = (now - start) / step;
        const auto last = static_cast<int64_t>(schedule.size()) - 1;
        return schedule[static_cast<std::size_t>(steps < last ? steps : last)];
    }
    case Plan::Halted:
        break;
    }
    return 0;
}
}
