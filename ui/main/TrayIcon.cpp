/*
 * Condenses the target list into a TrayState and shows it as a tray picture with a tooltip.
 * TrayStateOf collects names and counts, Worst reduces them to the one state that picks the
 * picture's colour and symbol, and TrayToolTip spells out the rest. TrayIcon remembers the last
 * state even while it has no icon, so SetWanted can draw it as soon as one is made. Once made, the
 * icon is hidden rather than destroyed until the TrayIcon itself goes.
 */
#include "ui/main/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <utility>

#include "engine/target/StoredText.h"
#include "engine/target/Target.h"
#include "ui/main/TargetStatusLook.h"

namespace {

const QColor STOPPED_COLOR(0x75, 0x75, 0x75);
const QColor WELL_COLOR(0x2e, 0x7d, 0x32);

QString NameOf(const CTarget& t) { return QString::fromStdString(StoredTextToUtf8(t.GetDisplayName())); }

// All measures are fractions of the size, so each size gets the same layout.
QPixmap DrawPicture(const TrayState& state, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  const QRectF disc(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
  const TargetStatus worst = state.Worst();
  // The list's colours for the same states, so that both read alike.
  const StatusColors colors = StatusColorsOf(worst);
  p.setPen(QPen(Qt::white, s * 0.04));
  // The list has no colour for a stopped or a well state, so those two get grey and green here.
  p.setBrush(colors.background.isValid()           ? colors.background
             : worst == TargetStatus::notMonitored ? STOPPED_COLOR
                                                   : WELL_COLOR);
  p.drawEllipse(disc);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  if (worst == TargetStatus::notMonitored) {
    p.drawRect(QRectF(s * 0.25, s * 0.42, s * 0.5, s * 0.16));
  } else if (worst == TargetStatus::warning || worst == TargetStatus::critical) {
    // Marks in the cell's dark text colour: "!" for a warning, "!!" for critical.
    const int marks = worst == TargetStatus::critical ? 2 : 1;
    p.setBrush(colors.text);
    const qreal w = s * 0.13;
    const qreal gap = s * 0.08;
    // Centres the marks as a group. In hundredths of the size, two marks take 2 * 13 + 8 = 34, so
    // they start at 50 - 17 = 33 and the second stands at 54.
    const qreal left = s / 2 - (marks * w + (marks - 1) * gap) / 2;
    for (int i = 0; i < marks; ++i) {
      const qreal x = left + i * (w + gap);
      p.drawRoundedRect(QRectF(x, s * 0.22, w, s * 0.36), w / 3, w / 3);
      p.drawEllipse(QRectF(x, s * 0.64, w, w));
    }
  } else if (worst != TargetStatus::failed) {
    QPainterPath tick;
    tick.moveTo(s * 0.26, s * 0.52);
    tick.lineTo(s * 0.43, s * 0.69);
    tick.lineTo(s * 0.75, s * 0.33);
    p.strokePath(tick, QPen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  } else {
    const int n = static_cast<int>(state.failedNames.size());
    // Two digits would not stay legible in a small picture, so 10 or more failures read "9+".
    const QString text = n > 9 ? "9+" : QString::number(n);
    QFont font;
    font.setBold(true);
    // Two characters need a smaller font to fit the disc: at size 32, "3" is drawn 19 pixels high
    // and "9+" 14.
    font.setPixelSize(static_cast<int>(s * (text.size() > 1 ? 0.46 : 0.6)));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(disc, Qt::AlignCenter, text);
  }
  return pixmap;
}

}  // namespace

// The order of the tests is the ranking. poorLinks holds critical lines too, so it means a warning
// only after nCritical has been ruled out.
TargetStatus TrayState::Worst() const {
  if (!bRunning) return TargetStatus::notMonitored;
  if (!failedNames.isEmpty()) return TargetStatus::failed;
  if (nCritical > 0) return TargetStatus::critical;
  return poorLinks.isEmpty() ? TargetStatus::ok : TargetStatus::warning;
}

TrayState TrayStateOf(const TargetList& targets, bool bRunning) {
  TrayState state;
  state.bRunning = bRunning;
  // A stopped state carries no names and no counts.
  if (!bRunning) return state;
  QStringList warnings;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    if (!targets.IsValidIndex(i)) continue;
    const CTarget& t = targets[i];
    const TargetStatus status = TargetStatusOf(t, bRunning);
    // Left out before counting, so that the tooltip's totals speak of monitored targets only.
    if (status == TargetStatus::notMonitored) continue;
    ++state.nMonitored;
    if (status == TargetStatus::failed) state.failedNames << NameOf(t);
    if (status != TargetStatus::warning && status != TargetStatus::critical) continue;
    const QString line = NameOf(t) + ": " + QualityCellText(t, status);
    if (status == TargetStatus::critical) {
      state.poorLinks << line;
      ++state.nCritical;
    } else {
      warnings << line;
    }
  }
  // Critical lines were added directly and the warnings wait until here, so the worst links come
  // first, each kind in group order.
  state.poorLinks << warnings;
  return state;
}

QIcon TrayPicture(const TrayState& state) {
  QIcon icon;
  // Several sizes let the tray pick a fitting picture instead of scaling one.
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(DrawPicture(state, size));
  return icon;
}

QString TrayToolTip(const TrayState& state) {
  if (!state.bRunning) return "Quillmere: monitoring stopped";
  QString head;
  if (state.failedNames.isEmpty()) {
    head = state.nMonitored == 1 ? QString("Quillmere: the target answers")
                                 : QString("Quillmere: all %1 targets answer").arg(state.nMonitored);
    // With 3 targets and 1 poor link this gives "all 3 targets answer, 1 of them poorly".
    if (!state.poorLinks.isEmpty()) {
      head += state.nMonitored == 1 ? QString(", poorly")
                                    : QString(", %1 of them poorly").arg(state.poorLinks.size());
    }
  } else {
    head = state.nMonitored == 1 ? QString("Quillmere: the target failed")
                                 : QString("Quillmere: %1 of %2 targets failed")
                                       .arg(state.failedNames.size())
                                       .arg(state.nMonitored);
  }
  QStringList lines{head};
  lines << state.failedNames << state.poorLinks;
  return lines.join("\n");
}

TrayIcon::TrayIcon(std::function<void()> show, std::function<void()> quit, QObject* parent)
    : QObject(parent), m_show(std::move(show)), m_pMenu(std::make_unique<QMenu>()) {
  m_pMenu->setObjectName("trayMenu");
  QAction* showAction = m_pMenu->addAction("&Show Quillmere");
  showAction->setObjectName("trayShowAction");
  // Kept as a member because a click on the icon calls it too, whereas quit is needed only by its
  // own action and moves into that lambda.
  connect(showAction, &QAction::triggered, this, [this] { m_show(); });
  m_pMenu->addSeparator();
  QAction* quitAction = m_pMenu->addAction("&Quit");
  quitAction->setObjectName("trayQuitAction");
  connect(quitAction, &QAction::triggered, this, [quit = std::move(quit)] { quit(); });
}

// The icon has no parent, so it is deleted by hand. This runs before the members are destroyed, so
// the icon goes before the menu it points to.
TrayIcon::~TrayIcon() { delete m_pIcon; }

void TrayIcon::SetWanted(bool bWanted) {
  m_bWanted = bWanted;
  // Asked again on each call while there is no icon, so a later call can still succeed once a tray
  // has appeared.
  if (bWanted && m_pIcon == nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
    m_pIcon = new QSystemTrayIcon();
    // The icon does not take ownership of the menu; m_pMenu keeps it.
    m_pIcon->setContextMenu(m_pMenu.get());
    connect(m_pIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) m_show();
    });
    // The new icon has no picture yet. Without this reset, Update could take the unchanged state
    // as drawn and return early.
    m_bDrawn = false;
  }
  if (m_pIcon == nullptr) return;
  if (bWanted) {
    // Must precede show, since Qt expects a tray icon to have its picture by then.
    Update(m_state);
    m_pIcon->show();
  } else {
    m_pIcon->hide();
  }
}

bool TrayIcon::IsShown() const { return m_pIcon != nullptr && m_pIcon->isVisible(); }

void TrayIcon::Update(const TrayState& state) {
  // Spares redrawing six pictures when nothing changed.
  if (m_bDrawn && state == m_state) return;
  m_state = state;
  // The state is stored by now, ready for SetWanted. m_bDrawn stays false, since nothing has been
  // drawn.
  if (m_pIcon == nullptr) return;
  m_pIcon->setIcon(TrayPicture(state));
  m_pIcon->setToolTip(TrayToolTip(state));
  m_bDrawn = true;
}
