// A lane's request bytes, twice: as a whole envelope through SetRequest, and as the
// plaintext a decrypted envelope would carry, through the item parser, the product
// checks and, when they pass, the host message and the error reply.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/engine/CTransactionRecord.h"
#include "server/engine/TranCodes.h"

namespace {

// How many FS the host message of a TranCode has; a request field that added one
// would have added a field to the host message.
int FieldSeparators(int tranCode)
{
    switch (tranCode) {
    case TranCodePrePaidBalance: return 4;
    case TranCodePrePaidVoidIssue:
    case TranCodePrePaidVoidSale:
    case TranCodePrePaidVoidReturn:
    case TranCodePrePaidVoidReload: return 7;
    case TranCodeLoyaltyBalance: return 4;
    case TranCodeLoyaltySubtract: return 6;
    case TranCodeLoyaltyVoidSubtract: return 9;
    case TranCodeLoyaltyIssue:
    case TranCodeLoyaltyAdd:
    case TranCodeLoyaltyVoidIssue:
    case TranCodeLoyaltyVoidAdd: return 8;
    default: return 6; // the other prepaid TranCodes
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    CTransactionRecord envelope;
    envelope.SetRequest(input);
    if (envelope.m_Mode == CTransactionRecord::ModeParsedRequest && envelope.m_TranCode == 0)
        __builtin_trap();
    if (envelope.m_Mode == CTransactionRecord::ModeErrorReply) {
        std::string reply;
        envelope.BuildErrorReply(reply);
        if (reply.empty())
            __builtin_trap();
    }

    CTransactionRecord plain;
    plain.m_Mode = CTransactionRecord::ModeParsedRequest;
    plain.m_RequestText = input;
    plain.ParseRequest();
    if (plain.m_Mode == CTransactionRecord::ModeParsedRequest) {
        if (!plain.BuildHostRequest())
            __builtin_trap();
        // One frame with the fields of its template: nothing from the request may end
        // the frame early or add a field.
        const std::string& message = plain.m_RezarRequest;
        if (message.size() < 2 || message.front() != '\x02' || message.back() != '\x03')
            __builtin_trap();
        int separators = 0;
        for (size_t i = 1; i + 1 < message.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(message[i]);
            if (c == 0x1C)
                ++separators;
            else if (c < 0x20)
                __builtin_trap();
        }
        if (separators != FieldSeparators(plain.m_TranCode))
            __builtin_trap();
    } else {
        std::string reply;
        plain.BuildErrorReply(reply);
    }
    return 0;
}
