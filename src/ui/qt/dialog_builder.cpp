#include "ui/qt/dialog_builder.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cmath>

#include "ui/qt/art.h"
#include "ui/resource_ids.h"

namespace tzv {
namespace {

// A push button of a dialog as the system draws it: a BS_DEFPUSHBUTTON
// carries the default border while no other push button has the focus, and a
// BS_PUSHBUTTON only while it has the focus itself (Enter then presses it).
// Qt's auto-default would instead leave the border on whichever button was
// chosen when the dialog was shown or last had the focus, where Enter does not
// press it.
class DialogPushButton : public QPushButton {
 public:
  DialogPushButton(const QString& text, QWidget* parent, bool templateDefault)
      : QPushButton(text, parent), templateDefault_(templateDefault) {
    setAutoDefault(false);
    setDefault(templateDefault_);
  }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    if (event->reason() != Qt::PopupFocusReason) {
      for (DialogPushButton* other : Siblings()) {
        if (other != this) other->setDefault(false);
      }
      setDefault(true);
    }
    QPushButton::focusInEvent(event);
  }

  void focusOutEvent(QFocusEvent* event) override {
    // The border stays while the window is inactive or a menu is open.
    const bool away =
        event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason;
    if (away && !templateDefault_) {
      setDefault(false);
      for (DialogPushButton* other : Siblings()) {
        if (other->templateDefault_) other->setDefault(true);
      }
    }
    QPushButton::focusOutEvent(event);
  }

 private:
  QList<DialogPushButton*> Siblings() const {
    QList<DialogPushButton*> buttons;
    if (!parentWidget()) return buttons;
    for (QPushButton* button : parentWidget()->findChildren<QPushButton*>()) {
      if (auto* dialogButton = dynamic_cast<DialogPushButton*>(button)) buttons << dialogButton;
    }
    return buttons;
  }

  bool templateDefault_;
};

QString Text(const DialogControl& control) {
  return QString::fromLatin1(control.text);
}

QWidget* CreateControl(const DialogControl& control, QWidget* client) {
  switch (KindOf(control)) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
      return new DialogPushButton(Text(control), client,
                                  KindOf(control) == ControlKind::DefaultPushButton);
    }
    case ControlKind::GroupBox:
      return new QGroupBox(Text(control), client);
    case ControlKind::AutoRadioButton: {
      auto* radio = new QRadioButton(Text(control), client);
      // Exclusive per WS_GROUP group through a QButtonGroup, not per parent.
      radio->setAutoExclusive(false);
      return radio;
    }
    case ControlKind::SingleLineEdit:
      return new QLineEdit(client);
    case ControlKind::MultiLineEdit: {
      auto* edit = new QPlainTextEdit(client);
      if (control.style & style::kVScroll) {
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      }
      // Without ES_AUTOHSCROLL a multi-line edit wraps its lines.
      edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // Tab moves the focus in a dialog, as it does on Windows.
      edit->setTabChangesFocus(true);
      return edit;
    }
    case ControlKind::Label: {
      auto* label = new QLabel(Text(control), client);
      // SS_LEFT: left-aligned and wrapped at word boundaries, unless its
      // rectangle holds one line only (FitSingleLineLabel, once placed).
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setWordWrap(true);
      return label;
    }
    case ControlKind::Icon: {
      auto* label = new QLabel(client);
      label->setPixmap(AppIcon().pixmap(kSystemIconSize, kSystemIconSize));
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(client);
      // The system's progress bar: range 0 to 100 at position 0, no text.
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
  }
  return new QWidget(client);
}

Qt::FocusPolicy FocusPolicyOf(const DialogControl& control) {
  switch (KindOf(control)) {
    case ControlKind::GroupBox:
    case ControlKind::Label:
    case ControlKind::Icon:
    case ControlKind::ProgressBar:
      return Qt::NoFocus;
    default:
      // Not a tab stop: reached by a click (or, for radio buttons, the arrow
      // keys), never by Tab.
      return IsTabStop(control) ? Qt::StrongFocus : Qt::ClickFocus;
  }
}

}  // namespace

QFont DialogFont(const DialogTemplate& dialog) {
  QFont font;
  font.setFamilies({QString::fromLatin1(dialog.fontFace), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(dialog.fontPointSize);
  font.setWeight(QFont::Normal);
  return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabetWidth = metrics.horizontalAdvance(QString::fromLatin1(
      kAverageWidthAlphabet.data(), static_cast<qsizetype>(kAverageWidthAlphabet.size())));
  return BaseUnitsFor(alphabetWidth, metrics.height());
}

QFont FontWithCellHeight(const QStringList& families, int cellHeight) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Normal);
  // The em is smaller than the cell: step down from the cell height until the
  // cell fits.
  for (int pixels = cellHeight; pixels > 1; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).height() <= cellHeight) break;
  }
  return font;
}

