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
