/*
 * Keeps a PanelIndex in step with the panels through an event filter: watch records a panel under
 * its index, installs the filter, enters its current Tag and drops the entry when the panel is
 * destroyed. eventFilter reassigns the index on each Tag change and refits a panel's labels when
 * it is shown or its font changes.
 */
#include "panel_watch.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QWidget>
#include <cstring>

#include "label_fit.h"
#include "tag.h"

PanelWatch::PanelWatch(PanelIndex& index) : index_(index) {}

void PanelWatch::watch(QWidget* panel, int index) {
  if (!panel || index < 0 || index >= PanelIndex::max_panels) return;
  // A different panel taking this index stops filtering the old one, whose Tag changes would
  // otherwise still reach this slot.
  if (const QObject* old = panels_[static_cast<size_t>(index)]) {
    if (old == panel) return;
    const_cast<QObject*>(old)->removeEventFilter(this);
  }
  panels_[static_cast<size_t>(index)] = panel;
  panel->installEventFilter(this);
  index_.assign(index, tag(panel));
  connect(panel, &QObject::destroyed, this, [this, index](QObject* gone) {
    // The old panel's connection stays; this test keeps its destruction from clearing a panel that
    // replaced it.
    if (panels_[static_cast<size_t>(index)] != gone) return;
    panels_[static_cast<size_t>(index)] = nullptr;
    index_.remove(index);
  });
}

int PanelWatch::index_of(const QObject* panel) const {
  for (size_t i = 0; i < panels_.size(); ++i)
    if (panels_[i] == panel) return static_cast<int>(i);
  return -1;
}

bool PanelWatch::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DynamicPropertyChange: {
      // Sent by setProperty itself, before it returns: the index follows the
      // Tag at once. Rare (start-up and the user rebinding), so the lookup may scan.
      const auto* change = static_cast<QDynamicPropertyChangeEvent*>(event);
      if (std::strcmp(change->propertyName().constData(), "Tag") != 0) break;
      const int index = index_of(watched);
      if (index >= 0) index_.assign(index, tag(watched));
      break;
    }
    case QEvent::Show:
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
      fit_panel_labels(qobject_cast<QWidget*>(watched));
      break;
    default:
      break;
  }
  // Returning false lets every event go on to the panel unchanged.
  return false;
}
