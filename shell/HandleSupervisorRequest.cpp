/*
 * Answers one text request with one NUL-terminated text in the caller's buffer.
 * HandleSupervisorRequest checks the prefix, chooses the answer by exact verb and lets WriteReply
 * cut it to the buffer. An unknown verb, a null list or an unset snapshot function leaves the
 * reply empty. The process id functions only build the pipe's name and take no part in answering.
 */
#include "shell/HandleSupervisorRequest.h"

#include <atomic>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "server/log/CTrafficLog.h"
#include "server/log/ControlBytes.h"
#include "shell/CTrafficList.h"

namespace {

// Atomic because it may be set on one thread and read on the serving thread.
std::atomic<SettingsFormSnapshotFunction> g_SettingsFormSnapshot{nullptr};

void WriteReply(const std::string& text, char* reply, std::size_t capacity)
{
    // Needs a capacity of at least 1, since 0 - 1 would wrap to a huge size;
    // HandleSupervisorRequest turns 0 away first. A capacity of 8 takes 7 bytes and the NUL.
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(reply, text.data(), n);
    reply[n] = '\0';
}

// The folder the traffic log really writes to, as a full path.
std::string LogLocation()
{
    std::string folder = GetTrafficLog().Folder();
    if (!folder.empty() && folder[0] == '/')
        return folder;
    std::vector<char> cwd(4096);
    // Fails when the path does not fit the buffer, among other causes; the empty result then
    // leaves the reply empty.
    if (::getcwd(cwd.data(), cwd.size()) == nullptr)
        return std::string();
    std::string base = cwd.data();
    // The root folder already ends in a slash and must not get a second one.
    if (base.empty() || base.back() != '/')
        base += '/';
    return base + folder;
}

// Whole rows only, top first, joined by US, never ending with one, shorter than capacity.
std::string ViewText(const CTrafficList& list, std::size_t capacity)
{
    std::string out;
    std::size_t total = 0;
    for (const auto& row : list.Rows()) {
        if (!out.empty()) {
            // Separators count towards the total too. Rows "abcd" and "efgh" need 4 + 1 + 4 = 9,
            // so both fit a capacity of 10, while 9 leaves no room for the NUL and yields "abcd".
            if (++total >= capacity)
                break;
            out += kUS;
        }
        total += row.size();
        if (total >= capacity) {
            // The separator went in before the row was found too long, so it is taken back.
            if (!out.empty() && out.back() == kUS)
                out.pop_back();
            break;
        }
        out += row;
    }
    return out;
}

} // namespace

void ProcessIdToLetters(std::int32_t processId, char* out)
{
    static constexpr char kLetters[] = "ABCDEFGHIJ";
    // Widened first: the magnitude of the lowest id does not fit its own type.
    std::int64_t value = processId < 0 ? -static_cast<std::int64_t>(processId) : processId;
    int n = 0;
    // The body runs at least once, so 0 gives "A"; 1234 gives "EDCB".
    do {
        out[n++] = kLetters[value % 10];
        value /= 10;
    } while (value != 0);
    out[n] = '\0';
}

std::string SupervisorPipeName(std::int32_t processId)
{
    char letters[12] = {};
    ProcessIdToLetters(processId, letters);
    return std::string(letters) + kPipeNameSuffix;
}

void SetSettingsFormSnapshot(SettingsFormSnapshotFunction snapshot)
{
    g_SettingsFormSnapshot = snapshot;
}

void HandleSupervisorRequest(void* userContext, const char* request, char* reply, std::size_t replyCapacity)
{
    if (request == nullptr || reply == nullptr || replyCapacity == 0)
        return;
    reply[0] = '\0';
    static const std::string prefix = std::string("COMMAND") + kRS;
    const std::string text = request;
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size())
        return;
    const std::string verb = text.substr(prefix.size());
    const auto* list = static_cast<const CTrafficList*>(userContext);
    try {
        if (verb == "APP NAME") {
            WriteReply(kSupervisorAppName, reply, replyCapacity);
        } else if (verb == "APP CAPTION") {
            if (list != nullptr)
                WriteReply(list->Caption(), reply, replyCapacity);
        } else if (verb == "APP SETTINGS FORM") {
            // Loaded once, so the pointer tested is the pointer called even if it is replaced
            // meanwhile.
            if (SettingsFormSnapshotFunction snapshot = g_SettingsFormSnapshot.load())
                WriteReply(snapshot(), reply, replyCapacity);
        } else if (verb == "APP LOG LOCATION") {
            const std::string folder = LogLocation();
            if (!folder.empty())
                WriteReply(folder, reply, replyCapacity);
        } else if (verb == "APP VIEW") {
            if (list != nullptr)
                WriteReply(ViewText(*list, replyCapacity), reply, replyCapacity);
        }
    } catch (...) {
        // Nothing may reach the engine; an answer that cannot be made is an empty one.
        reply[0] = '\0';
    }
}
