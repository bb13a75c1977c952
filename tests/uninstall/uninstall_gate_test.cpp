// The uninstall gate against real COM: the maker's category manager (a stand-in COM server), the
// system's standard one (real, fed through ICatRegister), the definitions library stand-in and the
// updater stand-in. All of them, and the gate's own COM calls traced through its import table,
// write into one journal, so the order of everything is seen.
#include <gtest/gtest.h>
#include <windows.h>
#include <comcat.h>
#include <objbase.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/exports.h"
#include "import_hook.h"
#include "standin_journal.h"
#include "registry_backup.h"
#include "test_registry.h"
#include "test_support.h"
#include "updater_standin_control.h"

namespace {

const char kMakerManagerKey[] = "Software\\Classes\\CLSID\\{8E4F1200-2B61-11D3-9D7A-0060973C5A14}";
const char kMakerManagerText[] = "{8E4F1200-2B61-11D3-9D7A-0060973C5A14}";
const char kStdManagerText[] = "{0002E005-0000-0000-C000-000000000046}";
const char kCatInformationText[] = "{0002E013-0000-0000-C000-000000000046}";
const char kSharedCategoryText[] = "{3C7D5E42-2B75-11D3-9D7A-0060973C5A14}";
const CATID kSharedCategory = {0x3C7D5E42, 0x2B75, 0x11D3, {0x9D, 0x7A, 0x00, 0x60, 0x97, 0x3C, 0x5A, 0x14}};
const CATID kOtherCategory = {0x4A61C0D3, 0x7E15, 0x4B2A, {0x91, 0x0C, 0x5D, 0x3E, 0x2F, 0x6A, 0x11, 0x80}};
// A class of some other product that the tests register into a category.
const CLSID kTestClass = {0x4A61C0D4, 0x7E15, 0x4B2A, {0x91, 0x0C, 0x5D, 0x3E, 0x2F, 0x6A, 0x11, 0x80}};
const char kTestClassKey[] = "CLSID\\{4A61C0D4-7E15-4B2A-910C-5D3E2F6A1180}";
const char kSetupKey[] = "Software\\Tessmark\\Bramor Lumbra\\Setup";
const char kProductKey[] = "Software\\Tessmark\\Bramor Lumbra";

// Braced upper-case hex, the same form as the Text constants above, so that ids can be compared
// and journalled as plain strings. The 38 characters and their terminator fit the 48 bytes.
std::string GuidText(const GUID& g) {
    char text[48];
    snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Always eight upper-case digits after 0x, so S_FALSE gives 0x00000001. ExpectedJournal uses this
// too, which keeps the expected and the traced text alike.
std::string HresultText(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// ---- the gate's COM calls, into the journal ----

bool failStdManager;  // the system's manager "cannot be created" either

// Like the two traces below, this calls the real function first and writes its line afterwards, so
// the line can carry the result. Whatever a server journals during the call therefore stands
// before the trace's own line.
HRESULT WINAPI TraceCoInitialize(LPVOID reserved) {
    HRESULT hr = ImportHook<TraceCoInitialize>::Original()(reserved);
    AppendToJournal("com: CoInitialize -> " + HresultText(hr));
    return hr;
}

void WINAPI TraceCoUninitialize() {
    ImportHook<TraceCoUninitialize>::Original()();
    AppendToJournal("com: CoUninitialize");
}

HRESULT WINAPI TraceCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    HRESULT hr;
    // Only the standard manager is refused here. The maker's class id still goes to real COM, so
    // its failure comes from the missing registration. The refusal gives the same code as an
    // unregistered class and clears the out pointer, as COM does on failure.
    if (failStdManager && GuidText(classId) == kStdManagerText) {
        *out = nullptr;
        hr = REGDB_E_CLASSNOTREG;
    } else {
        hr = ImportHook<TraceCoCreateInstance>::Original()(classId, outer, context, iid, out);
    }
    // The word outer appears only when an outer object was passed. The expected lines do not have
    // it, so they also check that the gate asks for no aggregation.
    AppendToJournal("com: CoCreateInstance " + GuidText(classId) + (outer != nullptr ? " outer" : "") +
                    " context=" + std::to_string(context) + " iid=" + GuidText(iid) + " -> " + HresultText(hr));
    return hr;
}

// Keeps the three hooks for as long as the object lives. The tests give it a scope of its own
// around the gate call, so that their own COM probes before and after stay out of the journal.
// Check ok() before relying on the journal: it is true only when all three hooks report success.
class ComTrace {
public:
    explicit ComTrace(bool failStandardManager)
        : initialize_(&CoInitialize, "ole32.dll", "CoInitialize"),
          uninitialize_(&CoUninitialize, "ole32.dll", "CoUninitialize"),
          create_(&CoCreateInstance, "ole32.dll", "CoCreateInstance") {
        // The hooks are plain functions with no object to ask, so the choice is passed through a
        // global. For that reason only one ComTrace should live at a time; the destructor puts the
        // flag back.
        failStdManager = failStandardManager;
    }
    ~ComTrace() { failStdManager = false; }
    bool ok() const { return initialize_.ok() && uninitialize_.ok() && create_.ok(); }

private:
    ImportHook<TraceCoInitialize> initialize_;
    ImportHook<TraceCoUninitialize> uninitialize_;
    ImportHook<TraceCoCreateInstance> create_;
};

// ---- the category registries ----

bool RegisterMakerManager() {
    // SetRegistryValue creates the CLSID key on the way to this subkey. The byte counts of both
    // strings include the terminator, hence 5 for Both. That threading model lets COM create the
    // server directly in a single-threaded as well as in a multithreaded apartment, and the tests
    // call the gate from each.
    const std::string server = std::string(kMakerManagerKey) + "\\InprocServer32";
    const std::string path = BinPath("catmgr_standin.dll");
    return SetRegistryValue(HKEY_LOCAL_MACHINE, server, nullptr, REG_SZ, path.c_str(),
                            static_cast<DWORD>(path.size() + 1)) &&
           SetRegistryValue(HKEY_LOCAL_MACHINE, server, "ThreadingModel", REG_SZ, "Both", 5);
}

void UnregisterMakerManager() { DeleteTree(HKEY_LOCAL_MACHINE, kMakerManagerKey); }

// Runs body with COM initialised on a thread of its own, so that no test leaves COM behind.
void OnComThread(DWORD model, const std::function<void()>& body) {
    // Capturing by reference is sound because the join below comes before the return, so body and
    // model outlive the thread. A return inside body leaves only body, and the balancing below
    // still runs. Body must release its interfaces itself before it ends, since COM is closed on
    // this thread right after it.
    std::thread thread([&] {
        HRESULT hr = CoInitializeEx(nullptr, model);
        body();
        if (SUCCEEDED(hr)) CoUninitialize();
    });
    thread.join();
}

// The caller must be on a thread that is in COM and owns the returned reference. The result is
// null when the manager cannot be created, and both callers test for that.
ICatRegister* StdCategoryRegister() {
    ICatRegister* registrar = nullptr;
    CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                     reinterpret_cast<void**>(&registrar));
    return registrar;
}

// Registers the test class as implementing category, through the system's standard manager.
bool RegisterTestClassIn(const CATID& category) {
    // Stays false unless the manager was created and both registrations succeeded; the second is
    // not tried when the first fails.
    bool ok = false;
    OnComThread(COINIT_APARTMENTTHREADED, [&] {
        ICatRegister* registrar = StdCategoryRegister();
        if (registrar == nullptr) return;
        CATEGORYINFO info = {category, 0x409, L"Test category"};
        CATID implemented[1] = {category};
        ok = SUCCEEDED(registrar->RegisterCategories(1, &info)) &&
             SUCCEEDED(registrar->RegisterClassImplCategories(kTestClass, 1, implemented));
        registrar->Release();
    });
    return ok;
}

// Takes the class out of both categories without knowing which one a case used, and then removes
// the categories themselves. The results are ignored because there is often nothing registered.
// The early return leaves only the lambda, so the class key is deleted even when the manager is
// not available.
void UnregisterTestClass() {
    OnComThread(COINIT_APARTMENTTHREADED, [&] {
        ICatRegister* registrar = StdCategoryRegister();
        if (registrar == nullptr) return;
        CATID both[2] = {kSharedCategory, kOtherCategory};
        registrar->UnRegisterClassImplCategories(kTestClass, 2, both);
        registrar->UnRegisterCategories(2, both);
        registrar->Release();
    });
    DeleteTree(HKEY_CLASSES_ROOT, kTestClassKey);
}

// What the system's standard manager says about the shared category right now.
ULONG StdClassesInSharedCategory() {
    // A failure to create the manager or to enumerate also ends in 0, so a count of 1 shows at the
    // same time that the enumeration works.
    ULONG count = 0;
    OnComThread(COINIT_APARTMENTTHREADED, [&] {
        ICatInformation* information = nullptr;
        if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                                    reinterpret_cast<void**>(&information))))
            return;
        IEnumCLSID* classes = nullptr;
        CATID category[1] = {kSharedCategory};
        // A required count of -1 with a null list means that required categories are not looked
        // at; only the implemented category selects. ExpectedJournal demands the same arguments
        // from the gate when it asks the maker's manager.
        if (SUCCEEDED(information->EnumClassesOfCategories(1, category, static_cast<ULONG>(-1), nullptr, &classes))) {
            CLSID id;
            ULONG got = 0;
            while (classes->Next(1, &id, &got) == S_OK) ++count;
            classes->Release();
        }
        information->Release();
    });
    return count;
}

