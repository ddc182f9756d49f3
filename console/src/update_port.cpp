/*
 * Checks the port the operator typed and writes it to the properties file. On success it quits the
 * console so that the next start uses the new port. Each outcome is shown in a message box before
 * the dialog closes.
 */
#include "update_port.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QRegExp>

#include "server_port.h"
#include "title_drag.h"
#include "ui_update_port.h"

UpdatePort::UpdatePort(QWidget *parent) : QDialog(parent), ui(new Ui::UpdatePort) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    TitleDrag::install(ui->title);
    connect(ui->closeBtn, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->portcancleBtn, &QPushButton::clicked, this, &QDialog::close);
}

UpdatePort::~UpdatePort() {
    delete ui;
}

void UpdatePort::on_portupdateBtn_clicked() {
    const QString text = ui->portupdatefileLE->text();
    if (text.isEmpty()) {
        QMessageBox::about(this, QStringLiteral("error"),
                           QStringLiteral("<font color='red'>端口号不能为空</font>"));
        return;
    }
    // Only one to five digits pass the pattern. A sign, blanks or six digits become 0 and so fail
    // the range test below, while "99999" passes the pattern but is above 65535.
    const int port = QRegExp(QStringLiteral("\\d{1,5}")).exactMatch(text) ? text.toInt() : 0;
    if (port < kLowestPort || port > 65535) {
        QMessageBox::about(this, QStringLiteral("error"),
                           QStringLiteral("<font color='red'>端口号不合法</font>"));
        return;
    }
    QMessageBox::about(this, QStringLiteral("提示"),
                       QStringLiteral("<font color='red'>请确定是否修改端口号？</font>"));

    // The cast to 16 bits keeps the value, because the range test above has already capped it at
    // 65535.
    if (serverport::write(QString::fromLatin1(serverport::kPropertiesFile), static_cast<quint16>(port))) {
        QMessageBox::about(this, QStringLiteral("info"),
                           QStringLiteral("<font color='red'>修改端口号成功，请重启小程序！</font>"));
        QCoreApplication::quit();
    } else {
        QMessageBox::about(this, QStringLiteral("info"),
                           QStringLiteral("<font color='red'>修改端口号失败！</font>"));
    }
    emit setPort_success();
    close();
}
