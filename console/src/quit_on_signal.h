// Ending the console when the session asks a program to end (a desktop session closing, Ctrl-C in
// a terminal): the event loop quits as when the last window closes, so the service the console
// started ends with it instead of running on orphaned.
#pragma once

#include <QObject>

class QuitOnSignal : public QObject {
    Q_OBJECT

  public:
    explicit QuitOnSignal(QObject *parent = nullptr);
    ~QuitOnSignal() override;

    // True once such a request has arrived.
    bool requested() const { return m_requested; }

  signals:
    void quitRequested();

  private:
    bool m_requested = false;
    void onRequest();
};
