// The main window and its dialogs, driven as an operator drives them, against a real velserver in
// a run tree of its own.
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

#include <optional>

#include "add_jmj_dialog.h"
#include "add_tarder.h"
#include "console_test_support.h"
#include "setting.h"
#include "test_main.h"
#include "update_port.h"

namespace {

// Looks up a descendant of the given type by object name and ends the whole run with qFatal when
// there is none, so a renamed or retyped widget stops the tests at that lookup instead of
// surfacing later as a null pointer.
template <typename T>
T *child(QObject *parent, const char *name) {
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found) qFatal("no widget %s", name);
    return found;
}

QStringList column(QTableWidget *table, int col) {
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, col);
        out.append(item ? item->text() : QStringLiteral("<none>"));
    }
    return out;
}

// The texts of the buttons in a row's cell widget, left to right.
QStringList cellButtons(QTableWidget *table, int row, int col) {
    QStringList out;
    QWidget *cell = table->cellWidget(row, col);
    // A cell whose widget is itself a button gives just that button's text. A cell without a
    // widget gives an empty list.
    if (auto *button = qobject_cast<QPushButton *>(cell)) return {button->text()};
    if (cell)
        for (QPushButton *button : cell->findChildren<QPushButton *>()) out.append(button->text());
    return out;
}

// Clicks the button carrying the given text in a row's cell, whether the cell widget is that
// button or holds it. QVERIFY and QFAIL leave only this helper: the failure is recorded and the
// calling test goes on to its next check.
void clickCellButton(QTableWidget *table, int row, int col, const QString &text) {
    QWidget *cell = table->cellWidget(row, col);
    QVERIFY(cell);
    QList<QPushButton *> buttons = cell->findChildren<QPushButton *>();
    // The cell itself is checked separately because findChildren finds only descendants, never the
    // object it is called on.
    if (auto *button = qobject_cast<QPushButton *>(cell)) buttons.append(button);
    for (QPushButton *button : buttons) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable("no button " + text));
}

// The numbers 01 to n as the trader table shows them.
QStringList twoDigits(int n) {
    QStringList out;
    // Field width 2, base 10, padded with '0': 7 gives "07" and 12 gives "12".
    for (int i = 1; i <= n; ++i) out.append(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    return out;
}

// A failure box: the console's own red text, then the service's reason.
QString failedWith(const QString &own, const QString &reason) {
    // The two parts are joined with an HTML <br>, so the expected text is HTML and the reason is
    // escaped to match: a reason containing "<" is expected as "&lt;".
    return ct::red(own) + "<br>" + reason.toHtmlEscaped();
}

// Wraps every expected text with ct::red. Boxes whose texts are compared unwrapped, such as the
// public-key warnings, are given as plain string lists instead.
QStringList reds(const QStringList &texts) {
    QStringList out;
    for (const QString &t : texts) out.append(ct::red(t));
    return out;
}

// The fixed prefix followed by 128 copies of digit, 136 characters in all. 'A' and 'B' give two
// different keys, so each key field can be checked against its own value.
std::string hexKey(char digit) {
    return "03420004" + std::string(128, digit);
}

// Records the files the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

  public:
    // Every URL handed to the "file" handler, in the order it arrived. The test checks both the
    // path and the count.
    QList<QUrl> urls;

  public slots:
    // The slot is found by the name given to QDesktopServices::setUrlHandler, so that name and
    // this one must stay the same.
    void open(const QUrl &url) { urls.append(url); }
};

}  // namespace

// init gives each test, and each data row, a fresh service run tree and modal driver. A test
// writes any settings it needs into the tree, then calls openWindow; cleanup tears everything down
// in reverse order.
class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Registers the console's resource file once, before any window is built, so the forms find
    // the resources they refer to.
    void initTestCase() { Q_INIT_RESOURCE(console); }
    void init();
    void cleanup();

    void statusPageShowsPortCountAndState();
    void statusPageWithServiceStopped();
    void alarmTableShowsTheNewestTen();
    void debugLogOpensTheServiceLog();

    void tradersAddedListedAndDeleted();
    void addTraderChecksItsFields();
    void deleteActsOnTheTraderTheRowShowed();

    void addCipherMachine_data();
    void addCipherMachine();
    void cipherMachinesShowFlagAndStatus();
    void statusRefreshIsOneTimer();

    void modeSaved_data();
    void modeSaved();
    void softModeSavedAndModeZeroNeedsAMachine();

    void publicKeysSaved();

    void portDialogRefuses_data();
    void portDialogRefuses();
    void portDialogWithoutSettingsFile();
    void portDialogWritesTheServerPortOnly();

    void titleBarAndTray();

  private:
    // Created in init and reset in cleanup.
    std::unique_ptr<ct::ServiceTree> service;
    std::unique_ptr<ct::ModalDriver> driver;
    // Null until openWindow. portDialogWithoutSettingsFile never creates it and builds its dialog
    // on its own.
    std::unique_ptr<Setting> window;

    // The service starts first, so the window's constructor reads the port, counts and state of a
    // running service. Settings written to the tree before this call are the ones the service
    // starts with.
    void openWindow();
    // Looked up afresh on every call instead of being kept. child aborts the run if the form has
    // no such table.
    QTableWidget *traders() { return child<QTableWidget>(window.get(), "tardertabWidget"); }
    QTableWidget *machines() { return child<QTableWidget>(window.get(), "jmjconfigWidget"); }
    void addTrader(const QString &name, const QString &index);
    void addMachine(int manufacturer, const QString &ip, const QString &port);
    void confirmNextDeletion(const char *confirmButton);
    int listedCount(const char *path);
};

