#pragma once
// A private folder under the system's temporary folder, removed with its contents
// when the object goes.

#include <string>

class CTempFolder {
public:
    explicit CTempFolder(const std::string& prefix = "kvt");
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};
