// The main window: product list, popup menu "操作" and the maintenance buttons.
#pragma once

// Opens the main window (modeless, no owner); its creation destroys the
// update window and fetches the catalogue.
void OpenMainWindow();
