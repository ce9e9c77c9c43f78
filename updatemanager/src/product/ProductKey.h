#pragma once

#include <string>
#include <tuple>

namespace Korvane::UpdateManager
{
// The type words a product key can carry.
extern const std::string ProductTypeSoft;
extern const std::string ProductTypeFirmware;
extern const std::string ProductTypeManual;

struct ProductKey
{
    std::string id;   // the sku, or the numeric product id as decimal text
    std::string type; // one of the type words

    ProductKey() = default;
    ProductKey(std::string id, std::string type) : id(std::move(id)), type(std::move(type)) {}

    bool operator<(const ProductKey& other) const { return std::tie(id, type) < std::tie(other.id, other.type); }
    bool operator==(const ProductKey& other) const { return id == other.id && type == other.type; }
    bool operator!=(const ProductKey& other) const { return !(*this == other); }
};
}
