#pragma once
// The traffic list's rows and the main window's caption as the window last published
// them. The window thread writes; the supervisor pipe thread reads under the same lock
// and so never waits for the window thread.

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class CTrafficList {
public:
    // At rest the list holds at most kMaxRows; the row that makes it longer cuts it
    // back to the newest kKeptRows.
    static constexpr std::size_t kMaxRows = 50;
    static constexpr std::size_t kKeptRows = 25;

    // "[mm/dd/yy hh:mm:ss] " and the message.
    static std::string RowText(const std::string& message, const std::tm& localTime);

    // Adds a row for the message at the top, stamped with the current local time.
    void AddLine(const std::string& message);
    void AddRow(const std::string& row);
    // Top (newest) row first.
    std::vector<std::string> Rows() const;
    std::size_t RowCount() const;

    void SetCaption(const std::string& caption);
    std::string Caption() const;

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Rows;
    std::string m_Caption;
};
