/*
 * Zeroes the characters before the base destructor frees their buffer.
 */
#include "utility/qvSecureString.h"

qvSecureString::~qvSecureString()
{
    Wipe();
}
