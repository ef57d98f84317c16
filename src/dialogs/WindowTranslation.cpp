#include "dialogs/WindowTranslation.h"

#include <exception>

namespace vandrel {

void TranslateWindow(QWidget* window) {
  try {
    // TRANSLATION: ValorizzaLinguaForm(window) once the language files are available.
    (void)window;
  } catch (const std::exception&) {
  }
}

}  // namespace vandrel
