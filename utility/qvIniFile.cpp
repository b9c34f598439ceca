/*
 * Reads and writes keys and sections of an INI file, opening it afresh for each call. Reads scan
 * forward through a qvFile: FindSection stops just past the header, and NextSectionLine then
 * yields data lines until the next header, so that order matters. Quoted values may run over
 * several lines and take further lines from the same open file. Writes load the whole text, change
 * its lines in ReplaceSection and store the result in one atomic replacement. Bad arguments and
 * failed writes throw qvException.
 */
#include "utility/qvIniFile.h"

#include <sys/stat.h>

#include "platform/Files.h"
#include "utility/qvException.h"
#include "utility/qvFile.h"
#include "utility/qvFileSystem.h"

namespace {

// Lines are read up to LF, so CR LF and LF files read alike; the line keeps its own end.
const qvString kLineEnd("\n");

// A blank line still carries its line feed and counts as read; a length of 0 means the end. qvFile
// starts again at the top after that, so a scan has to stop at the first false.
bool NextLine(qvFile& file, qvString& line)
{
    return file.ReadLine(line, kLineEnd) > 0;
}

// The next data line of the section being read; false at the next header or the end.
bool NextSectionLine(qvFile& file, qvString& line)
{
    while (NextLine(file, line)) {
        if (!qvIniFile::IsDataLine(line))
            continue;
        // The next section's header is consumed by this call, so the caller cannot go on to read
        // that section by name without searching again.
        return !qvIniFile::IsSectionHeader(line);
    }
    return false;
}

// A lone carriage return counts as a break too.
bool HasLineBreak(const qvString& text)
{
    return text.Std().find_first_of("\r\n") != std::string::npos;
}

bool SameText(const qvString& a, const qvString& b)
{
    return a.Compare(b, false) == 0;
}

// The key part of a line, as a profile writer compares it: before "=", trimmed.
qvString KeyOf(const qvString& line)
{
    // Cuts at the first "=", so "a = b=c" gives "a". A line without one gives an empty key, which
    // cannot equal a key being written, since WriteKey refuses empty ones.
    const std::size_t equals = line.Std().find('=');
    if (equals == std::string::npos)
        return qvString();
    return qvString::Trimmed(line.Left(equals));
}

} // namespace

// A null section or key means the caller has none to check, while an empty one is refused. Writers
// pass mustExist as false so that they can create the file.
void qvIniFile::CheckArguments(bool mustExist, const qvString* section, const qvString* key) const
{
    if (m_Path.IsEmpty())
        throw qvException("Filename cannot be empty.");
    if (section != nullptr && section->IsEmpty())
        throw qvException("Section name cannot be empty.");
    if (key != nullptr && key->IsEmpty())
        throw qvException("Key name cannot be empty.");
    if (mustExist && !FileExists(m_Path))
        throw qvException("Cannot find INI file: (%s)", m_Path.c_str());
}

// Trims the caller's string in place, and the readers depend on that: IsSectionHeader looks at the
// first character, and values are cut from the trimmed line. Callers that need the raw text pass a
// copy.
bool qvIniFile::IsDataLine(qvString& line)
{
    line.Trim();
    if (line.IsEmpty())
        return false;
    const char first = line.CharAt(0);
    return first != ';' && first != '#';
}

bool qvIniFile::IsSectionHeader(const qvString& line)
{
    return !line.IsEmpty() && line.CharAt(0) == '[';
}

// On success the file stands at the line after the header, where NextSectionLine continues.
bool qvIniFile::FindSection(qvFile& file, const qvString& section) const
{
    qvString header("[");
    header += section;
    header += ']';
    qvString line;
    while (NextLine(file, line))
        if (IsDataLine(line) && line.Find(header) != qvString::npos)
            return true;
    return false;
}

