// A reply of the online configuration service comes from the network: whatever it
// holds, reading it must not fail, and a parameter set it yields must be a full set
// of valid values keyed 0 to 12.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "server/config/COlmsReply.h"
#include "server/config/CParamReply.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"

namespace {

// The local table the reply is checked against: the defaults, in a private state folder.
bool LoadTable()
{
    char folder[] = "/tmp/kvtfuzzolmsXXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return false;
    static std::string made;
    made = folder;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    ::setenv("KVT_STATE_DIR", folder, 1);
    return g_ProtectedStore.LoadParams() && g_ProtectedStore.GetParams().IsFull();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool loaded = LoadTable();
    if (!loaded)
        std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);

    IsCompleteOlmsMessage(text);
    std::vector<std::string> lines;
    std::string body;
    SplitHeadersAndBody(text, lines, body);
    for (const auto& line : lines)
        if (line.empty() || line.find('\n') != std::string::npos)
            std::abort();
    if (IsContentLengthHeader(text) && ContentLengthValue(text) < 0)
        std::abort();

    COlmsReply reply;
    const bool parsed = reply.Parse(text);
    if (parsed != (!lines.empty() && !body.empty()) || (parsed && reply.GetBody() != body))
        std::abort();

    const std::string encoded = UrlEncode(text);
    if (encoded.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+%") !=
        std::string::npos)
        std::abort();

    CParamReply params;
    CParamMap target;
    if (params.Parse(parsed ? body : text, target)) {
        if (target.GetCount() != kParamCount || !params.GetServiceError().empty())
            std::abort();
        uint32_t expected = kFirstParam;
        for (const auto& [number, entry] : target) {
            if (number != expected++ || !entry.GetAttributes().Validate(entry.GetValue()) ||
                entry.GetValue().find(';') != std::string::npos)
                std::abort();
        }
    } else if (target.GetCount() != 0) {
        std::abort();
    }
    return 0;
}
