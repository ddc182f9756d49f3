// The console's main window: a frameless dialog with its own title bar, a navigation column and
// four pages (run status, seat traders, cipher machines, certificates), and a tray icon. Each page
// reads the management API when it is opened and writes changes back through it.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QPoint>
#include <QSystemTrayIcon>

class HttpRequest;
class QMenu;
class QPushButton;
class QTableWidget;
class QTimer;

namespace Ui {
class Setting;
}

class Setting : public QDialog {
    Q_OBJECT

  public:
    // How often the cipher machine page asks for every machine's status.
    static constexpr int kStatusRefreshMs = 30000;
    // Rows of the alarm table, which shows the newest alarms only.
    static constexpr int kAlarmRows = 10;
    // The longest custom adapter path the service keeps.
    static constexpr int kMaxPathLength = 128;

    explicit Setting(QWidget *parent = nullptr);
    ~Setting() override;

  public slots:
    // Status page.
    void on_statusBtn_clicked();
    void GetStatus(const QByteArray &responseData);
    void UpdateStatus();
    void GetAlarm(const QByteArray &responseData);
    void on_statuspushButton_2_clicked();
    void on_statuspushButton_5_clicked();

    // Seat trader page.
    void on_tarderBtn_clicked();
    void GetTrader(const QByteArray &responseData);
    void UpdateTarder();
    void on_addtarder_clicked();
    void onDeleteButtonClicked(int id);
    void DelTarder();
    void onCellClicked(int row, int column);

    // Cipher machine page.
    void on_jmjManagerBtn_clicked();
    void GetCdev(const QByteArray &responseData);
    void UpdateCdev();
    void SetStatus();
    void GetMode(const QByteArray &responseData);
    void UpdateMode();
    void GetNewDev(const QByteArray &responseData);
    void UpdateNewDev();
    void on_jmjaddjmjpushButton_clicked();
    void onDelJmjButtonClicked(int id);
    void DelCdev();
    void onStopJmjButtonClicked(int id);
    void StopCdev(int id);
    void onStartJmjButtonClicked(int id);
    void StartCdev(int id);
    void on_jmjbrowseBtn_clicked();
    void on_jmjbrowseBtn_2_clicked();
    void on_saveDevBtn_clicked();

    // Certificate page.
    void on_certManagerBtn_clicked();
    void GetCert(const QByteArray &responseData);
    void UpdateCert();
    void on_certokBtn_clicked();

    // Title bar and tray.
    void on_maxBtn_clicked();
    void Systray();
    void AddSysTrayMenu();
    void onIconActivated(QSystemTrayIcon::ActivationReason reason);

    // The success test of a change: true when the reply is a failure.
    bool GetPostResponse(const QByteArray &responseData);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

  private:
    Ui::Setting *ui;
    HttpRequest *m_http;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    QTimer *m_statusTimer = nullptr;

    // What a row showed when its button was pressed, so that the change reaches the entry the
    // operator saw even when the list changed in between.
    QJsonObject m_delTarderRow;
    QJsonObject m_delCdevRow;
    QList<QJsonObject> m_traderRows;
    QList<QJsonObject> m_cdevRows;

    bool m_dragging = false;
    QPoint m_dragOffset;  // cursor position minus the window's top-left corner

    void selectPage(int index);
    void prepareAlarmTable();
    void prepareTraderTable();
    void prepareCdevTable();
    QString cdevStatusText(const QString &ip, int port);
    QPushButton *tableButton(const QString &text);
    // The row that showed id, or an empty object.
    static QJsonObject rowWithId(const QList<QJsonObject> &rows, int id);
    // True when the service still lists an entry at the row's id with the same values for keys.
    bool stillListed(const QString &path, const QJsonObject &row, const QStringList &keys);
    void showInfo(const QString &text);
    // The outcome of a change: its success text, or its failure text with the service's reason.
    void showResult(const QByteArray &responseData, const QString &failure, const QString &success);
};
