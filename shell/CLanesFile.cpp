/*
 * Turns a small table of lane ids and descriptions into file bytes and back, and converts text
 * between Windows-1252 and UTF-32. Read gathers the bytes up to the cap and hands them to Parse;
 * Write hands the output of Serialize to a whole-file replacement. Both do their file work inside
 * Guarded, so an exception there ends as a log line and false. Failures are logged as cause
 * numbers that FileCause derives from errno values. Decode and Encode take no part in reading or
 * writing: the map holds the file's raw bytes.
 */
#include "shell/CLanesFile.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <memory>
#include <string_view>
#include <system_error>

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

// Several errno values share one cause, for example ENOSPC and EDQUOT both give 13; a value not
// listed, such as EINVAL, gives 1.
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

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr const char* kFileCodePage = "WINDOWS-1252";
// On Linux a wchar_t is one UTF-32 character in the machine's order.
constexpr const char* kCharacters = "WCHAR_T";
// Encode and Decode copy characters one for one between wchar_t and char32_t, which holds only
// while both have the same size.
static_assert(sizeof(wchar_t) == sizeof(char32_t));

// Owns one iconv descriptor. The constructor does not report a failed open, so Usable must be
// asked before Convert. Copying is deleted because two owners would close the same descriptor
// twice.
class CCodePageConverter {
public:
    CCodePageConverter(const char* to, const char* from) : m_Handle(::iconv_open(to, from)) {}
    ~CCodePageConverter()
    {
        if (Usable())
            ::iconv_close(m_Handle);
    }
    CCodePageConverter(const CCodePageConverter&) = delete;
    CCodePageConverter& operator=(const CCodePageConverter&) = delete;
    bool Usable() const { return m_Handle != reinterpret_cast<iconv_t>(-1); }

    // Converts all of the input into out; at an input unit it cannot convert it calls
    // onInvalid, which skips that unit and goes on (true) or gives up (false).
    template <class Out>
    bool Convert(const char* in, std::size_t inBytes, std::size_t unit, Out& out,
                 const std::function<bool(Out&)>& onInvalid)
    {
        char* input = const_cast<char*>(in);
        while (inBytes > 0) {
            typename Out::value_type buffer[256];
            char* output = reinterpret_cast<char*>(buffer);
            std::size_t outBytes = sizeof buffer;
            const std::size_t result = ::iconv(m_Handle, &input, &inBytes, &output, &outBytes);
            // What was converted before a stop is appended first, so a replacement added by
            // onInvalid lands at the right place in the text.
            out.append(buffer, (sizeof buffer - outBytes) / sizeof buffer[0]);
            // E2BIG only means that the 256-unit buffer is full: iconv has already moved input and
            // inBytes forward, and the next round goes on with an empty buffer.
            if (result != static_cast<std::size_t>(-1) || errno == E2BIG)
                continue;
            if (!onInvalid(out))
                return false;
            // iconv leaves input at the unit it refused, so without this step the loop would meet
            // it again for ever. inBytes must be a multiple of unit, or the subtraction below
            // would wrap around.
            input += unit;
            inBytes -= unit;
        }
        return true;
    }

private:
    iconv_t m_Handle;
};

void LogFindings(const CLanesFileFindings& findings)
{
    if (findings.unreadableLines > 0)
        GetTrafficLog().Log("Lanes File: %d line(s) naming no lane skipped, the first at line %d",
                            findings.unreadableLines, findings.firstUnreadableLine);
}

} // namespace

CLanesFile::CLanesFile(std::string path) : m_Path(std::move(path)) {}

CLanesFileFindings CLanesFile::Parse(const std::string& text, CLaneDescriptions& map)
{
    map.clear();
    CLanesFileFindings findings;
    std::size_t start = 0;
    // Lines count from 1. A final line break adds no empty line, because start then equals the
    // text's size and the loop ends.
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = next;
        const std::size_t fs = line.find(kLanesFieldSeparator);
        if (fs == std::string::npos) {
            if (findings.unreadableLines++ == 0)
                findings.firstUnreadableLine = number;
            continue;
        }
        map[line.substr(0, fs)] = line.substr(fs + 1);
    }
    return findings;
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
        // An FS inside a description may stay, since Parse splits at the first one only.
        text += Without(description, kLineBreaks);
        text += "\r\n";
    }
    return text;
}

