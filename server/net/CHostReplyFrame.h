#pragma once
// One reply from the Rezar host as the link read it, with what kind of frame it is.

#include <cstddef>
#include <string>

class CHostReplyFrame {
public:
    enum {
        kEmpty = 0,
        kPartial = 1,
        kWaiting = 2,
        kComplete = 3,
        kEndOfSession = 4,
        kTimeout = 5,
        kCancel = 6,
    };

    // A host reply is capped like every other outside input; a longer one is no
    // frame at all.
    static constexpr std::size_t kTextMax = 32767;

    CHostReplyFrame(const char* bytes = nullptr, std::size_t length = 0);
    CHostReplyFrame(const CHostReplyFrame& other) = default;
    CHostReplyFrame& operator=(const CHostReplyFrame& other) = default;
    virtual ~CHostReplyFrame() = default;

    // Takes the bytes and classifies them; a length of 0 leaves the state alone.
    void Set(const char* bytes, std::size_t length);
    void Clear();

    // True when a reply needs no more bytes: a complete frame (STX..ETX, or exactly
    // CAN CAN), or a start that can never become one (also one beyond kTextMax).
    static bool IsFinished(const std::string& reply);

    // Read and written directly by the link and the exchange.
    std::string m_Text;
    int m_State = kEmpty;
};