// Runs before every test function and every data row, so each row gets its own run tree and port.
void WindowTest::init() {
    service = std::make_unique<ct::ServiceTree>();
    driver = std::make_unique<ct::ModalDriver>();
}

// Resets in the reverse order of construction: the window first, then the driver that answers its
// dialogs, and the service last. QTest calls cleanup after a failed test too.
void WindowTest::cleanup() {
    window.reset();
    driver.reset();
    service.reset();
}

void WindowTest::openWindow() {
    service->start();
    window = std::make_unique<Setting>();
    // Shown so that isVisible checks and qWaitForWindowExposed in titleBarAndTray see a real
    // window.
    window->show();
}

void WindowTest::addTrader(const QString &name, const QString &index) {
    // The answer to the next dialog is registered before the click below that opens it; the driver
    // then fills the name and index fields and presses the dialog's add button.
    driver->onDialog([name, index](QDialog *dialog) {
        child<QLineEdit>(dialog, "tarderLineEdit")->setText(name);
        child<QLineEdit>(dialog, "indexLineEdit")->setText(index);
        child<QPushButton>(dialog, "addTarderBtn")->click();
    });
    child<QPushButton>(window.get(), "addtarder")->click();
}

void WindowTest::addMachine(int manufacturer, const QString &ip, const QString &port) {
    // manufacturer is a combo index: 0 is the prompt entry and 1 the one manufacturer on offer, as
    // addCipherMachine checks.
    driver->onDialog([=](QDialog *dialog) {
        child<QComboBox>(dialog, "addcomboBox")->setCurrentIndex(manufacturer);
        child<QLineEdit>(dialog, "addupdatefileLE")->setText(ip);
        child<QLineEdit>(dialog, "addupdatefileLE_2")->setText(port);
        child<QPushButton>(dialog, "addCdevBtn")->click();
        // A refused entry leaves the dialog open; the operator gives up.
        if (dialog->isVisible()) child<QPushButton>(dialog, "addcancleBtn")->click();
    });
    child<QPushButton>(window.get(), "jmjaddjmjpushButton")->click();
}

// Only registers the answer. The caller's click on a row's delete button opens the confirmation
// dialog, and confirmButton is then pressed in it: "delTarderBtn" for traders, "delCdevBtn" for
// machines.
void WindowTest::confirmNextDeletion(const char *confirmButton) {
    driver->onDialog(
        [confirmButton](QDialog *dialog) { child<QPushButton>(dialog, confirmButton)->click(); });
}

// Asks the service directly, past the window, and counts the array at result.data in its JSON
// reply. A reply without that array gives -1, which no expected count equals.
int WindowTest::listedCount(const char *path) {
    const vt::Json envelope = service->call("GET", path);
    const cJSON *data = cJSON_GetObjectItem(cJSON_GetObjectItem(envelope.get(), "result"), "data");
    return data ? cJSON_GetArraySize(data) : -1;
}

// ---- Status page --------------------------------------------------------------------------------

void WindowTest::statusPageShowsPortCountAndState() {
    // Written before openWindow starts the service, so it lists two machines and the count label
    // shows "2".
    service->tree.setSetting("properties.conf", "CDEV", "cdevCount", "2");
    service->tree.setSetting("properties.conf", "CDEV", "cdev1", "10.0.0.1,8008,0");
    service->tree.setSetting("properties.conf", "CDEV", "cdev2", "10.0.0.2,8008,0");
    openWindow();
    // Page 0 of the stacked widget is the status page. The button of the shown page carries the
    // orange colour and the other buttons the grey one, as the two style checks below expect.
    QCOMPARE(child<QStackedWidget>(window.get(), "setWD")->currentIndex(), 0);
    QCOMPARE(child<QLabel>(window.get(), "portValueLabel")->text(), QString::number(service->port));
    QCOMPARE(child<QLabel>(window.get(), "countValueLabel")->text(), QString("2"));
    QCOMPARE(child<QLabel>(window.get(), "stateValueLabel")->text(), QString("正常"));
    QVERIFY(child<QLabel>(window.get(), "stateMessageLabel")->isHidden());
    // With the service running the label shows "V" followed by the version; with the service
    // stopped it shows only "V", as in the next test.
    QCOMPARE(child<QLabel>(window.get(), "versionlable")->text(), QString("V1.3.9"));
    QCOMPARE(child<QPushButton>(window.get(), "statusBtn")->styleSheet(), QString("color:#F9471A;"));
    QCOMPARE(child<QPushButton>(window.get(), "certManagerBtn")->styleSheet(),
             QString("QPushButton{ color:#333333; }"));
    QCOMPARE(window->windowTitle(), QString("配置中心"));
}

