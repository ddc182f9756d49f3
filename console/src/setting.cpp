/*
 * Builds the console's main window, whose four pages (status, seat traders, cipher machines,
 * certificates) are switched by buttons over the setWD page widget. Each page is filled by a Get*
 * reader from a GET whose body HttpRequest returns directly; the Update* methods refresh a page by
 * calling the same reader again. Changes are POSTed and reported through showResult. Trader and
 * cipher machine rows are cached as JSON objects, so a delete, start or stop can first confirm
 * that the id still names the entry the user saw. The frameless window also provides its own
 * title-bar drag, maximize toggle and tray icon.
 */
#include "setting.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include "add_jmj_dialog.h"
#include "add_tarder.h"
#include "del_jmj.h"
#include "del_tarder.h"
#include "http_request.h"
#include "platform/dynlib.h"
#include "reply_reader.h"
#include "ui_setting.h"
#include "update_port.h"

namespace {

// Shared by all three tables: header sections without borders, a 2px black line under the header
// and white gridlines.
const char *const kTableStyle =
    "QTableWidget QHeaderView::section {border: none;}"
    "QTableWidget::horizontalHeader {border-bottom: 2px solid black;  }"
    "QTableWidget {border: none;  gridline-color: white;}";
// Indexed by page number in selectPage, so it must keep four entries in the order of the page
// buttons; the first two pages use one highlight colour and the last two another.
const char *const kCurrentPageStyle[] = {"color:#F9471A;", "color:#F9471A;", "color:#ff7f24;",
                                         "color:#ff7f24;"};
const char *const kOtherPageStyle = "QPushButton{ color:#333333; }";
const char *const kCellButtonStyle = "color: #F9471A; background-color: transparent;";

// What names a trader or a cipher machine; an entry whose id now shows other values is another one.
const QStringList kTraderIdentity = {QStringLiteral("name"), QStringLiteral("index")};
// stillListed compares these keys by QJsonValue equality, so a port that changed value or JSON
// type counts as a different device.
const QStringList kCdevIdentity = {QStringLiteral("ip"), QStringLiteral("port")};

// The text is inserted without escaping, so any markup in it is rendered.
QString red(const QString &text) {
    return QStringLiteral("<font color='red'>%1</font>").arg(text);
}

// The table takes ownership of the item on setItem and deletes the item the cell held before.
QTableWidgetItem *item(const QString &text) {
    return new QTableWidgetItem(text);
}

// The common part of every table: whole rows selected, nothing edited, no row numbers.
void prepareTable(QTableWidget *table) {
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
}

// Headers stand over their texts, which start at the left; the buttons' column is centred.
void alignHeaders(QTableWidget *table, int buttonColumn) {
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // horizontalHeaderItem is null when no header item exists for that column; the default
    // alignment then stays.
    if (QTableWidgetItem *header = table->horizontalHeaderItem(buttonColumn))
        header->setTextAlignment(Qt::AlignCenter);
}

}  // namespace

// ui is owned here and deleted in the destructor; m_http is parented to the dialog. Because the
// status page is selected during construction, building the window already sends the status and
// alarm requests.
Setting::Setting(QWidget *parent) : QDialog(parent), ui(new Ui::Setting), m_http(new HttpRequest(this)) {
    ui->setupUi(this);
    // The caption is a label in button form: presses on it belong to the title bar's drag.
    ui->titleBtn_2->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QTableWidget *table : {ui->alarmInfoWidget_2, ui->tardertabWidget, ui->jmjconfigWidget})
        connect(table, &QTableWidget::cellClicked, this, &Setting::onCellClicked);
    on_statusBtn_clicked();
    // Without a frame, the title bar, dragging and maximizing all come from the mouse event
    // overrides below.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    connect(ui->minBtn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(ui->closeBtn, &QPushButton::clicked, this, &QWidget::close);
    Systray();
    AddSysTrayMenu();
}

Setting::~Setting() {
    delete ui;
}