bool qvIniFile::ReadQuotedValue(qvFile& file, const qvString& first, qvString& value,
                                const qvString& quote)
{
    value.Clear();
    bool begun = false;
    bool commentOpen = false;
    qvString text = first;
    for (;;) {
        // The test runs on a copy because IsDataLine trims; text keeps its spaces and line end,
        // which belong to a value that spans lines. Blank lines and lines starting with ";" or "#"
        // are left out even inside the quotes.
        qvString probe = text;
        if (IsDataLine(probe)) {
            std::string t = text.Std();
            bool skip = false;
            if (commentOpen) {
                const std::size_t close = t.find("*/");
                if (close == std::string::npos) {
                    skip = true;
                } else {
                    t = t.substr(close + 2);
                    commentOpen = false;
                }
            }
            while (!skip) {
                const std::size_t open = t.find("/*");
                if (open == std::string::npos)
                    break;
                const std::size_t anyClose = t.find("*/");
                if (anyClose != std::string::npos && anyClose < open)
                    break;
                const std::size_t close = t.find("*/", open + 2);
                if (close == std::string::npos) {
                    t = t.substr(0, open);
                    commentOpen = true;
                    break;
                }
                t.erase(open, close + 2 - open);
            }
            if (!skip) {
                const std::size_t q = t.find(quote.Std());
                if (!begun) {
                    // An opening mark counts only when something follows it on the line.
                    if (q != std::string::npos && q + quote.Length() < t.size()) {
                        begun = true;
                        const std::string rest = t.substr(q + quote.Length());
                        // Both marks on one line finish the value at once: from "ab" the rest is
                        // ab", the mark is at 2 and the value is ab.
                        const std::size_t end = rest.find(quote.Std());
                        if (end != std::string::npos) {
                            value = qvString(rest.substr(0, end));
                            return true;
                        }
                        value = qvString(rest);
                    }
                } else if (q != std::string::npos) {
                    value += qvString(t.substr(0, q));
                    return true;
                } else {
                    value += qvString(t);
                }
            }
        }
        if (!NextLine(file, text))
            return false;
    }
}

qvString qvIniFile::ReadKey(const qvString& section, const qvString& key,
                            const qvString& defaultValue, const qvString& quote) const
{
    CheckArguments(true, &section, &key);
    qvFile file(m_Path);
    qvString result = defaultValue;
    if (!FindSection(file, section))
        return result;
    qvString line;
    while (NextSectionLine(file, line)) {
        if (!line.StartsWith(key))
            continue;
        const std::size_t equals = line.Std().find('=');
        // A line such as "name=" has its "=" at 4 and a length of 5, so nothing follows it and the
        // default is returned.
        if (equals == std::string::npos || equals + 1 >= line.Length())
            break;
        const qvString rest = line.Mid(equals + 1);
        if (quote.IsEmpty()) {
            result = rest;
        } else {
            qvString value;
            // result changes only for a complete quoted value, so an unclosed one leaves the
            // default.
            if (ReadQuotedValue(file, rest, value, quote))
                result = value;
        }
        break;
    }
    return result;
}

// Holds the scan shared by both ReadSection forms; add decides how a pair is stored. Lines without
// "=" or with nothing after it are skipped, and names keep any spaces before the "=".
template <typename Add>
void qvIniFile::ReadPairs(const qvString& section, const qvString& quote, Add add) const
{
    CheckArguments(true, &section);
    qvFile file(m_Path);
    if (!FindSection(file, section))
        return;
    qvString line;
    while (NextSectionLine(file, line)) {
        const std::size_t equals = line.Std().find('=');
        if (equals == std::string::npos || equals + 1 >= line.Length())
            continue;
        const qvString name = line.Left(equals);
        const qvString rest = line.Mid(equals + 1);
        if (quote.IsEmpty()) {
            add(name, rest);
        } else {
            qvString value;
            if (ReadQuotedValue(file, rest, value, quote))
                add(name, value);
        }
    }
}

void qvIniFile::ReadSection(const qvString& section, std::map<qvString, qvString>& pairs,
                            const qvString& quote) const
{
    pairs.clear();
    // emplace does not replace an existing entry, so the first of several equal names wins.
    ReadPairs(section, quote,
              [&](const qvString& name, const qvString& value) { pairs.emplace(name, value); });
}

void qvIniFile::ReadSection(const qvString& section, PairList& pairs, const qvString& quote) const
{
    pairs.clear();
    // The list form keeps repeated names and the order of the file.
    ReadPairs(section, quote, [&](const qvString& name, const qvString& value) {
        pairs.emplace_back(name, value);
    });
}

void qvIniFile::ListSections(std::vector<qvString>& sections) const
{
    // Cleared before the checks, so the caller holds an empty list even when they throw.
    sections.clear();
    CheckArguments(true);
    qvFile file(m_Path);
    qvString line;
    while (NextLine(file, line)) {
        if (!IsDataLine(line) || !IsSectionHeader(line) || line.Length() <= 1)
            continue;
        const std::size_t close = line.Std().find(']');
        if (close == std::string::npos)
            continue;
        // For "[main]" the bracket is at 5, so 4 characters are taken from index 1. Text after the
        // bracket is ignored, and a section that occurs twice is listed twice.
        const qvString name = line.Mid(1, close - 1);
        if (!name.IsEmpty())
            sections.push_back(name);
    }
}

