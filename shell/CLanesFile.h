#pragma once
// The lanes file: one line per lane id with the operator's description of that lane,
// "<lane id> FS <description> CR LF", in the working folder. The Windows program
// wrote the same bytes, so either program reads the other's file.

#include <map>
#include <string>

#include "server/log/ControlBytes.h"

// Lane id to description.
using CLaneDescriptions = std::map<std::string, std::string>;

inline constexpr const char* kLanesFileName = "LanesInfo.dat";
inline constexpr char kLanesFieldSeparator = kFS;

class CLanesFile {
public:
    // A relative path is taken in the working folder.
    explicit CLanesFile(std::string path = kLanesFileName);

    // Empties the map and reads the file into it. A file that cannot be opened reads
    // as empty (true); a read that fails midway logs and keeps what was read (false).
    bool Read(CLaneDescriptions& map) const;
    // Replaces the whole file by the map's lines. The new file takes the old one's
    // place in one step, so a failed write (logged, false) leaves it as it was; when
    // no file can be made beside it nothing is written (true), as the Windows program
    // silently skipped a file it could not open.
    bool Write(const CLaneDescriptions& map) const;
    // Leaves an existing, empty file.
    bool Clear() const;

    const std::string& Path() const { return m_Path; }

    // Reading stops at the first empty line; a line without FS is skipped; the text
    // after the first FS is the description; a later line wins.
    static void Parse(const std::string& text, CLaneDescriptions& map);
    // A line break would split a line (and an empty line ends the file for every
    // reader), an FS inside an id would move the split: line breaks are left out of
    // descriptions, and an id holding either is no lane id and is not written.
    static std::string Serialize(const CLaneDescriptions& map);

private:
    std::string m_Path;
};
