/*
 * Confirms the deletion of a cipher machine; the delete button only emits delCdev_success and
 * closes, sending no request itself.
 */
#include "del_jmj.h"

#include "title_drag.h"
#include "ui_del_jmj.h"

DelJmj::DelJmj(QWidget *parent) : QDialog(parent), ui(new Ui::DelJmj) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    TitleDrag::install(ui->title);
    connect(ui->closeBtn, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->cancleBtn_2, &QPushButton::clicked, this, &QDialog::close);
}

DelJmj::~DelJmj() {
    delete ui;
}

void DelJmj::on_delCdevBtn_clicked() {
    emit delCdev_success();
    close();
}
