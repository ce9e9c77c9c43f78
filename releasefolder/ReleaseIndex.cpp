#include "releasefolder/ReleaseIndex.h"

#include "releasefolder/SafeName.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvane::Releases
{
namespace
{
ReleaseIndex::FileState StateOf(const struct stat& status)
{
    ReleaseIndex::FileState state;
    state.device = static_cast<uint64_t>(status.st_dev);
    state.inode = static_cast<uint64_t>(status.st_ino);
    state.size = static_cast<uint64_t>(status.st_size);
    state.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    state.changed = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return state;
}

// A folder's identity and last change, as text for the signature.
std::string FolderStamp(const boost::filesystem::path& folder)
{
    struct stat status
    {
    };
    if (::lstat(folder.c_str(), &status) != 0)
        return "-";
    const ReleaseIndex::FileState state = StateOf(status);
    return std::to_string(state.inode) + "@" + std::to_string(state.modified);
}

// The whole file, or nothing when it cannot be read.
bool ReadOpenFile(int fd, std::string& text)
{
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}
} // namespace

bool ReleaseIndex::FileState::operator==(const FileState& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
           changed == other.changed;
}

ReleaseIndex::ReleaseIndex(const ReleaseFolder& folder, std::ostream& errors, std::string program)
    : folder(folder), errors(errors), program(std::move(program))
{
    Current();
}

ReleaseIndex::~ReleaseIndex() = default;

std::shared_ptr<const ReleaseRecord> ReleaseIndex::Find(const std::string& channel, const std::string& type,
                                                        const std::string& id)
{
    if (!IsSafeName(channel) || !IsSafeName(id))
        return nullptr;
    std::shared_ptr<const Snapshot> current = Current();
    // A record asked for is checked against the disk, so a change the folder
    // was not marked for (a record edited in place) is not answered stale.
    for (int attempt = 0;; ++attempt)
    {
        std::string sku = id;
        const auto channelEntry = current->channels.find(channel);
        const Entry* own = nullptr;
        if (channelEntry != current->channels.end())
        {
            const auto found = channelEntry->second.bySku.find(id);
            if (found != channelEntry->second.bySku.end())
                own = &found->second;
        }
        const Entry* answer = Lookup(*current, channel, type, id, sku);
        const bool fresh =
            StillCurrent(channel, id, own) && (!answer || answer == own || StillCurrent(channel, sku, answer));
        if (fresh || attempt == 2)
            return answer ? answer->record : nullptr;
        current = Refresh(current);
    }
}

const ReleaseIndex::Entry* ReleaseIndex::Lookup(const Snapshot& snapshot, const std::string& channel,
                                                const std::string& type, const std::string& id, std::string& sku)
{
    const auto found = snapshot.channels.find(channel);
    if (found == snapshot.channels.end())
        return nullptr;
    const Channel& products = found->second;
    const auto bySku = products.bySku.find(id);
    if (bySku != products.bySku.end() && bySku->second.record && bySku->second.record->type == type)
    {
        sku = id;
        return &bySku->second;
    }
    const auto byProductId = products.byProductId.find({type, id});
    if (byProductId == products.byProductId.end())
        return nullptr;
    sku = byProductId->second;
    return &products.bySku.at(sku);
}

bool ReleaseIndex::StillCurrent(const std::string& channel, const std::string& sku, const Entry* entry) const
{
    struct stat status
    {
    };
    // Only product folders proper count, as when the index is read.
    const bool present = ::lstat(folder.ProductFolder(channel, sku).c_str(), &status) == 0 &&
                         S_ISDIR(status.st_mode) && ::stat(folder.RecordPath(channel, sku).c_str(), &status) == 0 &&
                         S_ISREG(status.st_mode);
    if (!present)
        return entry == nullptr;
    return entry != nullptr && entry->state == StateOf(status);
}

std::string ReleaseIndex::Signature() const
{
    std::string signature = folder.ChangeMark() + "\n" + FolderStamp(folder.Root() / "channels");
    for (const std::string& channel : folder.Channels())
        signature += "\n" + channel + "=" + FolderStamp(folder.Root() / "channels" / channel);
    return signature;
}

bool ReleaseIndex::IsCurrent(const Snapshot& snapshot)
{
    if (snapshot.watched)
        return snapshot.generation == watch.Generation();
    return snapshot.signature == Signature();
}

bool ReleaseIndex::WatchFolders()
{
    // With no channels folder yet, the root's watch sees it come.
    if (!watch.Add(folder.Root()))
        return false;
    const boost::filesystem::path channels = folder.Root() / "channels";
    boost::system::error_code absent;
    bool watched = watch.Add(channels) || !boost::filesystem::exists(channels, absent);
    for (const std::string& channel : folder.Channels())
        watched = watch.Add(channels / channel) && watched;
    return watched;
}

std::shared_ptr<const ReleaseIndex::Snapshot> ReleaseIndex::Current()
{
    std::shared_ptr<const Snapshot> current;
    {
        std::lock_guard<std::mutex> lock(guard);
        current = snapshot;
    }
    // Bounded: a folder that keeps changing is answered from the latest reading.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (current && IsCurrent(*current))
            return current;
        current = Refresh(current);
    }
    return current;
}

