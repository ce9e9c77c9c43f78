#pragma once

#include "releasefolder/FolderWatch.h"
#include "releasefolder/ReleaseFolder.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace Korvane::Releases
{
// The current records of a releases folder, read once and looked up by SKU or
// product id at the cost of the ids asked, not of the products kept.
//
// Each record is parsed once per file state (inode, size, modification and
// change time). The index is read again when publish-release marks the folder
// changed, when a channel gains or loses a product folder, or when a record
// asked for no longer is the file that was read. The folders are watched, so
// a lookup costs no listing of them; where they cannot be, their listings and
// the mark are compared instead. A record that cannot be read
// is reported once per file state ("PROGRAM: skipped PATH: REASON") and hides
// no other product. Safe to use from several threads.
class ReleaseIndex
{
public:
    ReleaseIndex(const ReleaseFolder& folder, std::ostream& errors, std::string program);
    ~ReleaseIndex();
    ReleaseIndex(const ReleaseIndex&) = delete;
    ReleaseIndex& operator=(const ReleaseIndex&) = delete;

    // The current release on channel of the product of that type whose SKU is
    // id or, failing that, whose product id is id (the first such SKU in
    // order). Nothing when the channel has none.
    std::shared_ptr<const ReleaseRecord> Find(const std::string& channel, const std::string& type,
                                              const std::string& id);

    // How many record files have been parsed, and how often the folder's
    // records were gone through, so far.
    uint64_t RecordsRead() const { return recordsRead.load(); }
    uint64_t FolderReadings() const { return folderReadings.load(); }

    // What identifies one version of a file on disk.
    struct FileState
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
        int64_t modified = 0; // nanoseconds
        int64_t changed = 0;  // nanoseconds
        bool operator==(const FileState& other) const;
    };

private:
    struct Entry
    {
        FileState state;
        std::shared_ptr<const ReleaseRecord> record; // null: unreadable
    };
    struct Channel
    {
        std::map<std::string, Entry> bySku;
        // (type, product id) -> SKU
        std::map<std::pair<std::string, std::string>, std::string> byProductId;
    };
    struct Snapshot
    {
        // Whether the watch covers every folder the snapshot was read from;
        // then the watch's generation tells whether it is current, else the
        // signature.
        bool watched = false;
        uint64_t generation = 0;
        std::string signature;
        std::map<std::string, Channel> channels;
    };

    std::string Signature() const;
    bool IsCurrent(const Snapshot& snapshot);
    // Watches the root, the channels folder and each channel.
    bool WatchFolders();
    std::shared_ptr<const Snapshot> Current();
    std::shared_ptr<const Snapshot> Refresh(const std::shared_ptr<const Snapshot>& stale);
    // The entry of one record file, parsed unless previous holds the same file
    // state; nothing when the file is gone.
    std::optional<Entry> Read(const std::string& channel, const std::string& sku, const Snapshot* previous);
    // Whether the entry (or its absence) still describes the record on disk.
    bool StillCurrent(const std::string& channel, const std::string& sku, const Entry* entry) const;
    static const Entry* Lookup(const Snapshot& snapshot, const std::string& channel, const std::string& type,
                               const std::string& id, std::string& sku);

    ReleaseFolder folder;
    std::ostream& errors;
    std::string program;
    std::atomic<uint64_t> recordsRead{0};
    std::atomic<uint64_t> folderReadings{0};
    FolderWatch watch;

    std::mutex guard; // the snapshot pointer
    std::shared_ptr<const Snapshot> snapshot;
    std::mutex refreshing; // one reader of the folder at a time
};
} // namespace Korvane::Releases
