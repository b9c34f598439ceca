// Date, time-of-day and statement texts over any bytes: parsing either succeeds with a
// valid value or throws qvException, never crashes; what parses prints and reads back.
// Input: one style byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utility/qvDate.h"
#include "utility/qvException.h"
#include "utility/qvTimeOfDay.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A refused text must leave the date unset. An accepted one must have valid parts, and its printed
// form must read back as the same date.
void Dates(const qvString& text, int style)
{
    qvDate date;
    try {
        date.Parse(text, style);
    } catch (const qvException&) {
        Check(!date.IsSet());
        return;
    }
    Check(date.IsSet());
    qvDateParts parts;
    date.GetParts(parts);
    qvDate::Validate(parts);
    // The round trip is tried for four-digit years alone.
    if (parts.Year >= 1000 && parts.Year <= 9999) {
        const qvDate back(date.ToString(), eDateIso8601);
        Check(back.Compare(date) == 0);
    }
    // Tries the styles 0 to 36 with varied arguments: s = 7 passes 7 and sets both flags. Results
    // are dropped, but an exception here escapes and fails the run.
    for (int s = 0; s <= 36; ++s)
        (void)date.Format(s, s % 9, '/', ':', qvString(" "), (s & 1) != 0, (s & 2) != 0);
    (void)date.FormatPattern(text);
    (void)date.DayOfWeek();
    (void)date.WeekOfYear();
}

void Times(const qvString& text)
{
    qvTimeOfDay time;
    const bool read = time.SetFromText(text);
    if (!read)
        Check(!time.IsSet());
    // Asks the object, not the return value, whether there is a time to check.
    if (time.IsSet()) {
        // The limit is 90060 s, beyond a day of 86400 s, so the round trip below is required just
        // up to kEndOfDay.
        Check(time.Seconds() >= 0 && time.Seconds() <= 24 * 3600 + 60 * 60 + 60);
        qvTimeOfDay back;
        back.SetFromText(time.ToText(true, false, ':'));
        if (time.Seconds() <= qvTimeOfDay::kEndOfDay)
            Check(back.Seconds() == time.Seconds());
    }
}

// qvException is an accepted outcome; another exception would escape and end the run.
void Statements(const qvString& text)
{
    try {
        (void)text.Evaluate();
    } catch (const qvException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Maps the byte to 0 to 36: 40 gives style 3.
    const int style = data[0] % 37;
    const qvString text(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    Dates(text, style);
    Times(text);
    Statements(text);
    return 0;
}
