#pragma once
// Translates a window's texts with the current language file; errors are ignored (the window
// keeps the texts it has).

class QWidget;

namespace vandrel {

void TranslateWindow(QWidget* window);

}  // namespace vandrel
