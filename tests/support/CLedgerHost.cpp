/*
 * Plays a payment host that keeps real books and misbehaves on purpose. For each connection Serve
 * draws a fault from the weights, reads one request, books it through Process where the fault
 * allows, and then answers, delays or breaks off. Tests may call Process directly and skip the
 * network. ProcessLocked checks the frame, splits it into fields and handles reversals, balance
 * inquiries, prepaid and loyalty in that order. Books, weights and counters are shared under one
 * lock, which the public calls take and the locked part expects to be held.
 */
#include "CLedgerHost.h"

#include <cstdio>

namespace {

const char kStx = '\x02';
const char kEtx = '\x03';
const char kFs = '\x1c';

// Indexed by the value of ELedgerFault, so the order here must follow the enum.
const char* const kFaultNames[kLedgerFaultKinds] = {
    "answer at once", "answer late", "apply and close", "close mid-reply",
    "garbage", "refuse handshake", "cancel",
};

// Turns neighbouring inputs into unrelated outputs, yet gives the same output for the same input,
// so a run can be repeated. Unsigned overflow wraps by definition and is part of the mixing.
uint64_t SplitMix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Empty text is not a number here; callers that allow an empty field test for it themselves.
bool AllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "12.34", "-0.05", ".05": what the server writes for an amount.
bool ParseAmount(const std::string& text, int64_t& cents)
{
    std::string work = text;
    bool negative = false;
    if (!work.empty() && work[0] == '-') {
        negative = true;
        work.erase(0, 1);
    }
    const std::size_t point = work.find('.');
    // Exactly two decimals are required: in "12.34" the size is 5 and the point is at 2, and 5 - 2
    // = 3. The limit of 12 characters leaves at most 9 digits before the point, so the conversion
    // below cannot overflow. On failure cents is left untouched.
    if (point == std::string::npos || work.size() - point != 3 || work.size() > 12)
        return false;
    const std::string whole = work.substr(0, point);
    const std::string decimals = work.substr(point + 1);
    if ((!whole.empty() && !AllDigits(whole)) || !AllDigits(decimals))
        return false;
    cents = (whole.empty() ? 0 : std::stoll(whole)) * 100 + std::stoll(decimals);
    if (negative)
        cents = -cents;
    return true;
}

bool ParseCount(const std::string& text, int64_t& value)
{
    // An empty count means zero, as the server may leave the field out.
    if (text.empty()) {
        value = 0;
        return true;
    }
    if (!AllDigits(text) || text.size() > 12)
        return false;
    value = std::stoll(text);
    return true;
}

std::string AmountText(int64_t cents)
{
    // The sign is written separately because -5 / 100 is 0 and would lose it; -5 becomes "-0.05".
    const bool negative = cents < 0;
    const int64_t magnitude = negative ? -cents : cents;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%lld.%02lld", negative ? "-" : "", static_cast<long long>(magnitude / 100),
                  static_cast<long long>(magnitude % 100));
    return buffer;
}

std::string BlankCardDigits(const std::string& text)
{
    std::string out = text;
    std::size_t i = 0;
    while (i < out.size()) {
        std::size_t j = i;
        while (j < out.size() && out[j] >= '0' && out[j] <= '9')
            ++j;
        // Runs of seven or more digits are blanked, which covers card numbers but leaves codes and
        // short amounts readable. The length stays the same, so the text can still be compared
        // with the request.
        if (j - i >= 7)
            out.replace(i, j - i, j - i, '#');
        i = j == i ? i + 1 : j;
    }
    // Frame marks and separators would be invisible in a test's output, so they are shown as bars.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '|';
    return out;
}

const char* const kExpiry = "1230";

} // namespace

const char* LedgerFaultName(ELedgerFault fault)
{
    const int index = static_cast<int>(fault);
    return index >= 0 && index < kLedgerFaultKinds ? kFaultNames[index] : "?";
}

bool LedgerFaultApplies(ELedgerFault fault)
{
    // For these two the request is never booked. With the others the money has moved, even if the
    // client never gets a readable answer.
    return fault != ELedgerFault::kRefuseHandshake && fault != ELedgerFault::kCancel;
}