// True means failure: an empty body, invalid JSON or any "message" other than "success" all count
// as failed.
bool Setting::GetPostResponse(const QByteArray &responseData) {
    return !reply::isSuccess(responseData);
}

void Setting::showInfo(const QString &text) {
    QMessageBox::about(this, QStringLiteral("info"), red(text));
}

// A failure box shows the service's escaped reason under the red text, while a success box shows
// only the red success text. An empty responseData, which callers pass when a row check fails,
// always takes the failure branch.
void Setting::showResult(const QByteArray &responseData, const QString &failure, const QString &success) {
    if (GetPostResponse(responseData))
        QMessageBox::about(this, QStringLiteral("info"), reply::failureText(failure, responseData));
    else
        showInfo(success);
}

// index must be 0 to 3, matching the order of both the buttons list and the pages of setWD.
void Setting::selectPage(int index) {
    ui->setWD->setCurrentIndex(index);
    const QList<QPushButton *> buttons = {ui->statusBtn, ui->tarderBtn, ui->jmjManagerBtn,
                                          ui->certManagerBtn};
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setStyleSheet(QString::fromLatin1(i == index ? kCurrentPageStyle[i] : kOtherPageStyle));
}

// The button is created without a parent; setCellWidget or the cell layout reparents it, so every
// caller must place it.
QPushButton *Setting::tableButton(const QString &text) {
    auto *button = new QPushButton(text);
    button->setStyleSheet(QString::fromLatin1(kCellButtonStyle));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    return button;
}

// The clicked row index is selected in every table that has that many rows, not only in the table
// that was clicked.
void Setting::onCellClicked(int row, int /*column*/) {
    for (QTableWidget *table : {ui->alarmInfoWidget_2, ui->tardertabWidget, ui->jmjconfigWidget})
        if (row < table->rowCount()) table->selectRow(row);
}

// Linear search returning the first match, or an empty object when none matches, which stillListed
// rejects. A row without a numeric id reads as 0.
QJsonObject Setting::rowWithId(const QList<QJsonObject> &rows, int id) {
    for (const QJsonObject &row : rows)
        if (row.value(QStringLiteral("id")).toInt() == id) return row;
    return {};
}

// Fetches the list again and finds the entry with the cached id; the result is true only if that
// entry's identity keys equal the cached ones. Example: the cached trader id 3 has name A, but the
// list now shows id 3 with name B, so the result is false and the caller posts nothing.
bool Setting::stillListed(const QString &path, const QJsonObject &row, const QStringList &keys) {
    if (row.isEmpty()) return false;
    const int id = row.value(QStringLiteral("id")).toInt();
    // An unreadable list yields no rows, so the check fails.
    for (const QJsonValue &value : reply::listRows(m_http->getRequest(path))) {
        const QJsonObject current = value.toObject();
        if (current.value(QStringLiteral("id")).toInt() != id) continue;
        for (const QString &key : keys)
            if (current.value(key) != row.value(key)) return false;
        return true;
    }
    return false;
}

// ---- Status page --------------------------------------------------------------------------------

void Setting::prepareAlarmTable() {
    QTableWidget *table = ui->alarmInfoWidget_2;
    table->setColumnWidth(0, 150);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // A fixed row count; GetAlarm fills at most kAlarmRows of these rows.
    table->setRowCount(kAlarmRows);
    prepareTable(table);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setStyleSheet(QString::fromLatin1(kTableStyle));
}

// Runs from the constructor and from the button; each call reapplies the table setup and refetches
// both status and alarms.
void Setting::on_statusBtn_clicked() {
    selectPage(0);
    prepareAlarmTable();
    GetStatus(m_http->getRequest(QStringLiteral("/mgr/status")));
    GetAlarm(m_http->getRequest(QStringLiteral("/mgr/alarm")));
}

