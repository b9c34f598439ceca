#pragma once
// Reaching a dialog's controls by their ids, and putting sample parameters into the
// store for a dialog to show.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <QPushButton>
#include <QWidget>

#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"

inline QPushButton* Button(QWidget* dialog, int id)
{
    return dialog->findChild<QPushButton*>(QString::number(id));
}

inline void StoreValues(const std::map<uint32_t, std::string>& values)
{
    CParamSettings settings = g_ProtectedStore.GetParams();
    CParamMap map = settings.GetParamMap();
    for (const auto& [number, value] : values)
        ASSERT_TRUE(map.Lookup(number)->SetValue(value)) << number << "=" << value;
    ASSERT_TRUE(settings.SetParamMap(map));
    ASSERT_TRUE(g_ProtectedStore.SetParams(settings));
}
