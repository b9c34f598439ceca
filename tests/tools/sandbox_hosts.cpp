// The outside world of a sandboxed server on loopback: the test OLMS, serving
// merchant parameters that point at the Rezar test host, and that host, which keeps
// the books of its cards (the sandbox card starts with 100.00). Both use a test CA made at start; the CA file and the two
// ports are written into the folder given, then the program serves until stopped.
//
//     sandbox_hosts <folder>     (key settings from $KVT_CONFIG_DIR/keys.conf)
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "tests/support/CLedgerHost.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestOlms.h"

namespace {

// The card the sandbox's sample Sale uses.
const char* const kSandboxCard = "6006491234567890";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sandbox_hosts <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    g_DeploymentSettings.Load(platform::ConfigFolder());
    if (!g_DeploymentSettings.KeysLoaded()) {
        std::fprintf(stderr, "sandbox_hosts: %s\n", g_DeploymentSettings.KeysError().c_str());
        return 1;
    }

    const CTestCertificates& certificates = CTestCertificates::Shared();
    // The Rezar credentials the test OLMS serves as parameters 1 and 2.
    const std::vector<std::string> served = CTestOlms::Values(CTestOlms::GoodItems());
    CLedgerHost rezar(certificates.Valid(), served[1], served[2]);
    rezar.SetBalance(kSandboxCard, 10000);
    if (!rezar.Start()) {
        std::fprintf(stderr, "sandbox_hosts: the Rezar host did not start\n");
        return 1;
    }
    CTestOlms olms(certificates.Valid());
    // Parameter 7 "N": the server tries its Rezar host at start-up.
    std::vector<CTestOlms::Item> items = CTestOlms::GoodItems("localhost", rezar.Port());
    items[7].value = "P|YN1|0|0|N";
    olms.SetItems(items);
    if (!olms.Start()) {
        std::fprintf(stderr, "sandbox_hosts: the test OLMS did not start\n");
        return 1;
    }

    const std::string ports = "OLMS_PORT=" + std::to_string(olms.Port()) + "\nREZAR_PORT=" +
                              std::to_string(rezar.Port()) + "\n";
    if (!platform::WriteFileAtomic(folder + "/test-ca.pem", certificates.Ca().CertificatePem()) ||
        !platform::WriteFileAtomic(folder + "/hosts.env", ports)) {
        std::fprintf(stderr, "sandbox_hosts: cannot write into %s\n", folder.c_str());
        return 1;
    }
    std::printf("test OLMS on 127.0.0.1:%d, Rezar host on 127.0.0.1:%d\n", olms.Port(), rezar.Port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop, &received);
    olms.Stop();
    rezar.Stop();
    return 0;
}