void Setting::GetStatus(const QByteArray &responseData) {
    // Missing keys show port and count 0, a bare "V" and the abnormal state with an empty message.
    const QJsonObject result = reply::resultObject(responseData, true);
    ui->portValueLabel->setText(QString::number(result.value(QStringLiteral("port")).toInt()));
    ui->countValueLabel->setText(QString::number(result.value(QStringLiteral("count")).toInt()));
    ui->versionlable->setText(QStringLiteral("V") + result.value(QStringLiteral("version")).toString());
    // Only status 1 counts as normal; a missing status reads 0.
    if (result.value(QStringLiteral("status")).toInt() == 1) {
        ui->stateValueLabel->setText(QStringLiteral("正常"));
        ui->stateMessageLabel->hide();
    } else {
        ui->stateValueLabel->setText(QStringLiteral("异常"));
        ui->stateMessageLabel->setText(result.value(QStringLiteral("message")).toString());
        ui->stateMessageLabel->show();
    }
}

// Connected to the port dialog's success signal, so the status labels show the newly saved port.
void Setting::UpdateStatus() {
    GetStatus(m_http->getRequest(QStringLiteral("/mgr/status")));
    ui->alarmInfoWidget_2->viewport()->update();
}

void Setting::GetAlarm(const QByteArray &responseData) {
    const QJsonArray rows = reply::listRows(responseData, true);
    QTableWidget *table = ui->alarmInfoWidget_2;
    // Alarms beyond kAlarmRows are dropped.
    for (int i = 0; i < rows.size() && i < kAlarmRows; ++i) {
        const QJsonObject alarm = rows[i].toObject();
        table->setItem(i, 0, item(alarm.value(QStringLiteral("time")).toString()));
        table->setItem(i, 1, item(alarm.value(QStringLiteral("message")).toString()));
    }
    // 150 pixels hold a time in the fonts of Windows; wider fonts get the room they need.
    table->resizeColumnToContents(0);
    // Adds 16 pixels of padding with a floor of 150. Example: contents 170 wide give 186, contents
    // 120 wide give 150.
    table->setColumnWidth(0, qMax(150, table->columnWidth(0) + 16));
}

void Setting::on_statuspushButton_2_clicked() {
    // exec is modal, so the connection lives only as long as this stack dialog.
    UpdatePort dialog(this);
    connect(&dialog, &UpdatePort::setPort_success, this, &Setting::UpdateStatus);
    dialog.exec();
}

void Setting::on_statuspushButton_5_clicked() {
    // The name is the service's default log name; the console does not follow LOG/path.
    const QString path = QDir::currentPath() + QStringLiteral("/velserver.log");
    // When the log is absent nothing is opened and nothing is reported.
    if (QFileInfo::exists(path)) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---- Seat trader page ---------------------------------------------------------------------------

void Setting::prepareTraderTable() {
    QTableWidget *table = ui->tardertabWidget;
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Column 3 holds the delete buttons.
    alignHeaders(table, 3);
    table->setStyleSheet(QString::fromLatin1(kTableStyle));
    prepareTable(table);
}

void Setting::on_tarderBtn_clicked() {
    selectPage(1);
    prepareTraderTable();
    GetTrader(m_http->getRequest(QStringLiteral("/mgr/trader")));
}

void Setting::GetTrader(const QByteArray &responseData) {
    // m_traderRows is rebuilt in table order on each fill; it is the cache that
    // onDeleteButtonClicked reads.
    const QJsonArray rows = reply::listRows(responseData);
    QTableWidget *table = ui->tardertabWidget;
    m_traderRows.clear();
    table->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject trader = rows[i].toObject();
        const int id = trader.value(QStringLiteral("id")).toInt();
        m_traderRows.append(trader);
        // Zero-padded to two digits: id 5 shows "05", id 123 shows "123".
        table->setItem(i, 0, item(QStringLiteral("%1").arg(id, 2, 10, QLatin1Char('0'))));
        table->setItem(i, 1, item(trader.value(QStringLiteral("name")).toString()));
        table->setItem(i, 2, item(trader.value(QStringLiteral("index")).toString()));
        QPushButton *del = tableButton(QStringLiteral("删除"));
        // Each button captures the trader's id rather than its row, so refilling the table cannot
        // redirect a button to another row.
        connect(del, &QPushButton::clicked, this, [this, id] { onDeleteButtonClicked(id); });
        table->setCellWidget(i, 3, del);
    }
}