void WindowTest::statusPageWithServiceStopped() {
    openWindow();
    child<QPushButton>(window.get(), "jmjManagerBtn")->click();
    // Added while the service runs, so the machine table has a row to keep once the service stops.
    addMachine(1, "10.0.0.1", "8008");
    QCOMPARE(column(machines(), 5), QStringList{"未知"});

    service->stop();
    // Going back to the status page after the stop refills it: port and count show "0", the state
    // shows the failure text and its message label appears.
    child<QPushButton>(window.get(), "statusBtn")->click();
    QCOMPARE(child<QLabel>(window.get(), "portValueLabel")->text(), QString("0"));
    QCOMPARE(child<QLabel>(window.get(), "countValueLabel")->text(), QString("0"));
    QCOMPARE(child<QLabel>(window.get(), "stateValueLabel")->text(), QString("异常"));
    QVERIFY(!child<QLabel>(window.get(), "stateMessageLabel")->isHidden());
    QCOMPARE(child<QLabel>(window.get(), "versionlable")->text(), QString("V"));
    // The machine table keeps its rows; their status is unknown at the next refresh.
    window->SetStatus();
    QCOMPARE(column(machines(), 5), QStringList{"未知"});
    // The two boxes are the add's confirmation and success boxes; neither the status page nor the
    // refresh put up a box for the stopped service.
    QCOMPARE(driver->boxes.size(), 2);  // only the add dialog's
}

void WindowTest::alarmTableShowsTheNewestTen() {
    // Twelve entries, where entry n has the same n in its day and in the last part of its address;
    // days below 10 get a leading zero, so the time column keeps a fixed width.
    std::string alarms = "[ALARM]\nalarmCount=12\n";
    for (int n = 1; n <= 12; ++n)
        alarms += "alarm" + std::to_string(n) + "=2024-05-" + (n < 10 ? "0" : "") + std::to_string(n) +
                  " 09:30:00,10.0.0." + std::to_string(n) + " Down\n";
    vt::writeFile(service->tree.file("alarms.conf"), alarms);
    openWindow();
    QTableWidget *table = child<QTableWidget>(window.get(), "alarmInfoWidget_2");
    // Twelve entries, kAlarmRows rows. Row 0 holds entry 1 and row 9 holds entry 10, so entries 11
    // and 12 are not shown. Column 0 takes the part before the comma, column 1 the rest.
    QCOMPARE(table->rowCount(), Setting::kAlarmRows);
    QCOMPARE(table->item(0, 0)->text(), QString("2024-05-01 09:30:00"));
    QCOMPARE(table->item(0, 1)->text(), QString("10.0.0.1 Down"));
    QCOMPARE(table->item(9, 1)->text(), QString("10.0.0.10 Down"));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("告警时间"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("告警内容"));
}

void WindowTest::debugLogOpensTheServiceLog() {
    openWindow();
    UrlCatcher catcher;
    // Every file URL passed to QDesktopServices::openUrl now goes to catcher.open, so no program
    // is launched; the handler is removed at the end.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QPushButton *button = child<QPushButton>(window.get(), "statuspushButton_5");
    button->click();
    // The button opens velserver.log in the current directory, where the run tree keeps the
    // service's log.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QDir::currentPath() + "/velserver.log")});
    // The service is stopped and the log removed, so the second click has no log to open.
    service->stop();
    QVERIFY(QFile::remove("velserver.log"));
    button->click();
    QCOMPARE(catcher.urls.size(), 1);  // no log, nothing opened
    QDesktopServices::unsetUrlHandler("file");
}

// ---- Seat traders -------------------------------------------------------------------------------

void WindowTest::tradersAddedListedAndDeleted() {
    openWindow();
    // Switches to the trader page; a fresh run tree lists no traders.
    child<QPushButton>(window.get(), "tarderBtn")->click();
    QCOMPARE(traders()->rowCount(), 0);
    QStringList names, indexes;
    for (int i = 1; i <= 12; ++i) {
        // Names T0001 to T0012, padded to four digits; keys K1 to K12.
        names.append(QStringLiteral("T%1").arg(i, 4, 10, QLatin1Char('0')));
        indexes.append(QStringLiteral("K%1").arg(i));
        addTrader(names.last(), indexes.last());
        // Each add puts up a confirmation box, then a success box. takeTexts empties the driver's
        // list, so each round compares only its own boxes.
        QCOMPARE(driver->takeTexts(), reds({"确认添加交易员？", "添加交易员成功！"}));
    }
    // The first column numbers rows from 01, independent of the ids the service assigns.
    QCOMPARE(column(traders(), 0), twoDigits(12));
    QCOMPARE(column(traders(), 1), names);
    QCOMPARE(column(traders(), 2), indexes);
    QCOMPARE(cellButtons(traders(), 11, 3), QStringList{"删除"});

    // Cancelled: nothing happens.
    driver->onDialog([](QDialog *dialog) { child<QPushButton>(dialog, "cancleBtn")->click(); });
    // Row 2 is T0003; cancelling its confirmation puts up no box and leaves all 12 rows.
    clickCellButton(traders(), 2, 3, "删除");
    QCOMPARE(driver->takeTexts(), QStringList());
    QCOMPARE(traders()->rowCount(), 12);

    confirmNextDeletion("delTarderBtn");
    clickCellButton(traders(), 2, 3, "删除");
    QCOMPARE(driver->takeTexts(), reds({"删除交易员成功！"}));
    // After the deletion the numbering is redone: 11 rows numbered 01 to 11, T0003 gone, and the
    // service lists 11 too.
    names.removeAt(2);
    QCOMPARE(column(traders(), 0), twoDigits(11));
    QCOMPARE(column(traders(), 1), names);
    QCOMPARE(listedCount("/mgr/trader"), 11);
}

