#pragma once
// Which folders of server/ each folder may include; a test holds every include of
// server/ to this table.
//
// From the bottom: log and common (the shutdown event, text and time helpers, the
// notice box) need only the platform layer; crypto and config hold the keys and the
// merchant parameters (they meet in the installation random value and the encrypted
// parameter store); engine builds the records and messages; net carries the TLS
// links and knows the host's reply frame only through the engine; queue holds the
// tables of records. reversal owns every exchange that may move money and its
// journals; host and clients sit on top and report outcomes to it. Nothing in
// server/ includes shell/ or utility/: the shell builds on the server, not the
// other way round.

#include <array>
#include <string_view>

struct CLayerRule {
    std::string_view folder;
    // The server/ folders it may include besides its own; platform/ is open to all.
    std::string_view mayInclude;
};

inline constexpr std::array<CLayerRule, 10> kServerLayers{{
    {"log", ""},
    {"common", "log"},
    {"crypto", "common config log"},
    {"config", "common crypto log net"},
    {"engine", "common config crypto log"},
    {"net", "common engine"},
    {"queue", "common engine"},
    {"reversal", "common crypto engine log queue"},
    {"host", "common config engine log net queue reversal"},
    {"clients", "common config crypto engine log queue reversal"},
}};
