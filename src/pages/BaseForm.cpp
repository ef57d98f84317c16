/*
 * A base widget for pages. It provides an overlay that covers the page while loading, after a lost
 * connection or on an open failure, and connection retries, automatic and manual. It also has a
 * wait panel shown after a delay, and counts background tasks. RunTask runs work on the global
 * thread pool and Post sends results back to the form's thread. The counter under tasksLock_ lets
 * WaitForTasks, which the destructor calls, block until every started task has finished.
 * StopRequestsWhileClosing wraps a transport so its transfers stop at the next tick once Closing()
 * answers true.
 */
#include "pages/BaseForm.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "pages/PageDialogs.h"
#include "storage/CurlTransport.h"
#include "storage/HttpTransport.h"
#include "storage/StormcaskError.h"

namespace vandrel {

// The overlay's "busy" picture: a turning ring of dots, drawn in code.
class BusyIndicator : public QWidget {
 public:
  explicit BusyIndicator(QWidget* parent) : QWidget(parent), timer_(this) {
    setFixedSize(48, 48);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setInterval(90);
    // Each tick moves the brightest dot one place and repaints; 10 dots at 90 ms make one full
    // turn in 900 ms.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      step_ = (step_ + 1) % kDots;
      update();
    });
  }
  void Start() { timer_.start(); }
  void Stop() { timer_.stop(); }
  bool Running() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kDots; ++i) {
      // Example: with step_ 3, dot 3 has age 0 and alpha 1.0, dot 2 has age 1 and alpha 0.92, and
      // dot 4 has age 9 and alpha 0.28. Adding kDots keeps the remainder from going negative.
      const int age = (step_ - i + kDots) % kDots;
      QColor c(0x2a, 0x6f, 0xc9);
      c.setAlphaF(1.0 - age * 0.8 / kDots);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.save();
      p.rotate(i * 360.0 / kDots);
      // Dots of radius 4 whose centres lie 17 px from the middle reach 21 px out, which fits
      // inside the 48×48 widget.
      p.drawEllipse(QPointF(0, -17), 4, 4);
      p.restore();
    }
  }

 private:
  static constexpr int kDots = 10;
  QTimer timer_;
  int step_ = 0;
};

namespace {
BusyIndicator* busy(QWidget* w) { return static_cast<BusyIndicator*>(w); }
}  // namespace

TBaseForm::TBaseForm(QWidget* parent) : QWidget(parent) {
  // Pool tasks of the pages wait on the network, not on the processor: a transfer worker per tab
  // plus listings must not queue behind each other on a pool sized by the core count.
  if (QThreadPool::globalInstance()->maxThreadCount() < 16) QThreadPool::globalInstance()->setMaxThreadCount(16);

  // PanelError is a child of the form, so when raised it covers the page's content. It starts
  // hidden.
  PanelError = new QWidget(this);
  PanelError->setObjectName("PanelError");
  PanelError->setAutoFillBackground(true);
  QPalette white = PanelError->palette();
  white.setColor(QPalette::Window, Qt::white);
  PanelError->setPalette(white);
  PanelError->hide();

  PanelBody = new QWidget(PanelError);
  PanelBody->setObjectName("PanelBody");
  // The fixed size lets FitErrorPanel centre the body by plain arithmetic.
  PanelBody->setFixedSize(291, 177);
  auto* body = new QVBoxLayout(PanelBody);
  body->setAlignment(Qt::AlignCenter);
  imgLoading = new BusyIndicator(PanelBody);
  imgLoading->setObjectName("imgLoading");
  lblConnection = new QLabel(Tr("Connessione assente"), PanelBody);
  lblConnection->setObjectName("lblConnection");
  lblConnection->setAlignment(Qt::AlignCenter);
  QFont bold = lblConnection->font();
  bold.setBold(true);
  lblConnection->setFont(bold);
  lblConnection->hide();
  lblOpenFailure = new QLabel(PanelBody);
  lblOpenFailure->setObjectName("lblOpenFailure");
  lblOpenFailure->setAlignment(Qt::AlignCenter);
  lblOpenFailure->setWordWrap(true);
  lblOpenFailure->setStyleSheet("color: #a31f1f;");
  lblOpenFailure->hide();
  btRiprova = new QPushButton(Tr("Riprova"), PanelBody);
  btRiprova->setObjectName("btRiprova");
  btRiprova->hide();
  body->addWidget(imgLoading, 0, Qt::AlignHCenter);
  body->addWidget(lblConnection);
  body->addWidget(lblOpenFailure);
  body->addWidget(btRiprova, 0, Qt::AlignHCenter);
  connect(btRiprova, &QPushButton::clicked, this, [this] { btRiprovaClick(); });

  TimerAutoRetry = new QTimer(this);
  TimerAutoRetry->setObjectName("TimerAutoRetry");
  // The first automatic retry comes after 5 s; TimerAutoRetryTimer makes each later wait longer.
  TimerAutoRetry->setInterval(5000);
  connect(TimerAutoRetry, &QTimer::timeout, this, [this] { TimerAutoRetryTimer(); });
}

