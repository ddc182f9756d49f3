// Confirming the deletion of a cipher machine; the main window sends it.
#pragma once

#include <QDialog>

namespace Ui {
class DelJmj;
}

class DelJmj : public QDialog {
    Q_OBJECT

  public:
    explicit DelJmj(QWidget *parent = nullptr);
    ~DelJmj() override;

  signals:
    void delCdev_success();

  private slots:
    void on_delCdevBtn_clicked();

  private:
    Ui::DelJmj *ui;
};
