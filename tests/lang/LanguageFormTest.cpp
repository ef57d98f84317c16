/*
 * Tests translating a whole window from a language file. ValorizzaLinguaForm and TranslateWindow
 * go through a window's title, menus, actions and nested child widgets, replacing texts with
 * values keyed by object name in the section chosen by the window's name. A global environment
 * creates one offscreen QApplication for every test. The fixture writes kLanguageFile as a Unicode
 * profile, makes it the current language file and clears that setting afterwards. TestWindow
 * builds one widget of each kind with Italian texts, so each expectation shows whether that kind
 * is translated, skipped or handled in its own way.
 */
#include "lang/widgets/LanguageForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "lang/LanguageFiles.h"
#include "store/AppPaths.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Runs once for the whole test program, before any test, so every widget test shares the single
// QApplication that Qt allows.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Chooses the offscreen platform only when none is set, so the tests need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they are static and outlive the
    // application.
    static int argc = 1;
    static char name[] = "lang_widgets_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  // Destroys the application after all tests and before static destruction.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
// Registering during static initialisation installs the environment without a custom main; gtest
// takes ownership of the pointer.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Every key also has a value for widgets that must keep their text, to show they are skipped.
const char* const kLanguageFile =
    "[fGoogle]\n"
    "fGoogle_2=Google page\n"
    "mnuFile=File menu\n"
    "Chiudi1=Close\n"
    "lblConnection=No connection\n"
    "pnlBevel=Panel\n"
    "pnlPlain=Plain\n"
    "pnlEmpty=Not shown\n"
    "lblName=Name label\n"
    "LNameConnection=Connection name:\n"
    "btRiprova=Retry\n"
    "btnImage=Reload\n"
    "CbLimit=Upload limit\n"
    "rbOne=One\n"
    "btnUpload=Upload files\n"
    "grpOptions=Options\n"
    "grpEmpty=Not shown\n"
    "lblInside=Inside\n"
    "tsFiles=Files\n"
    "tsQueue=Queue\n"
    "tsBlank=Not shown\n"
    "tabSet=One\\^Two\n"
    "tabSetPlain=Nothing to split\n"
    "edName=Not shown\n"
    "Mnote=Not shown\n"
    "CService=Not shown\n"
    "lvwFiles=Not shown\n"
    "[FRM_PRINCIPALE]\n"
    "FRM_PRINCIPALE=Not shown\n"
    "lblMain=Main label\n";

// Creates a child of type T with the given object name and adds it to the parent's layout. The
// parent must already have a layout, because layout() is null otherwise.
template <typename T>
T* named(QWidget* parent, const char* name) {
  auto* w = new T(parent);
  w->setObjectName(QLatin1String(name));
  parent->layout()->addWidget(w);
  return w;
}

// A framed label. The tests expect a Box with a Sunken shadow to gain a leading blank when
// translated, and a Raised Panel to take its value unchanged.
QLabel* framedLabel(QWidget* parent, const char* name, const char* text, QFrame::Shape shape, QFrame::Shadow shadow) {
  auto* label = named<QLabel>(parent, name);
  label->setText(QString::fromUtf8(text));
  label->setFrameShape(shape);
  label->setFrameShadow(shadow);
  return label;
}

// A window with one widget of every kind, in Italian.
struct TestWindow {
  QMainWindow window;
  QMenu* menu = nullptr;
  // unnamed gets no object name, so no key can match it and it keeps its text.
  QAction *close = nullptr, *unnamed = nullptr;
  QLabel *connection = nullptr, *bevel = nullptr, *plain = nullptr, *empty = nullptr, *nameLabel = nullptr,
         *inside = nullptr;
  QLineEdit *nameEdit = nullptr, *edit = nullptr;
  QPushButton *retry = nullptr, *image = nullptr;
  QCheckBox* limit = nullptr;
  QRadioButton* one = nullptr;
  QToolButton* upload = nullptr;
  QGroupBox *options = nullptr, *blankGroup = nullptr;
  QTabWidget* tabs = nullptr;
  QTabBar *tabSet = nullptr, *tabSetPlain = nullptr;
  QPlainTextEdit* memo = nullptr;
  QComboBox* combo = nullptr;
  QTreeWidget* tree = nullptr;