// ---- the cases ----

enum class StdClass { None, InShared, InOtherOnly };

// One state of the two category registries and the answer the gate must give: 0 lets the removal
// go on, -1 holds it. makerQuery is either ok or the eight hex digits of a failure, and makerEnd
// is either sfalse or such digits. They are written without 0x because ExpectedJournal puts it in
// front.
struct GateCase {
    const char* name;
    bool makerRegistered;
    const char* makerQuery;  // LMB_CATMGR_QUERY
    int makerClasses;        // LMB_CATMGR_CLASSES
    const char* makerEnd;    // LMB_CATMGR_END
    StdClass stdClass;
    bool stdFails;           // the system's manager cannot be created either
    LONG result;
};

// In the rows with the maker's manager the standard one is set to say the opposite. With no class
// from the maker, for instance, the test class is in the shared category and the result must still
// be 0, which shows that the standard manager is not consulted. A failing Next counts as the end
// of the list: after one class the answer is -1, before any class it is 0.
// ThreadAlreadyInComKeepsItsInitialisation takes the first two rows by index, so keep them in
// place.
const GateCase kGateCases[] = {
    // name                                             maker  query         n  end           std class             fails  result
    {"maker's manager, no class",                       true,  "ok",         0, "sfalse",     StdClass::InShared,   false, 0},
    {"maker's manager, one class",                      true,  "ok",         1, "sfalse",     StdClass::None,       false, -1},
    {"maker's manager, three classes",                  true,  "ok",         3, "sfalse",     StdClass::None,       false, -1},
    {"maker's manager, Next fails after a class",       true,  "ok",         1, "80004005",   StdClass::None,       false, -1},
    {"maker's manager, first Next fails",               true,  "ok",         0, "80004005",   StdClass::InShared,   false, 0},
    {"maker's manager, query fails",                    true,  "80004005",   0, "sfalse",     StdClass::InShared,   false, 0},
    {"standard manager, a class in the category",       false, "ok",         0, "sfalse",     StdClass::InShared,   false, -1},
    {"standard manager, classes in other categories",   false, "ok",         0, "sfalse",     StdClass::InOtherOnly, false, 0},
    {"standard manager, no class",                      false, "ok",         0, "sfalse",     StdClass::None,       false, 0},
    {"no manager can be created",                       false, "ok",         0, "sfalse",     StdClass::InShared,   true,  0},
};

