#include "tests/support/UpdaterMachines.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/report/RolloutBucket.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace fs = boost::filesystem;

namespace Korvane::Test
{
namespace
{
// Updaters running at once: enough to keep two cores busy while others wait
// for their installers.
constexpr std::size_t kAtOnce = 8;
} // namespace

std::string UpdaterMachines::Unavailable(const std::string& updater)
{
    if (const std::string why = XvfbSession::UpdaterUnavailable(updater); !why.empty())
        return why;
    if (!fs::is_regular_file("/etc/machine-id"))
        return "this system has no /etc/machine-id to cover";
    if (MountNamespaceWords().empty())
        return "this process may not make a mount namespace (unshare --mount)";
    return "";
}

UpdaterMachines::UpdaterMachines(const fs::path& folder, int count, const std::string& sku,
                                 const std::string& updater)
    : folder(folder), sku(sku), updater(updater), unshare(MountNamespaceWords()),
      display(std::make_unique<XvfbSession>())
{
    for (int machine = 0; machine < count; ++machine)
    {
        const std::string identifier = ReleaseBench::Md5("machine " + std::to_string(machine));
        fs::create_directories(Machine(machine) / "home" / "Downloads");
        std::ofstream(Machine(machine).string() + "/machine-id") << identifier << "\n";
        buckets.push_back(UpdateManager::RolloutBucket::Derive(identifier, sku));
    }
}

fs::path UpdaterMachines::Machine(int machine) const
{
    return folder / std::to_string(machine);
}

std::vector<int> UpdaterMachines::All() const
{
    std::vector<int> all;
    for (int machine = 0; machine < static_cast<int>(buckets.size()); ++machine)
        all.push_back(machine);
    return all;
}

std::string UpdaterMachines::Output(int machine) const
{
    const auto found = outputs.find(machine);
    return found == outputs.end() ? std::string() : found->second;
}

std::pair<int, std::string> UpdaterMachines::Publish(const ReleaseBench& bench, const std::string& version,
                                                    const std::vector<std::string>& extra) const
{
    const fs::path installer = bench.dir / "in" / version / (sku + "-setup.sh");
    WriteShellScript(installer, "[ \"$1\" = /VERYSILENT ] || exit 3\nprintf " + version + " > \"$KORVANE_TEST_INSTALLED\"\n");
    std::vector<std::string> words{"--sku", sku, "--installer", installer.string(), "--version", version};
    words.insert(words.end(), extra.begin(), extra.end());
    return bench.Publish(words);
}

void UpdaterMachines::ExpectShare(const std::map<int, std::string>& answers, int percent, const std::string& version,
                                  const std::string& plain) const
{
    for (const auto& [machine, answer] : answers)
        EXPECT_EQ(answer, Bucket(machine) < percent * 10 ? version : plain)
            << "machine " << machine << ", bucket " << Bucket(machine) << ", at " << percent << " %";
}

std::map<int, std::string> UpdaterMachines::Update(const std::vector<int>& machines, const std::string& server,
                                                   const std::string& plain)
{
    struct Running
    {
        int machine;
        std::unique_ptr<CapturedChildProcess> process;
        std::chrono::steady_clock::time_point started;
    };
    std::vector<Running> running;
    std::map<int, std::string> answers;
    std::size_t next = 0;
    while (next < machines.size() || !running.empty())
    {
        while (next < machines.size() && running.size() < kAtOnce)
        {
            const int machine = machines[next++];
            fs::remove(Machine(machine) / "installed");
            running.push_back({machine, Start(machine, server), std::chrono::steady_clock::now()});
        }
        for (auto it = running.begin(); it != running.end();)
        {
            // Generous: a sanitizer build on a busy machine is slow; a stuck updater fails the test.
            const bool late = std::chrono::steady_clock::now() - it->started > std::chrono::seconds(120);
            if (it->process->Running() && !late)
            {
                ++it;
                continue;
            }
            if (late)
                it->process->Signal(SIGKILL);
            const int code = it->process->Wait();
            const fs::path installed = Machine(it->machine) / "installed";
            std::string answer = code == 1 && !fs::exists(installed)   ? plain
                                 : code == 0 && fs::exists(installed) ? ReadFile(installed)
                                                                      : "failed";
            outputs[it->machine] = it->process->Output();
            if (answer == "failed")
                ADD_FAILURE() << "machine " << it->machine << ": exit code " << code << "\n" << it->process->Output();
            answers[it->machine] = answer;
            it = running.erase(it);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return answers;
}

std::unique_ptr<CapturedChildProcess> UpdaterMachines::Start(int machine, const std::string& server) const
{
    std::vector<std::string> words = unshare;
    // The machine's identifier over /etc/machine-id, then the updater in
    // place of the shell.
    const std::vector<std::string> rest{"sh",
                                        "-c",
                                        "mount --bind \"$1\" /etc/machine-id || exit 125; shift; exec \"$@\"",
                                        "sh",
                                        (Machine(machine) / "machine-id").string(),
                                        updater,
                                        "--product-sku",
                                        sku,
                                        "--server",
                                        server,
                                        "--",
                                        "/bin/true"};
    words.insert(words.end(), rest.begin(), rest.end());
    const fs::path home = Machine(machine) / "home";
    return std::make_unique<CapturedChildProcess>(
        "/usr/bin/unshare", words,
        std::map<std::string, std::string>{
            {"DISPLAY", display->Display()},
            // Leaks are the business of the updater's own suites; many checks would cost more than the test.
            {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"KORVANE_TEST_INSTALLED", (Machine(machine) / "installed").string()}});
}
} // namespace Korvane::Test
