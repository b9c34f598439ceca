#pragma once
// Dialog tests against the test OLMS: the key store and parameter store set up, a
// private working folder made current (the lanes file and the log live there), the
// progress box drawn nowhere, and the shutdown event clear. Undone afterwards.

#include <gtest/gtest.h>

#include <filesystem>

#include "server/common/CTimedMessageBox.h"
#include "shell/ProcessObjects.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestOlms.h"
#include "tests/support/CTestOlmsSetup.h"

class OlmsWorkFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Setup.Ready());
        ASSERT_FALSE(m_Work.Path().empty());
        m_OldFolder = std::filesystem::current_path();
        std::filesystem::current_path(m_Work.Path());
        std::filesystem::create_directory("QUORVEL_LOGS");
        ASSERT_TRUE(m_Olms.Start());
        CTestOlmsSetup::PointAt("localhost", "localhost", m_Olms.Port());
        SetTimedMessageBoxPort(&m_Boxes);
        g_ServerContext.m_Cancel.Reset();
    }
    void TearDown() override
    {
        SetTimedMessageBoxPort(nullptr);
        g_ServerContext.m_Cancel.Reset();
        m_Olms.Stop();
        std::filesystem::current_path(m_OldFolder);
    }

    CTestOlmsSetup m_Setup;
    CTempFolder m_Work{"kvt-dialogs"};
    std::filesystem::path m_OldFolder;
    CTestOlms m_Olms;
    CHeadlessMessageBoxPort m_Boxes;
};
