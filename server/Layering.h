#pragma once
// Which folders each folder of the product may include; a test holds every include of
// server/, shell/, utility/ and platform/ to this table, keeps Qt inside shell/ui/ and
// asserts that the rules form no cycle (the one file named at the end closes the only
// one, for the reason given there).
//
// From the bottom: platform/ wraps the operating system and includes nothing of the
// product; utility/ builds on it alone. In server/, log needs only the platform (it
// holds the control bytes, since its masking cuts log lines by them); common holds the
// shutdown event, text and time helpers and the notice box; crypto holds the keys (the
// installation random value the 3DES key ends with is handed to it where the process
// objects are made, since the parameter store keeps it); net carries the TLS links and
// the frame of a host reply as a link reads it; config holds the merchant parameters,
// their store (sealed with the at-rest cipher) and the OLMS download (over a TLS link,
// with the service key); engine builds the records and messages (a host request
// carries the stored credentials); queue holds the tables of records. reversal owns
// every exchange that may move money and its journals; host and clients sit on top and
// report outcomes to it. Nothing in server/ includes shell/ or utility/: the shell
// builds on the server, not the other way round. shell/ is the application's logic,
// Qt-free; shell/ui/ is the window over it and the only folder that may include Qt. The
// window asks the logic through its ports for what it shows and does; of the server it
// includes only the notice box, the run mode and the log's control bytes.

#include <array>
#include <string_view>

struct CLayerRule {
    std::string_view folder;
    // The folders it may include besides its own.
    std::string_view mayInclude;
};

inline constexpr std::array<CLayerRule, 14> kLayers{{
    {"platform", ""},
    {"utility", "platform"},
    {"server/log", "platform"},
    {"server/common", "platform server/log"},
    {"server/crypto", "platform server/common server/log"},
    {"server/net", "platform server/common server/log"},
    {"server/config", "platform server/common server/crypto server/log server/net"},
    {"server/engine", "platform server/common server/config server/crypto server/log"},
    {"server/queue", "platform server/common server/engine"},
    {"server/reversal", "platform server/common server/crypto server/engine server/log server/queue"},
    {"server/host", "platform server/common server/config server/engine server/log server/net server/queue server/reversal"},
    {"server/clients", "platform server/common server/config server/crypto server/engine server/log server/queue server/reversal"},
    {"shell", "platform utility server/log server/common server/crypto server/net server/config server/engine "
              "server/queue server/reversal server/host server/clients"},
    {"shell/ui", "platform utility server/log server/common shell"},
}};

// Single files allowed an include their folder's rule does not give, each with the
// reason the design needs it. Each one closes a cycle of folders, so it stays a file's
// exception and never becomes its folder's rule.
struct CLayerException {
    std::string_view file;
    std::string_view mayInclude;
    std::string_view reason;
};

inline constexpr std::array<CLayerException, 1> kLayerExceptions{{
    {"shell/main.cpp", "shell/ui",
     "the program's entry starts the operator window (unseen as a service); it is no part of "
     "the shell's logic, which the tests drive without a window"},
}};
