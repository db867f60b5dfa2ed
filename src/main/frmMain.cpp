// The main window's construction: the layout from frmMain.ui, the controls a
// layout file cannot hold (timers, popup menus, status bar panels), the wiring
// of menus and buttons to their handlers, and close handling.
#include "frmMain.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTabWidget>
#include <QStyle>
#include <QTimer>

#include "cls_display.h"
#include "dirty_cells_delegate.h"
#include "flat_tabs.h"
#include "frame_pacer.h"
#include "guide_dialog.h"
#include "led_font.h"
#include "station_runner.h"
#include "tag.h"

Tfrm_main::Tfrm_main(const QString& exe_path, QWidget* parent) : QMainWindow(parent), exe_path_(exe_path) {
  // The layout names "DigifaceWide", "宋体" and "Tahoma": map them to faces this
  // machine has before any label measures its text.
  register_led_font(QFileInfo(exe_path).dir().filePath("led.ttf"));
  install_font_substitutions();

  setupUi(this);
  draw_tabs_as_flat_buttons(*page_ports);
  pacer_ = new FramePacer(this);  // a child: goes with the window
  // What the station says is painted at most once a frame: the feed keeps
  // only each port's latest values meanwhile.
  feed_due_ = new QTimer(this);
  feed_due_->setSingleShot(true);
  connect(feed_due_, &QTimer::timeout, this, &Tfrm_main::take_station_feed);

  // The template panel is only copied, never shown.
  Panel1->setVisible(false);
  connect(Panel1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { Panel1ContextPopup(Panel1, Panel1->mapToGlobal(pos)); });

  menu_pop = new QMenu(this);
  menu_pop->setObjectName("menu_pop");
  menu_item_01 = menu_pop->addAction(QString::fromUtf8("显示以下端口"));
  menu_item_01->setObjectName("menu_item_01");
  menu_item_01->setEnabled(false);
  set_tag(menu_item_01, 0);
  connect(menu_item_01, &QAction::triggered, this, &Tfrm_main::menu_item_01Click);
  N1 = menu_pop->addSeparator();
  N1->setObjectName("N1");
  set_tag(N1, 0);

  menu_pop_com = new QMenu(this);
  menu_pop_com->setObjectName("menu_pop_com");
  N13 = menu_pop_com->addAction(QString::fromUtf8("读数据"));
  N13->setObjectName("N13");
  set_tag(N13, 0);
  connect(N13, &QAction::triggered, this, &Tfrm_main::N13Click);
  N14 = menu_pop_com->addSeparator();
  N14->setObjectName("N14");
  set_tag(N14, 0);
  connect(lv_ports, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    menu_pop_com->popup(lv_ports->viewport()->mapToGlobal(pos));
  });

  const int st_widths[3] = {200, 300, 50};
  for (int i = 0; i < 3; ++i) {
    st_panels[i] = new QLabel(st_bar);
    st_panels[i]->setObjectName(QString("st_panel%1").arg(i));
    st_panels[i]->setFixedWidth(st_widths[i]);
    st_bar->addWidget(st_panels[i]);
  }
  // The maker's notice.
  st_panels[2]->setText("泽霖仪表");
  st_panels[2]->setToolTip("泽霖仪表有限公司 版权所有");

  connect(N3, &QAction::triggered, this, &Tfrm_main::N3Click);
  connect(N4, &QAction::triggered, this, &Tfrm_main::N4Click);
  connect(N6, &QAction::triggered, this, &Tfrm_main::N6Click);
  connect(N7, &QAction::triggered, this, &Tfrm_main::N7Click);
  connect(N9, &QAction::triggered, this, &Tfrm_main::N9Click);
  connect(N10, &QAction::triggered, this, &Tfrm_main::N10Click);
  connect(N12, &QAction::triggered, this, &Tfrm_main::N12Click);
  connect(btn_save, &QPushButton::clicked, this, &Tfrm_main::btn_saveClick);
  btn_save->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  // F1 anywhere in the window: the operator's guide, in a window beside it.
  auto* guide = new QAction(QString::fromUtf8("操作说明"), this);
  guide->setObjectName("act_guide");
  guide->setShortcut(QKeySequence::HelpContents);
  connect(guide, &QAction::triggered, this, [this] { tgf::show_operator_guide(this); });
  addAction(guide);

  rg_ignore_group_ = new QButtonGroup(rg_ignore);
  rg_ignore_group_->setObjectName("rg_ignore_group");
  rg_ignore_group_->addButton(rg_ignore_item0, 0);
  rg_ignore_group_->addButton(rg_ignore_item1, 1);

  // The port list: a read-only report whose headers do not sort or react.
  QHeaderView* head = lv_ports->header();
  head->setSectionsClickable(false);
  head->setSectionsMovable(false);
  // The stretched last section never gets narrower than it was when the
  // stretch was switched on: switch it on again once it is small, so that the
  // six columns fit the box without a horizontal scroll bar.
  // The state column holds four characters (定义有误, 答复错误) without cutting.
  const int col_widths[6] = {60, 72, 72, 44, 60, 64};
  head->setStretchLastSection(false);
  for (int c = 0; c < 6; ++c) head->resizeSection(c, col_widths[c]);
  head->setStretchLastSection(true);
  lv_ports->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  new DirtyCellsDelegate(lv_ports);
  // Grid lines between the cells; the selected row keeps the usual colours.
  lv_ports->setStyleSheet(
      "QTreeView::item { border-right: 1px solid #d8d8d8; border-bottom: 1px solid #d8d8d8; }"
      "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }");

  // What changed out of sight is painted when it comes into sight.
  connect(page_ports, &QTabWidget::currentChanged, this, [this] { paint_stale_panels(); });
  connect(lv_ports->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { paint_stale_rows(); });
  lv_ports->viewport()->installEventFilter(this);

  page_led->setCurrentWidget(tab1);
  page_ports->setCurrentWidget(tab01);
  layout_window_size_ = size();
  layout_pages_rect_ = page_led->geometry();
  layout_log_width_ = GroupBox4->maximumWidth();
  layout_list_width_ = GroupBox3->maximumWidth();
  layout_definitions_rect_ = GroupBox5->geometry();
  layout_save_pos_ = btn_save->pos();
  layout_quit_pos_ = chk_quit->pos();
  layout_autostart_pos_ = chk_autostart->pos();

  FormCreate();
  restore_window_state();
}

