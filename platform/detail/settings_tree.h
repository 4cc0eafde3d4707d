#pragma once

// The keys and values of one settings hive as both stores hold them, and the REGEDIT4 text a
// hive file holds them in.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

namespace paginor {

class SettingsTree {
public:
    struct Key {
        std::string name;  // the spelling first written
        std::vector<SettingsNamedValue> values;
        std::vector<Key> subkeys;  // sorted by name, ignoring case
    };

    Key root;
    bool dirty = false;
};

namespace detail {

using Key = SettingsTree::Key;
using KeyNames = std::vector<std::string_view>;

inline constexpr char kHexDigits[] = "0123456789abcdef";

bool sameName(std::string_view a, std::string_view b);
bool nameLess(std::string_view a, std::string_view b);
bool isPrintable(char c);
bool allPrintable(std::string_view text);
std::string_view hiveRoot(SettingsHive hive);
bool checkName(std::string_view name, std::size_t maxBytes, const char* what, std::string& error);
// Splits a key path into its key names; the empty path is the hive's root.
bool splitKeyPath(std::string_view path, KeyNames& names, std::string& error);

template <class K>
auto subkeyPosition(K& key, std::string_view name) {
    return std::lower_bound(key.subkeys.begin(), key.subkeys.end(), name,
                            [](const Key& k, std::string_view n) { return nameLess(k.name, n); });
}

// K is Key or const Key.
template <class K>
K* findKey(K& root, const KeyNames& names) {
    K* key = &root;
    for (std::string_view name : names) {
        auto it = subkeyPosition(*key, name);
        if (it == key->subkeys.end() || !sameName(it->name, name)) {
            return nullptr;
        }
        key = &*it;
    }
    return key;
}

template <class K>
auto findValue(K& key, std::string_view name) {
    return std::find_if(key.values.begin(), key.values.end(),
                        [name](const SettingsNamedValue& v) { return sameName(v.name, name); });
}

Key& createKeyPath(SettingsTree& tree, const KeyNames& names, bool& created);
void putValue(SettingsTree& tree, Key& key, std::string_view name, const SettingsValue& value);
std::string dwordBytes(std::uint32_t number);
std::uint32_t dwordNumber(std::string_view bytes);

// Reads a hive file's text into tree; false with "line N: ..." when it cannot be parsed.
bool parseHive(std::string_view text, SettingsHive hive, SettingsTree& tree, std::string& error);
// The hive's file text.
std::string hiveText(const SettingsTree& tree, SettingsHive hive);

}  // namespace detail
}  // namespace paginor