void WindowTest::addTraderChecksItsFields() {
    openWindow();
    child<QPushButton>(window.get(), "tarderBtn")->click();
    // Set inside the dialog, before closeBtn closes it, since whether it is visible can only be
    // seen while it is open.
    bool stayedOpen = false;
    driver->onDialog([&](QDialog *dialog) {
        // First a press with only the key, then with only the name. Each is refused with its own
        // box and the dialog stays open.
        child<QLineEdit>(dialog, "indexLineEdit")->setText("K1");
        child<QPushButton>(dialog, "addTarderBtn")->click();
        child<QLineEdit>(dialog, "indexLineEdit")->clear();
        child<QLineEdit>(dialog, "tarderLineEdit")->setText("T0001");
        child<QPushButton>(dialog, "addTarderBtn")->click();
        stayedOpen = dialog->isVisible();
        child<QPushButton>(dialog, "closeBtn")->click();
    });
    child<QPushButton>(window.get(), "addtarder")->click();
    QVERIFY(stayedOpen);
    QCOMPARE(driver->takeTexts(), reds({"交易员席位号不能为空", "密钥号不能为空"}));
    // logHas reads the service's log: neither refused press reached the service.
    QVERIFY(!service->logHas("mgrAddTrader start"));

    // A refused trader closes the dialog with the failure text, and the list is not refreshed.
    addTrader("T0001", "K1");
    // Drops the boxes of the first, accepted add.
    driver->takeTexts();
    // The same trader a second time: the service refuses it, and its reason follows the console's
    // red text in the box.
    addTrader("T0001", "K1");
    QCOMPARE(driver->takeTexts(),
             (QStringList{ct::red("确认添加交易员？"),
                          failedWith("添加交易员失败！", "trader T0001 is listed already")}));
    QCOMPARE(traders()->rowCount(), 1);
}

void WindowTest::deleteActsOnTheTraderTheRowShowed() {
    openWindow();
    child<QPushButton>(window.get(), "tarderBtn")->click();
    addTrader("T0001", "K1");
    addTrader("T0002", "K2");
    driver->takeTexts();
    QCOMPARE(column(traders(), 1), (QStringList{"T0001", "T0002"}));

    // Someone else removes the first trader; the table still shows it as 01, and 01 is now T0002.
    QVERIFY(service->call("POST", "/mgr/delTrader", R"({"id":1})"));
    confirmNextDeletion("delTarderBtn");
    // Deleting row 0 fails instead of removing whichever trader now comes first. The refreshed
    // table and the service's count of 1 both show that T0002 is still there.
    clickCellButton(traders(), 0, 3, "删除");
    QCOMPARE(driver->takeTexts(), reds({"删除交易员失败！"}));
    QCOMPARE(column(traders(), 1), QStringList{"T0002"});
    QCOMPARE(listedCount("/mgr/trader"), 1);
}

// ---- Cipher machines ----------------------------------------------------------------------------

void WindowTest::addCipherMachine_data() {
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    // Each refused address shares badIp and each refused port shares badPort; an empty field or
    // the prompt entry has a text of its own.
    QTest::addColumn<QString>("refusal");  // empty: accepted
    const QString badIp = "起始IP格式错误，请重新输入";
    const QString badPort = "端口格式错误，请重新输入";
    QTest::newRow("no manufacturer") << 0 << "10.0.0.1"
                                     << "8008"
                                     << "请选择密码厂商";
    QTest::newRow("no address") << 1 << ""
                                << "8008"
                                << "IP地址不能为空";
    // Rows that probe the address check: a first part of 0, leading zeros, a part above 255, three
    // or five parts, and a leading blank.
    QTest::newRow("0.1.2.3") << 1 << "0.1.2.3"
                             << "8008" << badIp;
    QTest::newRow("01.2.3.4") << 1 << "01.2.3.4"
                              << "8008" << badIp;
    QTest::newRow("1.2.3.04") << 1 << "1.2.3.04"
                              << "8008" << badIp;
    QTest::newRow("256.1.1.1") << 1 << "256.1.1.1"
                               << "8008" << badIp;
    QTest::newRow("three parts") << 1 << "1.2.3"
                                 << "8008" << badIp;
    QTest::newRow("five parts") << 1 << "1.2.3.4.5"
                                << "8008" << badIp;
    QTest::newRow("blank before") << 1 << " 1.2.3.4"
                                  << "8008" << badIp;
    QTest::newRow("1.0.0.0") << 1 << "1.0.0.0"
                             << "8008"
                             << "";
    QTest::newRow("255.255.255.255") << 1 << "255.255.255.255"
                                     << "8008"
                                     << "";
    QTest::newRow("no port") << 1 << "10.0.0.1"
                             << ""
                             << "端口号不能为空";
    QTest::newRow("port 0") << 1 << "10.0.0.1"
                            << "0" << badPort;
    QTest::newRow("port 65536") << 1 << "10.0.0.1"
                                << "65536" << badPort;
    QTest::newRow("port abc") << 1 << "10.0.0.1"
                              << "abc" << badPort;
    // Ports 1 and 65535 are accepted at both ends of the range; 0 and 65536 are refused.
    QTest::newRow("port 1") << 1 << "10.0.0.1"
                            << "1"
                            << "";
    QTest::newRow("port 65535") << 1 << "10.0.0.1"
                                << "65535"
                                << "";
}

