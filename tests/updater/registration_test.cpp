// Registering the product with the updater and removing the registration, through the real DLL
// and the updater stand-in: which operations the updater receives, in which order and with which
// texts (the stand-in's journal), the export's result, every COM string freed exactly once (the
// watched imports), and the calling thread's COM initialisation left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_watch.h"
#include "test_support.h"
#include "thread_call.h"
#include "updater_standin_control.h"

namespace {

using Export = LONG(WINAPI*)();
using Lines = std::vector<std::string>;

// The DLL and the stand-in, loaded once for the whole program and watched from then on. The
// stand-in is loaded here first so that COM's own load of it finds this module, watched, and
// never unloads it.
struct Modules {
    // Null stays in place when a module does not load or an export is not found, and SetUp turns
    // that into a test failure.
    HMODULE library = nullptr;
    HMODULE updater = nullptr;
    Export setup = nullptr;
    Export unsetup = nullptr;
};

// The static is filled once, on the first call, which comes from SetUp. Both modules are therefore
// watched before a test calls an export, and their hooks serve all later tests.
const Modules& Loaded() {
    static Modules modules = [] {
        Modules m;
        m.library = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
        m.updater = LoadLibraryA(UpdaterStandInPath().c_str());
        if (m.library != nullptr) {
            m.setup = reinterpret_cast<Export>(GetProcAddress(m.library, "SetupFernwire"));
            m.unsetup = reinterpret_cast<Export>(GetProcAddress(m.library, "UnSetupFernwire"));
            comwatch::Watch(m.library, comwatch::kLibrary);
        }
        if (m.updater != nullptr) comwatch::Watch(m.updater, comwatch::kUpdater);
        return m;
    }();
    return modules;
}

const std::string kMoniker = kUpdaterProductMoniker;
const std::string kOther = kUpdaterOtherMoniker;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
// The moniker is fixed here because the line shows what the library passes in. The updater's
// answer can replace it only afterwards, so the replacement appears in SetProperty and Remove,
// which take the moniker as a parameter.
std::string AddProduct() {
    return "AddProduct(\"Lumbra Disk\", \"14.1\", \"Italian\", null, " + Quoted(kMoniker) + ")";
}
std::string SetProperty(const std::string& moniker) {
    return "SetProductProperty(" + Quoted(moniker) + ", \"DescriptiveName\", \"Lumbra Disk 2001\")";
}
std::string Remove(const std::string& moniker) { return "RemoveProduct(" + Quoted(moniker) + ")"; }
const char kObjectReleased[] = "moniker object released";

std::string Repeat(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

// The whole journal of one export call that reached the updater: COM initialised, the object
// created for the product-registry interface itself (not IUnknown, which the object would also
// give), the operations, the object released once, COM uninitialised.
Lines Framed(const Lines& operations, const char* initialisation = "S_OK") {
    Lines lines = {std::string("library: CoInitialize returned ") + initialisation, "updater: create iid=registry",
                   "library: CoCreateInstance returned S_OK (context 7)"};
    for (const std::string& operation : operations) lines.push_back("updater: " + operation);
    lines.push_back("updater: release");
    lines.push_back("library: CoUninitialize");
    return lines;
}

std::string Show(const Lines& lines) {
    std::string text;
    // Lines are cut at 160 bytes for display only, as the long monikers give lines of over a
    // thousand. The comparison in Expect uses the full lines.
    for (const std::string& line : lines) text += "\n    " + (line.size() > 160 ? line.substr(0, 160) + "..." : line);
    return text.empty() ? "\n    (nothing)" : text;
}

// Everything observed is copied out of the call, so an Outcome stays valid after the next Call has
// reset the ledger and cleared the journal.
struct Outcome {
    LONG result;
    std::string comAfter;
    Lines journal;
    Lines problems;
};

class UpdaterRegistration : public ::testing::Test {
protected:
    explicit UpdaterRegistration(bool registered = true) : updater_(registered) {}

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test calls a null
        // export pointer.
        ASSERT_NE(nullptr, Loaded().setup) << "SetupFernwire not exported by " << BinPath("_LMBINST.DLL");
        ASSERT_NE(nullptr, Loaded().unsetup) << "UnSetupFernwire not exported";
        ASSERT_NE(nullptr, Loaded().updater) << "cannot load " << UpdaterStandInPath();
    }

    // One export call on a fresh thread in the given apartment, with the given answers.
    Outcome Call(Export function, const std::string& answers,
                 ThreadApartment apartment = ThreadApartment::kNone, int failAllocation = 0) {
        // Answers, journal and ledger are all renewed before the thread starts, so one call's
        // outcome holds nothing from the call before it and the rows of a table do not depend on
        // each other.
        updater_.SetAnswers(answers);
        updater_.ClearJournal();
        comwatch::Reset(updater_.journalPath());
        // This has to follow Reset, which sets the failing number back to 0. In the other order no
        // allocation would fail.
        comwatch::FailLibraryAllocation(failAllocation);
        ThreadCallResult call = CallOnThread(function, apartment);
        // Problems runs with its default argument, so a string still live after the export has
        // returned counts as a problem, as a double free does.
        return {call.result, call.comAfter, ReadJournalLines(updater_.journalPath()), comwatch::Problems()};
    }

    // Checks one call against its expected result and journal, and that it freed every string
    // once and left COM as it found it.
    void Expect(const std::string& situation, const Outcome& seen, LONG result, const Lines& journal) {
        // These checks are not fatal, so one wrong call shows its result, journal, strings and COM
        // state together, and the remaining rows of a table still run.
        EXPECT_EQ(result, seen.result) << situation;
        EXPECT_EQ(journal, seen.journal) << situation << "\n  expected:" << Show(journal) << "\n  seen:" << Show(seen.journal);
        EXPECT_EQ(Lines(), seen.problems) << situation << ": COM strings" << Show(seen.problems);
        EXPECT_EQ("as before", seen.comAfter) << situation << ": COM initialisation of the calling thread";
    }

    UpdaterStandIn updater_;
};

class UpdaterNotInstalled : public UpdaterRegistration {
protected:
    UpdaterNotInstalled() : UpdaterRegistration(false) {}
};

// Holds only what differs between calls. Framed adds the initialisation, creation, release and
// uninitialisation lines around the operations.
struct Row {
    const char* situation;
    std::string answers;
    Lines operations;  // what the updater receives between its creation and its release
    LONG result;
};

// The rows pin down one rule. If AddProduct fails, nothing is removed. Once it has succeeded, a
// later failure leads to RemoveProduct and the result is 0 whether or not the undo works. The undo
// uses the moniker the updater gave back if that is a string, as in "property=fail moniker=other",
// which removes kOther. Otherwise it uses the fixed one, as in "moniker=i4".
TEST_F(UpdaterRegistration, SetupFernwireCallsAndResultsForEachUpdaterAnswer) {
    ASSERT_TRUE(updater_.registered());
    // The length limit includes the terminator: 1023 characters and the terminator fill 1024
    // bytes, while 1024 characters need 1025 and do not convert. An empty moniker converts and is
    // used as it is, but a null one counts as a failure.
    const Row rows[] = {
        {"nothing fails, the same string given back", "", {AddProduct(), SetProperty(kMoniker)}, 1},
        {"nothing fails, a copy of the moniker given back", "moniker=copy", {AddProduct(), SetProperty(kMoniker)}, 1},
        {"AddProduct answers S_FALSE, a success", "add=0x00000001", {AddProduct(), SetProperty(kMoniker)}, 1},
        {"another moniker given back: the property goes under it", "moniker=other", {AddProduct(), SetProperty(kOther)}, 1},
        {"an empty moniker given back", "moniker=empty", {AddProduct(), SetProperty("")}, 1},
        {"a moniker of 1023 characters converts within 1024 bytes", "moniker=long:1023",
         {AddProduct(), SetProperty(Repeat("L", 1023))}, 1},
        {"RemoveProduct would fail but is not needed", "remove=fail", {AddProduct(), SetProperty(kMoniker)}, 1},
        {"SetProductProperty answers S_FALSE, a success", "property=0x00000001", {AddProduct(), SetProperty(kMoniker)}, 1},

        {"AddProduct fails: nothing to undo", "add=fail", {AddProduct()}, 0},
        {"AddProduct fails after replacing the moniker", "add=fail moniker=other", {AddProduct()}, 0},
        {"AddProduct fails after putting an object in the moniker", "add=fail moniker=object",
         {AddProduct(), kObjectReleased}, 0},
        {"the moniker comes back as VT_I4: undone under the fixed moniker", "moniker=i4",
         {AddProduct(), Remove(kMoniker)}, 0},
        {"the moniker comes back as an object: undone, then the object released", "moniker=object",
         {AddProduct(), Remove(kMoniker), kObjectReleased}, 0},
        {"the moniker comes back as VT_I4 and the undo fails", "moniker=i4 remove=fail",
         {AddProduct(), Remove(kMoniker)}, 0},
        {"a moniker of 1024 characters does not convert: undone under it", "moniker=long:1024",
         {AddProduct(), Remove(Repeat("L", 1024))}, 0},
        {"a null string as moniker does not convert: undone under it", "moniker=null",
         {AddProduct(), "RemoveProduct(null)"}, 0},
        {"SetProductProperty fails: undone, 0 though the undo succeeds", "property=fail",
         {AddProduct(), SetProperty(kMoniker), Remove(kMoniker)}, 0},
        {"SetProductProperty fails with a copied moniker", "property=fail moniker=copy",
         {AddProduct(), SetProperty(kMoniker), Remove(kMoniker)}, 0},
        {"SetProductProperty fails under another moniker: undone under it", "property=fail moniker=other",
         {AddProduct(), SetProperty(kOther), Remove(kOther)}, 0},
        {"SetProductProperty and the undo fail", "property=fail remove=fail",
         {AddProduct(), SetProperty(kMoniker), Remove(kMoniker)}, 0},
    };
    // The answers are repeated in brackets in the message, so a failing row can be found in the
    // table by its exact input.
    for (const Row& row : rows) {
        Expect(std::string("SetupFernwire, ") + row.situation + " [" + row.answers + "]",
               Call(Loaded().setup, row.answers), row.result, Framed(row.operations));
    }
}

// Removal is a single operation with nothing to undo. A success code, S_FALSE included, gives 1
// and a failure code gives 0, whichever code it is.
TEST_F(UpdaterRegistration, UnSetupFernwireCallsAndResultsForEachUpdaterAnswer) {
    const Row rows[] = {
        {"nothing fails", "", {Remove(kMoniker)}, 1},
        {"RemoveProduct answers S_FALSE, a success", "remove=0x00000001", {Remove(kMoniker)}, 1},
        {"RemoveProduct fails", "remove=fail", {Remove(kMoniker)}, 0},
        {"RemoveProduct fails with another code", "remove=0x80070002", {Remove(kMoniker)}, 0},
    };
    for (const Row& row : rows) {
        Expect(std::string("UnSetupFernwire, ") + row.situation + " [" + row.answers + "]",
               Call(Loaded().unsetup, row.answers), row.result, Framed(row.operations));
    }
}

TEST_F(UpdaterRegistration, UnSetupFernwirePassesTheFixedMonikerAfterARegistrationUnderAnother) {
    Outcome setup = Call(Loaded().setup, "moniker=other");
    Expect("SetupFernwire, another moniker given back", setup, 1, Framed({AddProduct(), SetProperty(kOther)}));
    Outcome unsetup = Call(Loaded().unsetup, "moniker=other");
    Expect("UnSetupFernwire afterwards", unsetup, 1, Framed({Remove(kMoniker)}));
}

TEST_F(UpdaterRegistration, SetupFernwireTwiceRegistersTwiceUnderTheFixedMoniker) {
    // The second call is expected to do exactly what the first did: it neither looks for an
    // existing registration nor removes one.
    for (int i = 1; i <= 2; ++i) {
        Expect("SetupFernwire, call " + std::to_string(i), Call(Loaded().setup, ""), 1,
               Framed({AddProduct(), SetProperty(kMoniker)}));
    }
}

// A moniker that needs more than 1023 bytes in the ANSI code page: U+30BD takes two bytes in code
// page 932 and one ('?') in 1252, so the limit falls between 511 and 512 characters only there.
TEST_F(UpdaterRegistration, MonikerLimitIsCountedInBytesOfTheAnsiCodePage) {
    // The expected outcome depends on the machine's code page. In 932, 512 characters take 1024
    // bytes and the terminator makes 1025, so the conversion fails and the product is removed
    // again. In 1252 the same moniker takes 513 bytes and registration succeeds. The journal shows
    // the original characters in both cases, because the updater is handed the string itself and
    // not its converted form.
    const bool doubleByte = GetACP() == 932;
    const std::string so = "\xE3\x82\xBD";  // U+30BD in the journal's UTF-8
    const Row rows[] = {
        {"511 double-byte characters: 1023 bytes with the terminator", "moniker=wide:511",
         {AddProduct(), SetProperty(Repeat(so, 511))}, 1},
        {"512 double-byte characters: 1025 bytes", "moniker=wide:512",
         doubleByte ? Lines{AddProduct(), Remove(Repeat(so, 512))} : Lines{AddProduct(), SetProperty(Repeat(so, 512))},
         doubleByte ? 0 : 1},
    };
    for (const Row& row : rows) {
        Expect(std::string("code page ") + std::to_string(GetACP()) + ", " + row.situation,
               Call(Loaded().setup, row.answers), row.result, Framed(row.operations));
    }
}

TEST_F(UpdaterRegistration, SetupFernwireMakesSixStringsAndAFailedOneStopsBeforeTheUpdater) {
    // The undisturbed call sets the baseline: six requests, which is the range the loop below goes
    // through.
    Outcome complete = Call(Loaded().setup, "");
    EXPECT_EQ(1, complete.result);
    EXPECT_EQ(6, comwatch::LibraryAllocations()) << "name, version, language, property name, descriptive name, moniker";
    // A string that cannot be made: nothing is registered, so the result is 0, not 1.
    for (int failing = 1; failing <= 6; ++failing) {
        // With the third string refused, for instance, the first two must still be freed, the
        // updater object is created and released without receiving an operation, and the request
        // count stops at 3.
        std::string situation = "SetupFernwire, string " + std::to_string(failing) + " of 6 cannot be allocated";
        Outcome seen = Call(Loaded().setup, "", ThreadApartment::kNone, failing);
        Expect(situation, seen, 0, Framed({}));
        EXPECT_EQ(failing, comwatch::LibraryAllocations()) << situation << ": no string asked for after it";
    }
}

// A successful registration asks for six strings. VT_I4 leaves no string to undo with, so the
// library asks for a seventh to hold the fixed moniker. When that one is refused, RemoveProduct is
// not called, so AddProduct is the only operation in the journal, and the result is still 0.
TEST_F(UpdaterRegistration, UndoUnderTheFixedMonikerIsSkippedWhenItsStringCannotBeAllocated) {
    Expect("SetupFernwire, VT_I4 given back, the undo's moniker cannot be allocated",
           Call(Loaded().setup, "moniker=i4", ThreadApartment::kNone, 7), 0, Framed({AddProduct()}));
    EXPECT_EQ(7, comwatch::LibraryAllocations());
}

// Removal needs one string, so refusing the first request is enough. The empty Framed list still
// expects the object to be created and released and COM to be uninitialised.
TEST_F(UpdaterRegistration, UnSetupFernwireWithoutItsMonikerStringCallsNothingAndFails) {
    Expect("UnSetupFernwire, the moniker cannot be allocated", Call(Loaded().unsetup, "", ThreadApartment::kNone, 1), 0,
           Framed({}));
    EXPECT_EQ(1, comwatch::LibraryAllocations());
}

// Every way the library and the stand-in make or free a COM string goes through the watched imports.
TEST_F(UpdaterRegistration, EveryStringImportIsWatched) {
    // An oleaut32 import that is neither hooked nor in the known list appears here by name. Before
    // it is added to that list, it must be certain that the function neither allocates nor frees
    // strings, or the ledger would miss some.
    EXPECT_EQ(Lines(), comwatch::UnwatchedStringImports(Loaded().library)) << "library";
    EXPECT_EQ(Lines(), comwatch::UnwatchedStringImports(Loaded().updater)) << "stand-in";
}

// CoInitialize answers S_FALSE on a thread that is already single-threaded, but it still counts
// and needs its own CoUninitialize. Leaving that out, or calling it once too often, would upset
// the thread's own initialisation, which the comAfter check in Expect looks at.
TEST_F(UpdaterRegistration, ThreadAlreadySingleThreadedKeepsItsInitialisation) {
    // A local row type, because these rows also name the export to call, which Row does not.
    const struct {
        const char* situation;
        Export function;
        std::string answers;
        Lines operations;
        LONG result;
    } rows[] = {
        {"SetupFernwire, nothing fails", Loaded().setup, "", {AddProduct(), SetProperty(kMoniker)}, 1},
        {"SetupFernwire, SetProductProperty fails", Loaded().setup, "property=fail",
         {AddProduct(), SetProperty(kMoniker), Remove(kMoniker)}, 0},
        {"UnSetupFernwire, nothing fails", Loaded().unsetup, "", {Remove(kMoniker)}, 1},
        {"UnSetupFernwire, RemoveProduct fails", Loaded().unsetup, "remove=fail", {Remove(kMoniker)}, 0},
    };
    for (const auto& row : rows) {
        Expect(std::string(row.situation) + ", " + ApartmentName(ThreadApartment::kSingleThreaded),
               Call(row.function, row.answers, ThreadApartment::kSingleThreaded), row.result,
               Framed(row.operations, "S_FALSE"));
    }
}

TEST_F(UpdaterRegistration, MultithreadedThreadIsRefusedWithoutTouchingCom) {
    // RPC_E_CHANGED_MODE is a failure that adds no initialisation, so a CoUninitialize after it
    // would undo the one the thread already had. The journal must therefore end after this single
    // line.
    const Lines refused = {"library: CoInitialize returned RPC_E_CHANGED_MODE"};
    Expect("SetupFernwire, " + std::string(ApartmentName(ThreadApartment::kMultiThreaded)),
           Call(Loaded().setup, "", ThreadApartment::kMultiThreaded), 0, refused);
    Expect("UnSetupFernwire, " + std::string(ApartmentName(ThreadApartment::kMultiThreaded)),
           Call(Loaded().unsetup, "", ThreadApartment::kMultiThreaded), 0, refused);
    EXPECT_EQ(0, comwatch::LibraryAllocations());
}

TEST_F(UpdaterNotInstalled, BothExportsReturnZeroAndCallNothing) {
    // Creation fails after COM was initialised, so the CoUninitialize line must still follow.
    // There is no updater line, because no object was made.
    const Lines notInstalled = {"library: CoInitialize returned S_OK",
                                "library: CoCreateInstance returned REGDB_E_CLASSNOTREG (context 7)",
                                "library: CoUninitialize"};
    for (ThreadApartment apartment : {ThreadApartment::kNone, ThreadApartment::kSingleThreaded}) {
        Lines expected = notInstalled;
        // Only the first line depends on the apartment, since the thread's earlier initialisation
        // turns S_OK into S_FALSE.
        if (apartment == ThreadApartment::kSingleThreaded) expected[0] = "library: CoInitialize returned S_FALSE";
        Expect(std::string("SetupFernwire without the updater, ") + ApartmentName(apartment),
               Call(Loaded().setup, "", apartment), 0, expected);
        // Read between the two calls, because the next Call resets the counter.
        EXPECT_EQ(0, comwatch::LibraryAllocations()) << "SetupFernwire without the updater: strings made";
        Expect(std::string("UnSetupFernwire without the updater, ") + ApartmentName(apartment),
               Call(Loaded().unsetup, "", apartment), 0, expected);
    }
}

// The host's way: another process loads the DLL and calls both exports; nothing is kept between
// them, so the removal again uses the fixed moniker.
TEST_F(UpdaterRegistration, HostProcessRegistersAndRemoves) {
    updater_.SetAnswers("moniker=other");
    std::string output;
    ASSERT_EQ(0u, RunProcess(HostCommand("SetupFernwire + UnSetupFernwire"), &output));
    EXPECT_EQ("1\n1\n", output);
    EXPECT_EQ((Lines{"create iid=registry", AddProduct(), SetProperty(kOther), "release", "create iid=registry",
                     Remove(kMoniker), "release"}),
              updater_.Journal());
}

}  // namespace
