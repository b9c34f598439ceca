#pragma once
// Reads and writes INI files. Reading skips comment lines (";" or "#"), finds sections by
// "[name]" and keys by prefix, both with case, and can read quoted values that run over
// several lines with "/* */" comments removed. Lines may end in CR LF or LF alike.
// Writing replaces the file atomically; text that would add lines or keys is refused.

#include <map>
#include <utility>
#include <vector>

#include "utility/qvString.h"

class qvFile;

class qvIniFile {
public:
    using PairList = std::vector<std::pair<qvString, qvString>>;

    qvIniFile() = default;
    explicit qvIniFile(const qvString& path) : m_Path(path) {}
    void SetPath(const qvString& path) { m_Path = path; }
    const qvString& Path() const { return m_Path; }

    qvString ReadKey(const qvString& section, const qvString& key, const qvString& defaultValue,
                     const qvString& quote) const;
    void ReadSection(const qvString& section, std::map<qvString, qvString>& pairs,
                     const qvString& quote) const;
    void ReadSection(const qvString& section, PairList& pairs, const qvString& quote) const;
    void ListSections(std::vector<qvString>& sections) const;
    void WriteKey(const qvString& section, const qvString& key, const qvString& value) const;
    void WriteSection(const qvString& section, const PairList& pairs) const;

    void CheckArguments(bool mustExist, const qvString* section = nullptr,
                        const qvString* key = nullptr) const;
    static bool IsDataLine(qvString& line);
    static bool IsSectionHeader(const qvString& line);
    static bool ReadQuotedValue(qvFile& file, const qvString& first, qvString& value,
                                const qvString& quote);

private:
    bool FindSection(qvFile& file, const qvString& section) const;
    template <typename Add>
    void ReadPairs(const qvString& section, const qvString& quote, Add add) const;
    bool ReplaceSection(const qvString& section, const std::vector<qvString>& lines,
                        const qvString* key) const;

    qvString m_Path;
};
