// The "修复内录" and "查看内录" buttons: the sound driver's two loopback
// recording inputs in the registry, and the Sound control panel.
#include <windows.h>

#include "runtime/runtime_win.h"
#include "tools/loopback_win.h"
#include "tools/process_win.h"
#include "tools/registry_win.h"

namespace {

// Key path and value name in one text each, under HKEY_LOCAL_MACHINE.
const char kInputMonitor[] =
    "\\SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear\\DigitalinputMonitor";
const char kStereoMix[] =
    "\\SYSTEM\\CurrentControlSet\\Control\\Class\\0005\\Settings\\filter\\Rear\\DigitalStereoMix";

}  // namespace

void RepairLoopbackInputs() {
    const DWORD inputMonitor = ReadRegistryNumber(HKEY_LOCAL_MACHINE, kInputMonitor);
    const DWORD stereoMix = ReadRegistryNumber(HKEY_LOCAL_MACHINE, kStereoMix);
    if (inputMonitor == 1 && stereoMix == 1) {
        ShowInfo("无需修复,如果未生效,请重启后再试.");
        return;
    }
    // Both are written even when one was already on.
    const bool inputMonitorWritten = WriteRegistryNumber(HKEY_LOCAL_MACHINE, kInputMonitor, 1);
    const bool stereoMixWritten = WriteRegistryNumber(HKEY_LOCAL_MACHINE, kStereoMix, 1);
    if (!inputMonitorWritten || !stereoMixWritten) {
        // Without administrator rights nothing was changed: claiming success
        // and restarting would gain the user nothing.
        ShowError("修复失败,请以管理员身份运行后再试.");
        return;
    }
    if (AskOkCancel("修复成功,重启后生效,现在重启吗?")) RestartWindows();
}

void ShowSoundSettings(HWND button) {
    EnableWindow(button, FALSE);
    StartProgram(ControlPanelPath(), "mmsys.cpl");
    // The window keeps working meanwhile; only this button waits.
    PumpedWait(2000);
    if (IsWindow(button)) EnableWindow(button, TRUE);
}