void WindowTest::addCipherMachine() {
    QFETCH(int, manufacturer);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QString, refusal);
    openWindow();
    child<QPushButton>(window.get(), "jmjManagerBtn")->click();
    // The add dialog is opened once and cancelled, only to read the manufacturers it offers.
    QStringList offered;
    driver->onDialog([&](QDialog *dialog) {
        auto *combo = child<QComboBox>(dialog, "addcomboBox");
        for (int i = 0; i < combo->count(); ++i) offered.append(combo->itemText(i));
        child<QPushButton>(dialog, "addcancleBtn")->click();
    });
    child<QPushButton>(window.get(), "jmjaddjmjpushButton")->click();
    // Index 0 is the prompt and index 1 "zel", which is why every add elsewhere passes 1.
    QCOMPARE(offered, (QStringList{"请选择密码厂商", "zel"}));

    addMachine(manufacturer, ip, port);
    // A refusal: exactly one box with the row's text, no table row, and nothing listed at the
    // service. addMachine has cancelled the still-open dialog.
    if (!refusal.isEmpty()) {
        QCOMPARE(driver->takeTexts(), reds({refusal}));
        QCOMPARE(machines()->rowCount(), 0);
        QCOMPARE(listedCount("/mgr/cdev"), 0);
        return;
    }
    QCOMPARE(driver->takeTexts(), reds({"确认添加加密机？", "添加加密机成功！"}));
    QCOMPARE(machines()->rowCount(), 1);
    // Columns: 0 the id, 1 the address, 2 the port, 3 the manufacturer, 4 the start flag, 5 the
    // status, 6 the buttons. A new machine is not started.
    QCOMPARE(column(machines(), 0), QStringList{"1"});
    QCOMPARE(column(machines(), 1), QStringList{ip});
    QCOMPARE(column(machines(), 2), QStringList{port});
    QCOMPARE(column(machines(), 3), QStringList{"zel"});
    QCOMPARE(column(machines(), 4), QStringList{"停用"});
    QCOMPARE(column(machines(), 5), QStringList{"未知"});  // soft mode: machines have no status
    QCOMPARE(cellButtons(machines(), 0, 6), (QStringList{"启用", "删除"}));
    // The entry is stored as cdev1 with address, port and 0, the same form
    // statusPageShowsPortCountAndState writes itself.
    QVERIFY(service->properties().find("cdev1=" + ip.toStdString() + "," + port.toStdString() + ",0") !=
            std::string::npos);
}

void WindowTest::cipherMachinesShowFlagAndStatus() {
#ifndef ZELSIM_PROGRAM
    // Without the emulator program the test is reported as skipped, not as passed.
    QSKIP("the cipher-machine emulator is not part of this build");
#else
    // A machine emulator for the first machine; nothing listens at the second one's address.
    vt::TempDir machineDir;
    const vt::fs::path portFile = machineDir.file("zelsim.port");
    // Port 0 leaves the choice of a free port to the emulator, which writes the port it took to
    // the port file; the test waits until that file has content.
    vt::Process machine = vt::Process::start(ZELSIM_PROGRAM,
                                             {"--port", "0", "--port-file", portFile.string(), "--key-file",
                                              machineDir.file("keys").string(), "--quiet"},
                                             machineDir.path());
    QTRY_VERIFY_WITH_TIMEOUT(!vt::readFile(portFile).empty(), 15000);
    const QString machinePort = QString::fromStdString(vt::readFile(portFile)).trimmed();
    // The service checks its machines every second, so the status change after machine.stop()
    // below shows up within the wait.
    service->tree.setSetting("properties.conf", "SERVER", "monitorSeconds", "1");

    openWindow();
    child<QPushButton>(window.get(), "jmjManagerBtn")->click();
    addMachine(1, "127.0.0.1", machinePort);
    addMachine(1, "127.0.0.2", "9");
    // The button stored as mode 0, saved once both machines are listed. Mode 0 needs a listed
    // machine, as softModeSavedAndModeZeroNeedsAMachine shows.
    child<QRadioButton>(window.get(), "jmjradioButton")->setChecked(true);
    child<QPushButton>(window.get(), "saveDevBtn")->click();
    driver->takeTexts();
    QVERIFY(child<QRadioButton>(window.get(), "jmjradioButton")->isChecked());

    // Starting the first machine flips its flag, shows its status as reachable and turns its
    // button into the stop button. The second machine, with nothing at its address, shows the
    // failure status.
    clickCellButton(machines(), 0, 6, "启用");
    QCOMPARE(driver->takeTexts(), reds({"启动加密机成功！"}));
    QCOMPARE(column(machines(), 4), (QStringList{"启用", "停用"}));
    QCOMPARE(column(machines(), 5), (QStringList{"正常", "异常"}));
    QCOMPARE(cellButtons(machines(), 0, 6), (QStringList{"停用", "删除"}));
    QCOMPARE(cellButtons(machines(), 1, 6), (QStringList{"启用", "删除"}));

    // One started machine at a time.
    clickCellButton(machines(), 1, 6, "启用");
    QCOMPARE(driver->takeTexts(),
             QStringList{failedWith("密码设备异常、配置未保存，或请先关闭已启动的设备！",
                                    "cipher machine 1 is started already; stop it first")});
    QCOMPARE(column(machines(), 4), (QStringList{"启用", "停用"}));

    // The refresh follows the monitor: the machine goes away, its status with it.
    machine.stop();
    // The comma operator calls SetStatus before each read, so every poll of QTRY sees a freshly
    // refreshed table instead of waiting for the timer.
    QTRY_VERIFY_WITH_TIMEOUT((window->SetStatus(), column(machines(), 5).first() == "异常"), 15000);

    clickCellButton(machines(), 0, 6, "停用");
    QCOMPARE(driver->takeTexts(), reds({"停用加密机成功！"}));
    QCOMPARE(column(machines(), 4), (QStringList{"停用", "停用"}));

    confirmNextDeletion("delCdevBtn");
    clickCellButton(machines(), 1, 6, "删除");
    QCOMPARE(driver->takeTexts(), reds({"删除加密机成功！"}));
    QCOMPARE(column(machines(), 1), QStringList{"127.0.0.1"});
#endif
}

