/*
 * Builds a terminated wide copy of bytes, measured first when the length is -1.
 */
#include "utility/WideText.h"

#include <cstring>
#include <new>

WideText::WideText(const char* text, long length)
{
    if (text == nullptr || length < -1)
        return;
    const std::size_t n = length == -1 ? std::strlen(text) : static_cast<std::size_t>(length);
    m_Buffer.reset(new (std::nothrow) wchar_t[n + 1]);
    if (!m_Buffer)
        return;
    // Through unsigned char, byte 0xE9 becomes 233 instead of a sign-extended value.
    for (std::size_t i = 0; i < n; ++i)
        m_Buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    m_Buffer[n] = L'\0';
    m_Length = n;
}
