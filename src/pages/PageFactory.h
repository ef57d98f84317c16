#pragma once
// Creates the browser page of a service code inside a tab. The main window needs no page type.

#include <functional>

class QWidget;

namespace vandrel {

class TBaseForm;

// The page of `service` with `parent` as owner and parent, or nullptr when the code has no page
// (outside 0..4, or a service whose page is not available in this build).
TBaseForm* CreatePage(int service, QWidget* parent);

// Replaces the page of one service code (an empty creator restores the built-in one). Meant for
// tests, which put a scripted page in place of a real one.
using PageCreator = std::function<TBaseForm*(QWidget* parent)>;
void SetPageCreator(int service, PageCreator creator);

}  // namespace vandrel