CLedgerHost::CLedgerHost(const CTestCertificate& certificate, std::string userId, std::string password)
    : m_Host(certificate)
    , m_UserId(std::move(userId))
    , m_Password(std::move(password))
{
}

CLedgerHost::~CLedgerHost()
{
    // The handlers given to m_Host use this object, so they have to be stopped before its members
    // go.
    Stop();
}

void CLedgerHost::SetFaultWeights(const std::array<int, kLedgerFaultKinds>& weights)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Weights = weights;
}

ELedgerFault CLedgerHost::FaultFor(int connection) const
{
    // The weights change while connections are served (the host heals for the drain).
    std::array<int, kLedgerFaultKinds> weights;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        weights = m_Weights;
    }
    int total = 0;
    for (int w : weights)
        total += w > 0 ? w : 0;
    if (total == 0)
        return ELedgerFault::kAnswerAtOnce;
    // The draw depends on seed, connection number and weights alone, not on timing. Example:
    // weights 3, 0, 1 and then zeros give a total of 4. Draws 0 to 2 pick the first kind; draw 3
    // becomes 0 after subtracting 3, passes the zero weight and picks the third.
    int draw = static_cast<int>(SplitMix(m_Seed * 0x100000001b3ULL + static_cast<uint64_t>(connection))
                                % static_cast<uint64_t>(total));
    for (int kind = 0; kind < kLedgerFaultKinds; ++kind) {
        const int w = weights[static_cast<std::size_t>(kind)] > 0 ? weights[static_cast<std::size_t>(kind)] : 0;
        if (draw < w)
            return static_cast<ELedgerFault>(kind);
        draw -= w;
    }
    return ELedgerFault::kAnswerAtOnce;
}

bool CLedgerHost::Start()
{
    // Set before the host starts, so the first connection is covered as well. FaultFor takes
    // m_Lock itself, so the handler must take the lock after that call; the mutex is not
    // recursive.
    m_Host.RefuseHandshakesWhen([this](int index) {
        if (FaultFor(index) != ELedgerFault::kRefuseHandshake)
            return false;
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_FaultCounts[static_cast<std::size_t>(ELedgerFault::kRefuseHandshake)];
        return true;
    });
    return m_Host.Start([this](CScriptedTlsConnection& c) { Serve(c); });
}

void CLedgerHost::Stop()
{
    m_Host.Stop();
}

void CLedgerHost::SetOutage(ELedgerOutage outage)
{
    m_Outage = static_cast<int>(outage);
    // Both settings are written on each change, so choosing another outage also ends the refusing
    // of connections.
    m_Host.RefuseConnections(outage == ELedgerOutage::kRefuseConnections);
}

int CLedgerHost::OutageConnections() const
{
    return m_OutageConnections.load();
}

