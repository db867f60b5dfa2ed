#include "overview_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "overview_filter.h"
#include "overview_model.h"

namespace tgf::overview {

OverviewPage::OverviewPage(QWidget* parent)
    : QWidget(parent),
      model_(new OverviewModel(this)),
      filter_(new OverviewFilter(this)),
      tv_(new QTableView(this)),
      cb_state_(new QComboBox(this)),
      ed_search_(new QLineEdit(this)),
      lb_count_(new QLabel(this)),
      ages_(new QTimer(this)) {
  setObjectName("page_overview");
  tv_->setObjectName("tv_overview");
  cb_state_->setObjectName("cb_overview_state");
  ed_search_->setObjectName("ed_overview_search");
  lb_count_->setObjectName("lb_overview_count");

  // The combo's data is what the filter keeps; its text what the operator reads.
  cb_state_->addItem(QString::fromUtf8("全部"), QString());
  for (const char* word : {"ok", "网络差", "答复错误", "脱机", "定义有误", "站点离线"})
    cb_state_->addItem(QString::fromUtf8(word), QString::fromUtf8(word));
  cb_state_->addItem(QString::fromUtf8("有报警"), OverviewFilter::alarm_filter());
  ed_search_->setPlaceholderText(QString::fromUtf8("按名称、端口或站点搜索"));
  ed_search_->setClearButtonEnabled(true);

  filter_->setSourceModel(model_);
  tv_->setModel(filter_);
  tv_->setSortingEnabled(true);
  tv_->sortByColumn(OverviewModel::col_port, Qt::AscendingOrder);
  tv_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tv_->setSelectionMode(QAbstractItemView::SingleSelection);
  tv_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tv_->setAlternatingRowColors(false);  // the state colours the row
  tv_->setWordWrap(false);
  tv_->verticalHeader()->setVisible(false);
  // Fixed row heights: the view never measures a row's texts again when a cell changes.
  tv_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  tv_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  QHeaderView* head = tv_->horizontalHeader();
  const int widths[OverviewModel::column_count] = {90, 56, 110, 110, 100, 64, 110, 72};
  for (int c = 0; c < OverviewModel::column_count; ++c) head->resizeSection(c, widths[c]);
  head->setStretchLastSection(true);
  // One PC's meters need no station column; it shows once another station's meter comes.
  tv_->setColumnHidden(OverviewModel::col_station, true);
  head->setHighlightSections(false);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(new QLabel(QString::fromUtf8("状态："), this));
  bar->addWidget(cb_state_);
  bar->addSpacing(12);
  bar->addWidget(new QLabel(QString::fromUtf8("搜索："), this));
  bar->addWidget(ed_search_, 1);
  bar->addSpacing(12);
  bar->addWidget(lb_count_);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(4, 4, 4, 4);
  box->setSpacing(4);
  box->addLayout(bar);
  box->addWidget(tv_, 1);

  connect(cb_state_, &QComboBox::currentIndexChanged, this, [this] {
    filter_->set_state(cb_state_->currentData().toString());
    show_count();
  });
  connect(ed_search_, &QLineEdit::textChanged, this, [this](const QString& t) {
    filter_->set_search(t);
    show_count();
  });
  connect(tv_, &QTableView::doubleClicked, this, [this](const QModelIndex& proxy_index) {
    const int port = proxy_index.data(OverviewModel::kPortRole).toInt();
    const QString station = proxy_index.data(OverviewModel::kStationRole).toString();
    if (station.isEmpty()) emit port_activated(port);
    else emit remote_activated(station, port);
  });
  // Rows come and go from the filtered list as their state changes.
  connect(model_, &QAbstractItemModel::rowsInserted, this, &OverviewPage::show_count);
  connect(filter_, &QAbstractItemModel::rowsInserted, this, &OverviewPage::show_count);
  connect(filter_, &QAbstractItemModel::rowsRemoved, this, &OverviewPage::show_count);

  ages_->setInterval(1000);
  connect(ages_, &QTimer::timeout, this, [this] { model_->tick(); });
  show_count();
}

void OverviewPage::set_view(const PortView& v) {
  model_->set_view(v);
  if (model_->has_remote() && tv_->isColumnHidden(OverviewModel::col_station)) {
    tv_->setColumnHidden(OverviewModel::col_station, false);
    // Room for "站点离线" and the time the station went.
    QHeaderView* head = tv_->horizontalHeader();
    const int state_width = fontMetrics().horizontalAdvance(QString::fromUtf8("站点离线 2026-12-13 00:00:00")) + 12;
    head->resizeSection(OverviewModel::col_state, std::max(head->sectionSize(OverviewModel::col_state), state_width));
    // Many PCs read best grouped by station; an order the operator chose stays.
    if (head->sortIndicatorSection() == OverviewModel::col_port && head->sortIndicatorOrder() == Qt::AscendingOrder)
      tv_->sortByColumn(OverviewModel::col_station, Qt::AscendingOrder);
  }
}

void OverviewPage::set_alarms(const std::vector<alarm::AlarmRow>& rows) { model_->set_alarms(rows); }

void OverviewPage::show_count() {
  lb_count_->setText(QString::fromUtf8("显示 %1 / %2 台").arg(filter_->rowCount()).arg(model_->rowCount()));
}

void OverviewPage::showEvent(QShowEvent* e) {
  model_->tick();
  ages_->start();
  QWidget::showEvent(e);
}

void OverviewPage::hideEvent(QHideEvent* e) {
  // Out of sight the ages wait: they are brought up to date when shown again.
  ages_->stop();
  QWidget::hideEvent(e);
}

}  // namespace tgf::overview
