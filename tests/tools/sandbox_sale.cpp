// Sends one prepaid Sale from the test lane to a sandboxed server and prints the XML
// answer (or the plain text of an error frame). The lane's keys come from the key
// settings in $KVT_CONFIG_DIR, the same the server reads.
//
//     sandbox_sale [port]        (port 9100 unless given)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "tests/support/CTestLane.h"

namespace {

// The card the sandbox's Rezar test host holds 100.00 on.
const char* const kSandboxCard = "6006491234567890";
constexpr int kAnswerWaitMs = 60000;

std::string SaleRequestText()
{
    const std::string fs(1, '\x1C');
    return "TStream=Transaction" + fs + "MerchantID=123456" + fs + "TranType=PrePaid" + fs + "TranCode=Sale" + fs +
           "InvoiceNo=101" + fs + "RefNo=201" + fs + "AcctNo=" + kSandboxCard + fs + "ExpDate=1229" + fs +
           "Purchase=10.50";
}

} // namespace

int main(int argc, char** argv)
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 9100;
    g_DeploymentSettings.Load(platform::ConfigFolder());
    if (!g_DeploymentSettings.KeysLoaded()) {
        std::fprintf(stderr, "sandbox_sale: %s\n", g_DeploymentSettings.KeysError().c_str());
        return 1;
    }
    CTestLane lane;
    if (!lane.Connect(static_cast<unsigned short>(port))) {
        std::fprintf(stderr, "sandbox_sale: no server on port %d\n", port);
        return 1;
    }
    if (!lane.LogIn()) {
        std::fprintf(stderr, "sandbox_sale: login failed: %s\n", lane.Error().c_str());
        return 1;
    }
    if (!lane.Send(lane.EncryptedRequest("Lane1-0001", SaleRequestText()))) {
        std::fprintf(stderr, "sandbox_sale: the request was not sent\n");
        return 1;
    }
    // The acknowledgement first, then the answer.
    for (;;) {
        const CLaneFrame frame = lane.NextFrame(kAnswerWaitMs);
        if (!frame.valid) {
            std::fprintf(stderr, "sandbox_sale: no answer within %d s\n", kAnswerWaitMs / 1000);
            return 1;
        }
        if (frame.flag == '2') {
            std::printf("%s\n", lane.DecryptResponse(frame).c_str());
            return 0;
        }
        if (frame.text.find("Queued:") == std::string::npos) {
            std::printf("%s\n", frame.text.c_str());
            return 0;
        }
    }
}
