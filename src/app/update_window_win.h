// The update window: status line, busy animation, retry label, and the
// single-instance guard. The update check thread changes its controls
// through these calls, which take effect on the window thread.
//
// How it works across threads: SetUpdateStatus, EnableRetry and
// HideUpdateCheckWindow send a private message to the window, so the change
// is made by the window thread while the caller waits (the text it passes
// lives on the caller's stack until then). SignalUpToDate posts instead: the
// caller goes on and the window thread opens the main window when it gets
// to the message. Called after the window is gone, all four do nothing.
#pragma once

#include "util/text.h"

void OpenUpdateCheckWindow();
void DestroyUpdateCheckWindow();  // called by the main window's creation
void SetUpdateStatus(const Text& text);
void EnableRetry(bool enabled);
void HideUpdateCheckWindow();
// Posts the retry label's feedback event (10085, 10085) to the window thread,
// whose handler opens the main window.
void SignalUpToDate();

// Returns only when no other instance of the program runs: otherwise it
// shows "正在运行" and ends the program. The first instance keeps the named
// event open until it ends or hands over to a new build (HoldInstanceEvent).
void EnsureSingleInstance(const Text& eventName);

// Control identifiers of the update window (stable: the end-to-end tests
// find the controls by them).
enum UpdateWindowControl {
    kStatusLabelId = 101,   // 标签_任务状态
    kRetryLabelId = 102,    // 按钮_重试
    kBusyPictureId = 103,   // 图片框_播放文件
    kLowerBarId = 104,      // 标签1
    kUpperBarId = 105,      // 标签9
};
