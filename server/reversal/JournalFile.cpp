/*
 * Turns a transaction record into text, seals that text for one journal, id and generation, and on
 * the way back opens it, says how it stands and parses it. The generation numbers are shared by
 * the whole process under one lock and read from their file at first use. Entries are sealed in
 * the current generation, while the floor is the lowest one still accepted as current. An advance
 * raises the current number, has the journals rewritten, and raises the floor last, so that an
 * advance broken off halfway leaves entries at or above the floor.
 */
#include "server/reversal/JournalFile.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "platform/Files.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/engine/CTransactionRecord.h"
#include "server/log/CTrafficLog.h"
#include "server/log/LogMasking.h"

void ForEachLine(const std::string& text, const std::function<void(const std::string& line, bool terminated)>& visit)
{
    // For "A\n\nB" this visits A as terminated, skips the empty line and visits B as not
    // terminated. A carriage return is not stripped.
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
    // Visits begin only when the whole text is in memory, so a failed read hands over no part of
    // it.
    ForEachLine(text, visit);
    return true;
}

namespace {

using Record = CTransactionRecord;

// What a reversal keeps of its transaction; the Rezar group is empty in every
// queued reversal and is not kept.
struct TextField {
    // The name is what stands in the journal: if it is changed, entries already written lose that
    // field silently, because a parse passes over names it does not know.
    const char* name;
    std::string Record::*member;
};
struct IntField {
    const char* name;
    int Record::*member;
};

// The header is kept masked: it is the lane's own text, echoed in the logged replies.
const TextField kTextFields[] = {
    {"Header", &Record::m_Header},         {"TranCodeName", &Record::m_TranCodeName},
    {"RefNo", &Record::m_RefNo},           {"InvoiceNo", &Record::m_InvoiceNo},
    {"ConnectionLabel", &Record::m_ConnectionLabel}, {"AcctNo", &Record::m_AcctNo},
    {"HostAcctNo", &Record::m_HostAcctNo}, {"CardType", &Record::m_CardType},
    {"MerchantID", &Record::m_MerchantID}, {"Authorize", &Record::m_Authorize},
    {"Purchase", &Record::m_Purchase},     {"Format", &Record::m_Format},
    {"OperatorID", &Record::m_OperatorID}, {"Memo", &Record::m_Memo},
    {"TerminalID", &Record::m_TerminalID},
};
// These are written even when zero, and a parse insists on TranCode, so renaming that one would
// make existing entries unreadable as records.
const IntField kIntFields[] = {
    {"Status", &Record::m_Status},         {"TranCode", &Record::m_TranCode},
    {"ProductKind", &Record::m_ProductKind}, {"State", &Record::m_State},
    {"Mode", &Record::m_Mode},             {"ReversalAttempts", &Record::m_ReversalAttempts},
    {"ReversalTries", &Record::m_ReversalTries},
};

// A record text is far below this; anything longer is not one of ours.
constexpr std::size_t kMaxValueLength = 16384;

// RefNo with the value R1 becomes "RefNo:2:R1". The length counts bytes, so a value may itself
// hold colons or line breaks.
void Append(std::string& out, const char* name, const std::string& value)
{
    out += name;
    out += ':';
    out += std::to_string(value.size());
    out += ':';
    out += value;
}

} // namespace

// The number must fill the text: "12x", a leading plus or space and an overflow are refused. A
// minus sign passes, so callers check the range. On "12x" value has already become 12 although
// false is returned, so it must not be used after a failure.
bool ReadJournalInt(const std::string& text, long long& value)
{
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && last == end;
}

// The reversal id is not among the fields; the reader has to set it again from the id the entry
// was opened under.
std::string SerializeJournalRecord(const CTransactionRecord& record)
{
    std::string out;
    // An empty text is what a parse starts from, so it is left out: every request
    // writes one of these, and the encryption costs by the byte.
    for (const TextField& f : kTextFields) {
        const std::string& value = f.member == &Record::m_Header ? MaskRequestText(record.m_Header) : record.*f.member;
        if (!value.empty())
            Append(out, f.name, value);
    }
    for (const IntField& f : kIntFields)
        Append(out, f.name, std::to_string(record.*f.member));
    Append(out, "ExchangeId", std::to_string(record.m_ExchangeId));
    if (record.m_NextAttemptMs != 0)
        Append(out, "NextAttemptMs", std::to_string(record.m_NextAttemptMs));
    // The number goes out as it stands under a name that says age, so the caller must have
    // converted it beforehand.
    if (record.m_FirstTryMs != 0)
        Append(out, "FirstTryAgeMs", std::to_string(record.m_FirstTryMs));
    return out;
}

