// The about dialog on the offscreen platform: texts from a scratch folder that
// stands in for the program's folder, the logo, the links and the OK button.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "frmAbout.h"
#include "jpeg_decode.h"

namespace fs = std::filesystem;

// Readable failure output for Qt strings.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The application display name, set once in app(); every dialog title is expected to be "关于--"
// followed by this text.
const char kTitle[] = "ZEL电子靶流量计RS485通讯程序";
// "第一行\r\n操作说明 ABC\r\n" in GBK.
const char kReadmeGbk[] = "\xB5\xDA\xD2\xBB\xD0\xD0\r\n\xB2\xD9\xD7\xF7\xCB\xB5\xC3\xF7 ABC\r\n";
// What the memo should show for kReadmeGbk: the same text as UTF-8, with each CRLF read as a
// single newline.
const char kReadmeText[] = "第一行\n操作说明 ABC\n";

// Builds the one QApplication on the first call and hands back the same instance on later calls,
// so tests can call it in any order. Widgets need it before they are built. argc and argv are
// static because QApplication keeps references to them for its lifetime.
QApplication& app() {
  static int argc = 1;
  static char name[] = "test_about";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    auto* created = new QApplication(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8(kTitle));
    return created;
  }();
  return *a;
}

// A dialog with an empty program path is constructed and kept alive while the logo is read from
// the resource path. If the open fails, that is a non-fatal failure and the result is an empty
// array.
QByteArray logo_bytes() {
  Tfrm_about make_resources_available(QString{});
  QFile f(":/about/logo.jpg");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// A child that is missing is reported with its name, and nullptr is returned to the caller.
template <class T>
T* child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// Each test gets a fresh temporary folder and a link opener that records URLs into opened_ instead
// of opening them.
class AboutDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    // mkdtemp fills in the XXXXXX in place, so tmpl names the created folder afterwards. The
    // ASSERT ends SetUp when creation fails.
    char tmpl[] = "/tmp/tgf_about_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    opened_.clear();
    Tfrm_about::set_url_opener([this](const QUrl& url) { opened_.push_back(url.toString()); });
  }
  void TearDown() override {
    // The empty opener is restored so that no later dialog calls back into this fixture once it is
    // gone.
    Tfrm_about::set_url_opener({});
    fs::remove_all(dir_);
  }
  // The scratch folder's program file, driver library and readme.
  QString program(const char* exe_fixture, const char* driver_fixture, const char* readme) {
    fs::copy_file(exe_fixture, dir_ / "tgfmon", fs::copy_options::overwrite_existing);
    if (driver_fixture) fs::copy_file(driver_fixture, dir_ / "libpcomm.so", fs::copy_options::overwrite_existing);
    if (readme) write_readme(readme);
    return QString::fromStdString((dir_ / "tgfmon").string());
  }
  // Binary mode keeps CRLF and GBK bytes unchanged, and trunc replaces any earlier readme.
  void write_readme(const std::string& bytes) {
    std::ofstream(dir_ / "readme.txt", std::ios::binary | std::ios::trunc) << bytes;
  }
  // A QLabel is tried first, then a QPlainTextEdit. A name that matches neither adds a failure and
  // gives an empty string.
  static QString text(QWidget& w, const char* name) {
    if (auto* l = w.findChild<QLabel*>(name)) return l->text();
    if (auto* m = w.findChild<QPlainTextEdit*>(name)) return m->toPlainText();
    ADD_FAILURE() << "no control " << name;
    return {};
  }

  fs::path dir_;
  std::vector<QString> opened_;
};

// Each case rebuilds the folder and checks the title, the memo and both version labels. For
// example, with no driver the second label stays at its bare "DLL:" prefix.
TEST_F(AboutDialog, ShowFillsCaptionReadmeAndVersions) {
  struct Case {
    const char* what;
    const char* exe;
    const char* driver;  // nullptr: no libpcomm.so beside the program
    const char* readme;  // nullptr: no readme.txt
    const char* ver;
    const char* dll;
    const char* memo;
  } cases[] = {
      {"everything present", VFIX_PROGRAM, VFIX_DRIVER, kReadmeGbk, "Ver:3.2.1.1220", "DLL:1.0.0.1", kReadmeText},
      {"no readme, no driver", VFIX_PROGRAM, nullptr, nullptr, "Ver:3.2.1.1220", "DLL:", ""},
      {"several translations in the driver", VFIX_NO_TRANSLATION, VFIX_MULTI, kReadmeGbk, "Ver:",
       "DLL:3.2.1.1220 beta", kReadmeText},
      {"no version section, no FileVersion", VFIX_PLAIN, VFIX_NO_FILE_VERSION, "", "Ver:", "DLL:", ""},
  };
  for (const Case& c : cases) {
    // Recreating the folder stops files from an earlier case, such as its driver or readme, from
    // showing up in the next case.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Tfrm_about dlg(program(c.exe, c.driver, c.readme));
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("关于--") + QString::fromUtf8(kTitle)) << c.what;
    EXPECT_EQ(text(dlg, "Memo1"), QString::fromUtf8(c.memo)) << c.what;
    EXPECT_EQ(text(dlg, "lb_ver"), c.ver) << c.what;
    EXPECT_EQ(text(dlg, "lb_ver1"), c.dll) << c.what;
  }
}

