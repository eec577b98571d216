#include "ui/qt/pellmar_dlg.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <limits>

#include "ui/qt/about_dlg.h"
#include "ui/qt/art.h"
#include "ui/qt/log_text.h"
#include "ui/resource_ids.h"
#include "ui/window_decisions.h"

// Qt Gui's own entry for a key as the window system delivers it (exported
// for Qt's test library).
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers,
                                    const QString& text = QString(), bool autoRepeat = false,
                                    ushort count = 1);

namespace tzv {
namespace {

// The dialog's client area below the menu bar: the coordinates of the
// template and of the logo are relative to it.
class ClientArea : public QWidget {
 public:
  ClientArea(QWidget* parent, std::function<void(QPainter&)> paint)
      : QWidget(parent), paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_(painter);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

// Alt alone puts the menu bar in keyboard mode, as on Windows; Qt's styles
// on Linux leave that off.
class MenuKeyStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }

  // In keyboard mode the chosen menu shows as chosen, as on Windows, even
  // before it opens; some styles mark it only while it is open.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuBarItem && item && widget && widget->hasFocus() &&
        (item->state & State_Selected)) {
      QStyleOptionMenuItem chosen(*item);
      chosen.state |= State_Sunken;
      QProxyStyle::drawControl(element, &chosen, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// The one local file a drag carries, or an empty text.
QString DraggedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) return {};
  const QString path = url.toLocalFile();
  // As "Browse" offers them: files, never folders.
  const QFileInfo info(path);
  if (!info.exists() || info.isDir()) return {};
  return path;
}

// The title label's font: CreateFont with a cell height of 44 pixels, face
// "Arial" (Liberation Sans has the same metrics where Arial is missing).
constexpr int kTitleCellHeight = 44;

// Range and position in blocks; an image has at most 2^24 of them, far below
// what the bar holds. One below the largest int leaves room for a range of one.
int ToProgressValue(std::uint32_t value) {
  constexpr auto kLargest = static_cast<std::uint32_t>(std::numeric_limits<int>::max() - 1);
  return static_cast<int>(std::min(value, kLargest));
}

}  // namespace

