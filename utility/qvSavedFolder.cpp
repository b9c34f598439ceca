/*
 * Each constructor reads the current folder before any change, so Restore goes back to the folder
 * held at construction, however often Change ran in between.
 */
#include "utility/qvSavedFolder.h"

#include "utility/qvEnvironment.h"

qvSavedFolder::qvSavedFolder() : m_SavedFolder(CurrentFolder()) {}

qvSavedFolder::qvSavedFolder(const qvString& folder) : qvSavedFolder()
{
    if (!folder.IsEmpty())
        m_Changed = SetCurrentFolder(folder);
}

bool qvSavedFolder::Change(const qvString& folder)
{
    if (folder.IsEmpty())
        return true;
    m_Changed = SetCurrentFolder(folder);
    return m_Changed;
}

bool qvSavedFolder::Restore()
{
    if (m_SavedFolder.IsEmpty())
        return true;
    return SetCurrentFolder(m_SavedFolder);
}
