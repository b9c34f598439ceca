// Replays what a hostile peer on the lanes' network can do to a server on this machine
// (127.0.0.1 only), bounded in sockets and time, and prints what it saw:
//
//     lane_attack idle  PORT [sockets=600] [seconds=30] [source=127.0.0.2 ...]
//     lane_attack burst PORT [requests=2000] [seconds=60] [source]
//     lane_attack flood PORT [attempts=100000] [seconds=30] [source=127.0.0.3]
//     lane_attack drip  PORT [lanes=250] [seconds=60] [source=127.2.0.1 ...]
//     lane_attack junk  PORT [-] [seconds=60] [source=127.0.0.2]
//     lane_attack deaf  PORT [-] [seconds=60] [source=127.0.0.2]
//
// idle holds sockets that never send, opening each again as the server closes it;
// burst logs one lane in and sends its Balance requests in one write; flood connects,
// sends one byte and closes, again and again; drip logs lanes in (one source address
// each, 127.2.0.1 up when none is given) that send a request a byte a second; junk
// logs one lane in that sends bare ETX without pause; deaf logs one lane in that sends
// Balance requests and never reads. The lanes of burst, drip, junk and deaf take
// their keys from the key settings in $KVT_CONFIG_DIR, as the server does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "tests/support/CLaneAttack.h"

namespace {

int Arg(int argc, char** argv, int at, int fallback)
{
    return argc > at ? std::atoi(argv[at]) : fallback;
}

void Print(const char* what, const CLaneAttack::Figures& f)
{
    if (!f.error.empty()) {
        std::fprintf(stderr, "lane_attack %s: %s\n", what, f.error.c_str());
        return;
    }
    std::printf("%s: opened %ld, closed by the server %ld, bytes sent %ld, bytes received %ld, frames %ld "
                "(acknowledged %ld, answers %ld, other %ld)\n",
                what, f.opened, f.closedByServer, f.bytesSent, f.bytesReceived, f.frames, f.acknowledged, f.answers,
                f.refusals);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: lane_attack idle|burst|flood|drip|junk|deaf PORT [count] [seconds] [source...]\n");
        return 2;
    }
    const std::string what = argv[1];
    const unsigned short port = static_cast<unsigned short>(std::atoi(argv[2]));
    CLaneAttack::RaiseOpenFileLimit();
    CLaneAttack attack(port);
    CLaneAttack::Figures figures;
    if (what == "idle") {
        std::vector<std::string> sources;
        for (int i = 5; i < argc; ++i)
            sources.push_back(argv[i]);
        if (sources.empty())
            sources.push_back("127.0.0.2");
        figures = attack.IdleConnections(Arg(argc, argv, 3, 600), Arg(argc, argv, 4, 30), sources);
        Print(what.c_str(), figures);
        return figures.error.empty() ? 0 : 1;
    }
    g_DeploymentSettings.Load(platform::ConfigFolder());
    if (what != "flood" && !g_DeploymentSettings.KeysLoaded()) {
        std::fprintf(stderr, "lane_attack: %s\n", g_DeploymentSettings.KeysError().c_str());
        return 1;
    }
    const std::string source = argc > 5 ? argv[5] : "127.0.0.2";
    if (what == "burst") {
        figures = attack.RequestBurst(Arg(argc, argv, 3, 2000), Arg(argc, argv, 4, 60), argc > 5 ? argv[5] : "");
    } else if (what == "drip") {
        std::vector<std::string> sources;
        for (int i = 5; i < argc; ++i)
            sources.push_back(argv[i]);
        const int lanes = Arg(argc, argv, 3, 250);
        for (int i = 0; argc <= 5 && i < lanes; ++i)
            sources.push_back("127.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        figures = attack.DrippedRequests(lanes, Arg(argc, argv, 4, 60), sources);
    } else if (what == "junk") {
        figures = attack.JunkAfterLogin(Arg(argc, argv, 4, 60), source);
    } else if (what == "deaf") {
        figures = attack.NeverReads(Arg(argc, argv, 4, 60), source);
    } else if (what == "flood") {
        figures = attack.OneByteFlood(Arg(argc, argv, 3, 100000), Arg(argc, argv, 4, 30),
                                      argc > 5 ? argv[5] : "127.0.0.3");
    } else {
        std::fprintf(stderr, "lane_attack: unknown load %s\n", what.c_str());
        return 2;
    }
    Print(what.c_str(), figures);
    return figures.error.empty() ? 0 : 1;
}
