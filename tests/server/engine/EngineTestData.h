#pragma once
// Plaintext requests as a lane writes them, for the engine's tests.

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "server/engine/CTransactionRecord.h"
#include "tests/support/CTestEngineSetup.h"

#define STX "\x02"
#define ETX "\x03"
#define FS "\x1C"

// The process's started key store and lane keys (set up once for the program).
const CTestEngineSetup& EngineSetup();

// Puts the standard Rezar credentials back before each test.
class RezarCredentialsFixture : public testing::Test {
protected:
    void SetUp() override;
    void SetCredentials(const std::string& user, const std::string& password);
};

inline std::string JoinItems(std::initializer_list<std::string> items)
{
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty())
            text += '\x1C';
        text += item;
    }
    return text;
}

// A record whose plaintext went through the common and product checks, as after a
// successful decryption.
inline CTransactionRecord ParsedRecord(const std::string& plaintext, const std::string& header = "HDR")
{
    CTransactionRecord record;
    record.m_Header = header;
    record.m_RequestText = plaintext;
    record.m_Mode = CTransactionRecord::ModeParsedRequest;
    record.ParseRequest();
    return record;
}

inline std::string PrePaidSaleItems()
{
    return JoinItems({"TStream=Transaction", "MerchantID=M100", "TerminalID=07", "OperatorID=12",
                      "TranType=PrePaid", "TranCode=Sale", "InvoiceNo=INV9", "RefNo=R55",
                      "AcctNo=6001234567890123", "ExpDate=1229", "Purchase=10.00"});
}
