#pragma once
// A qvString that overwrites its characters with zeros before it releases them, for
// texts that should not linger in freed memory.

#include "utility/qvString.h"

class qvSecureString : public qvString {
public:
    qvSecureString() = default;
    qvSecureString(const qvString& text) : qvString(text) {}
    qvSecureString(const qvSecureString& other) = default;
    qvSecureString& operator=(const qvSecureString& other) = default;
    ~qvSecureString() override;
};
