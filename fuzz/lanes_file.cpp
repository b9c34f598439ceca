// The lanes file may come from another program or an editor: whatever it holds,
// reading it gives lines that the writer writes as one line each and that read back
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/CLanesFile.h"

namespace {

bool Holds(const std::string& text, char c)
{
    return text.find(c) != std::string::npos;
}

std::size_t LineEnds(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CLaneDescriptions first;
    CLanesFile::Parse(text, first);
    for (const auto& [id, description] : first) {
        if (Holds(id, '\n') || Holds(id, kLanesFieldSeparator) || Holds(description, '\n'))
            std::abort();
    }

    CLaneDescriptions second;
    CLanesFile::Parse(CLanesFile::Serialize(first), second);
    // Lines without a CR come back exactly; the writer leaves CRs out.
    for (const auto& [id, description] : first) {
        if (Holds(id, '\r') || Holds(description, '\r'))
            continue;
        const auto found = second.find(id);
        if (found == second.end() || found->second != description)
            std::abort();
    }

    const std::string written = CLanesFile::Serialize(second);
    if (LineEnds(written) != second.size() || Holds(written, '\n') != !second.empty())
        std::abort();
    CLaneDescriptions third;
    CLanesFile::Parse(written, third);
    if (third != second)
        std::abort();
    return 0;
}
