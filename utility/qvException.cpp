/*
 * Builds the exception's message from a printf-style format and its arguments.
 */
#include "utility/qvException.h"

qvException::qvException(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    m_Message.FormatV(format, args);
    va_end(args);
}