// One dialog is shown three times, with the folder changed between shows. Each show must reflect
// the folder as it is at that moment.
TEST_F(AboutDialog, EveryShowReadsTheFolderAnew) {
  Tfrm_about dlg(program(VFIX_PROGRAM, VFIX_DRIVER, kReadmeGbk));
  dlg.show();
  EXPECT_EQ(text(dlg, "Memo1"), QString::fromUtf8(kReadmeText));
  dlg.hide();

  write_readme("\xD0\xC2\r\n");  // "新"
  // Without the driver, the DLL label must fall back to its bare prefix on the next show.
  fs::remove(dir_ / "libpcomm.so");
  dlg.show();
  EXPECT_EQ(text(dlg, "Memo1"), QString::fromUtf8("新\n"));
  EXPECT_EQ(text(dlg, "lb_ver1"), "DLL:");
  dlg.hide();

  fs::remove(dir_ / "readme.txt");
  dlg.show();
  // With the readme gone the memo empties, while the program's version is still read.
  EXPECT_EQ(text(dlg, "Memo1"), "");
  EXPECT_EQ(text(dlg, "lb_ver"), "Ver:3.2.1.1220");
}

// Compares every listed control's class and position with the form's layout.
TEST_F(AboutDialog, ControlsSitWhereTheFormPutsThem) {
  Tfrm_about dlg(program(VFIX_PROGRAM, VFIX_DRIVER, kReadmeGbk));
  EXPECT_EQ(dlg.objectName(), "frm_about");
  EXPECT_EQ(dlg.size(), QSize(427, 254));
  EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());  // not resizable
  EXPECT_EQ(dlg.pos(), QPoint(525, 312));
  struct Case {
    const char* name;
    const char* cls;
    QPoint pos;
  } cases[] = {
      {"Image1", "QLabel", {11, 2}},    {"Bevel2", "QFrame", {8, 48}},      {"lb_ver", "QLabel", {32, 64}},
      {"lb_ver1", "QLabel", {32, 80}},  {"Label1", "QLabel", {32, 104}},    {"Label2", "QLabel", {32, 124}},
      {"Label3", "QLabel", {32, 144}},  {"Label4", "QLabel", {32, 168}},    {"Memo1", "QPlainTextEdit", {160, 56}},
      {"Bevel1", "QFrame", {8, 200}},   {"BitBtn1", "QPushButton", {160, 216}}, {"Label5", "QLabel", {32, 224}},
  };
  for (const Case& c : cases) {
    QWidget* w = dlg.findChild<QWidget*>(c.name);
    // ASSERT stops at a missing control, because the checks below dereference w.
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_TRUE(w->inherits(c.cls)) << c.name;
    EXPECT_EQ(w->pos(), c.pos) << c.name;
  }
  auto* memo = child<QPlainTextEdit>(dlg, "Memo1");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(child<QPushButton>(dlg, "BitBtn1")->text(), QString::fromUtf8("&Q.确定"));
  EXPECT_EQ(text(dlg, "Label5"), QString::fromUtf8("意见反馈？"));
  EXPECT_EQ(child<QLabel>(dlg, "lb_ver")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

// Both links must look like links: underlined, a hand cursor and blue text. Clicking them and then
// a plain label must record exactly the two link URLs, in click order.
TEST_F(AboutDialog, LinkClicksOpenTheMakersPages) {
  Tfrm_about dlg(program(VFIX_PROGRAM, VFIX_DRIVER, kReadmeGbk));
  dlg.show();
  for (const char* name : {"Label4", "Label5"}) {
    auto* link = child<QLabel>(dlg, name);
    EXPECT_TRUE(link->font().underline()) << name;
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << name;
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255)) << name;
  }
  QTest::mouseClick(child<QLabel>(dlg, "Label4"), Qt::LeftButton);
  QTest::mouseClick(child<QLabel>(dlg, "Label5"), Qt::LeftButton);
  QTest::mouseClick(child<QLabel>(dlg, "Label1"), Qt::LeftButton);  // not a link
  EXPECT_EQ(opened_, (std::vector<QString>{"http://www.zel-meter.cn/", "http://www.zel-meter.cn/feedback.asp"}));
}

