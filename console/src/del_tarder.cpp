/*
 * Confirms the deletion of a trader; the delete button only emits delTarder_success and closes,
 * leaving any request to the receiver of that signal.
 */
#include "del_tarder.h"

#include "title_drag.h"
#include "ui_del_tarder.h"

Deltarder::Deltarder(QWidget *parent) : QDialog(parent), ui(new Ui::Deltarder) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    TitleDrag::install(ui->title);
    connect(ui->closeBtn, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->cancleBtn, &QPushButton::clicked, this, &QDialog::close);
}

Deltarder::~Deltarder() {
    delete ui;
}

void Deltarder::on_delTarderBtn_clicked() {
    emit delTarder_success();
    close();
}
