#include "server/log/LogMasking.h"

#include <vector>

namespace {

constexpr char kFS = '\x1c';
constexpr char kRS = '\x1e';
constexpr char kUS = '\x1f';

// Cuts every span from an opening byte through the next closing byte; an opening
// byte with no closing byte after it stays.
void CutSpans(std::string& line, char open, char close)
{
    size_t from = 0;
    for (;;) {
        const size_t start = line.find(open, from);
        if (start == std::string::npos)
            return;
        const size_t end = line.find(close, start + 1);
        if (end == std::string::npos)
            return;
        line.erase(start, end - start + 1);
        from = start;
    }
}

} // namespace

void MaskLogLine(std::string& line)
{
    size_t marker = line.find(std::string{kFS, '1'});
    if (marker == std::string::npos)
        marker = line.find(std::string{kFS, '2'});
    if (marker != std::string::npos) {
        size_t tail = line.find("sent to");
        if (tail == std::string::npos)
            tail = line.find("received from");
        if (tail != std::string::npos)
            line = line.substr(0, marker) + " Encrypted Msg ] " + line.substr(tail);
    }
    // Key blobs and challenge answers are cut from every line, framed or not.
    CutSpans(line, '\x11', '\x12');
    CutSpans(line, kRS, kUS);
}

std::string MaskRequestText(const std::string& request)
{
    // Fields are located on the clear text and their masks combined, so one key
    // text inside another field's value cannot shield anything.
    std::vector<bool> masked(request.size(), false);

    auto forEachField = [&](const std::string& key, auto&& maskField) {
        size_t at = 0;
        while ((at = request.find(key, at)) != std::string::npos) {
            const size_t start = at + key.size();
            size_t end = request.find(kFS, start);
            if (end == std::string::npos)
                end = request.size();
            maskField(start, end);
            at = start;
        }
    };

    forEachField("Track2=", [&](size_t start, size_t end) {
        size_t separator = request.find('=', start);
        if (separator == std::string::npos || separator > end)
            separator = end;
        const size_t keepFrom = separator - start >= 4 ? separator - 4 : start;
        for (size_t i = start; i < end; ++i) {
            if (request[i] == '=' || (i >= keepFrom && i < separator))
                continue;
            masked[i] = true;
        }
    });
    forEachField("AcctNo=", [&](size_t start, size_t end) {
        if (end - start <= 4)
            return;
        for (size_t i = start; i < end - 4; ++i)
            masked[i] = true;
    });
    for (const char* key : {"ExpDate=", "CVVData="}) {
        forEachField(key, [&](size_t start, size_t end) {
            for (size_t i = start; i < end; ++i)
                masked[i] = true;
        });
    }

    std::string out = request;
    for (size_t i = 0; i < out.size(); ++i) {
        if (masked[i])
            out[i] = 'X';
    }
    return out;
}
