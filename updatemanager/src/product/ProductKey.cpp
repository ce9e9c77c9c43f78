#include "updatemanager/src/product/ProductKey.h"

namespace Korvane::UpdateManager
{
const std::string ProductTypeSoft = "soft";
const std::string ProductTypeFirmware = "firmware";
const std::string ProductTypeManual = "manual";
}
