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