void Setting::UpdateTarder() {
    GetTrader(m_http->getRequest(QStringLiteral("/mgr/trader")));
}

void Setting::on_addtarder_clicked() {
    AddTarder dialog(this);
    connect(&dialog, &AddTarder::addTarder_success, this, &Setting::UpdateTarder);
    dialog.exec();
}

void Setting::onDeleteButtonClicked(int id) {
    // The row is saved before the confirmation, so DelTarder checks the entry as it was shown. An
    // id missing from the cache saves an empty row, and the delete then reports failure.
    m_delTarderRow = rowWithId(m_traderRows, id);
    Deltarder dialog(this);
    connect(&dialog, &Deltarder::delTarder_success, this, &Setting::DelTarder);
    dialog.exec();
}

void Setting::DelTarder() {
    QByteArray response;  // none, a failure, when the row no longer names the trader it showed
    if (stillListed(QStringLiteral("/mgr/trader"), m_delTarderRow, kTraderIdentity)) {
        QJsonObject request;
        request.insert(QStringLiteral("id"), m_delTarderRow.value(QStringLiteral("id")).toInt());
        response = m_http->postRequest(QStringLiteral("/mgr/delTrader"), request);
    }
    showResult(response, QStringLiteral("删除交易员失败！"), QStringLiteral("删除交易员成功！"));
    // Refetches the list after success and after failure alike, so the table shows the service's
    // current list.
    UpdateTarder();
}

// ---- Cipher machine page ------------------------------------------------------------------------

void Setting::prepareCdevTable() {
    QTableWidget *table = ui->jmjconfigWidget;
    // Every column stretches; column 6 holds the toggle and delete buttons.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    alignHeaders(table, 6);
    table->setStyleSheet(QString::fromLatin1(kTableStyle));
    prepareTable(table);
}

void Setting::on_jmjManagerBtn_clicked() {
    selectPage(2);
    prepareCdevTable();
    // Three separate GETs: the device list, the configuration mode and the custom device paths.
    GetCdev(m_http->getRequest(QStringLiteral("/mgr/cdev")));
    GetMode(m_http->getRequest(QStringLiteral("/mgr/mode")));
    GetNewDev(m_http->getRequest(QStringLiteral("/mgr/newdev")));
    // One timer for the window's life: opening the page again must not push the next refresh back.
    if (!m_statusTimer) {
        m_statusTimer = new QTimer(this);
        // The timer is parented to the window; its timeout refreshes column 5 through SetStatus.
        m_statusTimer->setInterval(kStatusRefreshMs);
        connect(m_statusTimer, &QTimer::timeout, this, &Setting::SetStatus);
    }
    if (!m_statusTimer->isActive()) m_statusTimer->start();
}

// Sends one POST per device. A failed or unreadable reply gives the unknown text; otherwise status
// 1 is normal and any other value is abnormal.
QString Setting::cdevStatusText(const QString &ip, int port) {
    QJsonObject request;
    request.insert(QStringLiteral("ip"), ip);
    request.insert(QStringLiteral("port"), port);
    const QByteArray response = m_http->postRequest(QStringLiteral("/mgr/cdevStatus"), request);
    if (GetPostResponse(response)) return QStringLiteral("未知");
    const int status = reply::resultObject(response).value(QStringLiteral("status")).toInt();
    return status == 1 ? QStringLiteral("正常") : QStringLiteral("异常");
}

