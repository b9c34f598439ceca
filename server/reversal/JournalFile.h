#pragma once
// Reading the journals' line files back, and sealing their entries.

#include <functional>
#include <string>

class CTransactionRecord;

// Calls visit for each non-empty line of the text, saying whether a newline ended it.
void ForEachLine(const std::string& text, const std::function<void(const std::string& line, bool terminated)>& visit);

// Reads the file at path line by line; a missing file has no lines. False when it
// exists but cannot be read (logged, naming the journal): nothing may then be
// written over it.
bool ReadJournalLines(const std::string& path, const char* journalName,
                      const std::function<void(const std::string& line, bool terminated)>& visit);

// A journal's record as text and back, shared by both journals, its fields as they are
// (a reversal's entry holds the next try as wall-clock time and the first try as its
// age); false for text that is not one. The text holds only what a reversal's message
// and log lines need: never the request as received, its track, CVV or PIN data,
// expiry date, key blob, name or signature.
std::string SerializeJournalRecord(const CTransactionRecord& record);
bool ParseJournalRecord(const std::string& text, CTransactionRecord& record);
// A whole decimal number of a journal's text (a sign allowed).
bool ReadJournalInt(const std::string& text, long long& value);

// A line a journal keeps aside because it could not be read whole (no final newline):
// written back with this mark in front, so that it never reads as an entry later.
constexpr char kCutLineMark = '!';

// How an entry read back from a journal stands.
enum class EJournalEntry {
    kCurrent,           // opens in its own place, sealed in this generation or a later one
    kEarlierForm,       // opens, but was written before entries were tied to their place:
                        // taken once (while no generation has been kept), and rewritten
    kEarlierGeneration, // opens in its place, but the journals have moved on since: a copy
                        // put back, whose exchanges ended after it was taken
    kUnreadable,        // changed, cut, another key, or not in its own place (another id,
                        // the other journal)
};

// An entry sealed for the journal named and the id it is kept under (the journal's
// role and the id are its associated data, with the journals' generation): "G",
// the generation, ':' and the hex of the sealed text; empty when it could not be made.
std::string SealJournalEntry(const char* journalName, long long id, const std::string& text);
// Opens an entry found under id in the journal named; text is set unless unreadable.
// An entry of the earlier forms (sealed without its place, or 3DES hex) still opens,
// so that no reversal it holds is lost.
EJournalEntry OpenJournalEntry(const char* journalName, long long id, const std::string& entry, std::string& text);
// The generation an entry of the present form was sealed in; 0 for another one.
long long JournalEntryGeneration(const std::string& entry);

// What a journal's log line shows of an entry: "Acct:6035XXX... PurchAmt:1050 RefNo:R1
// from Lane 1 [#3]", the card masked as in the give-up line.
std::string JournalEntryDetails(const CTransactionRecord& record);

// The journals' generation moves on at each start of the reversal worker and at each
// orderly stop; its file, beside the key container, says which one they were last
// written in, so that a journal file put back from an earlier copy is known as one.
// A whole state folder put back brings its own generation file and is not caught.
constexpr const char* kJournalGenerationFileName = "JournalGeneration.dat";
// The generation new entries are sealed in.
long long JournalGeneration();
// Moves the journals on to the next generation: rewrite (which seals every entry of
// both journals again) runs with the new one in force, and the file is written only
// when rewrite returned true, so that a failed rewrite never makes live entries look
// like a copy's.
bool AdvanceJournalGeneration(const std::function<bool()>& rewrite);
// Forgets the generation read from its file; tests only (a new process).
void ForgetJournalGeneration();
