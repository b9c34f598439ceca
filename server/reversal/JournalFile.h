#pragma once
// Reading the journals' line files back.

#include <functional>
#include <string>

// Calls visit for each non-empty line of the text, saying whether a newline ended it.
void ForEachLine(const std::string& text, const std::function<void(const std::string& line, bool terminated)>& visit);

// Reads the file at path line by line; a missing file has no lines. False when it
// exists but cannot be read (logged, naming the journal): nothing may then be
// written over it.
bool ReadJournalLines(const std::string& path, const char* journalName,
                      const std::function<void(const std::string& line, bool terminated)>& visit);

// A journal entry sealed with the key store's state key for the journal named: "S"
// and the hex of the authenticated text; empty when it could not be made.
std::string SealJournalEntry(const char* journalName, const std::string& text);
// The text of an entry, false when it does not open: one that was changed (or made
// with another key) is never read as data. An entry of the earlier unauthenticated
// form (3DES hex) is still read, so that no reversal it holds is lost; the journals
// write every entry they read back in the present form.
bool OpenJournalEntry(const char* journalName, const std::string& line, std::string& text);
