// korvane_report_storage: what the report database keeps after REPORTS
// install reports of one release, spread over DAYS days from random buckets,
// with the hours older than the retention folded into days as the server
// does. Prints reports, counted, rows, bytes (the file after a checkpoint)
// and reports_s (the store alone, one transaction per report).
//
//   korvane_report_storage FOLDER REPORTS DAYS
#include "releasechange/ReportStore.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

using namespace Korvane::Releases;

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: korvane_report_storage FOLDER REPORTS DAYS\n";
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
        for (long i = 0; i < reports; ++i)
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
