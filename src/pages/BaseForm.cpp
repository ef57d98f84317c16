#include "pages/BaseForm.h"

namespace vandrel {

TBaseForm::TBaseForm(QWidget* parent) : QWidget(parent) {}

TBaseForm::~TBaseForm() = default;

}  // namespace vandrel
