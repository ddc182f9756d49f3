// Confirming the deletion of a seat trader; the main window sends it.
#pragma once

#include <QDialog>

namespace Ui {
class Deltarder;
}

class Deltarder : public QDialog {
    Q_OBJECT

  public:
    explicit Deltarder(QWidget *parent = nullptr);
    ~Deltarder() override;

  signals:
    void delTarder_success();

  private slots:
    void on_delTarderBtn_clicked();

  private:
    Ui::Deltarder *ui;
};
