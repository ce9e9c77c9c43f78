// publish-release: puts a product's installer into a releases folder that
// resources-server serves, rolls a release back, or exports the folder as
// static files for nginx.
#include "korvane/DefaultServer.h"
#include "publishrelease/ExportMemory.h"
#include "publishrelease/KeyPairFiles.h"
#include "publishrelease/Publisher.h"
#include "publishrelease/RolloutChangeCommand.h"
#include "publishrelease/RolloutOptions.h"
#include "publishrelease/StaticExport.h"
#include "publishrelease/StepDownSigning.h"
#include "publishrelease/TallyCommand.h"
#include "releasechange/AccessLogTally.h"
#include "releasechange/ProductLock.h"
#include "releasechange/RolloutChange.h"
#include "releasefolder/CommandLineOptions.h"

#include <Poco/Timestamp.h>

#include <boost/filesystem/operations.hpp>

#include <iostream>
#include <memory>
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
                           "      [--product-resources URL] [--replace] [--signing-key KEY.pem | --unsigned]\n"
                           "      [--silent-args \"WORDS\"]\n"
                           "      [--rollout P | --rollout-schedule P1,P2,... --rollout-step DURATION]\n"
                           "      [--patches-from N] [--patch-max-ratio R]\n"
                           "      [--halt-above PERCENT|off] [--halt-after N|off] [--halt-confidence PERCENT]\n"
                           "  publish-release --releases DIR --sku SKU [--channel CHANNEL]\n"
                           "      --rollout P | --rollout-schedule P1,P2,... --rollout-step DURATION | --halt [--reason TEXT]\n"
                           "      [--signing-key KEY.pem]\n"
                           "  publish-release --releases DIR --sku SKU [--channel CHANNEL] --rollback\n"
                           "      [--signing-key KEY.pem]\n"
                           "  publish-release --releases DIR --tally ACCESS.LOG [ACCESS.LOG...] [--reports-per-address K]\n"
                           "      [--log-format combined|cloudfront|json] [--log-fields KEY=FIELD,...]\n"
                           "  publish-release --releases DIR --export OUT [--public-url URL] [--listen ADDRESS:PORT]\n"
                           "  publish-release --new-key DIR\n"
                           "The channel defaults to \"stable\", the type to \"soft\". Without --version the\n"
                           "installer's version resource gives the version. --new-key writes an Ed25519 key\n"
                           "pair to DIR/release-key.pem (private) and DIR/release-key.pub and prints the public\n"
                           "key for the build's KORVANE_RELEASE_KEYS.\n"
                           "--rollout P gives the release to P percent (1-100, default 100) of the product's\n"
                           "machines; a schedule raises the share one step per DURATION (90s, 30m, 24h, 7d)\n"
                           "from the publish time; --halt gives everyone the previous release again. A signed\n"
                           "release's plan is signed too: give --signing-key with each change of it. Signed,\n"
                           "a partial rollout, --halt and --rollback sign the release that machines go back\n"
                           "to as the step down from the newer one, which updaters with release keys require\n"
                           "to install an older release.\n"
                           "--export remembers its folder: every later publish, rollback, change of a rollout\n"
                           "and --tally rewrites that export.\n"
                           "A publish makes patches to the new installer from the last N (default 3, 0: none)\n"
                           "earlier installers of the product and channel, kept when smaller than R (default\n"
                           "0.5) times the new installer; updaters that have one of those download the patch.\n"
                           "The updater starts the installer silently with the words of its kind, read from\n"
                           "its content: NSIS /S, Inno Setup /VERYSILENT /SUPPRESSMSGBOXES /NORESTART, WiX Burn\n"
                           "/quiet /norestart, a Windows Installer package through msiexec /qn /norestart,\n"
                           "any other with /VERYSILENT; --silent-args gives the installer's own words instead.\n"
                           "A release in partial rollout halts by itself once at least --halt-after N (default\n"
                           "5) of its installs are counted and more than --halt-above PERCENT (default 5%)\n"
                           "of installs fail with --halt-confidence PERCENT (default 95%) confidence (the\n"
                           "lower end of the Wilson score interval); off for either of the first two turns\n"
                           "that off. Each machine counts once, and one address at most K (default 4) times\n"
                           "per release. --tally counts the install reports in access logs and then applies\n"
                           "that rule. --log-format: nginx's \"combined\" (default), \"cloudfront\"\n"
                           "(CloudFront's standard log), or \"json\" (one object a line); --log-fields names\n"
                           "the JSON members, default address=ClientIP, time=EdgeStartTimestamp,\n"
                           "method=ClientRequestMethod,target=ClientRequestURI,status=EdgeResponseStatus\n"
                           "(add query=FIELD when the query is apart).\n"
                           "A folder with signed releases takes no unsigned one without --unsigned.\n";

int Usage(const std::string& problem)
{
    std::cerr << "publish-release: " << problem << "\n" << kUsage;
    return 2;
}

