// A lane's login message, read by a real POS client server on loopback: the input
// is sent as the lane's answer to the greeting, up to its first ETX. Where the input
// holds RS US with nothing between, the right challenge answer is put in between, so
// the reader's checks after the answer (client challenge, client/server password)
// are reached too. A first byte 'P' turns the client/server password (4242) on and is
// not sent.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "server/clients/CClientConnection.h"
#include "server/clients/CClientTcpServer.h"
#include "server/common/CDeploymentSettings.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/crypto/HexText.h"
#include "server/log/CTrafficLog.h"
#include "server/reversal/CExchangeOwner.h"
#include "shell/ProcessObjects.h"

namespace {

std::string g_Folder;

void CleanUp()
{
    g_CryptoKeyStore.Stop();
    std::error_code ec;
    std::filesystem::remove_all(g_Folder, ec);
}

bool SetParam(uint32_t number, const std::string& value)
{
    CParamSettings settings = g_ProtectedStore.GetParams();
    CParamMap map = settings.GetParamMap();
    CParamEntry* entry = map.Lookup(number);
    return entry != nullptr && entry->SetValue(value) && settings.SetParamMap(map) && g_ProtectedStore.SetParams(settings);
}

CClientTcpServer& Server()
{
    static CClientTcpServer* server = [] {
        g_Folder = (std::filesystem::temp_directory_path() / "kvtfuzzloginXXXXXX").string();
        if (::mkdtemp(g_Folder.data()) == nullptr)
            std::abort();
        // Nothing is logged: the log folder would be the fuzzer's working folder.
        GetTrafficLog().Stop();
        ::setenv("KVT_STATE_DIR", (g_Folder + "/state").c_str(), 1);
        // Throwaway key texts; masks of zeros leave them as they are.
        const std::string texts[][2] = {
            {"TRIPLE_DES_KEY_TEXT", "Fuzz-Login-Triple-DES-Text"}, {"TRIPLE_DES_KEY_LITERAL", "0123456789"},
            {"LOGIN_KEY_TEXT", "Fuzz-Login-Key"},                  {"SERVICE_KEY_TEXT", "Fuzz-Login-Service"},
        };
        for (const auto& [name, text] : texts) {
            g_DeploymentSettings.SetKey(name, text);
            if (name.size() > 5 && name.compare(name.size() - 5, 5, "_TEXT") == 0)
                g_DeploymentSettings.SetKey(name.substr(0, name.size() - 5) + "_MASK", std::string(2 * text.size(), '0'));
        }
        g_DeploymentSettings.SetKey("KEY_EVEN_ADDEND", "2");
        g_DeploymentSettings.SetKey("KEY_ODD_ADDEND", "4");
        g_DeploymentSettings.SetKey("KEY_ZERO_REPLACEMENT", "1");
        // Without it the store keeps no client/server password and that path goes untried.
        g_DeploymentSettings.SetKey(kParamStoreSecretKey, "Fuzz-Login-Param-Store-Secret");
        std::atexit(CleanUp);
        if (!g_ProtectedStore.LoadParams() || !g_ProtectedStore.LoadInstallationRandom() || !g_CryptoKeyStore.Start())
            std::abort();
        CClientServerLimits limits;
        limits.m_Port = 0;
        limits.m_BindAddress = "127.0.0.1";
        limits.m_LoginTimeLimitMs = 2000;
        limits.m_DrainLimitSeconds = 1;
        limits.m_DrainStepMs = 10;
        static CClientTcpServer started(g_ServerContext, g_ExchangeOwner, limits);
        if (started.Start() != 0)
            std::abort();
        return &started;
    }();
    return *server;
}

// Reads until the text holds `until` (or, with until 0, until the server closes).
bool ReadUntil(int fd, char until, std::string& text, int timeoutMs)
{
    const uint64_t deadline = platform::TickCount() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        if (until != 0 && text.find(until) != std::string::npos)
            return true;
        const uint64_t now = platform::TickCount();
        if (now >= deadline)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline - now)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return until == 0;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// The answer the server expects: its challenge (the hex after the greeting's last
// RS) under the login key.
std::string ChallengeAnswer(const std::string& greeting)
{
    const size_t rs = greeting.rfind('\x1e');
    const size_t us = greeting.find('\x1f', rs == std::string::npos ? 0 : rs);
    if (rs == std::string::npos || us == std::string::npos || us - rs - 1 != 2 * CClientConnection::kChallengeSize)
        return {};
    unsigned char block[CClientConnection::kChallengeSize];
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = HexPairToByte(greeting.data() + rs + 1 + 2 * i);
    size_t length = sizeof block;
    if (!g_CryptoKeyStore.EncryptLoginBlock(block, length, sizeof block))
        return {};
    return BytesToHex(length, block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CClientTcpServer& server = Server();
    std::string login(reinterpret_cast<const char*>(data), size);
    const bool withPassword = !login.empty() && login[0] == 'P';
    if (withPassword)
        login.erase(0, 1);
    const size_t etx = login.find('\x03');
    if (etx != std::string::npos)
        login.resize(etx + 1);
    if (!SetParam(kParamUseClientServerPassword, withPassword ? "Y" : "N") || !SetParam(kParamClientServerPassword, "4242"))
        std::abort();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.ListeningPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    std::string greeting;
    if (!ReadUntil(fd, '\x03', greeting, 5000))
        std::abort(); // no greeting: the server is stuck
    const size_t slot = login.find("\x1e\x1f");
    if (slot != std::string::npos)
        login.insert(slot + 1, ChallengeAnswer(greeting));
    (void)::send(fd, login.data(), login.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The reader must answer and close whatever it got, well within its time limit.
    std::string rest;
    if (!ReadUntil(fd, 0, rest, 8000))
        std::abort();
    ::close(fd);
    return 0;
}
