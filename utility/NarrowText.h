#pragma once
// A narrow copy of wide text: each wide character becomes its low byte.

#include <cstddef>
#include <memory>

class NarrowText {
public:
    explicit NarrowText(const wchar_t* text, long length = -1);

    // Null when there was no text or the buffer could not be had.
    const char* Text() const { return m_Buffer.get(); }
    std::size_t Length() const { return m_Length; }

private:
    std::unique_ptr<char[]> m_Buffer;
    std::size_t m_Length = 0;
};
