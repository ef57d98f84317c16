/*
 * Checks that an exception thrown by an event handler is caught by the program's application
 * object, written to the cloud error log after its label, and not passed back to the test's
 * processEvents call.
 */
#include <QCoreApplication>
#include <QEvent>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dialogs/ShellFixture.h"
#include "diag/CloudErrorLog.h"

namespace vandrel {
namespace {

// Throws only for the plain user event type; every other event still reaches the base handler.
class Thrower : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QObject::event(e);
  }
};

class CloudApplicationTest : public test::ShellFixture {};

TEST_F(CloudApplicationTest, AnExceptionReachingTheEventLoopIsLoggedAndNotRethrown) {
  Thrower thrower;
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  ASSERT_NO_THROW(QCoreApplication::processEvents());
  std::ifstream in(CloudErrorsFile(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(ApplicationExceptionLabel() + "handler failed"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace vandrel