CPellmarDlg::CPellmarDlg(HidBackend& backend, QWidget* parent, std::string settingsKeyPath)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_settings(std::move(settingsKeyPath)) {
  const DialogTemplate& dialog = MainWindowTemplate();
  setObjectName(QString::fromLatin1(dialog.idName));
  setWindowTitle(QString::fromLatin1(dialog.caption));

  // Menu 130.
  auto* menuBar = new QMenuBar(this);
  menuBar_ = menuBar;
  menuBar->setObjectName(QStringLiteral("IDR_MAIN_MENU"));
  // Created after the bar, so that it goes after it too.
  auto* menuKeys = new MenuKeyStyle(QStyleFactory::create(QApplication::style()->name()));
  menuKeys->setParent(this);
  menuBar->setStyle(menuKeys);
  QMenu* file = menuBar->addMenu(QStringLiteral("File"));
  QAction* exit = file->addAction(QStringLiteral("Exit"));
  exit->setObjectName(QStringLiteral("ID_MENU_EXIT"));
  connect(exit, &QAction::triggered, this, &CPellmarDlg::OnExit);
  QMenu* help = menuBar->addMenu(QStringLiteral("Help"));
  QAction* about = help->addAction(QStringLiteral("About"));
  about->setObjectName(QStringLiteral("ID_MENU_ABOUT"));
  connect(about, &QAction::triggered, this, &CPellmarDlg::OnAbout);

  // The controls of template 102, in a client area of the template's size.
  auto* client = new ClientArea(this, [this](QPainter& painter) { OnPaint(painter); });
  client->setObjectName(QStringLiteral("client"));
  built_ = BuildDialog(dialog, client);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menuBar);
  // The client area below the bar starts on a whole device pixel too.
  menuBar->setFixedHeight(
      SnapUpToDevicePixel(menuBar->sizeHint().height(), menuBar->devicePixelRatioF()));
  layout->addWidget(client);
  // No sizing border and no maximise box: the window keeps its size.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  log_ = static_cast<QPlainTextEdit*>(built_.Find(IDC_LOG));
  upgrade_ = static_cast<QPushButton*>(built_.Find(IDC_UPGRADE));
  loader_ = static_cast<QRadioButton*>(built_.Find(IDC_LOADER));
  app_ = static_cast<QRadioButton*>(built_.Find(IDC_APP));
  usb_ = static_cast<QRadioButton*>(built_.Find(IDC_USB));
  title_ = static_cast<QLabel*>(built_.Find(IDC_TITLE));
  for (const BuiltControl& control : built_.controls) OnCtlColor(control.widget);

  connect(upgrade_, &QPushButton::clicked, this, &CPellmarDlg::OnUpgrade);
  connect(static_cast<QPushButton*>(built_.Find(IDC_BROWSE)), &QPushButton::clicked, this,
          &CPellmarDlg::OnBrowse);
  connect(loader_, &QRadioButton::clicked, this, [this] { OnFirmwareKind(IDC_LOADER); });
  connect(app_, &QRadioButton::clicked, this, [this] { OnFirmwareKind(IDC_APP); });

  auto* path = static_cast<QLineEdit*>(built_.Find(IDC_IMAGE_PATH));
  // An image file dropped anywhere on the window, the two boxes included
  // (which would otherwise take the drop as text), is chosen as by "Browse".
  setAcceptDrops(true);
  connect(path, &QLineEdit::textChanged, this, [this](const QString& text) {
    std::lock_guard lock(imagePathMutex_);
    imagePathCopy_ = PathBytes(text);
  });

  // One filter for the whole application (eventFilter): the path box's loss
  // of focus, drops on the two boxes, and taps of Alt, which Qt's menu bar
  // misses where the window system gives the press no Alt modifier.
  qApp->installEventFilter(this);

  logo_ = LogoForDrawing();
  session_ = std::make_unique<UpdateSession>(backend, *this);

  // Last, as the constructor of the original loads it last.
  m_hIcon = AppIcon();

  OnInitDialog();
}

CPellmarDlg::~CPellmarDlg() {
  // No thread of the session may outlive the widgets it reports to.
  ShutdownSession();
  session_.reset();
}

int CPellmarDlg::DoModal() {
  return exec();
}

void CPellmarDlg::SetFileChooser(FileChooser chooser) {
  chooser_ = std::move(chooser);
}

