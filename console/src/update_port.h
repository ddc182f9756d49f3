// Changing the service's port in properties.conf. The running service keeps its port, so after a
// change the console ends, and the next start brings the service up on the new port.
#pragma once

#include <QDialog>

namespace Ui {
class UpdatePort;
}

class UpdatePort : public QDialog {
    Q_OBJECT

  public:
    // Ports below 1024 are the system's.
    static constexpr int kLowestPort = 1024;

    explicit UpdatePort(QWidget *parent = nullptr);
    ~UpdatePort() override;

  signals:
    void setPort_success();

  private slots:
    void on_portupdateBtn_clicked();

  private:
    Ui::UpdatePort *ui;
};