bool CLanesFile::Read(CLaneDescriptions& map) const
{
    // Parse clears the map too, but a file that cannot be opened returns before Parse runs.
    map.clear();
    return Guarded("Reading", [this, &map] {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(m_Path.c_str(), "rb"));
        if (!file)
            return true;
        std::string text;
        char buffer[4096];
        for (;;) {
            const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
            // text never grows past the cap, so the subtraction below cannot wrap. A file of
            // exactly 65536 bytes passes: sixteen full chunks, then a read of 0 bytes that ends it
            // normally. One byte more leaves the loop by the break.
            if (text.size() + n > kLanesFileMaxBytes) {
                text.append(buffer, kLanesFileMaxBytes - text.size());
                break;
            }
            text.append(buffer, n);
            // A full buffer may have more behind it; a short count means the end of the file or an
            // error, which ferror tells apart.
            if (n == sizeof buffer)
                continue;
            if (std::ferror(file.get())) {
                // Taken before the parsing and logging below, which may change errno.
                const int cause = FileCause(errno);
                // What came before the failure is kept, up to its last whole line.
                const std::size_t lastBreak = text.rfind('\n');
                text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
                LogFindings(Parse(text, map));
                GetTrafficLog().Log("Exception Reading Lanes File %d", cause);
                return false;
            }
            LogFindings(Parse(text, map));
            return true;
        }
        // Beyond the cap: the whole lines within it, and the file is not to be rewritten
        // from them.
        const std::size_t lastBreak = text.rfind('\n');
        // The cap can cut a line in the middle, and a shortened description would otherwise pass
        // for a whole one. With no line break at all, nothing is kept.
        text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
        LogFindings(Parse(text, map));
        GetTrafficLog().Log("Lanes File is larger than %d bytes - only the lines within them were read",
                            static_cast<int>(kLanesFileMaxBytes));
        return false;
    });
}

bool CLanesFile::Write(const CLaneDescriptions& map) const
{
    return Guarded("Writing", [this, &map] {
        platform::AtomicWriteError why;
        if (platform::WriteFileAtomic(m_Path, Serialize(map), 0644, &why))
            return true;
        if (!why.created)
            return true;
        GetTrafficLog().Log("Exception Writing Lanes File %d", FileCause(why.errorNumber));
        return false;
    });
}

bool CLanesFile::Guarded(const char* action, const std::function<bool()>& body)
{
    try {
        return body();
    } catch (const std::system_error& e) {
        // Only in these two categories is the code an errno value here; a number from another
        // category would be mapped to an unrelated cause.
        const bool fileError = e.code().category() == std::generic_category() ||
                               e.code().category() == std::system_category();
        GetTrafficLog().Log("Exception %s Lanes File %d", action,
                            fileError ? FileCause(e.code().value()) : static_cast<int>(kCauseGeneric));
    } catch (...) {
        GetTrafficLog().Log("Exception %s Lanes File - Unknown", action);
    }
    return false;
}

std::u32string CLanesFile::Decode(const std::string& bytes)
{
    std::u32string text;
    CCodePageConverter converter(kCharacters, kFileCodePage);
    if (!converter.Usable()) {
        // Without the converter the bytes below 0x80 still read right.
        for (unsigned char c : bytes)
            text += c < 0x80 ? static_cast<char32_t>(c) : U'\uFFFD';
        return text;
    }
    std::wstring wide;
    // The unit is one byte, so each undefined byte becomes one U+FFFD and the rest still converts:
    // "A\x81B" gives three characters.
    converter.Convert<std::wstring>(bytes.data(), bytes.size(), 1, wide, [](std::wstring& out) {
        out += L'\uFFFD';
        return true;
    });
    for (wchar_t c : wide)
        text += static_cast<char32_t>(c);
    return text;
}

bool CLanesFile::Encode(const std::u32string& text, std::string& bytes)
{
    bytes.clear();
    CCodePageConverter converter(kFileCodePage, kCharacters);
    if (!converter.Usable())
        return false;
    const std::wstring wide(text.begin(), text.end());
    // iconv counts bytes, so three characters are passed as 12. The callback refuses at the first
    // character without a Windows-1252 byte, when bytes may already hold the part before it.
    return converter.Convert<std::string>(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t),
                                          sizeof(wchar_t), bytes, [](std::string&) { return false; });
}

bool CLanesFile::Clear() const
{
    return Write(CLaneDescriptions());
}