template <typename Work>
void CPellmarDlg::Post(Work work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

bool CPellmarDlg::OnInitDialog() {
  // The base initialisation: the data exchange towards the controls attaches
  // them and starts both boxes empty.
  m_editImagePath = static_cast<QLineEdit*>(built_.Find(IDC_IMAGE_PATH));
  m_progress = static_cast<QProgressBar*>(built_.Find(IDC_PROGRESS));
  DoDataExchange(false);

  setWindowIcon(m_hIcon);

  title_->setFont(FontWithCellHeight({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")},
                                     kTitleCellHeight));
  // With a font wider than Arial the title would wrap and lose its version.
  FitSingleLineLabel(title_);

  session_->Start([this](DeviceNotice notice) {
    Post([this, notice = std::move(notice)] { OnDeviceChange(notice.eventType, &notice); });
  });
  sessionRunning_ = true;

  const std::uint32_t kind = KindToCheckAtStart(m_settings);
  if (kind == IDC_LOADER) loader_->setChecked(true);
  if (kind == IDC_APP) app_->setChecked(true);
  if (const std::optional<std::string> shown = PathToShowAtStart(m_settings)) {
    m_editImagePath->setText(PathText(*shown));
  }
  usb_->setChecked(true);

  // TRUE: the focus goes to the first tab stop, "Upgrade".
  upgrade_->setFocus(Qt::OtherFocusReason);
  return true;
}

void CPellmarDlg::DoDataExchange(bool saveAndValidate) {
  if (saveAndValidate) {
    m_strLog = LogTextFromDisplay(log_->toPlainText());
    m_strImagePath = PathBytes(m_editImagePath->text());
  } else {
    log_->setPlainText(LogTextForDisplay(m_strLog));
    m_editImagePath->setText(PathText(m_strImagePath));
  }
}

void CPellmarDlg::OnUpgrade() {
  // Lines the last update posted before this press belong in the box before
  // it is emptied, as they would be had they been sent.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  log_->clear();
  const UpdateTarget target = TargetForKinds(loader_->isChecked(), app_->isChecked());
  if (target == TargetNone || !sessionRunning_) return;
  // A refusal (no device, an update running) is the engine's to log, or not.
  session_->engine.StartUpdate(target);
}

void CPellmarDlg::OnBrowse() {
  FileDialogRequest request = BrowseRequest();
  request.initialFolder = BrowseStartFolder(PathBytes(m_editImagePath->text()), lastChosenFolder_);
  const std::optional<QString> chosen = chooser_(this, request);
  if (!chosen) return;
  TakeChosenImage(*chosen);
}

void CPellmarDlg::TakeChosenImage(const QString& path) {
  m_strImagePath = PathBytes(path);
  m_editImagePath->setText(PathText(m_strImagePath));
  StoreBrowsedPath(m_settings, loader_->isChecked(), app_->isChecked(), m_strImagePath);
  lastChosenFolder_ = FolderOf(m_strImagePath);
}

void CPellmarDlg::OnDropFiles(const QString& path) {
  TakeChosenImage(path);
}

void CPellmarDlg::OnFirmwareKind(int id) {
  if (const std::optional<std::string> shown = ChooseFirmwareKind(m_settings, id)) {
    m_editImagePath->setText(PathText(*shown));
  }
}

void CPellmarDlg::OnImagePathKillFocus() {
  DoDataExchange(true);
}

void CPellmarDlg::OnPaint(QPainter& painter) {
  // The logo is drawn in pixels of the client area, not in dialog units.
  if (!logo_.isNull()) painter.drawImage(kLogoPosition, logo_);
}

void CPellmarDlg::OnCtlColor(QWidget* control) {
  if (control->property(kControlIdProperty).toInt() != IDC_TITLE) return;
  QPalette palette = control->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  control->setPalette(palette);
}

void CPellmarDlg::OnExit() {
  OnCancel();
}

void CPellmarDlg::OnAbout() {
  // Modal over the main window, which takes no input until the box closes.
  AboutDlg about(this);
  about.DoModal();
}

int CPellmarDlg::OnDeviceChange(std::uint32_t eventType, const DeviceNotice* eventData) {
  if (sessionRunning_) session_->link.HandleDeviceChange(eventType, eventData);
  return 1;
}

void CPellmarDlg::OnOK() {
  DoDataExchange(true);
  accept();
}

void CPellmarDlg::OnCancel() {
  reject();
}

void CPellmarDlg::done(int result) {
  ShutdownSession();
  QDialog::done(result);
}

void CPellmarDlg::ShutdownSession() {
  if (!session_ || !sessionRunning_) return;
  sessionRunning_ = false;
  // Ends a running update and joins the worker and the reader; they only post
  // to this thread, so they cannot be waiting for it.
  session_->Shutdown();
}

void CPellmarDlg::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Enter presses the push button that has the focus; anywhere else outside
    // the log box (which keeps Enter for itself) it ends the dialog as OK.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      OnOK();
    }
    return;
  }
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::NoModifier) {
    // After this key has been delivered, as a key of its own.
    QMetaObject::invokeMethod(this, &CPellmarDlg::ToggleMenuKeyboardMode, Qt::QueuedConnection);
    return;
  }
  // Escape ends the dialog with IDCANCEL.
  QDialog::keyPressEvent(event);
}

