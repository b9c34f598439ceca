#pragma once
// Cutting text apart without ever failing on a short string. No state, no locks.

#include <string>
#include <unordered_map>

// Tokens by position, 1, 2, 3, ... in token order.
using CIndexedMap = std::unordered_map<unsigned, std::string>;
// Keyed values, such as the fields of an online-service reply.
using CStringMap = std::unordered_map<std::string, std::string>;

// The characters from start to the end; "" at or past the end; a negative start is 0.
std::string SafeMidFrom(const std::string& text, int start);
// At most count characters from start; "" at or past the end or for a negative count.
std::string SafeMid(const std::string& text, int start, int count);
// Empties the map, then stores every token (empty ones between delimiters too) under
// 1, 2, 3, ...; a trailing delimiter adds nothing. false when the text is empty.
bool SplitIndexed(char delimiter, const std::string& text, CIndexedMap& map);
std::string LookupIndexed(const CIndexedMap& map, unsigned index);
std::string LookupOrEmpty(const CStringMap& map, const std::string& key);
std::string IntToText(int value);
