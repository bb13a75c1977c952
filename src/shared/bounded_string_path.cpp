// BoundedString: the path operations and formatted printing. These never grow the buffer; what
// does not fit is cut at a character's end, so the text stays terminated inside the buffer and
// no lone lead byte is left behind.
#include <stdarg.h>
#include <string.h>

#include "shared/bounded_string.h"

namespace {

// wvsprintfA never writes more than this, terminator included.
constexpr int kFormatLimit = 1024;

// The number of bytes of the longest prefix of text, made of whole characters, that is at most
// room bytes long.
int FittingPrefix(const char* text, int room) {
    const char* end = text;
    while (*end != 0) {
        const char* next = CharNextA(end);
        if (next == end || next - text > room) {
            break;
        }
        end = next;
    }
    return static_cast<int>(end - text);
}

// Zero-fills the character that starts at first and ends before next.
void ZeroCharacter(char* first, const char* next) { memset(first, 0, static_cast<size_t>(next - first)); }

}  // namespace

// The last character is found by walking from the start to the terminator and stepping back
// one character; for an empty text it is the buffer's first byte. Needs a buffer. A text that a
// caller left unterminated runs to the buffer's end: there CharPrevA would step with CharNextA
// over a lead byte in the last position and read the byte after the buffer, so the walk is
// bounded here, and that lead byte counts as a character of its own.
char* BoundedString::LastCharacter() const {
    char* end = buffer + Length();
    if (end == buffer) return buffer;
    if (end < buffer + capacity) return CharPrevA(buffer, end);
    char* character = buffer;
    for (;;) {
        char* next = end - character > 1 ? CharNextA(character) : character + 1;
        if (next >= end || next == character) return character;
        character = next;
    }
}

// From the last character backwards, every character up to and including the first backslash
// becomes zero. The first character takes part only when it is the only one, and a leading
// backslash is kept (the result is then 0): "\file" becomes "\".
int BoundedString::StripLastPathElement() {
    if (buffer == nullptr) {
        return 0;
    }
    char* next = buffer + Length();
    if (next == buffer) {
        return 1;
    }
    char* character = LastCharacter();
    if (character == buffer) {
        ZeroCharacter(character, next);  // one character, whatever it is
        return 1;
    }
    while (character != buffer) {
        // A character that begins with 0x5C is a backslash: no lead byte has that code.
        bool backslash = *character == '\\';
        ZeroCharacter(character, next);
        if (backslash) {
            return 1;
        }
        next = character;
        character = CharPrevA(buffer, character);
    }
    if (*buffer == '\\') {
        return 0;
    }
    ZeroCharacter(buffer, next);
    return 1;
}

// Cuts the text at the last dot, which may lie in an earlier path element. The first character
// is examined only when it is the only one, so ".profile" keeps its dot.
int BoundedString::StripExtension() {
    if (buffer == nullptr) {
        return 0;
    }
    char* character = LastCharacter();
    if (character == buffer) {
        if (*buffer == '.') {
            *buffer = 0;
            return 1;
        }
        return 0;
    }
    while (character != buffer) {
        if (*character == '.') {
            *character = 0;
            return 1;
        }
        character = CharPrevA(buffer, character);
    }
    return 0;
}

// Adds a backslash (unless the text ends in one or has fewer than two characters) and then the
// element. A null element adds nothing at all.
void BoundedString::AppendPathElement(const char* element) {
    if (buffer == nullptr || element == nullptr) {
        return;
    }
    int own = Length();
    if (own >= capacity) {
        return;  // a text left unterminated by a caller: no room for anything
    }
    bool separate = own > 0 && CharNextA(buffer) < buffer + own && *LastCharacter() != '\\';
    int room = capacity - 1 - own;
    int separator = separate && room > 0 ? 1 : 0;
    int added = separate && separator == 0 ? 0 : FittingPrefix(element, room - separator);
    // The element may lie inside this buffer, before the terminator: move it before the
    // backslash takes the terminator's place.
    memmove(buffer + own + separator, element, static_cast<size_t>(added));
    if (separator != 0) {
        buffer[own] = '\\';
    }
    buffer[own + separator + added] = 0;
}

// wvsprintfA's directives (no floating point), at most 1024 bytes of output; cut to fit.
void BoundedString::Format(const char* format, ...) {
    if (buffer == nullptr || format == nullptr) {
        return;
    }
    char output[kFormatLimit + 1] = {};
    va_list arguments;
    va_start(arguments, format);
    wvsprintfA(output, format, arguments);
    va_end(arguments);
    output[kFormatLimit] = 0;
    int length = FittingPrefix(output, capacity - 1);
    memcpy(buffer, output, static_cast<size_t>(length));
    buffer[length] = 0;
}
