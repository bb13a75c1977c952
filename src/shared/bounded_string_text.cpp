// BoundedString: copying, access, assignment and appending.
#include <string.h>

#include "shared/bounded_string.h"
#include "shared/bounded_string_block.h"

BoundedString::BoundedString(const BoundedString& other) {
    Allocate(other.capacity);
    if (buffer != nullptr && other.buffer != nullptr) {
        int length = other.Length();
        if (length >= capacity) {
            length = capacity - 1;  // only a source whose text ran to its buffer's end
        }
        memcpy(buffer, other.buffer, static_cast<size_t>(length));
    }
}

// Bytes before the terminator. The scan stops at the buffer's end, so that a text that a caller
// left unterminated through Buffer() is never read past the buffer.
int BoundedString::Length() const {
    if (buffer == nullptr) {
        return 0;
    }
    const void* terminator = memchr(buffer, 0, static_cast<size_t>(capacity));
    return terminator != nullptr ? static_cast<int>(static_cast<const char*>(terminator) - buffer) : capacity;
}

int BoundedString::IsEmpty() const { return buffer == nullptr || buffer[0] == 0 ? 1 : 0; }

char BoundedString::GetAt(int index) const {
    if (buffer == nullptr || index < 0 || index >= capacity) {
        return 0;
    }
    return buffer[index];
}

int BoundedString::SetAt(int index, char c) {
    if (buffer == nullptr || index < 0 || index >= capacity) {
        return index;
    }
    // A zero may only be overwritten while another zero in the buffer still ends the text.
    if (c != 0 && buffer[index] == 0 && memchr(buffer, 0, static_cast<size_t>(index)) == nullptr &&
        memchr(buffer + index + 1, 0, static_cast<size_t>(capacity - index - 1)) == nullptr) {
        return index;
    }
    buffer[index] = c;
    return index;
}

char* BoundedString::ElementAt(int index) {
    if (buffer == nullptr) {
        return nullptr;
    }
    return index >= 0 && index < capacity ? buffer + index : buffer + capacity - 1;
}

// The 16-bit form sees the capacity modulo 65536, as its index type does: for capacities of
// 65536 and more it answers the last byte for indexes that the 32-bit form would still reach.
char* BoundedString::ElementAt(WORD index) {
    if (buffer == nullptr) {
        return nullptr;
    }
    WORD limit = static_cast<WORD>(capacity & 0xFFFF);
    return index < limit ? buffer + index : buffer + capacity - 1;
}

char* ElementAt(BoundedString& string, int index) { return string.ElementAt(index); }

char* ElementAt(int index, BoundedString& string) { return string.ElementAt(index); }

BoundedString& BoundedString::Assign(const BoundedString& source) {
    // The source's capacity is taken, not its text's length: a copy has room for what the
    // source could hold.
    if (source.capacity > capacity) {
        Resize(source.capacity);
    }
    if (buffer == nullptr) {
        return *this;
    }
    int length = source.Length();  // 0 for a source without a buffer
    if (length >= capacity) {
        length = capacity - 1;
    }
    memmove(buffer, source.buffer, static_cast<size_t>(length));
    buffer[length] = 0;
    return *this;
}

BoundedString& BoundedString::Assign(const char* text) {
    if (text == nullptr) {
        Clear();
        return *this;
    }
    int length = static_cast<int>(strlen(text));
    if (length >= capacity) {
        Resize(length + 1);  // a text this long cannot lie inside the old buffer
    }
    if (buffer != nullptr) {
        memmove(buffer, text, static_cast<size_t>(length));
        buffer[length] = 0;
    }
    return *this;
}

BoundedString& BoundedString::Assign(char c) {
    if (capacity == 0) {
        Allocate(defaultCapacity);
    }
    Clear();
    // A capacity of 1 has room for the terminator only: the text stays empty.
    if (buffer != nullptr && capacity >= 2) {
        buffer[0] = c;
    }
    return *this;
}

// Replaces the buffer with a zero-filled one of newCapacity bytes holding the current text, and
// returns the old block: the caller releases it after the addition, which may lie inside it.
char* BoundedString::GrowKeepingText(int newCapacity) {
    int length = Length();
    char* old = buffer;
    Allocate(newCapacity);
    if (buffer != nullptr && old != nullptr) {
        memcpy(buffer, old, static_cast<size_t>(length));
    }
    return old;
}

BoundedString& BoundedString::Append(const BoundedString& source) {
    int added = source.Length();
    int own = Length();
    // Growth is to the exact size: a run of appends to a full string reallocates every time.
    char* old = added + own >= capacity ? GrowKeepingText(added + own + 1) : nullptr;
    if (buffer != nullptr && source.buffer != nullptr) {
        memmove(buffer + own, source.buffer, static_cast<size_t>(added));
        buffer[own + added] = 0;
    }
    ReleaseBlock(old);
    return *this;
}

BoundedString& BoundedString::Append(const char* text) {
    if (text == nullptr) {
        return *this;
    }
    int added = static_cast<int>(strlen(text));
    int own = Length();
    char* old = added + own >= capacity ? GrowKeepingText(added + own + 1) : nullptr;
    if (buffer != nullptr) {
        memmove(buffer + own, text, static_cast<size_t>(added));
        buffer[own + added] = 0;
    }
    ReleaseBlock(old);
    return *this;
}

BoundedString& BoundedString::Append(char c) {
    int own = Length();
    char* old = own + 1 >= capacity ? GrowKeepingText(own + 2) : nullptr;
    if (buffer != nullptr) {
        buffer[own] = c;
        buffer[own + 1] = 0;
    }
    ReleaseBlock(old);
    return *this;
}
