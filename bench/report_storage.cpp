// korvane_report_storage: what the report database keeps after REPORTS
// install reports of one release, spread over DAYS days from random buckets,
// with the hours older than the retention folded into days as the server
// does. Prints reports, counted, rows, bytes (the file after a checkpoint)
// and reports_s (the store alone, one transaction per report). With
// "machines", each report comes from a machine of its own (its pseudonym, its
// own IPv4 address) of a release in partial rollout, recorded 2000 to a
// transaction as the server does: the rows and bytes per million machines.
//
//   korvane_report_storage FOLDER REPORTS DAYS [machines]
#include "releasechange/ReportStore.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using namespace Korvane::Releases;

int main(int argc, char** argv)
{
    const bool machines = argc == 5 && std::string(argv[4]) == "machines";
    if (argc != 4 && !machines)
    {
        std::cerr << "usage: korvane_report_storage FOLDER REPORTS DAYS [machines]\n";
        return 2;
    }
    const boost::filesystem::path folder(argv[1]);
    const long reports = std::stol(argv[2]);
    const long days = std::stol(argv[3]);
    boost::filesystem::create_directories(folder);
    const auto file = ReportStore::FileIn(folder);
    long counted = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        ReportStore store(file);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> bucket(0, 999);
        const int64_t begin = 1766102400; // a midnight UTC
        const int64_t span = days * 86400;
        std::vector<ReportStore::Report> batch;
        for (long i = 0; machines && i < reports; ++i)
        {
            char pseudonym[17];
            std::snprintf(pseudonym, sizeof pseudonym, "%016llx",
                          static_cast<unsigned long long>(random()) << 32 | random());
            const uint32_t address = 0x0b000000u + static_cast<uint32_t>(i);
            const char sender[4] = {static_cast<char>(address >> 24), static_cast<char>(address >> 16),
                                    static_cast<char>(address >> 8), static_cast<char>(address)};
            batch.push_back({{"soft", "bench", "stable", "2.0"}, i % 20 ? "complete" : "error", bucket(random),
                             begin + span * i / reports, pseudonym, std::string(sender, 4)});
            if (batch.size() == 2000 || i + 1 == reports)
            {
                for (const ReportStore::Result result : store.RecordAll(batch))
                    counted += result == ReportStore::Result::Counted ? 1 : 0;
                batch.clear();
            }
        }
        for (long i = 0; !machines && i < reports; ++i)
            counted += store.Record({"soft", "bench", "stable", "2.0"}, i % 20 ? "complete" : "error", bucket(random),
                                    begin + span * i / reports)
                           ? 1
                           : 0;
        store.Fold(begin + span);
        std::printf("reports=%ld counted=%ld rows=%lld ", reports, counted, static_cast<long long>(store.Rows()));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Closing the last connection checkpoints the log into the file.
    uintmax_t bytes = boost::filesystem::file_size(file);
    for (const char* extra : {"-wal", "-shm"})
        if (boost::filesystem::exists(file.string() + extra))
            bytes += boost::filesystem::file_size(file.string() + extra);
    std::printf("bytes=%ju reports_s=%.0f\n", bytes, static_cast<double>(reports) / seconds);
    return 0;
}
