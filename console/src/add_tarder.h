// Adding a seat trader: its trader number and key number, sent to the service after a check that
// neither is empty.
#pragma once

#include <QDialog>

class HttpRequest;

namespace Ui {
class AddTarder;
}

class AddTarder : public QDialog {
    Q_OBJECT

  public:
    explicit AddTarder(QWidget *parent = nullptr);
    ~AddTarder() override;

  signals:
    void addTarder_success();

  private slots:
    void on_addTarderBtn_clicked();

  private:
    Ui::AddTarder *ui;
    HttpRequest *m_http;
};
