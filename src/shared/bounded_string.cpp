// BoundedString: construction, the buffer and its release. Copying, access, assignment and
// appending are in bounded_string_text.cpp, the in-place conversions in bounded_string_case.cpp and
// the path operations and formatting in bounded_string_path.cpp: code that only makes and drops
// strings (as the DLL's exports do) links this part alone, and with it none of the others' imports.
#include "shared/bounded_string.h"

#include <string.h>

#include "frame/unique_handle.h"
#include "shared/bounded_string_block.h"

int defaultCapacity = kDefaultCapacityAtLoad;

void ReleaseBlock(char* block) { UniqueHeapBlock<char> released(block); }

// Allocation: the object gets a zero-filled buffer of size bytes; when that fails it keeps the
// size and has no buffer. A size of 0 (or, meaninglessly, below) gives capacity 0 and no buffer.
void BoundedString::Allocate(int size) {
    capacity = size > 0 ? size : 0;
    buffer = NewBlock(capacity);
}

BoundedString::BoundedString() { Allocate(defaultCapacity); }

BoundedString::BoundedString(int size) { Allocate(size); }

BoundedString::~BoundedString() { ReleaseBlock(buffer); }

void BoundedString::FreeBuffer() {
    ReleaseBlock(buffer);
    buffer = nullptr;
    capacity = 0;
}

int BoundedString::Resize(int newCapacity) {
    ReleaseBlock(buffer);
    Allocate(newCapacity);
    return 1;
}

void BoundedString::Clear() {
    if (buffer != nullptr) {
        memset(buffer, 0, static_cast<size_t>(capacity));
    }
}
