#pragma once
// The component library's string class: a NUL-terminated ANSI text in an owned heap buffer of a
// fixed number of bytes. The capacity changes only when asked (Resize, FreeBuffer) or when an
// append or an assignment needs more room; it never shrinks by itself.
//
// Lengths, indexes and capacities count bytes. The path operations walk the text by characters
// of the ANSI code page (CharNextA/CharPrevA), so a trail byte of a double-byte character is never
// taken for a backslash or a dot.
//
// An object whose allocation failed has no buffer but keeps the capacity it asked for; every
// operation then treats it as an empty text (reads give 0 or null, writes store nothing).
#include <windows.h>

// The capacity a default-constructed string gets. Module-wide, read without a lock; only the
// message configuration changes it (back to kDefaultCapacityAtLoad for a size of 0 or below).
constexpr int kDefaultCapacityAtLoad = 265;
extern int defaultCapacity;

class BoundedString {
public:
    BoundedString();                    // capacity defaultCapacity
    explicit BoundedString(int capacity);  // 0 (or below) gives no buffer
    BoundedString(const BoundedString& other);
    ~BoundedString();
    // Copying into an existing object is Assign, whose growth rules a plain operator would hide.
    BoundedString& operator=(const BoundedString&) = delete;

    void FreeBuffer();
    int Resize(int newCapacity);  // the text is lost; always 1
    void Clear();                 // every byte zero, capacity kept

    int Capacity() const { return capacity; }
    int Length() const;
    int IsEmpty() const;
    char* Buffer() { return buffer; }
    const char* Buffer() const { return buffer; }

    char GetAt(int index) const;
    int SetAt(int index, char c);  // returns index
    char* ElementAt(int index);
    char* ElementAt(WORD index);   // compared with the capacity modulo 65536

    BoundedString& Assign(const BoundedString& source);
    BoundedString& Assign(const char* text);
    BoundedString& Assign(char c);

    BoundedString& Append(const BoundedString& source);
    BoundedString& Append(const char* text);
    BoundedString& Append(char c);

    void ToLower();
    void ToUpper();
    void ToOem();
    void ToAnsi();

    int StripLastPathElement();
    int StripExtension();
    void AppendPathElement(const char* element);
    void Format(const char* format, ...);

private:
    void Allocate(int size);
    char* LastCharacter() const;
    char* GrowKeepingText(int newCapacity);

    int capacity;  // bytes in the buffer, terminator included; 0 when there is none
    char* buffer;  // capacity zero-filled bytes when allocated, or null
};

// The same rule as BoundedString::ElementAt with a 32-bit index, in both argument orders.
char* ElementAt(BoundedString& string, int index);
char* ElementAt(int index, BoundedString& string);