void CLedgerHost::Serve(CScriptedTlsConnection& c)
{
    // Read once at the start, so a change of outage does not affect a connection already being
    // served.
    const bool neverAnswer = m_Outage.load() == static_cast<int>(ELedgerOutage::kNeverAnswer);
    ELedgerFault fault = FaultFor(c.Index());
    const bool read = c.ReadRequest();
    // The literal is in two parts because the digits of 918 would otherwise be read as part of the
    // hex escape.
    const bool reversal = read && c.Received().rfind("\x02" "918\x1c", 0) == 0;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // The count is raised even when the option is off, because it stands first in the
        // condition. The key is the whole request, so a retry is recognised when it repeats the
        // same bytes: the first sees 0, the second 1 and, with the option on, gets its answer at
        // once.
        if (reversal && m_ReversalsSeen[c.Received()]++ > 0 && m_RetriedReversalsAnswered)
            fault = ELedgerFault::kAnswerAtOnce;
        if (!neverAnswer)
            ++m_FaultCounts[static_cast<std::size_t>(fault)];
    }
    if (neverAnswer) {
        // The request is taken and then nothing: the client waits until it gives up.
        ++m_OutageConnections;
        return;
    }
    if (!read)
        return;
    if (!LedgerFaultApplies(fault)) {
        // The client gets a cancel instead of an answer, and returning here keeps the request out
        // of the books.
        c.Send(std::string("\x18\x18", 2));
        return;
    }
    // Booked before anything is sent. A late, cut or missing answer thus leaves a transaction
    // applied that the client has to reverse.
    const std::string answer = Process(c.Received(), c.Index(), fault);
    switch (fault) {
    case ELedgerFault::kAnswerAtOnce:
        c.Send(answer);
        break;
    case ELedgerFault::kAnswerLate:
        c.Pause(m_LateReplyMs);
        c.Send(answer);
        break;
    case ELedgerFault::kApplyAndClose:
        c.CloseTcp();
        break;
    case ELedgerFault::kCloseMidReply:
        // The record header and a few bytes of the encrypted answer.
        c.Write(answer);
        // A TLS record header has five bytes, so nine bytes carry only four of the record's body
        // and the client cannot decrypt anything.
        c.FlushPart(9);
        c.CloseTcp();
        break;
    case ELedgerFault::kGarbage:
        // Goes out unencrypted but looks like a TLS data record. The length is given because the
        // literal contains a zero byte. It takes in the closing zero too: 5 header bytes, 15
        // characters and that zero make 21, and the last 16 are what the header announces.
        c.SendRaw(std::string("\x17\x03\x03\x00\x10garbage-garbage", 21));
        c.CloseTcp();
        break;
    case ELedgerFault::kCancel:
    case ELedgerFault::kRefuseHandshake:
        break;
    }
}

std::string CLedgerHost::Process(const std::string& request, int connection, ELedgerFault fault)
{
    // ProcessLocked must not call Balance, Points or anything else that takes m_Lock, or it would
    // deadlock; it uses the maps directly.
    std::lock_guard<std::mutex> guard(m_Lock);
    return ProcessLocked(request, connection, fault);
}

std::string CLedgerHost::Refuse(const std::string& request, const std::string& why)
{
    // A refused request leaves no ledger entry. It is kept here with its digits blanked, so a test
    // can show it without printing a card number.
    m_Refused.push_back(why + ": " + BlankCardDigits(request));
    return Message({"999", "0", "1", "FORMAT ERROR"});
}

bool CLedgerHost::CheckCredentials(const std::string& userField, const std::string* password) const
{
    // The operator prefix: up to nine digits and ':' in front of the user id.
    std::string user = userField;
    const std::size_t colon = user.find(':');
    // "12:U" becomes "U", while "x1:U" stays as it is and fails the comparison. A null password
    // skips that check, for the balance inquiry, whose message has no such field.
    if (colon != std::string::npos && colon >= 1 && colon <= 9 && AllDigits(user.substr(0, colon)))
        user.erase(0, colon + 1);
    return user == m_UserId && (password == nullptr || *password == m_Password);
}

std::string CLedgerHost::NextAuth(int sequence) const
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "A%06d", sequence);
    return buffer;
}

