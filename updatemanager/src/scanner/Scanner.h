#pragma once

#include "common/platform/Registry.h"
#include "updatemanager/src/product/LocalProductInfo.h"
#include "updatemanager/src/product/ProductKey.h"
#include "updatemanager/src/scanner/PathMacros.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include <boost/property_tree/ptree.hpp>

#include <map>
#include <string>
#include <vector>

namespace Korvane::UpdateManager
{
// Knows, from a scanner definition file, which products may be installed on
// this computer and how to find their installed versions.
class Scanner
{
public:
    // platform ("windows") selects the "rules_" member and the per-platform
    // texts of the definition. The registry and the path macro sources are
    // the system's unless a test substitutes them.
    explicit Scanner(std::string platform, const Platform::IRegistry& registry = Platform::SystemRegistry(),
                     PathMacroSources pathMacroSources = PathMacroSources());

    // Replaces the content with the definition at path. Raises CException when
    // an element names a macro the file does not define.
    bool LoadDefinition(const std::wstring& path);

    bool KnowsProduct(const ProductKey& key) const;

    // The product's record with its installed version found now; a fresh
    // "not_installed" record for a key no element defines.
    LocalProductInfo FindProduct(const ProductKey& key);
    // The same into product; returns whether the definition knows the key.
    bool FindProduct(const ProductKey& key, LocalProductInfo& product);

    bool Loaded() const { return loaded; }
    const ProductKey& SelfKey() const { return selfKey; }
    const std::string& DefinitionVersion() const { return definitionVersion; }
    const std::vector<LocalProductInfo>& Products() const { return products; }

private:
    using Tree = boost::property_tree::ptree;

    void AddProductDefinition(const Tree& element);
    ProductKey MakeProductKey(const Tree& element, const Tree& macro) const;
    void AddRule(VersionFinderSet& set, const Tree& rule, const LocalProductInfo& record) const;
    std::string TextValue(const Tree& element, const Tree& macro, const std::string& name,
                          const LocalProductInfo& record) const;
    std::string ExpandProductMacros(const std::string& text, const LocalProductInfo& record) const;
    void SortProducts();

    std::string platform;
    std::vector<LocalProductInfo> products;
    std::map<ProductKey, VersionFinderSet> finderSets;
    bool loaded = false;
    ProductKey selfKey;
    std::string definitionVersion;
    std::map<std::string, Tree> macros;
    const Platform::IRegistry& registry;
    PathMacroSources pathMacroSources;
};
}