// Pool tasks capture `this`, so the form must not go away while any of them still runs.
TBaseForm::~TBaseForm() { WaitForTasks(); }

void TBaseForm::CancelOperations() { closing_ = true; }

void TBaseForm::FitErrorPanel() {
  PanelError->setGeometry(0, 0, width(), height());
  // Example: a 600×400 form puts the 291×177 body at (154, 111). On a form smaller than the body,
  // std::max keeps the body at the top-left corner instead of a negative offset.
  PanelBody->move(std::max(0, (width() - PanelBody->width()) / 2), std::max(0, (height() - PanelBody->height()) / 2));
}

void TBaseForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A hidden overlay is refitted when it is next shown, so only a visible one needs to follow the
  // size here.
  if (!PanelError->isHidden()) FitErrorPanel();
}

void TBaseForm::ShowLoading() {
  FitErrorPanel();
  PanelError->show();
  PanelError->raise();
  busy(imgLoading)->Start();
  imgLoading->show();
  btRiprova->hide();
  lblConnection->hide();
  lblOpenFailure->hide();
}

void TBaseForm::HideLoading() {
  busy(imgLoading)->Stop();
  PanelError->hide();
}

void TBaseForm::ShowConnectionError() {
  FitErrorPanel();
  // The timer is not started while a test is running; that test's failure restarts it if the retry
  // overlay is still shown.
  if (!testing_) TimerAutoRetry->start();
  PanelError->show();
  PanelError->raise();
  busy(imgLoading)->Start();
  imgLoading->show();
  btRiprova->show();
  lblConnection->show();
  lblOpenFailure->hide();
}

void TBaseForm::ShowOpenFailure(const QString& text) {
  FitErrorPanel();
  // An open failure waits for the user: the retry timer stops, and the spinner and retry button
  // are hidden.
  TimerAutoRetry->stop();
  busy(imgLoading)->Stop();
  imgLoading->hide();
  btRiprova->hide();
  lblConnection->hide();
  lblOpenFailure->setText(text);
  lblOpenFailure->show();
  PanelError->show();
  PanelError->raise();
}

void TBaseForm::HideConnectionError() {
  busy(imgLoading)->Stop();
  PanelError->hide();
  TimerAutoRetry->stop();
}

// The retry button is visible only in the connection-error state, which tells that state apart
// from loading and open failure.
bool TBaseForm::ConnectionErrorShown() const { return !PanelError->isHidden() && !btRiprova->isHidden(); }
bool TBaseForm::LoadingShown() const {
  return !PanelError->isHidden() && btRiprova->isHidden() && lblOpenFailure->isHidden();
}
bool TBaseForm::OpenFailureShown() const { return !PanelError->isHidden() && !lblOpenFailure->isHidden(); }
QString TBaseForm::OpenFailureText() const { return lblOpenFailure->text(); }
int TBaseForm::RetryInterval() const { return TimerAutoRetry->interval(); }
bool TBaseForm::AutoRetryActive() const { return TimerAutoRetry->isActive(); }

void TBaseForm::btRiprovaClick() {
  TimerAutoRetry->stop();
  RunConnectionTest();
}

void TBaseForm::TimerAutoRetryTimer() {
  // The wait grows by 10 s per automatic retry: 5, 15, 25, 35, 45, 55, then 65 s, where it stays,
  // because growth stops once the wait is 60 s or more.
  if (TimerAutoRetry->interval() < 60000) TimerAutoRetry->setInterval(TimerAutoRetry->interval() + 10000);
  // Stopped so no second tick fires while the test runs; the test's answer restarts the timer when
  // needed.
  TimerAutoRetry->stop();
  RunConnectionTest();
}

void TBaseForm::RunConnectionTest() {
  if (testing_) return;  // one test at a time; its answer decides for both triggers
  testing_ = true;
  btRiprova->setEnabled(false);
  // TestConnection runs on a pool thread, and a thrown exception counts as a failed test.
  RunTask([this] {
    bool ok = false;
    try {
      ok = TestConnection();
    } catch (...) {
      ok = false;
    }
    // The result is applied on the form's thread, the only place where the widgets and testing_
    // are touched.
    Post([this, ok] {
      testing_ = false;
      btRiprova->setEnabled(true);
      if (ok) {
        HideConnectionError();
      } else if (ConnectionErrorShown()) {
        // Only the retry overlay retries: a page that says why it cannot connect waits for the user.
        TimerAutoRetry->start();
      }
      emit ConnectionTested(ok);
    });
  });
}