// Fills the cache and the table together. Because each row asks for its device's status, one fill
// sends one request per device.
void Setting::GetCdev(const QByteArray &responseData) {
    const QJsonArray rows = reply::listRows(responseData);
    QTableWidget *table = ui->jmjconfigWidget;
    m_cdevRows.clear();
    table->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject cdev = rows[i].toObject();
        const int id = cdev.value(QStringLiteral("id")).toInt();
        // mode defaults to -1 when it is missing or not a number. Such a row gets an empty column
        // 4 and a button that offers to start the device.
        const int flag = cdev.value(QStringLiteral("mode")).toInt(-1);
        const QString ip = cdev.value(QStringLiteral("ip")).toString();
        const int port = cdev.value(QStringLiteral("port")).toInt();
        m_cdevRows.append(cdev);
        table->setItem(i, 0, item(QString::number(id)));
        table->setItem(i, 1, item(ip));
        table->setItem(i, 2, item(QString::number(port)));
        table->setItem(i, 3, item(cdev.value(QStringLiteral("manufacturer")).toString()));
        if (flag == 0 || flag == 1)
            table->setItem(i, 4, item(flag == 1 ? QStringLiteral("启用") : QStringLiteral("停用")));
        else
            delete table->takeItem(i, 4);
        table->setItem(i, 5, item(cdevStatusText(ip, port)));

        // The stretches on both sides centre the two buttons; setCellWidget reparents the cell
        // widget to the table.
        auto *cell = new QWidget;
        auto *layout = new QHBoxLayout(cell);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addStretch();
        // The toggle's action is fixed at fill time; the UpdateCdev after a start or stop rebuilds
        // it.
        QPushButton *change = tableButton(flag == 1 ? QStringLiteral("停用") : QStringLiteral("启用"));
        if (flag == 1)
            connect(change, &QPushButton::clicked, this, [this, id] { onStopJmjButtonClicked(id); });
        else
            connect(change, &QPushButton::clicked, this, [this, id] { onStartJmjButtonClicked(id); });
        QPushButton *del = tableButton(QStringLiteral("删除"));
        connect(del, &QPushButton::clicked, this, [this, id] { onDelJmjButtonClicked(id); });
        layout->addWidget(change);
        layout->addWidget(del);
        layout->addStretch();
        table->setCellWidget(i, 6, cell);
    }
}

void Setting::UpdateCdev() {
    GetCdev(m_http->getRequest(QStringLiteral("/mgr/cdev")));
}

// Reads ip and port from the table cells rather than from m_cdevRows; a missing cell gives an
// empty ip or port 0.
void Setting::SetStatus() {
    QTableWidget *table = ui->jmjconfigWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *ipItem = table->item(row, 1);
        const QTableWidgetItem *portItem = table->item(row, 2);
        const QString ip = ipItem ? ipItem->text() : QString();
        const int port = portItem ? portItem->text().toInt() : 0;
        const QString status = cdevStatusText(ip, port);
        // The table may have been refilled while the request waited.
        if (row < table->rowCount()) table->setItem(row, 5, item(status));
    }
}

void Setting::GetMode(const QByteArray &responseData) {
    // A missing mode reads as 0, which selects the first radio button.
    const int mode = reply::resultObject(responseData).value(QStringLiteral("mode")).toInt();
    QRadioButton *const buttons[] = {ui->jmjradioButton, ui->jmjradioButton_2, ui->jmjradioButton_3,
                                     ui->jmjradioButton_4};
    // The range check guards the index into the four buttons.
    if (mode < 0 || mode > 3) {
        qDebug() << "配置模式错误";
        return;
    }
    buttons[mode]->setChecked(true);
}

void Setting::UpdateMode() {
    GetMode(m_http->getRequest(QStringLiteral("/mgr/mode")));
}

void Setting::GetNewDev(const QByteArray &responseData) {
    // The configuration path and library path come from "file" and "so"; either is empty when
    // missing.
    const QJsonObject result = reply::resultObject(responseData, true);
    ui->jmjConfPathLineEdit->setText(result.value(QStringLiteral("file")).toString());
    ui->jmjDllPathLineEdit->setText(result.value(QStringLiteral("so")).toString());
}