bool ParseJournalRecord(const std::string& text, CTransactionRecord& record)
{
    // Fields are gathered in a separate record, so the caller's is untouched when the text is
    // refused halfway.
    CTransactionRecord parsed;
    bool haveTranCode = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nameEnd = text.find(':', at);
        if (nameEnd == std::string::npos)
            return false;
        const std::size_t lengthEnd = text.find(':', nameEnd + 1);
        if (lengthEnd == std::string::npos)
            return false;
        long long length = 0;
        // In "RefNo:2:R1" the second colon is at 7 of 10 bytes, which leaves exactly the 2
        // claimed. A negative length is refused before the casts, and the length is compared with
        // what remains rather than added to a position, so it cannot overflow.
        if (!ReadJournalInt(text.substr(nameEnd + 1, lengthEnd - nameEnd - 1), length) || length < 0
            || static_cast<unsigned long long>(length) > kMaxValueLength
            || static_cast<std::size_t>(length) > text.size() - lengthEnd - 1)
            return false;
        const std::string name = text.substr(at, nameEnd - at);
        const std::string value = text.substr(lengthEnd + 1, static_cast<std::size_t>(length));
        at = lengthEnd + 1 + static_cast<std::size_t>(length);

        // Names of another version are passed over: what an earlier one kept of the
        // request beyond these fields is dropped here and gone at the next rewrite.
        long long number = 0;
        for (const TextField& f : kTextFields)
            if (name == f.name) {
                // If a name occurs twice, the later value wins.
                parsed.*f.member = value;
            }
        for (const IntField& f : kIntFields)
            if (name == f.name) {
                if (!ReadJournalInt(value, number) || number < -2147483647LL || number > 2147483647LL)
                    return false;
                parsed.*f.member = static_cast<int>(number);
                haveTranCode = haveTranCode || f.member == &Record::m_TranCode;
            }
        if (name == "NextAttemptMs") {
            if (!ReadJournalInt(value, number) || number < 0)
                return false;
            parsed.m_NextAttemptMs = number;
        }
        if (name == "FirstTryAgeMs") {
            if (!ReadJournalInt(value, number) || number < 0)
                return false;
            parsed.m_FirstTryMs = number;
        }
        if (name == "ExchangeId") {
            if (!ReadJournalInt(value, number) || number < 0)
                return false;
            parsed.m_ExchangeId = number;
        }
    }
    // An empty text also ends here, as it names no transaction code.
    if (!haveTranCode)
        return false;
    record = parsed;
    return true;
}

namespace {

// Neither mark is a hex digit, so the first character tells both marked forms from bare hex.
constexpr char kSealedMark = 'S';
constexpr char kPlacedMark = 'G';
constexpr const char* kGenerationPurpose = "Journal Generation";

// Unlike ReadJournalInt this refuses negative numbers, since a floor below zero means that the
// file has not been read.
bool ReadNumber(const std::string& text, long long& value)
{
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && last == end && value >= 0;
}

// Reversal Journal, id 7 and generation 3 give "Reversal Journal|7|3". Sealing and opening must
// build the same text, so its layout is part of the journal format.
std::string Associated(const char* journalName, long long id, long long generation)
{
    return std::string(journalName) + "|" + std::to_string(id) + "|" + std::to_string(generation);
}

std::string GenerationPath()
{
    return platform::JoinPath(platform::StateFolder(), kJournalGenerationFileName);
}

// Guards the three numbers below; the function named Locked expects it to be held.
std::mutex g_GenerationLock;
// As its file gave it; -1 until read.
long long g_Floor = -1;
// What new entries are sealed in, and the highest generation of an entry taken.
long long g_Current = 0;
long long g_Highest = 0;

void ReadGenerationLocked()
{
    if (g_Floor >= 0)
        return;
    // Set before the file is tried, so that it is read, and a failure logged, once only. No
    // generation is below 0, so every placed entry passes while the floor stays there.
    g_Floor = 0;
    std::string text;
    const platform::ReadResult read = platform::ReadWholeFile(GenerationPath(), text);
    if (read != platform::ReadResult::Absent) {
        // The file is written with a newline after the hex, which has to go before it is opened.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::string plain;
        long long value = 0;
        if (read == platform::ReadResult::Ok
            && g_CryptoKeyStore.OpenStateText(kGenerationPurpose, text, plain, kGenerationPurpose)
            && ReadNumber(plain, value))
            g_Floor = value;
        else
            GetTrafficLog().Log("Unable to read Journal Generation - %s - journal entries of every generation are taken",
                                GenerationPath().c_str());
    }
    g_Current = std::max(g_Current, g_Floor);
}

// Takes the lock itself, so it must not be called by code that holds it.
long long GenerationFloor()
{
    std::lock_guard<std::mutex> guard(g_GenerationLock);
    ReadGenerationLocked();
    return g_Floor;
}

} // namespace

std::string SealJournalEntry(const char* journalName, long long id, const std::string& text)
{
    // Read once, so that the number in front and the one in the associated data agree even if the
    // generation advances meanwhile.
    const long long generation = JournalGeneration();
    std::string hex;
    if (!g_CryptoKeyStore.SealStateText(journalName, text, hex, Associated(journalName, id, generation)))
        return "";
    return kPlacedMark + std::to_string(generation) + ":" + hex;
}

