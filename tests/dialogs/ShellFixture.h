#pragma once
// What the shell's window tests share: a data folder of their own, the shipped build
// configuration, message boxes answered by a script, and waiting while events are processed.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "dialogs/MessageBoxes.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "store/Cipher.h"
#include "store/IniFile.h"
#include "support/TempDir.h"

namespace vandrel::test {

class ShellFixture : public ::testing::Test {
 protected:
  struct Message {
    MessageIcon icon;
    QString text;
  };

  void SetUp() override {
    SetDataFolder(dir_.path());
    SetCurrentLangFile({});
    BuildConfig::SetShippedFile(VANDREL_SOURCE_DIR "/src/app/CloudExplorer.conf");
    BuildConfig::SetOverrideFile(dir_ / "no-override.conf");
    SetMessageHook([this](MessageIcon icon, const QString& text) {
      messages.push_back({icon, text});
      if (answers.empty()) return true;
      const bool answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }

  void TearDown() override { SetMessageHook({}); }

  IniFile Store() const { return IniFile(StoreFile()); }

  // Processes events until `done` holds; false after `ms` milliseconds.
  static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
    return true;
  }

  static void ProcessEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  TempDir dir_;
  std::vector<Message> messages;
  std::deque<bool> answers;  // answers to questions, in order; Yes when empty
};

}  // namespace vandrel::test
