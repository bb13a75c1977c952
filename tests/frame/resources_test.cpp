// The resources the DLL carries: exactly four strings, the version block and the icon group.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// Loads the DLL afresh for each test. A failed ASSERT in SetUp skips the test body but TearDown
// still runs, hence its null check.
class DllResources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
        ASSERT_NE(nullptr, module_) << "error " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

const WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

TEST_F(DllResources, StringsLoadWithExactlyTheirTexts) {
    // The absent ids are of two kinds: 0, 3, 387 and 390 sit next to real strings in the same
    // blocks, while 35 and 59 to 61 belong to blocks 3 and 4, which the table does not have.
    const struct {
        UINT id;
        const char* text;  // null: no entry
    } cases[] = {
        {1, "Lumbra Disk"}, {2, "Italian"}, {388, "14.1"}, {389, "Lumbra Disk 2001"},
        {35, nullptr},      {59, nullptr},  {60, nullptr}, {61, nullptr},
        {0, nullptr},       {3, nullptr},   {387, nullptr}, {390, nullptr},
    };
    for (const auto& c : cases) {
        char buffer[64];
        // The filler makes a terminator found later prove that LoadStringA wrote it, even when it
        // returns 0.
        memset(buffer, 0x5A, sizeof buffer);
        int count = LoadStringA(module_, c.id, buffer, sizeof buffer);
        if (c.text != nullptr) {
            EXPECT_EQ((int)strlen(c.text), count) << "string " << c.id;
            EXPECT_STREQ(c.text, buffer) << "string " << c.id;
        } else {
            EXPECT_EQ(0, count) << "string " << c.id << " should be absent";
            EXPECT_EQ('\0', buffer[0]) << "string " << c.id << " should load as an empty text";
        }
    }
}

// A resource name is either a string or a small integer carried in the pointer, and the integer
// must not be dereferenced. Each is appended with a space, so ids 1 and 25 give "1 25 ". Returning
// TRUE keeps the enumeration going.
BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
    reinterpret_cast<std::string*>(param)->append(
        IS_INTRESOURCE(name) ? std::to_string((UINT_PTR)name) + " " : std::string(name) + " ");
    return TRUE;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::string*>(param)->append(std::to_string(language) + " ");
    return TRUE;
}

TEST_F(DllResources, StringTableHoldsOnlyItsTwoBlocksInUsEnglish) {
    // Strings are stored sixteen to a block: ids 1 and 2 in block 1, ids 388 and 389 in block 25.
    std::string blocks;
    EnumResourceNamesA(module_, (LPCSTR)RT_STRING, CollectName, (LONG_PTR)&blocks);
    EXPECT_EQ("1 25 ", blocks);
    for (UINT block : {1u, 25u}) {
        std::string languages;
        EnumResourceLanguagesA(module_, (LPCSTR)RT_STRING, MAKEINTRESOURCEA(block), CollectLanguage,
                               (LONG_PTR)&languages);
        // Comparing the whole text also rules out a second language: US English is 0x0409, so the
        // list must be exactly "1033 ".
        EXPECT_EQ(std::to_string(kUsEnglish) + " ", languages) << "block " << block;
    }
    // Within the two blocks no other id has text.
    for (UINT id = 0; id < 32; ++id) {
        // Eight bytes are enough although "Lumbra Disk" is cut to seven characters, as only a
        // nonzero count matters here.
        char buffer[8];
        int count = LoadStringA(module_, id, buffer, sizeof buffer);
        EXPECT_EQ(id == 1 || id == 2, count != 0) << "string " << id;
    }
    // Block 25 starts at id (25 - 1) * 16 = 384 and ends at 399.
    for (UINT id = 384; id < 400; ++id) {
        char buffer[32];
        int count = LoadStringA(module_, id, buffer, sizeof buffer);
        EXPECT_EQ(id == 388 || id == 389, count != 0) << "string " << id;
    }
}

std::string VersionString(const std::vector<char>& block, const char* name) {
    std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return "<none>";
    return value;
}

TEST_F(DllResources, VersionBlockCarriesTheFixedAndNamedVersions) {
    std::string path = BinPath("_LMBINST.DLL");
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so these two values read 1999.2 and 9.31, matching the
    // text "1999.02.09.31"; the product pair reads 3.0 and 0.31.
    EXPECT_EQ(MAKELONG(2, 1999), fixed->dwFileVersionMS);
    EXPECT_EQ(MAKELONG(31, 9), fixed->dwFileVersionLS);
    EXPECT_EQ(MAKELONG(0, 3), fixed->dwProductVersionMS);
    EXPECT_EQ(MAKELONG(31, 0), fixed->dwProductVersionLS);
    EXPECT_EQ((DWORD)VFT_DLL, fixed->dwFileType);

    const struct {
        const char* name;
        const char* value;
    } strings[] = {
        {"FileVersion", "1999.02.09.31"},
        {"ProductVersion", "3.00.0.31"},
        {"InternalName", "_LMBINST"},
        {"OriginalFilename", "_LMBINST.DLL"},
    };
    for (const auto& s : strings) EXPECT_EQ(s.value, VersionString(block, s.name)) << s.name;

    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // Four bytes are one language and code page pair, so a second translation would fail here.
    ASSERT_EQ(4u, length);
    EXPECT_EQ(MAKELONG(0x0409, 0x04B0), translation[0]);
}

#pragma pack(push, 2)
// The two-byte packing reproduces the resource layout: an entry takes 14 bytes, and the first one
// starts at offset 6. Default alignment would pad the entry to 16 and move the first to offset 8.
struct IconGroupEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
struct IconGroup {
    WORD reserved, type, count;
    IconGroupEntry entries[1];
};
#pragma pack(pop)

TEST_F(DllResources, IconGroup123HoldsA32And16PixelSixteenColourImage) {
    HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(123), (LPCSTR)RT_GROUP_ICON);
    ASSERT_NE(nullptr, found);
    auto group = static_cast<const IconGroup*>(LockResource(LoadResource(module_, found)));
    ASSERT_NE(nullptr, group);
    // This has to stop the test on a mismatch, because the loop reads two entries past a header
    // that declares only one.
    ASSERT_EQ(2, group->count);
    const BYTE sizes[2] = {32, 16};
    for (int i = 0; i < 2; ++i) {
        const IconGroupEntry& e = group->entries[i];
        EXPECT_EQ(sizes[i], e.width) << "image " << i;
        EXPECT_EQ(sizes[i], e.height) << "image " << i;
        EXPECT_EQ(16, e.colorCount) << "image " << i;
        EXPECT_EQ(4, e.bitCount) << "image " << i;
        // The group only describes its images; the pixels are in a separate RT_ICON resource found
        // by this id.
        EXPECT_NE(nullptr, FindResourceA(module_, MAKEINTRESOURCEA(e.id), (LPCSTR)RT_ICON)) << "image " << i;
    }
    HICON icon = (HICON)LoadImageA(module_, MAKEINTRESOURCEA(123), IMAGE_ICON, 16, 16, 0);
    EXPECT_NE(nullptr, icon) << "the 16x16 image loads as an icon";
    // The icon was loaded without LR_SHARED, so the test owns it and must destroy it.
    if (icon) DestroyIcon(icon);
}

}  // namespace
