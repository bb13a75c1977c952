/*
 * Copies a registry key's values and subkeys into memory and later writes them back over whatever
 * then stands at the path. Save fills a tree from an open key by going down its subkeys, and Put
 * creates keys from such a tree in the same shape. A backup notes at construction whether the key
 * was there and which keys above it were missing; Restore chooses from that between writing the
 * tree back and clearing away empty parents.
 */
#include "registry_backup.h"

#include "test_registry.h"

namespace {

void Save(HKEY key, KeyBackup::Tree* tree) {
    // Each value takes two calls: the first, without a data buffer, tells the data size, and the
    // second reads into a string of that size.
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD nameSize = sizeof name, type = 0, dataSize = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) break;
        std::string data(dataSize, '\0');
        // The first call replaced the room by the name's length, which leaves out the NUL, so the
        // second call would fail for lack of room without this reset.
        nameSize = sizeof name;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        data.resize(dataSize);
        tree->values.push_back({std::string(name, nameSize), type, data});
    }
    for (DWORD i = 0;; ++i) {
        char name[MAX_PATH];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, REG_OPTION_OPEN_LINK, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        std::unique_ptr<KeyBackup::Tree> below(new KeyBackup::Tree);
        Save(sub, below.get());
        RegCloseKey(sub);
        tree->subkeys.emplace_back(name, std::move(below));
    }
}

void Put(HKEY parent, const std::string& name, const KeyBackup::Tree& tree) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (const KeyBackup::Value& v : tree.values) {
        RegSetValueExA(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                       static_cast<DWORD>(v.data.size()));
    }
    for (const auto& sub : tree.subkeys) Put(key, sub.first, *sub.second);
    RegCloseKey(key);
}

bool IsEmptyKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    // A key that is gone cannot be opened and counts as not empty, so Restore does not try to
    // delete it.
    if (RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD subkeys = 1, values = 1;
    const LONG result = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                         nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

}  // namespace

KeyBackup::KeyBackup(HKEY root, const std::string& path) : root_(root), path_(path) {
    // Cuts the path at every backslash: "Software\A\B" gives "Software" and "Software\A". The full
    // path is not among them, since existed_ covers it.
    for (size_t slash = path.find('\\'); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
        const std::string above = path.substr(0, slash);
        if (!KeyExists(root, above)) missingAbove_.push_back(above);
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        existed_ = true;
        Save(key, &saved_);
        RegCloseKey(key);
    }
}

KeyBackup::~KeyBackup() { Restore(); }

void KeyBackup::Restore() {
    if (restored_) return;
    // Set before the work, so that the destructor's call after an explicit Restore returns at once
    // and cannot overwrite what was written since.
    restored_ = true;
    DeleteTree(root_, path_);
    if (existed_) {
        Put(root_, path_, saved_);
        return;
    }
    // Innermost first, because a parent can become empty only once the key below it has gone. A
    // parent that has meanwhile received other content stays.
    for (auto above = missingAbove_.rbegin(); above != missingAbove_.rend(); ++above) {
        if (IsEmptyKey(root_, *above)) RegDeleteKeyA(root_, above->c_str());
    }
}

// Pops from the back because the standard does not fix the order in which a vector destroys its
// elements. Where two backups overlap, the one added first is written last and decides the final
// state.
KeyBackups::~KeyBackups() {
    while (!keys_.empty()) keys_.pop_back();
}

void KeyBackups::Add(HKEY root, const std::string& path) { keys_.emplace_back(new KeyBackup(root, path)); }

void AddProductKeys(KeyBackups* keys) {
    keys->Add(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Bramor Lumbra");
    keys->Add(HKEY_LOCAL_MACHINE, "Software\\Tessmark\\Fernwire\\Sequences\\LUMBRA DISK");
    for (const char* head : {"8E4F1301", "8E4F1304", "8E4F1305", "8E4F1306", "8E4F1333", "8E4F1334", "8E4F1335"}) {
        keys->Add(HKEY_LOCAL_MACHINE, std::string("Software\\Classes\\CLSID\\{") + head + "-2B61-11d3-9D7A-0060973C5A14}");
    }
}
