#include "tests/updater/e2e/UpdaterEndToEndFixture.h"

#include "tests/support/BuildPaths.h"
#include "tests/support/TextRecognizer.h"
#include "tests/support/x11/PointerClick.h"
#include "tests/support/x11/ScreenCapture.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;

namespace Korvane::Test
{
namespace
{
std::string Md5(const std::string& data)
{
    Poco::MD5Engine md5;
    md5.update(data);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string ScreenshotFolder()
{
    const char* configured = std::getenv("KORVANE_E2E_SCREENSHOTS");
    return configured != nullptr && *configured != '\0' ? configured : E2eScreenshots();
}

// "Suite.Case/Param" as a file name.
std::string CurrentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '-';
    return name;
}

const std::string WindowName = "Auto Update";

bool Reads(const std::string& text, const std::string& message)
{
    return TextRecognizer::Simplified(text) == TextRecognizer::Simplified(message);
}
}

const std::string UpdaterEndToEndFixture::Sku = "E2E-PRODUCT";
const std::string UpdaterEndToEndFixture::ResourcesPath = "/api/resources/soft/E2E-PRODUCT/windows/latest";
const std::string UpdaterEndToEndFixture::InstallerPath = "/files/setup.exe";
const std::chrono::seconds UpdaterEndToEndFixture::Patience{60};

UpdaterEndToEndFixture::UpdaterEndToEndFixture()
{
    fs::create_directories(home);
    const fs::path probe = fs::path(TestBinDir()) / "install_probe";
    // Trailing bytes do not change what an executable does; they make the
    // installer large enough for interruptions and stalls well inside it.
    installer = ReadFile(probe);
    for (int i = 0; i < 400000; ++i)
        installer += static_cast<char>(i * 7 % 251);
    fs::create_directories(product.parent_path());
    fs::copy_file(probe, product);
}

UpdaterEndToEndFixture::~UpdaterEndToEndFixture()
{
    // Whatever happened, a held installer may finish and the updater does not
    // outlive its display.
    dir.WriteFile(installHold.filename().string(), "");
    updater.reset();
    if (::testing::Test::HasFailure())
        for (const char* name : {"updater.out", "updater.err"})
            if (fs::exists(dir / name))
                std::cout << "--- " << name << " ---\n" << ReadFile(dir / name) << "\n";
}

TestHttpServer& UpdaterEndToEndFixture::StartServer(bool secure)
{
    if (!secure)
    {
        server = std::make_unique<TestHttpServer>();
        return *server;
    }
    fs::create_directories(dir / "certificates");
    certificates = std::make_unique<TestCertificates>(dir / "certificates");
    const TestCertificates::Files files = certificates->Issue("server", {"127.0.0.1"});
    server = std::make_unique<TestHttpServer>(TestHttpServer::Tls{files.certificate, files.privateKey});
    // OpenSSL's default trust file, which the updater's TLS set-up loads
    // beside its built-in authorities.
    environment.push_back("SSL_CERT_FILE=" + certificates->TrustedCaFile());
    return *server;
}

std::string UpdaterEndToEndFixture::ResourcesAnswer(const Release& release) const
{
    boost::property_tree::ptree entry;
    entry.put("product_sku", Sku);
    entry.put("name", "End To End Product");
    entry.put("version", "2.0");
    entry.put("permalink", server->Url(InstallerPath));
    entry.put("resources_site_link", server->Url("/product"));
    entry.put("size", std::to_string(installer.size()));
    entry.put("checksum", release.checksum.empty() ? Md5(installer) : release.checksum);
    if (!release.platformMinVersion.empty())
        entry.put("platform_min_version", release.platformMinVersion);
    boost::property_tree::ptree entries;
    entries.push_back({"", entry});
    boost::property_tree::ptree answer;
    answer.add_child("resources", entries);
    std::ostringstream text;
    boost::property_tree::write_json(text, answer);
    return text.str();
}

Reply UpdaterEndToEndFixture::InstallerReply() const
{
    return Reply::Of(installer);
}

void UpdaterEndToEndFixture::ServeRelease(const Release& release, Reply installerReply)
{
    server->Serve(ResourcesPath, Reply::Of(ResourcesAnswer(release)));
    if (installerReply.body.empty())
        installerReply.body = installer;
    server->Serve(InstallerPath, installerReply);
}

std::vector<std::string> UpdaterEndToEndFixture::RelaunchWords() const
{
    return {"\"" + product.string() + "\"", "first", "two words"};
}

void UpdaterEndToEndFixture::StartUpdater(const std::string& affinity)
{
    std::vector<std::string> arguments = {UpdaterBinary(), "--product-sku", Sku, "--server", server->Url("")};
    if (!affinity.empty())
        arguments.insert(arguments.end(), {"--affinity", affinity});
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("--");
    for (const std::string& word : RelaunchWords())
        arguments.push_back(word);

    ChildProcess::Options options;
    options.environment = ChildProcess::InheritedEnvironment();
    options.environment.insert(options.environment.end(),
                               {"HOME=" + home.string(), "DISPLAY=" + xvfb.Display(),
                                "KORVANE_INSTALL_PROBE_OUT=" + record.string()});
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.standardOutput = (dir / "updater.out").string();
    options.standardError = (dir / "updater.err").string();
    updater = std::make_unique<ChildProcess>(UpdaterBinary(), arguments, options);
}

X11Display::WindowId UpdaterEndToEndFixture::WaitForWindow()
{
    window = x11.WaitForWindow(WindowName, Patience, [this] { return updater->HasExited(); });
    if (window == 0)
    {
        // What it printed follows the test.
        const std::optional<int> code = updater->WaitForExit(std::chrono::milliseconds(0));
        ADD_FAILURE() << (code ? "the updater ended with exit code " + std::to_string(*code) + " before its window was mapped"
                               : std::string("the updater window was never mapped"));
        return 0;
    }
    view = std::make_unique<UpdaterPanelView>(x11, WindowName);
    return window;
}

RgbImage UpdaterEndToEndFixture::WaitForScreen(const std::string& message,
                                               const std::function<bool(const RgbImage&)>& check,
                                               const std::string& label)
{
    const auto end = std::chrono::steady_clock::now() + Patience;
    RgbImage lastRead;
    std::string lastText;
    RgbImage image;
    while (std::chrono::steady_clock::now() < end && !updater->HasExited())
    {
        image = view->Grab();
        // Reading text is slow: only a new picture that passes the pixel check is read.
        if (UpdaterPanelView::LaidOut(image) && check(image) && image != lastRead)
        {
            lastRead = image;
            lastText = UpdaterPanelView::Message(image);
            if (Reads(lastText, message))
            {
                SaveScreenshot(image, label);
                return image;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!image.Empty())
        SaveScreenshot(image, label + "-not-seen");
    ADD_FAILURE() << "the window never showed \"" << message << "\" (" << label << "); last read: \"" << lastText
                  << "\"" << (updater->HasExited() ? ", the updater ended" : "") << "; last picture "
                  << image.Width() << "x" << image.Height() << ", bar filled "
                  << (image.Empty() ? -1 : UpdaterPanelView::BarFilledWidth(image));
    return {};
}

std::vector<std::string> UpdaterEndToEndFixture::FollowUntilExit()
{
    // Grab as fast as possible (a last message may show for one timer tick
    // only) and keep each new picture of the message line; read them after.
    std::vector<RgbImage> frames;
    RgbImage lastLine;
    const auto end = std::chrono::steady_clock::now() + Patience;
    while (!updater->HasExited() && std::chrono::steady_clock::now() < end)
    {
        const RgbImage image = view->Grab();
        if (!UpdaterPanelView::LaidOut(image))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const RgbImage line = UpdaterPanelView::MessageArea(image);
        if (line != lastLine)
        {
            lastLine = line;
            frames.push_back(image);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::string> messages;
    for (const RgbImage& frame : frames)
    {
        const std::string text = UpdaterPanelView::Message(frame);
        // A window not painted yet is black, which reads as a letter or two.
        if (TextRecognizer::Simplified(text).size() < 3 || (!messages.empty() && Reads(messages.back(), text)))
            continue;
        messages.push_back(text);
        SaveScreenshot(frame, TextRecognizer::Simplified(text));
    }
    return messages;
}

std::optional<int> UpdaterEndToEndFixture::WaitForExit()
{
    return updater->WaitForExit(Patience);
}

void UpdaterEndToEndFixture::Click(const UpdaterPanelView::Point& point)
{
    PointerClick(x11).At(point.x, point.y);
}

std::vector<std::vector<std::string>> UpdaterEndToEndFixture::Started() const
{
    std::vector<std::vector<std::string>> starts;
    if (!fs::exists(record))
        return starts;
    std::istringstream in(ReadFile(record));
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty())
        {
            words.push_back(line);
            continue;
        }
        starts.push_back(words);
        words.clear();
    }
    return starts;
}

std::vector<std::string> UpdaterEndToEndFixture::InstallerWords(bool silent) const
{
    std::vector<std::string> words = {"\"" + (Downloads() / "setup.exe").string() + "\""};
    if (silent)
        words.push_back("/VERYSILENT");
    return words;
}

std::vector<RecordedRequest> UpdaterEndToEndFixture::InstallerRequests() const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server->Requests())
        if (request.target == InstallerPath)
            found.push_back(request);
    return found;
}

void UpdaterEndToEndFixture::SaveScreenshot(const RgbImage& image, const std::string& label)
{
    const fs::path folder = ScreenshotFolder();
    fs::create_directories(folder);
    char number[8];
    std::snprintf(number, sizeof number, "%02d", ++screenshots);
    const fs::path file = folder / (CurrentTestName() + "-" + number + "-" + label + ".png");
    ScreenCapture::SavePng(image, file.string());
}
}
