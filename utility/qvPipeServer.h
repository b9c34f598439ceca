#pragma once
// A local request/reply server on one thread. Each client message is one request that
// gets exactly one call of the request callback and exactly one reply message.
// On this platform a pipe is an AF_UNIX sequenced-packet socket in a private (0700)
// folder; message boundaries are kept as a message-mode pipe keeps them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utility/qvString.h"

namespace platform {
class Event;
}

// request is NUL-terminated; reply is empty on entry and takes a NUL-terminated text
// of at most replyCapacity - 1 characters.
using PipeRequestCallback = void (*)(void* userContext, const char* request, char* reply,
                                     std::size_t replyCapacity);

class qvPipeServer;

struct qvPipeConnection {
    static constexpr std::size_t kBufferSize = 4096;

    int m_Socket = -1;
    // One byte more than a request may hold, so a full request is still a terminated text.
    char m_Request[kBufferSize + 1] = {};
    char m_Reply[kBufferSize] = {};
    std::size_t m_ExpectedWriteSize = 0;
    bool m_Writing = false;
    void* m_UserContext = nullptr;
    qvPipeServer* m_Owner = nullptr;
    PipeRequestCallback m_Callback = nullptr;
};

class qvPipeServer {
public:
    static constexpr std::uint32_t kDefaultTimeoutMs = 2000;

    // stopEvent stays the caller's; the engine only waits on it.
    qvPipeServer(platform::Event* stopEvent, const qvString& pipeName, bool restrictAccess);
    ~qvPipeServer();
    qvPipeServer(const qvPipeServer&) = delete;
    qvPipeServer& operator=(const qvPipeServer&) = delete;

    void SetTimeout(std::uint32_t milliseconds) { m_Timeout = milliseconds; }
    void SetRestrictAccess(bool restrict) { m_RestrictAccess = restrict; }
    void SetUserContext(void* context) { m_UserContext = context; }
    void SetCallback(PipeRequestCallback callback) { m_Callback = callback; }

    // Serves until the stop event is set; true after an orderly stop, false at once when
    // there is no stop event (or it has no descriptor), the socket path does not fit a
    // socket address, or the pipe folder cannot be made private.
    bool Run();

    // The private folder of the pipes: $KVT_PIPE_DIR, else $XDG_RUNTIME_DIR/corvanta-pipes,
    // else /tmp/corvanta-pipes-<uid>.
    static qvString PipeFolder();
    // The socket a client connects to for a pipe name. The name is cut as a pipe's full
    // name is cut to 255 characters; a '/' in the name becomes '_' so the socket stays
    // inside the folder. The path is never cut to fit a socket address: Run refuses it.
    static qvString SocketPath(const qvString& pipeName);

private:
    bool PipeCreateInstance();
    void PipeConnectInstance();
    void PipeWriteCompleted(int errorCode, std::size_t bytesTransferred, qvPipeConnection* record);
    void PipeReadCompleted(qvPipeConnection* record);
    void PipeSendReply(qvPipeConnection* record);
    void PipeCloseConnection(qvPipeConnection* record);
    void CloseInstance();
    bool PeerAdmitted(int socket) const;

    platform::Event* m_StopEvent;
    bool m_RestrictAccess;
    std::uint32_t m_Timeout = kDefaultTimeoutMs;
    qvString m_PipeName;
    void* m_UserContext = nullptr;
    qvPipeConnection* m_LatestConnection = nullptr;
    PipeRequestCallback m_Callback = nullptr;

    std::vector<qvPipeConnection*> m_Connections;
    int m_Listener = -1;
    qvString m_SocketPath;
    // The file the listener was bound to, so that only that one is ever unlinked.
    std::uint64_t m_BoundDevice = 0;
    std::uint64_t m_BoundInode = 0;
};
