#pragma once
// What the lane dialogs decide, apart from their windows: the rows of the lane list
// (lane ids from the stored parameters, descriptions from the lanes file), the save
// of one edited description, and the check of the edit dialog's OK.

#include <string>
#include <vector>

#include "shell/CLanesFile.h"

inline constexpr const char* kNoLaneIdsText = "No LaneId(s) stored.";
inline constexpr const char* kLaneIdsMalformedText =
    "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.";
inline constexpr const char* kSelectLaneText = "Select the item you wish to Edit.";
inline constexpr const char* kDescriptionTooLongText = "Description is too long (50 chars max).";
inline constexpr const char* kDescriptionCharactersText =
    "Description may not hold line breaks, control characters or letters outside Western European.";
inline constexpr const char* kLaneIdLengthText = "OLMS Lane IDs must be 1-8 digits.";
inline constexpr const char* kLaneNotSavedText =
    "The lanes file could not be read whole, so the description was not saved. The traffic log says why.";

inline constexpr std::size_t kLaneIdMinLength = 1;
inline constexpr std::size_t kLaneIdMaxLength = 8;
inline constexpr std::size_t kLaneDescriptionMax = 50;
inline constexpr char kLaneIdSeparator = '$';

struct CLaneRow {
    std::string laneId;
    std::string description;
};

class CLaneSetupModel {
public:
    explicit CLaneSetupModel(CLanesFile file = CLanesFile());

    // The rows in the order of the lane ids ('$'-separated). false with the notice
    // to show when there are none or one is not 1-8 characters long: the list then
    // keeps the rows it had.
    bool BuildRows(const std::string& laneIds, std::vector<CLaneRow>& rows, std::string& notice) const;
    // The same for the lane ids of the stored merchant parameters.
    bool BuildStoredRows(std::vector<CLaneRow>& rows, std::string& notice) const;
    // Sets one lane's description in the file; every other line stays, lanes that the
    // parameters no longer name included. false, with the file untouched, when the
    // file could not be read whole.
    bool SaveDescription(const std::string& laneId, const std::string& description) const;

    const CLanesFile& File() const { return m_File; }

    // The edit dialog's OK: "" when the texts may be taken, else the notice to show
    // while the dialog stays open. Texts are counted in characters (code points);
    // the description may hold none below 0x20, DEL or the C1 controls, nor any
    // that the file's code page cannot hold.
    static std::string CheckLaneEdit(const std::u32string& laneId, const std::u32string& description);

private:
    CLanesFile m_File;
};
