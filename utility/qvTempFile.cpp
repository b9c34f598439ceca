/*
 * Creates a temporary file, optionally fills it, and can load it back into memory. Create and
 * CreateWithData both go through Make, which drops the previous file, writes the bytes, applies
 * the extension by renaming and leaves the final path in m_FileName. ReadAll opens the file named
 * there and fills m_Data and m_Size, while Release deletes it and empties all three. The object
 * thus holds one file at a time, and the destructor removes the last one.
 */
#include "utility/qvTempFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/qvEnvironment.h"
#include "utility/qvException.h"
#include "utility/qvFileSystem.h"

qvTempFile::~qvTempFile()
{
    Release();
}

qvString qvTempFile::Create(const qvString& extension)
{
    return Make(nullptr, 0, false, extension);
}

qvString qvTempFile::CreateWithData(const void* bytes, std::uint32_t count,
                                    const qvString& extension)
{
    return Make(bytes, count, true, extension);
}

qvString qvTempFile::Make(const void* bytes, std::uint32_t count, bool withData,
                          const qvString& extension)
{
    Release();
    const qvString path = CreateTempFile(qvString("qv"), qvString());
    // Create reports a failure here by an empty name, CreateWithData by an exception.
    if (path.IsEmpty()) {
        if (withData)
            throw qvException("Could not create temporary file \"strTempFileName\".");
        return path;
    }
    if (withData) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ::unlink(path.c_str());
            throw qvException("Failed to open temporary file: (%s).", path.c_str());
        }
        const char* p = static_cast<const char*>(bytes);
        std::size_t left = count;
        bool ok = true;
        // write may take only part of the bytes, so p and left advance by what it took; a call
        // interrupted by a signal is repeated.
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (!ok) {
            ::unlink(path.c_str());
            throw qvException("Failed to write to the temporary file: (%s).", path.c_str());
        }
    }
    m_FileName = path;
    qvString wanted = extension;
    if (wanted.CharAt(0) == '.')
        wanted = wanted.Mid(1);
    // No rename is needed if the name already has the wanted extension. Otherwise it is added to
    // the full path with one dot, whether extension is given as "txt" or ".txt".
    if (!extension.IsEmpty() &&
        !(qvString::ToLower(wanted) == ExtensionOf(path, true))) {
        qvString extended = path;
        if (extension.CharAt(0) != '.')
            extended += '.';
        extended += extension;
        // Never over a file that is already there: in a shared folder that could be
        // another user's.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, extended.c_str(), RENAME_NOREPLACE) != 0) {
            ::unlink(path.c_str());
            // The file is gone, so the name is dropped too; otherwise Release would later unlink
            // that path.
            m_FileName.Clear();
            throw qvException("Failed to open temporary file: (%s).", extended.c_str());
        }
        m_FileName = extended;
    }
    return m_FileName;
}

std::uint32_t qvTempFile::ReadAll()
{
    m_Data.clear();
    m_Size = 0;
    if (m_FileName.IsEmpty())
        throw qvException("Filename variable \"m_FileName\" is empty.");
    if (!FileExists(m_FileName))
        throw qvException("Cannot find file: (%s)", m_FileName.c_str());
    const int fd = ::open(m_FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw qvException("Failed to open temporary file: (%s).", m_FileName.c_str());
    struct stat info {};
    // The limit is the largest value the 32-bit m_Size can hold.
    if (::fstat(fd, &info) != 0 || info.st_size > 0xFFFFFFFFLL) {
        ::close(fd);
        throw qvException("Failed to get temporary file size: (%s).", m_FileName.c_str());
    }
    std::string data;
    try {
        data.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        throw qvException("Failed to copy byte stream: (Out of memory)");
    }
    std::size_t total = 0;
    while (total < data.size()) {
        const ssize_t n = ::read(fd, data.data() + total, data.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        // An error, or an end of file before the size fstat gave; either leaves total short and
        // the check below throws.
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (total != data.size())
        throw qvException("Failed to read from the temporary file: (%s). ", m_FileName.c_str());
    // Stored only once the whole file is in, so a failed ReadAll leaves the object with no data.
    m_Data = std::move(data);
    m_Size = static_cast<std::uint32_t>(m_Data.size());
    return m_Size;
}

void qvTempFile::Release()
{
    m_Data.clear();
    m_Size = 0;
    if (!m_FileName.IsEmpty()) {
        ::unlink(m_FileName.c_str());
        m_FileName.Clear();
    }
}

qvString qvTempFile::GetName(bool fullPath) const
{
    return fullPath ? m_FileName : FileNameOf(m_FileName, true);
}
