#pragma once

#include "updatemanager/src/download/DownloadRequest.h"
#include "updatemanager/src/download/DownloadState.h"
#include "updatemanager/src/net/HttpDownload.h"
#include "updatemanager/src/verify/FileChecksum.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>

namespace Korvane::UpdateManager
{
// Downloads one installer on a background task, resuming a partial file, and
// checks the result against the announced size and the expected MD5 (and,
// for a signed release, the signed SHA-256 and kind).
// startDownload, stopDownload and the destructor run on the owner's thread;
// the owner polls getState() and getProgress() at any time and reads
// getChecksum() and getExtension() once the state is Complete.
class BackgroundDownloader
{
public:
    // Re-fetched at the end of a partial file on resume; a broken transfer
    // with this many bytes or fewer on disk counts as Failed.
    static constexpr int64_t ResumeOverlap = 32768;

    BackgroundDownloader() = default;
    ~BackgroundDownloader();
    BackgroundDownloader(const BackgroundDownloader&) = delete;
    BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

    // Stops a running task, then starts a new one for request.
    void startDownload(DownloadRequest request);
    // Asks the running task to stop and waits until it has ended.
    void stopDownload();
    // Longest wait for a server at each step (see HttpDownload::setTimeout);
    // only while no task runs.
    void setTimeout(std::chrono::milliseconds timeout) { http.setTimeout(timeout); }

    DownloadState getState() const { return state.load(); }
    double getProgress() const { return progress.load(); }
    int64_t getDownloadedSize() const { return downloadedSize.load(); }
    int64_t getTotalSize() const { return totalSize.load(); }
    // Written by the task before it publishes its final state.
    const std::string& getChecksum() const { return checksum; }
    const std::string& getExtension() const { return extension; }
    // Whether the last task ended because the file failed its checks.
    bool failedVerification() const { return verificationFailed.load(); }
    // Whether the last task's installer was rebuilt from a patch.
    bool rebuiltFromPatch() const { return fromPatch.load(); }

private:
    std::atomic<bool> verificationFailed{false};
    std::atomic<bool> fromPatch{false};
    void runDownload(const DownloadRequest& request);
    // Fetches address into file from offset on; returns Downloading when the
    // whole body arrived, else the state the transfer ended in.
    DownloadState transfer(const std::string& address, const boost::filesystem::path& file,
                           const DownloadRequest& request, int64_t offset);
    // Asks for address from offset on; a resume asks first where the bytes
    // came from last time, and address itself when that fails.
    void requestResumable(const std::string& address, int64_t offset);
    // The installer rebuilt from a patch (see DownloadRequest::patches):
    // Complete, Paused (stopped: the patch resumes next time), or Failed with
    // nothing left behind, when the whole installer comes next.
    DownloadState runPatch(const DownloadRequest& request);
    DownloadState verifyDownload(const DownloadRequest& request, const boost::filesystem::path& path);
    // The signed release's checks, after the MD5 one; a file that fails
    // them is deleted. sha256: the file's, or empty when not yet taken.
    bool verifySigned(const DownloadRequest& request, const boost::filesystem::path& path, std::string sha256);
    // State for a transfer that broke off with downloadedSize bytes on disk.
    DownloadState brokenOff() const;

    std::future<void> task;
    std::atomic_flag keepRunning = ATOMIC_FLAG_INIT;
    std::atomic<double> progress{0.0};
    std::atomic<DownloadState> state{DownloadState::Idle};
    HttpDownload http;
    // Atomic so that the owner may read them while a task runs.
    std::atomic<int64_t> downloadedSize{0};
    std::atomic<int64_t> totalSize{0};
    std::string checksum;
    std::string extension;
    // MD5 of the file taken while it was written, and how many bytes it
    // covers; empty when there is none. Task only.
    std::string writtenChecksum;
    std::string writtenSha256;
    int64_t writtenChecksumSize = -1;
    // Where the bytes of the last accepted answer for resumeFor came from,
    // after redirects: a resume of the same address asks there first. Task only.
    std::string resumeFor;
    std::string resumeAt;
    // Of the bar, the share a transfer fills (a patch leaves room for its rebuild). Task only.
    double progressScale = 1.0;
};
}
