/*
 * Each test gets its own HOME and user-defaults store as members. The paths are built from that
 * HOME, and the helpers write, read and parse the settings file directly, so tests can check what
 * the store wrote or prepare a file for it to read. settingsFileContents chains the byte read and
 * the parse, and any file that cannot be read or parsed comes back as the empty default.
 */
#pragma once
// A fresh HOME with an empty user-defaults store for every test, and an
// independent reader of the settings file (libplist, XML only).
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "fake_user_defaults.h"
#include "temp_home.h"
#include "utils_registry_mac.h"

// What a settings file holds, read without the store's code.
struct SettingsFileContents {
    // Stays false when the bytes do not parse or the root is not a dictionary, and both containers
    // then stay empty.
    bool isDict = false;
    std::map<std::string, std::string> strings;
    // Holds the keys of entries of every other type (integer, true, data and so on), without their
    // values.
    std::set<std::string> otherKeys;  // entries that are not text
};

inline SettingsFileContents parseSettingsXml(const std::string& bytes) {
    SettingsFileContents contents;
    plist_t root = nullptr;
    // A failed parse leaves root null, which gives the empty result below.
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return contents;
    if (plist_get_node_type(root) == PLIST_DICT) {
        contents.isDict = true;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, it, &key, &value);
            // The iterator reports the end of the dictionary by handing back a null key.
            if (!key) break;
            if (plist_get_node_type(value) == PLIST_STRING) {
                char* text = nullptr;
                plist_get_string_val(value, &text);
                // A null string value is recorded as empty text rather than skipped.
                contents.strings[key] = text ? text : "";
                std::free(text);
            } else {
                contents.otherKeys.insert(key);
            }
            // libplist hands out its own allocated copies of keys and strings, so each one is
            // released here.
            std::free(key);
        }
        std::free(it);
    }
    plist_free(root);
    return contents;
}

// Lets tests write a file by hand: what follows must open a root element and close the plist
// element.
inline const char kPlistHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

class SettingsTest : public ::testing::Test {
protected:
    // The file ends up at HOME/.config/Marolventa/Marolventa.plist.
    std::string configFolder() const { return home.path() + "/.config"; }
    std::string settingsFolder() const { return configFolder() + "/Marolventa"; }
    std::string settingsFile() const { return settingsFolder() + "/Marolventa.plist"; }

    // What the installer does: the store itself never makes this folder.
    void makeSettingsFolder() {
        // mkdir fails if the folder already exists. A failed ASSERT returns only from this helper,
        // so the calling test runs on.
        ASSERT_EQ(mkdir(configFolder().c_str(), 0700), 0);
        ASSERT_EQ(mkdir(settingsFolder().c_str(), 0700), 0);
    }

    void writeSettingsFile(const std::string& bytes) {
        // trunc makes the new bytes replace any earlier file whole.
        std::ofstream out(settingsFile(), std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }

    std::optional<std::string> settingsFileBytes() const {
        std::ifstream in(settingsFile(), std::ios::binary);
        // nullopt tells a missing or unopenable file apart from an empty one.
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    SettingsFileContents settingsFileContents() const {
        auto bytes = settingsFileBytes();
        return bytes ? parseSettingsXml(*bytes) : SettingsFileContents{};
    }

    TempHome home;
    FakeUserDefaults defaults;
};