// The journal lines a case must produce, in order. The updater's and the library's other lines
// (loading, the updater object's creation and release) are left to their own tests.
std::vector<std::string> ExpectedJournal(const GateCase& c, HRESULT gateInit, bool gateUninitializes,
                                         bool updaterReachable) {
    // The gate's result for its own CoInitialize depends on the calling thread, so the caller
    // supplies it: S_OK on a fresh thread, S_FALSE or RPC_E_CHANGED_MODE on one already in COM.
    std::vector<std::string> expected = {"com: CoInitialize -> " + HresultText(gateInit)};
    const std::string created = std::string(" context=1 iid=") + kCatInformationText + " -> ";
    // The trace writes a creation when it has returned, after the server's own line.
    if (c.makerRegistered) expected.push_back("catmgr: create");
    expected.push_back(std::string("com: CoCreateInstance ") + kMakerManagerText + created +
                       (c.makerRegistered ? "0x00000000" : HresultText(REGDB_E_CLASSNOTREG)));
    if (c.makerRegistered) {
        // A failing query ends the maker's part: no enumerator lines follow, only the release of
        // the manager. The digits 80004005 become 0x80004005 in the line.
        const bool queryOk = std::string(c.makerQuery) == "ok";
        expected.push_back(std::string("catmgr: EnumClassesOfCategories(1, ") + kSharedCategoryText +
                           ", -1, null, set) -> " + (queryOk ? "0x00000000" : "0x" + std::string(c.makerQuery)));
        if (queryOk) {
            // The gate reads on to the end even though one class already decides the answer. Three
            // classes give three lines with 0x00000000 and then a fourth with the end code.
            for (int i = 0; i < c.makerClasses; ++i) expected.push_back("catmgr: Next(1, set) -> 0x00000000");
            expected.push_back(std::string("catmgr: Next(1, set) -> ") +
                               (std::string(c.makerEnd) == "sfalse" ? "0x00000001" : "0x" + std::string(c.makerEnd)));
            expected.push_back("catmgr: enumerator released");
        }
        expected.push_back("catmgr: manager released");
    } else {
        // The standard manager is tried only when the maker's could not be created. It is the real
        // one and writes nothing to the journal, so its creation is all that can be seen of it.
        expected.push_back(std::string("com: CoCreateInstance ") + kStdManagerText + created +
                           (c.stdFails ? HresultText(REGDB_E_CLASSNOTREG) : "0x00000000"));
    }
    if (gateUninitializes) expected.push_back("com: CoUninitialize");
    // When the removal is held, neither the definitions library nor the updater may be touched, so
    // the list ends here.
    if (c.result != 0) return expected;

    expected.push_back("vexdef32: VirusDefInit handle-in=00000000 result=1 handle-out=5EED0001");
    expected.push_back("vexdef32: VirusDefUninstall handle=5EED0001 vexdefs-length=6 vexdefs=LUMBRA result=1");
    // The updater's removal initialises COM for itself.
    expected.push_back("com: CoInitialize -> " + HresultText(gateInit));
    // In a multithreaded apartment the updater's CoInitialize fails and the removal stops there,
    // leaving that one line and no CoUninitialize.
    if (updaterReachable) {
        expected.push_back(std::string("com: CoCreateInstance ") + kUpdaterClassIdText +
                           " context=7 iid={5B2C9A30-4E77-11D2-8C3A-00A0C9F1D205} -> 0x00000000");
        expected.push_back(std::string("updater: RemoveProduct(\"") + kUpdaterProductMoniker + "\")");
    }
    if (gateUninitializes) expected.push_back("com: CoUninitialize");
    return expected;
}

