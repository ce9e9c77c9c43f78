#pragma once

#include "tests/support/CapturedChildProcess.h"
#include "tests/support/ReleaseBench.h"
#include "tests/support/XvfbSession.h"

#include <boost/filesystem/path.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::Test
{
// Distinct machines for the real updater: each run is the updater in a mount
// namespace of its own whose /etc/machine-id is a file of the machine's, so
// the product reads it as on any machine, and each machine has a home of its
// own. The bucket each machine must have is worked out here from its
// identifier.
//
// The releases the tests publish for them: the plain one (1.0) names a
// Windows no machine has, so a machine answered it ends at once with exit
// code 1, nothing downloaded; a later one installs, its installer writing the
// version into the machine's "installed" file (KORVANE_TEST_INSTALLED).
class UpdaterMachines
{
public:
    // Why machines cannot be made here (no updater or display, no
    // /etc/machine-id, no mount namespaces); empty when they can.
    static std::string Unavailable(const std::string& updater);

    UpdaterMachines(const boost::filesystem::path& folder, int count, const std::string& sku,
                    const std::string& updater);

    // Runs the updater once on each machine against server, a few at a time;
    // what each was answered: the version it installed, or plain when it
    // ended at once with nothing installed ("failed", with a test failure,
    // otherwise).
    std::map<int, std::string> Update(const std::vector<int>& machines, const std::string& server,
                                      const std::string& plain = "1.0");

    std::vector<int> All() const;
    int Bucket(int machine) const { return buckets[static_cast<std::size_t>(machine)]; }
    // The updater's output on the machine's last run.
    std::string Output(int machine) const;

    // Publishes version of the machines' product into bench's releases
    // folder, with an installer that records it; extra: more words.
    std::pair<int, std::string> Publish(const ReleaseBench& bench, const std::string& version,
                                        const std::vector<std::string>& extra = {}) const;
    // Fails the test for each machine not answered what a share of percent
    // gives it: version inside the share, plain outside.
    void ExpectShare(const std::map<int, std::string>& answers, int percent, const std::string& version,
                     const std::string& plain = "1.0") const;

private:
    boost::filesystem::path Machine(int machine) const;
    std::unique_ptr<CapturedChildProcess> Start(int machine, const std::string& server) const;

    boost::filesystem::path folder;
    std::string sku;
    std::string updater;
    std::vector<std::string> unshare;
    std::vector<int> buckets;
    std::map<int, std::string> outputs;
    std::unique_ptr<XvfbSession> display;
};
} // namespace Korvane::Test
