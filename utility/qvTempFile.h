#pragma once
// Owns one uniquely named temporary file (0600, in the temporary folder): made empty or
// with given bytes, read back whole, and deleted by Release or when the object goes.

#include <cstdint>
#include <string>

#include "utility/qvString.h"

class qvTempFile {
public:
    qvTempFile() = default;
    ~qvTempFile();
    qvTempFile(const qvTempFile&) = delete;
    qvTempFile& operator=(const qvTempFile&) = delete;

    qvString Create(const qvString& extension);
    qvString CreateWithData(const void* bytes, std::uint32_t count, const qvString& extension);
    std::uint32_t ReadAll();
    void Release();
    qvString GetName(bool fullPath) const;

    const char* Data() const { return m_Data.data(); }
    std::uint32_t Size() const { return m_Size; }

    qvString m_FileName;

private:
    qvString Make(const void* bytes, std::uint32_t count, bool withData, const qvString& extension);

    std::string m_Data;
    std::uint32_t m_Size = 0;
};