void CPellmarDlg::ToggleMenuKeyboardMode() {
  // The menu bar enters (or leaves) its keyboard mode on a tap of Alt that
  // comes from the window system; it takes no other request for it.
  QWindow* window = windowHandle();
  if (!window) return;
  tappingAlt_ = true;
  qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
  qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
  qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
  tappingAlt_ = false;
}

void CPellmarDlg::WatchForAltTap(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (tappingAlt_ || !widget || widget->window() != this) return;
  switch (event->type()) {
    case QEvent::KeyPress:
      altTapPending_ = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt;
      break;
    case QEvent::KeyRelease:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt && altTapPending_) {
        altTapPending_ = false;
        QMetaObject::invokeMethod(this, &CPellmarDlg::ToggleMenuKeyboardMode, Qt::QueuedConnection);
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::FocusOut:
      altTapPending_ = false;
      break;
    default:
      break;
  }
}

bool CPellmarDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched->isWidgetType()) WatchForAltTap(watched, event);
  if (watched == m_editImagePath && event->type() == QEvent::FocusOut) OnImagePathKillFocus();
  if ((watched == m_editImagePath || watched == log_ || watched == log_->viewport()) &&
      HandleFileDrag(event)) {
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool CPellmarDlg::HandleFileDrag(QEvent* event) {
  const bool drop = event->type() == QEvent::Drop;
  if (!drop && event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove) {
    return false;
  }
  // QDragEnterEvent is a QDragMoveEvent, which is a QDropEvent.
  auto* drag = static_cast<QDropEvent*>(event);
  // Plain text goes on to the boxes; a drag of files is the window's.
  if (!drag->mimeData() || !drag->mimeData()->hasUrls()) return false;
  const QString path = DraggedFile(drag->mimeData());
  if (path.isEmpty()) {
    // Several files, a folder, a remote file: nothing to choose.
    drag->ignore();
    return true;
  }
  drag->setDropAction(Qt::CopyAction);
  drag->accept();
  if (drop) OnDropFiles(path);
  return true;
}

void CPellmarDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (!HandleFileDrag(event)) event->ignore();
}

void CPellmarDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (!HandleFileDrag(event)) event->ignore();
}

void CPellmarDlg::dropEvent(QDropEvent* event) {
  if (!HandleFileDrag(event)) event->ignore();
}

QWidget* CPellmarDlg::GetDlgItem(int id) const {
  return built_.Find(id);
}

std::string CPellmarDlg::LogText() const {
  return LogTextFromDisplay(log_->toPlainText());
}

void CPellmarDlg::AppendLog(std::string text) {
  Post([this, text = std::move(text)] { AppendLogNow(text); });
}

void CPellmarDlg::AppendLogNow(const std::string& text) {
  QTextCursor end(log_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(LogTextForDisplay(text));
  // The caret goes to the real end of the text and the box scrolls there.
  QTextCursor caret = log_->textCursor();
  caret.movePosition(QTextCursor::End);
  log_->setTextCursor(caret);
  log_->ensureCursorVisible();
}

std::string CPellmarDlg::ImagePath() {
  std::lock_guard lock(imagePathMutex_);
  return imagePathCopy_;
}

void CPellmarDlg::SetProgressRange(std::uint32_t low, std::uint32_t high) {
  Post([this, low, high] {
    const int minimum = ToProgressValue(low);
    // An empty range would turn Qt's bar into a busy indicator; the system's
    // bar stays empty.
    const int maximum = std::max(ToProgressValue(high), minimum + 1);
    m_progress->setRange(minimum, maximum);
  });
}

void CPellmarDlg::SetProgressPos(std::uint32_t position) {
  Post([this, position] {
    // The system's bar takes any position and shows it within its range.
    m_progress->setValue(
        std::clamp(ToProgressValue(position), m_progress->minimum(), m_progress->maximum()));
  });
}

void CPellmarDlg::UpdateEnded(UpdateTarget target, UpdateOutcome outcome) {
  const bool success = outcome == UpdateOutcome::Success;
  Post([this, target, success] { emit updateEnded(static_cast<int>(target), success); });
}

}  // namespace tzv