std::shared_ptr<const ReleaseIndex::Snapshot> ReleaseIndex::Refresh(const std::shared_ptr<const Snapshot>& stale)
{
    std::lock_guard<std::mutex> reading(refreshing);
    {
        std::lock_guard<std::mutex> lock(guard);
        // Read again by another thread meanwhile.
        if (snapshot != stale)
            return snapshot;
    }
    ++folderReadings;
    auto next = std::make_shared<Snapshot>();
    // Watched and taken before reading: a change made during the reading
    // shows next time.
    next->watched = WatchFolders();
    next->generation = watch.Generation();
    next->signature = Signature();
    for (const std::string& channel : folder.Channels())
    {
        Channel& products = next->channels[channel];
        for (const std::string& sku : folder.Products(channel))
        {
            std::optional<Entry> entry = Read(channel, sku, stale.get());
            if (!entry)
                continue;
            const Entry& stored = products.bySku.emplace(sku, std::move(*entry)).first->second;
            // Products come in SKU order: the first SKU with a product id keeps it.
            if (stored.record && !stored.record->productId.empty())
                products.byProductId.emplace(std::make_pair(stored.record->type, stored.record->productId), sku);
        }
    }
    std::lock_guard<std::mutex> lock(guard);
    snapshot = next;
    return snapshot;
}

std::optional<ReleaseIndex::Entry> ReleaseIndex::Read(const std::string& channel, const std::string& sku,
                                                      const Snapshot* previous)
{
    const boost::filesystem::path path = folder.RecordPath(channel, sku);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status
    {
    };
    Entry entry;
    std::string text;
    bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (read)
    {
        entry.state = StateOf(status);
        if (previous)
        {
            const auto products = previous->channels.find(channel);
            if (products != previous->channels.end())
            {
                const auto known = products->second.bySku.find(sku);
                if (known != products->second.bySku.end() && known->second.state == entry.state)
                {
                    ::close(fd);
                    return known->second;
                }
            }
        }
        read = ReadOpenFile(fd, text);
    }
    const int readError = errno;
    ::close(fd);
    ++recordsRead;
    try
    {
        if (!read)
            throw std::runtime_error(std::string("cannot read the record: ") + std::strerror(readError));
        entry.record = std::make_shared<const ReleaseRecord>(ReleaseRecord::FromJson(text));
    }
    catch (const std::runtime_error& e)
    {
        errors << program << ": skipped " << path.string() << ": " << e.what() << std::endl;
    }
    return entry;
}
} // namespace Korvane::Releases
