/*
 * Lets the operator add a trader. Both fields must be non-empty, and then name and index are
 * posted as strings to /mgr/addTrader. The dialog closes after the service answers, whether or not
 * it succeeded, and only success emits addTarder_success.
 */
#include "add_tarder.h"

#include <QMessageBox>

#include "http_request.h"
#include "reply_reader.h"
#include "title_drag.h"
#include "ui_add_tarder.h"

AddTarder::AddTarder(QWidget *parent)
    : QDialog(parent), ui(new Ui::AddTarder), m_http(new HttpRequest(this)) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    TitleDrag::install(ui->title);
    connect(ui->closeBtn, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->cancleBtn, &QPushButton::clicked, this, &QDialog::close);
}

// ui is deleted here; m_http is a child of the dialog and is deleted along with it.
AddTarder::~AddTarder() {
    delete ui;
}

void AddTarder::on_addTarderBtn_clicked() {
    const QString name = ui->tarderLineEdit->text();
    const QString index = ui->indexLineEdit->text();
    // Each empty field is refused with its own message before any request is sent.
    if (name.isEmpty()) {
        QMessageBox::about(this, QStringLiteral("info"),
                           QStringLiteral("<font color='red'>交易员席位号不能为空</font>"));
        return;
    }
    if (index.isEmpty()) {
        QMessageBox::about(this, QStringLiteral("info"),
                           QStringLiteral("<font color='red'>密钥号不能为空</font>"));
        return;
    }
    QMessageBox::information(this, QStringLiteral("info"),
                             QStringLiteral("<font color='red'>确认添加交易员？</font>"));

    QJsonObject request;
    request.insert(QStringLiteral("name"), name);
    request.insert(QStringLiteral("index"), index);
    const QByteArray response = m_http->postRequest(QStringLiteral("/mgr/addTrader"), request);
    if (reply::isSuccess(response)) {
        QMessageBox::about(this, QStringLiteral("info"),
                           QStringLiteral("<font color='red'>添加交易员成功！</font>"));
        emit addTarder_success();
    } else {
        QMessageBox::about(this, QStringLiteral("info"),
                           reply::failureText(QStringLiteral("添加交易员失败！"), response));
    }
    close();
}
