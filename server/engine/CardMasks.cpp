#include "server/engine/CardMasks.h"

std::string MaskAccount(const std::string& text)
{
    if (text.size() <= 4)
        return text;
    return std::string(text.size() - 4, 'X') + text.substr(text.size() - 4);
}

std::string MaskExpDate(const std::string& text)
{
    return std::string(text.size(), 'X');
}
