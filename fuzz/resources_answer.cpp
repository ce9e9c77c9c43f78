// The resources server's answer: read over a loopback socket by the real
// request, then each entry of "resources" handed to a product description the
// way the manager does.
#include "fuzz/support/FuzzSandbox.h"
#include "fuzz/support/LoopbackAnswer.h"
#include "updatemanager/src/ProductDescription.h"
#include "updatemanager/src/net/HttpDownload.h"
#include "updatemanager/src/product/ProductKey.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

using Korvane::Fuzz::LoopbackAnswer;
using namespace Korvane::UpdateManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    LoopbackAnswer& server = LoopbackAnswer::Instance();
    server.Set("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(size) +
               "\r\n\r\n" + body);

    HttpDownload http;
    boost::property_tree::ptree answer;
    if (!http.GetResources(server.BaseUrl() + "/api/resources/soft/sku1/windows/latest", {}, answer))
        return 0;
    const auto resources = answer.get_child_optional("resources");
    if (!resources)
        return 0;

    // Release notes go to a folder of this run.
    const std::string folder = Korvane::Fuzz::FreshFolder("resources");
    const ProductDescription::FolderLookup resourcesFolder = [&folder] { return folder; };
    ProductDescription::OsQuery os;
    os.is64Bit = [] { return false; };
    os.isVersionAtLeast = [](const Korvane::Platform::OsVersion& v) { return v.major <= 10; };

    for (const auto& child : *resources)
    {
        const std::string sku = child.second.get<std::string>("product_sku", "");
        const std::string pid = child.second.get<std::string>("product_id", "");
        if (sku.empty() && pid.empty())
            continue;
        ProductDescription description(LocalProductInfo(ProductKey(sku.empty() ? pid : sku, "soft"), "", "0.0", ""));
        if (description.AddResourceServerInfo(child.second, resourcesFolder))
            (void)description.IsOsSupported(os);
    }
    return 0;
}