void TBaseForm::StartWait() {
  if (FPanelLeft) FPanelLeft->setEnabled(false);
  if (FPanelRight) FPanelRight->setEnabled(false);
  StartWaitNOBlock();
}

void TBaseForm::StartWaitNOBlock() {
  FLoadingRequest = true;
  // The wait panel appears only if the request is still pending after 500 ms, so short requests
  // never flash it. HideWaitPanel clears FLoadingRequest, which cancels a show still waiting.
  QTimer::singleShot(500, this, [this] {
    if (FLoadingRequest && FPanelWait) FPanelWait->show();
  });
}

void TBaseForm::StopWait() {
  if (FPanelLeft) FPanelLeft->setEnabled(true);
  if (FPanelRight) FPanelRight->setEnabled(true);
  HideWaitPanel();
}

void TBaseForm::HideWaitPanel() {
  FLoadingRequest = false;
  if (FPanelWait) FPanelWait->hide();
}

void TBaseForm::RunTask(std::function<void()> task) {
  {
    std::lock_guard guard(tasksLock_);
    ++tasks_;
  }
  // The counter rises before the task is queued, so WaitForTasks cannot see zero while a task is
  // still waiting to start.
  QThreadPool::globalInstance()->start([this, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task reports its own failures; nothing may escape into the pool.
    }
    std::lock_guard guard(tasksLock_);
    // The decrement and the notify happen under the lock, so WaitForTasks cannot miss the wake-up
    // between its check and its wait.
    if (--tasks_ == 0) tasksDone_.notify_all();
  });
}

void TBaseForm::Post(std::function<void()> update) {
  // A queued call with `this` as context runs on the form's thread, and Qt discards it if the form
  // is destroyed before it runs.
  QMetaObject::invokeMethod(this, std::move(update), Qt::QueuedConnection);
}

void TBaseForm::WaitForTasks() {
  // closing_ is set before waiting, so tasks that check it can end sooner.
  closing_ = true;
  std::unique_lock guard(tasksLock_);
  tasksDone_.wait(guard, [this] { return tasks_ == 0; });
}

int TBaseForm::RunningTasks() const {
  std::lock_guard guard(tasksLock_);
  return tasks_;
}

namespace {

// A transport whose requests stop at their first tick once `stopped` says so.
class StoppingTransport : public HttpTransport {
 public:
  StoppingTransport(std::unique_ptr<HttpTransport> inner, std::function<bool()> stopped)
      : inner_(std::move(inner)), stopped_(std::move(stopped)) {}

  void Perform(const HttpExchange& exchange, HttpResponseSink& sink) override {
    // Each request gets a wrapper around the caller's sink; only the progress tick behaves
    // differently.
    Sink watched(sink, stopped_);
    inner_->Perform(exchange, watched);
  }
  void Abort() override { inner_->Abort(); }
  void CloseConnections() override { inner_->CloseConnections(); }

 private:
  class Sink : public HttpResponseSink {
   public:
    Sink(HttpResponseSink& inner, const std::function<bool()>& stopped) : inner_(inner), stopped_(stopped) {}
    void OnStatusLine(int status, std::string_view reason) override { inner_.OnStatusLine(status, reason); }
    void OnHeaderLine(std::string_view line) override { inner_.OnHeaderLine(line); }
    void OnBodyData(const char* data, std::size_t size) override { inner_.OnBodyData(data, size); }
    bool OnTransferTick(std::int64_t sent, std::int64_t received) override {
      // The stop test comes first, so once closing begins, the inner sink is no longer asked and
      // the tick answers false.
      return !stopped_() && inner_.OnTransferTick(sent, received);
    }

   private:
    HttpResponseSink& inner_;
    // Refers to the transport's stopped_, which outlives this sink, because the sink lives only
    // for one Perform call.
    const std::function<bool()>& stopped_;
  };

  std::unique_ptr<HttpTransport> inner_;
  std::function<bool()> stopped_;
};

}  // namespace

std::unique_ptr<HttpTransport> TBaseForm::StopRequestsWhileClosing(std::unique_ptr<HttpTransport> transport) {
  // Without a transport, a CurlTransport is created.
  if (!transport) transport = std::make_unique<CurlTransport>();
  return std::make_unique<StoppingTransport>(std::move(transport), [this] { return Closing(); });
}

}  // namespace vandrel