// Rewrites the file with the section's lines: with a key, only that key's line is set
// (added at the end of the section when missing); without, the section's body becomes
// the given lines. A missing section is added at the end.
bool qvIniFile::ReplaceSection(const qvString& section, const std::vector<qvString>& body,
                               const qvString* key) const
{
    std::string old;
    const platform::ReadResult read = platform::ReadWholeFile(m_Path.Std(), old);
    // Stops before any write, because carrying on would replace a file that could not be read with
    // the new section alone.
    if (read == platform::ReadResult::Unreadable)
        return false;
    // Keeps LF for a file that has no CR LF at all. An empty or new file gets CR LF, and a file
    // with mixed ends is rewritten with CR LF throughout.
    const bool lfOnly = !old.empty() && old.find("\r\n") == std::string::npos;
    const std::string eol = lfOnly ? "\n" : "\r\n";

    std::vector<qvString> lines;
    qvString(old).Split(qvString("\n"), lines, false, true);
    // The split at LF leaves the CR on each line; it has to go because eol is added again when the
    // text is joined.
    for (auto& line : lines)
        if (line.CharAt(line.Length() - 1) == '\r')
            line = line.Left(line.Length() - 1);

    qvString header("[");
    header += section;
    header += ']';
    // lines.size() stands for "header not found".
    std::size_t start = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (SameText(qvString::Trimmed(lines[i]), header)) {
            start = i;
            break;
        }
    }
    if (start == lines.size()) {
        lines.push_back(header);
        for (const auto& line : body)
            lines.push_back(line);
    } else {
        // end is the index of the next header or the end of the file, so the section's body is the
        // range from start + 1 up to end.
        std::size_t end = start + 1;
        while (end < lines.size() && !IsSectionHeader(qvString::Trimmed(lines[end])))
            ++end;
        if (key == nullptr) {
            lines.erase(lines.begin() + static_cast<long>(start) + 1, lines.begin() + static_cast<long>(end));
            lines.insert(lines.begin() + static_cast<long>(start) + 1, body.begin(), body.end());
        } else {
            std::size_t found = end;
            // Remembers the last data line, so a new key goes before trailing blanks and comments.
            // With "[a]", "x=1", "", "[b]" the end is 3, lastData is 1 and the line is inserted at
            // 2. In a section without data it follows the header.
            std::size_t lastData = start;
            for (std::size_t i = start + 1; i < end; ++i) {
                qvString probe = lines[i];
                if (!IsDataLine(probe))
                    continue;
                lastData = i;
                if (SameText(KeyOf(probe), *key)) {
                    found = i;
                    // Only the first line with this key is replaced; later duplicates stay as they
                    // are.
                    break;
                }
            }
            if (found != end)
                lines[found] = body.front();
            else
                lines.insert(lines.begin() + static_cast<long>(lastData) + 1, body.front());
        }
    }
    std::string text;
    for (const auto& line : lines) {
        text += line.Std();
        text += eol;
    }
    struct stat info {};
    // The replacement keeps the permissions of the existing file; a new file is open to its owner
    // only.
    const unsigned mode = ::stat(m_Path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0600;
    return platform::WriteFileAtomic(m_Path.Std(), text, mode);
}

void qvIniFile::WriteKey(const qvString& section, const qvString& key, const qvString& value) const
{
    // The key is not passed to this check, so an empty one is reported by the write failure below.
    CheckArguments(false, &section);
    // A line break or a stray "=" or "]" would write lines, keys or sections of its own.
    const bool unsafe = key.IsEmpty() || HasLineBreak(section) || HasLineBreak(key) ||
                        HasLineBreak(value) || key.Std().find('=') != std::string::npos ||
                        section.Std().find(']') != std::string::npos ||
                        qvString::Trimmed(key).CharAt(0) == '[';
    qvString line = key;
    line += '=';
    line += value;
    // The test on unsafe comes first, so a refused key or value leaves the file untouched.
    if (unsafe || !ReplaceSection(section, {line}, &key))
        throw qvException("Failed to write: %s, into INI file: %s", value.c_str(), m_Path.c_str());
}

// Replaces the whole body of the section, its comments included; an empty list leaves just the
// header. Pairs with an empty key are passed over.
void qvIniFile::WriteSection(const qvString& section, const PairList& pairs) const
{
    CheckArguments(false, &section);
    bool unsafe = HasLineBreak(section) || section.Std().find(']') != std::string::npos;
    std::vector<qvString> body;
    for (const auto& [key, value] : pairs) {
        if (key.IsEmpty())
            continue;
        // One unacceptable pair refuses the whole call, since the flag is tested before anything
        // is written. A key starting with "[" would be read back as a section header.
        if (HasLineBreak(key) || HasLineBreak(value) || key.Std().find('=') != std::string::npos ||
            qvString::Trimmed(key).CharAt(0) == '[')
            unsafe = true;
        qvString line = key;
        line += '=';
        line += value;
        body.push_back(line);
    }
    if (unsafe || !ReplaceSection(section, body, nullptr))
        throw qvException("Failed to write section: %s, into INI file: %s", section.c_str(),
                          m_Path.c_str());
}
