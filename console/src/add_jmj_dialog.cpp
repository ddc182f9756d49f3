/*
 * Lets the operator add a cipher machine. The constructor fetches the manufacturer list from the
 * service to fill the combo box. The add button checks the entries, posts them to /mgr/addCdev and
 * reports the result. Success emits addCdev_success and closes the dialog; a refusal or a failed
 * request leaves it open.
 */
#include "add_jmj_dialog.h"

#include <QJsonArray>
#include <QMessageBox>
#include <QRegExp>

#include "http_request.h"
#include "reply_reader.h"
#include "title_drag.h"
#include "ui_add_jmj_dialog.h"

const char *const AddJMJDialog::kIpPattern =
    "^(1\\d{2}|2[0-4]\\d|25[0-5]|[1-9]\\d|[1-9])\\."
    "((1\\d{2}|2[0-4]\\d|25[0-5]|[1-9]\\d|\\d)\\.){2}"
    "(1\\d{2}|2[0-4]\\d|25[0-5]|[1-9]\\d|\\d)$";

namespace {

// A combo-box text equal to this one is refused, and this same text is shown as the refusal.
const char *const kPickManufacturer = "请选择密码厂商";

}  // namespace

AddJMJDialog::AddJMJDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::AddJMJDialog), m_http(new HttpRequest(this)) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    TitleDrag::install(ui->title);
    connect(ui->closeBtn, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->addcancleBtn, &QPushButton::clicked, this, &QDialog::close);
    // The GET runs synchronously in the constructor; each row's "manufacturer" value becomes one
    // combo-box entry.
    const QByteArray reply = m_http->getRequest(QStringLiteral("/mgr/manufacturer"));
    for (const QJsonValue &row : reply::listRows(reply, true))
        ui->addcomboBox->addItem(row.toObject().value(QStringLiteral("manufacturer")).toString());
}

// ui is owned here and deleted; m_http has the dialog as parent, so Qt deletes it with the dialog.
AddJMJDialog::~AddJMJDialog() {
    delete ui;
}

void AddJMJDialog::refuse(const QString &text) {
    QMessageBox::about(this, QStringLiteral("info"), QStringLiteral("<font color='red'>%1</font>").arg(text));
}

void AddJMJDialog::on_addCdevBtn_clicked() {
    const QString manufacturer = ui->addcomboBox->currentText();
    const QString ip = ui->addupdatefileLE->text();
    const QString portText = ui->addupdatefileLE_2->text();
    // The checks run in order, and the first one that fails shows its message and returns before
    // anything is sent.
    if (manufacturer == QString::fromUtf8(kPickManufacturer))
        return refuse(QString::fromUtf8(kPickManufacturer));
    if (ip.isEmpty()) return refuse(QStringLiteral("IP地址不能为空"));
    if (!QRegExp(QString::fromLatin1(kIpPattern)).exactMatch(ip))
        return refuse(QStringLiteral("起始IP格式错误，请重新输入"));
    if (portText.isEmpty()) return refuse(QStringLiteral("端口号不能为空"));
    // toInt gives 0 for non-numeric text, so "abc" fails the range check just as "0" and "65536"
    // do.
    const int port = portText.toInt();  // not a number: 0
    if (port < 1 || port > 65535) return refuse(QStringLiteral("端口格式错误，请重新输入"));

    QMessageBox::information(this, QStringLiteral("info"),
                             QStringLiteral("<font color='red'>确认添加加密机？</font>"));
    QJsonObject request;
    request.insert(QStringLiteral("manufacturer"), manufacturer);
    request.insert(QStringLiteral("ip"), ip);
    request.insert(QStringLiteral("port"), port);
    // mode is always sent as 0.
    request.insert(QStringLiteral("mode"), 0);
    const QByteArray response = m_http->postRequest(QStringLiteral("/mgr/addCdev"), request);
    // On failure the message comes from reply::failureText with the service's response, and the
    // dialog stays open.
    if (!reply::isSuccess(response)) {
        QMessageBox::about(this, QStringLiteral("info"),
                           reply::failureText(QStringLiteral("添加加密机失败！"), response));
        return;
    }
    QMessageBox::about(this, QStringLiteral("info"),
                       QStringLiteral("<font color='red'>添加加密机成功！</font>"));
    emit addCdev_success();
    close();
}
