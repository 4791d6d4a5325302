// Connects the pages to the application object: the look, the Qt user dialogs and the pictures
// as InitInstance's common set-up, the main page's modal run and the about box.
#pragma once

namespace wizard {

// Installs the seams of CQuorvaneApp. Call once, after the QApplication exists and before
// InitInstance.
void installPages();

// The common set-up on its own (tests call it without the runners).
void setUpLook();

} // namespace wizard
