#pragma once
// The message of the qvException that a call throws; empty when it throws none.

#include <functional>
#include <string>

#include "utility/qvException.h"

inline std::string ThrownMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const qvException& e) {
        return e.Message().c_str();
    }
    return "";
}
