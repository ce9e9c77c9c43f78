// publish-release: puts a product's installer into a releases folder that
// resources-server serves, rolls a release back, or exports the folder as
// static files for nginx.
#include "korvane/DefaultServer.h"
#include "publishrelease/KeyPairFiles.h"
#include "publishrelease/Publisher.h"
#include "publishrelease/RolloutOptions.h"
#include "publishrelease/StaticExport.h"
#include "publishrelease/TallyCommand.h"
#include "releasechange/AccessLogTally.h"
#include "releasechange/RolloutChange.h"
#include "releasefolder/CommandLineOptions.h"

#include <Poco/Timestamp.h>

#include <boost/filesystem/operations.hpp>

#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Korvane::Releases;

namespace
{
const char* const kUsage = "Usage:\n"
                           "  publish-release --releases DIR --sku SKU --installer FILE [--version VERSION]\n"
                           "      [--channel CHANNEL] [--product-id ID] [--name NAME] [--type TYPE]\n"
                           "      [--platform-min V] [--platform-max V] [--platform-display TEXT]\n"
                           "      [--release-notes FILE.html] [--product-page URL] [--faq URL] [--buy URL]\n"
                           "      [--product-resources URL] [--replace] [--signing-key KEY.pem]\n"
                           "      [--silent-args \"WORDS\"]\n"
                           "      [--rollout P | --rollout-schedule P1,P2,... --rollout-step DURATION]\n"
                           "      [--patches-from N] [--patch-max-ratio R]\n"
                           "      [--halt-above PERCENT|off] [--halt-after N|off]\n"
                           "  publish-release --releases DIR --sku SKU [--channel CHANNEL]\n"
                           "      --rollout P | --rollout-schedule P1,P2,... --rollout-step DURATION | --halt [--reason TEXT]\n"
                           "  publish-release --releases DIR --sku SKU [--channel CHANNEL] --rollback\n"
                           "  publish-release --releases DIR --tally ACCESS.LOG [ACCESS.LOG...]\n"
                           "  publish-release --releases DIR --export OUT [--public-url URL] [--listen ADDRESS:PORT]\n"
                           "  publish-release --new-key DIR\n"
                           "The channel defaults to \"stable\", the type to \"soft\". Without --version the\n"
                           "installer's version resource gives the version. --new-key writes an Ed25519 key\n"
                           "pair to DIR/release-key.pem (private) and DIR/release-key.pub and prints the public\n"
                           "key for the build's KORVANE_RELEASE_KEYS.\n"
                           "--rollout P gives the release to P percent (1-100, default 100) of the product's\n"
                           "machines; a schedule raises the share one step per DURATION (90s, 30m, 24h, 7d)\n"
                           "from the publish time; --halt gives everyone the previous release again.\n"
                           "A publish makes patches to the new installer from the last N (default 3, 0: none)\n"
                           "earlier installers of the product and channel, kept when smaller than R (default\n"
                           "0.5) times the new installer; updaters that have one of those download the patch.\n"
                           "The updater starts the installer silently with the words of its kind, read from\n"
                           "its content: NSIS /S, Inno Setup /VERYSILENT /SUPPRESSMSGBOXES /NORESTART, WiX Burn\n"
                           "/quiet /norestart, a Windows Installer package through msiexec /qn /norestart,\n"
                           "any other with /VERYSILENT; --silent-args gives the installer's own words instead.\n"
                           "A release in partial rollout halts by itself once --halt-after N installs of it\n"
                           "(default 50) are reported and more than --halt-above PERCENT (default 5%) of\n"
                           "them failed; off for either turns that off. --tally counts the install reports\n"
                           "in nginx access logs (combined format) and then applies that rule.\n";

int Usage(const std::string& problem)
{
    std::cerr << "publish-release: " << problem << "\n" << kUsage;
    return 2;
}

std::string DefaultListen()
{
    return "127.0.0.1:" + std::to_string(Korvane::kDefaultResourcesPort);
}
} // namespace

