#include "updatemanager/src/scanner/Scanner.h"

#include "common/CException.h"
#include "common/CLog.h"
#include "common/platform/TextConversion.h"
#include "updatemanager/src/parse/BoundedJson.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace Korvane::UpdateManager
{
namespace
{
using Tree = boost::property_tree::ptree;

const char* const channel = "update_manager";

// One product element (or "self") that cannot be used; the load skips it.
class BadElement : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The first member of that name. Names are matched whole: a "." in a name
// from the file is no path separator.
template <typename Node>
auto Member(Node& node, const std::string& name) -> decltype(&node.begin()->second)
{
    for (auto& child : node)
        if (child.first == name)
            return &child.second;
    return nullptr;
}

// The element's own member, else the macro's.
const Tree* ElementOrMacro(const Tree& element, const Tree& macro, const std::string& name)
{
    const Tree* own = Member(element, name);
    return own ? own : Member(macro, name);
}

std::optional<int32_t> ReadProductId(const Tree* node)
{
    int32_t id = 0;
    if (node && boost::conversion::try_lexical_convert(node->data(), id))
        return id;
    return std::nullopt;
}

std::optional<bool> ReadBoolean(const Tree* node)
{
    if (!node)
        return std::nullopt;
    const std::string& text = node->data();
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return std::nullopt;
}

Tree MergeProperties(const Tree& element, const Tree& macro);

std::vector<std::string> SplitPaths(const std::string& text)
{
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, text, [](char c) { return c == ';'; });
    pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()), pieces.end());
    return pieces;
}
}

Scanner::Scanner(std::string platform, const Platform::IRegistry& registry, PathMacroSources pathMacroSources)
    : platform(std::move(platform)), registry(registry), pathMacroSources(std::move(pathMacroSources))
{
}

bool Scanner::LoadDefinition(const std::wstring& path)
{
    const std::string narrowPath = Platform::ToSystemCodePage(path);
    loaded = false;
    if (!path.empty() && !FileVersionFinder::Exists(narrowPath))
    {
        CLog::Instance()->log(channel, LOG_WARNING, "Could not find scanner definition file: ", narrowPath);
        return false;
    }

    products.clear();
    finderSets.clear();
    selfKey = ProductKey();
    definitionVersion.clear();
    macros.clear();

    Tree definition;
    try
    {
        ReadBoundedJsonFile(narrowPath, definition);
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        CLog::Instance()->log(channel, LOG_ERROR, " Caught exception while parsing json file ", narrowPath, ": ",
                              error.what());
        return false;
    }

    if (const Tree* version = Member(definition, "version"))
        definitionVersion = version->data();

    try
    {
        if (const Tree* self = Member(definition, "self"))
            selfKey = MakeProductKey(*self, Tree());
        if (const Tree* macroList = Member(definition, "macros"))
            for (const auto& [name, macro] : *macroList)
                macros[name] = macro;

        const Tree* elements = Member(definition, "scanner");
        if (!elements)
            throw BadElement("No such node (scanner)");
        for (const auto& entry : *elements)
        {
            try
            {
                AddProductDefinition(entry.second);
            }
            catch (const BadElement& error)
            {
                const Tree* name = Member(entry.second, "name");
                CLog::Instance()->log(channel, LOG_WARNING, "Bad scanner definition for product '",
                                      name ? name->data() : std::string(), "': ", error.what());
            }
            catch (...)
            {
                // FindProduct bisects, so what was loaded stays findable.
                SortProducts();
                throw;
            }
        }
    }
    catch (const BadElement& error)
    {
        CLog::Instance()->log(channel, LOG_ERROR, "'scanner' node not found in scanner definition file: ",
                              error.what());
    }

    SortProducts();
    const auto duplicate = std::adjacent_find(products.begin(), products.end(),
                                              [](const LocalProductInfo& a, const LocalProductInfo& b) {
                                                  return a.key == b.key;
                                              });
    if (duplicate != products.end())
        CLog::Instance()->log(channel, LOG_ERROR, "Duplicate product in scanner file! ", "sku: ", duplicate->key.id,
                              " type: ", duplicate->key.type);

    loaded = true;
    return true;
}

void Scanner::AddProductDefinition(const Tree& element)
{
    static const Tree noMacro;
    const Tree* macro = &noMacro;
    const Tree* macroName = Member(element, "macro");
    if (macroName && !macroName->data().empty())
    {
        const auto found = macros.find(macroName->data());
        if (found == macros.end())
        {
            const std::string message = "Scanner definition file: Unknown macro " + macroName->data();
            CLog::Instance()->log(channel, LOG_ERROR, message);
            KORVANE_THROW(message);
        }
        macro = &found->second;
    }

    LocalProductInfo record(MakeProductKey(element, *macro), "", "", "");
    const Tree* name = ElementOrMacro(element, *macro, "name");
    if (!name)
        throw BadElement("No such node (name)");
    record.name = name->data();
    record.getResources = ReadBoolean(Member(element, "get_resources"))
                              .value_or(ReadBoolean(Member(*macro, "get_resources")).value_or(true));
    record.version = VersionFinderSet::NotInstalled;
    record.properties = MergeProperties(element, *macro);
    record.uninstallerPaths = SplitPaths(TextValue(element, *macro, "uninstaller", record));
    record.uninstallerMinVersion = TextValue(element, *macro, "uninstaller_min_version", record);
    record.prefsPath = TextValue(element, *macro, "prefs_path", record);
    record.CheckUninstaller();
    products.push_back(record);

    VersionFinderSet& set = finderSets[record.key];
    // The platform's own rules come first.
    if (!platform.empty())
        if (const Tree* rules = ElementOrMacro(element, *macro, "rules_" + platform))
            for (const auto& rule : *rules)
                AddRule(set, rule.second, record);
    if (const Tree* rules = ElementOrMacro(element, *macro, "rules"))
        for (const auto& rule : *rules)
            AddRule(set, rule.second, record);

    CLog::Instance()->log(channel, LOG_INFO, set.Size(), " scan rules to find (", record.key.id, ",",
                          record.key.type, ")");
}