void Setting::UpdateNewDev() {
    GetNewDev(m_http->getRequest(QStringLiteral("/mgr/newdev")));
}

void Setting::on_jmjaddjmjpushButton_clicked() {
    AddJMJDialog dialog(this);
    connect(&dialog, &AddJMJDialog::addCdev_success, this, &Setting::UpdateCdev);
    dialog.exec();
}

void Setting::onDelJmjButtonClicked(int id) {
    // As for traders, the cached row is saved before the confirmation dialog so DelCdev checks
    // what was shown.
    m_delCdevRow = rowWithId(m_cdevRows, id);
    DelJmj dialog(this);
    connect(&dialog, &DelJmj::delCdev_success, this, &Setting::DelCdev);
    dialog.exec();
}

void Setting::DelCdev() {
    QByteArray response;
    if (stillListed(QStringLiteral("/mgr/cdev"), m_delCdevRow, kCdevIdentity)) {
        QJsonObject request;
        request.insert(QStringLiteral("id"), m_delCdevRow.value(QStringLiteral("id")).toInt());
        response = m_http->postRequest(QStringLiteral("/mgr/delCdev"), request);
    }
    showResult(response, QStringLiteral("删除加密机失败！"), QStringLiteral("删除加密机成功！"));
    UpdateCdev();
}

void Setting::onStopJmjButtonClicked(int id) {
    StopCdev(id);
}

void Setting::StopCdev(int id) {
    QByteArray response;
    // No confirmation dialog here, so the cache is read at the time of the click.
    if (stillListed(QStringLiteral("/mgr/cdev"), rowWithId(m_cdevRows, id), kCdevIdentity)) {
        QJsonObject request;
        request.insert(QStringLiteral("id"), id);
        response = m_http->postRequest(QStringLiteral("/mgr/stopCdev"), request);
    }
    showResult(response, QStringLiteral("密码设备异常或未保存配置模式！"),
               QStringLiteral("停用加密机成功！"));
    UpdateCdev();
}

void Setting::onStartJmjButtonClicked(int id) {
    StartCdev(id);
}

void Setting::StartCdev(int id) {
    QByteArray response;
    // Same identity check as stopping: ip and port of the cached row must still match.
    if (stillListed(QStringLiteral("/mgr/cdev"), rowWithId(m_cdevRows, id), kCdevIdentity)) {
        QJsonObject request;
        request.insert(QStringLiteral("id"), id);
        response = m_http->postRequest(QStringLiteral("/mgr/StartCdev"), request);
    }
    showResult(response, QStringLiteral("密码设备异常、配置未保存，或请先关闭已启动的设备！"),
               QStringLiteral("启动加密机成功！"));
    UpdateCdev();
}

void Setting::on_jmjbrowseBtn_clicked() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("选择类型"));
    box.setText(QStringLiteral("<b>请选择需要的配置文件或文件目录</b>"));
    QPushButton *file = box.addButton(QStringLiteral("选择文件"), QMessageBox::ActionRole);
    QPushButton *folder = box.addButton(QStringLiteral("选择目录"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.exec();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString chosen;
    // Cancel or closing the box leaves clickedButton matching neither choice, so chosen stays
    // empty and the line edit is unchanged.
    if (box.clickedButton() == file)
        chosen = QFileDialog::getOpenFileName(this, QStringLiteral("选择文件"), documents,
                                              QStringLiteral("所有文件 (*.*)"));
    else if (box.clickedButton() == folder)
        chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择目录"), documents,
                                                   QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty()) ui->jmjConfPathLineEdit->setText(chosen);
}

