#include "cls_display.h"

#include "loss.h"

#include <QAbstractItemModel>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <cstring>
#include <optional>

#include "gbk.h"
#include "general_format.h"
#include "panel_watch.h"
#include "qt_text.h"
#include "tag.h"

namespace {

// A tab page keeps a pointer to the container its panels sit in.
constexpr const char* page_container_property = "page_container";

QWidget* container_of(QWidget* page) {
  return page ? qobject_cast<QWidget*>(page->property(page_container_property).value<QObject*>())
              : nullptr;
}

// Every label role and its slot in labels[i].
enum { role_title = 0, role_value = 1, role_unit = 2, role_total = 3 };

}  // namespace

CDisplay::CDisplay(QWidget* form) : form(form) {}
CDisplay::~CDisplay() = default;

CTxtDisplay::CTxtDisplay(QWidget* form, QFrame* template_panel)
    : CDisplay(form), template_panel(template_panel), watch_(std::make_unique<PanelWatch>(index_)) {
}

// The panels and labels are children of the window's controls and go with them.
CTxtDisplay::~CTxtDisplay() = default;

QLabel* CTxtDisplay::cur_label(int role) const {
  if (cur_panel < 0 || cur_panel > 255) return nullptr;
  return labels[cur_panel][role];
}

QString CTxtDisplay::label_text(int role) const {
  QLabel* l = cur_label(role);
  return l ? l->text() : QString();
}

QString CTxtDisplay::get_title() { return label_text(role_title); }
QString CTxtDisplay::get_total() { return label_text(role_total); }
QString CTxtDisplay::get_unit() { return label_text(role_unit); }
QString CTxtDisplay::get_value() { return label_text(role_value); }

void CTxtDisplay::add_panel(int index, QWidget* first_container, int position,
                            QTabWidget* page_control) {
  if (index < 0 || index > 255 || position < 1 || !page_control) return;
  const int page = (position - 1) / 4 + 1;
  const int slot = (position - 1) % 4;

  QWidget* container = first_container;
  if (page > 1) {
    while (page_control->count() < page) {
      const int before = page_control->count();
      auto* tab = new QWidget;
      tab->setObjectName(QString("tab%1").arg(before + 1, 2, 10, QChar('0')));
      // addTab leaves the current page as it is.
      page_control->addTab(tab, QString::fromUtf8("面板%1~%2").arg(4 * before + 1).arg(4 * before + 4));
      auto* box = new QFrame(tab);
      if (auto* first = qobject_cast<QFrame*>(first_container)) {
        box->setFrameShape(first->frameShape());
        box->setFrameShadow(first->frameShadow());
        box->setLineWidth(first->lineWidth());
        box->setMidLineWidth(first->midLineWidth());
      }
      if (first_container) box->resize(first_container->size());
      // The container fills its page, as the first one fills tab01.
      auto* fill = new QVBoxLayout(tab);
      fill->setContentsMargins(0, 0, 0, 0);
      fill->addWidget(box);
      tab->setProperty(page_container_property, QVariant::fromValue<QObject*>(box));
    }
    container = container_of(page_control->widget(page - 1));
  }
  if (!container) return;
  panels[index] = clone_panel(slot, container, index);
}

QFrame* CTxtDisplay::clone_panel(int slot, QWidget* container, int index) {
  auto* p = new QFrame(container);
  watch_->watch(p, index);  // first, so that every Tag it ever carries is seen
  set_tag(p, index);
  const QFrame* t = template_panel;
  if (t) {
    p->setGeometry(slot * (t->width() + 1), t->y(), t->width(), t->height());
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, t->palette().color(QPalette::Window));
    p->setPalette(pal);
    p->setAutoFillBackground(t->autoFillBackground());
    // The popup menu and its handler: a right-click reaches the window's
    // Panel1ContextPopup with this panel, as it does for the template.
    p->setContextMenuPolicy(t->contextMenuPolicy());
    if (t->contextMenuPolicy() == Qt::CustomContextMenu && form) {
      QWidget* f = form;
      QObject::connect(p, &QWidget::customContextMenuRequested, f, [f, p](const QPoint& pos) {
        QMetaObject::invokeMethod(f, "Panel1ContextPopup", Qt::DirectConnection,
                                  Q_ARG(QWidget*, p), Q_ARG(QPoint, p->mapToGlobal(pos)));
      });
    }
    // The template's single-line border is deliberately not copied: a clone
    // is a plain black box.
  }
  for (int k = 0; k < 4; ++k) labels[index][k] = clone_label(p, template_labels[k]);
  return p;
}

QLabel* CTxtDisplay::clone_label(QFrame* panel, QLabel* template_label) {
  auto* l = new QLabel(panel);
  const QLabel* t = template_label;
  if (!t) return l;
  // A label aligned to the top spans its panel's width whatever its design width.
  const bool align_top = t->property("alignTop").toBool();
  l->setProperty("alignTop", align_top);
  l->setAlignment(t->alignment());
  if (align_top)
    l->setGeometry(0, 0, panel->width(), t->height());
  else
    l->setGeometry(t->geometry());
  l->setProperty("autoSize", t->property("autoSize"));
  l->setText(t->text());
  set_tag(l, tag(t));
  // Opaque, in the colour the template label shows (its own or its panel's).
  QPalette pal = l->palette();
  pal.setColor(QPalette::Window, t->palette().color(QPalette::Window));
  pal.setColor(QPalette::WindowText, t->palette().color(QPalette::WindowText));
  l->setPalette(pal);
  l->setAutoFillBackground(true);
  l->setFont(t->font());
  l->setProperty("designPointSize", t->font().pointSizeF());
  if (l->property("autoSize").toBool()) l->adjustSize();
  return l;
}

