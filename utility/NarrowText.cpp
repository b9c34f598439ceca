/*
 * Builds a terminated byte copy of wide text, measured first when the length is -1.
 */
#include "utility/NarrowText.h"

#include <cwchar>
#include <new>

NarrowText::NarrowText(const wchar_t* text, long length)
{
    if (text == nullptr || length < -1)
        return;
    const std::size_t n = length == -1 ? std::wcslen(text) : static_cast<std::size_t>(length);
    m_Buffer.reset(new (std::nothrow) char[n + 1]);
    if (!m_Buffer)
        return;
    for (std::size_t i = 0; i < n; ++i)
        m_Buffer[i] = static_cast<char>(static_cast<unsigned long>(text[i]) & 0xFFu);
    m_Buffer[n] = '\0';
    // Set last, so the length stays zero whenever the buffer is null.
    m_Length = n;
}
