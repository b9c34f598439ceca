#pragma once
// The lanes file: one line per lane id with the operator's description of that lane,
// "<lane id> FS <description> CR LF", in the working folder. The Windows program
// wrote the same bytes, so either program reads the other's file: its text is in
// Windows-1252, the code page of a Western Windows ("\x80" is the euro sign).

#include <functional>
#include <map>
#include <string>

#include "server/log/ControlBytes.h"

// Lane id to description.
using CLaneDescriptions = std::map<std::string, std::string>;

inline constexpr const char* kLanesFileName = "LanesInfo.dat";
inline constexpr char kLanesFieldSeparator = kFS;
// Far beyond what the 300 characters of lane ids can name (150 lanes of 61 bytes), so
// that only a file nobody meant is refused, and reading it never takes much memory.
inline constexpr std::size_t kLanesFileMaxBytes = 64 * 1024;

// What a read of the text found beside the lanes.
struct CLanesFileFindings {
    // Lines that name no lane (empty, or without FS) and were skipped.
    int unreadableLines = 0;
    int firstUnreadableLine = 0;
};

class CLanesFile {
public:
    // A relative path is taken in the working folder.
    explicit CLanesFile(std::string path = kLanesFileName);

    // Empties the map and reads the file into it. A file that cannot be opened reads
    // as empty (true); a read that fails midway logs and keeps what was read (false),
    // and so does a file beyond its cap, of which the whole lines within it are read.
    // Lines that name no lane are skipped and logged.
    bool Read(CLaneDescriptions& map) const;
    // Replaces the whole file by the map's lines. The new file takes the old one's
    // place in one step, so a failed write (logged, false) leaves it as it was; when
    // no file can be made beside it nothing is written (true), as the Windows program
    // silently skipped a file it could not open.
    bool Write(const CLaneDescriptions& map) const;
    // Leaves an existing, empty file.
    bool Clear() const;

    const std::string& Path() const { return m_Path; }

    // An empty line or one without FS is skipped (the Windows program stopped at an
    // empty line, which lost every lane after it at the next write); the text after
    // the first FS is the description; a later line wins.
    static CLanesFileFindings Parse(const std::string& text, CLaneDescriptions& map);
    // A line break would split a line (and an empty line ends the file for every
    // reader), an FS inside an id would move the split: line breaks are left out of
    // descriptions, and an id holding either is no lane id and is not written.
    static std::string Serialize(const CLaneDescriptions& map);

    // The file's text as characters; a byte the code page leaves undefined reads as
    // U+FFFD.
    static std::u32string Decode(const std::string& bytes);
    // false, with bytes undefined, when a character has no byte in the code page.
    static bool Encode(const std::u32string& text, std::string& bytes);

    // Runs a read or write ("Reading", "Writing"); any exception it raises is logged
    // as the lanes file's exception of that kind and gives false.
    static bool Guarded(const char* action, const std::function<bool()>& body);

private:
    std::string m_Path;
};