// Each number must be the exact length of the prefix beside it, for otherwise the line never
// matches. AddProduct lines are kept although ExpectedJournal never lists one, so that an
// unexpected registration makes the comparison fail.
bool IsOfInterest(const std::string& line) {
    return line.compare(0, 5, "com: ") == 0 || line.compare(0, 8, "catmgr: ") == 0 ||
           line.compare(0, 20, "vexdef32: VirusDefIn") == 0 || line.compare(0, 20, "vexdef32: VirusDefUn") == 0 ||
           line.compare(0, 23, "updater: RemoveProduct(") == 0 || line.compare(0, 17, "updater: AddProdu") == 0;
}

// Drops lines but never reorders them, so comparing the result with ExpectedJournal checks the
// sequence as well as the content.
std::vector<std::string> LinesOfInterest(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (IsOfInterest(line)) kept.push_back(line);
    }
    return kept;
}

// The constructor hands the keys to the backups before SetUp deletes them. GoogleTest runs
// TearDown before it destroys the fixture, so the cases' own keys are gone by the time
// machineKeys_ is destroyed.
class UninstallGate : public ::testing::Test {
protected:
    UninstallGate() {
        AddProductKeys(&machineKeys_);
        machineKeys_.Add(HKEY_LOCAL_MACHINE, kMakerManagerKey);
        machineKeys_.Add(HKEY_CLASSES_ROOT, kTestClassKey);
    }
    KeyBackups machineKeys_;  // what the cases change, given back as the machine had it

