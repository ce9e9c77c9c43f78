#include "updatemanager/src/download/BackgroundDownloader.h"

#include "common/SystemPath.h"
#include "common/CLog.h"
#include "common/CTiming.h"
#include "updatemanager/src/delta/PatchApplier.h"
#include "updatemanager/src/verify/HashingFileWriter.h"
#include "updatemanager/src/verify/ReleaseStatement.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/io/quoted.hpp>

#include <algorithm>
#include <limits>
#include <sstream>

namespace fs = boost::filesystem;

namespace Korvane::UpdateManager
{
namespace
{
const char* const Channel = "download";

// The path library's quoted form: double quotes, '"' and '&' escaped by '&'.
std::string Quoted(const std::string& path)
{
    std::ostringstream text;
    text << boost::io::quoted(path, '&');
    return text.str();
}

double Fraction(int64_t done, int64_t total)
{
    if (total <= 0 || done <= 0)
        return 0.0;
    return std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
}

std::string MessageOf(const std::exception& e)
{
    const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
    return poco != nullptr ? poco->displayText() : std::string(e.what());
}

// Why a transfer that was not stopped brought no whole file, for the log.
std::string WhyNotFetched(const HttpDownload& http, int64_t announced, int64_t expected, int64_t received)
{
    if (!http.getAccepted())
        return http.getResponseCode() == 0 ? "no answer from its host"
                                           : "its host answered " + std::to_string(http.getResponseCode());
    if (announced < 0)
        return "its host announces no size";
    if (announced != expected)
        return "its host announces " + std::to_string(announced) + " bytes";
    return "the transfer broke off after " + std::to_string(received) + " bytes";
}
}

BackgroundDownloader::~BackgroundDownloader()
{
    stopDownload();
}

void BackgroundDownloader::startDownload(DownloadRequest request)
{
    stopDownload();

    boost::system::error_code error;
    const fs::path file = SystemPathFromUtf8(request.destination);
    const fs::file_status found = fs::status(file, error);
    if (found.type() == fs::file_not_found)
        error.clear(); // nothing on disk yet: a fresh download, not an error
    else if (!error && fs::exists(found))
    {
        const boost::uintmax_t size = fs::file_size(file, error);
        if (!error)
            request.partialSize = static_cast<int64_t>(size);
    }
    if (error)
        CLog::Instance()->log(Channel, LOG_ERROR, "Error while reading file size for ", request.destination, " : ",
                              error.message());

    state.store(DownloadState::Idle);
    progress.store(Fraction(request.partialSize, request.expectedSize));
    // Nothing of the previous download may decide how this one ends.
    downloadedSize.store(0);
    totalSize.store(0);
    keepRunning.test_and_set();
    http.clearStop();

    if (boost::algorithm::istarts_with(request.url, "ftp"))
        task = std::async(std::launch::async, [] {}); // not supported: nothing happens
    else
        task = std::async(std::launch::async, [this, request] { runDownload(request); });
}

void BackgroundDownloader::stopDownload()
{
    if (!task.valid())
        return;
    keepRunning.clear();
    // Ends a wait for a server that has stopped sending, too.
    http.requestStop();
    task.wait();
    task = std::future<void>();
}

DownloadState BackgroundDownloader::brokenOff() const
{
    return downloadedSize.load() > ResumeOverlap ? DownloadState::Interrupted : DownloadState::Failed;
}

void BackgroundDownloader::runDownload(const DownloadRequest& request)
{
    const std::string address =
        boost::algorithm::istarts_with(request.url, "http") ? request.url : "http://" + request.url;
    // The URL may carry a password for the download host.
    const std::string shownUrl = HttpDownload::RedactedUrl(request.url);
    CLog::Instance()->log(Channel, LOG_INFO, "HttpDownload Start ", shownUrl, " -> ", Quoted(request.destination),
                          " (expected size: ", request.expectedSize, ", checksum: ", request.checksum, ")");
    try
    {
        Poco::URI uri(address);
        if (uri.getScheme().empty())
            uri.setScheme("http");
        state.store(DownloadState::Downloading);
        fromPatch.store(false);
        // A destination already there comes from an attempt at the whole
        // installer: the patch was tried once, and failed.
        if (!request.patches.empty() && !request.baseInstaller.empty() && request.partialSize == 0 &&
            !fs::exists(SystemPathFromUtf8(request.destination)))
        {
            const DownloadState patched = runPatch(request);
            if (patched != DownloadState::Failed)
            {
                fromPatch.store(patched == DownloadState::Complete);
                state.store(patched);
                return;
            }
            progress.store(0.0);
            downloadedSize.store(0);
            totalSize.store(0);
        }

        // Keep a partial file only when it is the one the caller measured; its
        // last ResumeOverlap bytes are fetched again.
        const fs::path file = SystemPathFromUtf8(request.destination);
        const int64_t actualSize = fs::exists(file) ? static_cast<int64_t>(fs::file_size(file)) : 0;
        int64_t offset = 0;
        if (actualSize != request.partialSize)
            fs::remove(file);
        else if (request.partialSize > ResumeOverlap)
            offset = actualSize - ResumeOverlap;
        progress.store(Fraction(request.partialSize, request.expectedSize));
        downloadedSize.store(offset);

        DownloadState outcome = transfer(uri.toString(), file, request, offset);
        if (outcome == DownloadState::Downloading)
        {
            CLog::Instance()->log(Channel, LOG_INFO, "Download complete (", Quoted(request.destination), ")");
            outcome = verifyDownload(request, file);
            verificationFailed.store(outcome == DownloadState::Failed);
        }
        state.store(outcome);
    }
    catch (const std::exception& e)
    {
        CLog::Instance()->log(Channel, LOG_ERROR, "Error while downloading ", shownUrl, " to ", request.destination,
                              " : ", MessageOf(e));
        state.store(brokenOff());
    }
}

DownloadState BackgroundDownloader::transfer(const std::string& address, const fs::path& file,
                                             const DownloadRequest& request, int64_t offset)
{
    writtenChecksum.clear();
    writtenSha256.clear();
    writtenChecksumSize = -1;
    if (!fs::exists(file))
        fs::ofstream(file, std::ios::binary | std::ios::trunc);
    // A file that cannot be opened fails every write; the size check catches it.
    fs::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(offset);
    // Declared after out, so that its last bytes reach the file before it closes.
    HashingFileWriter writer(out, !request.sha256.empty());
    std::ostream stream(&writer);
    CTiming timing("Download " + request.destination, LOG_NOTICE, true);

    http.setOffset(offset);
    requestResumable(address, offset);
    if (!http.getAccepted() && http.stopRequested())
        return DownloadState::Paused;
    if (!http.getAccepted())
        return http.getStatus() == HttpDownloadStatus::ConnectionFailed ? DownloadState::Interrupted : brokenOff();

    const int64_t length = http.getContentLength();
    // A server that ignores the range answers 200 with the whole resource:
    // write it from the start instead of behind the kept bytes.
    const bool wholeResource = offset > 0 && http.getResponseCode() == 200;
    if (length < 0)
        totalSize.store(-1); // unknown: the size check is skipped
    else if (wholeResource)
        totalSize.store(length);
    else
        // A length beyond what 64 bits can hold after the offset names no real
        // file: kept at the limit, so that the size check fails it.
        totalSize.store(length > std::numeric_limits<int64_t>::max() - offset ? std::numeric_limits<int64_t>::max()
                                                                              : offset + length);
    if (request.exactSize && totalSize.load() != request.expectedSize)
    {
        CLog::Instance()->log(Channel, LOG_ERROR, "The server announces ", totalSize.load(), " bytes for ",
                              request.destination, " instead of ", request.expectedSize);
        return DownloadState::Failed;
    }
    if (wholeResource)
    {
        CLog::Instance()->log(Channel, LOG_WARNING, "Range from ", offset, " ignored by the server; writing ",
                              request.destination, " from the start");
        out.seekp(0);
        downloadedSize.store(0);
    }
    extension = http.getExtension();
    progress.store(progressScale * Fraction(downloadedSize.load(), totalSize.load()));
    // The checksums are taken while the bytes are written, after the kept part.
    if (!request.checksum.empty() || !request.sha256.empty())
        writer.startHashing(file, wholeResource ? 0 : offset);

    DownloadState outcome = DownloadState::Downloading;
    while (http.hasMore())
    {
        if (http.readChunk(stream) == 0)
        {
            outcome = DownloadState::Interrupted;
            break;
        }
        downloadedSize.store(http.getReceived());
        progress.store(progressScale * Fraction(downloadedSize.load(), totalSize.load()));
        if (!keepRunning.test_and_set())
        {
            outcome = DownloadState::Paused;
            break;
        }
    }
    // A stop that cut a wait for bytes short broke the body off.
    if (outcome != DownloadState::Paused && http.getStatus() != HttpDownloadStatus::Complete && http.stopRequested())
        outcome = DownloadState::Paused;
    if (outcome == DownloadState::Downloading && http.getStatus() != HttpDownloadStatus::Complete)
        outcome = http.getStatus() == HttpDownloadStatus::Interrupted ? DownloadState::Interrupted : brokenOff();

    writer.finish(outcome == DownloadState::Downloading);
    writtenChecksum = writer.checksum();
    writtenSha256 = writer.sha256();
    writtenChecksumSize = writer.checksumSize();
    if (wholeResource)
    {
        // Drop whatever the earlier attempt left behind the new bytes.
        out.close();
        if (downloadedSize.load() >= 0)
            fs::resize_file(file, static_cast<boost::uintmax_t>(downloadedSize.load()));
    }
    return outcome;
}

DownloadState BackgroundDownloader::runPatch(const DownloadRequest& request)
{
    CLog* log = CLog::Instance();
    const fs::path file = SystemPathFromUtf8(request.destination);
    const fs::path patchFile = SystemPathFromUtf8(OfferedPatch::DownloadPath(request.destination));
    const auto fallBack = [&](const std::string& why) {
        log->log(Channel, LOG_WARNING, "Patch for ", request.destination, " not used: ", why,
                 "; downloading the whole installer");
        boost::system::error_code ignored;
        fs::remove(patchFile, ignored);
        fs::remove(file, ignored);
        return DownloadState::Failed;
    };
    try
    {
        const fs::path base = SystemPathFromUtf8(request.baseInstaller);
        boost::system::error_code error;
        const boost::uintmax_t baseSize = fs::file_size(base, error);
        if (error)
            return fallBack("the kept installer cannot be read");
        if (request.expectedSize <= 0 || request.checksum.empty())
            return fallBack("the installer's size or checksum is not announced");
        if (!PatchApplier::FitsAddressSpace(baseSize, static_cast<uint64_t>(request.expectedSize)))
            return fallBack("the kept installer and the new one together are too large to map in this process");
        // The cache is untrusted disk: the file is hashed as it is now.
        std::string md5;
        std::string sha256;
        if (!computeDigests(base, md5, sha256))
            return fallBack("the kept installer cannot be read");
        const auto patch = std::find_if(request.patches.begin(), request.patches.end(),
                                        [&](const OfferedPatch& offered) { return offered.sourceSha256 == sha256; });
        if (patch == request.patches.end())
            return fallBack("none starts from the kept installer");
        if (patch->size >= static_cast<uint64_t>(request.expectedSize))
            return fallBack("the patch is not smaller than the installer");

        DownloadRequest part;
        part.url = boost::algorithm::istarts_with(patch->url, "http") ? patch->url : "http://" + patch->url;
        part.destination = OfferedPatch::DownloadPath(request.destination);
        part.checksum = patch->checksum;
        part.expectedSize = static_cast<int64_t>(patch->size);
        part.exactSize = true;
        Poco::URI uri(part.url);
        log->log(Channel, LOG_INFO, "Patch download ", HttpDownload::RedactedUrl(patch->url), " -> ",
                 Quoted(part.destination), " (size: ", patch->size, ")");
        // A partial patch from an interrupted attempt resumes like an installer.
        const int64_t onDisk = fs::exists(patchFile) ? static_cast<int64_t>(fs::file_size(patchFile)) : 0;
        int64_t offset = 0;
        if (onDisk > part.expectedSize || onDisk <= ResumeOverlap)
            fs::remove(patchFile);
        else
            offset = onDisk - ResumeOverlap;
        downloadedSize.store(offset);
        // The download fills most of the bar, the rebuild the rest.
        constexpr double downloadShare = 0.9;
        progressScale = downloadShare;
        const DownloadState transferred = transfer(uri.toString(), patchFile, part, offset);
        progressScale = 1.0;
        // Only a stop keeps the patch for next time; a patch host that fails
        // in any way is not asked again, the installer's host is.
        if (transferred == DownloadState::Paused)
            return transferred;
        if (transferred != DownloadState::Downloading)
            return fallBack("it could not be downloaded (" +
                            WhyNotFetched(http, totalSize.load(), part.expectedSize, downloadedSize.load()) + ")");
        const int64_t got = fileSize(patchFile);
        const std::string checksum =
            !writtenChecksum.empty() && got == writtenChecksumSize ? writtenChecksum : computeChecksum(patchFile);
        if (got != part.expectedSize || checksum != part.checksum)
            return fallBack("it fails its size or MD5 check");

        const std::string failure =
            PatchApplier::Apply(base, patchFile, file, static_cast<uint64_t>(request.expectedSize), [this](double done) {
                progress.store(downloadShare + (1.0 - downloadShare) * done);
                return keepRunning.test_and_set();
            });
        if (failure == "stopped")
            return DownloadState::Paused; // the whole patch stays for the next attempt
        if (!failure.empty())
            return fallBack(failure);
        fs::remove(patchFile);

        // Exactly the checks of a downloaded installer.
        writtenChecksum.clear();
        writtenSha256.clear();
        writtenChecksumSize = -1;
        extension.clear();
        totalSize.store(request.expectedSize);
        if (verifyDownload(request, file) != DownloadState::Complete)
            return fallBack("the rebuilt installer fails its checks");
        log->log(Channel, LOG_INFO, "Rebuilt ", Quoted(request.destination), " from a patch of ", patch->size,
                 " bytes");
        return DownloadState::Complete;
    }
    catch (const std::exception& e)
    {
        progressScale = 1.0;
        return fallBack(MessageOf(e));
    }
}

void BackgroundDownloader::requestResumable(const std::string& address, int64_t offset)
{
    const bool elsewhere = offset > 0 && resumeFor == address && !resumeAt.empty() && resumeAt != address;
    http.request(elsewhere ? resumeAt : address, {});
    if (elsewhere && !http.getAccepted() && !http.stopRequested())
    {
        // A redirect's target may be short-lived (a signed address): the
        // address itself leads to the current one.
        CLog::Instance()->log(Channel, LOG_WARNING, "Resume at ", HttpDownload::RedactedUrl(resumeAt),
                              " failed; asking ", HttpDownload::RedactedUrl(address), " again");
        http.request(address, {});
    }
    if (http.getAccepted())
    {
        resumeFor = address;
        resumeAt = http.getFinalUrl();
    }
}

DownloadState BackgroundDownloader::verifyDownload(const DownloadRequest& request, const fs::path& path)
{
    CLog* log = CLog::Instance();
    DownloadState result = DownloadState::Complete;

    const int64_t expected = totalSize.load();
    if (expected <= 0)
    {
        log->log(Channel, LOG_ERROR, "Invalid expected size for ", request.destination, " (", expected, ")");
    }
    else
    {
        downloadedSize.store(fileSize(path));
        if (downloadedSize.load() != expected)
        {
            log->log(Channel, LOG_ERROR, "The size of ", request.destination, " is ", downloadedSize.load(), " while ",
                     expected, " is expected");
            result = DownloadState::Failed;
        }
    }

    checksum.clear();
    if (request.checksum.empty())
    {
        log->log(Channel, LOG_WARNING, "No expected checksum for ", request.destination, ". Can't verify download.");
        return DownloadState::Failed;
    }
    // The checksums taken on the way hold only while the file is exactly what was hashed.
    std::string sha256;
    if (!writtenChecksum.empty() && fileSize(path) == writtenChecksumSize)
    {
        checksum = writtenChecksum;
        sha256 = writtenSha256;
    }
    else if (request.sha256.empty())
        checksum = computeChecksum(path);
    else
        computeDigests(path, checksum, sha256);
    log->log(Channel, LOG_DEBUG, "Checksum : '", checksum, "'. Expected: '", request.checksum, "'");
    // Compared exactly: the expected text is lower-case hex.
    if (checksum != request.checksum)
    {
        log->log(Channel, LOG_ERROR, "Bad checksum for ", request.destination);
        result = DownloadState::Failed;
    }
    if (!request.sha256.empty() && !verifySigned(request, path, sha256))
        result = DownloadState::Failed;
    return result;
}

bool BackgroundDownloader::verifySigned(const DownloadRequest& request, const fs::path& path, std::string sha256)
{
    CLog* log = CLog::Instance();
    if (sha256.empty())
    {
        std::string md5;
        computeDigests(path, md5, sha256);
    }
    // What the install will do with it: the extension the confirm file records.
    const std::string usedExtension = !extension.empty() ? extension : path.extension().string();
    const char* const usedKind = ReleaseStatement::KindName(ReleaseStatement::KindOfExtension(usedExtension));
    bool good = true;
    if (sha256 != request.sha256)
    {
        log->log(Channel, LOG_ERROR, "Verification failed for ", request.destination, ": its SHA-256 ", sha256,
                 " is not the signed ", request.sha256);
        good = false;
    }
    else if (request.kind != usedKind)
    {
        log->log(Channel, LOG_ERROR, "Verification failed for ", request.destination, ": it would be used as a ",
                 usedKind, " but is signed as a ", request.kind);
        good = false;
    }
    if (!good)
    {
        // Nothing that failed the signed checks may stay where it could be run.
        boost::system::error_code error;
        fs::remove(path, error);
        if (error)
            log->log(Channel, LOG_ERROR, "Could not delete ", request.destination, ": ", error.message());
        else
            log->log(Channel, LOG_INFO, "Deleted ", request.destination);
    }
    return good;
}
}
