// Not part of any program: an object that uses every piece of C++ machinery the DLL's code must
// not carry (and thread-local data), for check_core_symbols_test.sh to prove that the check refuses each of them. Built
// with the compiler's defaults (exceptions and RTTI on), as code that forgot the DLL's options is.
#include <typeinfo>

namespace {

struct Counter {
    explicit Counter(int start) : value(start) {}
    ~Counter() { value = 0; }  // a destructor the exit handlers must run
    int value;
};

Counter globalCounter(1);  // a static constructor, and an exit handler for its destructor

}  // namespace

// Polymorphic classes with their vtables (and typeinfo) emitted here, by the out-of-line destructor.
struct Base {
    virtual ~Base();
};
Base::~Base() {}
struct Derived : Base {
    ~Derived() override;
};
Derived::~Derived() {}

int ThrowWhenNonZero(int x) {
    if (x != 0) throw x;
    return 0;
}

int CatchWhatIsThrown(int x) {
    try {
        return ThrowWhenNonZero(x);
    } catch (int thrown) {
        return thrown;
    }
}

const char* NameOfType(const Base& object) { return typeid(object).name(); }

Derived* AsDerived(Base* object) { return dynamic_cast<Derived*>(object); }

// One copy per thread, which the DLL's code must not have: nothing of ours sets it up for a thread.
thread_local int perThreadCalls = 0;

int CountCallOnThisThread() { return ++perThreadCalls; }

// Initialised on the first call, under a guard, and destroyed at exit.
int GuardedStatic(int x) {
    static Counter counter(x);
    return counter.value + globalCounter.value;
}

// The C++ runtime's operator new and delete, for one object and for an array: new throws
// bad_alloc when memory runs out, which the DLL's code can neither catch nor let through.
Base* MakeObject() { return new Derived; }
void FreeObject(Base* object) { delete object; }
int* MakeCounts(unsigned count) { return new int[count]; }
void FreeCounts(int* counts) { delete[] counts; }
