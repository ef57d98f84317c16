#include <QThreadPool>

#include <algorithm>
#include <memory>

#include "app/About.h"
#include "app/CloudApplication.h"
#include "app/FormCloud.h"
#include "dialogs/CloudDestAuthorization.h"
#include "lang/ShippedLanguages.h"
#include "pages/PageDialogs.h"
#include "store/AppPaths.h"

int main(int argc, char* argv[]) {
  vandrel::CloudApplication app(argc, argv);
  QApplication::setApplicationName(vandrel::kProgramName);
  QApplication::setApplicationVersion(vandrel::ProgramVersion());

  // Pool tasks block on the network and on the browser's consent page for a long time; the pool
  // must not run out of threads because a few of them wait.
  QThreadPool::globalInstance()->setMaxThreadCount(
      std::max(64, QThreadPool::globalInstance()->maxThreadCount() * 25));

  // The process-wide paths, before any window exists.
  vandrel::DataFolder();
  vandrel::LanguageFolder();
  vandrel::ProductIniFile();

  vandrel::InstallShippedLanguages();
  // The pages sign in through the authorization dialog.
  vandrel::SetPageSignInDialog(&vandrel::TCloudDestAUthorization::Authorize);

  auto window = std::make_unique<vandrel::TFormCloud>();
  window->show();
  const int result = app.exec();
  window.reset();  // waits for the open tasks it started
  return result;
}
