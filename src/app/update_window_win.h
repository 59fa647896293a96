// The update window: status line, busy animation, retry label, and the
// single-instance guard. The update check thread changes its controls
// through these calls, which take effect on the window thread.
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