std::string CLedgerHost::ProcessLocked(const std::string& request, int connection, ELedgerFault fault)
{
    if (request.size() < 2 || request.front() != kStx || request.back() != kEtx)
        return Refuse(request, "not one frame");
    const std::string body = request.substr(1, request.size() - 2);
    if (body.find(kStx) != std::string::npos || body.find(kEtx) != std::string::npos)
        return Refuse(request, "frame inside the frame");
    // Empty fields are kept, also at the end, because the field counts checked below include them.
    // Two separators in a row give an empty field between them.
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
        const std::size_t fs = body.find(kFs, start);
        f.push_back(body.substr(start, fs == std::string::npos ? std::string::npos : fs - start));
        if (fs == std::string::npos)
            break;
        start = fs + 1;
    }
    // f[0] code, f[1] "0", f[2] RefNo or TranCode word, f[3] op+user, then by code.
    if (f.size() < 5 || f[1] != "0")
        return Refuse(request, "short message");
    const std::string& code = f[0];
    // Reversals and requests refused further down use up a number as well, so an entry's sequence
    // can be higher than its position in m_Entries. m_Undoes and m_Entry hold positions, not
    // sequences.
    const int sequence = m_Sequence++;
    const std::string auth = NextAuth(sequence);
    const std::string approvedRef = auth + ":R" + std::to_string(sequence);

    // A draft: it reaches the books when decline or approve appends it, and a refusal simply drops
    // it.
    CLedgerEntry e;
    e.m_Sequence = sequence;
    e.m_Connection = connection;
    e.m_Fault = fault;
    e.m_Code = code;
    const auto decline = [&](const std::string& text) {
        e.m_DeclineText = text;
        m_Entries.push_back(e);
        return Message({code, "0", "1", text});
    };
    // A void names its transaction by the answer's authorization code.
    const auto findByAuth = [&](const std::string& account, const std::string& authCode, bool loyalty) {
        // Searches from the newest entry back and leaves out voids, so a void cannot itself be
        // voided.
        for (std::size_t i = m_Entries.size(); i-- > 0;) {
            const CLedgerEntry& x = m_Entries[i];
            if (x.m_Approved && x.m_Account == account && x.m_HostAuthCode == authCode && x.m_Loyalty == loyalty
                && x.m_Undoes < 0)
                return static_cast<int>(i);
        }
        return -1;
    };
    const auto applyVoid = [&](int target) -> bool {
        if (target < 0)
            return false;
        CLedgerEntry& x = m_Entries[static_cast<std::size_t>(target)];
        // Money goes back once: an original already voided or reversed is turned down.
        if (x.m_Voided || x.m_Reversals > 0)
            return false;
        x.m_Voided = true;
        e.m_Undoes = target;
        // Uses what the original really moved, not the amount in the void message. A sale with
        // -100 gives +100; the caller adds it to the balance.
        e.m_Delta = -x.m_Delta;
        return true;
    };

    const bool loyaltyWord = f[2] == "Balance" || f[2] == "Subtract" || f[2] == "VoidSubtract" || f[2] == "Issue"
        || f[2] == "Add" || f[2] == "VoidIssue" || f[2] == "VoidAdd";

    if (code == "918") {
        // 918 0 RefNo user password account amount
        if (f.size() != 7)
            return Refuse(request, "reversal field count");
        int64_t amount = 0;
        if (!ParseAmount(f[6], amount))
            return Refuse(request, "reversal amount");
        if (!CheckCredentials(f[3], &f[4]))
            return Refuse(request, "credentials");
        CLedgerReversal r;
        r.m_Sequence = sequence;
        r.m_Connection = connection;
        r.m_Fault = fault;
        r.m_RefNo = f[2];
        r.m_Account = f[5];
        // Recorded but not compared with anything. What a reversal gives back is the entry's own
        // delta.
        r.m_Amount = amount;
        // A prepaid transaction by account and RefNo; failing that, a loyalty one by
        // account. Reversed entries count too, so a repeat is seen as such.
        for (int pass = 0; pass < 2 && r.m_Entry < 0; ++pass) {
            // Remembers the newest match that is already reversed, in case no open one turns up.
            // With two matches, one reversed and one open, the open one is taken and nothing
            // counts as a duplicate.
            int fallback = -1;
            for (std::size_t i = m_Entries.size(); i-- > 0;) {
                const CLedgerEntry& x = m_Entries[i];
                if (!x.m_Approved || x.m_Account != r.m_Account || x.m_Code == "918")
                    continue;
                const bool match = pass == 0 ? (!x.m_Loyalty && x.m_RefNo == r.m_RefNo) : x.m_Loyalty;
                if (!match)
                    continue;
                if (x.m_Reversals == 0) {
                    r.m_Entry = static_cast<int>(i);
                    break;
                }
                if (fallback < 0)
                    fallback = static_cast<int>(i);
            }
            if (r.m_Entry < 0 && fallback >= 0) {
                r.m_Entry = fallback;
                r.m_Duplicate = true;
            }
        }
        if (r.m_Entry >= 0) {
            CLedgerEntry& x = m_Entries[static_cast<std::size_t>(r.m_Entry)];
            // A repeat is counted but moves no money, so a client may send a reversal again until
            // it gets an answer.
            if (r.m_Duplicate) {
                ++x.m_Duplicates;
            } else {
                // Subtracting the delta undoes the entry: for a sale with -100 the balance rises
                // by 100.
                ++x.m_Reversals;
                (x.m_Loyalty ? m_Points : m_Balances)[x.m_Account] -= x.m_Delta;
                // Reversing a void puts its original back in force, so that one can be voided
                // again.
                if (x.m_Undoes >= 0)
                    m_Entries[static_cast<std::size_t>(x.m_Undoes)].m_Voided = false;
            }
        }
        // A reversal that matches nothing is recorded too, with a negative m_Entry, and is
        // approved like the others.
        m_Reversals.push_back(r);
        return Message({code, "0", "0", approvedRef});
    }

    // Appends a copy, so all fields of e must be final by then. Changes made to e afterwards would
    // not reach the books.
    const auto approve = [&] {
        e.m_Approved = true;
        e.m_HostAuthCode = auth;
        m_Entries.push_back(e);
    };

    if (code == "909") {
        // 909 0 RefNo-or-"Balance" user account: prepaid and loyalty alike.
        if (f.size() != 5 || (loyaltyWord && f[2] != "Balance"))
            return Refuse(request, "balance fields");
        if (!CheckCredentials(f[3], nullptr))
            return Refuse(request, "credentials");
        // An inquiry is booked as an approved entry with no delta, so it appears in the list
        // without changing any sum. An account never used before shows 0.
        e.m_Loyalty = loyaltyWord;
        (loyaltyWord ? e.m_Word : e.m_RefNo) = f[2];
        e.m_Account = f[4];
        approve();
        if (loyaltyWord)
            return Message({code, "0", "0", "", std::to_string(m_Points[e.m_Account])});
        return Message({code, "0", "0", AmountText(m_Balances[e.m_Account]), "", kExpiry});
    }

    if (!loyaltyWord) {
        // Prepaid: 90x 0 RefNo user [password] account [amount] [authcode]
        e.m_RefNo = f[2];
        const bool isVoid = code == "907";
        if (code != "901" && code != "902" && code != "905" && code != "906" && !isVoid)
            return Refuse(request, "unknown code");
        // A void has one field more, the authorization code that names its original.
        if (f.size() != (isVoid ? 8u : 7u))
            return Refuse(request, "prepaid field count");
        if (!ParseAmount(f[6], e.m_Amount) || e.m_Amount < 0)
            return Refuse(request, "prepaid amount");
        if (!CheckCredentials(f[3], &f[4]))
            return Refuse(request, "credentials");
        e.m_Account = f[5];
        // An unknown card starts at 0. The reference stays valid while entries are appended, as it
        // points into the map.
        int64_t& balance = m_Balances[e.m_Account];
        if (code == "906" || code == "905") {
            e.m_Delta = e.m_Amount;
        } else if (code == "901") {
            // A sale is taken whole or declined, while a 902 takes what is there.
            if (balance < e.m_Amount)
                return decline("INSUFFICIENT FUNDS");
            e.m_Delta = -e.m_Amount;
        } else if (code == "902") {
            if (balance <= 0)
                return decline("INSUFFICIENT FUNDS");
            // With 300 on the card and 500 asked, the delta is -300. The answer then reports 3.00
            // taken and a balance of 0.00.
            e.m_Delta = -(balance < e.m_Amount ? balance : e.m_Amount);
        } else if (!applyVoid(findByAuth(e.m_Account, f[7], false))) {
            return decline("ORIGINAL NOT FOUND");
        }
        balance += e.m_Delta;
        approve();
        if (code == "902")
            return Message({code, "0", "0", approvedRef, AmountText(-e.m_Delta), AmountText(balance), kExpiry});
        return Message({code, "0", "0", approvedRef, AmountText(balance), kExpiry});
    }

    // Loyalty: the TranCode word where prepaid has the RefNo.
    e.m_Loyalty = true;
    e.m_Word = f[2];
    const std::string& word = e.m_Word;
    // The size is tested first, as the password and the account are read from fields 4 and 5.
    if (f.size() < 6 || !CheckCredentials(f[3], &f[4]))
        return Refuse(request, "credentials");
    e.m_Account = f[5];
    int64_t& points = m_Points[e.m_Account];
    if (word == "Subtract") {
        // 912 0 Subtract user password account points
        if (code != "912" || f.size() != 7 || !ParseCount(f[6], e.m_Amount))
            return Refuse(request, "subtract fields");
        if (points < e.m_Amount)
            return decline("INSUFFICIENT POINTS");
        e.m_Delta = -e.m_Amount;
    } else if (word == "VoidSubtract") {
        // 913 0 VoidSubtract user password account "" "" points authcode
        if (code != "913" || f.size() != 10 || !f[6].empty() || !f[7].empty() || !ParseCount(f[8], e.m_Amount))
            return Refuse(request, "void subtract fields");
        if (!applyVoid(findByAuth(e.m_Account, f[9], true)))
            return decline("ORIGINAL NOT FOUND");
    } else if (word == "Issue" || word == "Add") {
        // 911 0 word user password account price units promo
        int64_t units = 0;
        // A price of 3.99 without units earns 399 / 100 = 3 points, as the rest is cut off. With
        // units 5 it earns 5, whatever the price.
        if (code != "911" || f.size() != 9 || !ParseAmount(f[6], e.m_Amount) || !ParseCount(f[7], units))
            return Refuse(request, "issue/add fields");
        // Units earn points when given; otherwise every whole currency unit does.
        e.m_Delta = units != 0 ? units : e.m_Amount / 100;
    } else {
        // 913 0 VoidIssue/VoidAdd user password account price units authcode
        int64_t units = 0;
        // Units are read here to check the field. The points taken back are those the original
        // gave.
        if (code != "913" || f.size() != 9 || !ParseAmount(f[6], e.m_Amount) || !ParseCount(f[7], units))
            return Refuse(request, "void issue/add fields");
        if (!applyVoid(findByAuth(e.m_Account, f[8], true)))
            return decline("ORIGINAL NOT FOUND");
    }
    points += e.m_Delta;
    approve();
    // The answer to a subtraction has the points in the fifth field; the other loyalty answers
    // leave that one empty and put them in the sixth.
    if (word == "Subtract")
        return Message({code, "0", "0", approvedRef, std::to_string(points), kExpiry});
    return Message({code, "0", "0", approvedRef, "", std::to_string(points)});
}