    void SetUp() override {
        // Cleaning first as well as last keeps the remains of an interrupted run from deciding a
        // case.
        Cleanup();
        const std::string folder = BinPath("vexdef32");
        // The release reads both values from this key: the entry to hand to the library, and the
        // folder to load VEXDEF32.DLL from. The counts include the terminator, so LUMBRA is 7
        // bytes.
        ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "VexDefs", REG_SZ, "LUMBRA", 7));
        ASSERT_TRUE(SetRegistryValue(HKEY_LOCAL_MACHINE, kSetupKey, "InstallDir", REG_SZ, folder.c_str(),
                                     static_cast<DWORD>(folder.size() + 1)));
    }
    void TearDown() override { Cleanup(); }

    static void Cleanup() {
        UnregisterMakerManager();
        UnregisterTestClass();
        DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
        // Passing null deletes a variable instead of emptying it. The loop after this drops one
        // load of the library at a time until no handle is found; GetModuleHandleA adds no
        // reference of its own.
        for (const char* name : {"LMB_CATMGR_QUERY", "LMB_CATMGR_CLASSES", "LMB_CATMGR_END"})
            SetEnvironmentVariableA(name, nullptr);
        while (HMODULE left = GetModuleHandleA("VEXDEF32.DLL")) FreeLibrary(left);
    }

    // Starts from neither manager holding anything of ours, so the order of the cases does not
    // matter. Callers clear the journal afterwards, because what happens here is not part of the
    // gate's work.
    static void Prepare(const GateCase& c) {
        UnregisterMakerManager();
        UnregisterTestClass();
        // Each condition reads as an implication: the registration on the right runs only when the
        // case asks for it, and must then succeed.
        ASSERT_TRUE(!c.makerRegistered || RegisterMakerManager()) << c.name;
        ASSERT_TRUE(c.stdClass != StdClass::InShared || RegisterTestClassIn(kSharedCategory)) << c.name;
        ASSERT_TRUE(c.stdClass != StdClass::InOtherOnly || RegisterTestClassIn(kOtherCategory)) << c.name;
        // Confirms the starting state through the real manager before the gate is asked. A class
        // in the other category only must count as 0 here, or that case would prove nothing.
        ASSERT_EQ(c.stdClass == StdClass::InShared ? 1u : 0u, StdClassesInSharedCategory()) << c.name;
        SetEnvironmentVariableA("LMB_CATMGR_QUERY", c.makerQuery);
        SetEnvironmentVariableA("LMB_CATMGR_CLASSES", std::to_string(c.makerClasses).c_str());
        SetEnvironmentVariableA("LMB_CATMGR_END", c.makerEnd);
    }
};

// Runs every row on a new thread, where the gate's CoInitialize is the first and returns S_OK. One
// journal and one updater registration serve all rows, so the journal is cleared after each
// Prepare.
TEST_F(UninstallGate, AnyDeliveredClassHoldsTheRemovalElseDefinitionsThenUpdater) {
    StandinJournal journal;
    UpdaterStandIn updater(true, journal.path());
    ASSERT_TRUE(updater.registered());
    for (const GateCase& c : kGateCases) {
        Prepare(c);
        journal.Clear();
        // Neither starting value is one that a row expects. If the thread body leaves early, as a
        // failed ASSERT inside the lambda does, the comparisons below still fail.
        LONG result = 1;
        HRESULT afterwards = E_FAIL;
        std::thread thread([&] {
            {
                ComTrace trace(c.stdFails);
                ASSERT_TRUE(trace.ok());
                result = UninstInitialize(0, 0, 0);
            }
            // Balanced: the thread is out of COM again.
            afterwards = CoInitialize(nullptr);
            // The probe above returns S_OK only on a thread that is out of COM; one CoUninitialize
            // too few in the gate would make it S_FALSE. A successful probe is itself an
            // initialisation and is undone here.
            if (SUCCEEDED(afterwards)) CoUninitialize();
        });
        thread.join();
        const std::vector<std::string> lines = journal.Lines();
        EXPECT_EQ(c.result, result) << c.name << "\n" << JoinLines(lines);
        EXPECT_EQ(ExpectedJournal(c, S_OK, true, true), LinesOfInterest(lines)) << c.name << "\n" << JoinLines(lines);
        EXPECT_EQ(S_OK, afterwards) << c.name << ": COM left initialised";
        // Freed after a successful release, never loaded when the removal is held.
        EXPECT_EQ(nullptr, GetModuleHandleA("VEXDEF32.DLL")) << c.name;
    }
}

