#include "shell/CLanesFile.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/Files.h"
#include "server/log/CTrafficLog.h"

namespace {

// The file-error cause codes the log lines have always carried.
enum EFileCause {
    kCauseGeneric = 1,
    kCauseFileNotFound = 2,
    kCauseBadPath = 3,
    kCauseTooManyOpenFiles = 4,
    kCauseAccessDenied = 5,
    kCauseHardIo = 10,
    kCauseDiskFull = 13,
};

int FileCause(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT: return kCauseFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR: return kCauseBadPath;
    case EMFILE:
    case ENFILE: return kCauseTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return kCauseAccessDenied;
    case EIO: return kCauseHardIo;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kCauseDiskFull;
    default: return kCauseGeneric;
    }
}

std::string Without(const std::string& text, const char* characters)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (std::string_view(characters).find(c) == std::string_view::npos)
            out += c;
    return out;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

CLanesFile::CLanesFile(std::string path) : m_Path(std::move(path)) {}

void CLanesFile::Parse(const std::string& text, CLaneDescriptions& map)
{
    map.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            return;
        const std::size_t fs = line.find(kLanesFieldSeparator);
        if (fs != std::string::npos)
            map[line.substr(0, fs)] = line.substr(fs + 1);
        start = next;
    }
}

std::string CLanesFile::Serialize(const CLaneDescriptions& map)
{
    static constexpr char kLineBreaks[] = "\r\n";
    std::string text;
    for (const auto& [id, description] : map) {
        if (id.find_first_of(std::string(kLineBreaks) + kLanesFieldSeparator) != std::string::npos)
            continue;
        text += id;
        text += kLanesFieldSeparator;
        text += Without(description, kLineBreaks);
        text += "\r\n";
    }
    return text;
}

bool CLanesFile::Read(CLaneDescriptions& map) const
{
    map.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(m_Path.c_str(), "rb"));
    if (!file)
        return true;
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, n);
        if (n == sizeof buffer)
            continue;
        if (std::ferror(file.get())) {
            const int cause = FileCause(errno);
            // What came before the failure is kept, up to its last whole line.
            const std::size_t lastBreak = text.rfind('\n');
            text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
            Parse(text, map);
            GetTrafficLog().Log("Exception Reading Lanes File %d", cause);
            return false;
        }
        break;
    }
    Parse(text, map);
    return true;
}

bool CLanesFile::Write(const CLaneDescriptions& map) const
{
    platform::AtomicWriteError why;
    if (platform::WriteFileAtomic(m_Path, Serialize(map), 0644, &why))
        return true;
    if (!why.created)
        return true;
    GetTrafficLog().Log("Exception Writing Lanes File %d", FileCause(why.errorNumber));
    return false;
}

bool CLanesFile::Clear() const
{
    return Write(CLaneDescriptions());
}