// Writes a separator between fields and none after the last, the exact reverse of the splitting in
// ProcessLocked. An empty field at the end still leaves its separator.
std::string CLedgerHost::Message(const std::vector<std::string>& fields)
{
    std::string out(1, kStx);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += kFs;
        out += fields[i];
    }
    out += kEtx;
    return out;
}

void CLedgerHost::SetBalance(const std::string& account, int64_t cents)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Replaces the balance without an entry. A reconciliation over the entries therefore needs
    // this opening figure from its caller.
    m_Balances[account] = cents;
}

int64_t CLedgerHost::Balance(const std::string& account) const
{
    return Lookup(m_Balances, account);
}

int64_t CLedgerHost::Points(const std::string& account) const
{
    return Lookup(m_Points, account);
}

int64_t CLedgerHost::Lookup(const std::map<std::string, int64_t>& book, const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Uses find, since indexing would add the account to the book; an unknown account reads as 0.
    const auto it = book.find(account);
    return it == book.end() ? 0 : it->second;
}

std::vector<CLedgerEntry> CLedgerHost::Entries() const
{
    // Returns a copy made under the lock. Entries and reversals are fetched by separate calls, so
    // for a matching pair no request should be in progress between them.
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Entries;
}

std::vector<CLedgerReversal> CLedgerHost::Reversals() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Reversals;
}

std::vector<std::string> CLedgerHost::Refused() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Refused;
}

std::array<int, kLedgerFaultKinds> CLedgerHost::FaultCounts() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_FaultCounts;
}