void WindowTest::statusRefreshIsOneTimer() {
    openWindow();
    // The refresh timer is found by its interval among the window's QTimer children.
    auto refreshTimers = [this] {
        QList<QTimer *> out;
        for (QTimer *timer : window->findChildren<QTimer *>())
            if (timer->interval() == Setting::kStatusRefreshMs) out.append(timer);
        return out;
    };
    // None before the machine page is first opened, exactly one after.
    QVERIFY(refreshTimers().isEmpty());
    child<QPushButton>(window.get(), "jmjManagerBtn")->click();
    QCOMPARE(refreshTimers().size(), 1);
    QTimer *timer = refreshTimers().first();
    QVERIFY(timer->isActive());
    // A restarted timer would have more time left than this one after the wait: a coarse timer
    // is at most 5 % (1.5 s) late.
    QTest::qWait(2000);
    const int before = timer->remainingTime();
    child<QPushButton>(window.get(), "statusBtn")->click();
    child<QPushButton>(window.get(), "jmjManagerBtn")->click();
    // The same pointer as before: the second visit reused the timer and created none.
    QCOMPARE(refreshTimers(), QList<QTimer *>{timer});
    // Opening the page again did not push the next refresh back.
    QVERIFY2(timer->remainingTime() <= before, qPrintable(QString::number(timer->remainingTime())));
}

// ---- Device mode --------------------------------------------------------------------------------

void WindowTest::modeSaved_data() {
    // Lengths of the text put into the two path fields, 0 meaning empty; texts are the expected
    // boxes, and sent says whether the service was asked to load them.
    QTest::addColumn<int>("confLength");
    QTest::addColumn<int>("soLength");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("sent");
    // The mode is stored before the paths are checked, so this text comes first in every row.
    const QString stored = ct::red("设置配置模式成功");
    QTest::newRow("configuration path of 129")
        << 129 << 10 << QStringList{stored, ct::red("自定义配置路径过长,请更换配置文件所在目录!")} << false;
    QTest::newRow("no configuration path")
        << 0 << 10 << QStringList{stored, ct::red("自定义配置路径不能为空")} << false;
    QTest::newRow("no library path") << 10 << 0 << QStringList{stored, ct::red("动态库路径不能为空")}
                                     << false;
    QTest::newRow("library path of 129")
        << 10 << 129 << QStringList{stored, ct::red("动态库路径过长,请更换加密设备库所在目录!")} << false;
    // Both at the limit are sent; a library that does not load sends the service back to soft mode,
    // and the box says which library and why.
    const QString library = QString(125, 'x') + ".so";
    QTest::newRow("paths of 128")
        << 128 << 128
        << QStringList{stored,
                       failedWith("动态库加载失败，已切换软算法",
                                  "the service fell back to soft mode (SERVER/mode 2): the adapter library " +
                                      library + " cannot be loaded")}
        << true;
}

void WindowTest::modeSaved() {
    QFETCH(int, confLength);
    QFETCH(int, soLength);
    QFETCH(QStringList, texts);
    QFETCH(bool, sent);
    openWindow();
    child<QPushButton>(window.get(), "jmjManagerBtn")->click();
    // A fresh tree shows its mode on jmjradioButton_3, the same button that shows the fallback
    // mode 2 below.
    QVERIFY(child<QRadioButton>(window.get(), "jmjradioButton_3")->isChecked());

    // Builds a text of exactly length characters ending in end: path(129, "ini") is 126 'x' and
    // "ini". Length 0 gives an empty text.
    auto path = [](int length, const QString &end) {
        return length == 0 ? QString() : QString(length - end.size(), 'x') + end;
    };
    child<QRadioButton>(window.get(), "jmjradioButton_2")->setChecked(true);
    child<QLineEdit>(window.get(), "jmjConfPathLineEdit")->setText(path(confLength, "ini"));
    child<QLineEdit>(window.get(), "jmjDllPathLineEdit")->setText(path(soLength, ".so"));
    // The field kept all the characters, so the 129-character rows test the console's own length
    // check.
    QCOMPARE(child<QLineEdit>(window.get(), "jmjConfPathLineEdit")->text().size(), confLength);
    child<QPushButton>(window.get(), "saveDevBtn")->click();

    QCOMPARE(driver->takeTexts(), texts);
    QCOMPARE(service->logHas("mgrSetNewdev start"), sent);
    // Sent: the service fell back to mode 2 and the window shows jmjradioButton_3 again. Not sent:
    // mode 1 stays stored and jmjradioButton_2 stays checked.
    if (sent) {
        QVERIFY(service->properties().find("mode=2") != std::string::npos);
        QVERIFY(child<QRadioButton>(window.get(), "jmjradioButton_3")->isChecked());
    } else {
        QVERIFY(service->properties().find("mode=1") != std::string::npos);
        QVERIFY(child<QRadioButton>(window.get(), "jmjradioButton_2")->isChecked());
    }
}