// On a thread that is already in COM the gate balances its own initialisation and leaves the
// thread's in force; in a multithreaded apartment it owes nothing and the updater's removal,
// which needs a single-threaded one, is not reached.
TEST_F(UninstallGate, ThreadAlreadyInComKeepsItsInitialisation) {
    struct ThreadCase {
        const char* name;
        DWORD model;
        HRESULT gateInit;
        bool gateUninitializes;
        bool updaterReachable;
    };
    // S_FALSE is a success and must be paired with CoUninitialize. RPC_E_CHANGED_MODE is a failure
    // and must not be, as the extra call would take away the thread's own initialisation.
    const ThreadCase threadCases[] = {
        {"single-threaded apartment", COINIT_APARTMENTTHREADED, S_FALSE, true, true},
        {"multithreaded apartment", COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, false, false},
    };
    // In the multithreaded case the first row must still return 0 and release the definitions,
    // although the updater is not reached.
    const GateCase* gateCases[] = {&kGateCases[0], &kGateCases[1]};  // removal allowed, removal held

    StandinJournal journal;
    UpdaterStandIn updater(true, journal.path());
    ASSERT_TRUE(updater.registered());
    for (const ThreadCase& t : threadCases) {
        for (const GateCase* c : gateCases) {
            Prepare(*c);
            journal.Clear();
            LONG result = 1;
            HRESULT before = E_FAIL, stillIn = E_FAIL;
            std::thread thread([&] {
                before = CoInitializeEx(nullptr, t.model);
                {
                    ComTrace trace(false);
                    result = UninstInitialize(0, 0, 0);
                }
                // The thread's own initialisation is still there, in the same model.
                stillIn = CoInitializeEx(nullptr, t.model);
                // Two counts are given back: that of the probe just made and, below, that of the
                // thread itself.
                if (SUCCEEDED(stillIn)) CoUninitialize();
                if (SUCCEEDED(before)) CoUninitialize();
            });
            thread.join();
            const std::string what = std::string(t.name) + ", " + c->name;
            const std::vector<std::string> lines = journal.Lines();
            ASSERT_EQ(S_OK, before) << what;
            EXPECT_EQ(c->result, result) << what << "\n" << JoinLines(lines);
            // S_FALSE means the thread was still in COM. Had the gate uninitialised once too
            // often, the probe would have initialised afresh and returned S_OK.
            EXPECT_EQ(S_FALSE, stillIn) << what << ": the thread's initialisation is gone";
            EXPECT_EQ(ExpectedJournal(*c, t.gateInit, t.gateUninitializes, t.updaterReachable), LinesOfInterest(lines))
                << what << "\n" << JoinLines(lines);
        }
    }
}

// The built DLL's export, by name and by its ordinal, with a class in the shared category.
TEST_F(UninstallGate, ExportOfTheBuiltLibrary) {
    StandinJournal journal;
    UpdaterStandIn updater(true, journal.path());
    HMODULE dll = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
    ASSERT_NE(nullptr, dll);
    FARPROC byName = GetProcAddress(dll, "UninstInitialize");
    EXPECT_EQ(byName, GetProcAddress(dll, MAKEINTRESOURCEA(1)));
    ASSERT_NE(nullptr, byName);
    auto gate = reinterpret_cast<LONG(WINAPI*)(DWORD, DWORD, DWORD)>(reinterpret_cast<void*>(byName));

    // SetUp has removed the maker's manager, so the gate falls back to the standard one and finds
    // the test class there.
    ASSERT_TRUE(RegisterTestClassIn(kSharedCategory));
    EXPECT_EQ(-1, gate(1, 2, 3));
    // The real standard manager does not journal, so a held removal must leave no line of interest
    // at all.
    EXPECT_EQ(std::vector<std::string>{}, LinesOfInterest(journal.Lines())) << JoinLines(journal.Lines());

    UnregisterTestClass();
    EXPECT_EQ(0, gate(1, 2, 3));
    // The journal has not been cleared since the first call, but that call left nothing of
    // interest, so these lines all come from the second.
    const std::vector<std::string> lines = LinesOfInterest(journal.Lines());
    const int released = FindLineStartingWith(lines, "vexdef32: VirusDefUninstall ");
    const int removed = FindLineStartingWith(lines, "updater: RemoveProduct(");
    EXPECT_GE(released, 0) << JoinLines(journal.Lines());
    // A missing line gives a negative index. The check before this makes sure the release was
    // found, so the comparison also fails when the updater line is absent.
    EXPECT_GT(removed, released) << "the definitions go before the updater registration\n" << JoinLines(journal.Lines());
    FreeLibrary(dll);
}

}  // namespace
