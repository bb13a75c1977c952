// The product's identity texts come from the string table of the module that the library's
// instance handle names, through the ANSI code page, cut at 259 bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/exports.h"
#include "frame/module_state.h"
#include "test_support.h"
#include "thread_call.h"
#include "updater_standin_control.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kMoniker = kUpdaterProductMoniker;

Lines Registration(const std::string& name, const std::string& version, const std::string& language,
                   const std::string& descriptiveName) {
    return {"create iid=registry",
            "AddProduct(\"" + name + "\", \"" + version + "\", \"" + language + "\", null, \"" + kMoniker + "\")",
            "SetProductProperty(\"" + kMoniker + "\", \"DescriptiveName\", \"" + descriptiveName + "\")", "release"};
}

struct IdentityCase {
    const char* module;
    HMODULE handle;
    Lines journal;
};

TEST(ProductIdentity, TextsComeFromTheInstanceHandlesStringTable) {
    UpdaterStandIn updater;
    ASSERT_TRUE(updater.registered());
    HMODULE library = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
    HMODULE noStrings = LoadLibraryA(UpdaterStandInPath().c_str());
    ASSERT_NE(nullptr, library);
    ASSERT_NE(nullptr, noStrings);

    // In code page 1252 U+00E7 survives and U+30BD, U+8868 become '?'; in 932 the kana and the
    // ideograph survive and U+00E7 falls back to its best fit, c.
    const bool doubleByte = GetACP() == 932;
    const std::string language = doubleByte ? "Francais" : "Fran\xC3\xA7" "ais";
    const std::string descriptive = doubleByte ? "\xE3\x82\xBD\xE8\xA1\xA8 Deluxe" : "?? Deluxe";
    const IdentityCase cases[] = {
        {"the library itself", library, Registration("Lumbra Disk", "14.1", "Italian", "Lumbra Disk 2001")},
        {"the test program (a 300-byte name is cut to 259)", GetModuleHandleA(nullptr),
         Registration(std::string(259, 'N'), "9.9b", language, descriptive)},
        {"a module without a string table (every text empty)", noStrings, Registration("", "", "", "")},
    };
    for (const IdentityCase& c : cases) {
        moduleState.instanceHandle = c.handle;
        updater.ClearJournal();
        ThreadCallResult call = CallOnThread(SetupFernwire, ThreadApartment::kNone);
        EXPECT_EQ(1, call.result) << c.module;
        EXPECT_EQ(c.journal, updater.Journal()) << c.module << ", code page " << GetACP();
        EXPECT_EQ("as before", call.comAfter) << c.module;
    }
    moduleState.instanceHandle = nullptr;
}

}  // namespace