void WindowTest::softModeSavedAndModeZeroNeedsAMachine() {
    openWindow();
    child<QPushButton>(window.get(), "jmjManagerBtn")->click();
    // jmjradioButton_4 is stored as mode 3 and sends no paths: mgrSetNewdev never appears in the
    // log.
    child<QRadioButton>(window.get(), "jmjradioButton_4")->setChecked(true);
    child<QPushButton>(window.get(), "saveDevBtn")->click();
    QCOMPARE(driver->takeTexts(), reds({"设置配置模式成功"}));
    QVERIFY(service->properties().find("mode=3") != std::string::npos);
    QVERIFY(!service->logHas("mgrSetNewdev start"));

    // No cipher machine listed: mode 0 is refused and the stored mode shows again.
    child<QRadioButton>(window.get(), "jmjradioButton")->setChecked(true);
    child<QPushButton>(window.get(), "saveDevBtn")->click();
    QCOMPARE(
        driver->takeTexts(),
        QStringList{failedWith("设置配置模式失败", "mode 0 needs a listed cipher machine (/mgr/addCdev)")});
    QVERIFY(child<QRadioButton>(window.get(), "jmjradioButton_4")->isChecked());
}

// ---- Public keys --------------------------------------------------------------------------------

void WindowTest::publicKeysSaved() {
    openWindow();
    child<QPushButton>(window.get(), "certManagerBtn")->click();
    // Page 3 of the stacked widget is the public-key page, and both fields start empty.
    QCOMPARE(child<QStackedWidget>(window.get(), "setWD")->currentIndex(), 3);
    auto *sign = child<QTextEdit>(window.get(), "certtextEdit");
    auto *enc = child<QTextEdit>(window.get(), "certtextEdit_2");
    QVERIFY(sign->toPlainText().isEmpty() && enc->toPlainText().isEmpty());
    QPushButton *save = child<QPushButton>(window.get(), "certokBtn");

    // Two refused saves, the first with the signing key empty and the second with the encryption
    // key empty. Their warnings are plain texts, not red ones, under their own title.
    enc->setPlainText(QString::fromStdString(hexKey('B')));
    save->click();
    sign->setPlainText(QString::fromStdString(hexKey('A')));
    enc->clear();
    save->click();
    QCOMPARE(driver->takeTexts(), (QStringList{"签名公钥不能为空！", "加密公钥不能为空！"}));
    QCOMPARE(driver->boxes.first().title, QString("警告"));
    QVERIFY(!service->logHas("mgrSetCert"));

    enc->setPlainText(QString::fromStdString(hexKey('B')));
    save->click();
    QCOMPARE(driver->takeTexts(), reds({"保存成功！"}));
    // Both keys are stored in properties.conf under their own names.
    QVERIFY(service->properties().find("signPubkey=" + hexKey('A')) != std::string::npos);
    QVERIFY(service->properties().find("encPubkey=" + hexKey('B')) != std::string::npos);

    // The fields are cleared, then the page is left and opened again: it refills from the stored
    // keys.
    sign->clear();
    enc->clear();
    child<QPushButton>(window.get(), "statusBtn")->click();
    child<QPushButton>(window.get(), "certManagerBtn")->click();
    QCOMPARE(sign->toPlainText().toStdString(), hexKey('A'));
    QCOMPARE(enc->toPlainText().toStdString(), hexKey('B'));
}

// ---- Port ---------------------------------------------------------------------------------------

void WindowTest::portDialogRefuses_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("empty") << ""
                           << "端口号不能为空";
    // 1024 is the lowest port accepted. Trailing characters and a leading sign are refused like
    // any other malformed entry.
    QTest::newRow("1023") << "1023"
                          << "端口号不合法";
    QTest::newRow("65536") << "65536"
                           << "端口号不合法";
    QTest::newRow("abc") << "abc"
                         << "端口号不合法";
    QTest::newRow("1024 and more") << "1024x"
                                   << "端口号不合法";
    QTest::newRow("signed") << "+2048"
                            << "端口号不合法";
}

void WindowTest::portDialogRefuses() {
    QFETCH(QString, entry);
    QFETCH(QString, refusal);
    openWindow();
    const std::string before = service->properties();
    bool stayedOpen = false;
    driver->onDialog([&](QDialog *dialog) {
        child<QLineEdit>(dialog, "portupdatefileLE")->setText(entry);
        child<QPushButton>(dialog, "portupdateBtn")->click();
        // Read inside the dialog, before the cancel button closes it.
        stayedOpen = dialog->isVisible();
        child<QPushButton>(dialog, "portcancleBtn")->click();
    });
    child<QPushButton>(window.get(), "statuspushButton_2")->click();
    QVERIFY(stayedOpen);
    QCOMPARE(driver->takeTexts(), reds({refusal}));
    QCOMPARE(driver->boxes.first().title, QString("error"));
    // No refusal touched the settings file.
    QCOMPARE(service->properties(), before);
}