  // The object name picks the section: a numeric suffix such as _2 is dropped, so fGoogle_2 reads
  // section fGoogle.
  explicit TestWindow(const char* name) {
    window.setObjectName(QLatin1String(name));
    window.setWindowTitle("Pagina Google");
    menu = window.menuBar()->addMenu("Archivio");
    menu->setObjectName("mnuFile");
    close = menu->addAction("Chiudi");
    close->setObjectName("Chiudi1");
    menu->addSeparator();
    unnamed = menu->addAction("Senza nome");

    // The central widget needs a layout before named() can add children to it.
    auto* central = new QWidget(&window);
    central->setLayout(new QVBoxLayout);
    window.setCentralWidget(central);
    connection = named<QLabel>(central, "lblConnection");
    connection->setText("Connessione assente");
    bevel = framedLabel(central, "pnlBevel", "Pannello", QFrame::Box, QFrame::Sunken);
    plain = framedLabel(central, "pnlPlain", "Semplice", QFrame::Panel, QFrame::Raised);
    // Its caption is empty, so it must stay empty even though the file has a value for pnlEmpty.
    empty = framedLabel(central, "pnlEmpty", "", QFrame::Box, QFrame::Sunken);
    nameLabel = named<QLabel>(central, "lblName");
    nameLabel->setText("Nome connessione:");
    // The edit keeps its own text. Through the buddy link, its label takes the value keyed by the
    // edit's name, LNameConnection, and not the value keyed by lblName.
    nameEdit = named<QLineEdit>(central, "LNameConnection");
    nameEdit->setText("Lavoro");
    nameLabel->setBuddy(nameEdit);
    retry = named<QPushButton>(central, "btRiprova");
    retry->setText("Riprova");
    // A button with only a tooltip and no text gets its hint translated instead.
    image = named<QPushButton>(central, "btnImage");
    image->setToolTip("Ricarica");
    limit = named<QCheckBox>(central, "CbLimit");
    limit->setText("Limite Upload");
    one = named<QRadioButton>(central, "rbOne");
    one->setText("Uno");
    // For this tool button the tooltip is translated and the text Su is kept.
    upload = named<QToolButton>(central, "btnUpload");
    upload->setText("Su");
    upload->setToolTip("Carica file");
    options = named<QGroupBox>(central, "grpOptions");
    options->setTitle("Opzioni");
    // The group needs its own layout so that lblInside can be nested inside it.
    options->setLayout(new QVBoxLayout);
    inside = named<QLabel>(options, "lblInside");
    inside->setText("Dentro");
    // It has no title, so it stays untitled although grpEmpty has a value.
    blankGroup = named<QGroupBox>(central, "grpEmpty");
    tabs = named<QTabWidget>(central, "tabs");
    // The page object names key the tab texts. The third page's empty title must stay empty
    // although tsBlank has a value.
    for (const auto& [pageName, text] : {std::pair{"tsFiles", "Archivi"}, {"tsQueue", "Coda"}, {"tsBlank", ""}}) {
      auto* page = new QWidget;
      page->setObjectName(pageName);
      tabs->addTab(page, text);
    }
    // A tab bar takes one value split at \^ into texts for its first tabs. Here two parts cover
    // two of the three tabs.
    tabSet = named<QTabBar>(central, "tabSet");
    for (const char* text : {"Primo", "Secondo", "Terzo"}) tabSet->addTab(text);
    tabSetPlain = named<QTabBar>(central, "tabSetPlain");
    for (const char* text : {"Primo", "Secondo"}) tabSetPlain->addTab(text);
    // The remaining kinds all have values in the file, yet each must keep its contents.
    edit = named<QLineEdit>(central, "edName");
    edit->setText("valore");
    memo = named<QPlainTextEdit>(central, "Mnote");
    memo->setPlainText("nota");
    combo = named<QComboBox>(central, "CService");
    combo->addItems({"Google Drive", "Amazon S3"});
    tree = named<QTreeWidget>(central, "lvwFiles");
    tree->setHeaderLabels({"Nome", "Dimensione"});
  }
};

class LanguageFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written in the installed encoding, so the reader under test sees the same bytes as in a real
    // installation.
    test::WriteUnicodeProfile(dir_ / "English.ubl", kLanguageFile);
    SetCurrentLangFile(dir_ / "English.ubl");
  }
  void TearDown() override { SetCurrentLangFile({}); }
  test::TempDir dir_;
};