TEST_F(AboutDialog, OkButtonEndsTheModalDialogAccepted) {
  Tfrm_about dlg(program(VFIX_PROGRAM, VFIX_DRIVER, kReadmeGbk));
  bool clicked = false;
  // A zero-delay timer fires only after exec() has entered its event loop, so the click lands
  // while the dialog is modal and visible.
  QTimer::singleShot(0, &dlg, [&] {
    clicked = dlg.isVisible();
    QTest::mouseClick(child<QPushButton>(dlg, "BitBtn1"), Qt::LeftButton);
  });
  // A guard so a broken button cannot hang the test.
  QTimer::singleShot(5000, &dlg, [&] { dlg.reject(); });
  // The result is Accepted only if the button accepted the dialog; the guard's reject would give
  // Rejected.
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(dlg.isVisible());
}

// Width, height, component count of the first frame header; only a baseline
// (SOF0) header counts.
struct JpegFrame {
  int width = 0, height = 0, components = 0;
};
// Walks JPEG segments from offset 2, past the start-of-image marker. Each segment is FF, a marker
// and a big-endian length that counts itself, so FF E0 00 10 moves i by 2 + 16 = 18. In SOF0,
// height sits at +5..6, width at +7..8 and the component count at +9. The loop keeps ten bytes
// ahead of i so these fields can be read. Any other start-of-frame marker, or a missing FF, gives
// nothing.
std::optional<JpegFrame> baseline_frame(const QByteArray& b) {
  auto at = [&](int i) { return static_cast<uint8_t>(b[i]); };
  for (int i = 2; i + 9 < b.size();) {
    if (at(i) != 0xFF) return std::nullopt;
    uint8_t marker = at(i + 1);
    int len = at(i + 2) << 8 | at(i + 3);
    if (marker == 0xC0) return JpegFrame{at(i + 7) << 8 | at(i + 8), at(i + 5) << 8 | at(i + 6), at(i + 9)};
    if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return std::nullopt;
    i += 2 + len;
  }
  return std::nullopt;
}

// The header must say 160×42 with three components, the decoder must give the same size in RGB888,
// and the dialog must show the logo unscaled.
TEST(AboutLogo, IsABaselineColourJpegShownAtItsSize) {
  app();
  const QByteArray bytes = logo_bytes();
  std::optional<JpegFrame> frame = baseline_frame(bytes);
  ASSERT_TRUE(frame.has_value()) << "not a baseline JPEG";
  EXPECT_EQ(frame->width, 160);
  EXPECT_EQ(frame->height, 42);
  EXPECT_EQ(frame->components, 3);

  QImage image;
  std::string error;
  ASSERT_TRUE(decode_jpeg(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), image, error)) << error;
  EXPECT_EQ(image.size(), QSize(160, 42));
  EXPECT_EQ(image.format(), QImage::Format_RGB888);
  EXPECT_NE(image.pixelColor(21, 21), image.pixelColor(150, 2));  // a drawing, not a blank

  // An empty program path is enough to build the dialog for the logo.
  Tfrm_about dlg(QString{});
  QPixmap shown = child<QLabel>(dlg, "Image1")->pixmap();
  EXPECT_EQ(shown.size(), QSize(160, 42));
  EXPECT_EQ(child<QLabel>(dlg, "Image1")->size(), QSize(160, 42));
}

// Every broken input must fail with a non-empty message and leave the image null.
TEST(AboutLogo, BrokenDataIsRefusedWithAReason) {
  app();
  const QByteArray good = logo_bytes();
  QByteArray no_frame = good;
  // Only the first SOF0 marker is changed, to C3, so the file still has a start-of-frame but of a
  // kind the decoder refuses.
  for (int i = 2; i + 1 < no_frame.size(); ++i)
    if (static_cast<uint8_t>(no_frame[i]) == 0xFF && static_cast<uint8_t>(no_frame[i + 1]) == 0xC0) {
      no_frame[i + 1] = static_cast<char>(0xC3);  // lossless frames are not supported here
      break;
    }
  QByteArray giant = good;  // a header claiming 65000 x 65000 pixels
  for (int i = 2; i + 8 < giant.size(); ++i)
    if (static_cast<uint8_t>(giant[i]) == 0xFF && static_cast<uint8_t>(giant[i + 1]) == 0xC0) {
      // Height (+5..6) and width (+7..8) both become the big-endian FD E8, which is 0xFDE8 =
      // 65000.
      giant[i + 5] = giant[i + 7] = static_cast<char>(0xFD);
      giant[i + 6] = giant[i + 8] = static_cast<char>(0xE8);
      break;
    }
  struct Case {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"empty", QByteArray()},
      {"not a JPEG", QByteArray("GIF89a this is not a JPEG picture at all")},
      {"header only", good.left(200)},
      {"cut in the middle", good.left(good.size() / 2)},
      {"cut before the end marker", good.left(good.size() - 2)},
      {"unsupported frame type", no_frame},
      {"giant dimensions", giant},
  };
  for (const Case& c : cases) {
    QImage image;
    std::string error;
    EXPECT_FALSE(decode_jpeg(reinterpret_cast<const uint8_t*>(c.bytes.constData()), c.bytes.size(), image, error))
        << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(image.isNull()) << c.what;
  }
}

}  // namespace
