#pragma once
// Sets TZ for the life of the object (a POSIX rule needs no zone database) and puts the
// previous setting back afterwards.

#include <optional>

#include "CScopedEnvironment.h"

class CScopedTimeZone {
public:
    explicit CScopedTimeZone(const char* zone);
    ~CScopedTimeZone();
    CScopedTimeZone(const CScopedTimeZone&) = delete;
    CScopedTimeZone& operator=(const CScopedTimeZone&) = delete;

    // Central Europe: UTC+1, summer time UTC+2 from the last Sunday of March to the last
    // Sunday of October.
    static constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

private:
    std::optional<CScopedEnvironment> m_Zone;
};
