#include "label_fit.h"

#include <QLabel>
#include <QVariant>

namespace {

// False when the label's panel or any control holding it is hidden (a tab page
// not shown); a window not shown yet counts as in sight, as does everything in it
// that would show with it.
bool in_sight(const QLabel* label) {
  for (const QWidget* w = label->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
    if (w->isHidden()) return false;
  return true;
}

bool auto_sized(const QLabel* label) { return label->property("autoSize").toBool(); }

}  // namespace

void set_label_text(QLabel* label, const QString& text) {
  if (!label || label->text() == text) return;
  label->setText(text);
  // Visibility first: it is a few flag tests, where a property read searches
  // names; most labels are out of sight at 256 meters.
  if (in_sight(label) && auto_sized(label)) fit_label(label);
}

void fit_label(QLabel* label) {
  if (!label || !auto_sized(label)) return;
  // The label grows with its text. A text wider than the room left in its
  // panel (a twelve-digit total) is drawn smaller rather than cut off; the
  // design size comes back with the next text that fits.
  QFont f = label->font();
  double design = label->property("designPointSize").toDouble();
  if (design <= 0) {
    design = f.pointSizeF();
    label->setProperty("designPointSize", design);
  }
  if (f.pointSizeF() != design) {
    f.setPointSizeF(design);
    label->setFont(f);
  }
  label->adjustSize();
  const QWidget* panel = label->parentWidget();
  if (!panel || design <= 0) return;
  const int room = panel->width() - label->x();
  const double smallest = design * 0.6;
  while (label->width() > room && f.pointSizeF() - 0.5 >= smallest) {
    f.setPointSizeF(f.pointSizeF() - 0.5);
    label->setFont(f);
    label->adjustSize();
  }
}

void fit_panel_labels(QWidget* panel) {
  if (!panel) return;
  for (QObject* child : panel->children())
    if (auto* l = qobject_cast<QLabel*>(child)) fit_label(l);
}
