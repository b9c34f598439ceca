#pragma once
// Boxes without a screen whose every notice the operator reads and clicks away at once:
// the texts shown, in order.

#include <memory>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "server/common/CTimedMessageBox.h"
#include "tests/support/CHeadlessMessageBoxWindow.h"

struct CClickedNoticePort : CHeadlessMessageBoxPort {
    explicit CClickedNoticePort(platform::MessageLoop& l) : loop(l) {}
    std::unique_ptr<CTimedMessageBoxWindow> NewWindow(CTimedMessageBox& box) override
    {
        struct CWindow : CHeadlessMessageBoxWindow {
            CWindow(CTimedMessageBox& b, CClickedNoticePort& p) : CHeadlessMessageBoxWindow(b), port(p) {}
            void ShowControl(int id, bool show) override
            {
                CHeadlessMessageBoxWindow::ShowControl(id, show);
                if (id == kBoxNoButton && show) {
                    port.notices.push_back(GetControlText(kBoxMessageControl));
                    port.loop.Post([this] { Release(kBoxNoButton); });
                }
            }
            CClickedNoticePort& port;
        };
        return std::make_unique<CWindow>(box, *this);
    }
    platform::MessageLoop& loop;
    std::vector<std::string> notices;
};
