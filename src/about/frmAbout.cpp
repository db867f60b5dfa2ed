/*
 * Builds and drives the about dialog. The constructor sets fonts, colours, a fixed size and
 * position, connects the close button, filters mouse events on the two link labels and loads the
 * embedded JPEG logo through decode_jpeg. Each non-spontaneous show calls FormShow, which reads
 * the readme and both version texts from the program's folder again. Link clicks go through
 * open_url, which uses the process-wide opener from set_url_opener or else the desktop's default
 * handler.
 */
#include "frmAbout.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QShowEvent>
#include <QtDebug>

#include "app_title.h"
#include "gbk.h"
#include "jpeg_decode.h"
#include "profile.h"
#include "qt_text.h"
#include "ui_frmAbout.h"
#include "version_info.h"

// The logo lives in this static library's resource file; without an explicit
// reference the linker would drop its registration.
static void init_about_resources() {
  // The static local runs the lambda only on the first call, so repeated dialogs register the
  // resource once, and C++ makes that first initialisation thread-safe.
  static const bool done = [] {
    Q_INIT_RESOURCE(about);
    return true;
  }();
  (void)done;
}

const char* const Tfrm_about::kHomePage = "http://www.zel-meter.cn/";
const char* const Tfrm_about::kFeedbackPage = "http://www.zel-meter.cn/feedback.asp";

namespace {

// A function-local static shared by every dialog: set_url_opener changes it for all instances at
// once.
std::function<void(const QUrl&)>& url_opener() {
  static std::function<void(const QUrl&)> opener;
  return opener;
}

void open_url(const QUrl& url) {
  // The result is ignored: a link the desktop cannot open reports nothing.
  if (url_opener())
    url_opener()(url);
  else
    QDesktopServices::openUrl(url);
}

// Sizes are in pixels, so face("Tahoma", 11, true) gives the 11-pixel underlined Tahoma used by
// the link labels.
QFont face(const QString& family, int pixels, bool underline = false) {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setUnderline(underline);
  return f;
}

// Only WindowText changes, and the widget keeps its other palette roles.
void set_text_colour(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, colour);
  w->setPalette(p);
}

// QFile::encodeName turns the path into the local 8-bit file-name encoding, so non-ASCII folders
// reach the byte-based tgf readers.
std::string local_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

Tfrm_about::Tfrm_about(const QString& exe_path, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::frm_about>()), exe_path_(exe_path) {
  ui_->setupUi(this);
  setFont(face("MS Sans Serif", 11));
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(427, 254);
  move(525, 312);

  const QColor blue(0, 0, 255), red(255, 0, 0);
  for (QLabel* l : {ui_->lb_ver, ui_->lb_ver1}) {
    l->setFont(face("Tahoma", 11));
    set_text_colour(l, red);
  }
  ui_->Label1->setFont(face("宋体", 12));
  set_text_colour(ui_->Label1, blue);
  ui_->Label2->setFont(face("宋体", 12));
  set_text_colour(ui_->Label2, Qt::black);
  for (QLabel* l : {ui_->Label4, ui_->Label5}) {
    l->setFont(face("Tahoma", 11, true));
    set_text_colour(l, blue);
    l->setCursor(Qt::PointingHandCursor);
    l->installEventFilter(this);
  }
  QPalette memo = ui_->Memo1->palette();
  memo.setColor(QPalette::Base, Qt::white);
  ui_->Memo1->setPalette(memo);

  connect(ui_->BitBtn1, &QPushButton::clicked, this, &Tfrm_about::BitBtn1Click);
  load_logo();
}

Tfrm_about::~Tfrm_about() = default;

void Tfrm_about::set_url_opener(std::function<void(const QUrl&)> opener) { url_opener() = std::move(opener); }

void Tfrm_about::load_logo() {
  init_about_resources();
  QFile file(":/about/logo.jpg");
  QByteArray bytes;
  // If the resource cannot be opened, bytes stays empty and decode_jpeg fails with its own reason,
  // so the warning below still appears.
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  QImage image;
  std::string error;
  if (!decode_jpeg(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()), image,
                   error)) {
    // The dialog is still useful without its picture.
    qWarning("about dialog logo: %s", error.c_str());
    return;
  }
  ui_->Image1->setPixmap(QPixmap::fromImage(image));
  // The label takes the picture's own size so that the whole logo shows.
  ui_->Image1->resize(image.size());
}

void Tfrm_about::FormShow() {
  setWindowTitle("关于--" + QString::fromUtf8(tgf::application_title));
  // For example, an exe_path of "/opt/tgf/tgfmon" gives "/opt/tgf/", so the readme is read from
  // "/opt/tgf/readme.txt".
  const QString folder = QFileInfo(exe_path_).absolutePath() + "/";

  // A missing or unreadable readme leaves the memo empty; the versions below
  // are still worth showing.
  QString readme;
  try {
    readme = from_gbk(tgf::read_file_bytes(local_path(folder + "readme.txt")));
  } catch (const tgf::ProfileError&) {
  }
  // CRLF is replaced before lone CR, so "a\r\nb\rc" becomes "a\nb\nc" with no doubled breaks.
  readme.replace("\r\n", "\n").replace('\r', '\n');
  ui_->Memo1->setPlainText(readme);

  ui_->lb_ver->setText("Ver:" + from_gbk(tgf::file_version_text(local_path(exe_path_))));
  ui_->lb_ver1->setText("DLL:" + from_gbk(tgf::file_version_text(local_path(folder + "libpcomm.so"))));
}

void Tfrm_about::BitBtn1Click() { accept(); }

void Tfrm_about::Label4Click() { open_url(QUrl(kHomePage)); }

void Tfrm_about::Label5Click() { open_url(QUrl(kFeedbackPage)); }

void Tfrm_about::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Restoring a minimised window is not a new show.
  if (!event->spontaneous()) FormShow();
}

// Link labels act on a left click: the press is taken so the release comes
// back to the label, and the release counts only inside it.
bool Tfrm_about::eventFilter(QObject* watched, QEvent* event) {
  // Events for other watched objects, and event types other than press and release, pass to the
  // base filter unchanged.
  if (watched != ui_->Label4 && watched != ui_->Label5) return QDialog::eventFilter(watched, event);
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
    return QDialog::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint())) {
    if (watched == ui_->Label4) Label4Click();
    if (watched == ui_->Label5) Label5Click();
  }
  // Left presses and releases on the link labels are consumed here, so the labels themselves never
  // receive them.
  return true;
}
