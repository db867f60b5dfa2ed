// CDisplay / CTxtDisplay: the grid of LED panels, four to a tab page, each a
// copy of the hidden template panel and its four labels, and the update of a
// port's row in the port status list.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "label_fit.h"
#include "panel_index.h"
#include "port_view.h"

class QFrame;
class QLabel;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class PanelWatch;
class QObject;

class CDisplay {
 public:
  explicit CDisplay(QWidget* form);
  virtual ~CDisplay();
  CDisplay(const CDisplay&) = delete;
  CDisplay& operator=(const CDisplay&) = delete;

  // The texts of panel cur_panel's labels.
  virtual QString get_title() = 0;
  virtual void set_title(const QString&) {}  // the labels are written by show_device
  virtual QString get_total() = 0;
  virtual void set_total(const QString&) {}
  virtual QString get_unit() = 0;
  virtual void set_unit(const QString&) {}
  virtual QString get_value() = 0;
  virtual void set_value(const QString&) {}
  // Refreshes every panel that shows the view's port.
  virtual void show_device(const tgf::PortView&) {}

  int cur_panel = 0;
  QWidget* form;  // the main window; not owned
};

class CTxtDisplay : public CDisplay {
 public:
  CTxtDisplay(QWidget* form, QFrame* template_panel);
  ~CTxtDisplay() override;

  QString get_title() override;
  QString get_total() override;
  QString get_unit() override;
  QString get_value() override;
  void show_device(const tgf::PortView& v) override;
  // The view's values on panel `index` alone.
  void show_on_panel(int index, const tgf::PortView& v);

  // The indexes of the panels showing `port`, ascending; empty when no panel
  // shows it. Follows every change of a panel's Tag (set_tag) by itself.
  std::span<const uint8_t> panels_of(int port) const { return index_.panels_of(port); }

  // Creates panel `index` at grid position `position` (1-based): four to a page
  // of page_control, the first page's panels in first_container, each further
  // page made on demand with its own container.
  void add_panel(int index, QWidget* first_container, int position, QTabWidget* page_control);
  QFrame* clone_panel(int slot, QWidget* container, int index);
  QLabel* clone_label(QFrame* panel, QLabel* template_label);

  // Rewrites the row "comN" of list (counters, loss rate, state).
  void update_row(int port, QTreeWidget* list, const tgf::PortView& v);
  // The list is on screen and the port's row, found before, is scrolled out
  // of its view: a change can wait until the row comes into sight.
  bool row_out_of_sight(int port, QTreeWidget* list);

  QLabel* template_labels[4] = {};
  QFrame* panels[256] = {};
  QFrame* template_panel;
  QLabel* labels[256][4] = {};

 private:
  QLabel* cur_label(int role) const;
  QString label_text(int role) const;  // of panel cur_panel, empty without one
  QTreeWidgetItem* find_row(QTreeWidget* list, int port);
  static bool row_in_sight(QTreeWidget* list, int index);
  // Forgets every row state whenever rows of `list` come, go or move.
  void follow_list(QTreeWidget* list);

  PanelIndex index_;
  std::unique_ptr<PanelWatch> watch_;  // keeps index_ in step with the panels' Tags

  // A port's row as update_row last left it: where it was found and what its
  // cells show. A cell is rewritten only when its value changed, since every
  // change makes the list re-examine and repaint the row; the display is the
  // only writer of the counter and loss cells once the row exists.
  struct RowState {
    QTreeWidgetItem* row = nullptr;
    int index = -1;        // the row's place in the list when it was found
    bool written = false;  // the values below are on the row
    int64_t sent = 0;
    int64_t received = 0;
    int bad = 0;
    float loss = 0;
  };
  RowState rows_[256];
  QTreeWidget* followed_list_ = nullptr;
  std::unique_ptr<QObject> list_guard_;  // holds the connections to followed_list_
};

// A panel's labels (its plain QLabel children) in creation order.
std::vector<QLabel*> panel_labels(const QWidget* panel);

// "0" or the loss with 3 significant digits and "%".
QString loss_text(float loss);
// "脱机", "网络差" or "ok".
QString state_text(float loss);