int main(int argc, char** argv)
{
    std::set<std::string> valueOptions{"releases", "sku", "installer", "version", "channel", "product-id", "name",
                                       "type", "platform-min", "platform-max", "platform-display", "release-notes",
                                       "product-page", "faq", "buy", "product-resources", "export", "public-url",
                                       "listen", "signing-key", "new-key", "patches-from", "patch-max-ratio",
                                       "halt-above", "halt-after", "silent-args"};
    std::set<std::string> flags{"replace", "rollback", "help"};
    valueOptions.insert(RolloutOptions::kValueOptions.begin(), RolloutOptions::kValueOptions.end());
    flags.insert(RolloutOptions::kFlags.begin(), RolloutOptions::kFlags.end());
    CommandLineOptions options(valueOptions, flags);
    std::vector<std::string> tallyLogs;
    bool tally = false;
    const std::vector<const char*> words = AccessLogTally::TakeLogs(argc, argv, tallyLogs, tally);
    try
    {
        options.Parse(static_cast<int>(words.size()), words.data());
    }
    catch (const std::invalid_argument& e)
    {
        return Usage(e.what());
    }
    if (options.Has("help"))
    {
        std::cout << kUsage;
        return 0;
    }
    if (options.Has("new-key"))
    {
        if (options.Value("new-key").empty())
            return Usage("--new-key needs a folder");
        try
        {
            const ReleaseSigningKey key = KeyPairFiles::Create(options.Value("new-key"));
            std::cout << key.PublicKey() << "\n";
            return 0;
        }
        catch (const std::exception& e)
        {
            std::cerr << "publish-release: " << e.what() << "\n";
            return 1;
        }
    }
    if (options.Value("releases").empty())
        return Usage("--releases DIR is required");
    if (RolloutOptions::Given(options) && (options.Has("export") || options.Has("rollback")))
        return Usage(std::string("the rollout words cannot go with --") +
                     (options.Has("export") ? "export" : "rollback"));

    try
    {
        const ReleaseFolder folder(options.Value("releases"));
        if (tally)
        {
            if (tallyLogs.empty())
                return Usage("--tally needs at least one access log");
            for (const auto* names : {&valueOptions, &flags})
                for (const std::string& name : *names)
                    if (options.Has(name) && name != "releases")
                        return Usage("--" + name + " does not go with --tally");
            return TallyCommand::Run(folder, tallyLogs, std::cout);
        }
        if (options.Has("export"))
        {
            const StaticExport exporter(folder, options.Value("public-url", Korvane::kDefaultResourcesServer),
                                        options.Value("listen", DefaultListen()));
            const int answers = exporter.Write(options.Value("export"));
            std::cout << "exported " << answers << " answers to "
                      << boost::filesystem::absolute(options.Value("export")).string() << "\n";
            return 0;
        }
        const Publisher publisher(folder);
        if (options.Has("rollback"))
        {
            const ReleaseRecord restored =
                publisher.Rollback(options.Value("channel", kDefaultChannel), options.Value("sku"));
            std::cout << "rolled back " << restored.sku << " on " << restored.channel << " to " << restored.version
                      << "\n";
            return 0;
        }
        if (!options.Has("installer") && RolloutOptions::Given(options))
        {
            RolloutPlan plan;
            try
            {
                // Words of a publish would be dropped without a word: refused.
                for (const std::string& name : valueOptions)
                    if (options.Has(name) && name != "releases" && name != "sku" && name != "channel" &&
                        RolloutOptions::kValueOptions.count(name) == 0)
                        throw std::invalid_argument("--" + name + " goes with --installer, not with a change of " +
                                                    "the rollout");
                if (options.Has("replace"))
                    throw std::invalid_argument("--replace goes with --installer, not with a change of the rollout");
                plan = RolloutOptions::Plan(options, true);
            }
            catch (const std::invalid_argument& e)
            {
                return Usage(e.what());
            }
            const ReleaseRecord changed =
                RolloutChange(folder).Apply(options.Value("channel", kDefaultChannel), options.Value("sku"), plan);
            std::cout << changed.sku << " " << changed.version << " on " << changed.channel << ": "
                      << (plan.IsHalted() ? "halted, everyone gets " + changed.previous->version
                                          : "rolled out to " + std::to_string(plan.ShareAt(changed.published,
                                                                                          Poco::Timestamp())) +
                                                " percent")
                      << "\n";
            return 0;
        }
        PublishRequest request;
        try
        {
            request = PublishRequest::FromOptions(options);
        }
        catch (const std::invalid_argument& e)
        {
            return Usage(e.what());
        }
        // The key is read before anything is written: a bad key publishes nothing.
        std::optional<ReleaseSigningKey> signingKey;
        if (!request.signingKey.empty())
            signingKey = ReleaseSigningKey::Load(request.signingKey);
        std::string installerKind;
        const ReleaseRecord record = publisher.Publish(request, signingKey ? &*signingKey : nullptr, &installerKind);
        std::cout << "published " << record.sku << " " << record.version << " on " << record.channel << ": "
                  << record.installer << ", size " << record.size << ", checksum " << record.checksum
                  << (record.signature.empty() ? ", unsigned" : ", signed")
                  << (record.rollout.IsFull() ? std::string()
                                              : ", rolled out to " +
                                                    std::to_string(record.rollout.ShareAt(record.published,
                                                                                          Poco::Timestamp())) +
                                                    " percent")
                  << "\n";
        std::cout << "installer: " << installerKind << "\n";
        for (const ReleasePatches::Patch& patch : record.patches.patches)
            std::cout << "patch from " << patch.sourceSha256.substr(0, 16) << ": " << patch.file << ", size "
                      << patch.size << "\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "publish-release: " << e.what() << "\n";
        return 1;
    }
}
