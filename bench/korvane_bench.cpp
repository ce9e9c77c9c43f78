// Drives the update library for bench/run.sh, and times other programs the
// same way, so that both sides of a comparison are measured alike.
//
//   korvane_bench download URL DESTINATION SIZE [MD5 [SHA256]]
//                                                      BackgroundDownloader, with verification
//                                                      when MD5 is given (and a signed
//                                                      release's SHA-256 with SHA256)
//   korvane_bench patched URL DESTINATION SIZE MD5 KEPT PATCH_URL PATCH_SIZE PATCH_MD5
//                                                      the same with a patch to KEPT offered: the
//                                                      patch download, rebuild and verification
//   korvane_bench apply REFERENCE PATCH OUTPUT SIZE    PatchApplier alone; prints the peak
//                                                      private (anonymous) memory, "anon-KiB N"
//   korvane_bench checksum FILE [MD5]                  computeChecksum, compared with MD5 if given
//   korvane_bench run PROGRAM [ARGUMENTS...]           runs it with its output discarded; prints
//                                                      "wall-seconds cpu-seconds peak-rss-KiB exit-code"
//
// Exits non-zero only when it cannot measure: bad arguments, a program that
// cannot be started or fails, a download that does not end as it should.
#include "updatemanager/src/delta/PatchApplier.h"
#include "updatemanager/src/download/BackgroundDownloader.h"
#include "updatemanager/src/trust/SSLContextInitializer.h"
#include "updatemanager/src/verify/FileChecksum.h"

#include <boost/algorithm/string/predicate.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Korvane::UpdateManager::BackgroundDownloader;
using Korvane::UpdateManager::DownloadRequest;
using Korvane::UpdateManager::DownloadState;

int Usage()
{
    std::cerr << "usage: korvane_bench download URL DESTINATION SIZE [MD5 [SHA256]]\n"
                 "       korvane_bench patched URL DESTINATION SIZE MD5 KEPT PATCH_URL PATCH_SIZE PATCH_MD5\n"
                 "       korvane_bench apply REFERENCE PATCH OUTPUT SIZE\n"
                 "       korvane_bench checksum FILE [MD5]\n"
                 "       korvane_bench run PROGRAM [ARGUMENTS...]\n";
    return 2;
}

int Download(const std::string& url, const std::string& destination, int64_t size, const std::string& md5,
             const std::string& sha256, const std::string& kept = "",
             const Korvane::UpdateManager::OfferedPatch& patch = {})
{
    // As the update manager does before any transfer.
    std::unique_ptr<Poco::Korvane::SSLContextInitializer> tls;
    if (boost::algorithm::istarts_with(url, "https"))
        tls = std::make_unique<Poco::Korvane::SSLContextInitializer>();

    BackgroundDownloader downloader;
    DownloadRequest request;
    request.url = url;
    request.destination = destination;
    request.checksum = md5;
    request.expectedSize = size;
    if (!sha256.empty())
    {
        request.sha256 = sha256;
        request.kind = "program";
    }
    if (!kept.empty())
    {
        request.baseInstaller = kept;
        request.patches.push_back(patch);
    }
    downloader.startDownload(request);
    // Polled as the update manager does: often at first, for a short download,
    // then seldom, so that the polling takes no CPU time worth counting from
    // the transfer's threads on a machine with few CPUs.
    const auto started = std::chrono::steady_clock::now();
    while (downloader.getState() == DownloadState::Idle || downloader.getState() == DownloadState::Downloading)
    {
        const bool early = std::chrono::steady_clock::now() - started < std::chrono::milliseconds(100);
        std::this_thread::sleep_for(early ? std::chrono::microseconds(500) : std::chrono::milliseconds(2));
    }
    downloader.stopDownload();

    // Without an expected checksum the downloader refuses the file by design;
    // the transfer itself is what is measured then.
    const bool ok = md5.empty() ? Korvane::UpdateManager::fileSize(destination) == size
                                : downloader.getState() == DownloadState::Complete;
    if (!ok)
    {
        std::cerr << "download of " << url << " ended in state " << static_cast<int>(downloader.getState()) << "\n";
        return 1;
    }
    return 0;
}

int Patched(char** argv)
{
    Korvane::UpdateManager::OfferedPatch patch;
    patch.url = argv[7];
    patch.size = std::strtoull(argv[8], nullptr, 10);
    patch.checksum = argv[9];
    std::string md5;
    if (!Korvane::UpdateManager::computeDigests(argv[6], md5, patch.sourceSha256))
        return 1;
    return Download(argv[2], argv[3], std::atoll(argv[4]), argv[5], "", argv[6], patch);
}

// RssAnon of this process now, in KiB: mapped files are not in it.
long AnonymousKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atol(line.c_str() + 8);
    return -1;
}

int Apply(char** argv)
{
    // Sampled while the patch is applied: the kernel keeps no peak of it.
    std::atomic<bool> applying{true};
    std::atomic<long> peak{AnonymousKiB()};
    std::thread sampler([&] {
        while (applying.load())
        {
            peak.store(std::max(peak.load(), AnonymousKiB()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::string failure = Korvane::UpdateManager::PatchApplier::Apply(argv[2], argv[3], argv[4],
                                                                           std::strtoull(argv[5], nullptr, 10));
    applying.store(false);
    sampler.join();
    std::cout << "anon-KiB " << std::max(peak.load(), AnonymousKiB()) << "\n";
    if (!failure.empty())
        std::cerr << "patch not applied: " << failure << "\n";
    return failure.empty() ? 0 : 1;
}

int Checksum(const std::string& file, const std::string& expected)
{
    const std::string md5 = Korvane::UpdateManager::computeChecksum(file);
    if (md5.empty() || (!expected.empty() && md5 != expected))
    {
        std::cerr << "checksum of " << file << " is '" << md5 << "'\n";
        return 1;
    }
    std::cout << md5 << "\n";
    return 0;
}

int Run(char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0)
    {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0)
        return 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %.6f %ld %d\n", wall, cpu, usage.ru_maxrss, code);
    return code == 0 ? 0 : 1;
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];
    if (mode == "download" && argc >= 5 && argc <= 7)
        return Download(argv[2], argv[3], std::atoll(argv[4]), argc >= 6 ? argv[5] : "", argc == 7 ? argv[6] : "");
    if (mode == "patched" && argc == 10)
        return Patched(argv);
    if (mode == "apply" && argc == 6)
        return Apply(argv);
    if (mode == "checksum" && (argc == 3 || argc == 4))
        return Checksum(argv[2], argc == 4 ? argv[3] : "");
    if (mode == "run" && argc >= 3)
        return Run(argv + 2);
    return Usage();
}