// Only reads the number in front, as 4 in "G4:" followed by hex; it does not open the entry, so
// the number is a claim until OpenJournalEntry succeeds.
long long JournalEntryGeneration(const std::string& entry)
{
    long long generation = 0;
    const std::size_t colon = entry.find(':');
    if (entry.empty() || entry[0] != kPlacedMark || colon == std::string::npos
        || !ReadNumber(entry.substr(1, colon - 1), generation))
        return 0;
    return generation;
}

EJournalEntry OpenJournalEntry(const char* journalName, long long id, const std::string& entry, std::string& text)
{
    text.clear();
    if (entry.empty())
        return EJournalEntry::kUnreadable;
    if (entry[0] == kPlacedMark) {
        const std::size_t colon = entry.find(':');
        long long generation = 0;
        // The number in front is in clear but also part of the associated data, so an entry given
        // another number does not open.
        if (colon == std::string::npos || !ReadNumber(entry.substr(1, colon - 1), generation)
            || !g_CryptoKeyStore.OpenStateText(journalName, entry.substr(colon + 1), text,
                                               Associated(journalName, id, generation))) {
            text.clear();
            return EJournalEntry::kUnreadable;
        }
        std::lock_guard<std::mutex> guard(g_GenerationLock);
        ReadGenerationLocked();
        // With a floor of 5, an entry of generation 4 is an earlier one, though its text stays set
        // for the caller, while 5 and 6 are current. An entry above the floor arises when the
        // journals were rewritten but the generation file was not.
        if (generation < g_Floor)
            return EJournalEntry::kEarlierGeneration;
        // Remembered so that the next advance goes beyond every entry taken, even one ahead of the
        // generation file.
        g_Highest = std::max(g_Highest, generation);
        return EJournalEntry::kCurrent;
    }
    // The older forms carry no place, so neither the id nor the generation can be checked here.
    const bool opened = entry[0] == kSealedMark ? g_CryptoKeyStore.OpenStateText(journalName, entry.substr(1), text)
                                                : g_CryptoKeyStore.DecryptFromHex(entry, text);
    if (!opened) {
        text.clear();
        return EJournalEntry::kUnreadable;
    }
    // Once the journals keep a generation, every entry they wrote is of the present form.
    return GenerationFloor() > 0 ? EJournalEntry::kEarlierGeneration : EJournalEntry::kEarlierForm;
}

std::string JournalEntryDetails(const CTransactionRecord& record)
{
    return "Acct:" + record.m_AcctNo.substr(0, 4) + "XXX... PurchAmt:" + record.m_Purchase + " RefNo:" + record.m_RefNo
        + " from " + record.m_ConnectionLabel;
}

long long JournalGeneration()
{
    std::lock_guard<std::mutex> guard(g_GenerationLock);
    ReadGenerationLocked();
    return g_Current;
}

bool AdvanceJournalGeneration(const std::function<bool()>& rewrite)
{
    // Without the key store's keys (a start that failed before them) nothing can be
    // sealed, and the journals are left as they are.
    std::string hex;
    // A trial seal, made before any number changes.
    if (!g_CryptoKeyStore.SealStateText(kGenerationPurpose, "", hex, kGenerationPurpose))
        return false;
    long long next = 0;
    {
        std::lock_guard<std::mutex> guard(g_GenerationLock);
        ReadGenerationLocked();
        // With a current number of 5, an entry seen at 6 and a floor of 5, the next is 7.
        next = std::max({g_Current, g_Highest, g_Floor}) + 1;
        // Raised before the rewrite, because SealJournalEntry takes its generation from here. The
        // lock is released first: sealing takes it again, and a std::mutex cannot be locked twice
        // by one thread.
        g_Current = next;
    }
    // After a failure the floor stays, so entries under the old and the new number both still open
    // as current; a later advance goes one higher.
    if (!rewrite()) {
        GetTrafficLog().Log("Journal Generation stays at %lld: the journals could not both be written", next - 1);
        return false;
    }
    // Written only after the journals: the other way round, a crash in between would leave live
    // entries below the floor.
    const std::string path = GenerationPath();
    if (!g_CryptoKeyStore.SealStateText(kGenerationPurpose, std::to_string(next), hex, kGenerationPurpose)
        || !platform::WriteFileAtomic(path, hex + "\n", 0600)) {
        GetTrafficLog().Log("Unable to write Journal Generation - %s - a journal put back from a copy is not recognised",
                            path.c_str());
        return false;
    }
    std::lock_guard<std::mutex> guard(g_GenerationLock);
    // The larger is kept, in case another advance has meanwhile raised the floor further.
    g_Floor = std::max(g_Floor, next);
    return true;
}

void ForgetJournalGeneration()
{
    std::lock_guard<std::mutex> guard(g_GenerationLock);
    // Below zero, so the next use reads the file again.
    g_Floor = -1;
    g_Current = 0;
    g_Highest = 0;
}
