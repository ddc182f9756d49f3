// Adding a cipher machine: its manufacturer (from the service's list of integrated ones), its
// IPv4 address and port, checked before they are sent.
#pragma once

#include <QDialog>

class HttpRequest;

namespace Ui {
class AddJMJDialog;
}

class AddJMJDialog : public QDialog {
    Q_OBJECT

  public:
    // Dotted decimal, the first part 1 to 255, the others 0 to 255, without leading zeros.
    static const char *const kIpPattern;

    explicit AddJMJDialog(QWidget *parent = nullptr);
    ~AddJMJDialog() override;

  signals:
    void addCdev_success();

  private slots:
    void on_addCdevBtn_clicked();

  private:
    Ui::AddJMJDialog *ui;
    HttpRequest *m_http;
    void refuse(const QString &text);
};
