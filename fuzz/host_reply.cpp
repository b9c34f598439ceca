// Host replies as the link hands them over: classified, then read into a record of
// every product kind and a TranCode chosen by the first byte.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/net/CHostReplyFrame.h"
#include "server/engine/CTransactionRecord.h"
#include "server/engine/TranCodes.h"
#include "server/log/CTrafficLog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The response log line would outlive each input on the writer's queue, which
    // libFuzzer takes for a leak; the logger has a target of its own.
    GetTrafficLog().Stop();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int kTranCodes[] = {
        TranCodeReversal,        TranCodePrePaidSale,      TranCodePrePaidBalance,
        TranCodePrePaidNoNSFSale, TranCodePrePaidVoidSale, TranCodeLoyaltyBalance,
        TranCodeLoyaltySubtract, TranCodeLoyaltyAdd,       TranCodeLoyaltyVoidSubtract,
    };
    const int tranCode = kTranCodes[data[0] % (sizeof kTranCodes / sizeof kTranCodes[0])];
    const int productKind = static_cast<int>(data[0] / 16 % 5) - 1; // -1 .. 3
    const char* bytes = reinterpret_cast<const char*>(data + 1);

    CHostReplyFrame frame(bytes, size - 1);

    CTransactionRecord record;
    record.m_Mode = CTransactionRecord::ModeParsedRequest;
    record.m_TranCode = tranCode;
    record.m_TranCodeName = TranCodeName(tranCode);
    record.m_ProductKind = productKind;
    record.m_AcctNo = record.m_HostAcctNo = "6001234567890123";
    record.m_Authorize = record.m_Purchase = "1000";
    record.m_RezarReply.assign(bytes, size - 1);
    record.ParseHostReply();
    if (record.GetResponseText().empty())
        __builtin_trap();
    return 0;
}