void Setting::on_jmjbrowseBtn_2_clicked() {
    // Adapter libraries carry this platform's suffix: "dll(*.dll)" on Windows.
    const QString suffix = QString::fromLatin1(platform::sharedLibrarySuffix()).mid(1);
    QFileDialog dialog(this, QStringLiteral("选择加密设备库路径"), QDir::currentPath(),
                       QStringLiteral("%1(*.%1)").arg(suffix));
    // A rejected dialog leaves the library path as it was.
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        showInfo(QStringLiteral("请选择选择加密设备库路径"));
    else
        ui->jmjDllPathLineEdit->setText(files.first());
}

void Setting::on_saveDevBtn_clicked() {
    // The mode is the index of the checked radio button, in the same order GetMode uses; with none
    // checked it is 0.
    int mode = 0;
    if (ui->jmjradioButton_4->isChecked())
        mode = 3;
    else if (ui->jmjradioButton_3->isChecked())
        mode = 2;
    else if (ui->jmjradioButton_2->isChecked())
        mode = 1;
    QJsonObject modeRequest;
    modeRequest.insert(QStringLiteral("mode"), mode);
    showResult(m_http->postRequest(QStringLiteral("/mgr/mode"), modeRequest),
               QStringLiteral("设置配置模式失败"), QStringLiteral("设置配置模式成功"));
    // The mode is reread even after a failed post, so the radios show the service's mode.
    UpdateMode();
    // Only mode 1 goes on to validate and post the custom configuration and library paths.
    if (mode != 1) return;

    const QString conf = ui->jmjConfPathLineEdit->text();
    const QString so = ui->jmjDllPathLineEdit->text();
    if (conf.isEmpty()) return showInfo(QStringLiteral("自定义配置路径不能为空"));
    // Lengths are counted in UTF-16 code units, as returned by QString::size.
    if (conf.size() > kMaxPathLength)
        return showInfo(QStringLiteral("自定义配置路径过长,请更换配置文件所在目录!"));
    if (so.isEmpty()) return showInfo(QStringLiteral("动态库路径不能为空"));
    if (so.size() > kMaxPathLength)
        return showInfo(QStringLiteral("动态库路径过长,请更换加密设备库所在目录!"));

    QJsonObject request;
    request.insert(QStringLiteral("file"), conf);
    request.insert(QStringLiteral("so"), so);
    const QByteArray response = m_http->postRequest(QStringLiteral("/mgr/newdev"), request);
    showResult(response, QStringLiteral("动态库加载失败，已切换软算法"), QStringLiteral("设置成功"));
    // The failure text reports a switch of algorithm, so the mode is reread to show it.
    if (GetPostResponse(response)) UpdateMode();
}

// ---- Certificate page ---------------------------------------------------------------------------

void Setting::on_certManagerBtn_clicked() {
    selectPage(3);
    GetCert(m_http->getRequest(QStringLiteral("/mgr/cert")));
}

void Setting::GetCert(const QByteArray &responseData) {
    const QJsonObject result = reply::resultObject(responseData, true);
    ui->certtextEdit->setPlainText(result.value(QStringLiteral("signPubkey")).toString());
    ui->certtextEdit_2->setPlainText(result.value(QStringLiteral("encPubkey")).toString());
}

void Setting::UpdateCert() {
    GetCert(m_http->getRequest(QStringLiteral("/mgr/cert")));
}

void Setting::on_certokBtn_clicked() {
    const QString sign = ui->certtextEdit->toPlainText();
    const QString enc = ui->certtextEdit_2->toPlainText();
    // Only empty text is refused; text that is only whitespace is posted.
    if (sign.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("签名公钥不能为空！"));
        return;
    }
    if (enc.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("加密公钥不能为空！"));
        return;
    }
    QJsonObject request;
    request.insert(QStringLiteral("signPubkey"), sign);
    request.insert(QStringLiteral("encPubkey"), enc);
    showResult(m_http->postRequest(QStringLiteral("/mgr/cert"), request), QStringLiteral("保存失败！"),
               QStringLiteral("保存成功！"));
}

// ---- Title bar, window movement and tray --------------------------------------------------------

