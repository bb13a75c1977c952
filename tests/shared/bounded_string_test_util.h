#pragma once
// Helpers shared by the BoundedString tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "shared/bounded_string.h"

// True when this run is on the given code page. Tables meant for one code page are skipped on the
// other, so the run must really be on the one its locale names (932 for Japanese, else 1252), or
// they would pass by being skipped.
inline bool RunsOnCodePage(UINT codePage) {
    const char* locale = getenv("LC_ALL");
    const bool japanese = locale != nullptr && strncmp(locale, "ja_JP", 5) == 0;
    EXPECT_EQ(japanese ? 932u : 1252u, GetACP()) << "code page of a run under " << (locale ? locale : "no LC_ALL");
    return GetACP() == codePage;
}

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

// The bytes before the first zero, never read past the capacity: for a buffer that an operation
// may have left unterminated.
inline std::string TextInside(const BoundedString& s) {
    if (s.Buffer() == nullptr) return std::string("<null>");
    size_t length = 0;
    while (length < static_cast<size_t>(s.Capacity()) && s.Buffer()[length] != 0) ++length;
    return std::string(s.Buffer(), length);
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
