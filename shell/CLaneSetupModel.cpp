/*
 * Joins the stored lane ids with the descriptions of the lanes file into rows for the lane list,
 * saves single descriptions and checks edited texts. BuildStoredRows fetches the ids and leaves
 * the rest to BuildRows. No descriptions are kept between calls: each build or save reads the file
 * afresh.
 */
#include "shell/CLaneSetupModel.h"

#include "server/common/SplitHelpers.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"

CLaneSetupModel::CLaneSetupModel(CLanesFile file) : m_File(std::move(file)) {}

bool CLaneSetupModel::BuildRows(const std::string& laneIds, std::vector<CLaneRow>& rows,
                                std::string& notice) const
{
    notice.clear();
    CIndexedMap entries;
    SplitIndexed(kLaneIdSeparator, laneIds, entries);
    const auto count = static_cast<unsigned>(entries.size());
    if (count == 0) {
        notice = kNoLaneIdsText;
        return false;
    }
    // Entries are numbered from 1. All ids are checked before rows is touched, so "12$123456789"
    // is refused for its nine-character second id and the caller's list stays whole.
    for (unsigned i = 1; i <= count; ++i) {
        const std::size_t length = LookupIndexed(entries, i).size();
        if (length < kLaneIdMinLength || length > kLaneIdMaxLength) {
            notice = kLaneIdsMalformedText;
            return false;
        }
    }
    CLaneDescriptions descriptions;
    // The result is not examined: a lane whose description could not be read is still listed, with
    // an empty one. SaveDescription is stricter because it writes the file back.
    m_File.Read(descriptions);
    rows.clear();
    for (unsigned i = 1; i <= count; ++i) {
        CLaneRow row;
        row.laneId = LookupIndexed(entries, i);
        const auto found = descriptions.find(row.laneId);
        if (found != descriptions.end())
            row.description = found->second;
        rows.push_back(std::move(row));
    }
    return true;
}

bool CLaneSetupModel::BuildStoredRows(std::vector<CLaneRow>& rows, std::string& notice) const
{
    const std::string laneIds = g_ProtectedStore.GetParams().GetParamMap().GetValue(kParamLaneIds);
    return BuildRows(laneIds, rows, notice);
}

bool CLaneSetupModel::SaveDescription(const std::string& laneId, const std::string& description) const
{
    CLaneDescriptions descriptions;
    // A file that could not be read whole is never rewritten from its part.
    if (!m_File.Read(descriptions))
        return false;
    descriptions[laneId] = description;
    return m_File.Write(descriptions);
}

std::string CLaneSetupModel::CheckLaneEdit(const std::u32string& laneId, const std::u32string& description)
{
    if (description.size() > kLaneDescriptionMax)
        return kDescriptionTooLongText;
    for (char32_t c : description) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return kDescriptionCharactersText;
    }
    std::string bytes;
    // Encoded only as a test; the bytes are dropped.
    if (!CLanesFile::Encode(description, bytes))
        return kDescriptionCharactersText;
    if (laneId.size() < kLaneIdMinLength || laneId.size() > kLaneIdMaxLength)
        return kLaneIdLengthText;
    return std::string();
}