// The key of a rollback or a change of the rollout, read before anything is written.
std::optional<ReleaseSigningKey> StepDownKey(const CommandLineOptions& options)
{
    if (!options.Has("signing-key"))
        return std::nullopt;
    if (options.Value("signing-key").empty())
        throw std::runtime_error("--signing-key needs a key file");
    return ReleaseSigningKey::Load(options.Value("signing-key"));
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
                                       "halt-above", "halt-after", "halt-confidence", "reports-per-address",
                                       "log-format", "log-fields", "silent-args"};
    std::set<std::string> flags{"replace", "rollback", "help", "unsigned"};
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
                    if (options.Has(name) && name != "releases" && name != "log-format" && name != "log-fields" &&
                        name != "reports-per-address")
                        return Usage("--" + name + " does not go with --tally");
            std::unique_ptr<LogFormat> format;
            int perSender = ReportStore::kDefaultPerSender;
            try
            {
                format = LogFormat::Make(options.Value("log-format", LogFormat::kDefault), options.Value("log-fields"));
                if (options.Has("reports-per-address"))
                    perSender = ReportIntake::ParsePerSender(options.Value("reports-per-address"));
            }
            catch (const std::invalid_argument& e)
            {
                return Usage(e.what());
            }
            const int code = TallyCommand::Run(folder, tallyLogs, *format, std::cout, perSender);
            if (code != 0)
                return code;
            // A halt it made reaches the export at once.
            return ExportMemory::Rewrite(folder, std::cout, std::cerr) ? 0 : 1;
        }
        for (const char* name : {"log-format", "log-fields", "reports-per-address"})
            if (options.Has(name))
                return Usage(std::string("--") + name + " goes with --tally");
        if (options.Has("export"))
        {
            const StaticExport exporter(folder, options.Value("public-url", Korvane::kDefaultResourcesServer),
                                        options.Value("listen", DefaultListen()));
            // Serialised with the rewrites; a mistyped folder is not made.
            std::optional<ProductLock> exportLock;
            if (boost::filesystem::is_directory(folder.Root()))
                exportLock.emplace(folder.Root());
            const int answers = exporter.Write(options.Value("export"));
            ExportMemory::Remember(folder, options.Value("export"),
                                   options.Value("public-url", Korvane::kDefaultResourcesServer),
                                   options.Value("listen", DefaultListen()));
            std::cout << "exported " << answers << " answers to "
                      << boost::filesystem::absolute(options.Value("export")).string()
                      << "; every later change rewrites it\n";
            return 0;
        }
        const Publisher publisher(folder);
        if (options.Has("rollback"))
        {
            const std::optional<ReleaseSigningKey> signingKey = StepDownKey(options);
            const ReleaseRecord restored = publisher.Rollback(options.Value("channel", kDefaultChannel),
                                                              options.Value("sku"), signingKey ? &*signingKey : nullptr);
            std::cout << "rolled back " << restored.sku << " on " << restored.channel << " to " << restored.version
                      << "\n";
            return ExportMemory::Rewrite(folder, std::cout, std::cerr) ? 0 : 1;
        }
        if (!options.Has("installer") && RolloutOptions::Given(options))
        {
            RolloutPlan plan;
            try
            {
                // Words of a publish would be dropped without a word: refused.
                for (const std::string& name : valueOptions)
                    if (options.Has(name) && name != "releases" && name != "sku" && name != "channel" &&
                        name != "signing-key" && RolloutOptions::kValueOptions.count(name) == 0)
                        throw std::invalid_argument("--" + name + " goes with --installer, not with a change of " +
                                                    "the rollout");
                for (const char* flag : {"replace", "unsigned"})
                    if (options.Has(flag))
                        throw std::invalid_argument(std::string("--") + flag +
                                                    " goes with --installer, not with a change of the rollout");
                plan = RolloutOptions::Plan(options, true);
            }
            catch (const std::invalid_argument& e)
            {
                return Usage(e.what());
            }
            if (options.Has("signing-key") && options.Value("signing-key").empty())
                return Usage("--signing-key needs the key's file");
            // The key is read before anything is written: a bad key changes nothing.
            const std::optional<ReleaseSigningKey> signingKey = StepDownKey(options);
            const int code =
                RolloutChangeCommand::Run(folder, options.Value("channel", kDefaultChannel), options.Value("sku"), plan,
                                          signingKey ? &*signingKey : nullptr, std::cout, std::cerr);
            if (code != 0)
                return code;
            return ExportMemory::Rewrite(folder, std::cout, std::cerr) ? 0 : 1;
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
        const bool newFolder = !boost::filesystem::exists(folder.Root());
        std::string installerKind;
        const ReleaseRecord record = publisher.Publish(request, signingKey ? &*signingKey : nullptr, &installerKind);
        // A mistyped --releases shows here, not as a folder nobody serves.
        if (newFolder)
            std::cout << "created a new releases folder at " << boost::filesystem::absolute(folder.Root()).string()
                      << "\n";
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
        return ExportMemory::Rewrite(folder, std::cout, std::cerr) ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "publish-release: " << e.what() << "\n";
        return 1;
    }
}
