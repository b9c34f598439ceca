#pragma once
// Card data as a transaction response shows it: never in clear.

#include <string>

// Every character but the last four becomes 'X'; four or fewer characters stay as they are.
std::string MaskAccount(const std::string& text);
// The same number of 'X'.
std::string MaskExpDate(const std::string& text);
