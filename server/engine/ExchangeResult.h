#pragma once
// How one exchange with the Rezar host ended; the exchange gives it, the processing
// thread and the owner of the exchange act on it.

enum ExchangeResult : int {
    kNothingSent = 0,        // connect, handshake, certificate check or the send failed
    kFailedAfterSending = 1, // the request went out; no usable reply came back
    kReplyReceived = 2,
    kHostTimeout = 3,
    kHostCancel = 4,         // CAN CAN: the host refused the request
};

// What became of one try, finer than its result: whether the host ruled on it. Only
// a try the host answered, or whose reply time-out passed after the whole request
// went out, spends one of a reversal's attempts.
enum class ExchangeEnd : int {
    kNone = 0,           // no exchange ran (not dispatched)
    kAnswered,           // a reply, a refusal (CAN CAN) or a decline
    kHostError,          // the host sent something that is no usable reply
    kTimedOut,           // the reply time-out passed after the whole request went out
    kClosedWithoutReply, // the host closed the connection before a byte of a reply
    kNotReached,         // the connect, the handshake or the send of the request failed
    kCutByStop,          // our own stop ended the try
};
