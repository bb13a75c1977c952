// BoundedString: the in-place case and character-set conversions.
#include "shared/bounded_string.h"

// The conversions work on the text's own length, so they never walk past the buffer.
void BoundedString::ToLower() {
    if (buffer != nullptr) {
        CharLowerBuffA(buffer, static_cast<DWORD>(Length()));
    }
}

void BoundedString::ToUpper() {
    if (buffer != nullptr) {
        CharUpperBuffA(buffer, static_cast<DWORD>(Length()));
    }
}

void BoundedString::ToOem() {
    if (buffer != nullptr) {
        CharToOemBuffA(buffer, buffer, static_cast<DWORD>(Length()));
    }
}

void BoundedString::ToAnsi() {
    if (buffer != nullptr) {
        OemToCharBuffA(buffer, buffer, static_cast<DWORD>(Length()));
    }
}
