#pragma once
// A wide copy of narrow text: each byte becomes one wide character of the same value,
// without any code-page conversion.

#include <cstddef>
#include <memory>

class WideText {
public:
    explicit WideText(const char* text, long length = -1);

    // Null when there was no text or the buffer could not be had.
    const wchar_t* Text() const { return m_Buffer.get(); }
    std::size_t Length() const { return m_Length; }

private:
    std::unique_ptr<wchar_t[]> m_Buffer;
    std::size_t m_Length = 0;
};
