#pragma once
// For a test program whose cases change keys beyond their own scratch keys (the maker's keys,
// the product's classes, link targets under HKLM): every key it names is saved before the first
// test and given back as the machine had it after the last, whatever the tests left.
//
//   const testing::Environment* const kMachineKeys = testing::AddGlobalTestEnvironment(
//       new MachineKeysGuard({{HKEY_LOCAL_MACHINE, "Software\\Tessmark"}}));
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "registry_backup.h"

class MachineKeysGuard : public testing::Environment {
public:
    explicit MachineKeysGuard(std::vector<std::pair<HKEY, std::string>> keys, bool productClasses = false)
        : keys_(std::move(keys)), productClasses_(productClasses) {}
    void SetUp() override {
        backups_.reset(new KeyBackups);
        for (const auto& key : keys_) backups_->Add(key.first, key.second);
        if (productClasses_) AddProductKeys(backups_.get());
    }
    void TearDown() override { backups_.reset(); }

private:
    std::vector<std::pair<HKEY, std::string>> keys_;
    bool productClasses_;
    std::unique_ptr<KeyBackups> backups_;
};
