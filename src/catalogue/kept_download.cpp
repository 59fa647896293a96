/*
 * Builds the close-first row text and picks an install's outcome from the probes in steps, calling
 * each only as needed.
 */
#include "catalogue/kept_download.h"

Text CloseProgramFirstState(const Text& friendlyName) { return "请先关闭 " + friendlyName + " 再更新"; }

Placement PlaceDownload(const PlacementSteps& steps) {
    if (!steps.foldersStillReal()) return Placement::Failed;
    if (steps.programRunning()) return Placement::KeptWhileRunning;
    switch (steps.rename()) {
    case RenameTry::Done:
        return Placement::Installed;
    case RenameTry::Busy:
        // The program is asked again after the busy waits, since it may have started meanwhile.
        return steps.programRunning() ? Placement::KeptWhileRunning : Placement::Failed;
    case RenameTry::Failed:
        break;
    }
    return Placement::Failed;
}
