// Replays what a hostile peer on the lanes' network can do to a server on this machine
// (127.0.0.1 only), bounded in sockets and time, and prints what it saw:
//
//     lane_attack idle  PORT [sockets=600] [seconds=30] [source=127.0.0.2 ...]
//     lane_attack burst PORT [requests=2000] [seconds=60] [source]
//     lane_attack flood PORT [attempts=100000] [seconds=30] [source=127.0.0.3]
//     lane_attack drip  PORT [lanes=250] [seconds=60] [source=127.2.0.1 ...]
//     lane_attack junk  PORT [-] [seconds=60] [source=127.0.0.2]
//     lane_attack deaf  PORT [-] [seconds=60] [source=127.0.0.2]
//     lane_attack hold-cancel  PORT [lanes=200] [seconds=60] [source=127.5.0.1 ...]
//     lane_attack hold-balance PORT [lanes=200] [seconds=60] [source=127.6.0.1 ...]
//     lane_attack churn        PORT [lanes=300] [seconds=60] [source=127.7.0.1 ...]
//     lane_attack cancels      PORT [-] [seconds=60] [source=127.0.0.2]
//
// idle holds sockets that never send, opening each again as the server closes it;
// burst logs one lane in and sends its Balance requests in one write; flood connects,
// sends one byte and closes, again and again; drip logs lanes in (one source address
// each, 127.2.0.1 up when none is given) that send a request a byte a second; junk
// logs one lane in that sends bare ETX without pause; deaf logs one lane in that sends
// Balance requests and never reads; hold-cancel logs lanes in that send one cancel
// each and stay silent (50 source addresses when none are given), hold-balance lanes
// that send a Balance request a second (one address each), churn lanes that stay 1 to
// 1.5 s, drop and log in again (one address each); cancels logs one lane in that has a
// Balance request taken, then sends cancels with a 1,000-byte header without pause.
// Every load but idle and flood takes its keys from the key settings in
// $KVT_CONFIG_DIR, as the server does.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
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
        std::fprintf(stderr, "usage: lane_attack idle|burst|flood|drip|junk|deaf|hold-cancel|hold-balance|churn|cancels "
                             "PORT [count] [seconds] [source...]\n");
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
    const std::map<std::string, std::pair<CLaneAttack::Hold, int>> holds = {
        {"hold-cancel", {CLaneAttack::Hold::OneCancel, 200}},
        {"hold-balance", {CLaneAttack::Hold::BalanceEachSecond, 200}},
        {"churn", {CLaneAttack::Hold::LogInAndDrop, 300}},
    };
    if (what == "drip" || holds.count(what) != 0) {
        const int lanes = Arg(argc, argv, 3, what == "drip" ? 250 : holds.at(what).second);
        const int net = what == "drip" ? 2 : what == "hold-cancel" ? 5 : what == "hold-balance" ? 6 : 7;
        const int addresses = what == "hold-cancel" ? 50 : lanes;
        std::vector<std::string> sources(argv + std::min(argc, 5), argv + argc);
        for (int i = 0; sources.empty() && i < addresses; ++i)
            sources.push_back("127." + std::to_string(net) + "." + std::to_string(i / 250) + "." +
                              std::to_string(i % 250 + 1));
        figures = what == "drip" ? attack.DrippedRequests(lanes, Arg(argc, argv, 4, 60), sources)
                                 : attack.Holders(lanes, Arg(argc, argv, 4, 60), sources, holds.at(what).first);
    } else if (what == "cancels") {
        figures = attack.CancelFlood(Arg(argc, argv, 4, 60), source);
    } else if (what == "burst") {
        figures = attack.RequestBurst(Arg(argc, argv, 3, 2000), Arg(argc, argv, 4, 60), argc > 5 ? argv[5] : "");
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
