#pragma once
// The buffers of BoundedString, shared by the files that make up the class.
#include <windows.h>

// A new zero-filled block, or null. A size of 0 or below asks for no block at all.
inline char* NewBlock(int size) {
    if (size <= 0) {
        return nullptr;
    }
    return static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(size)));
}

// Frees a block that NewBlock gave (null: nothing), keeping the last error. One function for the
// whole class, in bounded_string.cpp, so that the free is not repeated at every use.
void ReleaseBlock(char* block);
