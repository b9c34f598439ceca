#include "server/reversal/JournalFile.h"

#include "platform/Files.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/log/CTrafficLog.h"

void ForEachLine(const std::string& text, const std::function<void(const std::string& line, bool terminated)>& visit)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        const bool terminated = end != std::string::npos;
        if (!terminated)
            end = text.size();
        if (end > at)
            visit(text.substr(at, end - at), terminated);
        at = end + 1;
    }
}

bool ReadJournalLines(const std::string& path, const char* journalName,
                      const std::function<void(const std::string& line, bool terminated)>& visit)
{
    std::string text;
    const platform::ReadResult read = platform::ReadWholeFile(path, text);
    if (read == platform::ReadResult::Absent)
        return true;
    if (read != platform::ReadResult::Ok) {
        GetTrafficLog().Log("Unable to read %s - %s", journalName, path.c_str());
        return false;
    }
    ForEachLine(text, visit);
    return true;
}

namespace {
constexpr char kSealedMark = 'S';
} // namespace

std::string SealJournalEntry(const char* journalName, const std::string& text)
{
    std::string hex;
    if (!g_CryptoKeyStore.SealStateText(journalName, text, hex))
        return "";
    return kSealedMark + hex;
}

bool OpenJournalEntry(const char* journalName, const std::string& line, std::string& text)
{
    if (line.empty() || line[0] != kSealedMark)
        return g_CryptoKeyStore.DecryptFromHex(line, text);
    return g_CryptoKeyStore.OpenStateText(journalName, line.substr(1), text);
}
