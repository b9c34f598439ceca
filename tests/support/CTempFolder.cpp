/*
 * Creates a uniquely named folder with mkdtemp and deletes it on destruction; the path stays empty
 * if creation fails.
 */
#include "tests/support/CTempFolder.h"

#include <cstdlib>
#include <filesystem>

CTempFolder::CTempFolder(const std::string& prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) != nullptr)
        m_Path = tmpl;
}

CTempFolder::~CTempFolder()
{
    if (!m_Path.empty()) {
        // With an error_code, a failed removal does not throw from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
}
