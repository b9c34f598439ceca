#pragma once
// The utility library's only exception. Deliberately not derived from qvString, so a
// handler for qvString never catches it.

#include "utility/qvString.h"

class qvException {
public:
    explicit qvException(const qvString& message) : m_Message(message) {}
    explicit qvException(const char* format, ...) __attribute__((format(printf, 2, 3)));
    qvException(const qvException& other) = default;
    qvException& operator=(const qvException& other) = default;

    const qvString& Message() const { return m_Message; }

private:
    qvString m_Message;
};