void FitSingleLineLabel(QLabel* label) {
  QFont font = label->font();
  const QRect room = label->contentsRect();
  if (QFontMetrics(font).lineSpacing() * 2 <= room.height()) return;
  label->setWordWrap(false);
  const QString text = label->text();
  const auto fits = [&](const QFont& candidate) {
    const QFontMetrics metrics(candidate);
    return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
  };
  if (fits(font)) return;
  for (int pixels = QFontInfo(font).pixelSize() - 1; pixels > 1; --pixels) {
    font.setPixelSize(pixels);
    if (fits(font)) break;
  }
  label->setFont(font);
}

namespace {

// The logical pixel nearest to `value` that lands on a whole device pixel;
// `value` itself when none does within a few pixels.
int SnapEdge(int value, qreal ratio) {
  const auto whole = [ratio](int candidate) {
    const qreal device = candidate * ratio;
    return std::abs(device - std::round(device)) < 1e-6;
  };
  for (int distance = 0; distance <= 4; ++distance) {
    if (whole(value - distance)) return value - distance;
    if (whole(value + distance)) return value + distance;
  }
  return value;
}

}  // namespace

int SnapUpToDevicePixel(int value, qreal devicePixelRatio) {
  for (int candidate = value; candidate <= value + 8; ++candidate) {
    const qreal device = candidate * devicePixelRatio;
    if (std::abs(device - std::round(device)) < 1e-6) return candidate;
  }
  return value;
}

PixelRect SnapToDevicePixels(const PixelRect& rect, qreal devicePixelRatio) {
  const int left = SnapEdge(rect.x, devicePixelRatio);
  const int top = SnapEdge(rect.y, devicePixelRatio);
  const int right = SnapEdge(rect.x + rect.width, devicePixelRatio);
  const int bottom = SnapEdge(rect.y + rect.height, devicePixelRatio);
  return PixelRect{left, top, std::max(right - left, 1), std::max(bottom - top, 1)};
}

QWidget* BuiltDialog::Find(int id) const {
  for (const BuiltControl& built : controls) {
    if (built.control->id == id) return built.widget;
  }
  return nullptr;
}

BuiltDialog BuildDialog(const DialogTemplate& dialog, QWidget* client) {
  const QFont font = DialogFont(dialog);
  client->setFont(font);
  const DialogBaseUnits units = BaseUnitsOf(font);
  const PixelRect clientRect = ClientToPixels(units, dialog);

  BuiltDialog built;
  built.clientSize = QSize(clientRect.width, clientRect.height);
  client->setFixedSize(built.clientSize);

  for (const DialogControl& control : dialog.controls) {
    QWidget* widget = CreateControl(control, client);
    widget->setObjectName(QString::fromLatin1(control.idName));
    widget->setProperty(kControlIdProperty, control.id);
    widget->setFocusPolicy(FocusPolicyOf(control));
    const PixelRect rect =
        SnapToDevicePixels(ToPixels(units, control), client->devicePixelRatioF());
    widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
    if (KindOf(control) == ControlKind::Label) FitSingleLineLabel(static_cast<QLabel*>(widget));
    // The first control of a template is the top of the z-order; in Qt the
    // last created sibling is on top, so each one goes below the ones before.
    widget->lower();
    built.controls.push_back({&control, widget});
  }
  for (const BuiltControl& grouped : built.controls) {
    if (KindOf(*grouped.control) != ControlKind::GroupBox) continue;
    // The system's group box lets clicks through to the buttons inside it
    // and is painted behind them; a QGroupBox takes clicks and paints a
    // panel, so it goes under the other controls and ignores the mouse.
    grouped.widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    grouped.widget->lower();
  }

  QWidget* previous = nullptr;
  for (const DialogControl* stop : TabStops(dialog)) {
    QWidget* widget = nullptr;
    for (const BuiltControl& candidate : built.controls) {
      if (candidate.control == stop) widget = candidate.widget;
    }
    if (previous && widget) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }

  for (const auto& group : RadioGroups(dialog)) {
    auto* buttons = new QButtonGroup(client);
    buttons->setExclusive(true);
    for (const DialogControl* radio : group) {
      for (const BuiltControl& candidate : built.controls) {
        if (candidate.control == radio) {
          buttons->addButton(static_cast<QRadioButton*>(candidate.widget), radio->id);
        }
      }
    }
    built.radioGroups.push_back(buttons);
  }
  return built;
}

}  // namespace tzv
