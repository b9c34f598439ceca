// The supervisor's side of the pipe, for tests and by hand: sends one request over
// the real socket and prints the answer.
//
//   supervisor_client [--pid PID | --name PIPE] [--uid UID] [--size N] VERB
//
// --pid names the pipe as the supervisor does for the server it started; --uid drops
// to that account first (root only); --size sends a request of N bytes instead of
// "COMMAND", RS, VERB. The answer goes to standard output as it came, with its rows
// (US) on lines of their own. Exit code 0: an answer came; 3: no connection; 4: the
// server closed the connection without an answer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/HandleSupervisorRequest.h"
#include "utility/qvPipeServer.h"

int main(int argc, char** argv)
{
    std::string pipe;
    std::string verb;
    long size = -1;
    long uid = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pid" && i + 1 < argc)
            pipe = SupervisorPipeName(static_cast<std::int32_t>(std::atol(argv[++i])));
        else if (a == "--name" && i + 1 < argc)
            pipe = argv[++i];
        else if (a == "--uid" && i + 1 < argc)
            uid = std::atol(argv[++i]);
        else if (a == "--size" && i + 1 < argc)
            size = std::atol(argv[++i]);
        else
            verb = a;
    }
    if (pipe.empty() || (verb.empty() && size < 0)) {
        std::fprintf(stderr, "usage: supervisor_client [--pid PID | --name PIPE] [--uid UID] [--size N] VERB\n");
        return 2;
    }
    const std::string path = qvPipeServer::SocketPath(qvString(pipe)).c_str();
    if (uid >= 0 && (::setresgid(static_cast<gid_t>(uid), static_cast<gid_t>(uid), static_cast<gid_t>(uid)) != 0 ||
                     ::setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0)) {
        std::perror("supervisor_client: cannot change the account");
        return 2;
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "supervisor_client: no connection to %s: %s\n", path.c_str(), std::strerror(errno));
        return 3;
    }
    const std::string request = size >= 0 ? std::string(static_cast<std::size_t>(size), 'x')
                                          : std::string("COMMAND\x1E") + verb;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        std::fprintf(stderr, "supervisor_client: send failed: %s\n", std::strerror(errno));
        return 4;
    }
    pollfd p{fd, POLLIN, 0};
    char reply[8192];
    const ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::recv(fd, reply, sizeof reply, 0) : -1;
    ::close(fd);
    if (n <= 0) {
        std::fprintf(stderr, "supervisor_client: no answer\n");
        return 4;
    }
    // The answer is a text with its terminator.
    std::string text(reply, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char& c : text) {
        if (c == '\x1F')
            c = '\n';
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