void CTxtDisplay::show_device(const tgf::PortView& v) {
  for (const uint8_t c : index_.panels_of(v.port)) show_on_panel(c, v);
}

void CTxtDisplay::show_on_panel(int index, const tgf::PortView& v) {
  if (index < 0 || index > 255 || !panels[index]) return;
  QLabel* const* l = labels[index];
  set_label_text(l[role_title], QString::fromStdString(v.title));
  set_label_text(l[role_value], QString::fromStdString(v.flow));
  set_label_text(l[role_unit], QString::fromStdString(v.unit));
  set_label_text(l[role_total], QString::fromStdString(v.total));
}

bool CTxtDisplay::row_out_of_sight(int port, QTreeWidget* list) {
  if (!list || port < 0 || port > 255 || !list->isVisible()) return false;
  follow_list(list);
  const RowState& st = rows_[port];
  return st.row && st.index >= 0 && !row_in_sight(list, st.index);
}

void CTxtDisplay::update_row(int port, QTreeWidget* list, const tgf::PortView& dev) {
  if (!list) return;
  QTreeWidgetItem* row = find_row(list, port);
  if (!row) return;
  // Every row is one line in one font: with uniform heights the list does not
  // measure a row's texts again on each change of a cell.
  if (!list->uniformRowHeights()) list->setUniformRowHeights(true);
  const float loss = dev.loss;
  RowState fallback;  // a port without a state of its own writes every cell
  RowState& st = (port >= 0 && port < 256) ? rows_[port] : fallback;
  // A row out of sight changes without telling the view, which would look
  // for the row among all of them for every cell only to find nothing to
  // repaint; it reads every cell anew when the row comes into sight.
  std::optional<QSignalBlocker> unseen;
  if (st.index >= 0 && !row_in_sight(list, st.index)) unseen.emplace(list->model());
  const bool all = !st.written;
  if (all || st.sent != dev.sent) row->setText(1, QString::number(dev.sent));
  if (all || st.received != dev.received) row->setText(2, QString::number(dev.received));
  if (all || st.bad != dev.bad) row->setText(3, QString::number(dev.bad));
  // Compared as bits: the text follows the stored 32-bit value exactly.
  if (all || std::memcmp(&st.loss, &loss, sizeof loss) != 0) row->setText(4, loss_text(loss));
  // The window may write its own word into the state cell (a vanished device,
  // a bad definition): that cell is always set, which costs little when the
  // word is already there.
  row->setText(5, QString::fromStdString(dev.state));
  st.written = true;
  st.sent = dev.sent;
  st.received = dev.received;
  st.bad = dev.bad;
  st.loss = loss;
}

void CTxtDisplay::follow_list(QTreeWidget* list) {
  if (list == followed_list_) return;
  auto forget = [this] {
    for (RowState& st : rows_) st = RowState{};
  };
  forget();
  followed_list_ = list;
  list_guard_ = std::make_unique<QObject>();  // the previous list's connections go with the old guard
  QObject* guard = list_guard_.get();
  const QAbstractItemModel* model = list->model();
  QObject::connect(model, &QAbstractItemModel::rowsInserted, guard, forget);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, guard, forget);
  QObject::connect(model, &QAbstractItemModel::rowsMoved, guard, forget);
  QObject::connect(model, &QAbstractItemModel::modelReset, guard, forget);
  QObject::connect(model, &QAbstractItemModel::layoutChanged, guard, forget);
  QObject::connect(list, &QObject::destroyed, guard, [this, forget] {
    forget();
    followed_list_ = nullptr;
  });
}

QTreeWidgetItem* CTxtDisplay::find_row(QTreeWidget* list, int port) {
  // Captions are unique and never change, and any row that comes, goes or
  // moves clears the states: a row found before is still the port's row.
  follow_list(list);
  const bool known = port >= 0 && port < 256;
  if (known && rows_[port].row) return rows_[port].row;
  const QString key = QString("com%1").arg(port);
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    if (row->text(0) != key) continue;
    if (known) {
      // A row met anew shows what someone else wrote: every cell is rewritten.
      rows_[port] = RowState{};
      rows_[port].row = row;
      rows_[port].index = i;
    }
    return row;
  }
  return nullptr;
}

bool CTxtDisplay::row_in_sight(QTreeWidget* list, int index) {
  // A list that is not shown (another page) has no row in sight; the rows in
  // view are those between the top and the bottom of its viewport, found by
  // position (rows of one height, no branches).
  if (!list->isVisible() || list->isRowHidden(index, QModelIndex())) return false;
  const QWidget* view = list->viewport();
  const QModelIndex top = list->indexAt(QPoint(0, 0));
  if (!top.isValid() || top.parent().isValid() || index < top.row()) return false;
  const QModelIndex bottom = list->indexAt(QPoint(0, view->height() - 1));
  return !bottom.isValid() || bottom.parent().isValid() || index <= bottom.row();
}

std::vector<QLabel*> panel_labels(const QWidget* panel) {
  std::vector<QLabel*> out;
  if (!panel) return out;
  // The labels of a panel are its own children, so its child list holds them
  // in the order the window made them, without a walk over the whole window.
  for (QObject* child : panel->children()) {
    auto* l = qobject_cast<QLabel*>(child);
    if (l && l->metaObject() == &QLabel::staticMetaObject && l->parentWidget() == panel)
      out.push_back(l);
  }
  return out;
}

QString loss_text(float loss) {
  if (!(loss > 0)) return "0";
  return QString::fromStdString(tgf::format_general(loss, 3, tgf::locale_decimal_separator())) + "%";
}

QString state_text(float loss) { return QString::fromUtf8(tgf::state_word(loss)); }