void WindowTest::portDialogWithoutSettingsFile() {
    // The dialog is built alone, without the window or a running service. With the settings file
    // missing it reports failure, still emits setPort_success, and creates no file.
    QVERIFY(QFile::remove("properties.conf"));
    bool signalled = false;
    UpdatePort dialog;
    connect(&dialog, &UpdatePort::setPort_success, this, [&] { signalled = true; });
    driver->onDialog([](QDialog *d) {
        child<QLineEdit>(d, "portupdatefileLE")->setText("1024");
        child<QPushButton>(d, "portupdateBtn")->click();
    });
    dialog.exec();
    QCOMPARE(driver->takeTexts(), reds({"请确定是否修改端口号？", "修改端口号失败！"}));
    QVERIFY(signalled);
    QVERIFY(!QFile::exists("properties.conf"));
}

void WindowTest::portDialogWritesTheServerPortOnly() {
    const std::string port = std::to_string(service->port);
    // port= appears under [LOG], under [SERVER], and inside signUrl's query; only the [SERVER] one
    // may change.
    const std::string content =
        "[LOG]\nlevel=1\npath=velserver.log\nport=" + port + "\n[SERVER]\nport=" + port +
        "\nmode=2\nsignUrl=http://10.0.0.9/cert?port=8090\n[CDEV]\nmonitorport=8090\ncdevCount=0\n";
    vt::writeFile(service->tree.file("properties.conf"), content);
    openWindow();
    std::optional<bool> refreshed;
    driver->onDialog([&](QDialog *dialog) {
        connect(qobject_cast<UpdatePort *>(dialog), &UpdatePort::setPort_success, this,
                [&] { refreshed = true; });
        child<QLineEdit>(dialog, "portupdatefileLE")->setText("1024");
        child<QPushButton>(dialog, "portupdateBtn")->click();
    });
    child<QPushButton>(window.get(), "statuspushButton_2")->click();
    QCOMPARE(driver->takeTexts(), reds({"请确定是否修改端口号？", "修改端口号成功，请重启小程序！"}));
    QCOMPARE(driver->boxes.first().title, QString("提示"));
    QVERIFY(refreshed.value_or(false));
    std::string expected = content;
    // "[SERVER]\nport=" is 14 characters, so with port 45123 the replace swaps 19 characters for
    // "[SERVER]\nport=1024" and leaves the rest of the file unchanged.
    expected.replace(expected.find("[SERVER]\nport=" + port), 14 + port.size(), "[SERVER]\nport=1024");
    QCOMPARE(service->properties(), expected);

    // The console asked to end: event loops return at once until the application's loop has run.
    // Run it briefly so the tests after this one get working event loops back.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // quit is queued before exec starts, so exec returns after one pass of the loop.
    qApp->exec();
}

// ---- Title bar and tray -------------------------------------------------------------------------

void WindowTest::titleBarAndTray() {
    openWindow();
    // The window has no system frame; maximising and moving come from its own title bar.
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    // The double click and drags below need the window on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QWidget *title = child<QWidget>(window.get(), "title");

    child<QPushButton>(window.get(), "maxBtn")->click();
    QVERIFY(window->isMaximized());
    QTest::mouseDClick(title, Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    QVERIFY(!window->isMaximized());

    // Dragging the title bar moves the window; a window left above the screen comes back to its top.
    window->move(100, 100);
    // Builds a left-button mouse event from a global point and sends it to the window itself,
    // giving buttons as held during the event: none on release.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        const QPoint local = window->mapFromGlobal(global);
        QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
    };
    // 300, 20 in window coordinates lies in the title bar.
    const QPoint start = window->mapToGlobal(QPoint(300, 20));
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(40, -110), Qt::LeftButton);
    // Moving by 40, -110 from 100, 100 puts the window at 140, -10 while dragging; on release it
    // comes back to y 0.
    QCOMPARE(window->pos(), QPoint(140, -10));
    send(QEvent::MouseButtonRelease, start + QPoint(40, -110), Qt::NoButton);
    QCOMPARE(window->pos(), QPoint(140, 0));
    QVERIFY(!window->isMaximized());
    // Let go at the screen's top edge: the window fills the screen.
    const QPoint again = window->mapToGlobal(QPoint(300, 20));
    send(QEvent::MouseButtonPress, again, Qt::LeftButton);
    // A global y of 1 is at the screen's top edge.
    send(QEvent::MouseMove, QPoint(again.x() + 60, 1), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(again.x() + 60, 1), Qt::NoButton);
    QVERIFY(window->isMaximized());
    // Dragging a maximized window restores it under the cursor.
    send(QEvent::MouseButtonPress, QPoint(400, 20), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(400, 60), Qt::LeftButton);
    QVERIFY(!window->isMaximized());
    // The restored window is placed so that the cursor, now at 400, 60, is inside it.
    QVERIFY(window->geometry().contains(QPoint(400, 60)));
    send(QEvent::MouseButtonRelease, QPoint(400, 60), Qt::NoButton);

    auto *tray = window->findChild<QSystemTrayIcon *>();
    QVERIFY(tray);
    QCOMPARE(tray->toolTip(), QString("维岚加密设备接入管理工具"));
    auto *menu = window->findChild<QMenu *>();
    QVERIFY(menu);
    QStringList actions;
    for (QAction *action : menu->actions()) actions.append(action->text());
    QCOMPARE(actions, (QStringList{"打开主界面", "退出"}));
    // The last action is the quit entry; triggering it hides the window.
    menu->actions().last()->trigger();
    QVERIFY(!window->isVisible());
}

// The widget form of main, since the window needs a QApplication.
VEL_QTEST_MAIN(WindowTest)
#include "window_test.moc"
