#pragma once

#include "updatemanager/src/product/ProductKey.h"

namespace Korvane::UpdateManager
{
struct ProductChangedEvent
{
    ProductKey key;
};

struct ProductListChangedEvent
{
};

struct DownloadProgressEvent
{
    ProductKey key;
    double progress = 0.0;
    bool finished = false;
    bool interrupted = false;
};

struct InstallFinishedEvent
{
    ProductKey key;
    bool success = false;
    bool uninstall = false;
};
}