Tfrm_main::~Tfrm_main() {
  if (!destroyed_) FormDestroy();
}

bool Tfrm_main::eventFilter(QObject* watched, QEvent* event) {
  if (lv_ports && watched == lv_ports->viewport() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Show))
    paint_stale_rows();
  return QMainWindow::eventFilter(watched, event);
}

void Tfrm_main::closeEvent(QCloseEvent* e) {
  if (FormCloseQuery()) {
    save_window_state();
    e->accept();
  } else
    e->ignore();
}

void Tfrm_main::set_status_text(int panel, const QString& text) {
  if (panel < 0 || panel >= 3 || !st_panels[panel]) return;
  st_panels[panel]->setText(text);
}

QString Tfrm_main::status_text(int panel) {
  take_station_feed();
  return panel >= 0 && panel < 3 && st_panels[panel] ? st_panels[panel]->text() : QString();
}

int Tfrm_main::rg_ignore_index() const { return rg_ignore_group_->checkedId(); }

void Tfrm_main::set_rg_ignore_index(int index) {
  if (QAbstractButton* b = rg_ignore_group_->button(index)) {
    b->setChecked(true);
    return;
  }
  // No item: an exclusive group cannot uncheck its checked button.
  rg_ignore_group_->setExclusive(false);
  for (QAbstractButton* b : rg_ignore_group_->buttons()) b->setChecked(false);
  rg_ignore_group_->setExclusive(true);
}