void Setting::on_maxBtn_clicked() {
    // The icon shows what the next click will do.
    if (isMaximized()) {
        showNormal();
        ui->maxBtn->setIcon(QIcon(QStringLiteral(":/ico/img/max.png")));
    } else {
        showMaximized();
        ui->maxBtn->setIcon(QIcon(QStringLiteral(":/ico/img/normal.png")));
    }
}

void Setting::mousePressEvent(QMouseEvent *event) {
    // A drag starts only on the title widget. The offset from the frame's top-left keeps the
    // grabbed point under the cursor during moves.
    if (event->button() == Qt::LeftButton && ui->title->geometry().contains(event->pos())) {
        m_dragging = true;
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void Setting::mouseMoveEvent(QMouseEvent *event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return QDialog::mouseMoveEvent(event);
    const QPoint cursor = event->globalPos();
    if (isMaximized()) {
        const QPoint pressedAt = frameGeometry().topLeft() + m_dragOffset;
        // Less than 2 pixels of movement leaves a maximized window alone, so a plain click on its
        // title does not restore it.
        if ((cursor - pressedAt).manhattanLength() < 2) return;
        // Restore first, keeping the cursor at the same share of the title bar's width.
        const double share = width() > 0 ? double(m_dragOffset.x()) / width() : 0.0;
        on_maxBtn_clicked();
        // Example: a press at x 960 of a 1920-wide maximized window gives share 0.5; restored at
        // 800 wide, the offset becomes 400.
        m_dragOffset.setX(int(share * width()));
    }
    move(cursor - m_dragOffset);
}

void Setting::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        const QPoint cursor = event->globalPos();
        // A window without a screen uses an empty rectangle, whose top is 0.
        const QRect screen = this->screen() ? this->screen()->geometry() : QRect();
        // A release within 2 pixels of the top edge of the screen maximizes the window, unless its
        // top-left lies within 3 Manhattan pixels of the global origin.
        if (!isMaximized() && cursor.y() <= 2 && (cursor - m_dragOffset).manhattanLength() > 3) {
            on_maxBtn_clicked();
        } else if (!isMaximized() && frameGeometry().top() < screen.top()) {
            // Moving a window that is being maximized would undo that.
            move(x(), screen.top());
        }
    }
    QDialog::mouseReleaseEvent(event);
}

void Setting::mouseDoubleClickEvent(QMouseEvent *event) {
    // The hit band is the title's height plus 10 pixels, measured from the dialog's top.
    if (event->button() == Qt::LeftButton && event->pos().y() <= ui->title->height() + 10)
        on_maxBtn_clicked();
    QDialog::mouseDoubleClickEvent(event);
}

void Setting::Systray() {
    // Parented to the window and shown immediately, so the icon appears while the window is being
    // built.
    m_tray = new QSystemTrayIcon(this);
    m_tray->setIcon(QIcon(QStringLiteral(":/ico/img/logo.png")));
    m_tray->setToolTip(QStringLiteral("维岚加密设备接入管理工具"));
    connect(m_tray, &QSystemTrayIcon::activated, this, &Setting::onIconActivated);
    m_tray->setVisible(true);
}

void Setting::AddSysTrayMenu() {
    m_trayMenu = new QMenu(this);
    QAction *open = m_trayMenu->addAction(QStringLiteral("打开主界面"));
    QAction *quit = m_trayMenu->addAction(QStringLiteral("退出"));
    connect(open, &QAction::triggered, this, [this] {
        activateWindow();
        showNormal();
    });
    // Quit closes the window just as the close button does.
    connect(quit, &QAction::triggered, this, &QWidget::close);
}

void Setting::onIconActivated(QSystemTrayIcon::ActivationReason reason) {
    // A plain activation restores and raises the window; a context request pops up the menu built
    // in AddSysTrayMenu.
    if (reason == QSystemTrayIcon::Trigger) {
        activateWindow();
        showNormal();
    } else if (reason == QSystemTrayIcon::Context) {
        m_trayMenu->popup(QCursor::pos());
    }
}
