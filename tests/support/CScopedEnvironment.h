#pragma once
// Sets (or, with a null value, removes) one environment variable for the life of the
// object and puts the previous state back afterwards.

#include <string>

class CScopedEnvironment {
public:
    CScopedEnvironment(const char* name, const char* value);
    ~CScopedEnvironment();
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

private:
    std::string m_Name;
    bool m_HadValue = false;
    std::string m_OldValue;
};
