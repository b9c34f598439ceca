#pragma once
// Remembers the current folder so that a caller can change it and put it back. Nothing
// restores it by itself.

#include "utility/qvString.h"

class qvSavedFolder {
public:
    qvSavedFolder();
    explicit qvSavedFolder(const qvString& folder);

    bool Change(const qvString& folder);
    bool Restore();
    const qvString& SavedFolder() const { return m_SavedFolder; }
    bool Changed() const { return m_Changed; }

private:
    qvString m_SavedFolder;
    bool m_Changed = false;
};
