#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/RgbImage.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/x11/X11Display.h"
#include "tests/updater/e2e/UpdaterPanelView.h"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::Test
{
// One run of the real updater binary on a virtual X server of its own, with
// a home folder of its own (its downloads land in HOME/Downloads), against a
// local resources server that hands out a real installer program.
//
// The installer and the product to start again are both the install probe,
// which records every start in one file: the test reads back what was run,
// with which words, and in which order.
class UpdaterEndToEndFixture : public ::testing::Test
{
protected:
    struct Release
    {
        std::string checksum;          // empty: the installer's real MD5
        std::string platformMinVersion;
    };

    static const std::string Sku;
    static const std::string ResourcesPath;
    static const std::string InstallerPath;
    static const std::chrono::seconds Patience;

    UpdaterEndToEndFixture();
    ~UpdaterEndToEndFixture() override;

    // A server over plain HTTP, or over HTTPS with a certificate that the
    // updater trusts through SSL_CERT_FILE.
    TestHttpServer& StartServer(bool secure);
    // The resources answer that describes the installer at InstallerPath.
    std::string ResourcesAnswer(const Release& release) const;
    // Serves that answer and the installer itself.
    void ServeRelease(const Release& release = {}, Reply installerReply = {});
    Reply InstallerReply() const;

    // Starts the updater against the server, with the product to start again
    // given as a quoted path with a space, followed by two more words.
    void StartUpdater(const std::string& affinity = "");
    std::vector<std::string> RelaunchWords() const;

    // The updater window once it is mapped; fails the test when it never is.
    X11Display::WindowId WaitForWindow();
    // Waits until the window shows message and check holds, saves a
    // screenshot named label and returns the picture (empty, with a failure,
    // on time-out or when the updater ends first).
    RgbImage WaitForScreen(const std::string& message, const std::function<bool(const RgbImage&)>& check,
                           const std::string& label);
    // Follows the window until the updater ends, reads every message it
    // showed (in order, repeats left out) and saves a screenshot of each.
    std::vector<std::string> FollowUntilExit();
    std::optional<int> WaitForExit();
    void Click(const UpdaterPanelView::Point& point);

    // Every start the install probe recorded: its words, argv[0] first.
    std::vector<std::vector<std::string>> Started() const;
    // The installer's words as a silent (or manual) install starts it.
    std::vector<std::string> InstallerWords(bool silent) const;
    std::vector<RecordedRequest> InstallerRequests() const;

    boost::filesystem::path Downloads() const { return home / "Downloads"; }
    void SaveScreenshot(const RgbImage& image, const std::string& label);

    TempDir dir;
    XvfbSession xvfb;
    X11Display x11{xvfb.Display()};
    const boost::filesystem::path home = dir / "home";
    const boost::filesystem::path record = dir / "started.txt";
    const boost::filesystem::path product = dir / "My Product" / "product";
    // Set to hold the installer until this file exists.
    const boost::filesystem::path installHold = dir / "install-may-finish";
    std::string installer;
    std::vector<std::string> environment; // extra entries for the updater
    std::vector<std::string> options;     // extra words for the updater, before "--"
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<ChildProcess> updater;
    std::unique_ptr<UpdaterPanelView> view;
    X11Display::WindowId window = 0;

private:
    int screenshots = 0;
};
}
