#include "server/common/ViewMessages.h"

#include <mutex>

namespace {
std::mutex g_ViewLock;
CViewMessageTarget* g_hViewWnd = nullptr;
}

void SetViewWindow(CViewMessageTarget* view)
{
    std::lock_guard<std::mutex> guard(g_ViewLock);
    g_hViewWnd = view;
}

void PostViewMessage(int message)
{
    // Held across the post, so a view that clears the handle cannot go meanwhile.
    std::lock_guard<std::mutex> guard(g_ViewLock);
    if (g_hViewWnd != nullptr)
        g_hViewWnd->PostViewMessage(message);
}
