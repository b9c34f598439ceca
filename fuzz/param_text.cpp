// The stored parameter text comes back from a file: whatever it holds, reading it
// must give a full set of valid values that is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CParamSettings settings;
    settings.Parse(text);
    if (!settings.IsFull() || settings.HoldsSeparator())
        std::abort();
    for (const auto& [number, entry] : settings.GetParamMap()) {
        if (!entry.GetAttributes().Validate(entry.GetValue()))
            std::abort();
    }
    const std::string stored = settings.Serialize();
    if (stored.size() > kParamTextMax)
        std::abort();
    CParamSettings back;
    if (!back.Parse(stored) || !ParamMapsEqual(settings.GetParamMap(), back.GetParamMap()))
        std::abort();
    return 0;
}
