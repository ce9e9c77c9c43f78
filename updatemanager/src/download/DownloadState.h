#pragma once

namespace Korvane::UpdateManager
{
// Published state of a BackgroundDownloader. Interrupted, Paused, Failed and
// Complete are final for a task; the next startDownload begins at Idle.
enum class DownloadState : int
{
    Idle = 0,        // started, nothing has happened yet (an FTP address stays here)
    Downloading = 1, // the task runs
    Interrupted = 2, // the transfer broke off; the partial file stays for a resume
    Paused = 3,      // stopped on request; the partial file stays
    Complete = 4,    // the file is whole and passed the checks
    Failed = 5,      // a resume cannot repair this
};
}
