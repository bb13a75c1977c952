#pragma once
// Helpers shared by the BoundedString tests.
#include <string>

#include "shared/bounded_string.h"

// A string of the given capacity holding text, copied raw (at most capacity bytes: a text of
// capacity bytes leaves the buffer unterminated, as a caller writing through Buffer() could).
inline BoundedString MakeString(int capacity, const std::string& text) {
    BoundedString s(capacity);
    if (s.Buffer() != nullptr) {
        text.copy(s.Buffer(), text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity));
    }
    return s;
}

// The text as a std::string ("<null>" when there is no buffer).
inline std::string Text(const BoundedString& s) {
    return s.Buffer() == nullptr ? std::string("<null>") : std::string(s.Buffer());
}

// Every byte of the buffer, terminators and all.
inline std::string AllBytes(const BoundedString& s) {
    return s.Buffer() == nullptr ? std::string() : std::string(s.Buffer(), static_cast<size_t>(s.Capacity()));
}

// The bytes of text as hex pairs, for messages about double-byte text.
inline std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// True when every byte from index from to the end of the buffer is zero.
inline bool ZeroFrom(const BoundedString& s, int from) {
    for (int i = from; i < s.Capacity(); ++i) {
        if (s.Buffer()[i] != 0) return false;
    }
    return true;
}