ProductKey Scanner::MakeProductKey(const Tree& element, const Tree& macro) const
{
    std::optional<int32_t> productId = ReadProductId(Member(element, "product_id"));
    if (!productId)
        productId = ReadProductId(Member(macro, "product_id"));
    const Tree* sku = ElementOrMacro(element, macro, "sku");
    if (productId.has_value() == (sku != nullptr))
        throw BadElement("product requires product_id (int) OR sku (string).");

    const Tree* type = ElementOrMacro(element, macro, "type");
    return ProductKey(productId ? std::to_string(*productId) : sku->data(), type ? type->data() : ProductTypeSoft);
}

void Scanner::AddRule(VersionFinderSet& set, const Tree& rule, const LocalProductInfo& record) const
{
    if (rule.empty())
        return;
    const std::string& kind = rule.front().first;
    const Tree& value = rule.front().second;

    if (kind == "file" || kind == "json")
    {
        // Product macros first, so that a property may carry a path macro.
        const std::wstring path =
            Platform::FromUtf8(ExpandPathMacros(ExpandProductMacros(value.data(), record), pathMacroSources));
        if (kind == "file")
            set.Append(std::make_unique<FileVersionFinder>(path));
        else
            set.Append(std::make_unique<JsonVersionFinder>(path));
    }
    else if (kind == "regkey")
    {
        if (value.size() != 2 && value.size() != 3)
        {
            CLog::Instance()->log(channel, LOG_WARNING, "Missing a string in RegkeyVersionFinder definition in json '",
                                  kind, "'");
            return;
        }
        std::vector<std::wstring> texts;
        for (const auto& text : value)
            texts.push_back(Platform::FromUtf8(text.second.data()));
        texts.resize(3);
        set.Append(std::make_unique<RegKeyVersionFinder>(texts[0], texts[1], texts[2], registry));
    }
    else
        CLog::Instance()->log(channel, LOG_WARNING, "Could not add Unknown Rule '", kind, "'");
}

std::string Scanner::TextValue(const Tree& element, const Tree& macro, const std::string& name,
                               const LocalProductInfo& record) const
{
    std::string text;
    if (const Tree* node = ElementOrMacro(element, macro, name))
    {
        // Either a text, or one text per platform word.
        const Tree* own = node->empty() ? node : Member(*node, platform);
        text = own ? own->data() : node->data();
    }
    // Path macros first: a property inserted here is not expanded again.
    return ExpandProductMacros(ExpandPathMacros(text, pathMacroSources), record);
}

std::string Scanner::ExpandProductMacros(const std::string& text, const LocalProductInfo& record) const
{
    return ReplaceMacroTokens(text, [&record](const std::string& word, std::string& replacement) {
        if (word == "name")
            replacement = record.name;
        else if (word == "sku" || word == "product_id")
            replacement = record.key.id;
        else if (word == "type")
            replacement = record.key.type;
        else if (record.properties.count(word) == 1)
            replacement = record.properties.find(word)->second.data();
        else
            return false;
        return true;
    });
}

void Scanner::SortProducts()
{
    std::stable_sort(products.begin(), products.end(),
                     [](const LocalProductInfo& a, const LocalProductInfo& b) { return a.key < b.key; });
}

bool Scanner::KnowsProduct(const ProductKey& key) const
{
    return finderSets.count(key) > 0;
}

LocalProductInfo Scanner::FindProduct(const ProductKey& key)
{
    CLog::Instance()->log(channel, LOG_INFO, "Searching for (", key.id, ", ", key.type, ")");
    const auto found = std::lower_bound(products.begin(), products.end(), key,
                                        [](const LocalProductInfo& product, const ProductKey& wanted) {
                                            return product.key < wanted;
                                        });
    if (found == products.end() || found->key != key)
        return LocalProductInfo(key, "", VersionFinderSet::NotInstalled, "");

    LocalProductInfo& record = *found;
    record.version = VersionFinderSet::NotInstalled;
    const auto finders = finderSets.find(key);
    if (finders != finderSets.end())
    {
        bool fileExists = false;
        finders->second.FindVersion(record.version, fileExists);
        CLog::Instance()->log(channel, LOG_INFO, "Searching for ", key.id, ", Found ", record.name, "/",
                              record.version);
    }
    record.CheckUninstaller();
    return record;
}

bool Scanner::FindProduct(const ProductKey& key, LocalProductInfo& product)
{
    product = FindProduct(key);
    return KnowsProduct(key);
}

namespace
{
// The macro's properties with the element's members laid over them.
Tree MergeProperties(const Tree& element, const Tree& macro)
{
    Tree merged;
    if (const Tree* inherited = Member(macro, "properties"))
        merged = *inherited;
    const Tree* own = Member(element, "properties");
    if (!own)
        return merged;
    // The first member of each name, found by hashing instead of a walk per
    // member; children of a tree keep their place when others are appended.
    std::unordered_map<std::string, Tree*> firstOfName;
    for (auto& [name, value] : merged)
        firstOfName.emplace(name, &value);
    for (const auto& [name, value] : *own)
    {
        const auto found = firstOfName.find(name);
        if (found != firstOfName.end())
            *found->second = value;
        else
            firstOfName.emplace(name, &merged.push_back({name, value})->second);
    }
    return merged;
}
}
}
