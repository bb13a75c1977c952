#pragma once
// A key that a test takes over for its length, given back as it was: on a machine the product
// and the updater may really be installed, and other tests own keys beside the test's own.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// Keeps everything in root\path (values, subkeys, their values) when made, and on destruction puts
// it back: the key as it was, or no key when there was none, and no key left above it that it did
// not find there either (an empty parent it made goes). A registry link below is neither followed
// nor kept: a test does not take over a key that holds one.
class KeyBackup {
public:
    KeyBackup(HKEY root, const std::string& path);
    ~KeyBackup();
    KeyBackup(const KeyBackup&) = delete;
    KeyBackup& operator=(const KeyBackup&) = delete;
    // Puts the key back now (destruction then does nothing more).
    void Restore();

    struct Value {
        std::string name;
        DWORD type;
        std::string data;
    };
    struct Tree {
        std::vector<Value> values;
        std::vector<std::pair<std::string, std::unique_ptr<Tree>>> subkeys;
    };

private:
    HKEY root_;
    std::string path_;
    bool existed_ = false;
    bool restored_ = false;
    Tree saved_;
    std::vector<std::string> missingAbove_;  // the keys above it that did not exist, outermost first
};

// Several keys taken over together, given back in the reverse order of Add.
class KeyBackups {
public:
    KeyBackups() = default;
    ~KeyBackups();
    KeyBackups(const KeyBackups&) = delete;
    KeyBackups& operator=(const KeyBackups&) = delete;
    void Add(HKEY root, const std::string& path);

private:
    std::vector<std::unique_ptr<KeyBackup>> keys_;
};

// The product's keys and class registrations, which its removal deletes (UninstUnInitialize):
// a test that lets it run takes them over.
void AddProductKeys(KeyBackups* keys);