TEST_F(LanguageFormTest, TranslatesEveryKindOfComponent) {
  TestWindow w("fGoogle_2");  // a second Google tab: section fGoogle
  // The Italian texts are the defaults, so any widget the translation skips keeps its Italian
  // text.
  ValorizzaLinguaForm(&w.window);

  EXPECT_EQ(w.window.windowTitle(), "Google page");
  EXPECT_EQ(w.menu->title(), "File menu");
  EXPECT_EQ(w.close->text(), "Close");
  EXPECT_EQ(w.unnamed->text(), "Senza nome");
  EXPECT_EQ(w.connection->text(), "No connection");
  EXPECT_EQ(w.bevel->text(), " Panel") << "raised-inside, lowered-outside panel gets a leading blank";
  EXPECT_EQ(w.plain->text(), "Plain");
  EXPECT_EQ(w.empty->text(), "") << "a panel without caption stays empty";
  EXPECT_EQ(w.nameLabel->text(), "Connection name:") << "a labelled edit's label reads the edit's name";
  EXPECT_EQ(w.nameEdit->text(), "Lavoro");
  EXPECT_EQ(w.retry->text(), "Retry");
  EXPECT_EQ(w.image->toolTip(), "Reload") << "an image button without text has its hint translated";
  EXPECT_EQ(w.image->text(), "");
  EXPECT_EQ(w.limit->text(), "Upload limit");
  EXPECT_EQ(w.one->text(), "One");
  EXPECT_EQ(w.upload->toolTip(), "Upload files");
  EXPECT_EQ(w.upload->text(), "Su");
  EXPECT_EQ(w.options->title(), "Options");
  EXPECT_EQ(w.inside->text(), "Inside") << "nested components are translated too";
  EXPECT_EQ(w.blankGroup->title(), "");
  EXPECT_EQ(w.tabs->tabText(0), "Files");
  EXPECT_EQ(w.tabs->tabText(1), "Queue");
  EXPECT_EQ(w.tabs->tabText(2), "");
  EXPECT_EQ(w.tabSet->tabText(0), "One");
  EXPECT_EQ(w.tabSet->tabText(1), "Two");
  EXPECT_EQ(w.tabSet->tabText(2), "Terzo") << "tabs beyond the value keep their text";
  EXPECT_EQ(w.tabSetPlain->tabText(0), "Primo") << "a value without \\^ changes nothing";
  EXPECT_EQ(w.tabSetPlain->tabText(1), "Secondo");
  // Untouched kinds.
  EXPECT_EQ(w.edit->text(), "valore");
  EXPECT_EQ(w.memo->toPlainText(), "nota");
  EXPECT_EQ(w.combo->itemText(0), "Google Drive");
  EXPECT_EQ(w.tree->headerItem()->text(0), "Nome");

  // Translating again changes nothing further (no second blank before the panel text).
  ValorizzaLinguaForm(&w.window);
  EXPECT_EQ(w.bevel->text(), " Panel");
  EXPECT_EQ(w.tabSet->tabText(0), "One");
}

// An empty path, Italian.ubl and a file that does not exist must all leave the Italian texts in
// place.
TEST_F(LanguageFormTest, BuiltInItalianOrMissingFileLeavesTheWindowAlone) {
  for (const std::filesystem::path& file : {std::filesystem::path(), dir_ / "Italian.ubl", dir_ / "Missing.ubl"}) {
    // Copied on every pass so that Italian.ubl exists and holds English values. A change would
    // therefore show, and only its name marks it as built-in.
    std::filesystem::copy_file(dir_ / "English.ubl", dir_ / "Italian.ubl", std::filesystem::copy_options::overwrite_existing);
    SetCurrentLangFile(file);
    TestWindow w("fGoogle");
    TranslateWindow(&w.window, "Test.FormCreate");
    EXPECT_EQ(w.connection->text(), "Connessione assente") << file;
    EXPECT_EQ(w.retry->text(), "Riprova") << file;
    EXPECT_EQ(w.tabSet->tabText(0), "Primo") << file;
  }
}

// In the FRM_PRINCIPALE section, the key named after the window would set the title, but the title
// must stay. Its other keys still apply.
TEST_F(LanguageFormTest, MainFormKeepsItsTitleAndUnknownSectionKeepsItalian) {
  TestWindow main("FRM_PRINCIPALE");
  // Added after construction, so it is a child of the central widget like the others.
  auto* extra = named<QLabel>(main.window.centralWidget(), "lblMain");
  extra->setText("Etichetta");
  TranslateWindow(&main.window);
  EXPECT_EQ(main.window.windowTitle(), "Pagina Google");
  EXPECT_EQ(extra->text(), "Main label");

  TestWindow other("f_Main");  // no such section: nothing changes
  TranslateWindow(&other.window);
  EXPECT_EQ(other.window.windowTitle(), "Pagina Google");
  EXPECT_EQ(other.retry->text(), "Riprova");
}

}  // namespace
}  // namespace vandrel
